// The run set-up sheet and the data-source dialog, driven as a user drives
// them: fill the controls, press "Ejecutar" (accept), look at the run record,
// the message shown and the histories in the profile.
#include "runsetup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include "appprofile.h"
#include "folders.h"
#include "recentcombo.h"
#include "registry.h"
#include "runsetupstrings.h"
#include "scratch.h"
#include "simrun.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"
#include "version.h"

namespace {

class RunSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        ASSERT_TRUE(kyt::AddBuiltInStrings(RunSetupStrings()));
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(work.Path()));
        store = std::make_unique<kyt::CRegistryStore>(work / "registry");
        profile = std::make_unique<CAppProfile>(store.get());
        for (const char* name : {"v2-fast", "v1-base"}) {
            auto record = std::make_unique<CVersion>();
            record->m_Name = name;
            record->m_Description = std::string("build ") + name;
            record->m_Script = std::string("/opt/") + name + "/env.sh";
            record->m_Executable = std::string("/opt/") + name + "/sim";
            ASSERT_TRUE(versions.Add(record, true));
        }
        sim = std::make_unique<CSimulation>();
        run().m_RemoteResultsPath = "/kyt/D" + sim->GetName() + ".in";
    }
    void TearDown() override { kyt::ResetFolders(); }

    CSimRun& run() { return *sim->m_Run; }
    std::unique_ptr<CSimInitPSht> Sheet()
    {
        return std::make_unique<CSimInitPSht>(*sim, &versions, profile.get());
    }
    // Fills a complete remote run on the connection page.
    static void FillRemote(CSimInitPPg1& p)
    {
        p.local->setChecked(false);
        p.host->setEditText("node7.example.net");
        p.port->setText("2222");
        p.user->setEditText("ana");
        p.password->setText("s3cret");
        p.version->setCurrentIndex(0);
    }
    int Refusals() const
    {
        int n = 0;
        for (const auto& m : ui.Messages())
            if (m.text == "Debe rellenar todos los campos" && m.icon == kyt::MsgIcon::Information) ++n;
        return n;
    }
    std::vector<std::string> History(const char* prefix) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < 20; ++i) {
            const std::string value = profile->GetProfileString(kHistorySection, prefix + std::to_string(i));
            if (!value.empty()) out.push_back(value);
        }
        return out;
    }

    ScratchFolder work;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scopedUi{ui};
    std::unique_ptr<kyt::CRegistryStore> store;
    std::unique_ptr<CAppProfile> profile;
    CVersionList versions;
    std::unique_ptr<CSimulation> sim;
};

// Which fields a run needs: a local run a version and the three folders,
// a remote one everything, the proxy only with a proxy type, both log names
// only with logging on.
TEST_F(RunSetupTest, CompletenessOfLocalAndRemoteRuns)
{
    struct Case {
        const char* what;
        std::function<void(CSimInitPSht&)> edit;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"local with a version",
         [](CSimInitPSht& s) { s.page1->local->setChecked(true); s.page1->version->setCurrentIndex(1); }, true},
        {"local without host, user or password",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->host->setEditText("");
             s.page1->user->setEditText("");
             s.page1->password->clear();
             s.page1->port->clear();
             s.page1->local->setChecked(true);
         },
         true},
        {"local without a version", [](CSimInitPSht& s) { s.page1->local->setChecked(true); }, false},
        {"local without a base folder",
         [](CSimInitPSht& s) {
             s.page1->local->setChecked(true);
             s.page1->version->setCurrentIndex(0);
             s.page2->basePath->clear();
         },
         false},
        {"local without a result folder",
         [](CSimInitPSht& s) {
             s.page1->local->setChecked(true);
             s.page1->version->setCurrentIndex(0);
             s.page2->lock->setChecked(false);
             s.page2->resultsPath->clear();
         },
         false},
        {"remote complete", [](CSimInitPSht& s) { FillRemote(*s.page1); }, true},
        {"remote without host", [](CSimInitPSht& s) { FillRemote(*s.page1); s.page1->host->setEditText(""); }, false},
        {"remote without port", [](CSimInitPSht& s) { FillRemote(*s.page1); s.page1->port->clear(); }, false},
        {"remote without user", [](CSimInitPSht& s) { FillRemote(*s.page1); s.page1->user->setEditText(""); }, false},
        {"remote without password", [](CSimInitPSht& s) { FillRemote(*s.page1); s.page1->password->clear(); }, false},
        {"remote without version",
         [](CSimInitPSht& s) { FillRemote(*s.page1); s.page1->version->setCurrentIndex(-1); }, false},
        {"no proxy needs no proxy host",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->proxyType->setCurrentIndex(0);
             s.page1->proxyHost->setEditText("");
             s.page1->proxyPort->clear();
         },
         true},
        {"a proxy type needs its host",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->proxyType->setCurrentIndex(2);
             s.page1->proxyPort->setText("1080");
             s.page1->proxyHost->setEditText("");
         },
         false},
        {"a proxy type needs its port",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->proxyType->setCurrentIndex(3);
             s.page1->proxyHost->setEditText("gate");
             s.page1->proxyPort->clear();
         },
         false},
        {"a proxy with host and port",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->proxyType->setCurrentIndex(1);
             s.page1->proxyHost->setEditText("gate");
             s.page1->proxyPort->setText("1080");
         },
         true},
        {"logging without the SFTP log name",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->logSession->setChecked(true);
             s.page1->sshLog->setText("ssh.log");
             s.page1->sftpLog->clear();
         },
         false},
        {"logging without the shell log name",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->logSession->setChecked(true);
             s.page1->sshLog->clear();
             s.page1->sftpLog->setText("sftp.log");
         },
         false},
        {"logging with both names",
         [](CSimInitPSht& s) {
             FillRemote(*s.page1);
             s.page1->logSession->setChecked(true);
             s.page1->sshLog->setText("ssh.log");
             s.page1->sftpLog->setText("sftp.log");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim = std::make_unique<CSimulation>();
        run().m_RemoteResultsPath = "/kyt/D" + sim->GetName() + ".in";
        ui.Clear();
        auto sheet = Sheet();
        c.edit(*sheet);
        sheet->accept();
        EXPECT_EQ(sheet->result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(Refusals(), c.accepted ? 0 : 1);
    }
}

TEST_F(RunSetupTest, TheOkButtonReadsEjecutarAndARefusalShowsTheRefusingPage)
{
    auto sheet = Sheet();
    EXPECT_EQ(sheet->buttons->button(QDialogButtonBox::Ok)->text().toStdString(), "Ejecutar");
    EXPECT_EQ(sheet->tabs->tabText(0).toStdString(), "Conexión");
    EXPECT_EQ(sheet->tabs->tabText(1).toStdString(), "Ficheros y Rutas");
    sheet->page1->local->setChecked(true);
    sheet->page1->version->setCurrentIndex(0);
    sheet->page2->basePath->clear();
    sheet->accept();
    EXPECT_EQ(sheet->tabs->currentIndex(), 1);
    // What the accepting page wrote stays in the record.
    EXPECT_EQ(run().m_Version.m_Name, "v1-base");
}

TEST_F(RunSetupTest, ControlsEnabledByLocalLoggingAndProxyType)
{
    auto sheet = Sheet();
    CSimInitPPg1& p = *sheet->page1;
    p.local->setChecked(false);
    const std::vector<QWidget*> proxyFields = {p.proxyHost, p.proxyUser, p.proxyPort, p.proxyPassword, p.proxyDns};
    for (int type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        p.proxyType->setCurrentIndex(type);
        for (QWidget* w : proxyFields) EXPECT_EQ(w->isEnabled(), type != 0);
        EXPECT_EQ(p.proxyTelnet->isEnabled(), type == 4);
    }
    p.logSession->setChecked(true);
    EXPECT_TRUE(p.sshLog->isEnabled());
    EXPECT_TRUE(p.sftpLog->isEnabled());
    // A local run disables the connection, the proxy and the logs, not the version.
    p.local->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{p.host, p.user, p.password, p.port, p.shellKind, p.compression,
                                                      p.logSession, p.proxyType, p.batch, p.proxyTelnet, p.proxyHost,
                                                      p.sshLog, p.sftpLog})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(p.version->isEnabled());
}

TEST_F(RunSetupTest, VersionListIsSortedAndAChoiceSetsTheScriptEvenWhenCancelled)
{
    run().m_Version.m_Name = "V2";
    run().m_Version.m_Script = "/opt/v2-fast/env.sh";
    auto sheet = Sheet();
    CSimInitPPg1& p = *sheet->page1;
    ASSERT_EQ(p.version->count(), 2);
    EXPECT_EQ(p.version->itemText(0).toStdString(), "v1-base");
    // The stored name picks the first item it begins (any case).
    EXPECT_EQ(p.version->currentText().toStdString(), "v2-fast");
    p.version->setCurrentIndex(0);
    p.OnVersionChanged();
    EXPECT_EQ(p.script->text().toStdString(), "/opt/v1-base/env.sh");
    EXPECT_EQ(p.description->toPlainText().toStdString(), "build v1-base");
    sheet->reject();
    EXPECT_EQ(run().m_EnvironmentScript, "/opt/v1-base/env.sh");
    EXPECT_EQ(run().m_Version.m_Name, "V2");
}

TEST_F(RunSetupTest, LockDerivesTheFoldersFromTheBaseFolder)
{
    auto sheet = Sheet();
    CSimInitPPg2& p = *sheet->page2;
    const std::string stem = sim->GetName();
    EXPECT_TRUE(p.lock->isChecked());
    EXPECT_TRUE(p.tablesPath->isReadOnly());
    p.basePath->setText("runs/");
    EXPECT_EQ(p.tablesPath->text().toStdString(), "runs/Tables");
    EXPECT_EQ(p.resultsPath->text().toStdString(), "runs/D" + stem + ".in");
    // Unlocked, the base folder no longer moves them and they can be edited.
    p.lock->setChecked(false);
    EXPECT_FALSE(p.tablesPath->isReadOnly());
    p.basePath->setText("elsewhere/");
    EXPECT_EQ(p.tablesPath->text().toStdString(), "runs/Tables");
}

TEST_F(RunSetupTest, FolderSuffixes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/kyt/Tables", "Tables"}, {"kyt/Tables/", "Tables"}, {"a\\b\\Res.in\\", "Res.in"},
        {"Tables", "Tables"},      {"", ""},                   {"/", ""}};
    for (const auto& [folder, suffix] : cases) EXPECT_EQ(FolderSuffix(folder), suffix) << folder;
}

TEST_F(RunSetupTest, FileListsAddByPrefixRemoveAndKeepPerList)
{
    run().m_TablesUpList.RemoveAll();
    run().m_TablesUpList.AddTail("abcdef");
    run().m_TablesUpList.AddTail("zeta");
    run().m_ResultsSkipList.RemoveAll();
    run().m_ResultsSkipList.AddTail("big.dat");
    auto sheet = Sheet();
    CSimInitPPg2& p = *sheet->page2;
    ASSERT_EQ(p.list->count(), 2);
    p.newName->setText("ABC");
    p.OnAdd();
    EXPECT_EQ(p.list->count(), 2);
    ASSERT_EQ(p.list->selectedItems().size(), 1);
    EXPECT_EQ(p.list->selectedItems()[0]->text().toStdString(), "abcdef");
    EXPECT_EQ(p.newName->text().toStdString(), "ABC");
    p.newName->setText("beta");
    p.OnAdd();
    EXPECT_EQ(p.list->count(), 3);
    EXPECT_TRUE(p.newName->text().isEmpty());
    // Several selected items go at once.
    p.list->clearSelection();
    p.list->item(0)->setSelected(true); // abcdef
    p.list->item(2)->setSelected(true); // zeta
    p.OnRemove();
    ASSERT_EQ(p.list->count(), 1);
    EXPECT_EQ(p.list->item(0)->text().toStdString(), "beta");
    // Switching lists keeps the edits of the one left.
    p.OnListChosen(1);
    ASSERT_EQ(p.list->count(), 1);
    EXPECT_EQ(p.list->item(0)->text().toStdString(), "big.dat");
    EXPECT_EQ(run().m_TablesUpList.Names(), std::vector<std::string>{"beta"});
    p.newName->setText("alpha.dat");
    p.OnAdd();
    sheet->page1->local->setChecked(true);
    sheet->page1->version->setCurrentIndex(0);
    sheet->accept();
    ASSERT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(run().m_ResultsSkipList.Names(), (std::vector<std::string>{"alpha.dat", "big.dat"}));
}

TEST_F(RunSetupTest, DownloadIntervalIsClamped)
{
    const std::vector<std::pair<std::string, unsigned long>> cases = {
        {"50", 1000},         {"999", 1000},        {"1000", 1000},   {"60000", 60000}, {"300000", 300000},
        {"300001", 300000},   {"999999", 300000},   {"", 1000},       {"12x", 1000},
        {"99999999999999999999999", 300000}};
    for (const auto& [text, value] : cases) EXPECT_EQ(ClampDownloadInterval(text), value) << text;
    auto sheet = Sheet();
    sheet->page1->local->setChecked(true);
    sheet->page1->version->setCurrentIndex(0);
    sheet->page2->interval->setText("999999");
    sheet->accept();
    EXPECT_EQ(run().m_DownloadInterval, 300000u);
}

TEST_F(RunSetupTest, HistoriesGrowOnlyOnAcceptAndKeepTenEntries)
{
    for (int i = 0; i < 12; ++i) {
        auto sheet = Sheet();
        FillRemote(*sheet->page1);
        sheet->page1->host->setEditText(QString("host%1").arg(i));
        sheet->page1->proxyType->setCurrentIndex(1);
        sheet->page1->proxyHost->setEditText(QString("gate%1").arg(i));
        sheet->page1->proxyPort->setText("1080");
        sheet->page1->proxyUser->setEditText("pu");
        sheet->accept();
        ASSERT_EQ(sheet->result(), QDialog::Accepted);
    }
    const auto hosts = History("Hosts");
    ASSERT_EQ(hosts.size(), 10u);
    EXPECT_EQ(hosts.front(), "host11");
    EXPECT_EQ(hosts.back(), "host2");
    EXPECT_EQ(History("ProxyHosts").size(), 10u);
    EXPECT_EQ(History("Users"), std::vector<std::string>{"ana"});
    EXPECT_EQ(History("ProxyUsers"), std::vector<std::string>{"pu"});
    // A refused sheet adds nothing.
    auto sheet = Sheet();
    FillRemote(*sheet->page1);
    sheet->page1->host->setEditText("refused-host");
    sheet->page1->password->clear();
    sheet->accept();
    EXPECT_EQ(History("Hosts").front(), "host11");
    // The next sheet offers the history.
    auto next = Sheet();
    EXPECT_EQ(next->page1->host->count(), 10);
}

TEST_F(RunSetupTest, EveryFieldRoundTripsThroughTheSimFile)
{
    auto sheet = Sheet();
    CSimInitPPg1& p = *sheet->page1;
    FillRemote(p);
    p.version->setCurrentIndex(1);
    p.OnVersionChanged();
    p.shellKind->setCurrentIndex(2);
    p.compression->setChecked(true);
    p.batch->setChecked(true);
    p.proxyType->setCurrentIndex(4);
    p.proxyHost->setEditText("gate");
    p.proxyPort->setText("8023");
    p.proxyUser->setEditText("pu");
    p.proxyPassword->setText("pp");
    p.proxyDns->setCurrentIndex(2);
    p.proxyTelnet->setText("connect %host %port\\n");
    p.logSession->setChecked(true);
    p.sshLog->setText("logs/ssh.log");
    p.sftpLog->setText("logs/sftp.log");
    CSimInitPPg2& q = *sheet->page2;
    q.basePath->setText("runs/");
    q.interval->setText("4500");
    q.OnListChosen(2);
    q.newName->setText("down.tbl");
    q.OnAdd();
    sheet->accept();
    ASSERT_EQ(sheet->result(), QDialog::Accepted);

    const std::string path = work / "roundtrip.sim";
    ASSERT_TRUE(sim->Save(path, false, false));
    CSimulation loaded;
    ASSERT_TRUE(loaded.Load(path));
    const CSimRun& a = run();
    const CSimRun& b = *loaded.m_Run;
    const auto& sa = a.m_Settings;
    const auto& sb = b.m_Settings;
    EXPECT_EQ(b.m_Local, false);
    EXPECT_EQ(b.m_Batch, true);
    EXPECT_STREQ(sb.HostName, "node7.example.net");
    EXPECT_EQ(sb.PortNumber, 2222);
    EXPECT_STREQ(sb.UserName, "ana");
    // Passwords never reach the file.
    EXPECT_STREQ(sb.Password, "");
    EXPECT_EQ(sb.ShellKind, 2);
    EXPECT_EQ(sb.Compression, 1);
    EXPECT_EQ(sb.ProxyMethod, 4);
    EXPECT_STREQ(sb.ProxyHost, "gate");
    EXPECT_EQ(sb.ProxyPort, 8023);
    EXPECT_STREQ(sb.ProxyUsername, "pu");
    EXPECT_STREQ(sb.ProxyPassword, "");
    EXPECT_EQ(sb.ProxyDNS, 2);
    EXPECT_STREQ(sb.ProxyTelnetCommand, "connect %host %port\\n");
    EXPECT_EQ(b.m_EnvironmentScript, "/opt/v2-fast/env.sh");
    EXPECT_EQ(b.m_LogSession, true);
    EXPECT_EQ(b.m_SshLogFile, "logs/ssh.log");
    EXPECT_EQ(b.m_SftpLogFile, "logs/sftp.log");
    EXPECT_EQ(b.m_RemotePath, "runs/");
    EXPECT_EQ(b.m_RemoteTablesPath, "runs/Tables");
    EXPECT_EQ(b.m_RemoteResultsPath, a.m_RemoteResultsPath);
    EXPECT_EQ(b.m_DownloadInterval, 4500u);
    EXPECT_EQ(b.m_TablesDownList.Names(), a.m_TablesDownList.Names());
    EXPECT_NE(b.m_TablesDownList.Find("down.tbl"), -1);
    EXPECT_EQ(std::string(sa.HostName), std::string(sb.HostName));
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
}

TEST_F(RunSetupTest, DataSourceDialogNeedsEveryField)
{
    struct Case {
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {{"h1", "22", "u1", "p", true},
                          {"", "22", "u1", "p", false},
                          {"h1", "", "u1", "p", false},
                          {"h1", "22", "", "p", false},
                          {"h1", "22", "u1", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + "/" + c.port + "/" + c.user + "/" + c.password);
        CSimRun fresh;
        ui.Clear();
        CSimBatch dialog(fresh, profile.get());
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Origen de Datos");
        dialog.host->setEditText(c.host);
        dialog.port->setText(c.port);
        dialog.user->setEditText(c.user);
        dialog.password->setText(c.password);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(Refusals(), c.accepted ? 0 : 1);
        if (c.accepted) {
            EXPECT_STREQ(fresh.m_Settings.HostName, "h1");
            EXPECT_EQ(fresh.m_Settings.PortNumber, 22);
            EXPECT_STREQ(fresh.m_Settings.Password, "p");
        }
    }
    EXPECT_EQ(History("Hosts"), std::vector<std::string>{"h1"});
    EXPECT_EQ(History("Users"), std::vector<std::string>{"u1"});
}

// The host name shows whole in the data-source dialog, at the size it opens with.
TEST_F(RunSetupTest, DataSourceDialogShowsTheWholeHostName)
{
    CSimRun run;
    const std::string name = "nodo-calculo-07.implantacion.universidad.es"; // 44 of the 49 it holds
    korvit::SshSessionSettings::SetText(run.m_Settings.HostName, name);
    CSimBatch dialog(run, profile.get());
    dialog.show();
    QCoreApplication::processEvents();
    QLineEdit* edit = dialog.host->lineEdit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text().toStdString(), name);
    EXPECT_GT(edit->width(), edit->fontMetrics().horizontalAdvance(edit->text()))
        << "the host name is cut off at " << edit->width() << " pixels";
}

} // namespace
