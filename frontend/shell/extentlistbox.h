// List boxes that keep their horizontal scroll extent equal to their widest
// entry, so long entries (file paths, version names) can be scrolled to.
#pragma once

#include <QListWidget>
#include <QString>

class CExtentListBox : public QListWidget
{
public:
    explicit CExtentListBox(QWidget* parent = nullptr);

    // Entry operations; indexes as in a list box (-1 appends, errors give -1).
    int AddString(const QString& text);
    int InsertString(int index, const QString& text);
    // Returns the number of entries left, or -1 for an index that does not exist.
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const { return count(); }
    QString GetText(int index) const;

    // Width in pixels that the horizontal scroll range covers.
    int GetHorizontalExtent() const { return m_extent; }

protected:
    // Pixels added to every text's width (the check box of the check list box).
    virtual int ExtraWidth() const { return 0; }
    // Called for every new entry before it is inserted.
    virtual void PrepareEntry(QListWidgetItem*) {}
    int TextWidth(const QString& text) const;
    void GrowExtentFor(const QString& text);
    void RecomputeExtent();
    void ApplyExtent();

private:
    int m_extent = 0;
};

// The same with a check box before every entry.
class CExtentCheckListBox : public CExtentListBox
{
public:
    explicit CExtentCheckListBox(QWidget* parent = nullptr);

    void SetCheck(int index, bool checked);
    bool GetCheck(int index) const;
    void SetItemData(int index, quintptr value);
    quintptr GetItemData(int index) const;

    // Replaces an entry's text, keeping its check state, data and selection;
    // the extent follows the new text. Nothing for an index that does not exist.
    void SetItemText(int index, const QString& text);

    int CheckBoxWidth() const { return m_checkWidth; }

protected:
    int ExtraWidth() const override { return m_checkWidth + 1; }
    void PrepareEntry(QListWidgetItem* entry) override;

private:
    int m_checkWidth = 14;
};
