#include "materials.h"

#include "simulation.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>

#include "folders.h"
#include "numbers.h"
#include "scratch.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

class MaterialsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(dir.Path()));
    }
    void TearDown() override { kyt::ResetFolders(); }

    std::unique_ptr<CMaterial> UserMaterial(std::string name, double a = 5.431)
    {
        auto m = std::make_unique<CMaterial>();
        m->Name = std::move(name);
        m->A = m->B = m->C = a;
        MaterialAtom s;
        s.Element1 = "Si", s.Centring = 5;
        m->Atoms.push_back(s);
        MaterialAtom mixed;
        mixed.Element1 = "In", mixed.Element2 = "Ga", mixed.Ratio = 0.53, mixed.Centring = 5;
        mixed.X = mixed.Y = mixed.Z = 0.25;
        m->Atoms.push_back(mixed);
        MaterialAtom out;
        out.Element1 = "As", out.X = 0.5, out.Y = -0.125, out.Z = 1.3333;
        m->Atoms.push_back(out);
        return m;
    }

    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    ScratchFolder dir;
};

// Expected lines follow printf's rules for "%#10.6g" (six significant digits,
// trailing zeros kept, right-aligned in ten columns), "%5i" and "%-10s".
const char* const kThreeAtomFile = "\n"
                                   "Mi material\n"
                                   "   5.43100    5.43100    5.43100    90.0000    90.0000    90.0000\n"
                                   "   0.00000    0.00000    0.00000    1.00000     5\tSi         Undefined \n"
                                   "  0.250000   0.250000   0.250000   0.530000     5\tIn         Ga        \n"
                                   "  0.500000  -0.125000    1.33330    1.00000     0\tAs         Undefined \n";

} // namespace

TEST_F(MaterialsTest, BuiltInsAsTabled)
{
    CMaterialList list;
    list.Load(); // no materials.dat: only the built-ins, silently
    EXPECT_TRUE(ui.Messages().empty());
    ASSERT_EQ(list.GetCount(), 8u);
    EXPECT_EQ(list.GetBuiltInCount(), 8u);
    const struct {
        const char* name;
        size_t atoms;
        double c, gamma;
    } rows[] = {{"Silicio", 2, 5.431, 90},          {"Dioxido de Silicio", 9, 5.40463, 60},
                {"Arseniuro de Galio", 2, 5.6537, 90}, {"Nitruro de Galio", 4, 5.1818, 120},
                {"Fosfuro de Indio", 2, 5.8687, 90},   {"Antimoniuro de Indio", 2, 6.479, 90},
                {"In_x Ga_1-x As", 2, 5.868, 90},      {"6H-SiC", 12, 15.08, 120}};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(list.GetAt(i).Name, rows[i].name);
        EXPECT_EQ(list.GetAt(i).Atoms.size(), rows[i].atoms);
        EXPECT_EQ(list.GetAt(i).C, rows[i].c);
        EXPECT_EQ(list.GetAt(i).Gamma, rows[i].gamma);
        EXPECT_EQ(list.Menu().Items()[i].Text, rows[i].name);
        EXPECT_EQ(list.Menu().Items()[i].Command, 32805 + static_cast<int>(i));
    }
    const MaterialAtom& mixed = list.GetAt(6).Atoms[0];
    EXPECT_EQ(mixed.Element2, "Ga");
    EXPECT_EQ(mixed.Ratio, 0.53);
    EXPECT_EQ(list.GetAt(6).Atoms[1].Element2, "Undefined");
    EXPECT_EQ(list.GetAt(7).Atoms[11].Z, 1.458);
    EXPECT_EQ(list.GetAt(1).Atoms[4].Y, -0.415);
    EXPECT_EQ(list.GetAt(0).Atoms[1].E2, 15.0);
    // With no user material the file is empty.
    EXPECT_EQ(list.MaterialsText(), "");
}

TEST_F(MaterialsTest, FileTextAndRoundTrip)
{
    CMaterialList list;
    list.AddBuiltIns();
    auto m = UserMaterial("Mi material");
    ASSERT_TRUE(list.Add(m, false, false));
    EXPECT_EQ(list.MaterialsText(), kThreeAtomFile);

    if (std::setlocale(LC_ALL, "es_ES.UTF-8")) {
        EXPECT_EQ(list.MaterialsText(), kThreeAtomFile);
        std::setlocale(LC_ALL, "C");
    }

    ASSERT_TRUE(list.Save());
    CMaterialList back;
    back.Load();
    ASSERT_EQ(back.GetCount(), 9u);
    const CMaterial& got = back.GetAt(8);
    EXPECT_EQ(got.Name, "Mi material");
    EXPECT_TRUE(CMaterialList::IsSameMaterial(got, list.GetAt(8)));
    EXPECT_EQ(got.Atoms[0].Element2, "Undefined");
    EXPECT_EQ(back.MaterialsText(), kThreeAtomFile);
}

TEST_F(MaterialsTest, ReadingRules)
{
    const std::string name60(60, 'n');
    const std::string text = "0.1 0.1 0.1 1 0 Si Undefined\r\n"          // data before any material
                             "\r\n"
                             "Good\r\n"
                             "4 4 4 90 90 90\r\n"
                             "0 0 0 1 0 Si Undefined\r\n"
                             "0.5 0.5 0.5 1 1 Ge Undefined\r\n"
                             "\n" + name60 + "\n"
                             "3 3 3 90 90 90\n"
                             "Six\n"
                             "2 2 2 90 90 90\n"
                             "0.5 0.5 0.5 1 6 Si Undefined\n"            // centring 6
                             "Twice\n"
                             "2 2 2 90 90 90\n"
                             "2 2 2 90 90 90\n"                          // second lattice line
                             "0 0 0 1 0 C Undefined\n"
                             "Split\n"
                             "5 5 5 90 90 90\n"
                             "0 0 0 1 1.0 Si Undefined\n"                // "1.0" is no centring
                             "Short\n"
                             "5 5 5 90 90\n"                             // five lattice numbers
                             "Copy of silicon\n"
                             "5.431 5.431 5.431 90 90 90\n"
                             "0 0 0 1 5 Si Undefined\n"
                             "0.25 0.25 0.25 1 5 Si Undefined\n";
    CMaterialList list;
    list.AddBuiltIns();
    std::string reason, notTaken;
    EXPECT_FALSE(list.ReadMaterialsText(text, &reason, &notTaken));
    EXPECT_EQ(reason, "Unreadable material data: 0.1 0.1 0.1 1 0 Si Undefined");
    ASSERT_EQ(list.GetCount(), 10u);
    EXPECT_EQ(list.GetAt(8).Name, "Good");
    ASSERT_EQ(list.GetAt(8).Atoms.size(), 2u);
    EXPECT_EQ(list.GetAt(8).Atoms[1].Element1, "Ge");
    EXPECT_EQ(list.GetAt(8).Atoms[1].Centring, 1);
    EXPECT_EQ(list.GetAt(9).Name, std::string(50, 'n'));
    EXPECT_TRUE(list.GetAt(9).Atoms.empty());
    // The copy of the first built-in is not listed; the text for the user
    // names it and the material it copies (467's text).
    EXPECT_EQ(notTaken.rfind("Ya existe un material idéntico guardado: \"Copy of silicon\" (igual que \"Silicio\")", 0),
              0u)
        << notTaken;
    // Every damaged record, and the copy, is written back as it was read.
    const std::string written = list.MaterialsText();
    for (const char* kept : {"0.1 0.1 0.1 1 0 Si Undefined\n",
                             "\nCopy of silicon\n5.431 5.431 5.431 90 90 90\n0 0 0 1 5 Si Undefined\n"
                             "0.25 0.25 0.25 1 5 Si Undefined\n",
                             "\nSix\n2 2 2 90 90 90\n0.5 0.5 0.5 1 6 Si Undefined\n",
                             "\nTwice\n2 2 2 90 90 90\n2 2 2 90 90 90\n0 0 0 1 0 C Undefined\n",
                             "\nSplit\n5 5 5 90 90 90\n0 0 0 1 1.0 Si Undefined\n",
                             "\nShort\n5 5 5 90 90\n"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
}

TEST_F(MaterialsTest, DamagedMaterialIsReportedAndSurvivesSaves)
{
    const std::string damaged = "\nMine\n5 5 5 90 90 90\n0 0 0 1 1.0 Si Undefined\n";
    ASSERT_TRUE(kyt::MakeFolders(dir / "data", nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(CMaterialList::FilePath(), damaged, nullptr));
    {
        CMaterialList list;
        list.Load();
        EXPECT_EQ(list.GetCount(), list.GetBuiltInCount());
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_NE(ui.Messages()[0].text.find("materials.dat"), std::string::npos);
        EXPECT_NE(ui.Messages()[0].text.find("Mine"), std::string::npos);
        // Ending the program does not rewrite the file.
        ASSERT_TRUE(list.SaveIfChanged());
        std::string text;
        ASSERT_TRUE(kyt::ReadFileText(CMaterialList::FilePath(), text, nullptr));
        EXPECT_EQ(text, damaged);
        // A save on purpose keeps the damaged record beside the new material.
        auto m = UserMaterial("Otro");
        ASSERT_TRUE(list.Add(m, false, false));
        ASSERT_TRUE(list.SaveIfChanged());
    }
    std::string text;
    ASSERT_TRUE(kyt::ReadFileText(CMaterialList::FilePath(), text, nullptr));
    EXPECT_NE(text.find(damaged), std::string::npos);
    CMaterialList back;
    back.Load();
    ASSERT_EQ(back.GetCount(), back.GetBuiltInCount() + 1);
    EXPECT_EQ(back.GetAt(back.GetCount() - 1).Name, "Otro");
    EXPECT_EQ(ui.Messages().size(), 2u); // reported again, still there to mend
}

// Whatever a load reads, a save writes so that the next load reads the same:
// data before the first material stays ahead of every material (written
// after one, it became that material's second atom), and two materials that
// differ only beyond the written digits are one material already in memory.
TEST_F(MaterialsTest, SaveAndLoadAgreeOnEveryRecord)
{
    const std::string orphan = "0.25 0.25 0.25 1 5 Si Undefined\n";
    const std::string oxide = "\nOxido\n"
                              "   4.91304    4.91304    5.40463    90.0000    90.0000    60.0000\n"
                              "   0.00000    0.00000   0.465000    1.00000     0\tSi         Undefined \n";
    ASSERT_TRUE(kyt::MakeFolders(dir / "data", nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(CMaterialList::FilePath(), orphan + oxide, nullptr));
    {
        CMaterialList list;
        list.Load();
        ASSERT_EQ(ui.Messages().size(), 1u) << "the damaged line is reported";
        auto m = UserMaterial("Nuevo");
        ASSERT_TRUE(list.Add(m, false, false));
        auto nearly = UserMaterial("Casi igual", 5.4310001);
        EXPECT_FALSE(list.Add(nearly, false, false)) << "the file would hold the same numbers";
        ASSERT_TRUE(list.Save());
    }
    std::string text;
    ASSERT_TRUE(kyt::ReadFileText(CMaterialList::FilePath(), text, nullptr));
    EXPECT_EQ(text.substr(0, orphan.size() + oxide.size()), orphan + oxide);
    for (int round = 0; round < 2; ++round) {
        CMaterialList back;
        back.Load();
        ASSERT_EQ(back.GetCount(), back.GetBuiltInCount() + 2);
        EXPECT_EQ(back.GetAt(back.GetBuiltInCount()).Name, "Oxido");
        EXPECT_EQ(back.GetAt(back.GetBuiltInCount()).Atoms.size(), 1u) << "no second silicon atom";
        EXPECT_EQ(back.GetAt(back.GetBuiltInCount() + 1).Atoms.size(), 3u);
        ASSERT_TRUE(back.Save());
        std::string again;
        ASSERT_TRUE(kyt::ReadFileText(CMaterialList::FilePath(), again, nullptr));
        EXPECT_EQ(again, text);
    }
}

TEST_F(MaterialsTest, MenuCommandsFollowPositionsAfterDeletions)
{
    CMaterialList list;
    list.AddBuiltIns();
    for (double a : {1.0, 2.0, 3.0}) {
        auto m = UserMaterial("U" + std::to_string(static_cast<int>(a)), a);
        ASSERT_TRUE(list.Add(m, false, false));
    }
    list.RemoveAndDeleteAt(8); // the first user material
    ASSERT_EQ(list.GetCount(), 10u);
    for (size_t i = 0; i < list.GetCount(); ++i) {
        EXPECT_EQ(list.Menu().Items()[i].Command, 32805 + static_cast<int>(i));
        EXPECT_EQ(list.FromCommand(32805 + static_cast<int>(i))->Name, list.Menu().Items()[i].Text);
    }
    EXPECT_EQ(list.FromCommand(32805 + 8)->Name, "U2");
    auto m = UserMaterial("U4", 4.0);
    ASSERT_TRUE(list.Add(m, false, false));
    EXPECT_EQ(list.Menu().Items().back().Command, 32805 + 10);
    EXPECT_EQ(list.FromCommand(32805 + 11), nullptr);
    list.RemoveAndDeleteAt(99); // nothing there: nothing happens
    EXPECT_EQ(list.GetCount(), 11u);
}

namespace {

// The lines of a materials file as a sorted list, line ends and empty lines left out.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string_view line : kyt::SplitLines(text)) {
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A material record in the file's own layout: a cubic cell of constant a
// with silicon's two basis atoms.
std::string Record(const std::string& name, double a)
{
    char lattice[128], atom0[128], atom[128];
    std::snprintf(lattice, sizeof lattice, "%#10.6g %#10.6g %#10.6g %#10.6g %#10.6g %#10.6g\r\n", a, a, a, 90.0,
                  90.0, 90.0);
    std::snprintf(atom0, sizeof atom0, "%#10.6g %#10.6g %#10.6g %#10.6g %5i\t%-10s %-10s\r\n", 0.0, 0.0, 0.0, 1.0,
                  5, "Si", "Undefined");
    std::snprintf(atom, sizeof atom, "%#10.6g %#10.6g %#10.6g %#10.6g %5i\t%-10s %-10s\r\n", 0.25, 0.25, 0.25, 1.0,
                  5, "Si", "Undefined");
    return "\r\n" + name + "\r\n" + lattice + atom0 + atom;
}

} // namespace

// A material the list cannot take (one identical to a material before it, a
// user material or a built-in, and every one beyond the list's 999) is named
// in one message at the load and written back unchanged by the next save:
// loading and saving keep every line of the file.
TEST_F(MaterialsTest, MaterialsNotTakenAreNamedAndKeptInTheFile)
{
    struct Case
    {
        const char* what;
        std::string file;
        size_t taken;                       // user materials listed
        std::vector<std::string> named;     // texts the message holds
        std::vector<std::string> notNamed;  // names it leaves out
    };
    std::string thousand;
    for (int i = 1; i <= 1000; ++i) thousand += Record(kyt::FormatC("Material %04d", i), 1.0 + 0.01 * i);
    const std::vector<Case> cases = {
        {"twin of a user material", Record("Uno", 4.0) + Record("Otro", 4.5) + Record("Gemelo", 4.0), 2,
         {"Ya existe un material idéntico guardado: \"Gemelo\" (igual que \"Uno\")"}, {"\"Otro\""}},
        {"copy of a built-in", Record("Propio", 3.5) + Record("Mi silicio", 5.431), 1,
         {"\"Mi silicio\" (igual que \"Silicio\")"}, {"\"Propio\""}},
        {"1000 materials", thousand, 991,
         {"Ya no se pueden guardar más materiales: \"Material 0992\"", "\"Material 1000\""},
         {"\"Material 0991\""}},
    };
    ASSERT_TRUE(kyt::MakeFolders(dir / "data", nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui.Clear();
        ASSERT_TRUE(kyt::WriteTextFileAtomic(CMaterialList::FilePath(), c.file, nullptr));
        {
            CMaterialList list;
            list.Load();
            EXPECT_EQ(list.GetCount(), list.GetBuiltInCount() + c.taken);
            ASSERT_EQ(ui.Messages().size(), c.named.empty() ? 0u : 1u);
            for (const std::string& text : c.named) EXPECT_NE(ui.Messages()[0].text.find(text), std::string::npos) << text;
            for (const std::string& text : c.notNamed) EXPECT_EQ(ui.Messages()[0].text.find(text), std::string::npos) << text;
            ASSERT_TRUE(list.Save());
        }
        std::string saved;
        ASSERT_TRUE(kyt::ReadFileText(CMaterialList::FilePath(), saved, nullptr));
        EXPECT_EQ(SortedLines(saved), SortedLines(c.file)) << "a line was lost or changed";
        // And the next load finds the same.
        CMaterialList again;
        again.Load();
        EXPECT_EQ(again.GetCount(), again.GetBuiltInCount() + c.taken);
    }
}

TEST_F(MaterialsTest, ListHoldsAtMost999)
{
    CMaterialList list;
    list.AddBuiltIns();
    for (int i = 8; i < 999; ++i) {
        auto m = UserMaterial("M", 1.0 + i);
        ASSERT_TRUE(list.Add(m, false, false));
    }
    auto extra = UserMaterial("Extra", 0.5);
    EXPECT_FALSE(list.Add(extra, true, false));
    EXPECT_TRUE(extra) << "a refused material stays with the caller";
    EXPECT_EQ(ui.Messages().back().text, "Ya no se pueden guardar más materiales");
    EXPECT_EQ(list.Menu().Items().back().Command, 32805 + 998);
}

TEST_F(MaterialsTest, NamingForm)
{
    CMaterialList list;
    list.AddBuiltIns();
    // Each row: typed text, accepted name or "" when refused with the message.
    const struct {
        const char* typed;
        const char* accepted;
        const char* message;
    } rows[] = {
        {"   ", "", "Debe escribir un nombre"},
        {"silicio", "", "Ya existe un material con ese nombre"},
        {"  DIOXIDO DE SILICIO ", "", "Ya existe un material con ese nombre"},
        {"Silic", "Silic", nullptr},
        {"  Mi cristal  ", "Mi cristal", nullptr},
        {"Óxido 100 nm", "Óxido 100 nm", nullptr},
        // The file starts a material at a line that is not a number: these
        // would come back as lattice or basis lines of the material before.
        {"100 nm SiO2", "", "El nombre \"100 nm SiO2\" empieza por un número, y el fichero de materiales lo leería "
                            "como datos del material anterior. Escriba otro nombre."},
        {"1e3 test", "", nullptr},
        {" inf", "", nullptr},
        {"nan oxide", "", nullptr},
        {"-.5", "", nullptr},
        {"Ωmega", "", "El nombre \"Ωmega\" contiene caracteres que el fichero de materiales no puede guardar. "
                      "Escriba otro nombre."},
        {"\t", "", "Debe escribir un nombre"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ui.Clear();
        std::string name;
        CMaterialNameDlg dlg(&name, list);
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.Caption(), "Introduzca el nombre");
        EXPECT_EQ(dlg.Rows().size(), 8u);
        dlg.SetEditText(row.typed);
        const bool refused = *row.accepted == '\0';
        EXPECT_EQ(dlg.OnOK(), !refused);
        EXPECT_EQ(name, row.accepted);
        if (refused) {
            EXPECT_EQ(ui.Messages().size(), 1u);
        }
        if (row.message) {
            ASSERT_EQ(ui.Messages().size(), 1u);
            EXPECT_EQ(ui.Messages()[0].text, row.message);
            EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Information);
        }
    }
    std::string name;
    CMaterialNameDlg longName(&name, list);
    longName.SetEditText(std::string(70, 'x'));
    EXPECT_TRUE(longName.OnOK());
    EXPECT_EQ(name.size(), 50u);
}

TEST_F(MaterialsTest, SaveMaterialAsksForANameAndRefusesCopies)
{
    CMaterialList list;
    list.AddBuiltIns();
    // The form is answered by the test: type a name, press OK.
    ui.SetModalHandler([](kyt::IModalDialog& d) {
        auto& dlg = dynamic_cast<CMaterialNameDlg&>(d);
        dlg.OnInitDialog();
        dlg.SetEditText("Nuevo");
        return dlg.OnOK() ? kyt::MsgResult::Ok : kyt::MsgResult::Cancel;
    });
    auto m = UserMaterial("ignored", 7.0);
    ASSERT_TRUE(list.Add(m, false, true));
    EXPECT_EQ(list.GetAt(8).Name, "Nuevo");

    // A copy of a built-in under another name is refused before any form opens.
    auto copy = std::make_unique<CMaterial>(list.GetAt(0));
    copy->Name = "Otro";
    copy->Atoms[0].E1 = 40.0; // energies are not compared
    EXPECT_FALSE(list.Add(copy, false, true));
    EXPECT_EQ(ui.Messages().back().text, "Ya existe un material idéntico guardado");

    // Cancelling the form keeps the material out of the list.
    ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Cancel; });
    auto other = UserMaterial("x", 8.0);
    EXPECT_FALSE(list.Add(other, false, true));
    EXPECT_EQ(list.GetCount(), 9u);
}

TEST_F(MaterialsTest, ListingFormDeletesOnlyUserMaterials)
{
    CMaterialList list;
    list.AddBuiltIns();
    auto m = UserMaterial("Mio", 7.0);
    ASSERT_TRUE(list.Add(m, false, false));
    CMaterialNameDlg dlg(list);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.Caption(), "Lista de Materiales");
    ASSERT_EQ(dlg.Rows().size(), 9u);
    dlg.OnDeleteMaterial(); // no selection: nothing
    dlg.SetSelection(7);
    dlg.OnDeleteMaterial();
    EXPECT_EQ(ui.Messages().back().text, "Ese material no puede ser eliminado");
    EXPECT_EQ(list.GetCount(), 9u);
    dlg.SetSelection(8);
    dlg.OnDeleteMaterial();
    EXPECT_EQ(list.GetCount(), 8u);
    EXPECT_EQ(dlg.Rows().size(), 8u);
    EXPECT_TRUE(dlg.OnOK());
}

TEST_F(MaterialsTest, FailedSaveIsReported)
{
    CMaterialList list;
    list.AddBuiltIns();
    // A non-empty folder where the file should be: the rename over it fails.
    const std::string path = CMaterialList::FilePath();
    ASSERT_TRUE(kyt::MakeFolders(path + "/keep", nullptr));
    EXPECT_FALSE(list.Save());
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
    EXPECT_EQ(ui.Messages()[0].text.rfind("Ha ocurrido un error al acceder al fichero " + path + ". ", 0), 0u);
    EXPECT_TRUE(kyt::FolderExists(path + "/keep"));
}

// A layer and a material are two views of one crystal: every built-in crystal
// survives the trip through a layer, and the layer-only members are left alone.
TEST_F(MaterialsTest, LayerConversionsKeepTheCrystal)
{
    CMaterialList list;
    list.AddBuiltIns();
    for (size_t i = 0; i < list.GetBuiltInCount(); ++i) {
        const CMaterial& m = list.GetAt(i);
        CLayer layer;
        layer.m_Amorphous = 2;
        layer.m_XMax = 1234.0;
        MaterialToLayer(m, layer);
        EXPECT_TRUE(CMaterialList::IsSameMaterial(MaterialFromLayer(layer), m)) << m.Name;
        EXPECT_EQ(layer.m_Name, m.Name);
        EXPECT_EQ(layer.m_Amorphous, 2);
        EXPECT_EQ(layer.m_XMax, 1234.0);
    }
}

// A layer loaded from a ".sim" file knows its sites only by species number.
TEST_F(MaterialsTest, LayerSymbolsComeFromTheSimulationsElements)
{
    CSimulation sim;
    for (const char* symbol : {"B", "Ga", "As"}) {
        auto e = std::make_unique<CElem>();
        e->m_Symbol = symbol;
        sim.m_Elements.push_back(std::move(e));
    }
    CLayer layer;
    auto shared = std::make_unique<CCell>();
    shared->m_Atom1 = 2, shared->m_Atom2 = 3, shared->m_Ratio = 0.4, shared->m_Centring = 5;
    layer.m_Cells.push_back(std::move(shared));
    auto unknown = std::make_unique<CCell>();
    unknown->m_Atom1 = 7; // beyond the element list
    layer.m_Cells.push_back(std::move(unknown));

    const CMaterial m = MaterialFromLayer(layer, &sim);
    ASSERT_EQ(m.Atoms.size(), 2u);
    EXPECT_EQ(m.Atoms[0].Element1, "Ga");
    EXPECT_EQ(m.Atoms[0].Element2, "As");
    EXPECT_EQ(m.Atoms[0].Ratio, 0.4);
    EXPECT_EQ(m.Atoms[1].Element1, "Undefined");
    EXPECT_EQ(m.Atoms[1].Element2, "Undefined");
    EXPECT_EQ(MaterialFromLayer(layer).Atoms[0].Element1, "Undefined");

    // Back into a layer: numbers found by symbol, a one-element site has no second species.
    CMaterial gaas = m;
    gaas.Atoms[1].Element1 = "B";
    CLayer back;
    MaterialToLayer(gaas, back, &sim);
    EXPECT_EQ(back.m_Cells[0]->m_Atom1, 2);
    EXPECT_EQ(back.m_Cells[0]->m_Atom2, 3);
    EXPECT_EQ(back.m_Cells[1]->m_Atom1, 1);
    EXPECT_EQ(back.m_Cells[1]->m_Atom2, 0);
    EXPECT_EQ(back.m_Cells[1]->m_Symbol2, "Undefined");
}
