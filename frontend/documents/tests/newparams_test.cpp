#include "newparams.h"

#include <clocale>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "folders.h"
#include "scratch.h"
#include "simpaths.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

NewParameterRecord Make(int type, std::string name, std::string description, std::string text = {})
{
    NewParameterRecord r;
    r.Type = type;
    r.Name = std::move(name);
    r.Description = std::move(description);
    r.DefaultText = std::move(text);
    return r;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class NewParamsTest : public ::testing::Test {
protected:
    void SetUp() override { kyt::ResetStringTable(); }
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    ScratchFolder dir;
};

} // namespace

// The block layout of the file, line by line as the format table gives it:
// maximum before minimum, reals through "%g" (six significant digits).
TEST_F(NewParamsTest, FileTextFollowsTheBlockFormat)
{
    auto b = Make(0, "Flag", "Una bandera", "Verdadero");
    auto i = Make(1, "Steps", "Pasos");
    i.DefaultInt = 5, i.MaxInt = 10, i.MinInt = -2;
    auto r = Make(2, "Width", "Ancho del pico");
    r.DefaultReal = 0.1234567, r.MaxReal = 1e21, r.MinReal = -0.5;
    auto t = Make(3, "Label", "Etiqueta", "dos palabras");
    const std::string expected = "TIPO: 0\nNOMBRE: Flag\nAYUDA: Una bandera\nVALOR_DEFECTO: Verdadero\n\n"
                                 "TIPO: 1\nNOMBRE: Steps\nAYUDA: Pasos\nVALOR_DEFECTO: 5\nMAXIMO: 10\nMINIMO: -2\n\n"
                                 "TIPO: 2\nNOMBRE: Width\nAYUDA: Ancho del pico\nVALOR_DEFECTO: 0.123457\n"
                                 "MAXIMO: 1e+21\nMINIMO: -0.5\n\n"
                                 "TIPO: 3\nNOMBRE: Label\nAYUDA: Etiqueta\nVALOR_DEFECTO: dos palabras\n\n";
    EXPECT_EQ(FormatNewParameters({b, i, r, t}), expected);
    EXPECT_EQ(FormatNewParameters({}), "");

    // Read back: texts to the end of their lines (blanks kept), reals as printed.
    const auto back = ParseNewParameters(expected);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].Record, b);
    EXPECT_EQ(back[1].Record, i);
    EXPECT_DOUBLE_EQ(back[2].Record.DefaultReal, 0.123457);
    EXPECT_EQ(back[2].Words[1], "1e+21");
    EXPECT_EQ(back[3].Record, t);
}

TEST_F(NewParamsTest, ReaderRules)
{
    // CR LF line ends, a file of text records only (no phantom record at the end),
    // an empty description and default, a truncated last record (dropped), an
    // unknown type (no value lines), over-long texts cut to their fields.
    const std::string longName(60, 'N');
    const std::string text = "TIPO: 3\r\nNOMBRE: A\r\nAYUDA: \r\nVALOR_DEFECTO: \r\n\r\n"
                             "TIPO: 7\nNOMBRE: Odd\nAYUDA: x\n\n"
                             "TIPO: 0\nNOMBRE: " + longName + "\nAYUDA: " + std::string(120, 'd') +
                             "\nVALOR_DEFECTO: " + std::string(30, 'v') + "\n\n"
                             "TIPO: 1\nNOMBRE: Cut\nAYUDA: y\nVALOR_DEFECTO: 3\nMAXIMO: 4\n";
    const auto got = ParseNewParameters(text);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Record.Name, "A");
    EXPECT_EQ(got[0].Record.Description, "");
    EXPECT_EQ(got[0].Record.DefaultText, "");
    EXPECT_EQ(got[1].Record.Type, 7);
    EXPECT_EQ(got[1].Record.Name, "Odd");
    EXPECT_EQ(got[2].Record.Name.size(), 49u);
    EXPECT_EQ(got[2].Record.Description.size(), 99u);
    EXPECT_EQ(got[2].Record.DefaultText.size(), 19u);
    EXPECT_EQ(ParseNewParameters(text, 2).size(), 2u);
}

TEST_F(NewParamsTest, SaveLoadInTheSimulationsFolderAndTheTenRecordLimit)
{
    const std::string sim = dir / "Example.SIM";
    EXPECT_EQ(NewParametersPath(sim), dir / "Example/NuevosParametros.txt");

    CNewParameters params;
    for (int k = 0; k < 10; ++k) ASSERT_TRUE(params.Add(Make(3, "P" + std::to_string(k), "d", "x")));
    EXPECT_FALSE(params.Add(Make(3, "P10", "d", "x")));
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, kyt::LoadString(596));
    ASSERT_TRUE(params.RemoveAt(1));
    EXPECT_FALSE(params.Add(Make(0, "P0", "d", "Falso"))); // same name, same case
    EXPECT_EQ(ui.Messages().back().text, "Ya existe un parametro con el nombre especificado");
    EXPECT_FALSE(params.Add(Make(0, "two words", "d", "Falso")));
    EXPECT_EQ(ui.Messages().back().text, "El nombre del parámetro debe ser una sola palabra");
    EXPECT_TRUE(params.Add(Make(0, "p0", "ñandú", "Falso"))); // another case is another name
    EXPECT_EQ(params.GetCount(), 10u);

    // The folder is created on the first save (one level).
    ASSERT_TRUE(params.SaveNewParameters(sim));
    const std::string onDisk = Slurp(NewParametersPath(sim));
    EXPECT_NE(onDisk.find("AYUDA: \xF1" "and\xFA\n"), std::string::npos) << "Windows-1252 on disk";
    CNewParameters back;
    back.LoadNewParameters(sim);
    ASSERT_EQ(back.GetCount(), 10u);
    EXPECT_EQ(back.Records(), params.Records());
    EXPECT_EQ(back.GetAt(1).Name, "P2") << "records keep their order after a removal";

    // More than ten records in a file written by another hand: the first ten are taken.
    std::vector<NewParameterRecord> twelve;
    for (int k = 0; k < 12; ++k) twelve.push_back(Make(3, "Q" + std::to_string(k), "d", "x"));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(NewParametersPath(sim), FormatNewParameters(twelve), nullptr));
    back.LoadNewParameters(sim);
    EXPECT_EQ(back.GetCount(), 10u);
}

TEST_F(NewParamsTest, MissingFileIsCreatedEmptyAndUnsavedSimulationCannotSave)
{
    const std::string sim = dir / "New.sim";
    ASSERT_TRUE(kyt::MakeFolders(dir / "New", nullptr));
    CNewParameters params;
    params.LoadNewParameters(sim);
    EXPECT_EQ(params.GetCount(), 0u);
    EXPECT_TRUE(kyt::FileExists(NewParametersPath(sim)));

    // A simulation whose folder cannot be made (its parent is missing).
    const std::string orphan = dir / "no/such/folder/X.sim";
    ASSERT_TRUE(params.Add(Make(1, "N", "d")));
    EXPECT_FALSE(params.SaveNewParameters(orphan));
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, "La simulación tiene que guardarse antes de definir nuevos parámetros");
    EXPECT_EQ(ui.Messages()[0].caption, "Error de Archivo");
    EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Error);
    EXPECT_FALSE(kyt::FolderExists(dir / "no"));
}

TEST_F(NewParamsTest, RealsUseThePointUnderASpanishLocale)
{
    if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 not installed";
    auto r = Make(2, "W", "d");
    r.DefaultReal = 2.5, r.MaxReal = 3.25, r.MinReal = 0.5;
    const std::string text = FormatNewParameters({r});
    const auto back = ParseNewParameters(text);
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(text.find("VALOR_DEFECTO: 2.5\nMAXIMO: 3.25\nMINIMO: 0.5\n"), std::string::npos);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Record.MaxReal, 3.25);
}

TEST(LeadingNumbers, CConversions)
{
    // atoi/atof semantics: the leading number, else 0.
    EXPECT_EQ(LeadingInt("12abc"), 12);
    EXPECT_EQ(LeadingInt("  -7"), -7);
    EXPECT_EQ(LeadingInt("abc"), 0);
    EXPECT_EQ(LeadingInt("+3"), 3);
    EXPECT_DOUBLE_EQ(LeadingDouble("2.5e3x"), 2500.0);
    EXPECT_DOUBLE_EQ(LeadingDouble("1,5"), 1.0);
    EXPECT_EQ(LeadingDouble("x"), 0.0);
}

// The definition form: what each type starts with, and the whole definition
// checked when OK is pressed, whatever order the fields were filled in.
TEST_F(NewParamsTest, FormStartsEachTypeWithItsValues)
{
    CNuevosParametros spanish(1);
    EXPECT_EQ(spanish.GetType(), 0);
    EXPECT_EQ(spanish.GetDefaultText(), "Verdadero");
    EXPECT_EQ(spanish.DefaultEdit(), "Verdadero");
    EXPECT_TRUE(spanish.BoundsReadOnly());
    EXPECT_EQ(CNuevosParametros(0).GetDefaultText(), "True");

    CNuevosParametros f(1);
    f.OnTypeChange(1);
    EXPECT_FALSE(f.BoundsReadOnly());
    EXPECT_EQ(f.DefaultEdit(), "0");
    ASSERT_TRUE(f.OnOK({"Steps", "Pasos", "5", "1", "10"}));
    // FLOAT resets the reals only; the record keeps the integers as they were.
    f.OnTypeChange(2);
    EXPECT_EQ(f.DefaultEdit(), "0.0");
    EXPECT_EQ(f.MaximumEdit(), "0.0");
    ASSERT_TRUE(f.OnOK({"Width", "Ancho", "2.5", "2.5", "2.75"}));
    const NewParameterRecord r = f.ToRecord();
    EXPECT_EQ(r.Type, 2);
    EXPECT_EQ(r.Name, "Width");
    EXPECT_EQ(r.DefaultReal, 2.5);
    EXPECT_EQ(r.MinInt, 1);
    EXPECT_EQ(r.MaxInt, 10);
    // STRING empties the default and locks the bounds.
    f.OnTypeChange(3);
    EXPECT_EQ(f.DefaultEdit(), "");
    EXPECT_TRUE(f.BoundsReadOnly());
    EXPECT_TRUE(ui.Messages().empty());
}

TEST_F(NewParamsTest, OkChecksTheWholeDefinitionAndNamesTheFieldAtFault)
{
    using Field = CNuevosParametros::Field;
    const std::string empty = "Los campos \"Nombre\", \"Descripción\" y \"Valor\" no pueden ser vacios";
    const std::string minAboveMax = "El valor Mínimo introducido es mayor que el Máximo";
    const std::string outside = "El Valor debe estar comprndido entre Mínimo y Máximo";
    const std::string words = "Los únicos valores permitidos son \"Verdadero\" y \"Falso\"";
    const struct
    {
        int type;
        CNuevosParametros::Entries typed;
        std::string message; // empty: accepted
        Field field;
    } rows[] = {
        // Filled top to bottom: a default typed before its bounds is checked against them.
        {1, {"n", "d", "5", "1", "10"}, "", Field::None},
        {1, {"n", "d", "10abc", "10", "10"}, "", Field::None}, // equal bounds; leading digits
        {1, {"n", "d", "11", "1", "10"}, outside, Field::Default},
        {1, {"n", "d", "0", "1", "10"}, outside, Field::Default},
        {1, {"n", "d", "5", "11", "10"}, minAboveMax, Field::Minimum},
        {2, {"n", "d", "0.5", "0", "1"}, "", Field::None},
        {2, {"n", "d", "-1e-3", "-0.5", "1e-3"}, "", Field::None},
        {2, {"n", "d", "2.5", "0", "1"}, outside, Field::Default},
        {2, {"n", "d", "0", "3", "2.5"}, minAboveMax, Field::Minimum},
        {2, {"n", "d", "nan", "0", "1"}, outside, Field::Default},
        {0, {"n", "d", "Falso", "", ""}, "", Field::None},
        {0, {"n", "d", "verdadero", "", ""}, words, Field::Default},
        {3, {"n", "d", "dos palabras", "", ""}, "", Field::None},
        {3, {"", "d", "x", "", ""}, empty, Field::Name},
        {3, {"n", "", "x", "", ""}, empty, Field::Description},
        {1, {"n", "d", "", "1", "10"}, empty, Field::Default},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed.name + "|" + row.typed.defaultValue + "|" + row.typed.minimum + "|" + row.typed.maximum);
        ui.Clear();
        CNuevosParametros f(1);
        f.OnTypeChange(row.type);
        const NewParameterRecord before = f.ToRecord();
        const bool ok = f.OnOK(row.typed);
        EXPECT_EQ(ok, row.message.empty());
        EXPECT_EQ(f.RefusedField(), row.field);
        if (ok) {
            EXPECT_TRUE(ui.Messages().empty());
            EXPECT_EQ(f.GetName(), row.typed.name);
            continue;
        }
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_EQ(ui.Messages()[0].text, row.message);
        EXPECT_EQ(ui.Messages()[0].icon, kyt::MsgIcon::Warning);
        EXPECT_EQ(f.ToRecord(), before) << "a refusal changed the definition";
        // The edits keep what was typed.
        EXPECT_EQ(f.DefaultEdit(), row.typed.defaultValue);
    }
    // The accepted values are the typed ones, each of its own type.
    CNuevosParametros f(0);
    f.OnTypeChange(1);
    ASSERT_TRUE(f.OnOK({"Steps", "Pasos", "7", "-2", "9"}));
    EXPECT_EQ(f.GetDefaultInt(), 7);
    EXPECT_EQ(f.GetMinInt(), -2);
    EXPECT_EQ(f.GetMaxInt(), 9);
    EXPECT_EQ(f.GetDescription(), "Pasos");
}

TEST(TrueText, BothInterfaceLanguages)
{
    EXPECT_TRUE(IsTrueText("Verdadero"));
    EXPECT_TRUE(IsTrueText("True"));
    EXPECT_FALSE(IsTrueText("Falso"));
    EXPECT_FALSE(IsTrueText("verdadero"));
    EXPECT_FALSE(IsTrueText(""));
}
