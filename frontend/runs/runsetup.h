// The run set-up sheet shown before every start (connection page, files and
// folders page, OK labelled "Ejecutar") and the data-source dialog shown
// before a batch run's results are fetched. Both write straight into the
// simulation's run record and its connection settings; a page that finds a
// required field empty says so (message 432) and keeps the sheet open.
#pragma once

#include <string>

#include <QDialog>

class CAppProfile;
class CRecentCombo;
class CSimRun;
class CSimulation;
class CVersionList;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

// Where the history combos keep their entries.
inline constexpr const char* kHistorySection = "Preferencias\\History";

// Connection page: local or remote, host, port, user, password, shell kind,
// compression, batch, simulator version, proxy and session logs.
class CSimInitPPg1 : public QWidget
{
public:
    CSimInitPPg1(CSimRun& run, const CVersionList* versions, CAppProfile* profile, QWidget* parent = nullptr);

    // Copies the controls into the run record; false (after message 432) when
    // a required field is empty. The histories grow only when it accepts.
    bool OnApply();

    void OnLocalClicked();
    void OnLogSessionClicked();
    void OnProxyTypeChanged();
    void OnVersionChanged();

    QCheckBox* local;
    CRecentCombo* host;
    QLineEdit* port;
    CRecentCombo* user;
    QLineEdit* password;
    QComboBox* shellKind;
    QCheckBox* compression;
    QLineEdit* script;
    QComboBox* version;
    QPlainTextEdit* description;
    QComboBox* proxyType;
    CRecentCombo* proxyHost;
    CRecentCombo* proxyUser;
    QLineEdit* proxyPort;
    QLineEdit* proxyPassword;
    QComboBox* proxyDns;
    QLineEdit* proxyTelnet;
    QCheckBox* logSession;
    QLineEdit* sshLog;
    QLineEdit* sftpLog;
    QPushButton* sshLogBrowse;
    QPushButton* sftpLogBrowse;
    QCheckBox* batch;

private:
    void Browse(QLineEdit* edit);

    CSimRun& m_run;
};

// Files and folders page: the three run file lists, the remote folders with
// their lock to the base folder, and the download interval.
class CSimInitPPg2 : public QWidget
{
public:
    CSimInitPPg2(CSimulation& sim, CSimRun& run, QWidget* parent = nullptr);

    bool OnApply();

    // 0 tables to upload, 1 results not to fetch, 2 tables to fetch.
    void OnListChosen(int which);
    void OnAdd();
    void OnRemove();
    void OnLockClicked();
    void OnBaseFolderChanged();

    QRadioButton* lists[3];
    QListWidget* list;
    QLineEdit* newName;
    QPushButton* add;
    QPushButton* remove;
    QLineEdit* basePath;
    QLineEdit* tablesPath;
    QLineEdit* resultsPath;
    QCheckBox* lock;
    QLineEdit* interval;

    // What follows the base folder in the locked table and result folders.
    const std::string& TablesSuffix() const { return m_tablesSuffix; }
    const std::string& ResultsSuffix() const { return m_resultsSuffix; }

private:
    void FillList();
    void StoreList();

    CSimRun& m_run;
    int m_shown = 0;
    std::string m_tablesSuffix;
    std::string m_resultsSuffix;
};

class CSimInitPSht : public QDialog
{
public:
    CSimInitPSht(CSimulation& sim, const CVersionList* versions, CAppProfile* profile = nullptr,
                 QWidget* parent = nullptr);

    // OK ("Ejecutar"): each page applies in turn; a refusal keeps the sheet
    // open on that page.
    void accept() override;

    QTabWidget* tabs;
    CSimInitPPg1* page1;
    CSimInitPPg2* page2;
    QDialogButtonBox* buttons;
};

class CSimBatch : public QDialog
{
public:
    CSimBatch(CSimRun& run, CAppProfile* profile = nullptr, QWidget* parent = nullptr);

    void accept() override;

    CRecentCombo* host;
    QLineEdit* port;
    CRecentCombo* user;
    QLineEdit* password;

private:
    CSimRun& m_run;
};

// The last component of a folder text ("/kyt/Tables" and "kyt/Tables/" give "Tables").
std::string FolderSuffix(const std::string& folder);

// Clamps a typed download interval into its limits; empty or non-numeric text gives the lower one.
unsigned long ClampDownloadInterval(const std::string& text);
