// A tab control that owns a fixed set of pages (the three 3-D graph settings
// pages) and shows the page of the chosen tab.
#pragma once

#include <array>
#include <functional>

#include <QTabWidget>

class CPagesTabCtrl : public QTabWidget
{
public:
    static constexpr int PageCount = 3;
    // Makes page `index` (0..2) as a child of the tab control.
    using PageFactory = std::function<QWidget*(int index, QWidget* parent)>;

    // Without a factory the pages are empty placeholders.
    explicit CPagesTabCtrl(QWidget* parent = nullptr, PageFactory factory = {});

    // Adds the pages (captions are the owner's: it sets them afterwards with
    // setTabText) and shows the first.
    void CreatePages();
    QWidget* Page(int index) const;
    int ShownPage() const { return currentIndex(); }

private:
    void OnTabChosen(int index);

    PageFactory m_factory;
    std::array<QWidget*, PageCount> m_pages{};
};
