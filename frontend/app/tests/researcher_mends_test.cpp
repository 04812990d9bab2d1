// What a researcher met in the real program, on a 1024 x 768 screen, each
// mended: a number cell that refuses a text at once and keeps it for
// correction; Duplicate taking the user parameters along; the customisation
// dialog's lists and the help window on a small screen; the windows, message
// boxes and Qt dialogs of each interface language walked for words of the
// other; the versions page's browser, which finds programs without an
// extension.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>

#include "commands.h"
#include "customizedlg.h"
#include "classobject.h"
#include "elemtabledlg.h"
#include "network.h"
#include "folders.h"
#include "guiapp.h"
#include "helpwindow.h"
#include "instancelock.h"
#include "mainframe.h"
#include "programsteps.h"
#include "prefsheets.h"
#include "programtest.h"
#include "proplistview.h"
#include "remotesession.h"
#include "requests.h"
#include "screenshot.h"
#include "shellstrings.h"
#include "simlistctrl.h"
#include "simppg1.h"
#include "simtreectrl.h"
#include "simulation.h"
#include "simfixtures.h"
#include "simpsht.h"
#include "runtexts.h"
#include "sessiontexts.h"
#include "storage.h"
#include "stringtable.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace {

// Before the test program makes its application: one screen of 1024 x 768
// pixels (the offscreen platform's screen is otherwise 800 x 600).
[[maybe_unused]] const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + SMALL_SCREEN_CONFIG);
    return true;
}();

// A user whose part at each modal window (other than the file dialogs and
// message boxes every scripted user answers) the test gives as a function.
class CUser : public CScriptedModals
{
public:
    using CScriptedModals::CScriptedModals;
    std::function<void(QWidget&)> act;

protected:
    void OnModal(QWidget& modal) override
    {
        if (act) act(modal);
    }
};

class ResearcherMends : public RegisteredProgramTest
{
protected:
    void SetUp() override
    {
        RegisteredProgramTest::SetUp();
        if (HasFatalFailure()) return;
        m_work = Work().string() + "/";
    }

    CMainFrame* Start()
    {
        if (!theApp.InitInstance()) return nullptr;
        theApp.MainFrame()->resize(1200, 800);
        return theApp.MainFrame();
    }

    // The menu item of a simulation command, whichever menu is up.
    static int SimCommand(const CMainFrame& frame, int id, int id2) { return frame.CurrentMenu() == 129 ? id2 : id; }

    std::string m_work;
};

std::string FileText(const std::string& path)
{
    std::string text;
    return kyt::ReadFileText(path, text, nullptr) ? text : std::string();
}

void TypeInto(QWidget& widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&widget, &press);
    }
}

void PressKey(QWidget& widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

} // namespace

// A number cell given letters says so at once, in the page's own words, and
// keeps what was typed, selected and open for correction, however the user
// leaves the cell; the corrected text is taken.
TEST_F(ResearcherMends, ANumberCellRefusesLettersAtOnceAndKeepsThemForCorrection)
{
    CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    CUser user(QString::fromStdString(m_work + "sims/celdas.sim"));
    struct Leaving
    {
        const char* how;
        std::function<void(CGUIPropList&, QLineEdit&)> leave;
    };
    const Leaving ways[] = {
        {"Enter", [](CGUIPropList&, QLineEdit& edit) { PressKey(edit, Qt::Key_Return); }},
        {"the Down key", [](CGUIPropList&, QLineEdit& edit) { PressKey(edit, Qt::Key_Down); }},
        {"a click on another cell",
         [](CGUIPropList& grid, QLineEdit&) { grid.SetCurSel(grid.FindItemByData(CSimPPg1::kDepthY)); }},
    };
    size_t way = 0;
    int step = 0;
    std::string before, shot;
    user.act = [&](QWidget& modal) {
        auto* sheet = dynamic_cast<CSimPSht*>(&modal);
        if (!sheet) return;
        sheet->SetActivePage(0);
        CSimPPgX* page = sheet->GetPage(0);
        CGUIProp* depth = Item(*sheet, 0, CSimPPg1::kDepthX);
        if (!depth || way == std::size(ways)) {
            ASSERT_NE(depth, nullptr);
            sheet->CancelButton()->click();
            return;
        }
        const Leaving& w = ways[way];
        QLineEdit* edit = page->GridView()->InPlaceEdit();
        if (step == 0) {
            before = depth->FormatValue();
            EXPECT_TRUE(user.boxes.empty()) << "the mended text was refused too";
            ASSERT_TRUE(page->Grid().EditItem(depth));
            edit = page->GridView()->InPlaceEdit();
            ASSERT_NE(edit, nullptr);
            edit->selectAll();
            TypeInto(*edit, "abc");
            w.leave(page->Grid(), *edit);
            ++step;
        } else if (step == 1) {
            ++step; // the refusal comes on the next turn
        } else {
            SCOPED_TRACE(w.how);
            if (user.boxes.size() != 1 || !edit) {
                ADD_FAILURE() << "no refusal at once, or the cell closed";
                sheet->CancelButton()->click();
                return;
            }
            EXPECT_EQ(user.boxes[0], "El valor escrito en \"" + depth->GetName() + "\" no es un número válido");
            EXPECT_EQ(edit->text(), "abc") << "the typed text was lost";
            EXPECT_EQ(page->Grid().GetEditedItem(), depth);
            EXPECT_EQ(page->Grid().GetCurSel(), depth) << "the selection left the refused cell";
            EXPECT_EQ(depth->FormatValue(), before);
            user.boxes.clear();
            if (way == 0) shot = SaveScreenshot(*sheet, "number_cell_refused");
            // Mended: the digits are taken, and nothing more is said.
            edit->selectAll();
            TypeInto(*edit, "7");
            PressKey(*edit, Qt::Key_Return);
            EXPECT_EQ(depth->FormatValue(), "7");
            EXPECT_EQ(page->Grid().GetEditedItem(), nullptr);
            depth->SetValue(std::int32_t{0});
            ++way;
            step = 0;
        }
    };
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    EXPECT_EQ(way, std::size(ways)) << "the sheet closed before every way was tried";
    EXPECT_EQ(user.boxes.size(), 0u) << (user.boxes.empty() ? "" : user.boxes.front());
    EXPECT_FALSE(shot.empty());
}

// Escape after a refused text gives the cell up: it shows its last valid
// value again, not in red, and Aceptar takes the simulation.
TEST_F(ResearcherMends, EscapeAfterARefusalRestoresTheValidValue)
{
    CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    CUser user(QString::fromStdString(m_work + "sims/escape.sim"));
    int step = 0, waited = 0;
    bool escaped = false;
    user.act = [&](QWidget& modal) {
        auto* sheet = dynamic_cast<CSimPSht*>(&modal);
        if (!sheet) return;
        const int page = CSimPSht::kImplantsPage;
        switch (step++) {
        case 0:
            if (CGUIProp* name = Item(*sheet, 0, CSimPPg1::kName)) name->SetValue(std::string("escape"));
            sheet->SetActivePage(CSimPSht::kTargetPage); // its silicon joins the atoms
            break;
        case 1:
            sheet->SetActivePage(page);
            break;
        case 2: {
            // Silicon into silicon; then letters typed over the ions.
            if (CGUIProp* p = Item(*sheet, page, CSimPPg4::kProjectile)) p->SelectOption(1);
            if (CGUIProp* p = Item(*sheet, page, CSimPPg4::kEnergy)) p->SetValue(1000.0);
            CGUIProp* ions = Item(*sheet, page, CSimPPg4::kIons);
            ASSERT_NE(ions, nullptr);
            ions->SetValue(std::int32_t{10});
            ASSERT_TRUE(sheet->GetPage(page)->Grid().EditItem(ions));
            QLineEdit* edit = sheet->GetPage(page)->GridView()->InPlaceEdit();
            ASSERT_NE(edit, nullptr);
            edit->selectAll();
            TypeInto(*edit, "abc");
            PressKey(*edit, Qt::Key_Return);
            break;
        }
        case 3: {
            // The refusal comes on a later turn.
            if (user.boxes.empty() && ++waited < 3000) {
                --step;
                return;
            }
            CGUIPropList& grid = sheet->GetPage(page)->Grid();
            CGUIProp* ions = Item(*sheet, page, CSimPPg4::kIons);
            QLineEdit* edit = sheet->GetPage(page)->GridView()->InPlaceEdit();
            if (user.boxes.size() != 1 || !edit || !ions || grid.GetEditedItem() != ions) {
                ADD_FAILURE() << "no refusal, or the cell closed";
                sheet->CancelButton()->click();
                return;
            }
            user.boxes.clear();
            PressKey(*edit, Qt::Key_Escape);
            escaped = true;
            EXPECT_EQ(grid.GetEditedItem(), nullptr) << "Escape left the edit open";
            EXPECT_EQ(ions->FormatValue(), "10");
            EXPECT_FALSE(ions->IsValueInvalid()) << "the valid value is still marked refused";
            QTimer::singleShot(0, sheet->OkButton(), &QPushButton::click);
            break;
        }
        default:
            sheet->CancelButton()->click(); // Aceptar refused
            break;
        }
    };
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    EXPECT_TRUE(escaped);
    EXPECT_TRUE(user.boxes.empty()) << (user.boxes.empty() ? "" : user.boxes.front());
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u) << "Aceptar did not take the simulation";
    EXPECT_EQ(m_docs.simulations.GetAt(0)->m_SubImps.at(0)->m_NumberOfImplants, 10);
}

// Duplicate makes the same simulation under another name: its user
// parameters come along into its own folder, its parameter file has them
// and its page shows them.
TEST_F(ResearcherMends, DuplicateTakesTheUserParametersAlong)
{
    CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    const UserParameter flux{"flujo", "Flujo del haz", 2, "1.5", "0", "10"};
    // A new simulation, saved; then a parameter of the user's own on its sheet.
    for (const int command : {int(ID_FILE_NEW), int(ID_SIM_PROPERTIES)}) {
        CUser user(QString::fromStdString(m_work + "sims/fuente.sim"));
        int step = command == ID_FILE_NEW ? 0 : 3, dialogs = 0;
        user.act = [&](QWidget& modal) {
            if (auto* dialog = qobject_cast<QDialog*>(&modal); dialog && dialog->objectName() == "CNuevosParametros") {
                ++dialogs;
                EnterParameter(*dialog, flux);
                return;
            }
            auto* sheet = dynamic_cast<CSimPSht*>(&modal);
            if (!sheet) return;
            switch (step++) {
            case 0:
                if (CGUIProp* name = Item(*sheet, 0, CSimPPg1::kName)) name->SetValue(std::string("fuente"));
                sheet->SetActivePage(CSimPSht::kTargetPage); // its silicon joins the atoms
                break;
            case 1:
                sheet->SetActivePage(CSimPSht::kImplantsPage);
                break;
            case 2:
                // Silicon into silicon.
                if (CGUIProp* p = Item(*sheet, CSimPSht::kImplantsPage, CSimPPg4::kProjectile)) p->SelectOption(1);
                if (CGUIProp* p = Item(*sheet, CSimPSht::kImplantsPage, CSimPPg4::kIons)) p->SetValue(std::int32_t{10});
                if (CGUIProp* p = Item(*sheet, CSimPSht::kImplantsPage, CSimPPg4::kEnergy)) p->SetValue(1000.0);
                QTimer::singleShot(0, sheet->OkButton(), &QPushButton::click);
                step = 99;
                break;
            case 3:
                sheet->SetActivePage(CSimPSht::kPageCount - 1);
                ClickAddParameter(*sheet);
                break;
            case 4:
                if (dialogs == 0) --step;
                break;
            case 5:
                QTimer::singleShot(0, sheet->OkButton(), &QPushButton::click);
                break;
            default:
                sheet->CancelButton()->click();
                break;
            }
        };
        if (command == ID_SIM_PROPERTIES) frame->findChild<CSimListCtrl*>()->SelectSimulation(m_docs.simulations.GetAt(0));
        ASSERT_TRUE(ClickMenu(*frame, command == ID_FILE_NEW ? command : SimCommand(*frame, ID_SIM_PROPERTIES, ID_SIM_PROPERTIES2)));
        ASSERT_TRUE(user.boxes.empty()) << user.boxes.front();
        ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    }
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    CSimulation* source = m_docs.simulations.GetAt(0);
    ASSERT_EQ(source->GetPathName(), m_work + "sims/fuente.sim");
    const std::string parameters = FileText(m_work + "sims/fuente/NuevosParametros.txt");
    ASSERT_NE(parameters.find("flujo"), std::string::npos) << "the source has no parameter to copy";

    {
        CUser user(QString::fromStdString(m_work + "sims/copia.sim"));
        frame->findChild<CSimListCtrl*>()->SelectSimulation(source);
        ASSERT_TRUE(ClickMenu(*frame, SimCommand(*frame, ID_SIM_DUPLICATE, ID_SIM_DUPLICATE2)));
        EXPECT_TRUE(user.boxes.empty()) << user.boxes.front();
    }
    ASSERT_EQ(m_docs.simulations.GetCount(), 2u);
    CSimulation* copy = m_docs.simulations.GetAt(1);
    EXPECT_EQ(copy->GetPathName(), m_work + "sims/copia.sim");
    EXPECT_EQ(FileText(m_work + "sims/copia/NuevosParametros.txt"), parameters) << "the copy's folder lacks them";
    const std::string input = FileText(m_work + "sims/copia.in");
    const size_t section = input.find("//New Parameters");
    ASSERT_NE(section, std::string::npos) << "the copy's parameter file has no section for them";
    EXPECT_NE(input.find("\tflujo\t1.5\t", section), std::string::npos) << input.substr(section);
    EXPECT_EQ(input, FileText(m_work + "sims/fuente.in")) << "the copy is the same simulation";

    // The copy's page shows them.
    {
        CUser user{QString()};
        bool seen = false;
        int tries = 0;
        std::string shot;
        user.act = [&](QWidget& modal) {
            auto* sheet = dynamic_cast<CSimPSht*>(&modal);
            if (!sheet) return;
            sheet->SetActivePage(CSimPSht::kPageCount - 1);
            CGUIPropList& grid = sheet->GetPage(CSimPSht::kPageCount - 1)->Grid();
            for (int i = 0; i < grid.GetPropertyCount(); ++i)
                for (int j = 0; j < grid.GetProperty(i)->GetSubItemsCount(); ++j)
                    if (CGUIProp* item = grid.GetProperty(i)->GetSubItem(j);
                        item->GetName() == "flujo" && item->FormatValue() == "1.5")
                        seen = true;
            if (!seen && ++tries < 20) return;
            shot = SaveScreenshot(*sheet, "duplicate_parameters_page");
            sheet->CancelButton()->click();
        };
        frame->findChild<CSimListCtrl*>()->SelectSimulation(copy);
        ASSERT_TRUE(ClickMenu(*frame, SimCommand(*frame, ID_SIM_PROPERTIES, ID_SIM_PROPERTIES2)));
        EXPECT_TRUE(seen) << "the copy's page does not show the parameter";
        EXPECT_FALSE(shot.empty());
    }
}

// Duplicate refuses a name a start would refuse (1 to 100 letters, digits
// and "._+-"): a name of 240 characters is said to be too long and asked for
// again, and nothing is written under it; the copy is made under the next
// name the user gives.
TEST_F(ResearcherMends, DuplicateRefusesANameAStartWouldRefuse)
{
    CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    auto owned = std::make_unique<CSimulation>();
    CSimulation* source = owned.get();
    MakeBoronIntoSilicon(*source);
    ASSERT_TRUE(m_docs.simulations.Add(owned, true));
    ASSERT_TRUE(source->Save(m_work + "sims/fuente.sim", false, false));
    const std::string longName(240, 'n');

    // The user types the long name, reads the box, then types another.
    auto first = std::make_unique<CUser>(QString::fromStdString(m_work + "sims/" + longName + ".sim"));
    std::unique_ptr<CUser> second;
    std::vector<std::string> boxes;
    QTimer swap;
    QObject::connect(&swap, &QTimer::timeout, [&] {
        if (!first || first->boxes.empty()) return;
        boxes = first->boxes;
        second = std::make_unique<CUser>(QString::fromStdString(m_work + "sims/copia.sim"));
        first.reset();
    });
    swap.start(5);
    theApp.Messages().Send(CAppMessage(WM_SIM_DUPLICATE, source));
    swap.stop();
    ASSERT_EQ(boxes.size(), 1u) << "the long name was taken";
    EXPECT_EQ(boxes[0],
              "El nombre de la simulación \"" + longName + "\" debe tener entre 1 y 100 caracteres.");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->boxes.empty()) << second->boxes.front();
    ASSERT_EQ(m_docs.simulations.GetCount(), 2u);
    EXPECT_EQ(m_docs.simulations.GetAt(1)->GetPathName(), m_work + "sims/copia.sim");
    EXPECT_EQ(FileText(m_work + "sims/copia.in"), FileText(m_work + "sims/fuente.in"));
    for (const auto& entry : std::filesystem::directory_iterator(m_work + "sims"))
        EXPECT_EQ(entry.path().filename().string().find(longName), std::string::npos) << entry.path();
}

// At 1024 x 768, in English: every caption of the customisation dialog's
// lists shows whole and the dialog stays on the screen; the manual opens over
// the documents, clear of the simulations tree and list docked at the left.
TEST_F(ResearcherMends, OnASmallScreenTheCustomisationListsAndTheHelpWindowFit)
{
    m_docs.language = 0;
    m_docs.preferences.Lang = 0;
    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.width(), 1024);
    frame->showMaximized();
    QCoreApplication::processEvents();

    CUser user{QString()};
    std::vector<std::string> cut;
    std::string shot;
    int lists = 0;
    user.act = [&](QWidget& modal) {
        auto* dialog = qobject_cast<CCustomizeDlg*>(&modal);
        if (!dialog) return;
        EXPECT_TRUE(screen.contains(dialog->frameGeometry())) << "the dialog leaves the screen";
        auto* categories = dialog->findChild<QListWidget*>("categories");
        auto* commands = dialog->findChild<QListWidget*>("commands");
        auto* buttons = dialog->findChild<QListWidget*>("toolbarButtons");
        if (!categories || !commands || !buttons) {
            ADD_FAILURE() << "a list is missing";
            dialog->reject();
            return;
        }
        const auto whole = [&](QListWidget& list) {
            ++lists;
            // The width the widest entry takes with its icon, as the list draws it.
            if (list.sizeHintForColumn(0) > list.viewport()->width())
                cut.push_back(list.objectName().toStdString() + " needs " + std::to_string(list.sizeHintForColumn(0)) +
                              " pixels and has " + std::to_string(list.viewport()->width()));
        };
        whole(*categories);
        whole(*buttons);
        for (int row = 0; row < categories->count(); ++row) {
            categories->setCurrentRow(row);
            whole(*commands);
        }
        categories->setCurrentRow(1);
        shot = SaveScreenshot(*dialog, "customise_dialog_1024");
        dialog->accept();
    };
    ASSERT_TRUE(ClickMenu(*frame, ID_VIEW_CUSTOMIZE));
    EXPECT_GE(lists, 4);
    std::string list;
    for (const std::string& c : cut) list += "\n  " + c;
    EXPECT_TRUE(cut.empty()) << "captions cut short:" << list;
    EXPECT_FALSE(shot.empty());

    // The manual, from its menu item.
    auto* tree = frame->findChild<CSimTreeCtrl*>();
    ASSERT_NE(tree, nullptr);
    QDockWidget* bar = nullptr;
    for (QWidget* w = tree; w && !bar; w = w->parentWidget()) bar = qobject_cast<QDockWidget*>(w);
    ASSERT_NE(bar, nullptr) << "the simulations tree is not docked";
    ASSERT_TRUE(ShowHelp(QString()));
    CHelpWindow* help = CurrentHelpWindow();
    ASSERT_NE(help, nullptr);
    QCoreApplication::processEvents();
    const QRect barArea(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_FALSE(help->frameGeometry().intersects(barArea))
        << "the help window at " << help->frameGeometry().x() << "," << help->frameGeometry().y() << " "
        << help->frameGeometry().width() << "x" << help->frameGeometry().height() << " covers the tree bar at "
        << barArea.x() << "," << barArea.y() << " " << barArea.width() << "x" << barArea.height();
    EXPECT_TRUE(screen.contains(help->frameGeometry()))
        << help->frameGeometry().x() << "," << help->frameGeometry().y() << " " << help->frameGeometry().width() << "x"
        << help->frameGeometry().height();
    help->close();
}

namespace {

// Every text a window shows: titles, labels, buttons, group boxes, tabs,
// list entries, the headers and first rows of item views, the actions of
// its menus and toolbars, and the names and descriptions in property grids.
void AddActionTexts(const QList<QAction*>& actions, QStringList& out, int depth = 0)
{
    for (QAction* a : actions) {
        out << a->text() << a->toolTip() << a->statusTip();
        if (a->menu() && depth < 4) AddActionTexts(a->menu()->actions(), out, depth + 1);
    }
}

void AddGridTexts(const CGUIProp& item, QStringList& out)
{
    out << QString::fromStdString(item.GetName()) << QString::fromStdString(item.GetDescription());
    if (std::holds_alternative<bool>(item.GetValue())) out << QString::fromStdString(item.FormatValue());
    for (int i = 0; i < item.GetSubItemsCount(); ++i) AddGridTexts(*item.GetSubItem(i), out);
}

QStringList ShownTexts(QWidget& window)
{
    QStringList out{window.windowTitle()};
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        if (w->isHidden()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            QTextDocument html;
            html.setHtml(label->text());
            out << (Qt::mightBeRichText(label->text()) ? html.toPlainText() : label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            out << button->text() << button->toolTip();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            out << group->title();
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            out << edit->placeholderText();
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            QAbstractItemModel* model = view->model();
            const QModelIndex root = view->rootIndex();
            for (int c = 0; c < model->columnCount(root); ++c)
                out << model->headerData(c, Qt::Horizontal).toString();
            for (int r = 0; r < std::min(model->rowCount(root), 40); ++r)
                for (int c = 0; c < model->columnCount(root); ++c) out << model->index(r, c, root).data().toString();
        } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            AddActionTexts(bar->actions(), out);
        } else if (auto* tools = qobject_cast<QToolBar*>(w)) {
            AddActionTexts(tools->actions(), out);
            out << tools->windowTitle();
        } else if (auto* grid = dynamic_cast<CGUIPropListView*>(w)) {
            (void)grid;
        }
    }
    out.removeAll(QString());
    return out;
}

// Words only the other language has, matched whole and ignoring case. The
// words both languages use at this program ("Host", "Script", "Batch",
// "Proxy", "Stdout", "No", "Error", "Material") are left out.
const QStringList kEnglishWords = {
    "the", "of", "and", "with", "not", "cannot", "file", "files", "folder", "all", "open", "save", "cancel", "yes",
    "ok", "name", "size", "type", "date", "modified", "look", "results", "were", "kept", "does", "exist", "module",
    "bring", "home", "new", "delete", "close", "help", "apply", "back", "forward", "directory", "detail", "list",
    "view", "create", "parent", "recent", "computer", "choose", "settings", "window", "tools", "edit", "print",
    "start", "stop", "simulation", "simulations", "element", "elements", "layer", "parameter", "parameters",
    "value", "another", "instance", "running", "already", "select", "add", "remove", "loaded", "registered",
    "about", "pages", "printing", "sided", "binding", "network", "unable", "authenticate", "refused", "connection",
    "loading", "process", "status", "line", "starting"};
const QStringList kSpanishWords = {
    "el", "la", "los", "las", "del", "de", "que", "se", "puede", "archivo", "archivos", "carpeta", "fichero",
    "ficheros", "aceptar", "cancelar", "abrir", "guardar", "nombre", "tipo", "fecha", "resultados", "directorio",
    "buscar", "con", "para", "por", "una", "nuevo", "nueva", "ayuda", "cerrar", "todos", "simulaciones",
    "parada", "finalizada", "simulando", "capa", "elemento", "valor", "otra", "instancia", "módulo", "existe",
    "rechazada", "cargarlo", "proceso", "estado", "servidor", "autenticar"};

// The texts that hold a word of the other language, each with that word.
std::vector<std::string> OtherLanguage(const QStringList& texts, bool english)
{
    static const QRegularExpression spanishLetters(QStringLiteral("[áéíóúñÁÉÍÓÚÑ¿¡]"));
    std::vector<std::string> found;
    for (const QString& text : texts) {
        // The language list names each language in its own words.
        if (text == QStringLiteral("Español") || text == QStringLiteral("English")) continue;
        if (english && text.contains(spanishLetters)) {
            found.push_back(text.toStdString() + "  [accented letter]");
            continue;
        }
        for (const QString& word : english ? kSpanishWords : kEnglishWords) {
            const QRegularExpression whole("(?<![\\w/._-])" + QRegularExpression::escape(word) + "(?![\\w/._-])",
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::UseUnicodePropertiesOption);
            if (text.contains(whole)) {
                found.push_back(text.toStdString() + "  [" + word.toStdString() + "]");
                break;
            }
        }
    }
    return found;
}

// The names a file dialog's list shows.
QStringList ListedNames(QFileDialog& dialog)
{
    QStringList names;
    auto* view = dialog.findChild<QAbstractItemView*>("listView");
    if (!view || !view->model()) return names;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
        names << view->model()->index(r, 0, root).data().toString();
    return names;
}

// Whether a file dialog lists its whole folder: every entry the folder holds
// that the dialog's filters let through. The dialog fills its list entry by
// entry after it opens (a file it was opened on comes first).
bool ListsWholeFolder(QFileDialog& dialog)
{
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (!model) return false;
    const QStringList shown = ListedNames(dialog);
    const QStringList names = model->nameFilterDisables() ? QStringList() : model->nameFilters();
    for (const QString& entry : dialog.directory().entryList(names, model->filter() | QDir::NoDotAndDotDot))
        if (!shown.contains(entry)) return false;
    return true;
}

// How long a file dialog is given to list its folder before it is read as
// it stands (a bound for a failure, never waited out when the test passes).
constexpr std::chrono::seconds kListingBound{60};

// Walks every modal window that opens: its texts are kept, and it is closed
// (a file dialog once its folder has been listed; the simulation sheet once
// every page was shown, after its element dialog).
class CWalker
{
public:
    CWalker()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(); });
        m_timer.start(20);
    }
    QStringList texts;
    std::vector<std::string> windows;
    // When set, the next simulation sheet is accepted and saved there.
    QString savePath;

private:
    void Keep(QWidget& w, const std::string& what)
    {
        texts << ShownTexts(w);
        windows.push_back(what + ": " + w.windowTitle().toStdString());
    }
    void Act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Keep(*box, "message box \"" + box->text().toStdString() + "\"");
            texts << box->text();
            box->reject();
        } else if (auto* saveDialog = qobject_cast<QFileDialog*>(modal); saveDialog && !savePath.isEmpty()) {
            saveDialog->selectFile(savePath);
            savePath.clear();
            QMetaObject::invokeMethod(saveDialog, "accept");
        } else if (auto* saveSheet = dynamic_cast<CSimPSht*>(modal); saveSheet && !savePath.isEmpty()) {
            // Silicon into the default silicon target (the target page brings it in).
            if (m_savePage == 0) {
                saveSheet->SetActivePage(CSimPSht::kTargetPage);
                m_savePage = 1;
                return;
            }
            m_savePage = 0;
            saveSheet->SetActivePage(CSimPSht::kImplantsPage);
            if (CGUIProp* p = Item(*saveSheet, CSimPSht::kImplantsPage, CSimPPg4::kProjectile)) p->SelectOption(1);
            QTimer::singleShot(0, saveSheet->OkButton(), &QPushButton::click);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // Read once its folder is listed.
            if (m_listing != dialog) {
                m_listing = dialog;
                m_listingBound.setRemainingTime(kListingBound);
            }
            if (!ListsWholeFolder(*dialog) && !m_listingBound.hasExpired()) return;
            m_listing = nullptr;
            Keep(*dialog, "file dialog");
            (void)SaveScreenshot(*dialog, "language_walk_file_dialog_" + dialog->windowTitle().toStdString());
            dialog->reject();
        } else if (auto* sheet = dynamic_cast<CSimPSht*>(modal)) {
            if (m_page < CSimPSht::kPageCount) {
                sheet->SetActivePage(m_page);
                if (m_page == CSimPSht::kElementsPage && !m_elements) {
                    m_elements = true;
                    for (QPushButton* b : sheet->GetPage(m_page)->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("Añadir Elemento") || b->text() == "Add Element")
                            QTimer::singleShot(0, b, &QPushButton::click);
                    return;
                }
                Keep(*sheet, "sheet page " + std::to_string(m_page));
                CGUIPropList& grid = sheet->GetPage(m_page)->Grid();
                for (int i = 0; i < grid.GetPropertyCount(); ++i) AddGridTexts(*grid.GetProperty(i), texts);
                ++m_page;
                return;
            }
            m_page = 0;
            m_elements = false;
            sheet->CancelButton()->click();
        } else if (auto* print = qobject_cast<QPrintDialog*>(modal)) {
            // Its output page shows once its options are opened.
            if (!m_printOptions) {
                m_printOptions = true;
                for (QPushButton* b : print->findChildren<QPushButton*>())
                    if (b->text().endsWith(">>")) b->click();
                return;
            }
            m_printOptions = false;
            Keep(*print, "print dialog");
            // The page with two-sided printing, as the user opens it.
            if (auto* pages = print->findChild<QTabWidget*>()) pages->setCurrentIndex(pages->count() - 1);
            (void)SaveScreenshot(*print, "language_walk_print_dialog_" + print->windowTitle().toStdString());
            print->reject();
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            Keep(*other, "dialog " + other->objectName().toStdString());
            other->reject();
        } else {
            Keep(*modal, "window");
            modal->close();
        }
    }

    QTimer m_timer;
    int m_page = 0;
    QPointer<QFileDialog> m_listing; // the file dialog whose listing is awaited
    QDeadlineTimer m_listingBound;
    int m_savePage = 0;
    bool m_elements = false;
    bool m_printOptions = false;
};

} // namespace

class LanguageWalk : public ResearcherMends, public ::testing::WithParamInterface<bool>
{
protected:
    bool English() const { return GetParam(); }
    void SetUp() override
    {
        ResearcherMends::SetUp();
        m_docs.language = English() ? 0 : 1;
        m_docs.preferences.Lang = m_docs.language;
    }
    // The texts of the other language among these, one to a line.
    std::string OtherLanguageList(const QStringList& texts) const
    {
        std::string list;
        for (const std::string& f : OtherLanguage(texts, English())) list += "\n  " + f;
        return list;
    }
};

// The program in each language, walked: the main window with its menus and
// bars, the file dialog, the simulation sheet's pages with the element
// dialog, the preferences, the customisation dialog, the About box, the run
// set-up sheet, the data-source dialog and the print dialog with its output
// page, with the run texts of the standard-error view, a module's load
// failures the element dialog shows, what the secure-shell library says of a
// refused connection or log-in, and the refusal of a changed host key. None
// holds a word of the other language, and no sentence goes on in lower case
// after a full stop.
TEST_P(LanguageWalk, NoWindowShowsAWordOfTheOtherLanguage)
{
    CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(kyt::InterfaceLanguage(), English() ? kyt::Language::English : kyt::Language::Spanish);
    // A folder and a simulation for the file dialog to list.
    fs::create_directories(m_work + "sims/Tables");
    std::ofstream(m_work + "sims/otra.sim") << "x";
    CWalker walker;
    walker.texts << ShownTexts(*frame);
    for (const int command :
         {int(ID_FILE_OPEN), int(ID_FILE_NEW), int(ID_PREFERENCES), int(ID_VIEW_CUSTOMIZE), int(ID_APP_ABOUT)})
        EXPECT_TRUE(ClickMenu(*frame, command)) << command;
    // A simulation's run set-up sheet and its data-source dialog.
    walker.savePath = QString::fromStdString(m_work + "sims/idioma.sim");
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u);
    frame->findChild<CSimListCtrl*>()->SelectSimulation(m_docs.simulations.GetAt(0));
    EXPECT_TRUE(ClickMenu(*frame, SimCommand(*frame, ID_SIM_START, ID_SIM_START2)));
    EXPECT_TRUE(ClickMenu(*frame, ID_SIM_REFRESH));
    EXPECT_FALSE(SaveScreenshot(*frame, English() ? "language_walk_en" : "language_walk_es").empty());
    // What run control writes into the standard-error view and its error
    // box, and why a module could not be had.
    for (const RunMessage id : {RunMessage::ResultsNotKept, RunMessage::ResultsNotPutBack, RunMessage::CannotBringResults,
                             RunMessage::CannotBringTables, RunMessage::FolderNotEntered, RunMessage::CannotKeepEarlier,
                             RunMessage::ResultsFolderUnread, RunMessage::RemoteFolderUnread,
                             RunMessage::CannotDownload, RunMessage::CannotCreateRemoteFolder,
                             RunMessage::IonsNotFollowed})
        walker.texts << QString::fromStdString(RunMessageText(id, {"/sims/x/", "y", "z"}));
    walker.texts << QString::fromStdString(RunMessageText(RunMessage::SimulatorFailed, {"# Error: x"}));
    walker.texts << QString::fromStdString(
        kyt::FormatString(ShellText(IDS_RESULT_VIEW_GONE).toStdString(), {"a.dat"}));
    std::string error;
    EXPECT_NE(kyt::RegisterServerModule(m_work + "missing/Quelmar.so", false, &error), kyt::S_OK);
    walker.texts << QString::fromStdString(error);

    // The print dialog; and the texts of its output page that a printer
    // without two-sided printing leaves hidden.
    CPrintRequest print;
    print.title = "idioma";
    EXPECT_EQ(kyt::UIService().DoModal(print), kyt::MsgResult::Cancel);
    for (const char* text :
         {"Pages", "Double Sided Printing", "Off", "Long side binding", "Short side binding"})
        walker.texts << QCoreApplication::translate("QPrintSettingsOutput", text);

    // Whole messages: a module whose trial load ends its process, as the
    // element dialog puts it; the library's refused connection and log-in,
    // as a run reports them; a changed host key, which says where the
    // stored one is kept.
    std::string trial;
    EXPECT_NE(kyt::RegisterServerModule(ENDING_MODULE, false, &trial), kyt::S_OK);
    const std::string refused = korvit::net_error_text(korvit::NET_ERR_CONNECTION_REFUSED);
    const std::string changedKey = ChangedHostKeyText("192.0.2.7", 22, "rsa2", "ssh-rsa 2048 0f:1e");
    const std::string messages[] = {kyt::FormatString(kyt::LoadString(IDS_TABLE_NOT_LOADED), {trial}),
                                    SessionErrorText("SSHELL: Unable to open connection: " + refused),
                                    SessionErrorText("SFTP: ssh_init: " + refused),
                                    SessionErrorText("Unable to authenticate"), changedKey};
    static const QRegularExpression lowerAfterStop(QStringLiteral("\\.\\s+\\p{Ll}"),
                                                   QRegularExpression::UseUnicodePropertiesOption);
    for (const std::string& message : messages) {
        walker.texts << QString::fromStdString(message);
        EXPECT_FALSE(QString::fromStdString(message).contains(lowerAfterStop)) << message;
    }
    for (const std::string& where :
         {korvit::host_key_store_file(), korvit::host_key_value_name("192.0.2.7", 22, "rsa2")})
        EXPECT_NE(changedKey.find(where), std::string::npos) << where << " not in: " << changedKey;

    EXPECT_EQ(OtherLanguageList(walker.texts), "");
    std::string windows;
    for (const std::string& w : walker.windows) windows += "\n  " + w;
    EXPECT_GE(walker.windows.size(), 18u) << "windows walked:" << windows;
}

// The versions page's "..." beside the executable, in a folder with a
// program without an extension (as the simulator is) and one with: both are
// listed, under one filter of every file named in the user's language.
TEST_P(LanguageWalk, TheVersionsPageBrowserListsAProgramWithoutAnExtension)
{
    CMainFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    const std::string bin = m_work + "bin/";
    fs::create_directories(bin);
    for (const char* name : {"tracksim", "other.exe"}) {
        std::ofstream(bin + name) << "#!/bin/sh\n";
        fs::permissions(bin + name, fs::perms::owner_exec, fs::perm_options::add);
    }
    QStringList filters, listed;
    bool browsed = false, seen = false;
    QDeadlineTimer listing(QDeadlineTimer::Forever);
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (listing.isForever()) listing.setRemainingTime(kListingBound);
            // The field's file is listed as the dialog opens, the rest of
            // the folder after it: it is read once the folder is listed.
            listed = ListedNames(*dialog);
            if (!ListsWholeFolder(*dialog) && !listing.hasExpired()) return;
            filters = dialog->nameFilters();
            (void)SaveScreenshot(*dialog, English() ? "versions_browse_en" : "versions_browse_es");
            seen = true;
            dialog->reject();
        } else if (auto* prefs = dynamic_cast<CPrefsPSht*>(modal)) {
            if (seen) {
                prefs->reject();
            } else if (!browsed) {
                browsed = true;
                // The executable's "..." is the page's first; the dialog
                // opens where the field points.
                prefs->page2->executable->setText(QString::fromStdString(bin + "other.exe"));
                for (QPushButton* b : prefs->page2->findChildren<QPushButton*>())
                    if (b->text() == "...") {
                        QTimer::singleShot(0, b, &QPushButton::click);
                        break;
                    }
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ADD_FAILURE() << box->text().toStdString();
            box->reject();
        }
    });
    user.start(5);
    ASSERT_TRUE(ClickMenu(*frame, ID_PREFERENCES));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(listed.contains("tracksim")) << listed.join(", ").toStdString();
    EXPECT_TRUE(listed.contains("other.exe")) << listed.join(", ").toStdString();
    EXPECT_EQ(filters, QStringList(English() ? "All Files (*)" : "Todos los archivos (*)"));
}

// A second start while the first runs: its message, its caption and its
// button speak the user's language.
TEST_P(LanguageWalk, ASecondStartSaysSoInTheUsersLanguage)
{
    CInstanceLock first;
    ASSERT_TRUE(first.Acquire((m_dir / CInstanceLock::FileName).string()));
    CWalker walker;
    EXPECT_FALSE(theApp.InitInstance());
    std::string windows;
    for (const std::string& w : walker.windows)
        windows += "\n  " + w;
    ASSERT_EQ(walker.windows.size(), 1u) << "windows walked:" << windows;
    EXPECT_EQ(OtherLanguageList(walker.texts), "");
    EXPECT_TRUE(walker.texts.contains(English() ? "OK" : "Aceptar")) << walker.texts.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "English" : "Spanish");
                         });
