#include "graphpreviewdlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "graphs.h"
#include "graphstrings.h"
#include "plaintextview.h"

namespace {

QString PreviewText(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

CGraphPreviewDlg::CGraphPreviewDlg(CGraphPreviewRequest& request, graphdata::HeadCheck head, QWidget* parent)
    : QDialog(parent), m_request(request), m_head(std::move(head)), m_preview(new QPlainTextEdit(this)),
      m_x(new QLineEdit(this)), m_y(new QLineEdit(this))
{
    setWindowTitle(PreviewText(graphtext::Text(graphtext::kChangeAxes) + ": " + request.m_DataFile));
    m_preview->setFont(FixedPitchFont(10));
    m_preview->setReadOnly(true);
    m_preview->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_preview->setPlainText(QString::fromUtf8(m_head.previewText.data(), static_cast<qsizetype>(m_head.previewText.size())));
    m_preview->setMinimumSize(520, 260);
    m_x->setText(QString::number(request.m_XColumn));
    m_y->setText(QString::number(request.m_YColumn));

    auto* columns = new QGridLayout;
    columns->addWidget(new QLabel(PreviewText(graphtext::Text(graphtext::kXAxis)), this), 0, 0);
    columns->addWidget(m_x, 0, 1);
    columns->addWidget(new QLabel(PreviewText(graphtext::Text(graphtext::kYAxis)), this), 1, 0);
    columns->addWidget(m_y, 1, 1);
    columns->setColumnStretch(2, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_preview, 1);
    layout->addLayout(columns);
    layout->addWidget(buttons);
}

bool CGraphPreviewDlg::ValidateColumn(QLineEdit* edit, int& column)
{
    const graphdata::ColumnCheck check = graphdata::CheckColumn(edit->text().toStdString(), m_head.columnCount);
    switch (check.status) {
    case graphdata::ColumnCheck::Status::Empty:
        kyt::ShowMessage(graphtext::Text(graphtext::kEnterColumns), kyt::MsgIcon::Information);
        break;
    case graphdata::ColumnCheck::Status::OutOfRange:
        kyt::ShowMessage(graphtext::WithNumber(graphtext::Text(graphtext::kColumnsRange), m_head.columnCount),
                         kyt::MsgIcon::Warning);
        break;
    case graphdata::ColumnCheck::Status::Ok:
        column = check.column;
        return true;
    }
    edit->setFocus();
    edit->selectAll();
    return false;
}

void CGraphPreviewDlg::accept()
{
    int x = 0, y = 0;
    if (!ValidateColumn(m_x, x) || !ValidateColumn(m_y, y)) return;
    m_request.m_XColumn = x;
    m_request.m_YColumn = y;
    QDialog::accept();
}

kyt::MsgResult RunGraphPreview(CGraphPreviewRequest& request, int maxLines,
                               const std::function<int(CGraphPreviewDlg&)>& run)
{
    const graphdata::FileCheck check = graphdata::CheckDataFile(request.m_DataFile, maxLines);
    if (check.status == graphdata::FileCheck::Status::CannotOpen || check.error != 0) {
        kyt::ShowMessageId(graphtext::kFileError, kyt::MsgIcon::Error, {request.m_DataFile, check.errorText});
        if (check.status == graphdata::FileCheck::Status::CannotOpen) return kyt::MsgResult::Cancel;
    }
    if (check.status == graphdata::FileCheck::Status::NothingToPlot) {
        kyt::ShowMessage(graphtext::Text(graphtext::kNothingToPlot), kyt::MsgIcon::Information);
        return kyt::MsgResult::Cancel;
    }
    if (check.status != graphdata::FileCheck::Status::Table) {
        kyt::ShowMessage(graphtext::Text(graphtext::kNotATable), kyt::MsgIcon::Warning);
        return kyt::MsgResult::Cancel;
    }
    CGraphPreviewDlg dialog(request, check.head);
    const int result = run ? run(dialog) : dialog.exec();
    return result == QDialog::Accepted ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
}
