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

// The definition form: the checks made when an edit loses the focus and on OK.
TEST_F(NewParamsTest, FormChecks)
{
    CNuevosParametros spanish(1);
    EXPECT_EQ(spanish.GetType(), 0);
    EXPECT_EQ(spanish.GetDefaultText(), "Verdadero");
    EXPECT_EQ(spanish.DefaultEdit(), "Verdadero");
    EXPECT_TRUE(spanish.BoundsReadOnly());
    EXPECT_EQ(CNuevosParametros(0).GetDefaultText(), "True");

    // BOOL: only the exact words for true and false.
    spanish.LeaveDefault("verdadero");
    EXPECT_EQ(ui.Messages().back().text, "Los únicos valores permitidos son \"Verdadero\" y \"Falso\"");
    EXPECT_EQ(ui.Messages().back().icon, kyt::MsgIcon::Warning);
    EXPECT_EQ(spanish.DefaultEdit(), "Verdadero");
    spanish.LeaveDefault("Falso");
    EXPECT_EQ(spanish.GetDefaultText(), "Falso");

    // INT: bounds, equal bounds accepted, a default outside them refused.
    CNuevosParametros f(1);
    f.OnTypeChange(1);
    EXPECT_FALSE(f.BoundsReadOnly());
    EXPECT_EQ(f.DefaultEdit(), "0");
    ui.Clear();
    f.LeaveMaximum("10");
    f.LeaveMinimum("11");
    EXPECT_EQ(ui.Messages().back().text, "El valor Mínimo introducido es mayor que el Máximo");
    EXPECT_EQ(f.MinimumEdit(), "0");
    f.LeaveMinimum("10");
    EXPECT_EQ(f.GetMinInt(), 10);
    f.LeaveMaximum("9");
    EXPECT_EQ(ui.Messages().back().text, "El valor Máximo introducido es menor que el Mínimo");
    EXPECT_EQ(f.GetMaxInt(), 10);
    f.LeaveDefault("11");
    EXPECT_EQ(ui.Messages().back().text, "El Valor debe estar comprndido entre Mínimo y Máximo");
    EXPECT_EQ(f.DefaultEdit(), "0");
    f.LeaveDefault("10abc");
    EXPECT_EQ(f.GetDefaultInt(), 10);
    EXPECT_EQ(ui.Messages().size(), 3u);

    // FLOAT resets the reals only and shows values in "%g" form.
    f.OnTypeChange(2);
    EXPECT_EQ(f.GetMinInt(), 10);
    EXPECT_EQ(f.DefaultEdit(), "0.0");
    f.LeaveMaximum("2.50");
    EXPECT_EQ(f.MaximumEdit(), "2.5");
    f.LeaveMinimum("3");
    EXPECT_EQ(f.MinimumEdit(), "0");
    f.LeaveMinimum("2.5");
    EXPECT_EQ(f.GetMinReal(), 2.5);
    f.LeaveDefault("2.5");
    EXPECT_EQ(f.GetDefaultReal(), 2.5);
    // Narrowing the bounds later does not check the default again.
    f.LeaveMaximum("2.75");
    EXPECT_EQ(f.GetDefaultReal(), 2.5);

    // OK needs name, description and default.
    EXPECT_FALSE(f.OnOK());
    EXPECT_EQ(ui.Messages().back().text, "Los campos \"Nombre\", \"Descripción\" y \"Valor\" no pueden ser vacios");
    f.LeaveName("Width");
    f.LeaveDescription("Ancho");
    EXPECT_TRUE(f.OnOK());
    const NewParameterRecord r = f.ToRecord();
    EXPECT_EQ(r.Type, 2);
    EXPECT_EQ(r.DefaultReal, 2.5);
    EXPECT_EQ(r.MinInt, 10);

    // STRING empties the default.
    f.OnTypeChange(3);
    EXPECT_EQ(f.DefaultEdit(), "");
    EXPECT_FALSE(f.OnOK());
}

TEST(TrueText, BothInterfaceLanguages)
{
    EXPECT_TRUE(IsTrueText("Verdadero"));
    EXPECT_TRUE(IsTrueText("True"));
    EXPECT_FALSE(IsTrueText("Falso"));
    EXPECT_FALSE(IsTrueText("verdadero"));
    EXPECT_FALSE(IsTrueText(""));
}
