/*
 * Builds a modal About dialog: an information icon beside the program's main title, set in a
 * larger bold font, and a link to the help file, above an OK button. Clicking the link calls
 * ShowHelp instead of letting Qt open the URL. VersionLine reads the title back from its label.
 */
#include "aboutdlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "guiapp.h"
#include "helpwindow.h"
#include "stringtable.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_version(new QLabel(this))
{
    // The caption in the interface's language (string 5366; the program's own is Spanish).
    const std::string caption = kyt::LoadString(5366);
    // When the string table gives no text, the built-in caption is used.
    setWindowTitle(caption.empty() ? QStringLiteral("Acerca de kytgui") : QString::fromStdString(caption));
    setModal(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    m_version->setText(QString::fromStdString(theApp.MainTitle()));
    QFont bigger = m_version->font();
    // Scales the label's current size, so a 10-point font becomes 14 points.
    bigger.setPointSizeF(bigger.pointSizeF() * 1.4);
    bigger.setBold(true);
    m_version->setFont(bigger);

    // The hyperlink opens the manual's contents in the program's help window.
    auto* link = new QLabel(this);
    link->setObjectName("helpLink");
    // The local path becomes a file URL and is HTML-escaped, so a path containing characters such
    // as & or a quote cannot break the anchor markup.
    const QString help = QUrl::fromLocalFile(QString::fromStdString(theApp.HelpPath())).toString();
    link->setText("<a href=\"" + help.toHtmlEscaped() + "\">kytgui</a>");
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With external opening off, Qt only emits linkActivated; the lambda ignores the URL and shows
    // the program's help window.
    link->setOpenExternalLinks(false);
    connect(link, &QLabel::linkActivated, this, [] { ShowHelp(); });

    auto* text = new QVBoxLayout;
    text->addWidget(m_version);
    text->addWidget(link);
    text->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    // Stretch factor 1 gives the text column all the extra width, while the icon stays at the
    // top-left.
    row->addLayout(text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

QString CAboutDlg::VersionLine() const
{
    // Returns whatever the label holds, which is the MainTitle text set in the constructor.
    return m_version->text();
}
