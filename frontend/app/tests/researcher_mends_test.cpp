// What a researcher met in the real program, each mended: a number cell that
// refuses a text at once and keeps it for correction; Duplicate taking the
// user parameters along.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "proplistview.h"
#include "screenshot.h"
#include "simlistctrl.h"
#include "simppg1.h"
#include "simpsht.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace {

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

class ResearcherMends : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        const char* binary = std::getenv("KYT_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        kyt::SetProgramFolder(std::string(binary) + "/");
        CSimulation::ResetNameCounter();
        m_docs.preferences.MultipleSimTree = false;
        m_docs.materialList.AddBuiltIns();
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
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
