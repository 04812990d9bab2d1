// The property grid's window: draws a CGUIPropList (header, rows of name and
// value, groups that fold, a description pane) and turns mouse and keys into
// the list's calls. Text and numbers are typed into an in-place line edit;
// option items drop a list down from their button; file items have a "..."
// button that runs the file dialog.
//
// Geometry is recomputed when the list or the size changes; painting only
// draws what was laid out.
#pragma once

#include <vector>

#include <QWidget>

#include "proplist.h"

class QComboBox;
class QLineEdit;
class QScrollBar;

class CGUIPropListView : public QWidget, public IPropListView
{
public:
    explicit CGUIPropListView(CGUIPropList& list, QWidget* parent = nullptr);
    ~CGUIPropListView() override;

    CGUIPropList& List() const { return m_list; }

    // Header with the two column titles (empty titles: no header).
    void EnableHeaderCtrl(bool enable, const QString& nameTitle, const QString& valueTitle);
    void EnableDescriptionArea(bool enable);
    // Width of the name column.
    void SetLeftColumnWidth(int width);

    // Where an item is drawn now (empty when it is scrolled away or hidden).
    QRect ItemRect(const CGUIProp* item) const;
    QRect ValueRect(const CGUIProp* item) const;
    QRect ButtonRect(const CGUIProp* item) const;
    // The item under a point, or null.
    CGUIProp* HitTest(const QPoint& point) const;
    // Scrolls so that item is shown.
    void EnsureVisible(const CGUIProp* item);

    // The in-place editors while they are shown (for tests).
    QLineEdit* InPlaceEdit() const { return m_edit; }
    QComboBox* InPlaceCombo() const { return m_combo; }

    // IPropListView
    void OnItemChanged(CGUIProp* item) override;
    void OnLayoutChanged() override;
    void OnEditChanged() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Relayout();
    void PlaceEditors();
    void OpenCombo(CGUIProp* item);
    void CloseCombo();
    int RowHeight() const;
    int RowsTop() const;
    int RowsBottom() const;
    int VisibleRowCount() const;

    CGUIPropList& m_list;
    std::vector<CGUIProp*> m_rows; // visible items in display order
    QScrollBar* m_scroll;
    QLineEdit* m_edit = nullptr;
    QComboBox* m_combo = nullptr;
    CGUIProp* m_comboItem = nullptr;
    QString m_nameTitle, m_valueTitle;
    bool m_header = false;
    bool m_description = false;
    int m_leftWidth = -1; // -1: 45% of the width
    bool m_syncingEdit = false;
};
