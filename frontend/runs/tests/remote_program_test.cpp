// A remote run in the real program, offscreen, against the sshd harness: the
// user fills the set-up sheet's connection page and presses "Ejecutar"; the
// server is new to the user, so the program shows its key's fingerprint and
// asks, the user accepts, and the real simulator runs remotely, its console
// output in the StdOut view and its results listed. Needs root and
// openssh-server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "simfixtures.h"
#include "commands.h"
#include "folders.h"
#include "guiapp.h"
#include "inputfile.h"
#include "mainframe.h"
#include "programtest.h"
#include "recentcombo.h"
#include "registration.h"
#include "runcontrol.h"
#include "runsetup.h"
#include "scratch_store.h"
#include "screenshot.h"
#include "simulation.h"
#include "sshd_harness_env.h"
#include "storage.h"
#include "hostkeyoracle.h"
#include "stringtable.h"

#include <pwd.h>
#include <unistd.h>

#include "remotecommand.h"
#include "textfile.h"

void RegisterRunSetup(CFrontEndRegistry& registry);

namespace fs = std::filesystem;

using RemoteRunProgram = ProgramTest;

TEST_F(RemoteRunProgram, TheUserRunsTheSimulatorRemotelyFromTheSetupSheet)
{
    korvit::test::Harness* harness = korvit::test::Harness::Get();
    if (harness == nullptr) GTEST_SKIP() << "no sshd harness: remote runs need root and openssh-server";
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore; // host keys and the seed file of this test alone

    fs::create_directories(m_dir / "work" / "sims" / "Tables");
    m_docs.preferences.StdRefreshTimeOut = 1000;
    auto version = std::make_unique<CVersion>();
    version->m_Name = "tracksim";
    version->m_Description = "Simulador";
    version->m_Executable = TRACKSIM_PATH;
    ASSERT_TRUE(m_docs.versions.Add(version, true));
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());

    auto owned = std::make_unique<CSimulation>();
    CSimulation* sim = owned.get();
    MakeBoronIntoSilicon(*sim);
    m_docs.simulations.Add(owned);
    ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / "BSi.sim").string(), false, false));
    for (const auto& e : fs::directory_iterator(TABLES_DIR)) {
        const std::string table = e.path().filename().string();
        if (table.size() < 4 || table.substr(table.size() - 4) != ".den") continue;
        fs::copy_file(e.path(), m_dir / "work" / "sims" / "Tables" / table);
        sim->m_Run->m_TablesUpList.AddTail(table);
    }
    // The server's key is not known yet: the program must ask.
    const int port = harness->port("PASSWORD");
    ASSERT_FALSE(korvit::host_key_stored("127.0.0.1", port, "rsa2"));
    const std::string serverPrint = SshKeygenMd5(harness->env["KYT_SSHD_HOSTKEY_DIR"] + "/host_rsa.pub");
    ASSERT_FALSE(serverPrint.empty());

    std::vector<std::string> boxes;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* sheet = dynamic_cast<CSimInitPSht*>(modal)) {
            CSimInitPPg1& p = *sheet->page1;
            p.local->setChecked(false);
            p.OnLocalClicked();
            p.host->setEditText("127.0.0.1");
            p.port->setText(QString::number(port));
            p.user->setEditText(QString::fromStdString(harness->env["KYT_SSHD_USER_BASH"]));
            p.password->setText(QString::fromStdString(harness->env["KYT_SSHD_PASSWORD"]));
            p.shellKind->setCurrentIndex(1);
            p.version->setCurrentIndex(0);
            sheet->page2->interval->setText("1000");
            sheet->buttons->button(QDialogButtonBox::Ok)->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            if (boxes.size() == 1) (void)SaveScreenshot(*box, "run_remote_host_key_question");
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    user.start(10);
    theApp.MainFrame()->OnCommand(ID_SIM_START);
    EXPECT_FALSE(sim->m_Run->m_Local);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Simulando");
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    user.stop();

    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    ASSERT_EQ(boxes.size(), 1u) << "only the host-key question";
    EXPECT_NE(boxes[0].find("127.0.0.1"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(serverPrint), std::string::npos) << boxes[0];
    auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
    ASSERT_NE(runs, nullptr);
    const std::string output = runs->OutputBuffer(*sim, 1)->Snapshot();
    EXPECT_GT(output.size(), 100u) << output;
    std::vector<std::string> names = sim->m_Results->Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Parameters.out"), names.end());
    // The accepted key is the server's.
    const auto stored = korvit::host_key_stored("127.0.0.1", port, "rsa2");
    ASSERT_TRUE(stored);
    EXPECT_NE(korvit::host_key_text_fingerprint("rsa2", *stored).find(serverPrint), std::string::npos);

    LoopUntil([] { return false; }, 300); // the output view repaints
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "run_remote_finished").empty());

    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
}

// A batch run and the retrieval of its results, as the user does them: the
// set-up sheet with "batch" ticked starts the simulator on the server and
// logs out; once it has ended there, "Actualizar" opens the data-source
// dialog, the user fills it, and the results come home, listed, byte for
// byte what the simulator wrote on the server. Needs root and openssh-server.
TEST_F(RemoteRunProgram, TheUserFetchesABatchRunsResultsWithActualizar)
{
    korvit::test::Harness* harness = korvit::test::Harness::Get();
    if (harness == nullptr) GTEST_SKIP() << "no sshd harness: remote runs need root and openssh-server";
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore;

    fs::create_directories(m_dir / "work" / "sims" / "Tables");
    auto version = std::make_unique<CVersion>();
    version->m_Name = "tracksim";
    version->m_Description = "Simulador";
    version->m_Executable = TRACKSIM_PATH;
    ASSERT_TRUE(m_docs.versions.Add(version, true));
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());

    auto owned = std::make_unique<CSimulation>();
    CSimulation* sim = owned.get();
    MakeBoronIntoSilicon(*sim);
    m_docs.simulations.Add(owned);
    ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / "BSiBatch.sim").string(), false, false));
    for (const auto& e : fs::directory_iterator(TABLES_DIR)) {
        const std::string table = e.path().filename().string();
        if (table.size() < 4 || table.substr(table.size() - 4) != ".den") continue;
        fs::copy_file(e.path(), m_dir / "work" / "sims" / "Tables" / table);
        sim->m_Run->m_TablesUpList.AddTail(table);
    }
    const std::string account = harness->env["KYT_SSHD_USER_BASH"];
    const passwd* pw = ::getpwnam(account.c_str());
    ASSERT_NE(pw, nullptr);
    const fs::path remoteRun = fs::path(pw->pw_dir) / ("kyt-batch-" + std::to_string(::getpid()));
    const std::string folder = remoteRun.filename().string() + "/";
    const int port = harness->port("PASSWORD");

    std::vector<std::string> boxes;
    int batchDialogs = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* sheet = dynamic_cast<CSimInitPSht*>(modal)) {
            CSimInitPPg1& p = *sheet->page1;
            p.local->setChecked(false);
            p.OnLocalClicked();
            p.host->setEditText("127.0.0.1");
            p.port->setText(QString::number(port));
            p.user->setEditText(QString::fromStdString(account));
            p.password->setText(QString::fromStdString(harness->env["KYT_SSHD_PASSWORD"]));
            p.shellKind->setCurrentIndex(1);
            p.version->setCurrentIndex(0);
            p.batch->setChecked(true);
            sheet->page2->basePath->setText(QString::fromStdString(folder));
            sheet->buttons->button(QDialogButtonBox::Ok)->click();
        } else if (auto* source = dynamic_cast<CSimBatch*>(modal)) {
            // The data source of the results: the same server, typed again.
            ++batchDialogs;
            source->host->setEditText("127.0.0.1");
            source->port->setText(QString::number(port));
            source->user->setEditText(QString::fromStdString(account));
            source->password->setText(QString::fromStdString(harness->env["KYT_SSHD_PASSWORD"]));
            if (batchDialogs == 1) (void)SaveScreenshot(*source, "batch_data_source");
            source->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    user.start(10);
    auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
    ASSERT_NE(runs, nullptr);

    theApp.MainFrame()->OnCommand(ID_SIM_START);
    EXPECT_TRUE(sim->m_Run->m_Batch);
    ASSERT_TRUE(LoopUntil([&] { return !runs->Controller(*sim).HasWorkers(); }, 300000));
    // The simulator runs on the server on its own; its standard output ends
    // with its exit status once it has ended.
    const fs::path remoteStdout = remoteRun / "BSiBatch_stdout";
    ASSERT_TRUE(LoopUntil(
        [&] {
            std::string text;
            return kyt::ReadFileText(remoteStdout.string(), text, nullptr) && BatchExitStatus(text).has_value();
        },
        300000))
        << "the batch run did not end on the server";

    theApp.MainFrame()->OnCommand(ID_SIM_REFRESH);
    ASSERT_TRUE(LoopUntil([&] { return !runs->Controller(*sim).HasWorkers(); }, 300000));
    user.stop();

    EXPECT_EQ(batchDialogs, 1);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << runs->OutputBuffer(*sim, 2)->Snapshot();
    // What the simulator wrote on the server, listed and byte for byte.
    const fs::path remoteResults = remoteRun / "DBSiBatch.in";
    std::vector<std::string> wrote;
    for (const auto& e : fs::directory_iterator(remoteResults))
        if (e.is_regular_file()) wrote.push_back(e.path().filename().string());
    std::sort(wrote.begin(), wrote.end());
    ASSERT_FALSE(wrote.empty());
    std::vector<std::string> listed = sim->m_Results->Names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, wrote);
    for (const std::string& name : wrote) {
        std::string there, here;
        ASSERT_TRUE(kyt::ReadFileText((remoteResults / name).string(), there, nullptr));
        ASSERT_TRUE(kyt::ReadFileText((m_dir / "work" / "sims" / "BSiBatch" / name).string(), here, nullptr)) << name;
        EXPECT_TRUE(there == here) << name;
    }
    ASSERT_EQ(boxes.size(), 1u) << "only the first contact's host-key question";
    EXPECT_NE(boxes[0].find("127.0.0.1"), std::string::npos) << boxes[0];

    LoopUntil([] { return false; }, 300);
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "batch_results_fetched").empty());
    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
    std::error_code ec;
    fs::remove_all(remoteRun, ec);
}
