// The data-file preview: the file check, then a dialog showing the head of
// the file in a fixed-pitch font, where the user picks the x and y columns.
#pragma once

#include <functional>

#include <QDialog>

#include "datafile.h"
#include "uiservice.h"

class CGraphPreviewRequest;
class QLineEdit;
class QPlainTextEdit;

class CGraphPreviewDlg : public QDialog
{
public:
    CGraphPreviewDlg(CGraphPreviewRequest& request, graphdata::HeadCheck head, QWidget* parent = nullptr);

    // OK: both columns must be numbers between 1 and the column count (one
    // message per press); then they go into the request and the dialog
    // closes with OK. Otherwise it stays open.
    void accept() override;

    QLineEdit* XEdit() const { return m_x; }
    QLineEdit* YEdit() const { return m_y; }
    QPlainTextEdit* PreviewBox() const { return m_preview; }
    int ColumnCount() const { return m_head.columnCount; }

private:
    bool ValidateColumn(QLineEdit* edit, int& column);

    CGraphPreviewRequest& m_request;
    graphdata::HeadCheck m_head;
    QPlainTextEdit* m_preview;
    QLineEdit* m_x;
    QLineEdit* m_y;
};

// The whole preview for a request: checks the request's file (at most
// maxLines lines; an unreadable file or one that is no table is reported and
// answers Cancel), then runs the dialog (run: exec() unless given) and
// answers Ok with the chosen columns in the request, or Cancel.
kyt::MsgResult RunGraphPreview(CGraphPreviewRequest& request, int maxLines,
                               const std::function<int(CGraphPreviewDlg&)>& run = {});
