/*
 * Builds the run set-up sheet and the batch data-source dialog as Qt widgets, fills them from a
 * simulation's CSimRun and writes them back when OK is pressed. The sheet holds two pages:
 * connection, version, proxy and logs on the first; file lists, folders and download interval on
 * the second. Its accept runs the pages' OnApply in that order and stays open on the first one
 * that refuses, showing that page. Each OnApply writes fields into the run as it reads them and
 * checks completeness only at the end, so a refused apply can leave some fields already stored.
 * The data-source dialog edits only the run's host, port, user and password, and requires all
 * four.
 */
#include "runsetup.h"

#include <algorithm>
#include <charconv>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "folders.h"
#include "recentcombo.h"
#include "simrun.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"
#include "version.h"

namespace {

// String-table id of the message RefuseIncomplete shows when a required field is empty.
constexpr int IDS_FILL_ALL_FIELDS = 432;

QString Text(int id) { return QString::fromStdString(kyt::LoadString(id)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Accepts up to nine digits, so any accepted text fits an int (at most 999,999,999). Empty text is
// accepted too, and callers treat it as a missing field.
QLineEdit* DigitsEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), edit));
    return edit;
}

// The drop-down is filled from the profile's history under the given prefix. NoInsert keeps typed
// text out of the list; the text enters the history only when an OnApply or accept succeeds and
// calls SaveHistory.
CRecentCombo* HistoryCombo(QWidget* parent, CAppProfile* profile, const char* prefix)
{
    auto* combo = new CRecentCombo(parent, profile);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->LoadHistory(kHistorySection, prefix, false);
    return combo;
}

std::string ComboText(const QComboBox* combo) { return S(combo->currentText().trimmed()); }

// Decimal value of a digits-only text (0 when empty or out of range).
long DecimalValue(const std::string& text)
{
    // from_chars stops at the first non-digit, so "12a" would give 12; the digits validator keeps
    // such text from reaching here.
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() ? value : 0;
}

// Callers return right after this, so the sheet or dialog stays open with what was typed.
void RefuseIncomplete() { kyt::ShowMessageId(IDS_FILL_ALL_FIELDS, kyt::MsgIcon::Information); }

QLabel* Label(int id, QWidget* parent) { return new QLabel(Text(id), parent); }

// Watches the data-source dialog's keys and focus: Enter in the host box
// presses OK, and the password box selects its text whenever it takes the
// focus, so that typing replaces a remembered password instead of adding to it.
class CDataSourceKeys : public QObject
{
public:
    // Parented to the dialog, so it is deleted with the dialog and never outlives the edits it
    // watches.
    CDataSourceKeys(QDialog& dialog, QLineEdit& hostEdit, QLineEdit& password)
        : QObject(&dialog), m_dialog(dialog), m_host(hostEdit), m_password(password)
    {
        m_host.installEventFilter(this);
        m_password.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true consumes Enter, so the host edit never sees the key; accepting runs
        // CSimBatch::accept and its checks.
        if (watched == &m_host && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_dialog.accept();
                return true;
            }
        } else if (watched == &m_password && event->type() == QEvent::FocusIn) {
            // After the click that gave the focus has placed the cursor.
            QTimer::singleShot(0, &m_password, [edit = &m_password] { edit->selectAll(); });
        }
        // Every other event, the FocusIn included, goes on to the edits unchanged.
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog& m_dialog;
    QLineEdit& m_host;
    QLineEdit& m_password;
};

} // namespace

// Last component of a folder path after ToSlashes, with trailing slashes ignored: "a/b/tables/"
// gives "tables", a text without a slash is returned whole, and "/" gives an empty text.
std::string FolderSuffix(const std::string& folder)
{
    std::string path = kyt::ToSlashes(folder);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty text, or text with anything after the digits, gives the minimum. Example: "12x" stops
// parsing before "x", so end is not the text's end and the minimum is returned.
unsigned long ClampDownloadInterval(const std::string& text)
{
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size()) return CSimRun::kMinDownloadInterval;
    // Too large to read at all is still above the upper limit.
    if (ec == std::errc::result_out_of_range) return CSimRun::kMaxDownloadInterval;
    if (ec != std::errc()) return CSimRun::kMinDownloadInterval;
    // Readable values are clamped into the run's limits: "0" rises to kMinDownloadInterval and any
    // value above kMaxDownloadInterval drops to it.
    return static_cast<unsigned long>(std::clamp<unsigned long long>(value, CSimRun::kMinDownloadInterval,
                                                                     CSimRun::kMaxDownloadInterval));
}

// ---- Connection page ----

CSimInitPPg1::CSimInitPPg1(CSimRun& run, const CVersionList* versions, CAppProfile* profile, QWidget* parent)
    : QWidget(parent), m_run(run)
{
    // Builds four groups, then fills them from the run. Each version item carries a raw pointer to
    // its CVersion record in the item's data, and OnVersionChanged and OnApply read the record
    // through that pointer while the sheet is open.
    const korvit::SshSessionSettings& s = run.m_Settings;
    auto* layout = new QGridLayout(this);

    local = new QCheckBox(Text(452), this);
    batch = new QCheckBox("Batch", this);
    auto* top = new QHBoxLayout;
    top->addWidget(local);
    top->addWidget(batch);
    top->addStretch();
    layout->addLayout(top, 0, 0, 1, 2);

    // Secure-shell options.
    auto* sshGroup = new QGroupBox(Text(502), this);
    auto* ssh = new QFormLayout(sshGroup);
    host = HistoryCombo(sshGroup, profile, "Hosts");
    port = DigitsEdit(sshGroup);
    user = HistoryCombo(sshGroup, profile, "Users");
    password = new QLineEdit(sshGroup);
    password->setEchoMode(QLineEdit::Password);
    shellKind = new QComboBox(sshGroup);
    shellKind->addItems({"Windows", "Unix-Like", "Tcsh"});
    compression = new QCheckBox(Text(450), sshGroup);
    ssh->addRow(Label(444, sshGroup), host);
    ssh->addRow(Label(448, sshGroup), port);
    ssh->addRow(Label(445, sshGroup), user);
    ssh->addRow(Label(446, sshGroup), password);
    ssh->addRow(Label(449, sshGroup), shellKind);
    ssh->addRow(QString(), compression);
    layout->addWidget(sshGroup, 1, 0);

    // Simulator version and its environment script.
    auto* versionBox = new QWidget(this);
    auto* vform = new QFormLayout(versionBox);
    vform->setContentsMargins(0, 0, 0, 0);
    version = new QComboBox(versionBox);
    description = new QPlainTextEdit(versionBox);
    description->setReadOnly(true);
    description->setMaximumHeight(60);
    script = new QLineEdit(versionBox);
    script->setReadOnly(true);
    vform->addRow(Label(447, versionBox), version);
    vform->addRow(QString(), description);
    vform->addRow(Label(451, versionBox), script);
    layout->addWidget(versionBox, 2, 0);

    // Proxy options.
    auto* proxyGroup = new QGroupBox(Text(503), this);
    auto* proxy = new QFormLayout(proxyGroup);
    proxyType = new QComboBox(proxyGroup);
    proxyType->addItems({"None", "SOCKS4", "SOCKS5", "HTTP", "TELNET"});
    proxyHost = HistoryCombo(proxyGroup, profile, "ProxyHosts");
    proxyUser = HistoryCombo(proxyGroup, profile, "ProxyUsers");
    proxyPort = DigitsEdit(proxyGroup);
    proxyPassword = new QLineEdit(proxyGroup);
    proxyPassword->setEchoMode(QLineEdit::Password);
    proxyDns = new QComboBox(proxyGroup);
    proxyDns->addItems({"On", "Off", "Auto"});
    proxyTelnet = new QLineEdit(proxyGroup);
    proxy->addRow(Label(504, proxyGroup), proxyType);
    proxy->addRow(Label(505, proxyGroup), proxyHost);
    proxy->addRow(Label(508, proxyGroup), proxyPort);
    proxy->addRow(Label(506, proxyGroup), proxyUser);
    proxy->addRow(Label(507, proxyGroup), proxyPassword);
    proxy->addRow(Label(509, proxyGroup), proxyDns);
    proxy->addRow(Label(510, proxyGroup), proxyTelnet);
    layout->addWidget(proxyGroup, 1, 1);

    // Session logs.
    auto* logGroup = new QGroupBox(Text(453), this);
    auto* logs = new QGridLayout(logGroup);
    logSession = new QCheckBox(Text(454), logGroup);
    sshLog = new QLineEdit(logGroup);
    sftpLog = new QLineEdit(logGroup);
    sshLogBrowse = new QPushButton("...", logGroup);
    sftpLogBrowse = new QPushButton("...", logGroup);
    logs->addWidget(logSession, 0, 0, 1, 3);
    logs->addWidget(new QLabel("SSH", logGroup), 1, 0);
    logs->addWidget(sshLog, 1, 1);
    logs->addWidget(sshLogBrowse, 1, 2);
    logs->addWidget(new QLabel("SFTP", logGroup), 2, 0);
    logs->addWidget(sftpLog, 2, 1);
    logs->addWidget(sftpLogBrowse, 2, 2);
    layout->addWidget(logGroup, 2, 1);

    // Fill from the run record.
    shellKind->setCurrentIndex(std::clamp(s.ShellKind, 0, 2));
    proxyType->setCurrentIndex(std::clamp(s.ProxyMethod, 0, 4));
    proxyDns->setCurrentIndex(std::clamp(s.ProxyDNS, 0, 2));
    local->setChecked(run.m_Local);
    host->setEditText(s.HostName);
    port->setText(QString::number(static_cast<unsigned>(s.PortNumber)));
    user->setEditText(s.UserName);
    password->setText(s.Password);
    compression->setChecked(s.Compression != 0);
    batch->setChecked(run.m_Batch);
    if (versions) {
        for (const auto& record : *versions) {
            if (!record) continue;
            version->addItem(Q(record->m_Name), QVariant::fromValue(static_cast<void*>(record.get())));
        }
        // Sorts after all items are added; each item's record pointer moves with it.
        version->model()->sort(0);
    }
    // No version is selected unless the stored name is a case-insensitive prefix of an item's
    // text. The first such item in sorted order wins, so a stored "v2" picks "V2.1" over "V2.3".
    version->setCurrentIndex(-1);
    if (!run.m_Version.m_Name.empty()) {
        const QString name = Q(run.m_Version.m_Name);
        for (int i = 0; i < version->count(); ++i) {
            if (version->itemText(i).startsWith(name, Qt::CaseInsensitive)) {
                version->setCurrentIndex(i);
                break;
            }
        }
        // Description and script come from the run's stored version, not from the matched item.
        // The run's script is reset here, before the user chooses anything, and stays reset if the
        // sheet is cancelled.
        description->setPlainText(Q(run.m_Version.m_Description));
        run.m_EnvironmentScript = run.m_Version.m_Script;
    }
    script->setText(Q(run.m_EnvironmentScript));
    proxyHost->setEditText(s.ProxyHost);
    proxyPort->setText(QString::number(s.ProxyPort));
    proxyUser->setEditText(s.ProxyUsername);
    proxyPassword->setText(s.ProxyPassword);
    proxyTelnet->setText(s.ProxyTelnetCommand);
    logSession->setChecked(run.m_LogSession);
    sshLog->setText(Q(run.m_SshLogFile));
    sftpLog->setText(Q(run.m_SftpLogFile));
    // Sets the enabled states before the signals are connected, so none of the setChecked or
    // setText calls above run a handler.
    OnLocalClicked();

    connect(local, &QCheckBox::toggled, this, [this] { OnLocalClicked(); });
    connect(logSession, &QCheckBox::toggled, this, [this] { OnLogSessionClicked(); });
    connect(proxyType, &QComboBox::currentIndexChanged, this, [this] { OnProxyTypeChanged(); });
    connect(version, &QComboBox::activated, this, [this] { OnVersionChanged(); });
    connect(sshLogBrowse, &QPushButton::clicked, this, [this] { Browse(sshLog); });
    connect(sftpLogBrowse, &QPushButton::clicked, this, [this] { Browse(sftpLog); });
    host->setFocus();
}

// Disables the remote-only widgets for a local run. The two calls below must follow because their
// handlers test whether their own controlling widget is enabled, and their dependent widgets then
// follow that state.
void CSimInitPPg1::OnLocalClicked()
{
    const bool remote = !local->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{host, user, password, port, shellKind, compression, logSession,
                                                      proxyType, batch})
        w->setEnabled(remote);
    OnLogSessionClicked();
    OnProxyTypeChanged();
}

void CSimInitPPg1::OnLogSessionClicked()
{
    // Needs both checked and enabled, so the log files are greyed for a local run even when
    // logging stays checked.
    const bool on = logSession->isChecked() && logSession->isEnabled();
    for (QWidget* w : std::initializer_list<QWidget*>{sshLog, sftpLog, sshLogBrowse, sftpLogBrowse}) w->setEnabled(on);
}

void CSimInitPPg1::OnProxyTypeChanged()
{
    const int type = proxyType->currentIndex();
    // Index 0 is "None", and only index 4, "TELNET", uses the telnet command.
    const bool on = type > 0 && proxyType->isEnabled();
    for (QWidget* w : std::initializer_list<QWidget*>{proxyHost, proxyUser, proxyPort, proxyPassword, proxyDns})
        w->setEnabled(on);
    proxyTelnet->setEnabled(on && type == 4);
}

void CSimInitPPg1::OnVersionChanged()
{
    // Reached through activated, which fires on a user's choice only, not on the constructor's
    // setCurrentIndex. A missing selection or record leaves the description as it is.
    if (version->currentIndex() < 0) return;
    const auto* record = static_cast<const CVersion*>(version->currentData().value<void*>());
    if (!record) return;
    description->setPlainText(Q(record->m_Description));
    // Takes effect at once, even when the sheet is cancelled afterwards.
    m_run.m_EnvironmentScript = record->m_Script;
    script->setText(Q(record->m_Script));
}

void CSimInitPPg1::Browse(QLineEdit* edit)
{
    // A save-style dialog (open is false) starting from the edit's text; when it is cancelled the
    // edit keeps its text.
    kyt::FileDialogRequest request;
    request.open = false;
    request.fileName = S(edit->text());
    request.defaultExtension = "log";
    request.filter = "Logs (*.log)|*.log|All Files (*.*)|*.*||";
    if (auto chosen = kyt::UIService().FileDialog(request)) edit->setText(Q(*chosen));
}

bool CSimInitPPg1::OnApply()
{
    using korvit::SshSessionSettings;
    korvit::SshSessionSettings& s = m_run.m_Settings;
    bool complete = true;
    // Marks the form incomplete only when the field is needed and empty, and returns whether the
    // text is non-empty. An empty field therefore keeps the stored value, and a local run still
    // stores a host that was typed.
    auto required = [&](const std::string& text, bool needed) {
        if (needed && text.empty()) complete = false;
        return !text.empty();
    };

    // While the run is running the local box cannot change its kind; the remote flag below then
    // follows the stored value.
    if (m_run.m_State != CSimRun::Running) m_run.m_Local = local->isChecked();
    const bool remote = !m_run.m_Local;
    const std::string hostText = ComboText(host);
    if (required(hostText, remote)) SshSessionSettings::SetText(s.HostName, hostText);
    const std::string portText = S(port->text().trimmed());
    if (required(portText, remote)) s.PortNumber = static_cast<int>(DecimalValue(portText));
    const std::string userText = ComboText(user);
    if (required(userText, remote)) SshSessionSettings::SetText(s.UserName, userText);
    const std::string passwordText = S(password->text());
    if (required(passwordText, remote)) SshSessionSettings::SetText(s.Password, passwordText);
    // Shell kind, compression, batch flag and script are stored whatever the other fields hold.
    s.ShellKind = shellKind->currentIndex();
    s.Compression = compression->isChecked() ? 1 : 0;
    m_run.m_Batch = batch->isChecked();
    m_run.m_EnvironmentScript = S(script->text());

    // A version is needed for every run, local ones included.
    const auto* record =
        version->currentIndex() >= 0 ? static_cast<const CVersion*>(version->currentData().value<void*>()) : nullptr;
    if (record)
        m_run.m_Version.CopyFrom(*record);
    else
        complete = false;

    s.ProxyMethod = proxyType->currentIndex();
    s.ProxyDNS = proxyDns->currentIndex();
    // Proxy host and port are required only for a remote run with a proxy method other than None.
    const bool proxied = remote && s.ProxyMethod != 0;
    const std::string proxyHostText = ComboText(proxyHost);
    if (required(proxyHostText, proxied)) SshSessionSettings::SetText(s.ProxyHost, proxyHostText);
    const std::string proxyPortText = S(proxyPort->text().trimmed());
    if (required(proxyPortText, proxied)) s.ProxyPort = static_cast<int>(DecimalValue(proxyPortText));
    // Unlike the fields above, these three are always stored, so emptying them clears them.
    SshSessionSettings::SetText(s.ProxyUsername, ComboText(proxyUser));
    SshSessionSettings::SetText(s.ProxyPassword, S(proxyPassword->text()));
    SshSessionSettings::SetText(s.ProxyTelnetCommand, S(proxyTelnet->text()));

    m_run.m_LogSession = logSession->isChecked();
    m_run.m_SshLogFile = S(sshLog->text().trimmed());
    m_run.m_SftpLogFile = S(sftpLog->text().trimmed());
    // Logging a remote session needs both file names.
    if (remote && m_run.m_LogSession && (m_run.m_SshLogFile.empty() || m_run.m_SftpLogFile.empty())) complete = false;

    if (!complete) {
        RefuseIncomplete();
        return false;
    }
    // Histories are saved only once every field has been accepted, so a refused attempt adds
    // nothing to the recent lists.
    for (CRecentCombo* combo : {host, user, proxyHost, proxyUser}) combo->SaveHistory(true);
    return true;
}

// ---- Files and folders page ----

CSimInitPPg2::CSimInitPPg2(CSimulation& /*sim*/, CSimRun& run, QWidget* parent) : QWidget(parent), m_run(run)
{
    // Radio ids 0 to 2 select the list that ListOf maps them to. One list widget shows whichever
    // list m_shown names, and its items are written back by StoreList before another list is shown
    // or on apply.
    auto* layout = new QGridLayout(this);

    auto* listGroup = new QGroupBox(this);
    auto* lg = new QGridLayout(listGroup);
    auto* radios = new QButtonGroup(this);
    const int radioText[3] = {455, 456, 457};
    auto* radioRow = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        lists[i] = new QRadioButton(Text(radioText[i]), listGroup);
        radios->addButton(lists[i], i);
        radioRow->addWidget(lists[i]);
    }
    lg->addLayout(radioRow, 0, 0, 1, 3);
    list = new QListWidget(listGroup);
    list->setSortingEnabled(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lg->addWidget(list, 1, 0, 1, 3);
    newName = new QLineEdit(listGroup);
    add = new QPushButton(Text(420), listGroup);
    remove = new QPushButton(Text(421), listGroup);
    lg->addWidget(newName, 2, 0);
    lg->addWidget(add, 2, 1);
    lg->addWidget(remove, 2, 2);
    layout->addWidget(listGroup, 0, 0);

    auto* folderGroup = new QGroupBox(Text(462), this);
    auto* fg = new QFormLayout(folderGroup);
    basePath = new QLineEdit(folderGroup);
    tablesPath = new QLineEdit(folderGroup);
    resultsPath = new QLineEdit(folderGroup);
    lock = new QCheckBox(Text(463), folderGroup);
    fg->addRow(Label(458, folderGroup), basePath);
    fg->addRow(Label(459, folderGroup), tablesPath);
    fg->addRow(Label(460, folderGroup), resultsPath);
    fg->addRow(QString(), lock);
    layout->addWidget(folderGroup, 1, 0);

    // Each "%lu" in the label text is replaced in turn, first with 1000 and then with 300000. A
    // limit with no placeholder left is dropped.
    std::string intervalLabel = kyt::LoadString(461);
    for (const char* limit : {"1000", "300000"}) {
        const size_t at = intervalLabel.find("%lu");
        if (at != std::string::npos) intervalLabel.replace(at, 3, limit);
    }
    interval = DigitsEdit(this);
    auto* intervalRow = new QFormLayout;
    intervalRow->addRow(new QLabel(Q(intervalLabel), this), interval);
    layout->addLayout(intervalRow, 2, 0);

    lists[0]->setChecked(true);
    // Suffixes are taken from the stored tables and results folders. While the lock is on, those
    // two folders are rebuilt as the base text followed by each suffix.
    m_tablesSuffix = FolderSuffix(run.m_RemoteTablesPath);
    m_resultsSuffix = FolderSuffix(run.m_RemoteResultsPath);
    FillList();
    lock->setChecked(true);
    // Filled before textChanged is connected, so the stored tables and results folders are shown
    // unchanged at first.
    basePath->setText(Q(run.m_RemotePath));
    tablesPath->setText(Q(run.m_RemoteTablesPath));
    resultsPath->setText(Q(run.m_RemoteResultsPath));
    interval->setText(QString::number(run.m_DownloadInterval));
    OnLockClicked();

    connect(radios, &QButtonGroup::idClicked, this, [this](int id) { OnListChosen(id); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(newName, &QLineEdit::returnPressed, this, [this] { OnAdd(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(lock, &QCheckBox::toggled, this, [this] { OnLockClicked(); });
    connect(basePath, &QLineEdit::textChanged, this, [this] { OnBaseFolderChanged(); });
}

static CFileNameList& ListOf(CSimRun& run, int which)
{
    // Index 1 is m_ResultsSkipList and 2 is m_TablesDownList; 0 and any other value give
    // m_TablesUpList.
    switch (which) {
    case 1: return run.m_ResultsSkipList;
    case 2: return run.m_TablesDownList;
    default: return run.m_TablesUpList;
    }
}

void CSimInitPPg2::FillList()
{
    list->clear();
    for (const std::string& name : ListOf(m_run, m_shown).Names()) list->addItem(Q(name));
}

void CSimInitPPg2::StoreList()
{
    // Replaces the shown list with the widget's items, in the widget's sorted order.
    CFileNameList& names = ListOf(m_run, m_shown);
    names.RemoveAll();
    for (int i = 0; i < list->count(); ++i) names.AddTail(S(list->item(i)->text()));
}

void CSimInitPPg2::OnListChosen(int which)
{
    if (which < 0 || which > 2) return;
    // Stores the old list before m_shown changes, so edits made to it are kept.
    StoreList();
    m_shown = which;
    lists[which]->setChecked(true);
    FillList();
}

void CSimInitPPg2::OnAdd()
{
    const QString text = newName->text();
    if (!text.isEmpty()) {
        // Adds the name only when no item already starts with it (ignoring case); otherwise it
        // selects that item. With "results.dat" listed, "RES" selects it, while "results.dat2" is
        // added.
        int found = -1;
        for (int i = 0; i < list->count() && found < 0; ++i)
            if (list->item(i)->text().startsWith(text, Qt::CaseInsensitive)) found = i;
        if (found < 0) {
            list->addItem(text);
            newName->clear();
        } else {
            list->clearSelection();
            list->item(found)->setSelected(true);
            list->setCurrentRow(found, QItemSelectionModel::NoUpdate);
        }
    }
    newName->setFocus();
}

void CSimInitPPg2::OnRemove()
{
    // Walks backwards so that removing an item never shifts the indices still to be checked.
    // takeItem hands the item over, hence the delete.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected()) delete list->takeItem(i);
}

void CSimInitPPg2::OnLockClicked()
{
    tablesPath->setReadOnly(lock->isChecked());
    resultsPath->setReadOnly(lock->isChecked());
}

void CSimInitPPg2::OnBaseFolderChanged()
{
    if (!lock->isChecked()) return;
    tablesPath->setText(basePath->text() + Q(m_tablesSuffix));
    resultsPath->setText(basePath->text() + Q(m_resultsSuffix));
}

// Stores the shown list first, then requires all three folders, with an empty edit keeping the
// stored folder. The interval is always clamped and written back to its edit, so the edit shows
// the stored value even when the page refuses.
bool CSimInitPPg2::OnApply()
{
    StoreList();
    bool complete = true;
    for (auto [edit, field] : {std::pair{basePath, &m_run.m_RemotePath}, std::pair{tablesPath, &m_run.m_RemoteTablesPath},
                               std::pair{resultsPath, &m_run.m_RemoteResultsPath}}) {
        const std::string text = S(edit->text().trimmed());
        if (text.empty())
            complete = false;
        else
            *field = text;
    }
    m_run.m_DownloadInterval = static_cast<std::uint32_t>(ClampDownloadInterval(S(interval->text().trimmed())));
    interval->setText(QString::number(m_run.m_DownloadInterval));
    if (!complete) {
        RefuseIncomplete();
        return false;
    }
    return true;
}

// ---- The sheet ----

CSimInitPSht::CSimInitPSht(CSimulation& sim, const CVersionList* versions, CAppProfile* profile, QWidget* parent)
    : QDialog(parent)
{
    // Both pages edit the same CSimRun in place; a cancel does not undo what an earlier refused OK
    // already stored.
    CSimRun& run = *sim.m_Run;
    setWindowTitle(Text(407));
    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    page1 = new CSimInitPPg1(run, versions, profile, tabs);
    page2 = new CSimInitPPg2(sim, run, tabs);
    tabs->addTab(page1, Text(407));
    tabs->addTab(page2, Text(408));
    layout->addWidget(tabs);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text(464));
    buttons->button(QDialogButtonBox::Cancel)->setText(Text(603));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CSimInitPSht::accept()
{
    // Page 1 is applied first. When page 2 then refuses, page 1's values are already in the run.
    if (!page1->OnApply()) {
        tabs->setCurrentWidget(page1);
        return;
    }
    if (!page2->OnApply()) {
        tabs->setCurrentWidget(page2);
        return;
    }
    QDialog::accept();
}

// ---- The data-source dialog ----

CSimBatch::CSimBatch(CSimRun& run, CAppProfile* profile, QWidget* parent) : QDialog(parent), m_run(run)
{
    // Starts from the run's session settings. The password text is selected so that typing
    // replaces it.
    const korvit::SshSessionSettings& s = run.m_Settings;
    setWindowTitle(Text(604));
    auto* layout = new QFormLayout(this);
    host = HistoryCombo(this, profile, "Hosts");
    port = DigitsEdit(this);
    user = HistoryCombo(this, profile, "Users");
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(new QLabel("Host", this), host);
    layout->addRow(Label(599, this), port);
    layout->addRow(Label(600, this), user);
    layout->addRow(Label(601, this), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text(602));
    buttons->button(QDialogButtonBox::Cancel)->setText(Text(603));
    layout->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    host->setEditText(s.HostName);
    port->setText(QString::number(static_cast<unsigned>(s.PortNumber)));
    user->setEditText(s.UserName);
    password->setText(s.Password);
    password->selectAll();
    // The host combo is editable, so it has a line edit. The key watcher is owned by the dialog.
    if (QLineEdit* hostEdit = host->lineEdit()) new CDataSourceKeys(*this, *hostEdit, *password);
    // Wide enough for a cluster's full host name (and the one given) to show whole.
    const int hostChars = std::clamp(static_cast<int>(host->currentText().size()) + 2, 40, 80);
    host->setMinimumContentsLength(hostChars);
    host->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    user->setMinimumContentsLength(20);
    user->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    host->setFocus();
}

void CSimBatch::accept()
{
    using korvit::SshSessionSettings;
    korvit::SshSessionSettings& s = m_run.m_Settings;
    bool complete = true;
    // All four fields are required. Each non-empty one is stored before the check, so a refused OK
    // can still have changed some of the run's settings.
    const std::string hostText = ComboText(host), portText = S(port->text().trimmed()), userText = ComboText(user),
                      passwordText = S(password->text());
    if (hostText.empty()) complete = false; else SshSessionSettings::SetText(s.HostName, hostText);
    if (portText.empty()) complete = false; else s.PortNumber = static_cast<int>(DecimalValue(portText));
    if (userText.empty()) complete = false; else SshSessionSettings::SetText(s.UserName, userText);
    if (passwordText.empty()) complete = false; else SshSessionSettings::SetText(s.Password, passwordText);
    if (!complete) {
        RefuseIncomplete();
        return;
    }
    // Histories are saved only when every field is filled.
    host->SaveHistory(true);
    user->SaveHistory(true);
    QDialog::accept();
}
