#include "simlistctrl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include "appdocuments.h"
#include "formats.h"
#include "mainframe.h"
#include "simlist.h"
#include "simtexts.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

// Sort parameters of 100 and above sort descending by the column parameter - 100.
constexpr std::int64_t kDescending = 100;

enum StringId : int {
    IDS_PROPERTIES_CAPTION = 114,
    IDS_NAME_COLUMN = 116,
    IDS_HOST = 444,
    IDS_VERSION = 447,
    IDS_START_TIME = 491,
    IDS_END_TIME = 496,
    IDS_STATUS = 511,
    IDS_MUST_BE_STOPPED = 645,
    IDS_ALL_CASCADES = 380,
    IDS_STOPPING_NONE = 384,
    IDS_IONIZATION_ZBL = 387,
};

// Built-in texts of the list (ascending by id).
constexpr kyt::StringEntry kSimListTexts[] = {
    {116, "Nombre"},
    {444, "Host Remoto"},
    {447, "Versión"},
    {491, "Hora Inicio"},
    {496, "Hora Fin"},
    {511, "Estado"},
    {645, "Debe estar la simulación detenida"},
};

static_assert(SortedById(kSimListTexts), "the list's texts must stay sorted by id, without repeats");

// Display name (string id) and width of each parameter mark's column.
struct MarkColumn
{
    int title;
    int width;
};
constexpr std::array<MarkColumn, kParameterMarks> kMarkColumns{{
    {140, 100}, {142, 100}, {144, 110}, {146, 70},  {148, 70},  {156, 100}, {157, 100}, {183, 100}, {228, 100},
    {240, 100}, {242, 100}, {244, 100}, {246, 100}, {248, 100}, {280, 100}, {282, 100}, {284, 100}, {286, 100},
    {288, 100}, {290, 100}, {292, 100}, {294, 100}, {337, 100}, {339, 100}, {341, 100}, {343, 100}, {345, 100},
    {347, 100}, {349, 100}, {351, 100}, {353, 100}, {354, 100}, {356, 100}, {358, 100}, {360, 100}, {362, 100},
    {365, 100}, {367, 100}, {369, 100}, {371, 100}, {371, 100}, {373, 100}, {375, 100},
}};

struct FixedColumn
{
    int title;
    int width;
};
constexpr std::array<FixedColumn, CSimListCtrl::kFixedColumns> kFixed{{
    {IDS_NAME_COLUMN, 110},
    {IDS_STATUS, 80},
    {IDS_HOST, 110},
    {IDS_VERSION, 110},
    {IDS_START_TIME, 105},
    {IDS_END_TIME, 105},
}};

// The context menu's items by position (0: separator); 495 and 413 belong
// to the tree and are taken out before it is shown.
struct MenuItem
{
    int command;
    int text;
};
constexpr MenuItem kContextMenu[] = {
    {160, 520}, {161, 521}, {162, 522}, {0, 0},     {163, 523}, {57600, 524},
    {182, 525}, {0, 0},     {166, 526}, {0, 0},     {495, 527}, {413, 528},
};
constexpr int kTreeOnlyCommands[] = {495, 413};

std::string RealText(double value)
{
    return kyt::FormatNumber("%g", value);
}

std::string IntText(long long value)
{
    return std::to_string(value);
}

// The values of every layer or sub-implant, joined by ", ".
template <typename List, typename Format>
std::string Joined(const List& list, Format format)
{
    std::string text;
    for (const auto& item : list) {
        if (!text.empty()) text += ", ";
        text += format(*item);
    }
    return text;
}

// "(a, b, c)": the texts in parentheses, the separator between them. Built by
// appending: "(" + a temporary draws a false overlap warning from GCC 12 at -O3.
std::string InParentheses(std::initializer_list<std::string> items, std::string_view separator)
{
    std::string text = "(";
    bool first = true;
    for (const std::string& item : items) {
        if (!first) text += separator;
        text += item;
        first = false;
    }
    return text + ")";
}

// A choice text from consecutive string ids, empty out of range.
std::string Choice(int value, int firstId, int count)
{
    return value >= 0 && value < count ? kyt::LoadString(firstId + value) : std::string();
}

bool IsRunning(const CSimulation& sim)
{
    return sim.m_Run && sim.m_Run->m_State == CSimRun::Running;
}

int RunImage(const CSimulation& sim)
{
    if (!sim.m_Run) return CSimListCtrl::ImageIdle;
    switch (sim.m_Run->m_State) {
    case CSimRun::Running:
    case CSimRun::InBatch: return CSimListCtrl::ImageRunning;
    case CSimRun::Finished: return CSimListCtrl::ImageFinished;
    default: return CSimListCtrl::ImageIdle;
    }
}

// Texts compared in the collation order of the interface language (the
// locale the application set for collation); a missing text sorts last.
int CompareTexts(const std::string& a, const std::string& b, bool ignoreCase)
{
    if (a.empty() != b.empty()) return a.empty() ? 1 : -1;
    QString first = QString::fromStdString(a), second = QString::fromStdString(b);
    if (ignoreCase) {
        first = first.toCaseFolded();
        second = second.toCaseFolded();
    }
    const int result = std::wcscoll(first.toStdWString().c_str(), second.toStdWString().c_str());
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

template <typename T>
int CompareValues(T a, T b)
{
    return a < b ? -1 : b < a ? 1 : 0; // unordered values (NaN) are equal
}

// The three run-state icons: idle (a grey page), running (a green arrow),
// finished (a blue tick).
QIcon MakeIcon(int image)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(2.5, 1.5, 10, 13));
    if (image == CSimListCtrl::ImageIdle) {
        p.setPen(QPen(QColor(150, 150, 150), 1));
        for (double y : {5.5, 8.5, 11.5}) p.drawLine(QPointF(4.5, y), QPointF(10.5, y));
    } else if (image == CSimListCtrl::ImageRunning) {
        QPainterPath arrow;
        arrow.moveTo(5, 4);
        arrow.lineTo(12, 8);
        arrow.lineTo(5, 12);
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 160, 60));
        p.drawPath(arrow);
    } else {
        p.setPen(QPen(QColor(30, 90, 200), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(12, 4.5)}));
    }
    return QIcon(pixmap);
}

} // namespace

std::span<const kyt::StringEntry> SimListStrings()
{
    return kSimListTexts;
}

CSimListCtrl::CSimListCtrl(CSimList& simulations, CAppMessageBus& bus, CColumnSettings& settings, QWidget* parent)
    // The base never reorders rows by itself: the list sorts on header clicks only.
    : CGUIListCtrl([](ListItemData, ListItemData, std::int64_t) { return 0; }, 0, parent), m_sims(simulations),
      m_bus(bus), m_settings(settings)
{
    (void)kyt::AddBuiltInStrings(kSimListTexts);
    setShowGrid(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

CSimListCtrl::~CSimListCtrl() = default;

void CSimListCtrl::Initialize()
{
    SetImageList({MakeIcon(ImageIdle), MakeIcon(ImageRunning), MakeIcon(ImageFinished)});
    if (GetColumnCount() > 0) {
        ApplyColumnSettings(m_settings, kFixedColumns);
        SetSortColumn(m_settings.SortItem, m_settings.SortAscending);
    }
    SortRows([](ListItemData a, ListItemData b,
                std::int64_t p) { return CompareSimulations(reinterpret_cast<const CSimulation*>(a), reinterpret_cast<const CSimulation*>(b), p); },
             SortParam());
}

std::int64_t CSimListCtrl::SortParam() const
{
    return m_settings.SortItem + (m_settings.SortAscending ? 0 : kDescending);
}

void CSimListCtrl::GetSortInfo(SimCompare& compare, std::int64_t& sortParam) const
{
    compare = &CSimListCtrl::CompareSimulations;
    sortParam = SortParam();
}

void CSimListCtrl::AddSimulation(CSimulation* sim)
{
    if (!sim) return;
    InsertItem(GetItemCount(), sim->GetName(), reinterpret_cast<ListItemData>(sim), RunImage(*sim));
    UpdateSimulation(sim);
}

void CSimListCtrl::RemoveSimulation(CSimulation* sim)
{
    if (const int row = FindItem(reinterpret_cast<ListItemData>(sim)); row >= 0) DeleteItem(row);
}

CSimulation* CSimListCtrl::GetSelectedSimulation() const
{
    const int row = GetSelectionMark();
    return row < 0 ? nullptr : reinterpret_cast<CSimulation*>(GetItemData(row));
}

void CSimListCtrl::SelectSimulation(const CSimulation* sim)
{
    SetSelectionMark(sim ? FindItem(reinterpret_cast<ListItemData>(sim)) : -1);
}

void CSimListCtrl::StoreColumnSettings()
{
    // Before the first refresh the list has no columns: the stored layout stays.
    if (GetColumnCount() >= kFixedColumns) CGUIListCtrl::StoreColumnSettings(m_settings, kFixedColumns);
}

int CSimListCtrl::DefaultWidth(int column) const
{
    if (column < 0 || column >= kFixedColumns) return 0;
    const FixedColumn& fixed = kFixed[static_cast<size_t>(column)];
    std::vector<std::string> texts{kyt::LoadString(fixed.title)};
    if (fixed.title == IDS_STATUS) {
        CSimRun run;
        for (int state = 0; state <= CSimRun::InBatch; ++state) {
            run.m_State = static_cast<CSimRun::State>(state);
            texts.push_back(run.GetStatusText());
        }
    } else if (fixed.title == IDS_START_TIME) {
        // The "%c" form of a late evening near the end of every month.
        for (int month = 0; month < 12; ++month) {
            std::tm sample{};
            sample.tm_year = 2026 - 1900;
            sample.tm_mon = month;
            sample.tm_mday = 28;
            sample.tm_hour = 22;
            sample.tm_min = 58;
            sample.tm_sec = 58;
            sample.tm_isdst = -1;
            texts.push_back(FormatStartTime(static_cast<std::int64_t>(std::mktime(&sample))));
        }
    }
    // Room for the cell's margins and the header's sort arrow.
    const int margins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 20;
    const QFontMetrics cells(font());
    const QFontMetrics titles(horizontalHeader()->font());
    int width = fixed.width;
    for (size_t i = 0; i < texts.size(); ++i) {
        const QFontMetrics& metrics = i == 0 ? titles : cells;
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(texts[i])) + margins);
    }
    return width;
}

void CSimListCtrl::InsertColumns()
{
    for (int column = 0; column < kFixedColumns; ++column)
        InsertColumn(column, kyt::LoadString(kFixed[static_cast<size_t>(column)].title), Align::Left,
                     DefaultWidth(column));
    for (int mark = 0; mark < kParameterMarks; ++mark)
        if (ParameterColumnFlags[static_cast<size_t>(kFirstMarkFlag + mark)])
            InsertColumn(GetColumnCount(), MarkTitle(mark), Align::Center, MarkWidth(mark));
}

void CSimListCtrl::UpdateSimulation(CSimulation*)
{
    if (m_sims.GetCount() == 0) return;
    for (size_t i = 0; i < m_sims.GetCount(); ++i) {
        const CSimulation* sim = m_sims.GetAt(i);
        const int row = FindItem(reinterpret_cast<ListItemData>(sim));
        if (row < 0) return; // the rows before it are up to date
        if (ParameterColumnFlags[0] || GetColumnCount() == 0) {
            // The fixed columns keep their layout through a rebuild.
            StoreColumnSettings();
            DeleteAllColumns();
            InsertColumns();
            ApplyColumnSettings(m_settings, kFixedColumns);
            SetSortColumn(m_settings.SortItem, m_settings.SortAscending);
            ParameterColumnFlags[0] = false;
        }
        FillRow(row, *sim);
    }
    ParameterColumnFlags[0] = false;
    PostSorted();
}

void CSimListCtrl::FillRow(int row, const CSimulation& sim)
{
    SetItemText(row, 0, sim.GetName());
    SetItemImage(row, RunImage(sim));
    const CSimRun* run = sim.m_Run.get();
    SetItemText(row, 1, run ? run->GetStatusText() : std::string());
    SetItemText(row, 2, run ? run->GetHostText() : std::string());
    SetItemText(row, 3, run ? run->m_Version.m_Name : std::string());
    SetItemText(row, 4, run ? FormatStartTime(run->m_StartTime) : std::string());
    SetItemText(row, 5, run && run->m_EndTime != 0 ? FormatElapsed(run->m_Duration) : std::string());
    int column = kFixedColumns;
    for (int mark = 0; mark < kParameterMarks; ++mark)
        if (ParameterColumnFlags[static_cast<size_t>(kFirstMarkFlag + mark)]) SetItemText(row, column++, MarkCell(sim, mark));
}

void CSimListCtrl::PostSorted()
{
    CAppMessage message(WM_SIM_SORTED, SortParam());
    message.compare = &CSimListCtrl::CompareSimulations;
    m_bus.Post(std::move(message));
}

// ---- Sorting ----

int CSimListCtrl::MarkOfColumn(int column)
{
    if (column < kFixedColumns) return -1;
    int seen = kFixedColumns;
    for (int mark = 0; mark < kParameterMarks; ++mark) {
        if (!ParameterColumnFlags[static_cast<size_t>(kFirstMarkFlag + mark)]) continue;
        if (seen++ == column) return mark;
    }
    return -1;
}

int CSimListCtrl::CompareSimulations(const CSimulation* first, const CSimulation* second, std::int64_t sortParam)
{
    if (!first || !second) return 0;
    const bool descending = sortParam >= kDescending;
    const std::int64_t column = descending ? sortParam - kDescending : sortParam;
    const CSimRun* a = first->m_Run.get();
    const CSimRun* b = second->m_Run.get();
    int result = 0;
    switch (column) {
    case 0: result = CompareTexts(first->GetName(), second->GetName(), true); break;
    case 1:
        if (a && b) result = CompareValues<unsigned>(a->m_State, b->m_State);
        break;
    case 2:
        if (a && b) result = CompareTexts(a->GetHostText(), b->GetHostText(), true);
        break;
    case 3:
        if (a && b) result = CompareTexts(a->m_Version.m_Name, b->m_Version.m_Name, false);
        break;
    case 4:
        if (a && b) result = CompareValues<std::int64_t>(a->m_StartTime, b->m_StartTime);
        break;
    case 5:
        if (a && b) result = CompareValues<std::int64_t>(a->m_Duration, b->m_Duration);
        break;
    default:
        switch (column > INT32_MAX ? -1 : MarkOfColumn(static_cast<int>(column))) {
        case 0: result = CompareValues(first->m_WinA, second->m_WinA); break;
        case 1: result = CompareValues(first->m_WinB, second->m_WinB); break;
        case 2: result = CompareValues(first->m_ImplantationArea, second->m_ImplantationArea); break;
        case 3: result = CompareValues(first->m_Cut_Tha, second->m_Cut_Tha); break;
        case 4: result = CompareValues(first->m_Cut_Phi, second->m_Cut_Phi); break;
        default: break; // no order: the rows keep theirs
        }
    }
    return descending ? -result : result;
}

void CSimListCtrl::OnColumnClick(int column)
{
    if (column == m_settings.SortItem)
        m_settings.SortAscending = !m_settings.SortAscending;
    else {
        m_settings.SortItem = column;
        m_settings.SortAscending = true;
    }
    SetSortColumn(column, m_settings.SortAscending);
    SortRows([](ListItemData a, ListItemData b,
                std::int64_t p) { return CompareSimulations(reinterpret_cast<const CSimulation*>(a), reinterpret_cast<const CSimulation*>(b), p); },
             SortParam());
    PostSorted();
}

// ---- Commands ----

bool CSimListCtrl::IsCommandEnabled(int id) const
{
    const CSimulation* sim = GetSelectedSimulation();
    switch (id) {
    case ID_FILE_NEW_LIST: return true;
    case ID_SIM_START_LIST: return sim && !IsRunning(*sim);
    case ID_SIM_STOP_LIST: return sim && IsRunning(*sim);
    case ID_SIM_PROPERTIES_LIST:
    case ID_SIM_DELETE_LIST:
    case ID_SIM_DUPLICATE_LIST:
    case ID_SIM_SAVEAS_LIST: return sim != nullptr;
    default: return false;
    }
}

void CSimListCtrl::OnCommand(int id)
{
    if (id == ID_FILE_NEW_LIST) {
        SendFrameCommand(id);
        return;
    }
    CSimulation* sim = GetSelectedSimulation();
    if (!sim) return;
    switch (id) {
    case ID_SIM_PROPERTIES_LIST:
        if (IsRunning(*sim))
            kyt::UIService().MessageBox(kyt::LoadString(IDS_MUST_BE_STOPPED), kyt::LoadString(IDS_PROPERTIES_CAPTION),
                                        kyt::MsgIcon::Information, kyt::MsgButtons::Ok);
        else
            m_bus.Send(CAppMessage(WM_SIM_PROPERTIES, sim, 0));
        break;
    case ID_SIM_START_LIST:
        if (!IsRunning(*sim)) m_bus.Send(CAppMessage(WM_SIM_START, sim));
        break;
    case ID_SIM_STOP_LIST:
        if (IsRunning(*sim)) m_bus.Send(CAppMessage(WM_SIM_STOP, sim));
        break;
    case ID_SIM_DELETE_LIST: m_bus.Send(CAppMessage(WM_SIM_DELETE, sim)); break;
    case ID_SIM_DUPLICATE_LIST: m_bus.Send(CAppMessage(WM_SIM_DUPLICATE, sim)); break;
    case ID_SIM_SAVEAS_LIST:
        // Saved under a new name: the row shows it at once.
        if (sim->Save("", true, false)) UpdateSimulation(sim);
        break;
    default: break;
    }
}

void CSimListCtrl::SendFrameCommand(int id)
{
    if (frameCommand) {
        frameCommand(id);
        return;
    }
    if (auto* frame = dynamic_cast<CMainFrame*>(window())) frame->OnCommand(id);
}

std::unique_ptr<QMenu> CSimListCtrl::MakeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    for (const MenuItem& item : kContextMenu) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(kyt::MenuText(item.text)));
        action->setData(item.command);
        action->setEnabled(IsCommandEnabled(item.command));
    }
    for (QAction* action : menu->actions())
        if (std::find(std::begin(kTreeOnlyCommands), std::end(kTreeOnlyCommands), action->data().toInt()) !=
            std::end(kTreeOnlyCommands))
            menu->removeAction(action);
    // The separator left at the end is not shown.
    menu->setSeparatorsCollapsible(true);
    return menu;
}

void CSimListCtrl::contextMenuEvent(QContextMenuEvent* e)
{
    const std::unique_ptr<QMenu> menu = MakeContextMenu();
    if (QAction* chosen = menu->exec(e->globalPos())) OnCommand(chosen->data().toInt());
    e->accept();
}

void CSimListCtrl::OnItemDoubleClick(int row)
{
    if (row < 0) {
        SendFrameCommand(ID_FILE_NEW_LIST);
        return;
    }
    auto* sim = reinterpret_cast<CSimulation*>(GetItemData(row));
    m_bus.Send(CAppMessage(WM_SIM_PROPERTIES, sim, 0));
}

void CSimListCtrl::keyPressEvent(QKeyEvent* e)
{
    // A plain "P" opens the properties, only where the list has the focus.
    if (e->key() == Qt::Key_P && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        OnCommand(ID_SIM_PROPERTIES_LIST);
        e->accept();
        return;
    }
    CGUIListCtrl::keyPressEvent(e);
}

// ---- Cell texts ----

std::string CSimListCtrl::FormatElapsed(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(0, seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%lldd%02dh%02dm%02ds", static_cast<long long>(seconds / 86400),
                  static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    return text;
}

std::string CSimListCtrl::FormatStartTime(std::int64_t time)
{
    if (time == 0) return {};
    const auto t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    return kyt::FormatDate("%c", local);
}

std::string CSimListCtrl::MarkTitle(int mark)
{
    if (mark < 0 || mark >= kParameterMarks) return {};
    std::string title = kyt::LoadString(kMarkColumns[static_cast<size_t>(mark)].title);
    if (mark == 39) title += "1";
    if (mark == 40) title += "2";
    return title;
}

int CSimListCtrl::MarkWidth(int mark)
{
    return mark >= 0 && mark < kParameterMarks ? kMarkColumns[static_cast<size_t>(mark)].width : 100;
}

std::string CSimListCtrl::MarkCell(const CSimulation& s, int mark)
{
    auto triple = [](const std::int32_t (&v)[3]) {
        return InParentheses({IntText(v[0]), IntText(v[1]), IntText(v[2])}, ",");
    };
    switch (mark) {
    case 0: return RealText(s.m_WinA) + " Å";
    case 1: return RealText(s.m_WinB) + " Å";
    case 2: return RealText(s.m_ImplantationArea) + " Å²";
    case 3: return RealText(s.m_Cut_Tha) + " Å²";
    case 4: return RealText(s.m_Cut_Phi) + " Å²";
    case 5: return triple(s.m_ABC);
    case 6: return triple(s.m_FLAT);
    case 7: return Joined(s.m_Layers, [](const CLayer& l) { return l.m_Name; });
    case 8: return Joined(s.m_SubImps, [](const CSubImp& i) { return RealText(i.m_ENERGY); });
    case 9: return Joined(s.m_SubImps, [](const CSubImp& i) { return RealText(i.m_Divergence); });
    case 10: return Joined(s.m_SubImps, [](const CSubImp& i) { return IntText(i.m_NumberOfImplants); });
    case 11: return Joined(s.m_SubImps, [](const CSubImp& i) { return RealText(i.m_Dose); }) + " (cm^-2)";
    case 12: return Joined(s.m_SubImps, [](const CSubImp& i) { return RealText(i.m_Temperature); }) + " K";
    case 13: return Joined(s.m_SubImps, [](const CSubImp& i) { return IntText(i.m_RareEvent); });
    case 14: return RealText(s.m_RecombinationFactor);
    case 15: return RealText(s.m_KinchinPeaseConstant);
    case 16: return RealText(s.m_AmorphizationDensity);
    case 17: return RealText(s.m_DisplacementEnergy);
    case 18: return RealText(s.m_CutOffEnergy);
    case 19: return s.m_PreviousDamageFile;
    case 20: return Choice(s.m_Stopping, IDS_STOPPING_NONE, 3);
    case 21: return Choice(s.m_Ionization, IDS_IONIZATION_ZBL, 4);
    case 22: return IntText(s.m_EnergySpread);
    case 23: return RealText(s.m_EnergySigma);
    case 24: return RealText(s.m_EnergyPercentage);
    case 25: return IntText(s.m_DivType);
    case 26: return IntText(s.m_Therm ? 1 : 0);
    case 27: return Choice(s.m_LevelOfSimulation, IDS_ALL_CASCADES, 2);
    case 28: return IntText(s.m_Randomize ? 1 : 0);
    case 29: return InParentheses({IntText(s.m_Seed1), IntText(s.m_Seed2)}, ", ");
    case 30:
        return InParentheses({RealText(s.m_POS[0]), RealText(s.m_POS[1]), RealText(s.m_POS[2])}, ", ") + " Å";
    case 31: return IntText(s.m_REThreshold);
    case 32: return IntText(s.m_REInterval);
    case 33: return IntText(s.m_REType);
    case 34: return RealText(s.m_pE);
    case 35: return RealText(s.m_pX);
    case 36: return RealText(s.m_InteractionRadius) + " Å";
    case 37: return RealText(s.m_ThresholdEnergy) + " eV";
    case 38: return RealText(s.m_GhiLimit);
    case 39: return RealText(s.m_SimultaneousDistance);
    case 40: return RealText(s.m_SD2);
    case 41: return IntText(s.m_MaxIterationsPerImplant);
    case 42: return RealText(s.m_MaxDepth) + " Å";
    default: return {};
    }
}
