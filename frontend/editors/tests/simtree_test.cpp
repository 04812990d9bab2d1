// The simulations tree: what it shows of a simulation, its boxes and marks,
// what a double click and its commands ask of the main frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include "appmessages.h"
#include "folders.h"
#include "graphs.h"
#include "parametermarks.h"
#include "scratch.h"
#include "simtreebuilder.h"
#include "simtreectrl.h"
#include "simtexts.h"
#include "simtreestrings.h"
#include "simulation.h"
#include "stringtable.h"
#include "uiservice.h"

namespace {

class SimTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        ASSERT_TRUE(kyt::AddBuiltInStrings(SimTreeStrings()));
        ASSERT_TRUE(kyt::AddBuiltInStrings(SimSharedStrings()));
        ResetParameterColumnFlags();
        MarkedParameterCount = 0;
    }
    void TearDown() override
    {
        ResetParameterColumnFlags();
        kyt::ResetStringTable();
    }

    // The texts of an item's children.
    static std::vector<std::string> Texts(const QTreeWidgetItem* item)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < item->childCount(); ++i)
            texts.push_back(item->child(i)->text(0).toStdString());
        return texts;
    }
    static std::vector<std::string> Texts(const std::vector<SimTreeNode>& nodes)
    {
        std::vector<std::string> texts;
        for (const auto& node : nodes)
            texts.push_back(node.text);
        return texts;
    }
    // The first item, depth first, whose text starts with prefix.
    static QTreeWidgetItem* Find(QTreeWidgetItem* below, const std::string& prefix)
    {
        for (int i = 0; i < below->childCount(); ++i) {
            QTreeWidgetItem* child = below->child(i);
            if (child->text(0).toStdString().rfind(prefix, 0) == 0) return child;
            if (QTreeWidgetItem* found = Find(child, prefix)) return found;
        }
        return nullptr;
    }
    static std::vector<QTreeWidgetItem*> FindAll(QTreeWidgetItem* below, const std::string& prefix)
    {
        std::vector<QTreeWidgetItem*> all;
        for (int i = 0; i < below->childCount(); ++i) {
            QTreeWidgetItem* child = below->child(i);
            if (child->text(0).toStdString().rfind(prefix, 0) == 0) all.push_back(child);
            auto more = FindAll(child, prefix);
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scopedUi{m_ui};
    CRecordingMessageBus m_bus;
};

// A simulation with one element, one layer of two sites, two sub-implants
// (the second with projectiles, Miller direction and dose splitting) and a
// specific potential.
std::unique_ptr<CSimulation> Fixture()
{
    auto sim = std::make_unique<CSimulation>(1, 2, 1, false);
    sim->m_Name = "Fixture";
    auto si = std::make_unique<CElem>();
    si->m_Symbol = "Si";
    si->m_Z = 14;
    si->m_Debye = 645;
    si->m_Isotopes.push_back(std::make_unique<CIsotop>("Si", 28.0855f));
    sim->m_Elements.push_back(std::move(si));
    sim->m_Layers[0]->m_Cells[0]->m_Atom1 = 1;
    CSubImp& second = *sim->m_SubImps[1];
    second.m_Projectiles = {1, 0};
    second.m_Miller = true;
    second.m_DoseSplitting = true;
    second.m_DoseDistribution = {1e14, 2e14};
    second.m_RemainingDose = 7e14;
    second.m_ENERGY = 5000;
    sim->m_SpecPots[0]->m_Atom1 = 1;
    sim->m_SpecPots[0]->m_Atom2 = 3;
    sim->m_SpecPots[0]->m_Screening = 2;
    return sim;
}

TEST_F(SimTree, BuilderLaysOutEverySimulationPart)
{
    auto sim = Fixture();
    SetMark(0, true);
    const SimTreeNode root = BuildSimulationTree(*sim);
    EXPECT_EQ(root.text, "Fixture");
    EXPECT_TRUE(root.bold);
    EXPECT_EQ(Texts(root.children), (std::vector<std::string>{"Propiedades", "Salida", "Ficheros", "Gráficas",
                                                                "Gráficas 3D"}));
    const auto& categories = root.children[0].children;
    EXPECT_EQ(Texts(categories),
              (std::vector<std::string>{"Principal", "Átomos", "Material Blanco", "Implantes", "Dañado",
                                        "Frenado y Potenciales", "Salidas", "Avanzado", "Avanzado 2"}));
    EXPECT_EQ(Texts(categories[0].children),
              (std::vector<std::string>{"Anchura Ventana: 5.431 Å", "Altura Ventana: 5.431 Å",
                                        "Área Implantación: 100 Å²", "Error Tha: 0 Å²", "Error Phi: 0 Å²",
                                        "Eje de Profundidad: (1, 0, 0)", "Eje Vertical: (0, 1, 0)"}));
    EXPECT_EQ(categories[0].children[0].state, SimTreeState::Ticked);
    EXPECT_EQ(categories[0].children[1].state, SimTreeState::Empty);
    EXPECT_EQ(categories[0].children[6].mark, 6);

    const SimTreeNode& element = categories[1].children.at(0);
    EXPECT_EQ(element.text, "Si (Z=14, M=28.0855)");
    EXPECT_EQ(Texts(element.children),
              (std::vector<std::string>{"Número Atómico: 14", "Masa Atómica: 28.0855 uma", "Debye Temp: 645 K"}));

    const SimTreeNode& layer = categories[2].children.at(0);
    EXPECT_EQ(layer.text, "Capa 1: Silicio");
    EXPECT_EQ(layer.mark, 7);
    EXPECT_EQ(Texts(layer.children),
              (std::vector<std::string>{"Estado: Cristalino", "XMin: 0 - 1e+10 Å", "EDTCreate: No, \"\"",
                                        "Parámetro de red: (5.431, 5.431, 5.431) Å",
                                        "Ángulos: (90 º, 90 º, 90º)", "Cristal"}));
    const SimTreeNode& site = layer.children[5].children.at(0);
    EXPECT_EQ(site.text, "Celda 1");
    EXPECT_EQ(Texts(site.children),
              (std::vector<std::string>{"Átomo (x): Si", "Átomo (1-x): Undefined", "Ratio Átomo:x= 1",
                                        "Centrado: Centrado de cara", "Coordenadas(XYZ): (0, 0, 0)",
                                        "Energía Desp.(x): 15 eV", "Energía Desp.(1-x): 15 eV"}));

    EXPECT_EQ(Texts(categories[3].children), (std::vector<std::string>{"Sub-Implante 1", "Sub-Implante 2"}));
    EXPECT_EQ(Texts(categories[3].children[0].children),
              (std::vector<std::string>{"Energía: 2000 eV", "Proyectiles", "Dirección (Ángulos): (0 º, 0 º)",
                                        "Divergencia: 0 º", "Número Iones: 200", "Dosis: 1e+15 (cm^-2)",
                                        "Temperatura: 300 K", "Ruido: 0", "RS0", "División Dosis: Desactivado"}));
    const auto& second = categories[3].children[1].children;
    EXPECT_EQ(Texts(second),
              (std::vector<std::string>{"Energía: 5000 eV", "Proyectiles", "Dirección (Indices Miller): (1, 0, 0)",
                                        "Divergencia: 0 º", "Número Iones: 200", "Dosis: 1e+15 (cm^-2)",
                                        "Temperatura: 300 K", "Ruido: 0", "RS0", "División Dosis: Activado",
                                        "Distribución Dosis", "Distrib.Dosis Res.: 7e+14 (cm^-2)"}));
    EXPECT_EQ(Texts(second[1].children), (std::vector<std::string>{"Proyectil 1: Si", "Proyectil 2: Undefined"}));
    EXPECT_EQ(Texts(second[8].children), (std::vector<std::string>{"Capa 1: 1.85"}));
    EXPECT_EQ(Texts(second[10].children), (std::vector<std::string>{"Distribución Dosis 1: 1e+14 (cm^-2)",
                                                                      "Distribución Dosis 2: 2e+14 (cm^-2)"}));
    EXPECT_EQ(second[2].mark, -1);
    EXPECT_EQ(second[2].state, SimTreeState::Icon);

    EXPECT_EQ(categories[4].children.size(), 6u);
    const auto& stopping = categories[5].children;
    EXPECT_EQ(Texts(stopping), (std::vector<std::string>{"Modelo de Frenado: Nuestro Modelo",
                                                         "Curva de Ionización: BK ionización", "Apantallamientos"}));
    EXPECT_EQ(Texts(stopping[2].children[0].children),
              (std::vector<std::string>{"Z1: Si", "Z2: Undefined", "Tipo: 2"}));
    EXPECT_EQ(categories[6].children.size(), 13u);
    EXPECT_EQ(categories[6].children[4].text, "Fichero de salida: ");
    EXPECT_EQ(categories[7].children[7].text, "Semillas: (1234, 5678)");
    EXPECT_EQ(categories[7].children[5].text, "Nivel Simulación: Seguir todas las cascadas");
    EXPECT_EQ(Texts(categories[8].children),
              (std::vector<std::string>{"Radio Interacción: 2.7155 Å", "Energía Umbral: 10 eV", "Límite GHI: 0.1",
                                        "Distancia Simultáneos1: 0.5", "Distancia Simultáneos2: 0.25",
                                        "Máximas Iteraciones: 100000", "Máxima Profundidad: 1e+10 Å"}));
    EXPECT_EQ(Texts(root.children[1].children), (std::vector<std::string>{"Standard", "Error"}));

    // Every mark has its leaves, each under the category its parameter belongs to.
    std::vector<int> leaves(kParameterMarks, 0);
    std::function<void(const SimTreeNode&)> count = [&](const SimTreeNode& node) {
        if (node.mark >= 0) ++leaves[static_cast<size_t>(node.mark)];
        for (const auto& child : node.children)
            count(child);
    };
    count(root);
    for (int mark = 0; mark < kParameterMarks; ++mark)
        EXPECT_EQ(leaves[static_cast<size_t>(mark)], mark >= 8 && mark <= 13 ? 2 : 1) << "mark " << mark;
}

TEST_F(SimTree, WithoutLayersOrSubImplantsTheirMarksAreNotCounted)
{
    CSimulation bare;
    for (int mark : {0, 7, 8, 13, 42})
        SetMark(mark, true);
    const SimTreeNode root = BuildSimulationTree(bare);
    const auto& categories = root.children[0].children;
    EXPECT_TRUE(categories[2].children.empty());
    EXPECT_TRUE(categories[3].children.empty());
    EXPECT_TRUE(categories[1].children.empty());
    EXPECT_EQ(Texts(categories[5].children).size(), 2u) << "no screenings node without potentials";
    EXPECT_EQ(CountShownMarks(bare), 2);
    auto full = Fixture();
    EXPECT_EQ(CountShownMarks(*full), 5);
}

TEST_F(SimTree, NameTestsLookAtWholePieces)
{
    const struct
    {
        const char* name;
        bool histo3D;
        bool graphic3D;
    } cases[] = {
        {"Ion.01.histo3D.bin", true, false},   {"Ion.01.histo3D.dat", false, false},
        {"Ion.01.histo3d.bin", false, false},  {"Ion.01.histo3D.binary", false, false},
        {"x histo3D\nbin", true, false},       {"Graphic3D 0002", false, true},
        {"Graphic 0002", false, false},        {"my.Graphic3D", false, true},
        {"Graphic3Dx 1", false, false},        {"graphic3d 1", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsHisto3DBinary(c.name), c.histo3D) << c.name;
        EXPECT_EQ(IsGraphic3DName(c.name), c.graphic3D) << c.name;
    }
}

TEST_F(SimTree, ResultsAndGraphsAreListedAlphabeticallyAndFollowTheirLists)
{
    auto sim = Fixture();
    sim->m_Results->Add("b.dat");
    sim->m_Results->Add("A.dat");
    sim->m_Results->Add("c.dat");
    sim->m_Graphs->NewGraph3D("x");
    auto graph = std::make_unique<CGraph>();
    graph->m_Name = "Perfil";
    sim->m_Graphs->m_Graphs.push_back(std::move(graph));
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    ASSERT_NE(root, nullptr);
    QTreeWidgetItem* files = CSimTreeCtrl::FindItemByCode(root, kCodeFiles);
    EXPECT_EQ(Texts(files), (std::vector<std::string>{"A.dat", "b.dat", "c.dat"}));
    EXPECT_EQ(Texts(files->child(0)), (std::vector<std::string>{"Ver Contenido", "Crear Gráfica"}));
    EXPECT_EQ(Texts(CSimTreeCtrl::FindItemByCode(root, kCodeGraphs)), (std::vector<std::string>{"Perfil"}));
    EXPECT_EQ(Texts(CSimTreeCtrl::FindItemByCode(root, kCodeGraphs3D)),
              (std::vector<std::string>{"Graphic3D 0000"}));

    // A renamed graph moves to the other half; a removed result goes.
    sim->m_Graphs->m_Graphs[1]->m_Name = "Graphic3D Perfil";
    sim->m_Results->Remove(sim->m_Results->Find("b.dat"), false);
    tree.UpdateSimulation(sim.get(), SimPart::Results);
    tree.UpdateSimulation(sim.get(), SimPart::Graphs2D);
    EXPECT_EQ(Texts(files), (std::vector<std::string>{"A.dat", "c.dat"}));
    EXPECT_TRUE(Texts(CSimTreeCtrl::FindItemByCode(root, kCodeGraphs)).empty());
    EXPECT_EQ(Texts(CSimTreeCtrl::FindItemByCode(root, kCodeGraphs3D)),
              (std::vector<std::string>{"Graphic3D 0000", "Graphic3D Perfil"}));

    // A run-status refresh changes nothing; a refresh of a simulation the tree lacks is ignored.
    SetMark(1, true);
    MarkedParameterCount = 5;
    QTreeWidgetItem* leaf = Find(root, "Altura Ventana");
    tree.UpdateSimulation(sim.get(), SimPart::RunStatus);
    EXPECT_EQ(Find(root, "Altura Ventana"), leaf);
    EXPECT_EQ(MarkedParameterCount, 5);
    CSimulation other;
    tree.UpdateSimulation(&other, SimPart::Everything);
    EXPECT_EQ(MarkedParameterCount, 5);
    tree.UpdateSimulation(sim.get(), SimPart::Everything);
    EXPECT_EQ(MarkedParameterCount, 1);
    tree.RemoveSimulation(sim.get());
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

TEST_F(SimTree, BoxesSetTheMarksUpToNine)
{
    auto sim = Fixture();
    for (int mark : {0, 1, 2, 14, 15, 16, 17, 18})
        SetMark(mark, true);
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    EXPECT_EQ(MarkedParameterCount, 8);
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());

    // The ninth: ticked, the list told to rebuild its columns.
    QTreeWidgetItem* sigma = Find(root, "Sigma");
    ParameterColumnFlags[kColumnsChangedByte] = false;
    tree.ClickBox(sigma);
    EXPECT_TRUE(IsMarkSet(23));
    EXPECT_EQ(sigma->checkState(0), Qt::Checked);
    EXPECT_EQ(MarkedParameterCount, 9);
    EXPECT_TRUE(ParameterColumnFlags[kColumnsChangedByte]);
    ASSERT_EQ(m_bus.Records().size(), 1u);
    EXPECT_EQ(m_bus.Records()[0].message.id, WM_SIM_CHANGED);
    EXPECT_EQ(m_bus.Records()[0].message.simulation, nullptr);
    EXPECT_EQ(m_bus.Records()[0].message.object, sigma);

    // The tenth is refused and the box stays empty.
    QTreeWidgetItem* seed = Find(root, "Semillas");
    tree.ClickBox(seed);
    EXPECT_FALSE(IsMarkSet(29));
    EXPECT_EQ(seed->checkState(0), Qt::Unchecked);
    EXPECT_EQ(MarkedParameterCount, 9);
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_EQ(m_ui.Messages()[0].text, "No se pueden marcar más opciones.\nDesmarque alguna opción primero.");
    EXPECT_EQ(m_ui.Messages()[0].icon, kyt::MsgIcon::Warning);
    EXPECT_EQ(m_bus.Records().size(), 1u);

    // A ticked box clears its mark.
    tree.ClickBox(Find(root, "Anchura Ventana"));
    EXPECT_FALSE(IsMarkSet(0));
    EXPECT_EQ(MarkedParameterCount, 8);
    EXPECT_EQ(m_bus.Records().size(), 2u);
}

TEST_F(SimTree, ABoxKeepsItsOwnMarkWhateverItsLabelSays)
{
    auto sim = Fixture();
    sim->m_Layers[0]->m_Name = "Error Tha";
    auto second = std::make_unique<CSubImp>();
    sim->m_SubImps.push_back(std::move(second));
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    QTreeWidgetItem* layer = Find(root, "Capa 1: Error Tha");
    ASSERT_NE(layer, nullptr);
    tree.ClickBox(layer);
    EXPECT_TRUE(IsMarkSet(7));
    EXPECT_FALSE(IsMarkSet(3));
    EXPECT_EQ(Find(root, "Error Tha: ")->checkState(0), Qt::Unchecked);

    // One sub-implant's "Energía" ticks the leaves of all three; "Energía Umbral" keeps its own.
    const auto energies = FindAll(root, "Energía: ");
    ASSERT_EQ(energies.size(), 3u);
    tree.ClickBox(energies[1]);
    EXPECT_TRUE(IsMarkSet(8));
    for (QTreeWidgetItem* leaf : FindAll(root, "Energía: "))
        EXPECT_EQ(leaf->checkState(0), Qt::Checked);
    EXPECT_FALSE(IsMarkSet(37));
    EXPECT_EQ(Find(root, "Energía Umbral")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(MarkedParameterCount, 2);

    // Plain items and categories have no box.
    tree.ClickBox(Find(root, "Avanzado"));
    tree.ClickBox(Find(root, "Estado"));
    EXPECT_EQ(m_bus.Records().size(), 2u);
}

// The tree as a user meets it: a mouse click on the box.
class ShownTree : public CSimTreeCtrl
{
public:
    using CSimTreeCtrl::CSimTreeCtrl;
    void ClickWithMouse(QTreeWidgetItem* item)
    {
        scrollToItem(item);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualItemRect(item);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, box.center());
    }
};

TEST_F(SimTree, AMouseClickOnABoxTicksItsMark)
{
    auto sim = Fixture();
    ShownTree tree(m_bus);
    tree.InitImageList();
    tree.resize(400, 600);
    tree.AddSimulation(sim.get());
    tree.expandAll();
    tree.show();
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    QTreeWidgetItem* area = Find(root, "Área Implantación");
    tree.ClickWithMouse(area);
    EXPECT_TRUE(IsMarkSet(2));
    EXPECT_EQ(area->checkState(0), Qt::Checked);
    tree.ClickWithMouse(area);
    EXPECT_FALSE(IsMarkSet(2));
    EXPECT_EQ(area->checkState(0), Qt::Unchecked);
    EXPECT_EQ(m_bus.Ids(), (std::vector<AppMessageId>{WM_SIM_CHANGED, WM_SIM_CHANGED}));
}

TEST_F(SimTree, DoubleClickAsksTheFrameByTheItemsCode)
{
    auto sim = Fixture();
    sim->m_Results->Add("Ion.01.dat");
    sim->m_Graphs->NewGraph3D("h");
    auto graph = std::make_unique<CGraph>();
    graph->m_Name = "Perfil";
    sim->m_Graphs->m_Graphs.push_back(std::move(graph));
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    CSimResult* result = sim->m_Results->Find("Ion.01.dat");

    const struct
    {
        const char* item;
        AppMessageId message;
        std::int64_t value;
    } cases[] = {
        {"Anchura Ventana", WM_SIM_PROPERTIES, 0},  {"Número Atómico", WM_SIM_PROPERTIES, 1},
        {"Estado", WM_SIM_PROPERTIES, 2},           {"Ratio Átomo", WM_SIM_PROPERTIES, 2},
        {"Energía: ", WM_SIM_PROPERTIES, 3},        {"Proyectil 1", WM_SIM_PROPERTIES, 3},
        {"Capa 1: 1.85", WM_SIM_PROPERTIES, 3},     {"Distribución Dosis 1", WM_SIM_PROPERTIES, 3},
        {"Recombinación", WM_SIM_PROPERTIES, 4},    {"Modelo de Frenado", WM_SIM_PROPERTIES, 5},
        {"Z1", WM_SIM_PROPERTIES, 5},               {"Verbose", WM_SIM_PROPERTIES, 6},
        {"Sigma", WM_SIM_PROPERTIES, 7},            {"Límite GHI", WM_SIM_PROPERTIES, 8},
        {"Ver Contenido", WM_RESULT_OPEN, 0},       {"Standard", WM_OUTPUT_OPEN, 1},
        {"Error", WM_OUTPUT_OPEN, 2},               {"Perfil", WM_GRAPH_OPEN, 0},
        {"Graphic3D 0000", WM_GRAPH3D_OPEN, 0},
    };
    for (const auto& c : cases) {
        m_bus.Clear();
        QTreeWidgetItem* item = std::string(c.item) == "Error" ? CSimTreeCtrl::FindItemByCode(root, kCodeStdErr)
                                                               : Find(root, c.item);
        ASSERT_NE(item, nullptr) << c.item;
        tree.OnDblClk(item);
        ASSERT_EQ(m_bus.Records().size(), 1u) << c.item;
        const auto records = m_bus.Records();
        const auto& record = records[0];
        EXPECT_EQ(record.delivery, CRecordingMessageBus::Delivery::Posted);
        EXPECT_EQ(record.message.id, c.message) << c.item;
        EXPECT_EQ(record.message.simulation, sim.get());
        EXPECT_EQ(record.message.value, c.value) << c.item;
        if (c.message == WM_RESULT_OPEN) {
            EXPECT_EQ(record.message.result, result);
        }
        if (c.message == WM_GRAPH_OPEN || c.message == WM_GRAPH3D_OPEN) {
            EXPECT_EQ(record.message.graph, CSimTreeCtrl::ObjectOf(item));
        }
    }
    // Nodes and categories do nothing.
    m_bus.Clear();
    for (const char* node : {"Avanzado", "Propiedades", "Fixture", "Sub-Implante 1", "Cristal", "Ficheros", "Ion.01.dat"})
        tree.OnDblClk(node == std::string("Fixture") ? root : Find(root, node));
    EXPECT_TRUE(m_bus.Records().empty());
}

TEST_F(SimTree, CreateGraphMakesA3DGraphOnlyFromTheBinaryHistogram)
{
    auto sim = Fixture();
    sim->m_Results->m_Folder = "/res/";
    for (const char* name : {"Ion.01.histo3D.bin", "Ion.01.histo3D.dat", "Ion.02.histo3d.bin"})
        sim->m_Results->Add(name);
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    const auto makeGraph = [&](const char* result) {
        QTreeWidgetItem* item = Find(root, result);
        tree.OnDblClk(CSimTreeCtrl::FindItemByCode(item, kCodeMakeGraph));
    };

    makeGraph("Ion.01.histo3D.bin");
    ASSERT_EQ(sim->m_Graphs->m_Graphs.size(), 1u);
    CGraph* graph3D = sim->m_Graphs->m_Graphs[0].get();
    EXPECT_EQ(graph3D->m_Series.at(0)->m_DataFile, "/res/Ion.01.histo3D.bin");
    ASSERT_EQ(m_bus.Records().size(), 1u);
    EXPECT_EQ(m_bus.Records()[0].message.id, WM_GRAPH3D_OPEN);
    EXPECT_EQ(m_bus.Records()[0].message.graph, graph3D);
    EXPECT_EQ(Texts(CSimTreeCtrl::FindItemByCode(root, kCodeGraphs3D)), (std::vector<std::string>{"Graphic3D 0000"}));

    // The others go through the data-file preview: cancelled, nothing changes.
    std::vector<std::string> previewed;
    kyt::MsgResult answer = kyt::MsgResult::Cancel;
    m_ui.SetModalHandler([&](kyt::IModalDialog& request) {
        previewed.push_back(static_cast<CGraphPreviewRequest&>(request).m_DataFile);
        return answer;
    });
    makeGraph("Ion.01.histo3D.dat");
    EXPECT_EQ(sim->m_Graphs->m_Graphs.size(), 1u);
    EXPECT_EQ(m_bus.Records().size(), 1u);
    answer = kyt::MsgResult::Ok;
    makeGraph("Ion.02.histo3d.bin");
    EXPECT_EQ(previewed, (std::vector<std::string>{"/res/Ion.01.histo3D.dat", "/res/Ion.02.histo3d.bin"}));
    ASSERT_EQ(sim->m_Graphs->m_Graphs.size(), 2u);
    ASSERT_EQ(m_bus.Records().size(), 2u);
    EXPECT_EQ(m_bus.Records()[1].message.id, WM_GRAPH_OPEN);
    EXPECT_EQ(Texts(CSimTreeCtrl::FindItemByCode(root, kCodeGraphs)), (std::vector<std::string>{"Graphic 0001"}));
}

TEST_F(SimTree, CommandsFollowTheSelectionAndTheRunState)
{
    ScratchFolder dir;
    auto sim = Fixture();
    sim->m_PathName = dir / "fix.sim";
    std::filesystem::create_directories(dir / "fix");
    sim->m_Results->Add("r.dat");
    // Its title had a "/": the view keeps its settings as "_" there.
    sim->m_Graphs->NewGraph3D("h")->SetName("Graphic3D B/Si");
    const std::string settings = dir / "fix/Graphic3D B_Si.txt";
    std::ofstream(settings) << "x";
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    using C = CSimTreeCtrl;
    const std::vector<int> all{C::kCmdProperties, C::kCmdStart, C::kCmdStop, C::kCmdDelete, C::kCmdDuplicate,
                               C::kCmdSaveAs, C::kCmdDeleteResult, C::kCmdDeleteGraph, C::kCmdNew};
    const auto enabled = [&] {
        std::vector<int> on;
        for (int id : all)
            if (tree.QueryCommand(id)) on.push_back(id);
        return on;
    };
    EXPECT_EQ(enabled(), (std::vector<int>{C::kCmdNew}));
    EXPECT_EQ(tree.GetSelectedSimulation(), nullptr);

    tree.setCurrentItem(Find(root, "Sigma"));
    EXPECT_EQ(tree.GetSelectedSimulation(), sim.get());
    EXPECT_EQ(enabled(), (std::vector<int>{C::kCmdProperties, C::kCmdStart, C::kCmdDelete, C::kCmdDuplicate,
                                           C::kCmdSaveAs, C::kCmdNew}));
    sim->m_Run->m_State = CSimRun::Running;
    EXPECT_EQ(enabled(), (std::vector<int>{C::kCmdProperties, C::kCmdStop, C::kCmdDelete, C::kCmdDuplicate,
                                           C::kCmdSaveAs, C::kCmdNew}));
    // Properties of a running simulation: a message and nothing else.
    tree.OnCommand(C::kCmdProperties);
    EXPECT_TRUE(m_bus.Records().empty());
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_EQ(m_ui.Messages()[0].text, "Debe estar la simulación detenida");
    EXPECT_EQ(m_ui.Messages()[0].caption, "Propiedades");
    tree.OnCommand(C::kCmdStop);
    sim->m_Run->m_State = CSimRun::Stopped;
    tree.OnCommand(C::kCmdProperties);
    tree.OnCommand(C::kCmdStart);
    tree.OnCommand(C::kCmdDuplicate);
    tree.OnCommand(C::kCmdDelete);
    std::vector<AppMessageId> sent;
    for (const auto& record : m_bus.Records()) {
        EXPECT_EQ(record.delivery, CRecordingMessageBus::Delivery::Sent);
        EXPECT_EQ(record.message.simulation, sim.get());
        sent.push_back(record.message.id);
    }
    EXPECT_EQ(sent, (std::vector<AppMessageId>{WM_SIM_STOP, WM_SIM_PROPERTIES, WM_SIM_START, WM_SIM_DUPLICATE,
                                               WM_SIM_DELETE}));
    std::vector<int> forwarded;
    tree.forwardCommand = [&](int id) { forwarded.push_back(id); };
    tree.OnCommand(C::kCmdNew);
    EXPECT_EQ(forwarded, (std::vector<int>{C::kCmdNew}));

    // "Eliminar Resultado" from the result or one of its two children.
    m_bus.Clear();
    tree.setCurrentItem(Find(root, "Crear Gráfica"));
    EXPECT_TRUE(tree.QueryCommand(C::kCmdDeleteResult));
    EXPECT_FALSE(tree.QueryCommand(C::kCmdDeleteGraph));
    tree.OnCommand(C::kCmdDeleteResult);
    ASSERT_EQ(m_bus.Records().size(), 1u);
    EXPECT_EQ(m_bus.Records()[0].message.id, WM_RESULT_DELETE);
    EXPECT_EQ(m_bus.Records()[0].message.result, sim->m_Results->Find("r.dat"));

    // "Eliminar Gráfica" deletes the graph's settings file beside the simulation.
    m_bus.Clear();
    tree.setCurrentItem(Find(root, "Graphic3D B/Si"));
    EXPECT_TRUE(tree.QueryCommand(C::kCmdDeleteGraph));
    EXPECT_FALSE(tree.QueryCommand(C::kCmdDeleteResult));
    tree.OnCommand(C::kCmdDeleteGraph);
    EXPECT_FALSE(std::filesystem::exists(settings));
    ASSERT_EQ(m_bus.Records().size(), 1u);
    EXPECT_EQ(m_bus.Records()[0].message.id, WM_GRAPH_DELETE);
    EXPECT_EQ(m_bus.Records()[0].message.graph, sim->m_Graphs->m_Graphs[0].get());
    sim->m_PathName.clear();
}

TEST_F(SimTree, MarksSetInTheTreeRoundTripThroughFicheroDat)
{
    ScratchFolder dir;
    std::filesystem::create_directories(dir / "prog");
    std::filesystem::create_directories(dir / "work/data");
    std::filesystem::create_directories(dir / "work/sims");
    kyt::SetProgramFolder(dir / "prog");
    ASSERT_TRUE(kyt::InitWorkingFolder(dir / "work"));
    const InputFileWriter previousWriter = SetInputFileWriter([](const CSimulation&, const std::string&) { return true; });
    auto sim = Fixture();
    CSimTreeCtrl tree(m_bus);
    tree.AddSimulation(sim.get());
    QTreeWidgetItem* root = tree.FindSimulationRoot(sim.get());
    for (const char* leaf : {"Error Phi", "Dosis", "Máxima Profundidad"})
        tree.ClickBox(Find(root, leaf));
    ASSERT_TRUE(sim->Save(dir / "work/sims/a.sim", false, false));
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = read(dir / "prog/fichero.dat");
    ASSERT_EQ(first.size(), 49u);
    // The bytes: ColumnsChanged, five reserved, then marks 0-42.
    EXPECT_EQ(first[0], 1);
    for (int mark = 0; mark < kParameterMarks; ++mark)
        EXPECT_EQ(first[kFirstMarkByte + static_cast<size_t>(mark)], mark == 4 || mark == 11 || mark == 42 ? 1 : 0);

    ResetParameterColumnFlags();
    CSimulation loaded;
    ASSERT_TRUE(loaded.Load(dir / "work/sims/a.sim"));
    EXPECT_TRUE(IsMarkSet(4) && IsMarkSet(11) && IsMarkSet(42));
    CSimTreeCtrl again(m_bus);
    again.AddSimulation(&loaded);
    EXPECT_EQ(Find(again.FindSimulationRoot(&loaded), "Dosis")->checkState(0), Qt::Checked);
    ASSERT_TRUE(loaded.Save({}, false, false));
    EXPECT_EQ(read(dir / "prog/fichero.dat"), first);
    loaded.m_PathName.clear();
    sim->m_PathName.clear();
    SetInputFileWriter(previousWriter);
    kyt::ResetFolders();
}

} // namespace
