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

// "Actualizar" while the batch run still goes on the server: the program
// says so, the row goes back to "En Batch" and the simulation's folder keeps
// the earlier results with nothing of the unfinished run beside them. In the
// data-source dialog Enter in the host box presses OK, and the remembered
// password is replaced by what the user types; a wrong one fails the fetch,
// which never shows "Finalizada", not even for a moment, and leaves the run
// "En Batch".
TEST_F(RemoteRunProgram, ActualizarWhileTheBatchRunStillGoesAndWithAWrongPassword)
{
    korvit::test::Harness* harness = korvit::test::Harness::Get();
    if (harness == nullptr) GTEST_SKIP() << "no sshd harness: remote runs need root and openssh-server";
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore;
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());

    const std::string account = harness->env["KYT_SSHD_USER_BASH"];
    const std::string password = harness->env["KYT_SSHD_PASSWORD"];
    const passwd* pw = ::getpwnam(account.c_str());
    ASSERT_NE(pw, nullptr);
    const fs::path remoteRun = fs::path(pw->pw_dir) / ("kyt-going-" + std::to_string(::getpid()));
    auto owned = std::make_unique<CSimulation>();
    CSimulation* sim = owned.get();
    MakeBoronIntoSilicon(*sim);
    m_docs.simulations.Add(owned);
    sim->m_Run->m_Local = false;
    sim->m_Run->m_Batch = true;
    sim->m_Run->m_RemotePath = remoteRun.filename().string() + "/";
    sim->m_Run->m_Settings.ShellKind = 1;
    ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / "BSiGoing.sim").string(), false, false));
    // On the server, the run's output so far (no exit status yet) and a
    // first result; here, the results of an earlier run.
    fs::create_directories(remoteRun / "DBSiGoing.in");
    std::ofstream(remoteRun / "BSiGoing_stdout") << "ion 1 of 20\n";
    std::ofstream(remoteRun / "DBSiGoing.in" / "partial.dat") << "partial\n";
    const fs::path local = m_dir / "work" / "sims" / "BSiGoing";
    fs::create_directories(local);
    std::ofstream(local / "earlier.dat") << "earlier\n";
    ASSERT_TRUE(sim->m_Results->Add("earlier.dat"));

    std::vector<std::string> boxes;
    std::set<std::string> statesSeen;
    int dialogs = 0;
    std::string typedPassword, hostTyped;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        statesSeen.insert(sim->m_Run->GetStatusText());
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* source = dynamic_cast<CSimBatch*>(modal); source && source->isVisible()) {
            ++dialogs;
            if (dialogs == 1) {
                source->host->setEditText("127.0.0.1");
            } else {
                // Typed again: the history completes it.
                source->host->setEditText("");
                source->host->lineEdit()->setFocus();
                for (const char c : std::string("127.0.0")) {
                    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
                    QApplication::sendEvent(source->host->lineEdit(), &key);
                }
            }
            source->port->setText(QString::number(harness->port("PASSWORD")));
            source->user->setEditText(QString::fromStdString(account));
            const std::string typed = dialogs == 1 ? password : "not-" + password;
            if (dialogs == 1) {
                source->password->setText(QString::fromStdString(typed));
            } else {
                // The remembered password is there; a click into the box and
                // the new one typed replaces it.
                EXPECT_EQ(source->password->text().toStdString(), password);
                source->password->setFocus(Qt::MouseFocusReason);
                QApplication::processEvents();
                for (const char c : typed) {
                    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
                    QApplication::sendEvent(source->password, &key);
                }
                typedPassword = source->password->text().toStdString();
                hostTyped = source->host->currentText().toStdString();
                (void)SaveScreenshot(*source, "batch_data_source_typed");
            }
            // Enter in the host box presses OK (the second time with its
            // completion showing).
            source->host->lineEdit()->setFocus();
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(source->host->lineEdit(), &enter);
            if (source->isVisible()) {
                ADD_FAILURE() << "Enter in the host box did not press OK";
                source->reject();
            }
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

    theApp.MainFrame()->OnCommand(ID_SIM_REFRESH);
    ASSERT_TRUE(LoopUntil([&] { return !runs->Controller(*sim).HasWorkers(); }, 120000));
    LoopUntil([] { return false; }, 200);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "En Batch") << runs->OutputBuffer(*sim, 2)->Snapshot();
    EXPECT_EQ(statesSeen.count("Finalizada"), 0u);
    const std::string said = "La ejecución por lotes aún no ha terminado";
    EXPECT_NE(runs->OutputBuffer(*sim, 2)->Snapshot().find(said), std::string::npos)
        << runs->OutputBuffer(*sim, 2)->Snapshot();
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const std::string& b) { return b.find(said) == 0; }))
        << "the program did not say so";
    EXPECT_EQ(sim->m_Results->Names(), std::vector<std::string>{"earlier.dat"});
    std::string earlier;
    EXPECT_TRUE(kyt::ReadFileText((local / "earlier.dat").string(), earlier, nullptr));
    EXPECT_EQ(earlier, "earlier\n");
    EXPECT_FALSE(fs::exists(local / "partial.dat")) << "the unfinished run's result beside the earlier ones";
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "batch_still_going").empty());
    // The run's output so far, in its StdOut view.
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 1));
    const auto stdOutView = [] {
        for (const auto& doc : theApp.MainFrame()->OpenDocuments())
            if (doc->kind == DocKind::Text && doc->title.find("StdOut") != std::string::npos && doc->window)
                if (auto* edit = doc->window->findChild<QPlainTextEdit*>())
                    return edit->toPlainText().toStdString();
        return std::string("(no StdOut view)");
    };
    const std::string outputBefore = runs->OutputBuffer(*sim, 1)->Snapshot();
    const std::string shownBefore = stdOutView();
    EXPECT_NE(shownBefore.find("ion 1 of 20"), std::string::npos) << shownBefore;

    // Again with a wrong password typed over the remembered one.
    boxes.clear();
    statesSeen.clear();
    theApp.MainFrame()->OnCommand(ID_SIM_REFRESH);
    ASSERT_TRUE(LoopUntil([&] { return !runs->Controller(*sim).HasWorkers(); }, 120000));
    LoopUntil([] { return false; }, 200);
    user.stop();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(typedPassword, "not-" + password) << "the typing was added to the remembered password";
    EXPECT_EQ(hostTyped, "127.0.0.1") << "the host history did not complete the typing";
    EXPECT_EQ(sim->m_Run->GetStatusText(), "En Batch");
    EXPECT_EQ(statesSeen.count("Finalizada"), 0u) << "a failed login showed the run finished";
    EXPECT_FALSE(boxes.empty()) << "the failed login said nothing";
    EXPECT_EQ(sim->m_Results->Names(), std::vector<std::string>{"earlier.dat"});
    // The failed fetch leaves the output fetched before, and its view, as they were.
    EXPECT_EQ(runs->OutputBuffer(*sim, 1)->Snapshot(), outputBefore);
    EXPECT_EQ(stdOutView(), shownBefore);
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

// A batch run that has ended on the server is fetched with "Actualizar":
// "Finalizada", its results home. A second fetch with a wrong password
// fails and says why, and the run stays "Finalizada" with those results,
// listed and byte for byte. Needs root and openssh-server.
TEST_F(RemoteRunProgram, AFetchWithAWrongPasswordLeavesAFinishedRunFinishedWithItsResults)
{
    korvit::test::Harness* harness = korvit::test::Harness::Get();
    if (harness == nullptr) GTEST_SKIP() << "no sshd harness: remote runs need root and openssh-server";
    ::unsetenv("SSH_AUTH_SOCK");
    ScratchStore korvitStore;
    RegisterRunSetup(m_registry);
    ASSERT_TRUE(theApp.InitInstance());

    const std::string account = harness->env["KYT_SSHD_USER_BASH"];
    const std::string password = harness->env["KYT_SSHD_PASSWORD"];
    const passwd* pw = ::getpwnam(account.c_str());
    ASSERT_NE(pw, nullptr);
    const fs::path remoteRun = fs::path(pw->pw_dir) / ("kyt-ended-" + std::to_string(::getpid()));
    auto owned = std::make_unique<CSimulation>();
    CSimulation* sim = owned.get();
    MakeBoronIntoSilicon(*sim);
    m_docs.simulations.Add(owned);
    sim->m_Run->m_Local = false;
    sim->m_Run->m_Batch = true;
    sim->m_Run->m_RemotePath = remoteRun.filename().string() + "/";
    sim->m_Run->m_RemoteTablesPath = sim->m_Run->m_RemotePath + "Tables/";
    sim->m_Run->m_Settings.ShellKind = 1;
    ASSERT_TRUE(sim->Save((m_dir / "work" / "sims" / "BSiEnded.sim").string(), false, false));
    // On the server, a batch run that has ended well: its parameter file,
    // uploaded when it began an hour ago (by another session, which left no
    // record here), its output with its exit status, and its results.
    fs::create_directories(remoteRun / "DBSiEnded.in");
    fs::create_directories(remoteRun / "Tables");
    std::ofstream(remoteRun / "BSiEnded.in") << "parameters\n";
    fs::last_write_time(remoteRun / "BSiEnded.in", fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::ofstream(remoteRun / "BSiEnded_stdout") << "ion 20 of 20\n" << kBatchEndMarker << ":0\n";
    std::ofstream(remoteRun / "BSiEnded_stderr") << "# Following ions on 2 threads\n";
    const std::map<std::string, std::string> results = {{"histo.dat", "0 1\n5 2\n"},
                                                        {"range.dat", "Rp 12.5\n"}};
    for (const auto& [name, bytes] : results)
        std::ofstream(remoteRun / "DBSiEnded.in" / name) << bytes;

    std::vector<std::string> boxes;
    int dialogs = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* source = dynamic_cast<CSimBatch*>(modal); source && source->isVisible()) {
            ++dialogs;
            source->host->setEditText("127.0.0.1");
            source->port->setText(QString::number(harness->port("PASSWORD")));
            source->user->setEditText(QString::fromStdString(account));
            source->password->setText(QString::fromStdString(dialogs == 1 ? password : "not-" + password));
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
    const fs::path local = m_dir / "work" / "sims" / "BSiEnded";
    const auto fetch = [&] {
        boxes.clear();
        theApp.MainFrame()->OnCommand(ID_SIM_REFRESH);
        ASSERT_TRUE(LoopUntil([&] { return !runs->Controller(*sim).HasWorkers(); }, 120000));
        LoopUntil([] { return false; }, 200);
    };
    const auto resultsHome = [&] {
        std::vector<std::string> listed = sim->m_Results->Names();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"histo.dat", "range.dat"}));
        for (const auto& [name, bytes] : results) {
            std::string here;
            EXPECT_TRUE(kyt::ReadFileText((local / name).string(), here, nullptr)) << name;
            EXPECT_EQ(here, bytes) << name;
        }
    };

    fetch();
    ASSERT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << runs->OutputBuffer(*sim, 2)->Snapshot();
    resultsHome();
    EXPECT_TRUE(boxes.empty() || (boxes.size() == 1 && boxes[0].find("127.0.0.1") != std::string::npos))
        << "only the host-key question";

    fetch();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(sim->m_Run->GetStatusText(), "Finalizada") << "a failed fetch turned a finished run";
    resultsHome();
    ASSERT_EQ(boxes.size(), 1u) << "the failed login, once";
    EXPECT_NE(runs->OutputBuffer(*sim, 2)->Snapshot().find(boxes[0]), std::string::npos)
        << runs->OutputBuffer(*sim, 2)->Snapshot();
    user.stop();
    // The StdErr view says why the fetch failed.
    theApp.Messages().Send(CAppMessage(WM_OUTPUT_OPEN, sim, 2));
    EXPECT_NE(OutputViewText("StdErr").find(boxes[0]), std::string::npos) << OutputViewText("StdErr");
    LoopUntil([] { return false; }, 200);
    EXPECT_FALSE(SaveScreenshot(*theApp.MainFrame(), "batch_fetch_wrong_password_finished").empty());
    theApp.Messages().Send(CAppMessage(WM_SIM_DELETE, sim));
    std::error_code ec;
    fs::remove_all(remoteRun, ec);
}
