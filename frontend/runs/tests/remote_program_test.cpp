// A remote run in the real program, offscreen, against the sshd harness: the
// user fills the set-up sheet's connection page and presses "Ejecutar"; the
// server's key has changed since it was stored, so the program asks, the user
// accepts, and the real simulator runs remotely, its console output in the
// StdOut view and its results listed. Needs root and openssh-server.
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

#include "boronsilicon.h"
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
#include "stringtable.h"

#include <unistd.h>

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
    // The server's key as a bogus earlier one: the program must ask.
    const int port = harness->port("PASSWORD");
    ASSERT_TRUE(korvit::host_key_store("127.0.0.1", port, "rsa2", "0x3,0x1d"));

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
    EXPECT_NE(boxes[0].find("does not match"), std::string::npos) << boxes[0];
    auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
    ASSERT_NE(runs, nullptr);
    const std::string output = runs->OutputBuffer(*sim, 1)->Snapshot();
    EXPECT_GT(output.size(), 100u) << output;
    std::vector<std::string> names = sim->m_Results->Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Parameters.out"), names.end());
    // The accepted key replaced the bogus one.
    EXPECT_EQ(korvit::host_key_verdict("127.0.0.1", port, "rsa2", "0x3,0x1d"), korvit::HOSTKEY_CHANGED);

    LoopUntil([] { return false; }, 300); // the output view repaints
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "run_remote_finished").empty());

    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
}
