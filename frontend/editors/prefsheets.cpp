#include "prefsheets.h"

#include <algorithm>
#include <charconv>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "appdocuments.h"
#include "appmessages.h"
#include "treeoptions.h"
#include "uiservice.h"
#include "version.h"

namespace {

constexpr kyt::StringEntry kPrefsStrings[] = {
    {116, "Nombre"},
    {132, "Avanzado"},
    {137, "Generales"},
    {138, "Control de Versiones"},
    {139, "Preferencias"},
    {420, "Añadir"},
    {421, "Eliminar"},
    {422, "Deberá reiniciar la aplicación para que los cambios tomen efecto"},
    {423, "Idioma"},
    {424, "Cargar lista de simulaciones al iniciar"},
    {425, "Confirmar al salir del programa"},
    {426, "Iniciar maximizado"},
    {427, "Propiedades simulación"},
    {428, "No permitir elementos duplicados"},
    {429, "WorkSpace Bars"},
    {430, "Múltiples árboles de simulaciones"},
    {431, "Outlook Tabs"},
    {432, "Debe rellenar todos los campos"},
    {433, "Lista de Versiones"},
    {434, "Número"},
    {435, "Arquitectura"},
    {436, "Ejecutable"},
    {437, "Descripción"},
    {438, "Actualizar"},
    {439, "Intervalo de actualización de Stdout (ms) [%lu-%lu]"},
    {440, "Desplazamiento automático del texto al actualizar vista"},
    {441, "Número de líneas a previsualizar al añadir una gráfica [%i-%i]"},
    {442, "Apariencia de la GUI"},
    {443, "Estilo de la interfaz"},
    {497, "Desplazar la vista de gráfica al reducir tamaño mínimo"},
    {514, "Script"},
    {515, "Autoguardado cada (minutos)"},
    {602, "Aceptar"},
    {603, "Cancelar"},
};

QString Text(int id) { return QString::fromStdString(kyt::LoadString(id)); }

// Replaces the two number formats of a label by the bounds.
QString WithBounds(int id, const char* format, int low, int high)
{
    std::string text = kyt::LoadString(id);
    for (int value : {low, high}) {
        const size_t at = text.find(format);
        if (at != std::string::npos) text.replace(at, std::string_view(format).size(), std::to_string(value));
    }
    return QString::fromStdString(text);
}

bool ReadSigned(const std::string& text, long long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::span<const kyt::StringEntry> PrefsSheetStrings() { return kPrefsStrings; }

int BoundRefreshTimeOut(const std::string& text)
{
    long long value = 0;
    if (!ReadSigned(text, value)) value = 0;
    // Compared as an unsigned number: a negative value is above every bound.
    if (value < 0) return CFramePreferences::kMaxRefreshTimeOut;
    return static_cast<int>(std::clamp<long long>(value, CFramePreferences::kMinRefreshTimeOut,
                                                  CFramePreferences::kMaxRefreshTimeOut));
}

int BoundPreviewLines(const std::string& text)
{
    long long value = 0;
    if (!ReadSigned(text, value)) value = 0;
    return static_cast<int>(std::clamp<long long>(value, CFramePreferences::kMinLinesGrpPreview,
                                                  CFramePreferences::kMaxLinesGrpPreview));
}

// ---- General page ----

CPrefsPPg1::CPrefsPPg1(CFramePreferences& prefs, CAppMessageBus* bus, QWidget* parent)
    : QWidget(parent), m_prefs(prefs), m_bus(bus)
{
    auto* layout = new QVBoxLayout(this);
    auto* general = new QGroupBox(Text(137), this);
    auto* g = new QGridLayout(general);
    language = new QComboBox(general);
    language->addItems({"English", "Español"});
    g->addWidget(new QLabel(Text(423), general), 0, 0);
    g->addWidget(language, 0, 1);
    loadWsp = new QCheckBox(Text(424), general);
    confirmExit = new QCheckBox(Text(425), general);
    initMaximized = new QCheckBox(Text(426), general);
    g->addWidget(loadWsp, 1, 0, 1, 2);
    g->addWidget(confirmExit, 2, 0, 1, 2);
    g->addWidget(initMaximized, 3, 0, 1, 2);
    layout->addWidget(general);
    auto* sim = new QGroupBox(Text(427), this);
    auto* s = new QVBoxLayout(sim);
    checkDupeAtoms = new QCheckBox(Text(428), sim);
    s->addWidget(checkDupeAtoms);
    layout->addWidget(sim);
    auto* bars = new QGroupBox(Text(429), this);
    auto* b = new QVBoxLayout(bars);
    multipleSimTree = new QCheckBox(Text(430), bars);
    outlookTabs = new QCheckBox(Text(431), bars);
    b->addWidget(multipleSimTree);
    b->addWidget(outlookTabs);
    layout->addWidget(bars);
    layout->addStretch();

    language->setCurrentIndex(std::clamp(prefs.Lang, 0, 1));
    loadWsp->setChecked(prefs.LoadWsp);
    confirmExit->setChecked(prefs.ConfirmExit);
    initMaximized->setChecked(prefs.InitMaximized);
    checkDupeAtoms->setChecked(prefs.CheckDupeAtoms);
    multipleSimTree->setChecked(prefs.MultipleSimTree);
    outlookTabs->setChecked(prefs.OutlookTabs);
}

void CPrefsPPg1::OnApply()
{
    const int lang = language->currentIndex();
    const bool languageChanged = lang != m_prefs.Lang && lang != static_cast<int>(kyt::InterfaceLanguage());
    m_prefs.Lang = lang;
    m_prefs.LoadWsp = loadWsp->isChecked();
    m_prefs.ConfirmExit = confirmExit->isChecked();
    m_prefs.InitMaximized = initMaximized->isChecked();
    m_prefs.CheckDupeAtoms = checkDupeAtoms->isChecked();
    const bool treesChanged = m_prefs.MultipleSimTree != multipleSimTree->isChecked();
    const bool tabsChanged = m_prefs.OutlookTabs != outlookTabs->isChecked();
    m_prefs.MultipleSimTree = multipleSimTree->isChecked();
    m_prefs.OutlookTabs = outlookTabs->isChecked();
    if (m_bus) {
        if (treesChanged)
            m_bus->Post(CAppMessage(WM_WORKSPACE_RESET, std::int64_t{0}));
        else if (tabsChanged)
            m_bus->Post(CAppMessage(WM_WORKSPACE_RESET, std::int64_t{1}));
    }
    if (languageChanged) kyt::ShowMessageId(422, kyt::MsgIcon::Information);
}

// ---- Versions page ----

CPrefsPPg2::CPrefsPPg2(CVersionList& versions, QWidget* parent) : QWidget(parent), m_versions(versions)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(Text(433), this);
    auto* g = new QGridLayout(group);
    list = new QListWidget(group);
    g->addWidget(list, 0, 0, 1, 3);
    int row = 1;
    auto field = [&](int label, QLineEdit*& edit, const char* filter) {
        edit = new QLineEdit(group);
        edit->setMaxLength(256);
        g->addWidget(new QLabel(Text(label), group), row, 0);
        g->addWidget(edit, row, 1);
        if (filter) {
            auto* browse = new QPushButton("...", group);
            g->addWidget(browse, row, 2);
            connect(browse, &QPushButton::clicked, this, [this, edit, filter] { Browse(edit, filter); });
        }
        ++row;
    };
    field(116, name, nullptr);
    field(434, number, nullptr);
    field(435, architecture, nullptr);
    // Programs here have no extension: every file is offered.
    field(436, executable, "All Files (*)|*||");
    executable->setMaxLength(260);
    field(437, description, nullptr);
    field(514, script, "Script (*.*)|*.*|All Files (*.*)|*.*||");
    auto* buttonsRow = new QHBoxLayout;
    add = new QPushButton(Text(420), group);
    update = new QPushButton(Text(438), group);
    remove = new QPushButton(Text(421), group);
    buttonsRow->addWidget(add);
    buttonsRow->addWidget(update);
    buttonsRow->addWidget(remove);
    g->addLayout(buttonsRow, row, 0, 1, 3);
    layout->addWidget(group);

    for (const auto& record : m_versions)
        if (record) {
            auto* item = new QListWidgetItem(QString::fromStdString(record->m_Name), list);
            item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(record.get())));
        }
    connect(list, &QListWidget::currentRowChanged, this, [this] { OnSelect(); });
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(update, &QPushButton::clicked, this, [this] { OnUpdate(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
}

void CPrefsPPg2::Browse(QLineEdit* edit, const char* filter)
{
    kyt::FileDialogRequest request;
    request.fileName = edit->text().toStdString();
    request.filter = filter;
    request.mustExist = true;
    if (auto chosen = kyt::UIService().FileDialog(request)) edit->setText(QString::fromStdString(*chosen));
}

void CPrefsPPg2::OnSelect()
{
    QListWidgetItem* item = list->currentItem();
    if (!item) return;
    const auto* record = static_cast<const CVersion*>(item->data(Qt::UserRole).value<void*>());
    name->setText(QString::fromStdString(record->m_Name));
    number->setText(QString::fromStdString(record->m_Number));
    architecture->setText(QString::fromStdString(record->m_Architecture));
    executable->setText(QString::fromStdString(record->m_Executable));
    description->setText(QString::fromStdString(record->m_Description));
    script->setText(QString::fromStdString(record->m_Script));
}

std::unique_ptr<CVersion> CPrefsPPg2::FromEdits()
{
    auto record = std::make_unique<CVersion>();
    record->m_Name = name->text().toStdString();
    record->m_Number = number->text().toStdString();
    record->m_Architecture = architecture->text().toStdString();
    record->m_Executable = executable->text().toStdString();
    record->m_Description = description->text().toStdString();
    record->m_Script = script->text().toStdString();
    if (record->m_Name.empty() || record->m_Number.empty() || record->m_Architecture.empty() ||
        record->m_Executable.empty() || record->m_Script.empty()) {
        kyt::ShowMessageId(432, kyt::MsgIcon::Information);
        return nullptr;
    }
    return record;
}

void CPrefsPPg2::OnAdd()
{
    auto record = FromEdits();
    if (!record) return;
    CVersion* added = record.get();
    if (!m_versions.Add(record)) return;
    auto* item = new QListWidgetItem(QString::fromStdString(added->m_Name), list);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(added)));
}

void CPrefsPPg2::OnUpdate()
{
    QListWidgetItem* item = list->currentItem();
    if (!item) return;
    // The new version is checked before the old one goes: a refused edit
    // keeps the version the user had.
    auto record = FromEdits();
    if (!record) return;
    auto* old = static_cast<CVersion*>(item->data(Qt::UserRole).value<void*>());
    const int row = list->row(item);
    CVersion* added = record.get();
    // Equal to another listed version: refused, every entry stays where it was.
    if (!m_versions.Replace(old, record)) return;
    delete list->takeItem(row);
    auto* fresh = new QListWidgetItem(QString::fromStdString(added->m_Name), list);
    fresh->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(added)));
    list->setCurrentItem(fresh);
}

void CPrefsPPg2::OnRemove()
{
    QListWidgetItem* item = list->currentItem();
    if (!item) return;
    m_versions.RemoveAndDelete(static_cast<CVersion*>(item->data(Qt::UserRole).value<void*>()));
    const QSignalBlocker block(list);
    delete list->takeItem(list->row(item));
    list->setCurrentRow(-1);
    ClearEdits();
}

void CPrefsPPg2::ClearEdits()
{
    for (QLineEdit* edit : {name, number, architecture, executable, description, script}) edit->clear();
}

// ---- Advanced page ----

CPrefsPPg3::CPrefsPPg3(CFramePreferences& prefs, CAppMessageBus* bus, QWidget* parent)
    : QWidget(parent), m_prefs(prefs), m_bus(bus)
{
    auto* layout = new QVBoxLayout(this);
    tree = new CTreeOptionsCtrlEx(this);
    layout->addWidget(tree);
    tree->SetChangeHandler([this](QTreeWidgetItem*, int) {
        m_modified = true;
        ++m_notifications;
    });
    autoScroll = tree->AddCheckBox(Text(440), nullptr, prefs.AutoScrollText);
    scrollGraph = tree->AddCheckBox(Text(497), nullptr, prefs.ScrollGraphView);
    refresh = tree->AddEditBox(WithBounds(439, "%lu", CFramePreferences::kMinRefreshTimeOut,
                                          CFramePreferences::kMaxRefreshTimeOut),
                               nullptr, QString::number(static_cast<unsigned>(prefs.StdRefreshTimeOut)));
    previewLines = tree->AddEditBox(WithBounds(441, "%i", CFramePreferences::kMinLinesGrpPreview,
                                               CFramePreferences::kMaxLinesGrpPreview),
                                    nullptr, QString::number(prefs.LinesGrpPreview));
    autoSave = tree->AddEditBox(Text(515), nullptr, QString::number(static_cast<unsigned>(prefs.StdAutoSave)));
    QTreeWidgetItem* look = tree->AddGroup(Text(442));
    lookGroup = tree->AddRadioGroup(Text(443), look);
    const char* looks[] = {"VS97 Look", "VS2K2 Look", "Office 2K3 Look"};
    for (int i = 0; i < 3; ++i) tree->AddRadioButton(looks[i], lookGroup, prefs.AppLook == i);
    const char* flagTexts[] = {"Autocolor Property Pages", "Autocolor View Tabs", "Autocolor Workspace Tabs",
                               "OneNoteStyle Property Pages", "OneNoteStyle View Tabs"};
    const bool values[] = {prefs.AutocolorProp, prefs.AutocolorView, prefs.AutocolorCB, prefs.OneNoteTabsProp,
                           prefs.OneNoteTabsView};
    for (int i = 0; i < 5; ++i) flags[i] = tree->AddCheckBox(flagTexts[i], look, values[i]);
    look->setExpanded(true);
    lookGroup->setExpanded(true);
    tree->scrollToItem(autoScroll);
}

void CPrefsPPg3::OnApply()
{
    tree->EndEdit();
    m_prefs.AutoScrollText = tree->GetCheckBox(autoScroll);
    if (m_bus)
        m_prefs.SetScrollGraphView(tree->GetCheckBox(scrollGraph), *m_bus);
    else
        m_prefs.ScrollGraphView = tree->GetCheckBox(scrollGraph);
    m_prefs.StdRefreshTimeOut = BoundRefreshTimeOut(tree->GetEditText(refresh).trimmed().toStdString());
    tree->SetEditText(refresh, QString::number(m_prefs.StdRefreshTimeOut));
    m_prefs.LinesGrpPreview = BoundPreviewLines(tree->GetEditText(previewLines).trimmed().toStdString());
    tree->SetEditText(previewLines, QString::number(m_prefs.LinesGrpPreview));
    const int lookIndex = tree->GetRadioButton(lookGroup);
    if (lookIndex >= 0) m_prefs.AppLook = lookIndex;
    bool* targets[] = {&m_prefs.AutocolorProp, &m_prefs.AutocolorView, &m_prefs.AutocolorCB, &m_prefs.OneNoteTabsProp,
                       &m_prefs.OneNoteTabsView};
    for (int i = 0; i < 5; ++i) *targets[i] = tree->GetCheckBox(flags[i]);
    long long minutes = 0;
    if (ReadSigned(tree->GetEditText(autoSave).trimmed().toStdString(), minutes) && minutes >= 0 &&
        minutes <= std::numeric_limits<int>::max())
        m_prefs.StdAutoSave = static_cast<int>(minutes);
    if (m_bus) m_bus->Post(CAppMessage(WM_LOOK_CHANGED));
    m_modified = false;
}

// ---- The sheet ----

CPrefsPSht::CPrefsPSht(bool versionsOnly, CFramePreferences& prefs, CVersionList& versions, CAppMessageBus* bus,
                       QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(Text(139));
    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    if (!versionsOnly) {
        page1 = new CPrefsPPg1(prefs, bus, tabs);
        tabs->addTab(page1, Text(137));
    }
    page2 = new CPrefsPPg2(versions, tabs);
    tabs->addTab(page2, Text(138));
    if (!versionsOnly) {
        page3 = new CPrefsPPg3(prefs, bus, tabs);
        tabs->addTab(page3, Text(132));
        connect(tabs, &QTabWidget::currentChanged, this, [this] { page3->tree->EndEdit(); });
    }
    layout->addWidget(tabs);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text(602));
    buttons->button(QDialogButtonBox::Cancel)->setText(Text(603));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(560, 460);
}

void CPrefsPSht::accept()
{
    if (page1) page1->OnApply();
    if (page3) page3->OnApply();
    QDialog::accept();
}
