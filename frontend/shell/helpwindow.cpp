#include "helpwindow.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "guiapp.h"
#include "mainframe.h"
#include "shellstrings.h"
#include "uiservice.h"

namespace {

constexpr int IDS_HELP_MISSING = 31900; // the manual is missing
constexpr const char* kContentsPage = "index.html";

// Which page of the manual explains a window or control, by its class.
struct HelpTopic
{
    std::string_view className;
    const char* page;
};
constexpr HelpTopic kHelpTopics[] = {
    {"CSimPPg1", "first-simulation.html#principal"},
    {"CSimPPg2", "first-simulation.html#atomos"},
    {"CSimPPg3", "first-simulation.html#material"},
    {"CSimPPg4", "first-simulation.html#implantes"},
    {"CSimPPg5", "first-simulation.html#danado"},
    {"CSimPPg6", "first-simulation.html#frenado"},
    {"CSimPPg7", "first-simulation.html#salidas"},
    {"CSimPPg8", "first-simulation.html#avanzado"},
    {"CSimPPg9", "first-simulation.html#avanzado"},
    {"CSimPPg10", "first-simulation.html#nuevos"},
    {"CSimPSht", "first-simulation.html"},
    {"CElemTableDlg", "first-simulation.html#periodic-table"},
    {"CQuelmarCtrl", "first-simulation.html#periodic-table"},
    {"CSimInitPSht", "runs.html"},
    {"CSimBatch", "runs.html#batch"},
    {"CSimListCtrl", "watching.html#list"},
    {"CSimTreeCtrl", "watching.html#tree"},
    {"CPlainTextEdit", "watching.html#output"},
    {"CGraphView3D", "results.html#graphs3d"},
    {"CGraph3DProp", "results.html#graphs3d"},
    {"CGraphView", "results.html#graphs2d"},
    {"CGraphPropertiesDlg", "results.html#graphs2d"},
    {"CGraphPreviewDlg", "results.html#graphs2d"},
    {"CPrefsPPg2", "preferences.html#versions"},
    {"CPrefsPSht", "preferences.html"},
    {"CCustomizeDlg", "window.html#customise"},
    {"CWindowsManagerDlg", "window.html#windows"},
    {"CAboutDlg", kContentsPage},
};

std::string ClassNameOf(const QWidget& widget)
{
    const char* mangled = typeid(widget).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

QPointer<CHelpWindow> g_helpWindow;

QWidget* MainWindow()
{
    return theApp.MainFrame();
}

} // namespace

CHelpWindow::CHelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_browser(new QTextBrowser(this))
{
    setObjectName("CHelpWindow");
    // Dialogs are never put under the help window (see the UI service).
    setProperty("kytHelpWindow", true);
    m_browser->setObjectName("helpBrowser");
    m_browser->setOpenExternalLinks(true);

    const auto button = [this](const QString& text, QStyle::StandardPixmap icon, const char* name) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setObjectName(name);
        return b;
    };
    QToolButton* contents = button(ShellText(IDS_HELP_CONTENTS), QStyle::SP_DirHomeIcon, "helpContents");
    m_back = button(ShellText(IDS_HELP_BACK), QStyle::SP_ArrowBack, "helpBack");
    m_forward = button(ShellText(IDS_HELP_FORWARD), QStyle::SP_ArrowForward, "helpForward");
    QToolButton* previous = button(ShellText(IDS_HELP_FIND_PREVIOUS), QStyle::SP_ArrowUp, "helpFindPrevious");
    QToolButton* next = button(ShellText(IDS_HELP_FIND_NEXT), QStyle::SP_ArrowDown, "helpFindNext");
    m_findText = new QLineEdit(this);
    m_findText->setObjectName("helpFindText");
    m_findText->setClearButtonEnabled(true);
    m_findNote = new QLabel(this);
    m_findNote->setObjectName("helpFindNote");

    connect(contents, &QToolButton::clicked, this, [this] { ShowPage(m_folder, kContentsPage); });
    connect(m_back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::sourceChanged, this, [this] {
        m_findNote->clear();
        Retitle();
    });
    connect(m_findText, &QLineEdit::returnPressed, this, [this] { Find(m_findText->text()); });
    connect(next, &QToolButton::clicked, this, [this] { Find(m_findText->text()); });
    connect(previous, &QToolButton::clicked, this, [this] { Find(m_findText->text(), true); });
    m_back->setEnabled(false);
    m_forward->setEnabled(false);

    auto* bar = new QHBoxLayout;
    bar->addWidget(contents);
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addSpacing(16);
    bar->addWidget(new QLabel(ShellText(IDS_HELP_FIND), this));
    bar->addWidget(m_findText, 1);
    bar->addWidget(previous);
    bar->addWidget(next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_browser, 1);
    layout->addWidget(m_findNote);
    resize(760, 600);
    Retitle();
}

void CHelpWindow::ShowPage(const QString& folder, const QString& page)
{
    m_folder = folder;
    const qsizetype hash = page.indexOf('#');
    QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(hash < 0 ? page : page.left(hash)));
    if (hash >= 0) url.setFragment(page.mid(hash + 1));
    m_browser->setSource(url);
}

QUrl CHelpWindow::CurrentUrl() const
{
    return m_browser->source();
}

QString CHelpWindow::CurrentPage() const
{
    return QFileInfo(m_browser->source().toLocalFile()).fileName();
}

bool CHelpWindow::Find(const QString& text, bool backward)
{
    if (text.isEmpty()) return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool found = m_browser->find(text, flags);
    if (!found) {
        // Round the page once before giving up.
        QTextCursor cursor = m_browser->textCursor();
        cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        m_browser->setTextCursor(cursor);
        found = m_browser->find(text, flags);
    }
    m_findNote->setText(found ? QString() : ShellText(IDS_HELP_NOT_FOUND).arg(text));
    return found;
}

void CHelpWindow::Retitle()
{
    const QString page = m_browser->documentTitle();
    setWindowTitle(page.isEmpty() ? ShellText(IDS_HELP_CAPTION) : ShellText(IDS_HELP_CAPTION) + " - " + page);
}

void CHelpWindow::AttachTo(QWidget* host)
{
    if (m_host) m_host->removeEventFilter(this);
    m_host = host;
    if (host) host->installEventFilter(this);
    const QPoint place = pos();
    const bool shown = isVisible();
    if (parentWidget() != host) {
        setParent(host, Qt::Window);
        move(place);
    }
    if (shown) show();
}

bool CHelpWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The window it was opened over goes: the help stays, with the main window.
    if (watched == m_host && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
        QWidget* main = MainWindow();
        AttachTo(main && main != m_host ? main : nullptr);
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// A new help window opens over the main window's documents, clear of the
// bars docked at its left (the simulations list and tree), and on the screen.
void PlaceOverTheDocuments(QWidget& help)
{
    auto* main = qobject_cast<QMainWindow*>(MainWindow());
    if (!main || !main->isVisible() || !main->centralWidget()) return;
    const QWidget& documents = *main->centralWidget();
    const QRect area(documents.mapToGlobal(QPoint(0, 0)), documents.size());
    const QRect screen = main->screen() ? main->screen()->availableGeometry() : area;
    // The window frame the platform adds, as it adds it to the main window.
    const int frame = std::max(0, main->frameGeometry().width() - main->width());
    QSize size = help.size().boundedTo(screen.size());
    size.setWidth(std::min(size.width(), std::max(area.width() - frame, 400)));
    help.resize(size);
    // Its right edge on the documents' right edge (and on the screen), never
    // left of their left edge.
    const int right = std::min(area.right(), screen.right());
    help.move(std::max(area.left(), right + 1 - size.width() - frame), area.top());
}

} // namespace

QString HelpFolder()
{
    return QFileInfo(QString::fromStdString(theApp.HelpPath())).absolutePath();
}

QString HelpTopicOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant own = w->property("helpTopic");
        if (own.isValid() && !own.toString().isEmpty()) return own.toString();
        const std::string name = ClassNameOf(*w);
        for (const HelpTopic& topic : kHelpTopics)
            if (name == topic.className) return QString::fromLatin1(topic.page);
    }
    return {};
}

CHelpWindow* CurrentHelpWindow()
{
    return g_helpWindow;
}

bool ShowHelp(const QString& page)
{
    const std::string& path = theApp.HelpPath();
    if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) {
        kyt::ShowMessageId(IDS_HELP_MISSING, kyt::MsgIcon::Information, {path});
        return false;
    }
    // Over a modal window the help belongs to it, so that it can be used
    // while that window is up; otherwise to the main window.
    QWidget* host = QApplication::activeModalWidget();
    // Never under itself (a window opened from the help window is its child).
    if (host && g_helpWindow && (host == g_helpWindow || g_helpWindow->isAncestorOf(host)))
        host = g_helpWindow->parentWidget();
    if (!host) host = MainWindow();
    if (!g_helpWindow) {
        g_helpWindow = new CHelpWindow(host);
        PlaceOverTheDocuments(*g_helpWindow);
    }
    g_helpWindow->AttachTo(host);
    g_helpWindow->ShowPage(HelpFolder(), page.isEmpty() ? QString(kContentsPage) : page);
    g_helpWindow->show();
    g_helpWindow->raise();
    g_helpWindow->activateWindow();
    return true;
}

CHelpKeys::CHelpKeys(QObject* parent, std::function<QString()> fallback)
    : QObject(parent), m_fallback(std::move(fallback))
{
    qApp->installEventFilter(this);
}

CHelpKeys::~CHelpKeys()
{
    LeaveContextHelp();
}

void CHelpKeys::EnterContextHelp()
{
    if (m_contextMode) return;
    m_contextMode = true;
    QApplication::setOverrideCursor(Qt::WhatsThisCursor);
}

void CHelpKeys::LeaveContextHelp()
{
    if (!m_contextMode) return;
    m_contextMode = false;
    QApplication::restoreOverrideCursor();
}

void CHelpKeys::HelpFor(const QWidget* widget)
{
    QString page = HelpTopicOf(widget);
    if (page.isEmpty() && m_fallback) page = m_fallback();
    ShowHelp(page);
}

bool CHelpKeys::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (m_contextMode && key->key() == Qt::Key_Escape) {
            LeaveContextHelp();
            return true;
        }
        if (key->key() != Qt::Key_F1) return false;
        // Help keys inside the help window itself are left alone.
        if (g_helpWindow && (widget == g_helpWindow || g_helpWindow->isAncestorOf(widget))) return false;
        if (key->modifiers() & Qt::ShiftModifier)
            EnterContextHelp();
        else
            HelpFor(widget);
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!m_contextMode) return false;
        LeaveContextHelp();
        // The widget that takes the click is the innermost one under it.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        QWidget* hit = widget->childAt(mouse->position().toPoint());
        HelpFor(hit ? hit : widget);
        return true;
    }
    case QEvent::MouseButtonRelease:
        return false;
    default:
        return false;
    }
}
