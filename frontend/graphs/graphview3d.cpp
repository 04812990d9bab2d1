#include "graphview3d.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QGroupBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "appmessages.h"
#include "folders.h"
#include "graph3dplot.h"
#include "graph3dprop.h"
#include "graph3dstrings.h"
#include "graphs.h"
#include "simpaths.h"
#include "simulation.h"
#include "uiservice.h"

namespace gt = graph3dtext;

namespace {

QString T(int id)
{
    return QString::fromStdString(graph3dtext::Text(id));
}

std::int32_t Graph3DInt(std::int32_t v)
{
    return v;
}

constexpr std::string_view kNamePrefix = "Graphic3D ";

// The view whose settings SavedGraph3DSettings holds: the last one to load
// them (the one opened or activated last).
QPointer<const CGraphView3D> g_settingsOwner;

// A 3-D graph is named "Graphic3D " and its title; a title that already
// begins so (the first title of a graph just made is its name) is the name
// as it stands, so the name never doubles its prefix.
std::string NameForTitle(const std::string& title)
{
    return title.starts_with(kNamePrefix) ? title : std::string(kNamePrefix) + title;
}

// The title that gives that name: the name without its prefix, unless the
// name without it would name another graph.
std::string TitleForName(const std::string& name)
{
    if (!name.starts_with(kNamePrefix)) return name;
    const std::string rest = name.substr(kNamePrefix.size());
    return NameForTitle(rest) == name ? rest : name;
}

} // namespace

CGraphView3D::CGraphView3D(IGraphControl& control, QWidget* controlWidget, GraphView3DServices services,
                           QWidget* parent)
    : QWidget(parent), m_control(control), m_controlWidget(controlWidget), m_services(std::move(services)),
      m_column(new QWidget(this)), m_columnArea(new QScrollArea(this))
{
    if (m_controlWidget) m_controlWidget->setParent(this);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);

    auto* layerRow = new QHBoxLayout;
    m_layerLabel = new QLabel(m_column);
    m_layer = new QSpinBox(m_column);
    m_layer->setRange(0, Graph3DSettings::kLayerCount - 1);
    m_layer->setWrapping(true);
    layerRow->addWidget(m_layerLabel);
    layerRow->addWidget(m_layer, 1);
    column->addLayout(layerRow);
    m_accumulate = new QPushButton(m_column);
    m_accumulate->setCheckable(true);
    column->addWidget(m_accumulate);
    m_properties = new QPushButton(m_column);
    column->addWidget(m_properties);

    m_viewGroup = new QGroupBox(m_column);
    auto* viewLayout = new QVBoxLayout(m_viewGroup);
    for (int i = 0; i < 3; ++i) {
        m_presets[i] = new QPushButton(m_viewGroup);
        viewLayout->addWidget(m_presets[i]);
        connect(m_presets[i], &QPushButton::clicked, this, [this, i] { OnPreset(i); });
    }
    column->addWidget(m_viewGroup);

    m_planeGroup = new QGroupBox(m_column);
    auto* planeLayout = new QVBoxLayout(m_planeGroup);
    for (int i = 0; i < 3; ++i) {
        m_planes[i] = new QPushButton(m_planeGroup);
        m_planes[i]->setCheckable(true);
        planeLayout->addWidget(m_planes[i]);
        connect(m_planes[i], &QPushButton::clicked, this, [this, i] { OnPlane(i); });
    }
    column->addWidget(m_planeGroup);

    // Up above down, left and right beside them.
    auto* rotate = new QGridLayout;
    for (int i = 0; i < 4; ++i) m_rotate[i] = new QPushButton(m_column);
    rotate->addWidget(m_rotate[0], 0, 0, 1, 2);
    rotate->addWidget(m_rotate[3], 1, 0);
    rotate->addWidget(m_rotate[1], 1, 1);
    rotate->addWidget(m_rotate[2], 2, 0, 1, 2);
    column->addLayout(rotate);
    column->addStretch(1);
    connect(m_rotate[0], &QPushButton::clicked, this, [this] { OnTilt(+1); });
    connect(m_rotate[2], &QPushButton::clicked, this, [this] { OnTilt(-1); });
    connect(m_rotate[3], &QPushButton::clicked, this, [this] { OnTurn(+1); });
    connect(m_rotate[1], &QPushButton::clicked, this, [this] { OnTurn(-1); });

    connect(m_accumulate, &QPushButton::clicked, this, [this] { OnAccumulate(); });
    connect(m_properties, &QPushButton::clicked, this, [this] { OnProperties(); });
    connect(m_layer, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_showing) OnLayer(value);
    });
    // The column keeps its buttons' sizes; in a window too short for it, it
    // scrolls rather than pushing the picture below the window's edge.
    m_columnArea->setFrameShape(QFrame::NoFrame);
    m_columnArea->setWidgetResizable(true);
    m_columnArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_columnArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_columnArea->setWidget(m_column);

    SetLabels();
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(kNaturalWidth, kMinimumHeight);
    resize(NaturalSize());
    LayOut();
}

bool CGraphView3D::IsNewGraphName(const std::string& name)
{
    if (name.size() != kNamePrefix.size() + 4 || name.compare(0, kNamePrefix.size(), kNamePrefix) != 0) return false;
    for (size_t i = kNamePrefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

void CGraphView3D::SetLabels()
{
    m_layerLabel->setText(T(gt::kLayer));
    m_accumulate->setText(T(gt::kAccumulation));
    m_properties->setText(T(gt::kProperties));
    m_viewGroup->setTitle(T(gt::kView));
    const char* presetKeys[3] = {" (1)", " (2)", " (3)"};
    const int presets[3] = {gt::kOriginal, gt::kTop, gt::kSide};
    for (int i = 0; i < 3; ++i) m_presets[i]->setText(T(presets[i]) + QLatin1String(presetKeys[i]));
    m_planeGroup->setTitle(T(gt::kPlane));
    const char* planes[3] = {" XY", " XZ", " YZ"};
    for (int i = 0; i < 3; ++i) m_planes[i]->setText(T(gt::kPlane) + QLatin1String(planes[i]));
    const char* rotateKeys[4] = {" (W)", " (D)", " (S)", " (A)"};
    const int rotate[4] = {gt::kUp, gt::kRight, gt::kDown, gt::kLeft};
    for (int i = 0; i < 4; ++i) m_rotate[i]->setText(T(rotate[i]) + QLatin1String(rotateKeys[i]));
}

// ---- Paths ----

std::string CGraphView3D::SettingsPathFor(const std::string& graphName) const
{
    std::string folder;
    if (m_simulation && !m_simulation->GetPathName().empty())
        folder = kyt::WithTrailingSlash(SimulationBasePath(m_simulation->GetPathName()));
    else
        folder = kyt::FolderOf(DataFilePath());
    CGraph named;
    named.SetName(graphName);
    return folder + named.SettingsFileName();
}

std::string CGraphView3D::DataFilePath() const
{
    if (!m_graph || m_graph->m_Series.empty()) return {};
    const std::string& file = m_graph->m_Series.front()->m_DataFile;
    // A name without a folder lies in the simulation's folder.
    if (!file.empty() && file.front() != '/' && m_simulation && !m_simulation->GetPathName().empty())
        return kyt::WithTrailingSlash(SimulationBasePath(m_simulation->GetPathName())) + file;
    return file;
}

// ---- Opening and focus ----

bool CGraphView3D::SetGraph(CGraph* graph, CSimulation* simulation)
{
    m_graph = graph;
    m_simulation = simulation;
    if (!m_graph || !ReadDataFile(DataFilePath())) return false;

    m_control.Invoke(plot3d::kLanguage, {Graph3DInt(m_services.language)});
    m_SettingsPath = SettingsPathFor(m_graph->m_Name);
    const bool isNew = IsNewGraphName(m_graph->m_Name) && !kyt::FileExists(m_SettingsPath);
    LoadSettings();
    if (isNew) {
        // A graph just made from a result: its first name becomes its title.
        SavedGraph3DSettings.DIRECCION = kyt::FileNameOf(DataFilePath());
        SavedGraph3DSettings.TITULO = m_graph->m_Name;
        FollowTitle();
        WorkingGraph3DSettings = SavedGraph3DSettings;
        WriteSettings();
    }
    ShowSettings();
    m_control.Set(plot3d::kDivisionsP, Graph3DInt(5));
    m_control.Set(plot3d::kDivisionsQ, Graph3DInt(5));
    m_control.Set(plot3d::kDivisionsV, Graph3DInt(5));
    m_control.Set(plot3d::kAxesShown, Graph3DInt(1));
    ExtractPlane(SavedGraph3DSettings.NUMCAPA);
    PlotPlane();
    ApplyAngles();
    m_ready = true;
    return true;
}

void CGraphView3D::OnSetFocus()
{
    if (!m_ready) return;
    // Each failure is reported once while it lasts: activation comes back
    // every time a message box closes.
    LoadSettings(!m_settingsFailed);
    FollowTitle();
    ShowSettings();
    // The file may have been fetched again since: a failed read keeps the grid.
    (void)ReadDataFile(DataFilePath(), !m_dataFailed);
    ExtractPlane(SavedGraph3DSettings.NUMCAPA);
    PlotPlane();
    ApplyAngles();
}

void CGraphView3D::OnFileRewritten()
{
    if (!m_ready) return;
    // Another view's records (the active one's, or a dialog's working copy)
    // come back as they were once this view has drawn, even when a message
    // box's event loop has closed this view meanwhile.
    struct Restore
    {
        explicit Restore(CGraphView3D* v) : view(v) {}
        ~Restore()
        {
            WorkingGraph3DSettings = working;
            if (view && owner.data() == view.data()) return;
            SavedGraph3DSettings = saved;
            g_settingsOwner = owner;
        }
        QPointer<CGraphView3D> view;
        QPointer<const CGraphView3D> owner = g_settingsOwner;
        Graph3DSettings saved = SavedGraph3DSettings;
        Graph3DSettings working = WorkingGraph3DSettings;
    } restore(this);
    LoadSettings(!m_settingsFailed);
    if (!restore.view) return;
    ShowSettings();
    const bool read = ReadDataFile(DataFilePath(), !m_dataFailed);
    if (!restore.view) return;
    if (!read) {
        // The grid read before is an earlier run's: nothing is drawn, on
        // empty axes.
        m_Grid = CHistoGrid{};
        ExtractPlane(SavedGraph3DSettings.NUMCAPA);
        m_control.Invoke(plot3d::kClearPoints);
        m_control.Invoke(plot3d::kSetRanges, {0.0, 1.0, 0.0, 1.0, 0.0, 1.0, Graph3DInt(0)});
        ApplyAngles();
        return;
    }
    ExtractPlane(SavedGraph3DSettings.NUMCAPA);
    PlotPlane();
    ApplyAngles();
    if (!m_settingsFailed && SavedGraph3DSettings.AUTORANGO != 0) WriteSettings();
}

void CGraphView3D::LoadSettings(bool report)
{
    g_settingsOwner = this;
    // A missing file is created with the defaults; only an unreadable one counts as failed.
    const bool missing = !kyt::FileExists(m_SettingsPath);
    m_settingsFailed = !SavedGraph3DSettings.Read(m_SettingsPath, report) && !missing;
    WorkingGraph3DSettings = SavedGraph3DSettings;
}

void CGraphView3D::ShowSettings()
{
    const Graph3DSettings& s = SavedGraph3DSettings;
    for (int i = 0; i < 3; ++i) m_planes[i]->setChecked(s.PLANO == i || (i == 0 && (s.PLANO < 0 || s.PLANO > 2)));
    m_accumulate->setChecked(s.ACUMULACION != 0);
    ApplyAxisTexts(m_control, s);
    m_control.Set(plot3d::kBackColour, Graph3DInt(s.COLORFONDO));
    m_control.Set(plot3d::kCaption, s.TITULO);
}

void CGraphView3D::ApplyAngles()
{
    m_control.Set(plot3d::kTiltAngle, static_cast<double>(SavedGraph3DSettings.ANGULOX));
    m_control.Set(plot3d::kTurnAngle, static_cast<double>(SavedGraph3DSettings.ANGULOY));
}

void CGraphView3D::FollowTitle()
{
    if (!m_graph) return;
    const std::string name = NameForTitle(SavedGraph3DSettings.TITULO);
    if (name == m_graph->m_Name) return;
    const std::string path = SettingsPathFor(name);
    bool clash = kyt::FileExists(path);
    if (m_simulation && m_simulation->m_Graphs)
        for (const auto& g : m_simulation->m_Graphs->m_Graphs)
            if (g.get() != m_graph && g->m_Name == name) clash = true;
    if (clash) {
        // Another graph has that name (or its settings file is there): this
        // graph keeps its name, and its title goes back to match it.
        kyt::UIService().MessageBox(graph3dtext::Text(gt::kCannotSave), graph3dtext::Text(gt::kFileErrorCaption),
                                    kyt::MsgIcon::Error, kyt::MsgButtons::Ok);
        SavedGraph3DSettings.TITULO = TitleForName(m_graph->m_Name);
        WorkingGraph3DSettings = SavedGraph3DSettings;
        WriteSettings();
        return;
    }
    std::error_code ec;
    std::filesystem::rename(m_SettingsPath, path, ec); // a file that cannot move is written anew at the next write
    m_SettingsPath = path;
    m_graph->SetName(name);
    if (m_services.retitle) m_services.retitle((m_simulation ? m_simulation->GetName() : std::string()) + " - " + name);
    if (m_services.bus) m_services.bus->Post(CAppMessage(WM_GRAPHS_CHANGED, m_simulation));
}

void CGraphView3D::WriteSettings()
{
    (void)SavedGraph3DSettings.Write(m_SettingsPath);
}

// ---- Grid and plot ----

bool CGraphView3D::ReadDataFile(const std::string& path, bool report)
{
    m_dataFailed = m_Grid.ReadDataFile(path) != CHistoGrid::ReadStatus::Ok;
    if (!m_dataFailed) return true;
    if (report)
        kyt::UIService().MessageBox(graph3dtext::Text(gt::kOpenError) + " " + path, {}, kyt::MsgIcon::Error,
                                kyt::MsgButtons::Ok);
    return false;
}

void CGraphView3D::ExtractPlane(int layer)
{
    const Graph3DSettings& s = SavedGraph3DSettings;
    const auto kind = s.PLANO == 1 ? HistoPlaneKind::XZ : s.PLANO == 2 ? HistoPlaneKind::YZ : HistoPlaneKind::XY;
    m_Plane = m_Grid.ExtractPlane(kind, layer, s.ACUMULACION != 0);
    ShowLayer();
}

void CGraphView3D::ShowLayer()
{
    // The spin wraps at the cut axis' count.
    m_showing = true;
    m_layer->setRange(0, std::max(1, m_Plane.CountC) - 1);
    m_layer->setValue(SavedGraph3DSettings.NUMCAPA);
    m_showing = false;
}

void CGraphView3D::PlotPlane()
{
    ::PlotPlane(m_control, m_Plane, SavedGraph3DSettings);
}

// ---- Buttons ----

void CGraphView3D::OnProperties()
{
    WriteSettings();
    WorkingGraph3DSettings = SavedGraph3DSettings;
    CGraph3DPropRequest request;
    request.settingsPath = m_SettingsPath;
    if (kyt::UIService().DoModal(request) == kyt::MsgResult::Ok) SavedGraph3DSettings = WorkingGraph3DSettings;
    else WorkingGraph3DSettings = SavedGraph3DSettings;
    WriteSettings();
    // The dialog has closed: the view shows the file's state, as when it
    // regains the focus.
    OnSetFocus();
}

void CGraphView3D::OnAccumulate()
{
    Graph3DSettings& s = SavedGraph3DSettings;
    s.ACUMULACION = s.ACUMULACION == 1 ? 0 : 1;
    m_accumulate->setChecked(s.ACUMULACION != 0);
    ExtractPlane(s.NUMCAPA);
    WriteSettings();
    PlotPlane();
}

void CGraphView3D::OnPlane(int plane)
{
    if (!m_planes[plane]->isChecked()) {
        // A click on the chosen plane keeps it.
        m_planes[plane]->setChecked(true);
        return;
    }
    for (int i = 0; i < 3; ++i)
        if (i != plane) m_planes[i]->setChecked(false);
    Graph3DSettings& s = SavedGraph3DSettings;
    s.PLANO = plane;
    WriteSettings();
    ExtractPlane(s.NUMCAPA);
    ApplyAxisTexts(m_control, s);
    PlotPlane();
}

void CGraphView3D::OnLayer(int layer)
{
    Graph3DSettings& s = SavedGraph3DSettings;
    s.NUMCAPA = layer;
    if (m_accumulate->isChecked()) {
        m_accumulate->setChecked(false);
        s.ACUMULACION = 0;
    }
    WriteSettings();
    ExtractPlane(s.NUMCAPA);
    PlotPlane();
}

void CGraphView3D::OnPreset(int preset)
{
    static constexpr int kAngles[3][2] = {{30, -45}, {90, 0}, {0, 0}};
    Graph3DSettings& s = SavedGraph3DSettings;
    s.ANGULOX = kAngles[preset][0];
    s.ANGULOY = kAngles[preset][1];
    ApplyAngles();
    WriteSettings();
}

void CGraphView3D::OnTilt(int step)
{
    const double now = GraphValueAs<double>(m_control.Get(plot3d::kTiltAngle), SavedGraph3DSettings.ANGULOX);
    m_control.Set(plot3d::kTiltAngle, now + step);
    SavedGraph3DSettings.ANGULOX = static_cast<std::int32_t>(
        std::trunc(GraphValueAs<double>(m_control.Get(plot3d::kTiltAngle), now + step)));
    WriteSettings();
}

void CGraphView3D::OnTurn(int step)
{
    const double now = GraphValueAs<double>(m_control.Get(plot3d::kTurnAngle), SavedGraph3DSettings.ANGULOY);
    m_control.Set(plot3d::kTurnAngle, now + step);
    SavedGraph3DSettings.ANGULOY = static_cast<std::int32_t>(
        std::trunc(GraphValueAs<double>(m_control.Get(plot3d::kTurnAngle), now + step)));
    WriteSettings();
}

void CGraphView3D::keyPressEvent(QKeyEvent* event)
{
    if (!m_ready) return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_W: OnTilt(+1); break;
    case Qt::Key_S: OnTilt(-1); break;
    case Qt::Key_A: OnTurn(+1); break;
    case Qt::Key_D: OnTurn(-1); break;
    case Qt::Key_1: OnPreset(0); break;
    case Qt::Key_2: OnPreset(1); break;
    case Qt::Key_3: OnPreset(2); break;
    default: QWidget::keyPressEvent(event); return;
    }
}

// ---- Layout ----

void CGraphView3D::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOut();
}

void CGraphView3D::LayOut()
{
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return;
    const int columnHeight = std::max(0, h - 2 * kMargin);
    // A scrolling column is widened by its scroll bar, so its buttons keep their width.
    const bool scrolls = columnHeight < m_column->minimumSizeHint().height();
    const int columnWidth = kColumnWidth + (scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0);
    const int columnLeft = w - kMargin - columnWidth;
    m_columnArea->setGeometry(columnLeft, kMargin, columnWidth, columnHeight);
    if (m_controlWidget) m_controlWidget->setGeometry(0, 0, std::max(0, columnLeft - kMargin), h);
}
