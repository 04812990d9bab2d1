// A researcher's first simulation in the real program, offscreen, in Spanish:
// a new simulation with boron added on "Átomos" and picked as projectile on
// "Implantes", the target page "Material Blanco" never opened, saved through
// the file dialog and run by the real simulator. The default silicon target
// must reach the parameter file. Then the same simulation runs locally, on a
// remote host (the secure-shell tests' sshd harness) and locally again: each
// run works in the folder the set-up's texts name ("sims/kyt/" here,
// "<login>/kyt/" there), and the texts stay "/kyt/…" as they were typed.
// Screenshots of the sheet, the file dialog, the StdErr view and the exit
// question show Qt's own buttons in Spanish.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QMdiSubWindow>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include "commands.h"
#include "elemtabledlg.h"
#include "guiapp.h"
#include "mainframe.h"
#include "programsteps.h"
#include "programtest.h"
#include "tablemodule.h"
#include "recentcombo.h"
#include "registration.h"
#include "runcontrol.h"
#include "runsetup.h"
#include "results.h"
#include "screenshot.h"
#include "simpageitems.h"
#include "simppg1.h"
#include "simppg4.h"
#include "simpsht.h"
#include "simulation.h"
#include "sshd_harness_env.h"
#include "scratch_store.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the next run goes: this machine, or the harness's account.
struct RemoteLogin
{
    std::string host, user, password;
    int port = 0;
};

// The new user at every modal window the program shows.
class CNewUser
{
public:
    CNewUser(std::string name, std::string simPath) : m_name(std::move(name)), m_simPath(std::move(simPath))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Act(); });
        m_timer.start(20);
    }
    std::optional<RemoteLogin> remote;   // the next set-up: remote when set
    std::vector<std::string> tables;      // sent up by every run
    std::vector<std::string> boxes;       // message boxes seen
    std::vector<std::string> shots;
    std::vector<std::string> sheetButtons;  // the simulation sheet's button texts
    std::vector<std::string> dialogButtons; // the file dialog's
    std::vector<std::string> exitButtons;   // the exit question's
    // The folder texts each set-up showed when it opened.
    std::vector<std::array<std::string, 3>> shownFolders;
    int setups = 0;
    bool openedTargetPage = false;

private:
    void Act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* sheet = dynamic_cast<CSimPSht*>(modal))
            DefineSimulation(*sheet);
        else if (auto* table = dynamic_cast<CElemTableDlg*>(modal))
            PickBoron(*table);
        else if (auto* setup = dynamic_cast<CSimInitPSht*>(modal))
            SetUpRun(*setup);
        else if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            AnswerFileDialog(*dialog);
        else if (auto* box = qobject_cast<QMessageBox*>(modal))
            AnswerBox(*box);
    }

    static std::vector<std::string> ButtonTexts(const QWidget& window)
    {
        std::vector<std::string> texts;
        // As read: without the mnemonic marks.
        for (const QAbstractButton* b : window.findChildren<QAbstractButton*>())
            if (qobject_cast<const QPushButton*>(b) && b->isVisible())
                texts.push_back(b->text().remove(QLatin1Char('&')).toStdString());
        return texts;
    }

    // "Principal": the name; "Átomos": boron from the periodic table;
    // "Implantes": boron as projectile, few ions. "Material Blanco" is never shown.
    void DefineSimulation(CSimPSht& sheet)
    {
        switch (m_step++) {
        case 0:
            sheet.SetActivePage(0);
            if (CGUIProp* name = Item(sheet, 0, CSimPPg1::kName)) name->SetValue(m_name);
            break;
        case 1:
            sheet.SetActivePage(CSimPSht::kElementsPage);
            break;
        case 2:
            ClickAddElement(sheet);
            break;
        case 3:
            sheet.SetActivePage(CSimPSht::kImplantsPage);
            break;
        case 4:
            ImplantBoron(sheet, 10, 5000.0);
            break;
        case 5:
            sheetButtons = ButtonTexts(sheet);
            shots.push_back(SaveScreenshot(sheet, "first_01_sheet_implants"));
            openedTargetPage = sheet.GetPage(CSimPSht::kTargetPage)->IsCreated();
            sheet.OkButton()->click();
            break;
        default:
            // Still open after OK: it said why in a box; give up on it.
            sheet.CancelButton()->click();
            break;
        }
    }
    void PickBoron(CElemTableDlg& table)
    {
        (void)RightClickElement(table.Control(), 5);
    }
    void SetUpRun(CSimInitPSht& setup)
    {
        ++setups;
        CSimInitPPg1& p = *setup.page1;
        CSimInitPPg2& f = *setup.page2;
        shownFolders.push_back({f.basePath->text().toStdString(), f.tablesPath->text().toStdString(),
                                f.resultsPath->text().toStdString()});
        if (p.local->isChecked() != !remote) {
            p.local->setChecked(!remote);
            p.OnLocalClicked();
        }
        if (remote) {
            p.host->setEditText(QString::fromStdString(remote->host));
            p.port->setText(QString::number(remote->port));
            p.user->setEditText(QString::fromStdString(remote->user));
            p.password->setText(QString::fromStdString(remote->password));
            p.shellKind->setCurrentIndex(1);
        }
        const int version = p.version->findText(QStringLiteral("tracksim"), Qt::MatchStartsWith);
        EXPECT_GE(version, 0) << "the simulator version is not offered";
        p.version->setCurrentIndex(std::max(version, 0));
        setup.tabs->setCurrentIndex(1);
        f.lists[0]->click();
        for (const std::string& table : tables)
            if (f.list->findItems(QString::fromStdString(table), Qt::MatchExactly).isEmpty()) {
                f.newName->setText(QString::fromStdString(table));
                f.add->click();
            }
        f.interval->setText("1000");
        setup.buttons->button(QDialogButtonBox::Ok)->click();
    }
    void AnswerFileDialog(QFileDialog& dialog)
    {
        if (dialogButtons.empty()) {
            dialogButtons = ButtonTexts(dialog);
            shots.push_back(SaveScreenshot(dialog, "first_02_save_dialog"));
        }
        dialog.selectFile(QString::fromStdString(m_simPath));
        QMetaObject::invokeMethod(&dialog, "accept");
    }
    void AnswerBox(QMessageBox& box)
    {
        boxes.push_back(box.text().toStdString());
        if (QAbstractButton* yes = box.button(QMessageBox::Yes)) {
            // The exit question, or the host-key question of the remote run.
            if (box.text().contains(QStringLiteral("salir"), Qt::CaseInsensitive)) {
                exitButtons = ButtonTexts(box);
                shots.push_back(SaveScreenshot(box, "first_06_exit_question"));
            }
            yes->click();
            return;
        }
        box.reject();
    }

    std::string m_name;
    std::string m_simPath;
    QTimer m_timer;
    int m_step = 0;
};

class DefaultTargetRuns : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        CSimulation::ResetNameCounter();
        m_work = Work().string() + "/";
        fs::create_directories(m_work + "sims/Tables");
        fs::copy_file(std::string(KYT_SOURCE_ROOT) + "/data/isotopes.dat", m_work + "data/isotopes.dat");
        for (const std::string& table : m_tables)
            fs::copy_file(std::string(TABLES_DIR) + "/" + table, m_work + "sims/Tables/" + table);
        m_docs.preferences.MultipleSimTree = false;
        m_docs.preferences.StdRefreshTimeOut = 1000;
        m_docs.materialList.AddBuiltIns();
        auto version = std::make_unique<CVersion>();
        version->m_Name = "tracksim";
        version->m_Description = "Simulador local";
        version->m_Executable = TRACKSIM_PATH;
        ASSERT_TRUE(m_docs.versions.Add(version, true));
        RegisterFrontEndUnits(m_registry);
        ASSERT_TRUE(m_registry.Conflicts().empty()) << m_registry.Conflicts().front();
    }

    std::string m_work;
    const std::vector<std::string> m_tables = {"N05.den", "N14.den"};
};

} // namespace

TEST_F(DefaultTargetRuns, TheDefaultTargetIsKeptAndRunFoldersStayAsTyped)
{
    korvit::test::Harness* harness = korvit::test::Harness::Get();
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore; // host keys and the seed file of this test alone
    // A name of this process: the remote account's "kyt/" may be shared.
    const std::string name = "primera" + std::to_string(::getpid());
    const std::string simPath = m_work + "sims/" + name + ".sim";
    const std::string results = "D" + name + ".in";

    ASSERT_TRUE(theApp.InitInstance());
    CMainFrame* frame = theApp.MainFrame();
    frame->resize(1280, 900);
    CNewUser user(name, simPath);
    user.tables = m_tables;
    auto lastBox = [&] { return user.boxes.empty() ? std::string() : user.boxes.back(); };

    // 1. New simulation, saved without the target page ever shown.
    ASSERT_TRUE(ClickMenu(*frame, ID_FILE_NEW));
    ASSERT_EQ(m_docs.simulations.GetCount(), 1u) << lastBox();
    CSimulation* sim = m_docs.simulations.GetAt(0);
    EXPECT_FALSE(user.openedTargetPage);
    EXPECT_EQ(sim->GetPathName(), simPath);
    ASSERT_EQ(sim->m_Elements.size(), 2u);
    EXPECT_EQ(sim->m_Elements[0]->m_Symbol, "B");
    EXPECT_EQ(sim->m_Elements[1]->m_Symbol, "Si");
    const std::string in = ReadAll(m_work + "sims/" + name + ".in");
    EXPECT_NE(in.find("\tAtom\tSi\t14\t"), std::string::npos) << in;
    // Both diamond sites of the default layer, as species 2 (silicon).
    EXPECT_NE(in.find("\tXTal\t2\t6\t0\t0\t0\t"), std::string::npos) << in;
    EXPECT_NE(in.find("\tXTal\t2\t6\t0.25\t0.25\t0.25\t"), std::string::npos) << in;
    // Qt's own buttons speak the interface's language.
    const auto has = [](const std::vector<std::string>& texts, const char* text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    for (const char* button : {"Aceptar", "Cancelar", "Aplicar"})
        EXPECT_TRUE(has(user.sheetButtons, button)) << button << " is not among the sheet's buttons";
    EXPECT_FALSE(user.dialogButtons.empty()) << "no file dialog was shown";
    for (const char* english : {"OK", "Cancel", "Apply", "Save", "Open", "Yes", "No"}) {
        EXPECT_FALSE(has(user.sheetButtons, english)) << english;
        EXPECT_FALSE(has(user.dialogButtons, english)) << english;
    }

    const auto typedFolders = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(sim->m_Run->m_RemotePath, "/kyt/");
        EXPECT_EQ(sim->m_Run->m_RemoteTablesPath, "/kyt/Tables");
        EXPECT_EQ(sim->m_Run->m_RemoteResultsPath, "/kyt/" + results);
        CSimulation stored;
        const bool loaded = stored.Load(simPath);
        stored.m_PathName.clear(); // nothing to write back when it goes
        ASSERT_TRUE(loaded);
        EXPECT_EQ(stored.m_Run->m_RemotePath, "/kyt/");
        EXPECT_EQ(stored.m_Run->m_RemoteTablesPath, "/kyt/Tables");
        EXPECT_EQ(stored.m_Run->m_RemoteResultsPath, "/kyt/" + results);
    };
    const auto runToTheEnd = [&](const fs::path& folder) {
        fs::remove_all(folder / results);
        ASSERT_TRUE(ClickMenu(*frame, frame->CurrentMenu() == 129 ? ID_SIM_START2 : ID_SIM_START)) << lastBox();
        ASSERT_EQ(sim->m_Run->GetStatusText(), "Simulando") << lastBox();
        ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 540000));
        auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
        ASSERT_NE(runs, nullptr);
        EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << runs->OutputBuffer(*sim, 2)->Snapshot();
        EXPECT_TRUE(fs::exists(folder / results / "Parameters.out")) << "the run did not work in " << folder;
    };

    // 2. A local run of the real simulator: it works in "sims/kyt/".
    runToTheEnd(m_work + "sims/kyt");
    typedFolders("after the first local run");
    EXPECT_FALSE(fs::exists(m_work + "sims" + m_work)) << "a resolved folder was resolved again";

    // Its standard error, as the terminal would show it.
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 2));
    const CMainFrame::Document* err = nullptr;
    LoopUntil([&] { return (err = FindDocument(*frame, DocKind::Text, "StdErr")) != nullptr; }, 5000);
    ASSERT_NE(err, nullptr) << "no StdErr view";
    LoopUntil([] { return false; }, 300);
    const std::string errText = ViewText(err);
    EXPECT_EQ(errText.find_first_of("\b\r"), std::string::npos) << errText;
    user.shots.push_back(SaveScreenshot(*frame, "first_03_stderr_after_run"));

    // 3. The same simulation on a remote host: it works in "<login>/kyt/".
    std::string remoteSkipped;
    if (harness) {
        const std::string account = harness->env["KYT_SSHD_USER_BASH"];
        const passwd* pw = ::getpwnam(account.c_str());
        ASSERT_NE(pw, nullptr) << account;
        const fs::path home = pw->pw_dir;
        user.remote = RemoteLogin{"127.0.0.1", account, harness->env["KYT_SSHD_PASSWORD"], harness->port("PASSWORD")};
        runToTheEnd(home / "kyt");
        typedFolders("after the remote run");
        EXPECT_FALSE(fs::exists(home / m_work.substr(1))) << "the remote run nested the local folder";
        user.shots.push_back(SaveScreenshot(*frame, "first_04_remote_run"));
        std::error_code ec;
        fs::remove_all(home / "kyt" / results, ec);
        user.remote.reset();
    } else {
        remoteSkipped = "no sshd harness (remote runs need root and openssh-server)";
    }

    // 4. Locally again: "sims/kyt/" once more.
    runToTheEnd(m_work + "sims/kyt");
    typedFolders("after the second local run");
    EXPECT_EQ(user.setups, harness ? 3 : 2);
    // Every set-up showed the folders as typed.
    for (const auto& shown : user.shownFolders) {
        EXPECT_EQ(shown[0], "/kyt/");
        EXPECT_EQ(shown[1], "/kyt/Tables");
        EXPECT_EQ(shown[2], "/kyt/" + results);
    }
    user.shots.push_back(SaveScreenshot(*frame, "first_05_second_local_run"));

    // 5. Quit, asked first.
    m_docs.preferences.ConfirmExit = true;
    ASSERT_TRUE(ClickMenu(*frame, ID_APP_EXIT));
    LoopUntil([&] { return !user.exitButtons.empty(); }, 5000);
    std::sort(user.exitButtons.begin(), user.exitButtons.end());
    EXPECT_EQ(user.exitButtons, (std::vector<std::string>{"No", "Sí"}));
    for (const std::string& shot : user.shots) EXPECT_FALSE(shot.empty());
    if (!remoteSkipped.empty()) GTEST_SKIP() << "the remote run was left out: " << remoteSkipped;
}
