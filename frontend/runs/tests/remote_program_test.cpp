// A remote run in the real program, offscreen, against the sshd harness: the
// user fills the set-up sheet's connection page and presses "Ejecutar"; the
// server is new to the user, so the program shows its key's fingerprint and
// asks, the user accepts, and the real simulator runs remotely, its console
// output in the StdOut view and its results listed. Needs root and
// openssh-server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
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
    QString script; // the pre-command script the user types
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
            p.script->setText(script);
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

    // Run again with a script that spoils the dose before the simulator reads
    // it: the simulator refuses, and its reason (in the standard-error file
    // that comes home) is shown in a box.
    const std::string spoil = (m_dir / "spoil.sh").string();
    ASSERT_TRUE(kyt::WriteTextFileAtomic(
        spoil, "sed -i 's/^\\([[:space:]]*Dose[[:space:]]\\).*/\\11e14x/' BSi.in\n", nullptr));
    script = QString::fromStdString(spoil);
    user.start(10);
    theApp.MainFrame()->OnCommand(ID_SIM_START);
    ASSERT_TRUE(LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 300000));
    user.stop();
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada");
    ASSERT_EQ(boxes.size(), 2u) << "the refusal's reason, once";
    EXPECT_EQ(boxes[1], "El simulador ha rechazado la simulación o ha fallado:\n\n"
                        "# Error: Input::Read, Dose expects a number but found '1e14x' in BSi.in");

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

namespace {

// The text an open output view of the simulation shows ("StdOut" or "StdErr").
std::string OutputViewText(const std::string& which)
{
    for (const auto& doc : theApp.MainFrame()->OpenDocuments())
        if (doc->kind == DocKind::Text && doc->title.find(which) != std::string::npos && doc->window)
            if (auto* edit = doc->window->findChild<QPlainTextEdit*>())
                return edit->toPlainText().toStdString();
    return "(no " + which + " view)";
}

// Every regular file of a folder, by name, with its bytes.
std::map<std::string, std::string> FolderBytes(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!e.is_regular_file()) continue;
        std::string bytes;
        (void)kyt::ReadFileText(e.path().string(), bytes, nullptr);
        files[e.path().filename().string()] = bytes;
    }
    return files;
}

// A port of this machine on which nothing listens: connecting is refused.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

} // namespace

// The StdOut and StdErr views open on a simulation that ran here follow its
// next run, made on a server that refuses the connection: the views show
// that run's text (the refusal), none of the earlier run's lines. No server
// is needed.
TEST_F(RemoteRunProgram, ARunRefusedAtConnectShowsItsOwnTextInTheOpenOutputViews)
{
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore;
    const std::string simulator = (m_dir / "tracker.sh").string();
    ASSERT_TRUE(kyt::WriteTextFileAtomic(simulator,
                                         "#!/bin/sh\nexec '" + std::string(FAKESIM_PATH) +
                                             "' \"$1\" 'stdout=earlier output' 'stderr=earlier error line'\n",
                                         nullptr, 0755, true));
    auto version = std::make_unique<CVersion>();
    version->m_Name = "stand-in";
    version->m_Executable = simulator;
    ASSERT_TRUE(m_docs.versions.Add(version, true));
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());

    auto owned = std::make_unique<CSimulation>();
    CSimulation* sim = owned.get();
    MakeBoronIntoSilicon(*sim);
    m_docs.simulations.Add(owned);
    ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / "Refused.sim").string(), false, false));
    const int port = ClosedPort();
    ASSERT_GT(port, 0);

    bool local = true;
    std::vector<std::string> boxes;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* sheet = dynamic_cast<CSimInitPSht*>(modal)) {
            CSimInitPPg1& p = *sheet->page1;
            p.local->setChecked(local);
            p.OnLocalClicked();
            if (!local) {
                p.host->setEditText("127.0.0.1");
                p.port->setText(QString::number(port));
                p.user->setEditText("researcher");
                p.password->setText("secret");
                p.shellKind->setCurrentIndex(1);
            }
            p.version->setCurrentIndex(0);
            sheet->buttons->button(QDialogButtonBox::Ok)->click();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(box->text().toStdString());
            box->accept();
        }
    });
    user.start(10);
    const auto run = [&] {
        theApp.MainFrame()->OnCommand(ID_SIM_START);
        return LoopUntil([&] { return sim->m_Run->m_State != CSimRun::Running; }, 120000);
    };
    ASSERT_TRUE(run());
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada");
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 2));
    ASSERT_NE(OutputViewText("StdOut").find("earlier output"), std::string::npos) << OutputViewText("StdOut");
    ASSERT_NE(OutputViewText("StdErr").find("earlier error line"), std::string::npos)
        << OutputViewText("StdErr");

    // Twice: after the local run, and after a remote run refused the same way.
    local = false;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        boxes.clear();
        ASSERT_TRUE(run());
        EXPECT_EQ(sim->m_Run->GetStatusText(), "Parada");
        ASSERT_EQ(boxes.size(), 1u) << "the refusal, once";
        EXPECT_NE(boxes[0].find("Error de red: conexión rechazada"), std::string::npos) << boxes[0];
        LoopUntil([] { return false; }, 200);
        const std::string err = OutputViewText("StdErr");
        EXPECT_EQ(err.find("earlier error line"), std::string::npos) << err;
        const size_t said = err.find(boxes[0]);
        EXPECT_NE(said, std::string::npos) << err;
        EXPECT_EQ(err.find(boxes[0], said + 1), std::string::npos) << "an earlier refusal kept: " << err;
        const std::string out = OutputViewText("StdOut");
        EXPECT_EQ(out.find("earlier output"), std::string::npos) << out;
    }
    user.stop();
    for (const auto& doc : theApp.MainFrame()->OpenDocuments())
        if (doc->title.find("StdErr") != std::string::npos && doc->window)
            theApp.MainFrame()->DocumentArea()->setActiveSubWindow(doc->window);
    LoopUntil([] { return false; }, 200);
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "run_refused_at_connect_stderr").empty());
    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
}

// "Actualizar" twice on a batch run, once with the right password and once
// with a wrong one typed over the remembered one, in two cases: the batch
// run still goes on the server, or it has ended well there.
//
// Still going: the program says so, the row goes back to "En Batch" and the
// simulation's folder keeps the earlier results with nothing of the
// unfinished run beside them. Ended: "Finalizada", its results home, listed
// and byte for byte.
//
// The wrong password fails the fetch, which says why once, never shows
// "Finalizada" for a run still going, not even for a moment, and leaves the
// run, its results, its output and its error file as they were; the
// password the run had stays its password. In the data-source dialog Enter
// in the host box presses OK, the host history completes the typing, and
// typing into the password box replaces the remembered password. Needs root
// and openssh-server.
TEST_F(RemoteRunProgram, AFetchWithAWrongPasswordChangesNothing)
{
    korvit::test::Harness* harness = korvit::test::Harness::Get();
    if (harness == nullptr) GTEST_SKIP() << "no sshd harness: remote runs need root and openssh-server";
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore;
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());
    auto* runs = dynamic_cast<CRunControl*>(theApp.RunControl());
    ASSERT_NE(runs, nullptr);

    const std::string account = harness->env["KYT_SSHD_USER_BASH"];
    const std::string password = harness->env["KYT_SSHD_PASSWORD"];
    const passwd* pw = ::getpwnam(account.c_str());
    ASSERT_NE(pw, nullptr);

    // The user at the data-source dialog: the first time the host typed
    // whole and the right password; the second time the host typed in part
    // (its history completes it) and a wrong password typed over the
    // remembered one; Enter in the host box. Message boxes are read and closed.
    std::vector<std::string> boxes;
    std::set<std::string> statesSeen;
    int dialogs = 0;
    std::string typedPassword, hostTyped, offeredPassword;
    CSimulation* sim = nullptr;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (sim) statesSeen.insert(sim->m_Run->GetStatusText());
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* source = dynamic_cast<CSimBatch*>(modal); source && source->isVisible()) {
            const bool first = ++dialogs % 2 == 1;
            if (first) {
                source->host->setEditText("127.0.0.1");
            } else {
                source->host->setEditText("");
                source->host->lineEdit()->setFocus();
                for (const char c : std::string("127.0.0")) {
                    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
                    QApplication::sendEvent(source->host->lineEdit(), &key);
                }
            }
            source->port->setText(QString::number(harness->port("PASSWORD")));
            source->user->setEditText(QString::fromStdString(account));
            if (first) {
                source->password->setText(QString::fromStdString(password));
            } else {
                // A click into the box and the new password typed replaces
                // the remembered one.
                offeredPassword = source->password->text().toStdString();
                source->password->setFocus(Qt::MouseFocusReason);
                QApplication::processEvents();
                for (const char c : "not-" + password) {
                    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
                    QApplication::sendEvent(source->password, &key);
                }
                typedPassword = source->password->text().toStdString();
                hostTyped = source->host->currentText().toStdString();
                if (dialogs == 2) (void)SaveScreenshot(*source, "batch_data_source_typed");
            }
            source->host->lineEdit()->setFocus();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(source->host->lineEdit(), &enter);
            if (source->isVisible()) {
                ADD_FAILURE() << "Enter in the host box did not press OK";
                source->reject();
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The host-key question of the first contact is answered yes.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                yes->click();
                return;
            }
            boxes.push_back(box->text().toStdString());
            box->accept();
        }
    });
    user.start(10);
    // The fetch's end is recorded (and its boxes closed) once its worker is
    // gone and the controller has let go of its context.
    const auto fetch = [&] {
        boxes.clear();
        statesSeen.clear();
        theApp.MainFrame()->OnCommand(ID_SIM_REFRESH);
        return LoopUntil(
            [&] { return !runs->Controller(*sim).HasWorkers() && !runs->Controller(*sim).Context(); }, 120000);
    };

    struct Case
    {
        const char* name;
        bool ended; // the batch run has ended well on the server
    };
    for (const Case& c : {Case{"BSiGoing", false}, Case{"BSiEnded", true}}) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const fs::path remoteRun = fs::path(pw->pw_dir) / ("kyt-" + name + "-" + std::to_string(::getpid()));
        auto owned = std::make_unique<CSimulation>();
        sim = owned.get();
        MakeBoronIntoSilicon(*sim);
        m_docs.simulations.Add(owned);
        sim->m_Run->m_Local = false;
        sim->m_Run->m_Batch = true;
        sim->m_Run->m_RemotePath = remoteRun.filename().string() + "/";
        sim->m_Run->m_RemoteTablesPath = sim->m_Run->m_RemotePath + "Tables/";
        sim->m_Run->m_Settings.ShellKind = 1;
        ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / (name + ".sim")).string(), false, false));
        const fs::path local = m_dir / "work" / "sims" / name;
        // On the server the run's parameter file, uploaded when it began an
        // hour ago (by another session, which left no record here), its
        // output, with its exit status once it has ended, and its results;
        // here, for the run still going, the results of an earlier run.
        fs::create_directories(remoteRun / ("D" + name + ".in"));
        fs::create_directories(remoteRun / "Tables");
        std::ofstream(remoteRun / (name + ".in")) << "parameters\n";
        fs::last_write_time(remoteRun / (name + ".in"), fs::file_time_type::clock::now() - std::chrono::hours(1));
        std::map<std::string, std::string> results;
        if (c.ended) {
            std::ofstream(remoteRun / (name + "_stdout")) << "ion 20 of 20\n" << kBatchEndMarker << ":0\n";
            std::ofstream(remoteRun / (name + "_stderr")) << "# Following ions on 2 threads\n";
            results = {{"histo.dat", "0 1\n5 2\n"}, {"range.dat", "Rp 12.5\n"}};
            for (const auto& [file, bytes] : results)
                std::ofstream(remoteRun / ("D" + name + ".in") / file) << bytes;
        } else {
            std::ofstream(remoteRun / (name + "_stdout")) << "ion 1 of 20\n";
            std::ofstream(remoteRun / ("D" + name + ".in") / "partial.dat") << "partial\n";
            fs::create_directories(local);
            results = {{"earlier.dat", "earlier\n"}};
            std::ofstream(local / "earlier.dat") << "earlier\n";
            ASSERT_TRUE(sim->m_Results->Add("earlier.dat"));
        }
        const auto resultsAsBefore = [&] {
            std::vector<std::string> listed = sim->m_Results->Names();
            std::sort(listed.begin(), listed.end());
            std::vector<std::string> names;
            for (const auto& [file, bytes] : results) {
                names.push_back(file);
                std::string here;
                EXPECT_TRUE(kyt::ReadFileText((local / file).string(), here, nullptr)) << file;
                EXPECT_EQ(here, bytes) << file;
            }
            EXPECT_EQ(listed, names);
            EXPECT_FALSE(fs::exists(local / "partial.dat")) << "the unfinished run's result beside the others";
        };
        const std::string expected = c.ended ? "Finalizada" : "En Batch";
        const std::string stillGoing = "La ejecución por lotes aún no ha terminado";

        ASSERT_TRUE(fetch());
        EXPECT_EQ(sim->m_Run->GetStatusText(), expected) << runs->OutputBuffer(*sim, 2)->Snapshot();
        resultsAsBefore();
        if (c.ended) {
            EXPECT_TRUE(boxes.empty()) << boxes.front();
        } else {
            EXPECT_EQ(statesSeen.count("Finalizada"), 0u);
            EXPECT_NE(runs->OutputBuffer(*sim, 2)->Snapshot().find(stillGoing), std::string::npos)
                << runs->OutputBuffer(*sim, 2)->Snapshot();
            EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                                    [&](const std::string& b) { return b.starts_with(stillGoing); }))
                << "the program did not say so";
            EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "batch_still_going").empty());
        }
        // The run's output and error file as this fetch left them, in their views.
        theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
        theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 2));
        const std::string outputBefore = runs->OutputBuffer(*sim, 1)->Snapshot();
        const std::string shownBefore = OutputViewText("StdOut"), errorShownBefore = OutputViewText("StdErr");
        EXPECT_NE(shownBefore.find(c.ended ? "ion 20 of 20" : "ion 1 of 20"), std::string::npos) << shownBefore;
        if (c.ended) {
            EXPECT_NE(errorShownBefore.find("# Following ions"), std::string::npos) << errorShownBefore;
        }
        const std::map<std::string, std::string> filesBefore = FolderBytes(local);

        // Again with a wrong password typed over the remembered one.
        ASSERT_TRUE(fetch());
        EXPECT_EQ(offeredPassword, password) << "the dialog did not offer the run's password";
        EXPECT_EQ(typedPassword, "not-" + password) << "the typing was added to the remembered password";
        EXPECT_EQ(hostTyped, "127.0.0.1") << "the host history did not complete the typing";
        EXPECT_EQ(sim->m_Run->GetStatusText(), expected) << "a failed fetch changed the run's state";
        if (!c.ended) {
            EXPECT_EQ(statesSeen.count("Finalizada"), 0u) << "a failed login showed the run finished";
        }
        ASSERT_EQ(boxes.size(), 1u) << "the failed login, once";
        EXPECT_NE(runs->OutputBuffer(*sim, 2)->Snapshot().find(boxes[0]), std::string::npos)
            << runs->OutputBuffer(*sim, 2)->Snapshot();
        resultsAsBefore();
        // Nothing of the run's changed: its files, its output and their
        // views, and the password it logs in with.
        EXPECT_EQ(FolderBytes(local), filesBefore);
        EXPECT_EQ(runs->OutputBuffer(*sim, 1)->Snapshot(), outputBefore);
        EXPECT_EQ(OutputViewText("StdOut"), shownBefore);
        EXPECT_EQ(OutputViewText("StdErr"), errorShownBefore);
        EXPECT_EQ(std::string(sim->m_Run->m_Settings.Password), password);
        if (c.ended) {
            EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "batch_fetch_wrong_password_finished").empty());
        }
        theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
        sim = nullptr;
        std::error_code ec;
        fs::remove_all(remoteRun, ec);
    }
    user.stop();
    EXPECT_EQ(dialogs, 4);
}
