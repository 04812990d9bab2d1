#include "read.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace {

// A parameter file is a few kilobytes; anything near this is not one.
constexpr std::uintmax_t MaxFileBytes = 64u << 20;

[[noreturn]] void FailRead(const std::string& why)
{
    SimFailRaw(EXIT_FILE_READ, "# Error: Input::ReadParameters, " + why + "\n");
}

} // namespace

// ---------------------------------------------------------------------------
// The keyword table

#define AT(field) [](ParameterSet& s) -> void* { return &(field); }

const std::array<KeywordDefinition, KeywordCount> ParameterKeywords = {{
    {"Projectiles", VAR_PROJECTILES, 'B', AT(s.Block.Projectiles), nullptr, 0},
    {"ENERGY", VAR_REAL, 'B', AT(s.Block.ENERGY), nullptr, 0},
    {"DIR", VAR_VECTOR, 'B', AT(s.Block.DIR), nullptr, 0},
    {"Miller", VAR_INT, 'B', AT(s.Block.Miller), nullptr, 0},
    {"Tha", VAR_REAL, 'B', AT(s.Block.Tha), nullptr, 0},
    {"Phi", VAR_REAL, 'B', AT(s.Block.Phi), nullptr, 0},
    {"Divergence", VAR_REAL, 'B', AT(s.Block.Divergence), nullptr, 0},
    {"NumberOfImplants", VAR_INT, 'B', AT(s.Block.NumberOfImplants), nullptr, 0},
    {"Dose", VAR_REAL, 'B', AT(s.Block.Dose), nullptr, 0},
    {"Temperature", VAR_REAL, 'B', AT(s.Block.Temperature), nullptr, 0},
    {"RareEvent", VAR_INT, 'B', AT(s.Block.RareEvent), nullptr, 0},
    {"RS0", VAR_RS0, 'B', AT(s.Block.RS0), nullptr, 0},
    {"NextSimulation", VAR_NEXT_BLOCK, 'S', AT(s.Block), AT(s.Blocks), 0},
    {"EnergySpread", VAR_INT, 'G', AT(s.EnergySpread), nullptr, 0},
    {"EnergySigma", VAR_REAL, 'G', AT(s.EnergySigma), nullptr, 0},
    {"EnergyPercentage", VAR_REAL, 'G', AT(s.EnergyPercentage), nullptr, 0},
    {"POS", VAR_VECTOR, 'G', AT(s.POS), nullptr, 0},
    {"DivType", VAR_INT, 'G', AT(s.DivType), nullptr, 0},
    {"InteractionRadius", VAR_REAL, 'G', AT(s.InteractionRadius), nullptr, 0},
    {"ThresholdEnergy", VAR_REAL, 'G', AT(s.ThresholdEnergy), nullptr, 0},
    {"GhiLimit", VAR_REAL, 'G', AT(s.GhiLimit), nullptr, 0},
    {"SimultaneousDistance", VAR_REAL, 'G', AT(s.SimultaneousDistance), nullptr, 0},
    {"SD2", VAR_REAL, 'G', AT(s.SD2), nullptr, 0},
    {"Verbose", VAR_BOOL, 'G', AT(s.Verbose), nullptr, 0},
    {"Seed1", VAR_INT, 'G', AT(s.Seed1), nullptr, 0},
    {"Seed2", VAR_INT, 'G', AT(s.Seed2), nullptr, 0},
    {"Randomize", VAR_INT, 'G', AT(s.Randomize), nullptr, 0},
    {"ABC", VAR_VECTOR, 'G', AT(s.ABC), nullptr, 0},
    {"FLAT", VAR_VECTOR, 'G', AT(s.FLAT), nullptr, 0},
    {"Cut_Tha", VAR_REAL, 'G', AT(s.Cut_Tha), nullptr, 0},
    {"Cut_Phi", VAR_REAL, 'G', AT(s.Cut_Phi), nullptr, 0},
    {"WinA", VAR_REAL, 'G', AT(s.WinA), nullptr, 0},
    {"WinB", VAR_REAL, 'G', AT(s.WinB), nullptr, 0},
    {"Therm", VAR_BOOL, 'G', AT(s.Therm), nullptr, 0},
    {"MaxIterationsPerImplant", VAR_LONG, 'G', AT(s.MaxIterationsPerImplant), nullptr, 0},
    {"MaxDepth", VAR_REAL, 'G', AT(s.MaxDepth), nullptr, 0},
    {"LevelOfSimulation", VAR_INT, 'G', AT(s.LevelOfSimulation), nullptr, 0},
    {"Atom", VAR_ATOM, 'G', AT(s.Species), nullptr, 0},
    {"SpecificPotential", VAR_POTENTIAL, 'G', AT(s.SpecificPotential), nullptr, 0},
    {"Amorphous", VAR_INT, 'L', AT(s.Layer.Amorphous), nullptr, 0},
    {"LatticeParameter", VAR_VECTOR, 'L', AT(s.Layer.LatticeParameter), nullptr, 0},
    {"Angles", VAR_VECTOR, 'L', AT(s.Layer.Angles), nullptr, 0},
    {"XTal", VAR_XTAL, 'L', AT(s.Layer), nullptr, 0},
    {"XTal2", VAR_XTAL2, 'L', AT(s.Layer), nullptr, 0},
    {"XMin", VAR_REAL, 'L', AT(s.Layer.XMin), nullptr, 0},
    {"XMax", VAR_REAL, 'L', AT(s.Layer.XMax), nullptr, 0},
    {"EDTFile[", VAR_TEXT, 'L', AT(s.Layer.EDTFile), nullptr, TextCapacity},
    {"EDTCreate", VAR_INT, 'L', AT(s.Layer.EDTCreate), nullptr, 0},
    {"NextLayer", VAR_NEXT_LAYER, 'S', AT(s.Layer), AT(s.Layers), 0},
    {"REThreshold", VAR_INT, 'G', AT(s.REThreshold), nullptr, 0},
    {"REInterval", VAR_INT, 'G', AT(s.REInterval), nullptr, 0},
    {"REShow", VAR_BOOL, 'G', AT(s.REShow), nullptr, 0},
    {"REType", VAR_INT, 'G', AT(s.REType), nullptr, 0},
    {"pE", VAR_REAL, 'G', AT(s.pE), nullptr, 0},
    {"pX", VAR_REAL, 'G', AT(s.pX), nullptr, 0},
    {"PearsonIV", VAR_BOOL, 'G', AT(s.PearsonIV), nullptr, 0},
    {"ShowHisto1D", VAR_BOOL, 'G', AT(s.ShowHisto1D), nullptr, 0},
    {"ShowDamage", VAR_BOOL, 'G', AT(s.ShowDamage), nullptr, 0},
    {"FullDoseOutput", VAR_BOOL, 'G', AT(s.FullDoseOutput), nullptr, 0},
    {"HSTFile[", VAR_TEXT, 'G', AT(s.HSTFile), nullptr, TextCapacity},
    {"GPInit[", VAR_TEXT, 'G', AT(s.GPInit), nullptr, TextCapacity},
    {"GPPlot[", VAR_TEXT, 'G', AT(s.GPPlot), nullptr, TextCapacity},
    {"GPInitDamage[", VAR_TEXT, 'G', AT(s.GPInitDamage), nullptr, TextCapacity},
    {"GPPlotDamage[", VAR_TEXT, 'G', AT(s.GPPlotDamage), nullptr, TextCapacity},
    {"Stopping[", VAR_TEXT, 'G', AT(s.Stopping), nullptr, ModelNameCapacity},
    {"Ionization[", VAR_TEXT, 'G', AT(s.Ionization), nullptr, ModelNameCapacity},
    {"PAUSE", VAR_INT, 'G', AT(s.PAUSE), nullptr, 0},
    {"RecombinationFactor", VAR_REAL, 'G', AT(s.RecombinationFactor), nullptr, 0},
    {"KinchinPeaseConstant", VAR_REAL, 'G', AT(s.KinchinPeaseConstant), nullptr, 0},
    {"AmorphizationDensity", VAR_REAL, 'G', AT(s.AmorphizationDensity), nullptr, 0},
    {"CutOffEnergy", VAR_REAL, 'G', AT(s.CutOffEnergy), nullptr, 0},
    {"DisplacementEnergy", VAR_REAL, 'G', AT(s.DisplacementEnergy), nullptr, 0},
    {"PreviousDamageFile[", VAR_TEXT, 'G', AT(s.PreviousDamageFile), nullptr, TextCapacity},
    {"DoseSplitting", VAR_BOOL, 'B', AT(s.Block.DoseSplitting), nullptr, 0},
    {"DoseDistribution", VAR_DOSES, 'B', AT(s.Block.DoseDistribution), nullptr, 0},
    {"ImplantationArea", VAR_REAL, 'G', AT(s.ImplantationArea), nullptr, 0},
    {"ASCII", VAR_BOOL, 'G', AT(s.ASCII), nullptr, 0},
    {"DoseRate", VAR_REAL, 'G', AT(s.DoseRate), nullptr, 0},
    {"CteA", VAR_REAL, 'G', AT(s.CteA), nullptr, 0},
    {"CteB", VAR_REAL, 'G', AT(s.CteB), nullptr, 0},
    {"CteC", VAR_REAL, 'G', AT(s.CteC), nullptr, 0},
    {"CteD", VAR_REAL, 'G', AT(s.CteD), nullptr, 0},
    {"CteK", VAR_REAL, 'G', AT(s.CteK), nullptr, 0},
    {"AnchoCajas", VAR_REAL, 'G', AT(s.AnchoCajas), nullptr, 0},
}};

#undef AT

void BindKeywords(Input& in, ParameterSet& set)
{
    for (const KeywordDefinition& k : ParameterKeywords)
        in.Register(k.Name, k.Type, k.Target(set), k.Aux ? k.Aux(set) : nullptr, k.Capacity);
}

// ---------------------------------------------------------------------------
// Records

void ParameterSet::Clear()
{
    // The current layer shares its sites with the last stored layer once the
    // text has ended; free them only when no stored layer owns them.
    bool shared = Layer.XTal.Begin == nullptr;
    for (const auto* node = Layers.Begin; node && !shared; node = node->Next)
        shared = node->Data.XTal.Begin == Layer.XTal.Begin;
    if (!shared) Layer.FreeSites();
    Layer = LayerDefinition();
    FreeLayers(Layers);
    Species.DeleteAll();
    Blocks.DeleteAll();
}

void ParameterSet::ReleaseTo(List<AtomDefinition>& atoms, List<LayerDefinition>& layers,
                             List<SimulationDefinition>& blocks)
{
    SIM_REQUIRE(atoms.NumberOfElements() == 0 && layers.NumberOfElements() == 0 &&
                    blocks.NumberOfElements() == 0,
                "ReleaseTo: empty destination lists");
    atoms = Species;
    layers = Layers;
    blocks = Blocks;
    Species = List<AtomDefinition>();
    Layers = List<LayerDefinition>();
    Blocks = List<SimulationDefinition>();
    // The current layer's sites now belong to the last handed-over layer.
    Layer = LayerDefinition();
}

// ---------------------------------------------------------------------------
// Words and numbers

namespace {

bool IsBlank(char c)
{
    // The C locale's white space, whatever the process locale says.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

class WordStream
{
public:
    explicit WordStream(std::string_view text) : Text(text) {}

    // The next whitespace-delimited word; false at the end of the text.
    bool Next(std::string_view& word)
    {
        LineBreak = false;
        while (Pos < Text.size() && IsBlank(Text[Pos])) {
            if (Text[Pos] == '\n') LineBreak = true;
            ++Pos;
        }
        if (Pos >= Text.size()) return false;
        const size_t start = Pos;
        while (Pos < Text.size() && !IsBlank(Text[Pos]))
            ++Pos;
        word = Text.substr(start, Pos - start);
        return true;
    }

    // Whether a line ended between the previous word and the last one read.
    bool AfterLineBreak() const { return LineBreak; }

private:
    std::string_view Text;
    size_t Pos = 0;
    bool LineBreak = false;
};

// A word as a real in the C locale: the whole word, finite.
bool ParseReal(std::string_view w, double& out)
{
    if (!w.empty() && w[0] == '+') {
        w.remove_prefix(1);
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) return false;
    }
    if (w.empty()) return false;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

// Quoted for a message: the word as it stands, or a note when there was none.
std::string Shown(const std::string_view* word)
{
    if (!word) return "the end of the file";
    std::string s = "'";
    s.append(*word);
    s += "'";
    return s;
}

// Reads the values of one keyword occurrence into its target.
class ValueReader
{
public:
    ValueReader(WordStream& words, const Variable& v, const std::string& fileName)
        : Words(words), Var(v), FileName(fileName)
    {
    }

    double Real()
    {
        std::string_view w;
        if (!Words.Next(w)) NotANumber(nullptr, "a number");
        double value = 0.0;
        if (!ParseReal(w, value)) NotANumber(&w, "a number");
        Last = w;
        return value;
    }

    // A count, flag or kind: a whole number in any of the usual forms (1e5
    // is one); a fraction is refused rather than cut off. It must fit [lo, hi].
    long long WholeNumber(long long lo, long long hi)
    {
        std::string_view w;
        if (!Words.Next(w)) NotANumber(nullptr, "a whole number");
        double value = 0.0;
        if (!ParseReal(w, value) || value != std::trunc(value)) NotANumber(&w, "a whole number");
        if (!(value >= static_cast<double>(lo) && value <= static_cast<double>(hi))) OutOfRange(w);
        return static_cast<long long>(value);
    }

    // A whole number (species, centring, atomic number): no fraction allowed.
    long long Integer(long long lo, long long hi)
    {
        std::string_view w;
        if (!Words.Next(w)) NotANumber(nullptr, "an integer");
        double value = 0.0;
        if (!ParseReal(w, value) || value != std::trunc(value)) NotANumber(&w, "an integer");
        if (!(value >= static_cast<double>(lo) && value <= static_cast<double>(hi))) OutOfRange(w);
        return static_cast<long long>(value);
    }

    // A whole number of any size, for a check that names its field.
    double Whole(const char* what)
    {
        std::string_view w;
        if (!Words.Next(w)) NotANumber(nullptr, what);
        double value = 0.0;
        if (!ParseReal(w, value) || value != std::trunc(value)) NotANumber(&w, what);
        return value;
    }

    Vector Vec()
    {
        const double x = Real();
        const double y = Real();
        const double z = Real();
        return {x, y, z};
    }

    [[noreturn]] void NotANumber(const std::string_view* word, const char* what)
    {
        SimFail(EXIT_UNCLOSED_TEXT, "Input::Read",
                std::string(Var.Name) + " expects " + what + " but found " + Shown(word) + " in " + FileName);
    }

    [[noreturn]] void OutOfRange(std::string_view word)
    {
        SimFail(EXIT_UNCLOSED_TEXT, "Input::Read",
                std::string(Var.Name) + " value " + Shown(&word) + " is out of range in " + FileName);
    }

    WordStream& Words;
    const Variable& Var;
    const std::string& FileName;
    std::string_view Last; // the word of the last real read
};

[[noreturn]] void TooManyValues(const ValueReader& r, const char* limitName, int limit)
{
    // The second and third lines are the traditional ones; the first says
    // what is wrong (a list that ends with 0 but is one value too long reads
    // badly as "must end with 0.0" alone).
    const char* name = r.Var.Name;
    SimFailRaw(EXIT_TOO_MANY_VALUES,
               SimFormat("# Error: Input::ReadParameters, %s takes at most %d values before its closing 0, "
                         "but '%.*s' is value %d in %s\n"
                         "# Error: Input::ReadParameters, %s token must end with 0.0\n%s = %d\n",
                         name, limit, static_cast<int>(r.Last.size()), r.Last.data(), limit + 1,
                         r.FileName.c_str(), name, limitName, limit));
}

// Up to `max` non-zero reals closed by 0; returns how many were given.
int ReadZeroEndedReals(ValueReader& r, double* values, int max, const char* limitName)
{
    int n = 0;
    for (;;) {
        const double value = r.Real();
        if (value == 0.0) return n;
        if (n == max) TooManyValues(r, limitName, max);
        values[n++] = value;
    }
}

void ReadText(WordStream& words, const Variable& v, const std::string& fileName)
{
    std::string& target = *static_cast<std::string*>(v.Target);
    std::string text;
    std::string_view w;
    for (;;) {
        if (!words.Next(w))
            SimFailRaw(EXIT_UNCLOSED_TEXT,
                       "# Error: Input::ReadParameters, Incomplete string in " + fileName + "\n");
        if (w[0] == ']') break;
        text.append(w);
        text += ' ';
        if (text.size() >= v.Capacity)
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("the text of %s is longer than %zu characters in %s", v.Name, v.Capacity - 1,
                              fileName.c_str()));
    }
    target = std::move(text);
}

void ReadBoolean(WordStream& words, const Variable& v, const std::string& fileName)
{
    std::string_view w;
    if (!words.Next(w)) w = {};
    int value;
    if (w == "On" || w == "Yes" || w == "1")
        value = 1;
    else if (w == "Off" || w == "No" || w == "0")
        value = 0;
    else
        SimFailRaw(EXIT_NOT_BOOLEAN, "# Error: Input::ReadParameters, " + std::string(v.Name) + " expects On, Yes, 1, Off, No or 0 but found '" +
                                         std::string(w) + "' in " + fileName + "\n# Boolean error (" + v.Name +
                                         ") in: " + fileName + "\n");
    *static_cast<int*>(v.Target) = value;
}

void ReadAtom(WordStream& words, const Variable& v, const std::string& fileName)
{
    auto& atoms = *static_cast<List<AtomDefinition>*>(v.Target);
    ValueReader r(words, v, fileName);
    std::string_view symbol;
    if (!words.Next(symbol)) r.NotANumber(nullptr, "a species symbol");
    if (symbol.size() > 3)
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                "Atom symbol " + Shown(&symbol) + " is longer than three characters in " + fileName);
    const double Z = r.Whole("an integer");
    const double W = r.Real();
    const double TDebye = r.Real();
    // The species' invariant, with its own code: each field outside it is named.
    const bool badZ = !(Z > 0 && Z <= MaxZ), badW = !(W > 0.0);
    if (badZ || badW) {
        std::string what;
        if (badZ) what = SimFormat("Z = %.10g must be from 1 to %d", Z, MaxZ);
        if (badZ && badW) what += " and ";
        if (badW) what += SimFormat("mass W = %.10g must be above 0", W);
        SimFail(EXIT_PRECONDITION, "Input::ReadParameters",
                SimFormat("Atom %.*s: %s (WC>0.0 && ZC>0 && ZC<103)", static_cast<int>(symbol.size()),
                          symbol.data(), what.c_str()));
    }
    if (!(symbol[0] >= 'A' && symbol[0] <= 'Z'))
        SimFail(EXIT_PRECONDITION, "Input::ReadParameters",
                "Atom symbol " + Shown(&symbol) +
                    " must begin with an uppercase letter (TC[0]>='A' && TC[0]<='Z')");
    if (atoms.NumberOfElements() >= MaxSpecies)
        SimFailRaw(EXIT_TOO_MANY_ATOMS, "Maximum number of atoms reached. Please recompile.\n");
    const std::string name(symbol);
    atoms.Add(AtomDefinition(name.c_str(), W, static_cast<int>(Z), TDebye));
}

void AddSite(const Variable& v, const XtalDefinition& site, const std::string& fileName, int layerNumber)
{
    auto& layer = *static_cast<LayerDefinition*>(v.Target);
    if (site.Centering < 1 || site.Centering > CenteredTypeCount)
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                SimFormat("%s centring %d in layer %d is not one of 1 ... 6 in %s", v.Name, site.Centering,
                          layerNumber, fileName.c_str()));
    if (layer.XTal.NumberOfElements() >= MaxSites)
        SimFail(EXIT_TOO_MANY_SITES, "Input::ReadParameters",
                SimFormat("Maximum number of lattice sites reached in layer %d: %d %d", layerNumber,
                          layer.XTal.NumberOfElements() + 1, MaxSites));
    layer.XTal.Add(site);
}

// Species numbers are checked against the species list once the whole file
// is read (species may be defined after the sites that use them); here they
// only have to be numbers.
constexpr long long AnySpecies = 1000000;

void ReadSite(WordStream& words, const Variable& v, const std::string& fileName, int layerNumber)
{
    ValueReader r(words, v, fileName);
    XtalDefinition site;
    if (v.Type == VAR_XTAL) {
        site.Species1 = site.Species2 = static_cast<int>(r.Integer(-AnySpecies, AnySpecies));
        site.Ratio = 1.0;
        site.Centering = static_cast<int>(r.Integer(INT_MIN, INT_MAX));
        site.Position = r.Vec();
        site.Energy1 = site.Energy2 = r.Real();
    } else {
        site.Species1 = static_cast<int>(r.Integer(-AnySpecies, AnySpecies));
        site.Species2 = static_cast<int>(r.Integer(-AnySpecies, AnySpecies));
        site.Ratio = r.Real();
        site.Centering = static_cast<int>(r.Integer(INT_MIN, INT_MAX));
        site.Position = r.Vec();
        site.Energy1 = r.Real();
        site.Energy2 = r.Real();
    }
    AddSite(v, site, fileName, layerNumber);
}

void ReadPotential(WordStream& words, const Variable& v, const std::string& fileName)
{
    ValueReader r(words, v, fileName);
    const long long Z1 = r.Integer(LLONG_MIN, LLONG_MAX);
    const long long Z2 = r.Integer(LLONG_MIN, LLONG_MAX);
    const long long code = r.Integer(0, UINT16_MAX);
    if (Z1 < 1 || Z1 > MaxZ || Z2 < 1 || Z2 > MaxZ)
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                SimFormat("SpecificPotential atomic numbers %lld and %lld must lie in 1 ... %d in %s", Z1, Z2,
                          MaxZ, fileName.c_str()));
    (*static_cast<PairTable*>(v.Target))[Z1][Z2] = static_cast<uint16_t>(code);
}

void ReadProjectiles(WordStream& words, const Variable& v, const std::string& fileName)
{
    ValueReader r(words, v, fileName);
    int values[MaxSpecies] = {};
    int n = 0;
    for (;;) {
        const double value = r.Real();
        if (value == 0.0) break;
        if (n == MaxSpecies) TooManyValues(r, "N_ATOMS", MaxSpecies);
        if (value != std::trunc(value)) r.NotANumber(&r.Last, "a whole species number");
        if (!(value >= -AnySpecies && value <= AnySpecies)) r.OutOfRange(SimFormat("%g", value));
        values[n++] = static_cast<int>(value);
    }
    std::memcpy(v.Target, values, sizeof values); // the list given replaces the whole list
}

void ReadRS0(WordStream& words, const Variable& v, const std::string& fileName)
{
    ValueReader r(words, v, fileName);
    double values[MaxRS0Layers];
    const int n = ReadZeroEndedReals(r, values, MaxRS0Layers, "MAXLAYER");
    // An empty list leaves the block's values as they were: there is no last
    // value to repeat.
    if (n == 0) return;
    auto* target = static_cast<double*>(v.Target);
    for (int i = 0; i < MaxRS0Layers; ++i)
        target[i] = values[i < n ? i : n - 1];
}

void ReadDoses(WordStream& words, const Variable& v, const std::string& fileName)
{
    ValueReader r(words, v, fileName);
    double values[MaxDoseDistributionValues];
    const int n = ReadZeroEndedReals(r, values, MaxDoseDistributionValues, "MAXLAYER");
    auto* target = static_cast<double*>(v.Target);
    for (int i = 0; i < MaxDoseSteps; ++i)
        target[i] = i < n ? values[i] : 0.0;
}

// Whether two words differ at most by letter case and one letter (one
// replaced, added or left out).
bool NearlyEqual(std::string_view a, std::string_view b)
{
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    const auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    size_t i = 0;
    while (i < a.size() && same(a[i], b[i]))
        ++i;
    if (i == a.size()) return true; // equal but for case, or one letter added at the end
    if (a.size() == b.size()) {     // one letter replaced
        for (size_t j = i + 1; j < a.size(); ++j)
            if (!same(a[j], b[j])) return false;
        return true;
    }
    for (size_t j = i; j < a.size(); ++j) // one letter added in b
        if (!same(a[j], b[j + 1])) return false;
    return true;
}

// The keyword a mistyped word most likely meant: one equal but for case
// first, then one that differs by a letter; nullptr when none is that near.
const char* NearestKeyword(std::string_view word, const List<Variable>& keywords)
{
    const char* byOneLetter = nullptr;
    for (const auto* node = keywords.Begin; node; node = node->Next) {
        const std::string_view name = node->Data.Name;
        if (name.size() == word.size() &&
            std::equal(name.begin(), name.end(), word.begin(), [](char x, char y) {
                return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
            }))
            return node->Data.Name;
        if (!byOneLetter && NearlyEqual(name, word)) byOneLetter = node->Data.Name;
    }
    return byOneLetter;
}

} // namespace

// ---------------------------------------------------------------------------
// Input

Input::Input(std::string fileName, int flag) : FileName(std::move(fileName)), Flag(flag) {}

int Input::Register(const char* name, VariableType type, void* target, void* aux, size_t capacity)
{
    SIM_REQUIRE(name != nullptr && std::strlen(name) < sizeof(Variable::Name) && target != nullptr,
                "strlen(Name)<25 && Target!=0L");
    Variable v;
    std::memcpy(v.Name, name, std::strlen(name) + 1);
    v.Type = type;
    v.Target = target;
    v.Aux = aux;
    v.Capacity = capacity;
    return Variables.Add(v);
}

int Input::ReadParameters(int flag)
{
    // Opened without blocking, so that a FIFO or a device named as the file is
    // refused here instead of waiting for a writer; then checked on what was
    // opened, not on a name that could change in between.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG)
        FailRead(SimFormat("the parameter file's name is too long (%zu characters; a file name may have at most "
                           "255, a path 4095): %s",
                           FileName.size(), FileName.c_str()));
    if (fd < 0) FailRead("Can't open " + FileName);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) FailRead("Can't open " + FileName);
    if (!S_ISREG(st.st_mode)) FailRead(FileName + " is not a regular file");
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > MaxFileBytes)
        FailRead(SimFormat("%s is too large (%ju bytes; a parameter file may have at most %ju)", FileName.c_str(),
                       size, MaxFileBytes));
    std::string text(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) FailRead("Can't read " + FileName);
        done += static_cast<size_t>(n);
    }
    return ReadText(text, flag == 0);
}

int Input::ReadText(std::string_view text, bool appendAtEnd)
{
    WordStream words(text);
    int processed = 0;
    int layerNumber = 1;
    // Whether a layer value was read since the last NextLayer: a NextLayer
    // that closes the file's last layer opens no layer of its own.
    const Variable* separator = nullptr;
    for (const auto* node = Variables.Begin; node; node = node->Next)
        if (node->Data.Type == VAR_NEXT_LAYER) separator = &node->Data;
    const auto inLayer = [separator](const void* target) {
        if (!separator) return false;
        const auto begin = reinterpret_cast<std::uintptr_t>(separator->Target);
        const auto at = reinterpret_cast<std::uintptr_t>(target);
        return at >= begin && at < begin + sizeof(LayerDefinition);
    };
    bool layerClosed = false, layerValues = false;
    // Skipped words are named on the warning stream, but not every one: the
    // words after an unknown word on its line (up to a keyword) are taken as
    // its values, so the front-end's user parameter "Name 1 2 3" gives one
    // warning; a word that reads as a number is a value, never a mistyped
    // keyword (the front-end writes a user parameter named after a keyword as
    // "PAUSE 3 10 0", whose last two numbers the reader skips); and a word
    // that begins with "//" starts a comment that runs to the end of the line.
    bool quiet = false, comment = false;
    std::string_view w;
    while (words.Next(w)) {
        if (words.AfterLineBreak()) quiet = comment = false;
        // Keywords are at most 24 characters; longer words are never keywords.
        const Variable* match = nullptr;
        if (w.size() < sizeof(Variable::Name))
            for (const auto* node = Variables.Begin; node; node = node->Next)
                if (w == node->Data.Name) {
                    match = &node->Data;
                    break;
                }
        if (!match) {
            // Comments and other programs' words are skipped, but said so: a
            // mistyped keyword would otherwise run with the default unnoticed.
            if (w.substr(0, 2) == "//") comment = true;
            double number = 0.0;
            if (!quiet && !comment && Warnings && !ParseReal(w, number)) {
                *Warnings << "# Warning: unknown word '" << w << "' skipped";
                if (const char* nearest = NearestKeyword(w, Variables))
                    *Warnings << "; did you mean '" << nearest << "'?";
                *Warnings << "\n";
            }
            quiet = true;
            continue;
        }
        quiet = false;
        ++processed;
        const Variable& v = *match;
        if (v.Type != VAR_NEXT_LAYER && inLayer(v.Target)) layerValues = true;
        ValueReader r(words, v, FileName);
        switch (v.Type) {
        case VAR_INT:
            *static_cast<int*>(v.Target) = static_cast<int>(r.WholeNumber(INT_MIN, INT_MAX));
            break;
        case VAR_LONG:
            *static_cast<long*>(v.Target) = static_cast<long>(r.WholeNumber(LONG_MIN, LONG_MAX));
            break;
        case VAR_REAL:
            *static_cast<double*>(v.Target) = r.Real();
            break;
        case VAR_VECTOR:
            *static_cast<Vector*>(v.Target) = r.Vec();
            break;
        case VAR_ATOM:
            ReadAtom(words, v, FileName);
            break;
        case VAR_XTAL:
        case VAR_XTAL2:
            ReadSite(words, v, FileName, layerNumber);
            break;
        case VAR_TEXT:
            ::ReadText(words, v, FileName);
            break;
        case VAR_POTENTIAL:
            ReadPotential(words, v, FileName);
            break;
        case VAR_RS0:
            ReadRS0(words, v, FileName);
            break;
        case VAR_DOSES:
            ReadDoses(words, v, FileName);
            break;
        case VAR_PROJECTILES:
            ReadProjectiles(words, v, FileName);
            break;
        case VAR_BOOL:
            ReadBoolean(words, v, FileName);
            break;
        case VAR_NEXT_LAYER: {
            auto& layer = *static_cast<LayerDefinition*>(v.Target);
            static_cast<List<LayerDefinition>*>(v.Aux)->Add(layer);
            layer = LayerDefinition(); // the stored copy owns the sites now
            ++layerNumber;
            layerClosed = true;
            layerValues = false;
            break;
        }
        case VAR_NEXT_BLOCK:
            // Block values carry over: the record is kept as it is.
            static_cast<List<SimulationDefinition>*>(v.Aux)->Add(
                *static_cast<SimulationDefinition*>(v.Target));
            break;
        }
    }
    if (appendAtEnd) {
        for (const auto* node = Variables.Begin; node; node = node->Next) {
            const Variable& v = node->Data;
            if (v.Type == VAR_NEXT_LAYER && (layerValues || !layerClosed))
                static_cast<List<LayerDefinition>*>(v.Aux)->Add(*static_cast<LayerDefinition*>(v.Target));
            else if (v.Type == VAR_NEXT_BLOCK)
                static_cast<List<SimulationDefinition>*>(v.Aux)->Add(
                    *static_cast<SimulationDefinition*>(v.Target));
        }
    }
    return processed;
}

// ---------------------------------------------------------------------------
// The echo

std::ostream& operator<<(std::ostream& os, const Variable& v)
{
    if (v.Type == VAR_XTAL2) return os; // XTal prints the whole site list
    os << std::setw(25) << v.Name << " = ";
    const auto first = [&os]() -> std::ostream& { return os << std::setw(10); };
    switch (v.Type) {
    case VAR_INT:
        first() << *static_cast<const int*>(v.Target) << "\n";
        break;
    case VAR_LONG:
        first() << *static_cast<const long*>(v.Target) << "\n";
        break;
    case VAR_REAL:
        first() << *static_cast<const double*>(v.Target) << "\n";
        break;
    case VAR_VECTOR:
        first() << *static_cast<const Vector*>(v.Target) << "\n";
        break;
    case VAR_BOOL:
        first() << (*static_cast<const int*>(v.Target) ? "On" : "Off") << "\n";
        break;
    case VAR_TEXT: {
        const auto& text = *static_cast<const std::string*>(v.Target);
        if (!text.empty()) first() << text;
        os << "\n";
        break;
    }
    case VAR_RS0:
    case VAR_DOSES: {
        const auto* values = static_cast<const double*>(v.Target);
        first() << values[0] << ",";
        for (int i = 1; i < MaxRS0Layers; ++i)
            os << values[i] << ",";
        os << "\n";
        break;
    }
    case VAR_PROJECTILES: {
        const auto* values = static_cast<const int*>(v.Target);
        first() << values[0] << ",";
        for (int i = 1; i < MaxSpecies; ++i)
            os << values[i] << ",";
        os << "\n";
        break;
    }
    case VAR_ATOM:
        os << "\n";
        for (const auto* n = static_cast<const List<AtomDefinition>*>(v.Target)->Begin; n; n = n->Next)
            os << n->Data;
        os << "\n\n";
        break;
    case VAR_XTAL:
        os << "\n";
        for (const auto* n = static_cast<const LayerDefinition*>(v.Target)->XTal.Begin; n; n = n->Next)
            os << n->Data;
        os << "\n\n";
        break;
    case VAR_NEXT_LAYER:
        os << "\n";
        for (const auto* n = static_cast<const List<LayerDefinition>*>(v.Aux)->Begin; n; n = n->Next)
            os << n->Data;
        os << "\n\n";
        break;
    case VAR_POTENTIAL: {
        os << "\n";
        const auto& table = *static_cast<const PairTable*>(v.Target);
        for (int z1 = 0; z1 < PairTableSize; ++z1)
            for (int z2 = 0; z2 < PairTableSize; ++z2)
                if (table[z1][z2] != 0)
                    os << " Z1 = " << z1 << ", Z2 = " << z2 << ", Type = " << table[z1][z2] << "\n";
        break;
    }
    case VAR_NEXT_BLOCK:
        os << "\n";
        for (const auto* n = static_cast<const List<SimulationDefinition>*>(v.Aux)->Begin; n; n = n->Next)
            os << n->Data;
        os << "\n\n";
        break;
    case VAR_XTAL2:
        break;
    }
    return os;
}

void Input::WriteEcho(std::ostream& os) const
{
    // Numbers in files are always written in the C locale.
    os.imbue(std::locale::classic());
    os.setf(std::ios::internal, std::ios::adjustfield);
    os.precision(4);
    for (const auto* node = Variables.Begin; node; node = node->Next)
        os << node->Data;
}

int Input::WriteParameters() const
{
    std::ostringstream text;
    WriteEcho(text);
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    if (!out) return -1;
    const std::string s = text.str();
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    out.close();
    if (!out) return -1;
    return Variables.NumberOfElements() + 1;
}

std::ostream& operator<<(std::ostream& os, const Input& in)
{
    os << " Filename : " << in.FileName << "\n";
    for (const auto* node = in.Variables.Begin; node; node = node->Next)
        os << node->Data;
    return os << "\n\n";
}

// ---------------------------------------------------------------------------
// Checks and helpers

bool DeriveFlat(const Vector& abc, Vector& flat)
{
    if (abc == Vector(1, 0, 0))
        flat = Vector(0, 1, 0);
    else if (abc == Vector(1, 1, 0))
        flat = Vector(0, 0, 1);
    else
        return false;
    return true;
}

void MakeFlatPerpendicular(const Vector& abc, Vector& flat)
{
    // The frame's second axis is taken as given; a FLAT that rounding in the
    // file left a hair off perpendicular (the reader refuses more) loses its
    // component along ABC, so that the frame is orthonormal.
    const double aa = abc.x * abc.x + abc.y * abc.y + abc.z * abc.z;
    const double ab = abc.x * flat.x + abc.y * flat.y + abc.z * flat.z;
    if (ab == 0.0 || aa == 0.0) return;
    flat = flat - abc * (ab / aa);
}

void AddDefaultSpecies(ParameterSet& set)
{
    if (set.Species.NumberOfElements() > 0) return;
    set.Species.Add(AtomDefinition("B", 11.0, 5, 519.0));
    set.Species.Add(AtomDefinition("Si", 28.086, 14, 519.0));
}

namespace {

// Values with a physical range are refused here, where the file is read,
// rather than letting a run with them go to its end (where they would give
// numbers that are not finite, or an empty profile): exit 600, naming the
// keyword, the value and the range. The upper limits lie far beyond any
// implant; they keep every product and exponential of a run finite.
constexpr double Unbounded = HUGE_VAL;

struct Range
{
    double Lo;
    bool LoOpen; // Lo itself is refused
    double Hi;
    bool HiOpen; // Hi itself is refused
    const char* Unit = "";
    bool ZeroToo = false; // 0 is taken as well (a value that switches something off)
};

std::string RangeText(const Range& r)
{
    std::string t;
    if (r.Hi == Unbounded)
        t = r.LoOpen ? SimFormat("above %g", r.Lo) : SimFormat("%g or more", r.Lo);
    else if (r.LoOpen && r.HiOpen)
        t = SimFormat("between %g and %g", r.Lo, r.Hi);
    else if (r.LoOpen)
        t = SimFormat("above %g and at most %g", r.Lo, r.Hi);
    else if (r.HiOpen)
        t = SimFormat("at least %g and below %g", r.Lo, r.Hi);
    else
        t = SimFormat("from %g to %g", r.Lo, r.Hi);
    if (*r.Unit) t += std::string(" ") + r.Unit;
    return r.ZeroToo ? "0 or " + t : t;
}

[[noreturn]] void RefuseValue(const char* keyword, double value, const std::string& rule, const std::string& where)
{
    SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
            SimFormat("%s %.10g%s must be %s", keyword, value, where.c_str(), rule.c_str()));
}

void Check(const char* keyword, double value, const Range& r, const std::string& where = {})
{
    if (r.ZeroToo && value == 0.0) return;
    const bool low = r.LoOpen ? !(value > r.Lo) : !(value >= r.Lo);
    const bool high = r.HiOpen ? !(value < r.Hi) : !(value <= r.Hi);
    if (low || high) RefuseValue(keyword, value, RangeText(r), where);
}

// A kind chosen by number: 0 ... last.
void CheckKind(const char* keyword, int value, int last, const std::string& meaning)
{
    if (value < 0 || value > last)
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                SimFormat("%s %d must be %s", keyword, value, meaning.c_str()));
}

// A direction or a position: each component within +-limit.
void CheckVector(const char* keyword, const Vector& v, double limit, const char* unit, const std::string& where = {})
{
    for (double c : {v.x, v.y, v.z})
        if (!(std::fabs(c) <= limit))
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("%s component %.10g%s must be from %g to %g%s%s", keyword, c, where.c_str(), -limit,
                              limit, *unit ? " " : "", unit));
}

// A name from which the run makes file names, the longest `extra`
// characters longer: its last part must leave them within the file system's
// limit, or the run would fail at its end unable to create or find the file.
void CheckFileName(const char* keyword, const std::string& text, size_t extra, const std::string& where = {})
{
    constexpr size_t NameMax = 255;
    std::string name = TrimTrailingBlanks(text);
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() + extra > NameMax)
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                SimFormat("the name in %s%s is %zu characters long; the files named after it need %zu more, and "
                          "a file name may have at most %zu",
                          keyword, where.c_str(), name.size(), extra, NameMax));
}

constexpr double MaxEnergy = 1e9;      // eV
constexpr double MaxDose = 1e30;       // at/cm^2
constexpr double MaxLength = 1e8;      // Å (1 cm)
constexpr double MaxDirection = 1e6;   // components of a crystal direction
constexpr double MaxPosition = 1e9;    // Å
constexpr double MaxSitePosition = 1;  // cell edges
constexpr double MaxTemperature = 5000; // K
constexpr double MaxMass = 500;        // amu
constexpr double MaxCell = 1000;       // Å
constexpr double MinInteractionRadius = 2; // Å
constexpr double MaxInteractionRadius = 5; // Å: the scattering tables' last impact parameter
constexpr double MinAmorphizationDensity = 1; // at/cm^3
constexpr double MinGhiLimit = 0.08;       // Å
// A run weighs each ion by ImplantationArea × Dose over the ions and divides
// its profiles by the area: with an area below about 1e-270 Å² the profiles
// overflow, and with a small area, a small dose and many ions the weight
// rounds to 0 ("RealIons <=0"). These limits lie far below any implant and
// keep the weight above 1e-50 with up to 2^31 ions.
constexpr double MinImplantationArea = 1e-6; // Å²
constexpr double MinDose = 1;                // at/cm²
// The scattering tables are named after the masses with four decimals, so
// that masses below 0.00005 amu share the name "0.0000" (a table made for one
// is refused for the other), and near 1e-200 amu runs never end. Half of the
// lightest atom's mass (hydrogen, 1.008 amu) keeps every mass six digits
// long in the front-end's files.
constexpr double MinMass = 0.5; // amu
// A Debye temperature near 0 gives a thermal amplitude that grows as its
// inverse, beyond any number below about 1e-150 K; 0 means no vibration.
// 1 K lies far below any solid's (caesium's, near 38 K, is among the lowest).
constexpr double MinDebyeTemperature = 1; // K
// A direction's length is the root of its components' squares, which are 0
// in double precision below about 1e-154: a direction of smaller components
// has no length to be divided by.
constexpr double MinDirection = 1e-100;
constexpr int MaxRareEvent = 6;            // orders of magnitude: 19 splitting levels of the 20 a profile has

// A direction other than 0 0 0 (which has rules of its own) must have a
// length the run can divide by.
void CheckDirection(const char* keyword, const Vector& v, const std::string& where = {})
{
    const double largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    if (largest != 0.0 && largest < MinDirection)
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                SimFormat(
                    "%s %.10g %.10g %.10g%s is too short to give a direction: its largest component must be "
                    "at least %g in size",
                    keyword, v.x, v.y, v.z, where.c_str(), MinDirection));
}

// A uniform spread launches each ion at (u - 1/2) x width + ENERGY, u from
// [0, 1): the lowest at ENERGY minus half the width, which is above 0 eV only
// for a width below twice ENERGY. The width is EnergySigma, or where
// EnergyPercentage is not 0 that share of the block's ENERGY, taken as the
// launch takes it. (A Gaussian spread draws again at or below
// ThresholdEnergy.)
void CheckUniformSpread(const ParameterSet& set, const SimulationDefinition& b, const std::string& where)
{
    if (set.EnergySpread != 1) return;
    const bool percentage = set.EnergyPercentage != 0;
    const double width = LaunchWidth(set.EnergyPercentage, set.EnergySigma, b.ENERGY);
    if (width < 2 * b.ENERGY) return;
    SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
            percentage ? SimFormat("EnergyPercentage %.10g%s must be below 200 %% (a width of twice its ENERGY "
                                   "%.10g eV): a uniform spread that wide launches ions at or below 0 eV",
                                   set.EnergyPercentage, where.c_str(), b.ENERGY)
                       : SimFormat("EnergySigma %.10g%s must be below %.10g eV (twice its ENERGY %.10g eV): a "
                                   "uniform spread that wide launches ions at or below 0 eV",
                                   set.EnergySigma, where.c_str(), 2 * b.ENERGY, b.ENERGY));
}

// A share below `limit` as the refusal prints it: three significant digits,
// or as many more as it takes to read back below the limit (three round a
// share just below 1e-4 up to 0.0001, the limit itself).
std::string ShareBelow(double share, double limit)
{
    std::string text = SimFormat("%.3g", share);
    for (int digits = 4; digits <= 17 && !(std::strtod(text.c_str(), nullptr) < limit); ++digits)
        text = SimFormat("%.*g", digits, share);
    return text;
}

// An atom at or below ThresholdEnergy stops where it is: a block whose ions
// are all launched there stops every one where it enters, and a Gaussian
// spread, which draws a launch energy at or below the threshold again, would
// draw without end where next to none of it lies above. The width is taken
// as the launch takes it (EnergyPercentage of ENERGY when that is not 0, else
// EnergySigma); a spread of no width launches at ENERGY. A uniform spread
// launches below ENERGY plus half its width; of a Gaussian one the share
// 1/2 erfc((ThresholdEnergy - ENERGY) / (width sqrt 2)) lies above the
// threshold, and at least MinGaussianShare of it must.
void CheckThresholdReach(const ParameterSet& set, const SimulationDefinition& b, const std::string& where)
{
    const bool percentage = set.EnergyPercentage != 0;
    const double width = LaunchWidth(set.EnergyPercentage, set.EnergySigma, b.ENERGY);
    const double threshold = set.ThresholdEnergy;
    const bool spread = (set.EnergySpread == 1 || set.EnergySpread == 2) && width != 0;
    if (!spread) {
        if (b.ENERGY > threshold) return;
        SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                SimFormat("ThresholdEnergy %.10g eV%s is not below its ENERGY %.10g eV: every ion would be "
                          "launched at or below it and stop where it enters",
                          threshold, where.c_str(), b.ENERGY));
    }
    const std::string widthText = percentage
                                      ? SimFormat("EnergyPercentage %.10g %% of it", set.EnergyPercentage)
                                      : SimFormat("EnergySigma %.10g eV", set.EnergySigma);
    if (set.EnergySpread == 1) {
        const double top = b.ENERGY + 0.5 * width;
        if (top > threshold) return;
        SimFail(
            EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
            SimFormat("ThresholdEnergy %.10g eV%s is not below its highest launch energy %.10g eV (ENERGY "
                      "%.10g eV plus half of %s): every ion would be launched at or below it and stop where "
                      "it enters",
                      threshold, where.c_str(), top, b.ENERGY, widthText.c_str()));
    }
    const double share = 0.5 * std::erfc((threshold - b.ENERGY) / (width * std::sqrt(2.0)));
    if (!(share < MinGaussianShare)) return;
    // Beyond about 38 widths the share is below the smallest double.
    const std::string shareText =
        share > 0 ? "only " + ShareBelow(share, MinGaussianShare) : std::string("less than 1e-300");
    SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
            SimFormat(
                "ThresholdEnergy %.10g eV%s leaves %s of the Gaussian spread of its ENERGY %.10g eV "
                "(%s) above it, below the %g a launch needs: launch energies at or below it are drawn again",
                threshold, where.c_str(), shareText.c_str(), b.ENERGY, widthText.c_str(), MinGaussianShare));
}

void CheckPhysicalRanges(const ParameterSet& set)
{
    const Range positive{0, true, Unbounded, false};
    const Range notNegative{0, false, Unbounded, false};
    const Range full{-360, false, 360, false, "degrees"};
    // An ion is left unfollowed ("ION NOT FOLLOWED") after 50 free flights
    // without a collision, and both lower limits keep it from getting there.
    // A collision needs a partner within InteractionRadius of the path: below
    // about the distance from any point of a solid to its nearest atom (1.7 A
    // in silicon) some flights find none, and the ion's slowing down is short
    // of the small-angle collisions it should have. Measured with B 10 keV into
    // amorphous silicon and into a screen oxide, 1 A leaves ions unfollowed,
    // 1.5 A makes the profile 5 to 13 % deeper, and from 2 A on it is the
    // default's within the statistics. Beyond 5 A a radius gains nothing:
    // the screened potential is tabulated to 4.995 A and the scattering
    // tables end at 5 A, so a partner farther from the path exerts no force.
    // Measured with B at 10 and 100 keV into amorphous silicon and into a
    // screen oxide (fresh tables), 5 A runs to the end, about 3.5 times slower
    // than the default; past it every run used to stop at its first partner
    // beyond the tables. With 16000 ions its mean depth is 2 % deeper at
    // 10 keV and 5 % at 100 keV in amorphous silicon, but along <100> in
    // crystalline silicon 16 % shallower at 10 keV and 9 % at 100 keV.
    Check("InteractionRadius", set.InteractionRadius,
          {MinInteractionRadius, false, MaxInteractionRadius, false, "A"});
    Check("ThresholdEnergy", set.ThresholdEnergy, {0, false, MaxEnergy, false, "eV"});
    // In an amorphous layer (and wherever damage amorphizes the crystal) the
    // cell is turned at random around the ion at every step close to an
    // atom, and the flight that follows may be as short as GhiLimit: fifty of
    // them must carry the ion to its next partner. Measured with B at 1, 10
    // and 100 keV into amorphous silicon (500 to 2000 ions), 0.04 A leaves 6 to
    // 26 % of the ions unfollowed and the profile shallower, 0.05 A none and the
    // same profile as the default 0.1 A; the limit keeps a margin above that.
    Check("GhiLimit", set.GhiLimit, {MinGhiLimit, false, 100, false, "A"});
    Check("SimultaneousDistance", set.SimultaneousDistance, {0, false, 100, false, "A"});
    Check("SD2", set.SD2, {0, false, 100, false, "A"});
    // The launch window's sides and the depth limit are lengths a run divides
    // by or stops at; none of them has a meaning at 0 or below. MaxDepth has
    // no upper limit: a huge one (1e+10, the default) means no limit at all.
    Check("WinA", set.WinA, {0, true, MaxLength, false, "A"});
    Check("WinB", set.WinB, {0, true, MaxLength, false, "A"});
    Check("MaxDepth", set.MaxDepth, positive);
    Check("MaxIterationsPerImplant", static_cast<double>(set.MaxIterationsPerImplant), positive);
    Check("ImplantationArea", set.ImplantationArea, {MinImplantationArea, false, 1e16, false, "A^2"});
    // The damage profile keeps the saturation density per cubic angstrom in
    // single precision: below about 1e-14 at/cm^3 it loses its digits, below
    // about 1e-21 it is 0 and every depth bin, damaged or not, counts as
    // amorphous (below about 1e-300 it is 0 in double precision too, and the
    // damage model refuses it). 1 at/cm^3 lies far below any solid's
    // amorphization (near 1e22) and far above all three.
    Check("AmorphizationDensity", set.AmorphizationDensity,
          {MinAmorphizationDensity, false, 1e24, false, "at/cm^3"});
    Check("DisplacementEnergy", set.DisplacementEnergy, {0, true, 1e4, false, "eV"});
    Check("KinchinPeaseConstant", set.KinchinPeaseConstant, {0, false, 10, false});
    Check("RecombinationFactor", set.RecombinationFactor, notNegative);
    Check("CutOffEnergy", set.CutOffEnergy, {0, false, 100, false, "eV"});
    Check("DoseRate", set.DoseRate, {0, false, 1e20, false, "at/(cm^2 s)"});
    Check("CteB", set.CteB, {-100, false, 100, false, "eV"});
    Check("CteC", set.CteC, {-100, false, 100, false, "eV"});
    Check("CteD", set.CteD, {0, false, 1e100, false});
    Check("AnchoCajas", set.AnchoCajas, {0, false, 1e6, false, "A"});
    Check("EnergySigma", set.EnergySigma, {0, false, MaxEnergy, false, "eV"});
    Check("EnergyPercentage", set.EnergyPercentage, {0, false, 100, false, "%"});
    Check("pE", set.pE, {0, false, 1, false});
    Check("pX", set.pX, {0, false, 1, false});
    Check("Cut_Tha", set.Cut_Tha, full);
    Check("Cut_Phi", set.Cut_Phi, full);
    Check("REThreshold", set.REThreshold, notNegative);
    Check("REInterval", set.REInterval, notNegative);
    CheckKind("EnergySpread", set.EnergySpread, 2, "0 (none), 1 (uniform) or 2 (Gaussian)");
    CheckKind("DivType", set.DivType, 2, "0 (uniform in the cone), 1 (peaked toward the axis) or 2 (fixed angle)");
    // 1 follows the implanted atoms only; 0 and 2 follow the cascades too.
    CheckKind("LevelOfSimulation", set.LevelOfSimulation, 2, "0, 1 (implanted atoms only) or 2 (full cascades)");
    CheckVector("POS", set.POS, MaxPosition, "A");
    CheckVector("ABC", set.ABC, MaxDirection, "");
    CheckVector("FLAT", set.FLAT, MaxDirection, "");
    CheckDirection("ABC", set.ABC);
    CheckDirection("FLAT", set.FLAT);
    CheckFileName("HSTFile[", set.HSTFile, 6); // ".D_<name>_NN"

    int speciesNumber = 0;
    for (const auto* node = set.Species.Begin; node; node = node->Next) {
        ++speciesNumber;
        const AtomDefinition& a = node->Data;
        const std::string where = SimFormat(" of species %d (%s)", speciesNumber, a.Name);
        Check("Atom mass", a.W, {MinMass, false, MaxMass, false, "amu"}, where);
        Check("Atom Debye temperature", a.TDebye, {MinDebyeTemperature, false, 1e4, false, "K", true}, where);
    }

    int layerNumber = 0;
    const LayerDefinition* previous = nullptr;
    for (const auto* node = set.Layers.Begin; node; node = node->Next) {
        ++layerNumber;
        const LayerDefinition& l = node->Data;
        const std::string where = SimFormat(" in layer %d", layerNumber);
        if (!(l.XMin < l.XMax))
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("XMin %.10g%s must be below XMax %.10g", l.XMin, where.c_str(), l.XMax));
        if (previous && l.XMin < previous->XMax)
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("XMin %.10g%s lies before the end of layer %d (XMax %.10g): layers are listed from "
                              "the surface down, each starting where the one before ends",
                              l.XMin, where.c_str(), layerNumber - 1, previous->XMax));
        if (previous && l.XMin > previous->XMax) {
            // A depth in the gap belongs to no layer; a run would stop there
            // with this very message, after having simulated for nothing.
            std::ostringstream gap;
            gap << SimFormat("# Error: Input::ReadParameters, layer %d starts at XMin %.10g but layer %d ends at "
                             "XMax %.10g: layers must follow each other without a gap\n",
                             layerNumber, l.XMin, layerNumber - 1, previous->XMax)
                << "MAIN.CPP: No layers found at " << Vector(previous->XMax, 0, 0) << "\n";
            SimFailRaw(EXIT_NO_LAYER, gap.str());
        }
        CheckKind("Amorphous", l.Amorphous, 2, "0 (crystalline), 1 (polycrystalline) or 2 (amorphous)");
        CheckFileName("EDTFile[", l.EDTFile, 4, where); // "<name>.lit"
        for (double a : {l.LatticeParameter.x, l.LatticeParameter.y, l.LatticeParameter.z})
            Check("LatticeParameter", a, {0, true, MaxCell, false, "A"}, where);
        for (double a : {l.Angles.x, l.Angles.y, l.Angles.z})
            Check("Angles", a, {0, true, 180, true, "degrees"}, where);
        int siteNumber = 0;
        for (const auto* site = l.XTal.Begin; site; site = site->Next) {
            ++siteNumber;
            const XtalDefinition& x = site->Data;
            const std::string at = SimFormat(" of site %d%s", siteNumber, where.c_str());
            Check("XTal2 fraction", x.Ratio, {0, false, 1, false}, at);
            // Fractional coordinates: the layers are built from sites within
            // one cell edge of the origin along each axis.
            CheckVector("XTal position", x.Position, MaxSitePosition, "cell edges", at);
            Check("XTal energy", x.Energy1, {0, false, 1e4, false, "eV"}, at);
            Check("XTal energy", x.Energy2, {0, false, 1e4, false, "eV"}, at);
        }
        previous = &l;
    }

    int blockNumber = 0;
    for (const auto* node = set.Blocks.Begin; node; node = node->Next) {
        ++blockNumber;
        const SimulationDefinition& b = node->Data;
        const std::string where = SimFormat(" in block %d", blockNumber);
        Check("ENERGY", b.ENERGY, {0, true, MaxEnergy, false, "eV"}, where);
        // A block that splits its dose vanishes with a dose of 0 or less (its
        // own rule); one that does not would weigh nothing.
        if (b.DoseSplitting && b.Dose <= 0.0)
            Check("Dose", b.Dose, {-MaxDose, false, MaxDose, false, "at/cm^2"}, where);
        else
            Check("Dose", b.Dose, {MinDose, false, MaxDose, false, "at/cm^2"}, where);
        // A step's dose weighs its ions as the block's does (negative steps
        // and steps beyond the dose are refused when the steps are made).
        for (double d : b.DoseDistribution)
            if (d > 0.0) Check("DoseDistribution", d, {MinDose, false, MaxDose, false, "at/cm^2"}, where);
        Check("Temperature", b.Temperature, {0, false, MaxTemperature, false, "K"}, where);
        // The beam must enter the surface: a tilt of 90 degrees or more
        // leaves every ion outside the target.
        Check("Tha", b.Tha, {-90, true, 90, true, "degrees"}, where);
        Check("Phi", b.Phi, full, where);
        Check("Divergence", b.Divergence, {0, false, 90, false, "degrees"}, where);
        for (double r : b.RS0)
            Check("RS0", r, {MinRS0, false, MaxRS0, false}, where);
        CheckUniformSpread(set, b, where);
        CheckThresholdReach(set, b, where);
        CheckVector("DIR", b.DIR, MaxDirection, "", where);
        if (b.Miller) CheckDirection("DIR", b.DIR, where);
        if (b.Miller && b.DIR.x == 0.0 && b.DIR.y == 0.0 && b.DIR.z == 0.0)
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    "DIR 0 0 0" + where + " names no direction");
        // The splitting levels' own code: 7 orders of magnitude need more
        // levels than a profile has.
        if (b.RareEvent < 0 || b.RareEvent > MaxRareEvent)
            SimFailRaw(EXIT_RARE_EVENT,
                       SimFormat("# Error: Input::ReadParameters, RareEvent %d%s must be from 0 to %d\n"
                                 "# Error: Hist::Initialize, %s\n",
                                 b.RareEvent, where.c_str(), MaxRareEvent,
                                 b.RareEvent < 0 ? "RareEvent < 0" : "Max number of orders of magnitude reached"));
    }
}

// The beam of each block must point into the target: a direction along the
// surface or out of it leaves every ion outside and the profile empty. With
// Miller the direction is DIR in the crystal's axes, and the depth axis is
// ABC turned by the miscut (Cut_Tha, Cut_Phi); without it the tilt Tha, below
// 90 degrees, always enters the surface.
void CheckBeamDirections(const ParameterSet& set)
{
    Vector flat = set.FLAT;
    if (flat == Vector(0, 0, 0) && !DeriveFlat(set.ABC, flat)) return; // the set-up refuses that frame
    MakeFlatPerpendicular(set.ABC, flat);
    Orientacion frame;
    frame.Orienta(set.ABC, flat, set.Cut_Tha, set.Cut_Phi, 0);
    int blockNumber = 0;
    for (const auto* node = set.Blocks.Begin; node; node = node->Next) {
        ++blockNumber;
        const SimulationDefinition& b = node->Data;
        if (!b.Miller) continue;
        Vector d = b.DIR;
        d.Normalize();
        double into = frame.ProyectaX(d);
        if (std::fabs(into) < 1e-12) into = 0.0; // along the surface but for rounding
        if (!(into > 0.0))
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("DIR %.10g %.10g %.10g in block %d points %s the target: its component along the "
                              "depth axis is %.4g and must be above 0",
                              b.DIR.x, b.DIR.y, b.DIR.z, blockNumber, into == 0.0 ? "along the surface of" : "out of",
                              into));
    }
}

std::string VectorWords(const Vector& v)
{
    return SimFormat("%.10g %.10g %.10g", v.x, v.y, v.z);
}

// The crystal frame: ABC is the depth axis, FLAT a direction in the surface,
// so FLAT must be perpendicular to ABC. A FLAT of 0 0 0 is derived later.
void CheckFrame(const ParameterSet& set)
{
    const Vector& a = set.ABC;
    const Vector& b = set.FLAT;
    const double na = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const double nb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    if (na == 0.0)
        SimFail(EXIT_FLAT, "Input::ReadParameters",
                "ABC 0 0 0 names no direction: ABC gives the crystal direction along the depth axis and FLAT one "
                "perpendicular to it");
    if (nb == 0.0) return;
    const double cosine = (a.x * b.x + a.y * b.y + a.z * b.z) / (na * nb);
    if (std::fabs(cosine) > 1.0 - 1e-12)
        SimFail(EXIT_FLAT, "Input::ReadParameters",
                "FLAT " + VectorWords(b) + " is parallel to ABC " + VectorWords(a) +
                    ": FLAT must be a crystal direction perpendicular to ABC");
    if (std::fabs(cosine) > FrameTolerance)
        SimFail(EXIT_FLAT, "Input::ReadParameters",
                "FLAT " + VectorWords(b) + " is not perpendicular to ABC " + VectorWords(a) +
                    SimFormat(" (they make %.4g degrees): FLAT must be a crystal direction perpendicular to ABC",
                              std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / 3.141592653589793));
}

} // namespace

void ValidateParameters(const ParameterSet& set)
{
    const int species = set.Species.NumberOfElements();
    if (species > MaxSpecies)
        SimFailRaw(EXIT_TOO_MANY_ATOMS, "Maximum number of atoms reached. Please recompile.\n");
    const auto known = [species](int s) { return s >= 1 && s <= species; };

    int layerNumber = 0;
    for (const auto* layer = set.Layers.Begin; layer; layer = layer->Next) {
        ++layerNumber;
        int siteNumber = 0;
        for (const auto* site = layer->Data.XTal.Begin; site; site = site->Next) {
            ++siteNumber;
            const XtalDefinition& x = site->Data;
            for (int s : {x.Species1, x.Species2})
                if (!known(s))
                    SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                            SimFormat("site %d of layer %d names species %d, but the species are 1 ... %d",
                                      siteNumber, layerNumber, s, species));
            if (x.Centering < 1 || x.Centering > CenteredTypeCount)
                SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                        SimFormat("site %d of layer %d has centring %d, not one of 1 ... 6", siteNumber,
                                  layerNumber, x.Centering));
        }
    }

    int blockNumber = 0;
    for (const auto* node = set.Blocks.Begin; node; node = node->Next) {
        ++blockNumber;
        const SimulationDefinition& b = node->Data;
        int last = MaxSpecies;
        while (last > 0 && b.Projectiles[last - 1] == 0)
            --last;
        for (int i = 0; i < last; ++i)
            if (!known(b.Projectiles[i]))
                SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                        SimFormat("Projectiles of block %d names species %d, but the species are 1 ... %d",
                                  blockNumber, b.Projectiles[i], species));
        if (!known(b.ImplantedAtom))
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("block %d implants species %d, but the species are 1 ... %d", blockNumber,
                              b.ImplantedAtom, species));
        if (b.NumberOfImplants < 1)
            SimFail(EXIT_UNCLOSED_TEXT, "Input::ReadParameters",
                    SimFormat("NumberOfImplants %d in block %d must be 1 or more", b.NumberOfImplants,
                              blockNumber));
    }
    CheckPhysicalRanges(set);
    CheckFrame(set);
    CheckBeamDirections(set);
}

std::string TrimTrailingBlanks(std::string_view text)
{
    size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return std::string(text.substr(0, n));
}

void ParseParameterFile(std::string_view text, std::string_view name, ParameterSet& set)
{
    Input in{std::string(name)};
    BindKeywords(in, set);
    in.ReadText(text, true);
    AddDefaultSpecies(set);
    ValidateParameters(set);
}
