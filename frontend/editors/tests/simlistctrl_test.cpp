// The simulations list: its cells, columns, sort keys, header clicks, the
// layout of its fixed columns, and the commands it sends to the main frame.
#include "simlistctrl.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "appdocuments.h"
#include "appmessages.h"
#include "appprofile.h"
#include "registration.h"
#include "registry.h"
#include "scratch.h"
#include "screenshot.h"
#include "simlist.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

// Declared here and not taken from a header; SetUp calls both on a registry that is local to
// SetUp.
void RegisterSimList(CFrontEndRegistry& registry);
void RegisterSimTexts(CFrontEndRegistry& registry);

namespace {

// Sets the flag of each mark at kFirstMarkFlag + mark, plus flag 0, which the next
// UpdateSimulation(nullptr) reads as a request to rebuild the columns and then clears. The flags
// are only set, never cleared, so marks from earlier calls stay. Example: SetMarks({12, 3}) gives
// columns in mark order, "Error Tha" (3) at 6 and "Temperatura" (12) at 7.
void SetMarks(std::initializer_list<int> marks)
{
    for (int mark : marks) ParameterColumnFlags[static_cast<size_t>(kFirstMarkFlag + mark)] = true;
    ParameterColumnFlags[0] = true;
}

// The control is built on the open list, a recording bus and a column-settings record, so each
// test can read what the control posted and what it stored.
class SimListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ParameterColumnFlags and the string table are global. One test sets marks, another
        // switches the language, so each test starts from a reset of both.
        kyt::ResetStringTable();
        CFrontEndRegistry registry;
        RegisterSimList(registry);
        RegisterSimTexts(registry);
        ResetParameterColumnFlags();
        CSimulation::ResetNameCounter();
    }
    // The flags are cleared again so marks set here do not reach later tests that share the global
    // array.
    void TearDown() override { ResetParameterColumnFlags(); }

    // A simulation added to the open list (and, unless rowless, to the list control).
    CSimulation* Add(const std::string& name, int layers = 0, int subImplants = 0)
    {
        // Only the open list gets the simulation here. A row in the control comes from a separate
        // AddSimulation call, and the rowless test skips that call on purpose.
        auto sim = std::make_unique<CSimulation>(layers, subImplants, 0, false);
        sim->m_Name = name;
        // The raw pointer is taken before the unique_ptr goes to Add, which receives the pointer
        // itself.
        CSimulation* raw = sim.get();
        EXPECT_TRUE(m_sims.Add(sim, true));
        return raw;
    }
    // Names in display order. After a sort this order differs from the open list's order, which
    // m_sims.GetAt keeps.
    std::vector<std::string> RowNames() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < m_list.GetItemCount(); ++row) names.push_back(m_list.GetItemText(row, 0));
        return names;
    }
    // Each WM_SIM_SORTED must be posted, not sent, and must carry a compare function. Its value is
    // the sort parameter: the column, plus 100 when descending. Examples: column 0 ascending gives
    // 0, and column 6 descending gives 106.
    std::vector<std::int64_t> SortedParams() const
    {
        std::vector<std::int64_t> params;
        for (const auto& record : m_bus.Records())
            if (record.message.id == WM_SIM_SORTED) {
                EXPECT_EQ(record.delivery, CRecordingMessageBus::Delivery::Posted);
                EXPECT_TRUE(record.message.compare);
                params.push_back(record.message.value);
            }
        return params;
    }

    // Declared before m_list, as are m_bus and m_settings, so all three exist when the control's
    // constructor receives them and are destroyed after it.
    CSimList m_sims;
    CRecordingMessageBus m_bus;
    CColumnSettings m_settings;
    CSimListCtrl m_list{m_sims, m_bus, m_settings};
};

// Every parameter with a value of its own, two layers and three sub-implants.
void FillFixture(CSimulation& s)
{
    // Each parameter gets a value unlike the others, so a column that read the wrong field would
    // show a visibly wrong cell.
    s.m_WinA = 12.5;
    s.m_WinB = 7;
    s.m_ImplantationArea = 87.5;
    s.m_Cut_Tha = 0.001;
    s.m_Cut_Phi = 1e-7;
    s.m_ABC[0] = 1, s.m_ABC[1] = 0, s.m_ABC[2] = -1;
    s.m_FLAT[0] = 0, s.m_FLAT[1] = 1, s.m_FLAT[2] = 1;
    s.m_Layers[0]->m_Name = "Si";
    // The "%d" here and the "%s" in the damage file name check that names are shown as they are
    // and never used as a format string.
    s.m_Layers[1]->m_Name = "Ge 50%d";
    // The values cover several formats: integers print without a decimal part, 573.15 keeps its
    // digits, and 1e15 prints as "1e+15".
    const double energies[] = {10, 20, 30}, divergences[] = {0.5, 1, 0}, doses[] = {1e15, 2.5e14, 1e16},
                 temperatures[] = {300, 77, 573.15};
    const int ions[] = {200, 1000, 3}, noise[] = {0, 3, 6};
    for (size_t i = 0; i < 3; ++i) {
        CSubImp& imp = *s.m_SubImps[i];
        imp.m_ENERGY = energies[i];
        imp.m_Divergence = divergences[i];
        imp.m_NumberOfImplants = ions[i];
        imp.m_Dose = doses[i];
        imp.m_Temperature = temperatures[i];
        imp.m_RareEvent = noise[i];
    }
    s.m_RecombinationFactor = 0.25;
    s.m_KinchinPeaseConstant = 0.8;
    s.m_AmorphizationDensity = 0.15;
    s.m_DisplacementEnergy = 15;
    s.m_CutOffEnergy = 5;
    s.m_PreviousDamageFile = "old%s.dat";
    s.m_Stopping = 1;
    s.m_Ionization = 0;
    s.m_EnergySpread = 2;
    s.m_EnergySigma = 0.05;
    s.m_EnergyPercentage = 12;
    s.m_DivType = 1;
    s.m_Therm = true;
    s.m_LevelOfSimulation = 1;
    s.m_Randomize = false;
    s.m_Seed1 = 1234, s.m_Seed2 = -5;
    s.m_POS[0] = 0, s.m_POS[1] = 1.5, s.m_POS[2] = -2;
    s.m_REThreshold = 10;
    s.m_REInterval = 20;
    s.m_REType = 2;
    s.m_pE = 0.3;
    s.m_pX = 0.9;
    s.m_InteractionRadius = 2.7;
    s.m_ThresholdEnergy = 5;
    s.m_GhiLimit = 0.01;
    s.m_SimultaneousDistance = 0.6;
    s.m_SD2 = 1.2;
    s.m_MaxIterationsPerImplant = 100000;
    s.m_MaxDepth = 3000;
}

} // namespace

// Both rows are refreshed under the "C" locale and under a locale with a decimal comma, and every
// one of the kParameterMarks columns is compared with the table below.
TEST_F(SimListTest, AllFortyThreeParameterCellsOfAFixtureSimulation)
{
    struct Cell
    {
        const char* title;
        const char* text;
        // nullptr leaves the bare row unchecked. An empty string or a bare unit means a list with
        // no layers or sub-implants still shows its unit, such as " (cm^-2)".
        const char* textWithoutLayersOrImplants;
    };
    // The titles and cells as a user reads them (the fixture's values above).
    const Cell expected[kParameterMarks] = {
        {"Anchura Ventana", "12.5 Å", nullptr},
        {"Altura Ventana", "7 Å", nullptr},
        {"Área Implantación", "87.5 Å²", nullptr},
        {"Error Tha", "0.001 Å²", nullptr},
        {"Error Phi", "1e-07 Å²", nullptr},
        {"Eje de Profundidad", "(1,0,-1)", nullptr},
        {"Eje Vertical", "(0,1,1)", nullptr},
        {"Capa", "Si, Ge 50%d", ""},
        {"Energía", "10, 20, 30", ""},
        {"Divergencia", "0.5, 1, 0", ""},
        {"Número Iones", "200, 1000, 3", ""},
        {"Dosis", "1e+15, 2.5e+14, 1e+16 (cm^-2)", " (cm^-2)"},
        {"Temperatura", "300, 77, 573.15 K", " K"},
        {"Ruido", "0, 3, 6", ""},
        {"Recombinación", "0.25", nullptr},
        {"Kinchin-Pease", "0.8", nullptr},
        {"Densidad Crítica", "0.15", nullptr},
        {"Energ. Desplazamiento", "15", nullptr},
        {"Energ. Corte", "5", nullptr},
        {"Dañado Previo", "old%s.dat", nullptr},
        {"Modelo de Frenado", "Modelo Brandt-Kittagawa", nullptr},
        {"Curva de Ionización", "ZBL ionización", nullptr},
        {"Dispersión Energía", "2", nullptr},
        {"Sigma", "0.05", nullptr},
        {"Porcentaje", "12", nullptr},
        {"Divergencia Haz", "1", nullptr},
        {"Dependencia Temperatura", "1", nullptr},
        {"Nivel Simulación", "Seguir solo la trayectoria principal", nullptr},
        {"Aleatoriza", "0", nullptr},
        {"Semilla", "(1234, -5)", nullptr},
        {"Posición de Partida", "(0, 1.5, -2) Å", nullptr},
        {"Umbral Reducción Ruido", "10", nullptr},
        {"Intervalo Reducción Ruido", "20", nullptr},
        {"Tipo Reducción Ruido", "2", nullptr},
        {"Umbral Energía RR en Superficie", "0.3", nullptr},
        {"Porcentaje Profundidad RR en Superficie", "0.9", nullptr},
        {"Radio Interacción", "2.7 Å", nullptr},
        {"Energía Umbral", "5 eV", nullptr},
        {"Límite GHI", "0.01", nullptr},
        {"Distancia Simultáneos1", "0.6", nullptr},
        {"Distancia Simultáneos2", "1.2", nullptr},
        {"Máximas Iteraciones", "100000", nullptr},
        {"Máxima Profundidad", "3000 Å", nullptr},
    };
    // Two layers and three sub-implants match the indices that FillFixture writes.
    CSimulation* full = Add("full", 2, 3);
    FillFixture(*full);
    CSimulation* bare = Add("bare"); // no layer, no sub-implant
    m_list.AddSimulation(full);
    m_list.AddSimulation(bare);

    // Every mark is set, so with the six fixed columns the refresh builds 6 + kParameterMarks
    // columns.
    for (int mark = 0; mark < kParameterMarks; ++mark) SetMarks({mark});
    const char* locales[] = {"C", "es_ES.UTF-8"}; // numbers never take the locale's decimal comma
    for (const char* locale : locales) {
        // The current locale name is copied into a std::string because the pointer setlocale
        // returns can be overwritten by the next setlocale call.
        const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
        // A locale that is not installed is skipped, so the checks always run at least once, under
        // "C".
        if (!std::setlocale(LC_NUMERIC, locale)) continue;
        // The rebuild in the previous pass cleared flag 0, so it is set again to make this pass
        // rebuild the columns.
        ParameterColumnFlags[0] = true;
        m_list.UpdateSimulation(nullptr);
        std::setlocale(LC_NUMERIC, previous.c_str());
        ASSERT_EQ(m_list.GetColumnCount(), CSimListCtrl::kFixedColumns + kParameterMarks);
        // Rows are looked up by their item data, the simulation pointer, rather than assumed to be
        // in insertion order.
        const int fullRow = m_list.FindItem(reinterpret_cast<ListItemData>(full));
        const int bareRow = m_list.FindItem(reinterpret_cast<ListItemData>(bare));
        for (int mark = 0; mark < kParameterMarks; ++mark) {
            const int column = CSimListCtrl::kFixedColumns + mark;
            EXPECT_EQ(m_list.GetColumnTitle(column), expected[mark].title) << mark;
            EXPECT_EQ(m_list.GetItemText(fullRow, column), expected[mark].text) << mark << " " << locale;
            if (expected[mark].textWithoutLayersOrImplants) {
                EXPECT_EQ(m_list.GetItemText(bareRow, column), expected[mark].textWithoutLayersOrImplants) << mark;
            }
        }
    }
    EXPECT_EQ(m_list.GetColumnTitle(CSimListCtrl::kFixedColumns + kParameterMarks - 1), "Máxima Profundidad");
    // Parameter columns take a width per mark: 110 for mark 2 and 70 for mark 3.
    EXPECT_EQ(m_list.GetColumnWidth(CSimListCtrl::kFixedColumns + 2), 110);
    EXPECT_EQ(m_list.GetColumnWidth(CSimListCtrl::kFixedColumns + 3), 70);

    // Choices out of their range show nothing rather than a neighbour's text.
    full->m_Stopping = 3;
    // Mark 20 (stopping model) and mark 21 (ionization curve) show a choice's text by its index.
    // Index 3 for stopping and -1 for ionization give an empty cell, while ionization 3 has a text
    // of its own.
    full->m_Ionization = -1;
    EXPECT_EQ(CSimListCtrl::MarkCell(*full, 20), "");
    EXPECT_EQ(CSimListCtrl::MarkCell(*full, 21), "");
    full->m_Ionization = 3;
    EXPECT_EQ(CSimListCtrl::MarkCell(*full, 21), "MP ionización");
}

TEST_F(SimListTest, FixedColumnsShowRunStateStartTimeAndElapsedTime)
{
    struct Elapsed
    {
        std::int64_t seconds;
        const char* text;
    };
    // Days are not padded and hours, minutes and seconds take two digits. Example: 93725 s =
    // 1·86400 + 2·3600 + 2·60 + 5, which gives "1d02h02m05s".
    for (const Elapsed& e : {Elapsed{93725, "1d02h02m05s"}, Elapsed{0, "0d00h00m00s"}, Elapsed{59, "0d00h00m59s"},
                             Elapsed{86399, "0d23h59m59s"}, Elapsed{86400 * 12 + 3600, "12d01h00m00s"}})
        EXPECT_EQ(CSimListCtrl::FormatElapsed(e.seconds), e.text) << e.seconds;
    // A start time of zero means "never started" and shows an empty cell.
    EXPECT_EQ(CSimListCtrl::FormatStartTime(0), "");

    CSimulation* sim = Add("uno");
    sim->m_Run->m_Version.m_Name = "v2.1";
    m_list.AddSimulation(sim);
    EXPECT_EQ(m_list.GetColumnCount(), CSimListCtrl::kFixedColumns) << "no marks: the six fixed columns";
    const char* titles[] = {"Nombre", "Estado", "Host Remoto", "Versión", "Hora Inicio", "Hora Fin"};
    const int widths[] = {110, 80, 110, 110, 105, 105};
    // The width must be strictly larger than the title as drawn in the header font, so no title is
    // cut off.
    const QFontMetrics header(m_list.horizontalHeader()->font());
    for (int c = 0; c < CSimListCtrl::kFixedColumns; ++c) {
        EXPECT_EQ(m_list.GetColumnTitle(c), titles[c]);
        // The listed width, or more where the font needs it.
        EXPECT_GE(m_list.GetColumnWidth(c), widths[c]);
        EXPECT_GT(m_list.GetColumnWidth(c), header.horizontalAdvance(QString::fromUtf8(titles[c]))) << titles[c];
    }
    // The widths a column needs to show its cells whole, as the view itself
    // measures them.
    const auto needed = [this](int column) {
        // QTableView's override of sizeHintForColumn is protected. The call goes through the
        // public base declaration and still dispatches to the view's override.
        return static_cast<const QAbstractItemView&>(m_list).sizeHintForColumn(column);
    };
    EXPECT_EQ(m_list.GetItemText(0, 0), "uno");
    EXPECT_EQ(m_list.GetItemText(0, 1), sim->m_Run->GetStatusText());
    // A run with its default settings shows "Local" in the host column rather than a host name.
    EXPECT_EQ(m_list.GetItemText(0, 2), "Local");
    EXPECT_EQ(m_list.GetItemText(0, 3), "v2.1");
    EXPECT_EQ(m_list.GetItemText(0, 4), "") << "start time 0";
    EXPECT_EQ(m_list.GetItemText(0, 5), "") << "no end time yet";
    EXPECT_EQ(m_list.GetItemImage(0), CSimListCtrl::ImageIdle);

    // Running: started, no end time; the elapsed time of an earlier run stays hidden.
    sim->m_Run->m_State = CSimRun::Running;
    sim->m_Run->m_StartTime = 1'700'000'000;
    sim->m_Run->m_Duration = 500;
    m_list.UpdateSimulation(sim);
    // The expected text is the start time in local time, formatted with strftime's "%c", as the
    // list formats it.
    std::tm local{};
    const std::time_t start = 1'700'000'000;
    localtime_r(&start, &local);
    char expected[256];
    std::strftime(expected, sizeof expected, "%c", &local);
    EXPECT_EQ(m_list.GetItemText(0, 4), expected);
    EXPECT_EQ(m_list.GetItemText(0, 5), "");
    EXPECT_EQ(m_list.GetItemImage(0), CSimListCtrl::ImageRunning);
    // "Simulando" and the start time are shown whole.
    EXPECT_GE(m_list.GetColumnWidth(1), needed(1)) << m_list.GetItemText(0, 1);
    EXPECT_GE(m_list.GetColumnWidth(4), needed(4)) << m_list.GetItemText(0, 4);

    // Only a finished run shows its elapsed time, taken from m_Duration and formatted as above.
    sim->m_Run->m_State = CSimRun::Finished;
    sim->m_Run->m_EndTime = 1'700'093'725;
    sim->m_Run->m_Duration = 93725;
    m_list.UpdateSimulation(sim);
    EXPECT_EQ(m_list.GetItemText(0, 5), "1d02h02m05s");
    EXPECT_EQ(m_list.GetItemImage(0), CSimListCtrl::ImageFinished);
    for (int c = 1; c < CSimListCtrl::kFixedColumns; ++c)
        EXPECT_GE(m_list.GetColumnWidth(c), needed(c)) << m_list.GetItemText(0, c);

    // A batch run shows the running icon, although the command tests below treat it as not
    // running.
    sim->m_Run->m_State = CSimRun::InBatch;
    m_list.UpdateSimulation(sim);
    EXPECT_EQ(m_list.GetItemImage(0), CSimListCtrl::ImageRunning) << "a batch run shows the running icon";
}

// The cases run in order on the same two simulations, and each setUp adds to the state left by the
// cases before it. The cases with an empty setUp repeat the previous state with 100 added to the
// parameter, to test the descending order.
TEST_F(SimListTest, CompareKeysOfEachColumn)
{
    CSimulation* a = Add("alpha");
    CSimulation* b = Add("Beta");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only column 6 has a numeric key. Column 7, and any column beyond the marks, compares as
    // equal, so a sort leaves those rows in their order.
    SetMarks({0, 7}); // columns 6 (WinA, numeric) and 7 (layers: no order)
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        std::int64_t param;
        int sign;
    };
    // Only the sign of the comparison is checked, because the comparator may return any magnitude.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    const Case cases[] = {
        {"names without regard to case", [] {}, 0, -1},
        {"descending negates", [] {}, 100, 1},
        {"equal names apart from case", [&] { b->m_Name = "ALPHA"; }, 0, 0},
        {"run states as numbers", [&] { a->m_Run->m_State = 3, b->m_Run->m_State = 1; }, 1, 1},
        {"hosts without regard to case", [&] { a->m_Run->m_Local = false, b->m_Run->m_Local = false;
                                                 // Hosts are compared only when both runs are remote.
                                                 // Ignoring case, "zeta" sorts after "Alfa", so the
                                                 // result is +1.
                                                 std::strcpy(a->m_Run->m_Settings.HostName, "zeta");
                                                 std::strcpy(b->m_Run->m_Settings.HostName, "Alfa"); }, 2, 1},
        {"versions with regard to case", [&] { a->m_Run->m_Version.m_Name = "v1"; b->m_Run->m_Version.m_Name = "V1"; }, 3, 1},
        {"a missing version sorts last", [&] { a->m_Run->m_Version.m_Name = ""; b->m_Run->m_Version.m_Name = "v"; }, 3, 1},
        {"... first when descending", [] {}, 103, -1},
        {"start times", [&] { a->m_Run->m_StartTime = -5, b->m_Run->m_StartTime = 7; }, 4, -1},
        {"elapsed times", [&] { a->m_Run->m_Duration = 1LL << 40, b->m_Run->m_Duration = 3; }, 5, 1},
        {"WinA numerically", [&] { a->m_WinA = 9, b->m_WinA = 10; }, 6, -1},
        {"WinA descending", [] {}, 106, 1},
        {"NaN is equal to anything", [&] { a->m_WinA = nan; }, 6, 0},
        {"NaN descending too", [] {}, 106, 0},
        {"other parameter columns keep the order", [&] { a->m_Layers.clear(); }, 7, 0},
        {"... in both directions", [] {}, 107, 0},
        {"a column that does not exist", [] {}, 30, 0},
    };
    // Each case is also run with the arguments swapped to check that the order is antisymmetric.
    // Equal cases must give 0 both ways.
    for (const Case& c : cases) {
        c.setUp();
        EXPECT_EQ(sign(CSimListCtrl::CompareSimulations(a, b, c.param)), c.sign) << c.what;
        EXPECT_EQ(sign(CSimListCtrl::CompareSimulations(b, a, c.param)), -c.sign) << c.what << " (swapped)";
    }
}

TEST_F(SimListTest, HeaderClicksSortFlipTheArrowStoreTheSortAndTellTheFrame)
{
    // Initialize applies the stored sort to the header. The rows added afterwards keep their
    // insertion order until a sort happens.
    m_list.Initialize();
    for (const char* name : {"b", "C", "a"}) m_list.AddSimulation(Add(name));
    m_list.resize(800, 200);
    m_list.show();
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"b", "C", "a"})) << "refreshes do not reorder";
    EXPECT_EQ(SortedParams(), (std::vector<std::int64_t>{0, 0, 0})) << "each refresh posts the sort";
    // The posts from the three additions are cleared, so each click's post can be counted on its
    // own.
    m_bus.Clear();

    QHeaderView* header = m_list.horizontalHeader();
    auto click = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &press);
        QApplication::sendEvent(header->viewport(), &release);
    };
    click(0); // the current sort column: the direction flips
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"C", "b", "a"}));
    EXPECT_FALSE(m_settings.SortAscending);
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // One post per click: 100 means column 0, descending.
    EXPECT_EQ(SortedParams(), (std::vector<std::int64_t>{100}));

    click(0);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_TRUE(m_settings.SortAscending);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    // The start times are chosen so that ascending order by start (10, 20, 30) gives C, a, b,
    // unlike both name orders.
    m_sims.GetAt(0)->m_Run->m_StartTime = 30; // b
    m_sims.GetAt(1)->m_Run->m_StartTime = 10; // C
    m_sims.GetAt(2)->m_Run->m_StartTime = 20; // a
    // This click flips column 0 back to descending (it posts 100). The click on column 4 then
    // starts that column ascending and posts 4.
    click(0);
    click(4); // another column: ascending
    EXPECT_EQ(m_settings.SortItem, 4);
    EXPECT_TRUE(m_settings.SortAscending);
    EXPECT_EQ(header->sortIndicatorSection(), 4);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_EQ(SortedParams(), (std::vector<std::int64_t>{100, 0, 100, 4}));

    // GetSortInfo hands out the comparator and parameter that other views, such as the shared
    // tree, use to sort the same way. Example: GetAt(1) is C (start 10) and GetAt(0) is b (start
    // 30), so the result is negative.
    SimCompare compare;
    std::int64_t param = -1;
    m_list.GetSortInfo(compare, param);
    EXPECT_EQ(param, 4);
    EXPECT_LT(compare(m_sims.GetAt(1), m_sims.GetAt(0), param), 0);

    // A new list starts with the stored sort: arrow and order.
    m_settings.SortAscending = false;
    // The new list sorts by the stored settings, column 4 descending, once Initialize runs after
    // its rows are added, so b (start 30) comes first.
    CSimListCtrl again(m_sims, m_bus, m_settings);
    for (size_t i = 0; i < m_sims.GetCount(); ++i) again.AddSimulation(m_sims.GetAt(i));
    again.Initialize();
    EXPECT_EQ(again.horizontalHeader()->sortIndicatorSection(), 4);
    EXPECT_EQ(again.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(again.GetItemText(0, 0), "b");
}

TEST_F(SimListTest, MarksRebuildTheColumnsOnceAndTheFixedColumnsKeepTheirLayout)
{
    // In fatal mode, any breach of the model's consistency during the column rebuilds aborts the
    // test.
    QAbstractItemModelTester tester(m_list.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // These settings are set before Initialize, which applies them. A width of 60 for column 4
    // must hold even though a start time would need more room.
    m_settings.Widths[1] = 150;
    m_settings.Widths[4] = 60; // narrower than the start time needs: the user's choice still holds
    m_settings.Order = {0, 2, 1, 3, 4, 5};
    m_settings.Hidden[3] = 1;
    m_list.Initialize();
    CSimulation* sim = Add("uno");
    m_list.AddSimulation(sim);
    EXPECT_EQ(m_list.GetColumnWidth(1), 150);
    EXPECT_EQ(m_list.GetColumnWidth(4), 60);
    EXPECT_EQ(m_list.GetColumnPosition(2), 1);
    EXPECT_TRUE(m_list.IsColumnHidden(3));

    // The rebuild adds marked columns after the six fixed ones and leaves their stored widths,
    // order and hidden state alone.
    SetMarks({12, 3});
    m_list.UpdateSimulation(nullptr);
    ASSERT_EQ(m_list.GetColumnCount(), 8);
    EXPECT_EQ(m_list.GetColumnTitle(6), "Error Tha");
    EXPECT_EQ(m_list.GetColumnTitle(7), "Temperatura");
    // Flag 0 is cleared by the rebuild itself, so a refresh without new marks does not rebuild
    // again.
    EXPECT_FALSE(ParameterColumnFlags[0]) << "the rebuild clears the flag";

    // A mark between the two: its column goes where the marks put it.
    m_list.SetColumnWidth(1, 123); // the user's change survives the rebuild
    // Marks 12 and 3 are still set, so there are three marks now. Mark 5 sorts between them, which
    // moves "Temperatura" to column 8.
    SetMarks({5});
    m_list.UpdateSimulation(nullptr);
    ASSERT_EQ(m_list.GetColumnCount(), 9);
    EXPECT_EQ(m_list.GetColumnTitle(7), "Eje de Profundidad");
    EXPECT_EQ(m_list.GetColumnWidth(1), 123);
    EXPECT_EQ(m_list.GetColumnPosition(2), 1);
    EXPECT_TRUE(m_list.IsColumnHidden(3));

    // Stored into the preferences, through the profile and back into a new list.
    ScratchFolder folder;
    // The registry lives in a scratch folder, so saving the settings does not touch the real
    // preferences.
    kyt::CRegistryStore store(folder / "registry");
    CAppProfile profile(&store);
    // The live layout, including the width 123 set by hand, is copied into m_settings first.
    // Otherwise Save would write the older 150.
    m_list.StoreColumnSettings();
    ASSERT_TRUE(m_settings.Save(profile));
    CColumnSettings read;
    read.Load(profile);
    CSimListCtrl again(m_sims, m_bus, read);
    again.Initialize();
    again.AddSimulation(sim);
    EXPECT_EQ(again.GetColumnWidth(1), 123);
    EXPECT_EQ(again.GetColumnPosition(2), 1);
    EXPECT_TRUE(again.IsColumnHidden(3));
    // A column that was hidden when the settings were saved comes back at its listed width of 110.
    again.ShowColumn(3);
    EXPECT_EQ(again.GetColumnWidth(3), 110);
}

// The rows are first and last, but the open list holds first, rowless, last. A refresh walks the
// open list and stops at the simulation that has no row.
TEST_F(SimListTest, ARefreshStopsAtASimulationWithoutARow)
{
    CSimulation* first = Add("first");
    m_list.AddSimulation(first);
    m_bus.Clear();
    CSimulation* rowless = Add("rowless");
    CSimulation* last = Add("last");
    (void)rowless;
    // This adds a row without AddSimulation, so its other cells stay empty until a refresh reaches
    // it.
    m_list.InsertItem(m_list.GetItemCount(), "last", reinterpret_cast<ListItemData>(last));
    first->m_Name = "renamed";
    m_list.UpdateSimulation(nullptr);
    EXPECT_EQ(m_list.GetItemText(0, 0), "renamed") << "rows before it are refreshed";
    EXPECT_EQ(m_list.GetItemText(1, 1), "") << "rows after it are not";
    // The refresh stopped early, so it posted no sort.
    EXPECT_TRUE(SortedParams().empty());

    // Removing the row of the only selected-able rows' first leaves one row and no selection;
    // removing a simulation without a row changes nothing.
    m_list.RemoveSimulation(rowless); // no row: nothing happens
    m_list.RemoveSimulation(first);
    EXPECT_EQ(m_list.GetItemCount(), 1);
    EXPECT_EQ(m_list.GetSelectedSimulation(), nullptr);
}

TEST_F(SimListTest, ContextMenuCommandsSendTheirMessagesForTheSelectedSimulation)
{
    kyt::CRecordingUIService ui;
    // While this object is in scope, message boxes and file dialogs go to the recording service
    // instead of the screen.
    kyt::ScopedUIService scoped(ui);
    CSimulation* sim = Add("uno");
    m_list.AddSimulation(sim);
    std::vector<int> frameCommands;
    // Commands the list does not handle itself are passed to this hook instead of the bus.
    m_list.frameCommand = [&](int id) { frameCommands.push_back(id); };
    m_bus.Clear();

    // Nothing selected: only "Nueva" is enabled, and commands do nothing.
    auto menuOf = [&] {
        std::vector<std::pair<std::string, bool>> items;
        const std::unique_ptr<QMenu> menu = m_list.MakeContextMenu();
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) items.emplace_back(action->text().toStdString(), action->isEnabled());
        return items;
    };
    using Items = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(menuOf(), (Items{{"&Propiedades", false}, {"Iniciar", false}, {"Detener", false},
                               {"Eliminar Simulación", false}, {"Nueva", true}, {"Guardar Como...", false},
                               {"Duplicar", false}}))
        << "the tree's result and graph items are never shown";
    // With nothing selected, none of these commands puts anything on the bus.
    for (int id : {160, 161, 162, 163, 166, 182}) m_list.OnCommand(id);
    EXPECT_TRUE(m_bus.Records().empty());

    m_list.SelectSimulation(sim);
    ASSERT_EQ(m_list.GetSelectedSimulation(), sim);
    EXPECT_EQ(menuOf(), (Items{{"&Propiedades", true}, {"Iniciar", true}, {"Detener", false},
                               {"Eliminar Simulación", true}, {"Nueva", true}, {"Guardar Como...", true},
                               {"Duplicar", true}}));
    // Each bus message is sent, not posted, and names the selected simulation. 57600 reaches only
    // the frame hook.
    for (int id : {160, 161, 162, 166, 163, 57600}) m_list.OnCommand(id);
    std::vector<AppMessageId> sent;
    for (const auto& r : m_bus.Records()) {
        EXPECT_EQ(r.delivery, CRecordingMessageBus::Delivery::Sent);
        EXPECT_EQ(r.message.simulation, sim);
        sent.push_back(r.message.id);
    }
    EXPECT_EQ(sent, (std::vector<AppMessageId>{WM_SIM_PROPERTIES, WM_SIM_START, WM_SIM_DUPLICATE, WM_SIM_DELETE}))
        << "stop is not sent for a simulation that is not running";
    // The properties message carries 0, the page the sheet opens on.
    EXPECT_EQ(m_bus.Records()[0].message.value, 0) << "first page";
    EXPECT_EQ(frameCommands, (std::vector<int>{57600}));

    // Running: properties refused with a message, start disabled, stop sent.
    m_bus.Clear();
    sim->m_Run->m_State = CSimRun::Running;
    // While the simulation runs, start is disabled and stop is enabled.
    EXPECT_FALSE(m_list.IsCommandEnabled(161));
    EXPECT_TRUE(m_list.IsCommandEnabled(162));
    m_list.OnCommand(160);
    m_list.OnCommand(161);
    m_list.OnCommand(162);
    // Properties is refused with a single information box and nothing on the bus, so stop is the
    // only message sent.
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "Debe estar la simulación detenida");
    EXPECT_EQ(ui.Messages()[0].caption, "Propiedades");
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Information);
    ASSERT_EQ(m_bus.Ids(), (std::vector<AppMessageId>{WM_SIM_STOP}));

    // A batch run counts as not running.
    sim->m_Run->m_State = CSimRun::InBatch;
    EXPECT_TRUE(m_list.IsCommandEnabled(161));
    EXPECT_FALSE(m_list.IsCommandEnabled(162));

    // English menu texts come from the program's own table.
    kyt::SetInterfaceLanguage(kyt::Language::English);
    EXPECT_EQ(menuOf().front().first, "&Properties");
    EXPECT_EQ(menuOf()[3].first, "Remove Simulation");
}

TEST_F(SimListTest, DoubleClicksAndThePKeyAskTheFrame)
{
    CSimulation* sim = Add("uno");
    m_list.AddSimulation(sim);
    m_list.resize(700, 300);
    m_list.show();
    std::vector<int> frameCommands;
    m_list.frameCommand = [&](int id) { frameCommands.push_back(id); };
    m_bus.Clear();

    auto doubleClick = [&](QPoint at) {
        QMouseEvent e(QEvent::MouseButtonDblClick, at, m_list.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_list.viewport(), &e);
    };
    // A double-click on any cell of a row asks for that row's properties, here on the host column.
    doubleClick(m_list.visualRect(m_list.model()->index(0, 2)).center());
    ASSERT_EQ(m_bus.Ids(), (std::vector<AppMessageId>{WM_SIM_PROPERTIES}));
    EXPECT_EQ(m_bus.Records()[0].message.simulation, sim);
    // A double-click on empty space goes to the frame hook as 57600, the same id the context-menu
    // test forwards there.
    doubleClick(QPoint(20, m_list.viewport()->height() - 5)); // below the rows
    EXPECT_EQ(frameCommands, (std::vector<int>{57600}));

    m_bus.Clear();
    m_list.SelectSimulation(sim);
    // The list ignores P with Control held and leaves the key to the frame. Plain P opens the
    // properties of the selected row.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier, "p");
    QApplication::sendEvent(&m_list, &shifted);
    EXPECT_TRUE(m_bus.Records().empty()) << "Ctrl+P is the frame's print";
    QKeyEvent p(QEvent::KeyPress, Qt::Key_P, Qt::NoModifier, "p");
    QApplication::sendEvent(&m_list, &p);
    EXPECT_EQ(m_bus.Ids(), (std::vector<AppMessageId>{WM_SIM_PROPERTIES}));
}

TEST_F(SimListTest, ScreenshotNineColumnsOneHiddenSortedDescending)
{
    SetMarks({0, 8, 12});
    const char* names[] = {"implante_B", "Arsenico-60keV", "boro.bajo"};
    const double winA[] = {20, 54.3, 10};
    for (int i = 0; i < 3; ++i) {
        CSimulation* sim = Add(names[i], 1, 2);
        sim->m_WinA = winA[i];
        sim->m_SubImps[0]->m_ENERGY = 1000 * (i + 1);
        sim->m_Run->m_Version.m_Name = "tracksim 2.4";
        m_list.AddSimulation(sim);
    }
    m_sims.GetAt(0)->m_Run->m_State = CSimRun::Running;
    m_sims.GetAt(0)->m_Run->m_StartTime = 1'765'700'000;
    m_sims.GetAt(1)->m_Run->m_State = CSimRun::Finished;
    m_sims.GetAt(1)->m_Run->m_StartTime = 1'765'600'000;
    m_sims.GetAt(1)->m_Run->m_EndTime = 1'765'693'725;
    m_sims.GetAt(1)->m_Run->m_Duration = 93725;
    // The marks set above take effect at this refresh, which builds nine columns. Initialize then
    // applies the stored sort.
    m_list.UpdateSimulation(nullptr);
    m_list.Initialize();
    ASSERT_EQ(m_list.GetColumnCount(), 9);
    m_list.HideColumn(2); // "Host Remoto"
    // Column 6 is already stored as ascending, so a single click flips it to descending and the
    // sort parameter becomes 106. By WinA the rows then read 54.3, 20, 10.
    m_settings.SortItem = 6;
    m_settings.SortAscending = true;
    m_list.resize(1100, 160);
    m_list.show();
    QHeaderView* header = m_list.horizontalHeader();
    const QPoint at(header->sectionViewportPosition(6) + 10, header->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, header->viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &press);
    QApplication::sendEvent(header->viewport(), &release);
    EXPECT_EQ(m_list.SortParam(), 106);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Arsenico-60keV", "implante_B", "boro.bajo"}));
    m_list.SelectSimulation(m_sims.GetAt(0));
    m_list.setFocus();
    EXPECT_FALSE(SaveScreenshot(m_list, "sim_list_sorted_descending").empty());
}

TEST_F(SimListTest, SaveAsAsksForAFileAndTheRowTakesTheNewName)
{
    ScratchFolder folder;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scoped(ui);
    // The writer is stubbed so that only the .sim file is written. The previous writer is restored
    // after both commands.
    const InputFileWriter previous = SetInputFileWriter([](const CSimulation&, const std::string&) { return true; });
    CSimulation* sim = Add("uno");
    m_list.AddSimulation(sim);
    m_list.SelectSimulation(sim);

    // A dialog that returns no file cancels Save As and leaves the name alone.
    ui.QueueFile(std::nullopt); // cancelled: nothing changes
    m_list.OnCommand(182);
    EXPECT_EQ(m_list.GetItemText(0, 0), "uno");
    ui.QueueFile(folder / "nuevo.sim");
    m_list.OnCommand(182);
    SetInputFileWriter(previous);
    // One file dialog per attempt, the cancelled one included.
    ASSERT_EQ(ui.Calls().size(), 2u);
    EXPECT_EQ(ui.Calls()[1].kind, kyt::CRecordingUIService::Kind::FileDialog);
    EXPECT_TRUE(std::filesystem::exists(folder / "nuevo.sim"));
    // The row takes its new name from the chosen file's stem.
    EXPECT_EQ(m_list.GetItemText(0, 0), "nuevo");
    sim->m_PathName.clear(); // not saved again when the list closes
}
