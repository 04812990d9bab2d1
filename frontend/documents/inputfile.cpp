#include "inputfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "encoding.h"
#include "numbers.h"
#include "simpaths.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

using kyt::FormatC;

constexpr int kInputFileErrorText = 415;

// What the simulator's reader accepts (its capacities).
constexpr int kMaxZ = 102;
constexpr size_t kMaxElements = 10;
constexpr size_t kMaxSites = 30;
constexpr size_t kMaxProjectiles = 10;
constexpr size_t kMaxRS0 = 5;
constexpr size_t kMaxDoseSteps = 4;   // the remaining dose takes the fifth value before the closing 0
constexpr int kMaxRareEvent = 6;      // deeper levels exceed the reader's splitting limit
constexpr size_t kTextCapacity = 256; // bracketed texts, terminator included
constexpr size_t kMaxSymbolChars = 3;

constexpr std::array<const char*, 3> kStoppingNames = {"None", "ZBL", "Our"};
constexpr std::array<const char*, 4> kIonizationNames = {"ZBL", "BK", "CGJ", "MP"};

// Keywords that build the file's structure: a user parameter under one of
// these names would open a layer, a block, a species or a site, or swallow
// the words after it.
constexpr std::array<std::string_view, 9> kStructuralKeywords = {
    "NextLayer", "NextSimulation", "Atom", "XTal", "XTal2", "Projectiles", "SpecificPotential", "RS0",
    "DoseDistribution"};

std::string Commas(std::string text)
{
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

// Length of a bracketed text as the reader accumulates it: each word plus one
// blank, counted in the file's 8-bit characters.
size_t ReaderTextLength(std::string_view utf8)
{
    const std::string bytes = kyt::Utf8ToCp1252(utf8);
    size_t n = 0, i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
        if (i >= bytes.size()) break;
        while (i < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[i]))) ++i, ++n;
        ++n;
    }
    return n;
}

bool IsOneWord(std::string_view name)
{
    return !name.empty() &&
           std::none_of(name.begin(), name.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// The blank-separated words of a text.
std::vector<std::string> TextWords(std::string_view text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

std::string TrimmedText(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Messages of the check, in the interface's language: the language module's
// text when it has one, else the program's own (Spanish).
enum CheckText : int {
    OutOfRange = 5470,   // name, value, interval
    LayerEmpty = 5471,   // layer, XMin, XMax
    LayerOverlap = 5472, // layer, XMin, layer above, its XMax, mended XMin
    LayerGap = 5473,     // layer, XMin, layer above, its XMax, mended XMin
    NoAbc = 5474,
    FlatNotNormal = 5475, // FLAT, ABC
    NoDirection = 5476,   // implant
    InLayer = 5477,       // layer, problem
    InImplant = 5478,     // implant, problem
    InElement = 5479,     // symbol, problem
    LongFileName = 5480,  // keyword, name, its length, characters added
    NotWritten = 5504,    // path; the problems follow, one a line
    BeamOut = 5505,       // DIR, implant, component along the depth axis, DIR reversed
    BeamAlong = 5506,     // DIR, implant
    NoFlat = 5507,        // ABC
    LayerAbove = 5508,    // layer, XMin, XMax, layer above, its XMax, layer to move, its XMin, its XMax
    UserKeyword = 5509,   // name, field, page
    NotANumber = 5510,    // name, word
    NotWhole = 5511,      // name, word
    BeyondTables = 5512,  // implant, energy, symbol, energy per atom, limit
    NoVolume = 5513,      // layer, a, b, c, alpha, beta, gamma
    LongCell = 5514,      // layer, a, b, c, radius, cells, longest edge's limit
    SmallCell = 5515,     // layer, a, b, c, radius, cells, radius's limit
    FlatCell = 5516,      // layer, a, b, c, alpha, beta, gamma, cells
    ValueWords = 5560,    // name, value
    ValueKeyword = 5561,  // name, value
    UserKeywordAdding = 5562, // name, field, page
    LayersAbove = 5563,       // layer, XMin, XMax, layer above, its XMax, layers to move, their LayerMoved
    LayerMoved = 5564,        // layer, XMin, XMax
    SpreadBelowZero = 5565,   // name, value, implant, energy, limit with its unit

    // No ion launched above ThresholdEnergy: name, value, implant, energy, then
    ThresholdAtEnergy = 5566,      // limit
    ThresholdAboveUniform = 5567,  // width, limit
    ThresholdAboveGaussian = 5568, // sigma, share above, least share
};

constexpr kyt::StringEntry kCheckTexts[] = {
    {OutOfRange, "%s = %s: el simulador solo admite valores en %s"},
    {LayerEmpty,
     "La capa %s empieza en XMin = %s Å y acaba en XMax = %s Å: su XMax debe ser mayor que su XMin"},
    {LayerOverlap, "La capa %s empieza en %s Å, antes del final de la capa %s en %s Å: ponga su XMin en %s "
                   "(las capas van de la superficie hacia dentro, cada una desde donde acaba la anterior)"},
    {LayerGap, "La capa %s empieza en %s Å, pero la capa %s acaba en %s Å y entre ambas no habría material: "
               "ponga su XMin en %s"},
    {NoAbc, "ABC = 0 0 0 no es una dirección: ABC da la dirección del cristal a lo largo de la profundidad"},
    {FlatNotNormal,
     "FLAT = %s no es perpendicular a ABC = %s: FLAT debe ser una dirección del cristal "
     "perpendicular a ABC (0 0 0 solo con ABC = 1 0 0 o 1 1 0, para las que el simulador la elige)"},
    {NoDirection, "La dirección 0 0 0 (índices de Miller) del implante %s no es ninguna dirección"},
    {InLayer, "Capa %s: %s"},
    {InImplant, "Implante %s: %s"},
    {InElement, "Elemento %s: %s"},
    {LongFileName,
     "%s: el nombre \"%s\" tiene %s caracteres; el simulador le añade hasta %s para nombrar sus "
     "ficheros, y un nombre de fichero admite como mucho 255"},
    // What the simulator's capacities and names refuse.
    {5481, "Hay %s elementos; el simulador admite %s como máximo"},
    {5482, "El elemento %s tiene Z = %s; el simulador admite de 1 a %s"},
    {5483, "El símbolo \"%s\" debe tener de 1 a 3 letras y empezar por mayúscula"},
    {5484, "El elemento %s no tiene isótopos, y por tanto tampoco masa"},
    {5485, "La masa del elemento %s debe ser positiva"},
    {5486, "Un átomo de la capa %s es la especie %s, que no existe"},
    {5487, "Un átomo de la capa %s tiene un centrado desconocido (%s)"},
    {5488, "La capa %s (%s) no tiene ningún átomo en su celda; el simulador necesita al menos uno (XTal)"},
    {5489, "La capa %s tiene %s átomos en la celda; el simulador admite %s"},
    {5490, "El nombre del fichero EDT de la capa %s es demasiado largo"},
    {5491, "El implante %s tiene %s proyectiles; el simulador admite %s"},
    {5492, "Un proyectil del implante %s es la especie %s, que no existe"},
    {5493, "El implante %s tiene %s valores de RS0; el simulador admite %s"},
    {5494, "Un valor de RS0 del implante %s es 0"},
    {5495, "El implante %s tiene %s pasos de dosis; el simulador admite %s"},
    {5496, "Un paso de dosis del implante %s es 0"},
    {5497, "Los pasos de dosis del implante %s suman más que la dosis"},
    {5498, "El nivel de sucesos raros del implante %s es %s; el simulador admite de 0 a %s"},
    {5499, "Modelo de frenado desconocido (%s)"},
    {5500, "Curva de ionización desconocida (%s)"},
    {5501, "El texto de %s pasa de %s caracteres"},
    {5502, "El nombre del parámetro \"%s\" debe ser una sola palabra"},
    {5503, "El parámetro \"%s\" no puede usar el nombre de una palabra clave de estructura"},
    {5504, "No se ha escrito el fichero de parámetros %s: el simulador no aceptaría estos valores:"},
    {BeamOut,
     "DIR = %s (índices de Miller) del implante %s apunta fuera del blanco: su componente a lo largo "
     "de la profundidad (el Eje de Profundidad ABC girado por Error Tha y Error Phi) es %s y debe ser "
     "mayor que 0; inviértala (DIR = %s) o elija otra dirección que entre en el blanco"},
    {BeamAlong, "DIR = %s (índices de Miller) del implante %s va a lo largo de la superficie del blanco: su "
                "componente a lo largo de la profundidad (el Eje de Profundidad ABC girado por Error Tha y "
                "Error Phi) es 0 y debe ser mayor que 0; elija una dirección que entre en el blanco"},
    {NoFlat, "FLAT = 0 0 0 deja que el simulador elija el Eje Vertical, y solo lo elige con ABC = 1 0 0 o "
             "1 1 0; con ABC = %s dé en FLAT una dirección del cristal perpendicular a ABC"},
    {LayerAbove,
     "La capa %s va de %s a %s Å, por encima del final de la capa %s en %s Å: las capas van en el "
     "orden de la lista, de la superficie hacia dentro. Elimine la capa %s y añádala de nuevo (queda "
     "la última, debajo de las demás) con su XMin en %s y su XMax en %s"},
    {LayersAbove,
     "La capa %s va de %s a %s Å, por encima del final de la capa %s en %s Å: las capas van en el "
     "orden de la lista, de la superficie hacia dentro. Elimine las capas %s y añádalas de nuevo en ese "
     "orden (quedan las últimas, debajo de las demás) con estos valores: %s"},
    {LayerMoved, "la capa %s con su XMin en %s y su XMax en %s"},
    {SpreadBelowZero,
     "%s = %s: con la dispersión uniforme, el implante %s (Energía = %s eV) lanza sus iones desde su energía "
     "menos la mitad de la anchura, y algunos saldrían con 0 eV o menos: el simulador solo admite valores "
     "menores que %s (el doble de su energía)"},
    {ThresholdAtEnergy,
     "%s = %s: el implante %s (Energía = %s eV) lanza todos sus iones con esa energía, y un ion "
     "lanzado en la energía umbral o por debajo no llega a moverse: el simulador solo admite valores "
     "menores que %s eV"},
    {ThresholdAboveUniform,
     "%s = %s: con la dispersión uniforme, el implante %s (Energía = %s eV, anchura %s eV) lanza sus "
     "iones como mucho con su energía más la mitad de la anchura, y un ion lanzado en la energía umbral "
     "o por debajo no llega a moverse: el simulador solo admite valores menores que %s eV"},
    {ThresholdAboveGaussian,
     "%s = %s: con la dispersión gaussiana, el implante %s (Energía = %s eV, σ = %s eV) lanza por "
     "encima de la energía umbral solo una fracción %s de sus iones, y el simulador vuelve a sortear "
     "cada energía que cae en el umbral o por debajo: solo admite valores que dejen por encima al menos "
     "una fracción %s"},
    {UserKeyword,
     "El parámetro %s es el campo \"%s\" de la página \"%s\", que el fichero de parámetros ya "
     "escribe: el simulador tomaría el valor de este parámetro en lugar del de la hoja. Cambie el "
     "valor en esa página y elimine el parámetro"},
    {UserKeywordAdding,
     "El parámetro %s es el campo \"%s\" de la página \"%s\", que el fichero de parámetros ya "
     "escribe: el simulador tomaría el valor de este parámetro en lugar del de la hoja. Cambie el "
     "valor en esa página en lugar de añadir el parámetro"},
    {ValueWords,
     "El valor del parámetro %s (\"%s\") debe ser una sola palabra: el simulador lee el fichero palabra "
     "a palabra, y las demás palabras las tomaría como palabras clave con sus valores"},
    {ValueKeyword,
     "El valor del parámetro %s (\"%s\") es una palabra clave del simulador, que la leería como tal "
     "y no como valor: elija otro valor"},
    {NotANumber, "%s = \"%s\": el simulador lee ahí un número"},
    {NotWhole, "%s = %s: el simulador lee ahí un número entero"},
    {BeyondTables,
     "Implante %s: con Energía = %s eV el átomo de %s del proyectil entra con %s eV, y las tablas "
     "del simulador solo llegan a energías por debajo de %s eV"},
    {NoVolume,
     "La celda de la capa %s (%s × %s × %s Å, ángulos %s, %s y %s grados) no tiene volumen: con esos "
     "ángulos no se cierra ninguna celda"},
    {LongCell,
     "La celda de la capa %s (%s × %s × %s Å) es demasiado alargada para el Radio de Interacción de "
     "%s Å: los vecinos de un átomo ocuparían más de %s celdas a cada lado, que es lo que el simulador "
     "reúne. Con las otras dos aristas así, la mayor puede medir como mucho %s Å"},
    {SmallCell,
     "La celda de la capa %s (%s × %s × %s Å) es demasiado pequeña o alargada para el Radio de "
     "Interacción de %s Å: los vecinos de un átomo ocuparían más de %s celdas a cada lado, que es lo "
     "que el simulador reúne. Con esta celda, el Radio de Interacción puede ser como mucho de %s Å"},
    {FlatCell,
     "La celda de la capa %s (%s × %s × %s Å, ángulos %s, %s y %s grados) es tan aplastada que los "
     "vecinos de un átomo ocuparían más de %s celdas a cada lado, que es lo que el simulador reúne, sea "
     "cual sea el Radio de Interacción: acerque sus ángulos a 90 grados"},
};

std::string CheckString(int id, std::initializer_list<std::string_view> args)
{
    return kyt::LoadString(id, kCheckTexts, args);
}

// The share of a dose the simulator counts as rounding when the steps are
// taken from it.
constexpr double kDoseResidue = 1e-12;

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The reader's ranges (its limits on physical values), by keyword.
constexpr std::pair<std::string_view, ReaderRange> kReaderRanges[] = {
    {"InteractionRadius", {2, false, 5, false}},
    {"ThresholdEnergy", {0, false, 1e9, false}},
    {"GhiLimit", {0.08, false, 100, false}},
    {"SimultaneousDistance", {0, false, 100, false}},
    {"SD2", {0, false, 100, false}},
    {"WinA", {0, true, 1e8, false}},
    {"WinB", {0, true, 1e8, false}},
    {"MaxDepth", {0, true, kUnbounded, false}},
    {"MaxIterationsPerImplant", {0, true, kUnbounded, false}},
    {"ImplantationArea", {1e-6, false, 1e16, false}},
    {"AmorphizationDensity", {1, false, 1e24, false}},
    {"DisplacementEnergy", {0, true, 1e4, false}},
    {"KinchinPeaseConstant", {0, false, 10, false}},
    {"RecombinationFactor", {0, false, kUnbounded, false}},
    {"CutOffEnergy", {0, false, 100, false}},
    {"EnergySigma", {0, false, 1e9, false}},
    {"EnergyPercentage", {0, false, 100, false}},
    {"pE", {0, false, 1, false}},
    {"pX", {0, false, 1, false}},
    {"Cut_Tha", {-360, false, 360, false}},
    {"Cut_Phi", {-360, false, 360, false}},
    {"REThreshold", {0, false, kUnbounded, false}},
    {"REInterval", {0, false, kUnbounded, false}},
    {"EnergySpread", {0, false, 2, false}},
    {"DivType", {0, false, 2, false}},
    {"LevelOfSimulation", {0, false, 2, false}},
    {"POS", {-1e9, false, 1e9, false}},
    {"ABC", {-1e6, false, 1e6, false}},
    {"FLAT", {-1e6, false, 1e6, false}},
    {"Atom mass", {0.5, false, 500, false}},
    {"Atom Debye temperature", {1, false, 1e4, false, true}},
    {"Amorphous", {0, false, 2, false}},
    {"LatticeParameter", {0, true, 1000, false}},
    {"Angles", {0, true, 180, true}},
    {"XTal2 fraction", {0, false, 1, false}},
    {"XTal position", {-1, false, 1, false}},
    {"XTal energy", {0, false, 1e4, false}},
    {"NumberOfImplants", {1, false, kUnbounded, false}},
    {"ENERGY", {0, true, 1e9, false}},
    {"Dose", {1, false, 1e30, false}},
    {"DoseDistribution", {1, false, 1e30, false}},
    {"Temperature", {0, false, 5000, false}},
    {"Tha", {-90, true, 90, true}},
    {"Phi", {-360, false, 360, false}},
    {"Divergence", {0, false, 90, false}},
    {"RS0", {1e-100, false, 100, false}},
    {"DIR", {-1e6, false, 1e6, false}},
    // Keywords only a user parameter sets.
    {"DoseRate", {0, false, 1e20, false}},
    {"CteB", {-100, false, 100, false}},
    {"CteC", {-100, false, 100, false}},
    {"CteD", {0, false, 1e100, false}},
    {"AnchoCajas", {0, false, 1e6, false}},
};

// What the simulator's run set-up refuses at once of a value its reader took.
constexpr std::pair<std::string_view, ReaderRange> kSetUpRanges[] = {
    // A basis site lies within its cell (fractional coordinates).
    {"XTal position", {-1, false, 1, false}},
};

// Keywords the reader takes that the sheet never writes, so that only a user
// parameter sets them, and whether the reader wants a whole number there.
constexpr std::pair<std::string_view, bool> kUserOnlyKeywords[] = {
    {"PAUSE", true}, {"DoseRate", false}, {"CteA", false}, {"CteB", false},
    {"CteC", false}, {"CteD", false},     {"CteK", false}, {"AnchoCajas", false},
};

// Every keyword the writer writes from the sheet (the structural ones aside),
// with the page (its tab's string) and the field (its item's string) that set
// it. A user parameter of
// that name would come later in the file and win, the reader keeping the last
// value it reads.
struct WrittenKeyword
{
    std::string_view keyword;
    int page, field;
};
constexpr WrittenKeyword kWrittenKeywords[] = {
    {"ABC", 125, 156},
    {"FLAT", 125, 157},
    {"WinA", 125, 140},
    {"WinB", 125, 142},
    {"ImplantationArea", 125, 144},
    {"Cut_Tha", 125, 146},
    {"Cut_Phi", 125, 148},
    {"Amorphous", 126, 184},
    {"XMin", 126, 187},
    {"XMax", 126, 189},
    {"LatticeParameter", 126, 196},
    {"Angles", 126, 197},
    {"EDTCreate", 126, 192},
    {"NumberOfImplants", 127, 242},
    {"ENERGY", 127, 228},
    {"Miller", 127, 230},
    {"Tha", 127, 236},
    {"Phi", 127, 238},
    {"DIR", 127, 234},
    {"Divergence", 127, 240},
    {"Dose", 127, 244},
    {"Temperature", 127, 246},
    {"RareEvent", 127, 248},
    {"DoseSplitting", 127, 250},
    {"RecombinationFactor", 130, 280},
    {"KinchinPeaseConstant", 130, 282},
    {"AmorphizationDensity", 130, 284},
    {"DisplacementEnergy", 130, 286},
    {"CutOffEnergy", 130, 288},
    {"Verbose", 133, 311},
    {"PearsonIV", 133, 313},
    {"ShowHisto1D", 133, 315},
    {"FullDoseOutput", 133, 325},
    {"REShow", 133, 327},
    {"ShowDamage", 133, 329},
    {"ASCII", 133, 335},
    {"EnergySpread", 132, 337},
    {"EnergySigma", 132, 339},
    {"EnergyPercentage", 132, 341},
    {"DivType", 132, 343},
    {"Therm", 132, 345},
    {"LevelOfSimulation", 132, 347},
    {"Randomize", 132, 349},
    {"Seed1", 132, 351},
    {"Seed2", 132, 351},
    {"POS", 132, 353},
    {"REThreshold", 132, 354},
    {"REInterval", 132, 356},
    {"REType", 132, 358},
    {"pE", 132, 360},
    {"pX", 132, 362},
    {"InteractionRadius", 134, 365},
    {"ThresholdEnergy", 134, 367},
    {"GhiLimit", 134, 369},
    {"SimultaneousDistance", 134, 371},
    {"SD2", 134, 371},
    {"MaxIterationsPerImplant", 134, 373},
    {"MaxDepth", 134, 375},
};

// The reader's keywords that take a bracketed text.
constexpr std::string_view kBracketedKeywords[] = {
    "EDTFile[", "HSTFile[", "GPInit[",    "GPPlot[",           "GPInitDamage[",
    "GPPlotDamage[", "Stopping[", "Ionization[", "PreviousDamageFile[",
};

// A word the simulator's reader takes as one of its keywords: one the writer
// writes, one only user parameters set, a structural one or a bracketed text.
bool IsReaderKeyword(std::string_view word)
{
    const auto named = [&](const auto& table, auto key) {
        return std::any_of(std::begin(table), std::end(table), [&](const auto& k) { return key(k) == word; });
    };
    return named(kBracketedKeywords, [](std::string_view k) { return k; }) ||
           named(kWrittenKeywords, [](const WrittenKeyword& k) { return k.keyword; }) ||
           named(kUserOnlyKeywords, [](const auto& k) { return k.first; }) ||
           named(kStructuralKeywords, [](std::string_view k) { return k; });
}

bool InRange(const ReaderRange& r, double v)
{
    if (r.zeroToo && v == 0) return true;
    const bool low = r.loOpen ? !(v > r.lo) : !(v >= r.lo);
    const bool high = r.hiOpen ? !(v < r.hi) : !(v <= r.hi);
    return !low && !high;
}

std::string Bound(double v)
{
    return std::isinf(v) ? std::string(v < 0 ? "-∞" : "∞") : FormatC("%g", v);
}

// The interval as mathematics writes it: "(0, 180)", "[0, 5000]".
std::string IntervalText(const ReaderRange& r)
{
    const bool hiOpen = r.hiOpen || std::isinf(r.hi);
    return std::string(r.zeroToo ? "{0} ∪ " : "") + (r.loOpen ? "(" : "[") + Bound(r.lo) + ", " +
           Bound(r.hi) + (hiOpen ? ")" : "]");
}

// The value the reader gets from a number the file writes with "%g", read
// back in the C locale as the file is written (strtod would follow the
// process locale, where "0.1" may read as 0).
double AsWritten(double v)
{
    const std::string text = FormatC("%g", v);
    double read = v;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return read;
}

std::string Shown(double v)
{
    return FormatC("%.10g", v);
}

std::string Triple(const std::int32_t (&v)[3])
{
    return FormatC("%d %d %d", v[0], v[1], v[2]);
}

// A mass as the file writes it: six decimals ("%lf") where they read back as
// the element list's single-precision mass, else the shortest text that does,
// so that a tiny mass is never written as 0.
std::string MassText(double mass)
{
    const std::string fixed = FormatC("%lf", mass);
    double read = 0.0;
    std::from_chars(fixed.data(), fixed.data() + fixed.size(), read);
    if (static_cast<float>(read) == static_cast<float>(mass)) return fixed;
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(mass));
    return ec == std::errc() ? std::string(buffer, end) : fixed;
}

// The value the reader gets from a mass the file writes.
double AsWrittenMass(double v)
{
    const std::string text = MassText(v);
    double read = v;
    std::from_chars(text.data(), text.data() + text.size(), read);
    return read;
}

// A word as the reader takes a number: the whole word, in the C locale, one
// leading '+' allowed, finite.
bool ReaderNumber(std::string_view w, double& out)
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

// A name from which the run makes file names, adding up to `extra`
// characters: the reader refuses one whose last part would then pass the
// file system's 255. Counted as the reader reads the bracketed words.
std::string FileNameProblem(const char* keyword, std::string_view utf8, size_t extra)
{
    const std::string bytes = kyt::Utf8ToCp1252(utf8);
    std::string words;
    size_t i = 0;
    while (i < bytes.size()) {
        while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
        const size_t start = i;
        while (i < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
        if (i > start) {
            if (!words.empty()) words += ' ';
            words.append(bytes, start, i - start);
        }
    }
    const size_t slash = words.find_last_of('/');
    const std::string last = slash == std::string::npos ? words : words.substr(slash + 1);
    if (last.size() + extra <= 255) return {};
    return CheckString(LongFileName, {keyword, kyt::Cp1252ToUtf8(last), std::to_string(last.size()),
                                      std::to_string(extra)});
}

// What the listed steps leave of the dose, subtracted one after another as
// the simulator does with the values it reads (the file writes them exactly).
double RemainingDose(const CSubImp& imp)
{
    double remaining = imp.m_Dose;
    for (double d : imp.m_DoseDistribution) remaining -= d;
    // Within the simulator's rounding allowance nothing is left.
    if (std::fabs(remaining) <= kDoseResidue * imp.m_Dose) remaining = 0.0;
    return remaining;
}

std::string MainTokens(const CSimulation& s)
{
    std::string t = "//Main Tokens\n\n";
    t += FormatC("\tABC\t%i\t%i\t%i\n", s.m_ABC[0], s.m_ABC[1], s.m_ABC[2]);
    t += FormatC("\tFLAT\t%i\t%i\t%i\n", s.m_FLAT[0], s.m_FLAT[1], s.m_FLAT[2]);
    t += FormatC("\tWinA\t%g\n", s.m_WinA);
    t += FormatC("\tWinB\t%g\n", s.m_WinB);
    t += FormatC("\tImplantationArea\t%g\n", s.m_ImplantationArea);
    t += FormatC("\tCut_Tha\t%g\n", s.m_Cut_Tha);
    t += FormatC("\tCut_Phi\t%g\n\n", s.m_Cut_Phi);
    return Commas(t);
}

std::string AtomDefinition(const CSimulation& s)
{
    std::string t = "//Atom definition\n\n";
    for (const auto& e : s.m_Elements) {
        const double mass = e->m_Isotopes.empty() ? 0.0 : static_cast<double>(e->m_Isotopes.front()->m_Mass);
        t += "\tAtom\t" + e->m_Symbol + FormatC("\t%i\t", e->m_Z) + MassText(mass) + FormatC("\t%g\n", e->m_Debye);
    }
    return Commas(t + "\n");
}

std::string TargetDefinition(const CSimulation& s)
{
    std::string t = "//Target definition\n\n";
    for (size_t n = 0; n < s.m_Layers.size(); ++n) {
        const CLayer& l = *s.m_Layers[n];
        if (n > 0) t += "\n\tNextLayer\n\n";
        t += FormatC("\tAmorphous\t%i\n", l.m_Amorphous);
        t += FormatC("\tXMin\t%g\n", l.m_XMin);
        t += FormatC("\tXMax\t%g\n", l.m_XMax);
        t += FormatC("\tLatticeParameter\t%g\t%g\t%g\n", l.m_LatticeParameter[0], l.m_LatticeParameter[1],
                     l.m_LatticeParameter[2]);
        t += FormatC("\tAngles\t%g\t%g\t%g\n", l.m_Angles[0], l.m_Angles[1], l.m_Angles[2]);
        t += FormatC("\tEDTCreate\t%i\n", l.m_EDTCreate ? 1 : 0);
        if (!l.m_EDTFile.empty()) t += "\tEDTFile[ " + l.m_EDTFile + " ]\n";
        // Site lines in the order the simulator's reader takes them:
        // XTal S centring X Y Z E and XTal2 S1 S2 ratio centring X Y Z E1 E2,
        // the centring counted from 1.
        for (const auto& c : l.m_Cells) {
            if (c->m_Atom1 != 0 && c->m_Atom2 != 0) {
                t += FormatC("\tXTal2\t%i\t%i\t%g\t%i\t%g\t%g\t%g\t%g\t%g\n", c->m_Atom1, c->m_Atom2, c->m_Ratio,
                             c->m_Centring + 1, c->m_X, c->m_Y, c->m_Z, c->m_E1, c->m_E2);
            } else if (c->m_Atom1 != 0 || c->m_Atom2 != 0) {
                const bool first = c->m_Atom1 != 0;
                t += FormatC("\tXTal\t%i\t%i\t%g\t%g\t%g\t%g\n", first ? c->m_Atom1 : c->m_Atom2,
                             c->m_Centring + 1, c->m_X, c->m_Y, c->m_Z, first ? c->m_E1 : c->m_E2);
            }
        }
    }
    return Commas(t + "\n");
}

std::string Implants(const CSimulation& s)
{
    std::string t = "//Implants\n\n";
    for (size_t n = 0; n < s.m_SubImps.size(); ++n) {
        const CSubImp& imp = *s.m_SubImps[n];
        if (n > 0) t += "\n\tNextSimulation\n\n";
        // The reader ends the list at its first 0: the defined projectiles go
        // first, so an undefined entry ahead of one never hides it.
        std::vector<int32_t> projectiles = imp.m_Projectiles;
        std::stable_partition(projectiles.begin(), projectiles.end(), [](int32_t p) { return p != 0; });
        t += "\tProjectiles\t";
        for (int32_t p : projectiles) t += FormatC("\t%i", p);
        t += "\t0\n";
        t += FormatC("\tNumberOfImplants\t%li\n", static_cast<long>(imp.m_NumberOfImplants));
        t += FormatC("\tENERGY\t%g\n", imp.m_ENERGY);
        t += FormatC("\tMiller\t%i\n", imp.m_Miller ? 1 : 0);
        t += FormatC("\tTha\t%g\n", imp.m_Tha);
        t += FormatC("\tPhi\t%g\n", imp.m_Phi);
        t += FormatC("\tDIR\t%g\t%g\t%g\n", imp.m_DIR[0], imp.m_DIR[1], imp.m_DIR[2]);
        t += FormatC("\tDivergence\t%g\n", imp.m_Divergence);
        // The dose and its steps are written exactly, so the steps the
        // simulator reads never add up past the dose it reads.
        t.append("\tDose\t").append(ExactNumber(imp.m_Dose)).append("\n");
        t += FormatC("\tTemperature\t%g\n", imp.m_Temperature);
        t += FormatC("\tRareEvent\t%i\n", imp.m_RareEvent);
        t += "\tRS0\t";
        for (double r : imp.m_RS0) t += FormatC("\t%g", r);
        t += "\t0.0\n";
        t += FormatC("\tDoseSplitting\t%i\n", imp.m_DoseSplitting ? 1 : 0);
        t += "\tDoseDistribution";
        for (double d : imp.m_DoseDistribution) t.append("\t").append(ExactNumber(d));
        // The last dose step takes what the listed steps leave of the dose,
        // computed now so a stale stored value never reaches the simulator.
        t.append("\t").append(ExactNumber(RemainingDose(imp))).append("\t0.0\n");
    }
    return Commas(t + "\n");
}

std::string DamageModel(const CSimulation& s)
{
    std::string t = "//Damage model\n\n";
    t += FormatC("\tRecombinationFactor\t%g\n", s.m_RecombinationFactor);
    t += FormatC("\tKinchinPeaseConstant\t%g\n", s.m_KinchinPeaseConstant);
    t += FormatC("\tAmorphizationDensity\t%g\n", s.m_AmorphizationDensity);
    t += FormatC("\tDisplacementEnergy\t%g\n", s.m_DisplacementEnergy);
    t += FormatC("\tCutOffEnergy\t%g\n", s.m_CutOffEnergy);
    if (!s.m_PreviousDamageFile.empty()) t += "\tPreviousDamageFile[ " + s.m_PreviousDamageFile + " ]\n";
    return Commas(t + "\n");
}

std::string BreakModels(const CSimulation& s)
{
    std::string t = "//Break models\n\n";
    const auto stopping = static_cast<size_t>(s.m_Stopping);
    const auto ionization = static_cast<size_t>(s.m_Ionization);
    t += std::string("\tStopping[ ") + (stopping < kStoppingNames.size() ? kStoppingNames[stopping] : "") + " ]\n";
    t += std::string("\tIonization[ ") + (ionization < kIonizationNames.size() ? kIonizationNames[ionization] : "") +
         " ]\n";
    for (const auto& p : s.m_SpecPots) {
        if (p->m_Atom1 == 0 || p->m_Atom2 == 0) continue;
        t += FormatC("\tSpecificPotential\t%i\t%i\t%i\n", s.ElementZ(p->m_Atom1), s.ElementZ(p->m_Atom2),
                     p->m_Screening);
    }
    return t + "\n";
}

std::string OutputTokens(const CSimulation& s)
{
    std::string t = "//Output tokens\n\n";
    t += FormatC("\tVerbose\t%i\n", s.m_Verbose ? 1 : 0);
    t += FormatC("\tPearsonIV\t%i\n", s.m_PearsonIV ? 1 : 0);
    if (!s.m_HSTFile.empty()) t += "\tHSTFile[ " + s.m_HSTFile + " ]\n";
    t += FormatC("\tShowHisto1D\t%i\n", s.m_ShowHisto1D ? 1 : 0);
    if (!s.m_GPInit.empty()) t += "\tGPInit[ " + s.m_GPInit + " ]\n";
    if (!s.m_GPPlot.empty()) t += "\tGPPlot[ " + s.m_GPPlot + " ]\n";
    if (!s.m_GPInitDamage.empty()) t += "\tGPInitDamage[ " + s.m_GPInitDamage + " ]\n";
    if (!s.m_GPPlotDamage.empty()) t += "\tGPPlotDamage[ " + s.m_GPPlotDamage + " ]\n";
    t += FormatC("\tFullDoseOutput\t%i\n", s.m_FullDoseOutput ? 1 : 0);
    t += FormatC("\tREShow\t%i\n", s.m_REShow ? 1 : 0);
    t += FormatC("\tASCII\t%i\n", s.m_ASCII ? 1 : 0);
    t += FormatC("\tShowDamage\t%i\n", s.m_ShowDamage ? 1 : 0);
    return t + "\n";
}

std::string Advanced1(const CSimulation& s)
{
    std::string t = "//Advanced 1\n\n";
    t += FormatC("\tLevelOfSimulation\t%i\n", s.m_LevelOfSimulation);
    t += FormatC("\tRandomize\t%i\n", s.m_Randomize ? 1 : 0);
    t += FormatC("\tSeed1\t%i\n", s.m_Seed1);
    t += FormatC("\tSeed2\t%i\n", s.m_Seed2);
    t += FormatC("\tPOS\t%g\t%g\t%g\n", s.m_POS[0], s.m_POS[1], s.m_POS[2]);
    t += FormatC("\tEnergySpread\t%i\n", s.m_EnergySpread);
    t += FormatC("\tEnergySigma\t%g\n", s.m_EnergySigma);
    t += FormatC("\tEnergyPercentage\t%g\n", s.m_EnergyPercentage);
    t += FormatC("\tDivType\t%i\n", s.m_DivType);
    t += FormatC("\tREThreshold\t%i\n", s.m_REThreshold);
    t += FormatC("\tREInterval\t%i\n", s.m_REInterval);
    t += FormatC("\tREType\t%i\n", s.m_REType);
    t += FormatC("\tpE\t%g\n", s.m_pE);
    t += FormatC("\tpX\t%g\n", s.m_pX);
    // The simulator's thermal vibrations follow the document's
    // temperature-dependence switch.
    t += FormatC("\tTherm\t%i\n", s.m_Therm ? 1 : 0);
    return Commas(t + "\n");
}

std::string Advanced2(const CSimulation& s)
{
    std::string t = "//Advanced 2\n\n";
    t += FormatC("\tSimultaneousDistance\t%g\n", s.m_SimultaneousDistance);
    t += FormatC("\tSD2\t%g\n", s.m_SD2);
    t += FormatC("\tGhiLimit\t%g\n", s.m_GhiLimit);
    t += FormatC("\tThresholdEnergy\t%g\n", s.m_ThresholdEnergy);
    t += FormatC("\tInteractionRadius\t%g\n", s.m_InteractionRadius);
    t += FormatC("\tMaxDepth\t%g\n", s.m_MaxDepth);
    t += FormatC("\tMaxIterationsPerImplant\t%i\n", s.m_MaxIterationsPerImplant);
    return Commas(t + "\n");
}

std::string NewParameters(const std::vector<ParsedNewParameter>& params)
{
    std::string t = "//New Parameters\n\n";
    for (const auto& p : params) {
        const NewParameterRecord& r = p.Record;
        switch (r.Type) {
        case NewParameterRecord::Bool:
            t += "\t" + r.Name + FormatC("\t%d\n", IsTrueText(r.DefaultText) ? 1 : 0);
            break;
        case NewParameterRecord::Int:
        case NewParameterRecord::Real:
            t += "\t" + r.Name + "\t" + p.Words[0] + "\t" + p.Words[1] + "\t" + p.Words[2] + "\n";
            break;
        case NewParameterRecord::Text:
            t += "\t" + r.Name + "\t" + r.DefaultText + "\n";
            break;
        default:
            break;
        }
    }
    return Commas(t) + "\n";
}

std::optional<std::vector<ParsedNewParameter>> ReadUserParameters(const CSimulation& sim)
{
    std::string bytes, error;
    if (sim.GetPathName().empty() || !kyt::ReadFileText(NewParametersPath(sim.GetPathName()), bytes, &error))
        return std::nullopt;
    return ParseNewParameters(kyt::Cp1252ToUtf8(bytes));
}

} // namespace

const ReaderRange* ReaderRangeOf(std::string_view keyword)
{
    for (const auto& [name, range] : kReaderRanges)
        if (name == keyword) return &range;
    return nullptr;
}

const ReaderRange* SetUpRangeOf(std::string_view keyword)
{
    for (const auto& [name, range] : kSetUpRanges)
        if (name == keyword) return &range;
    return nullptr;
}

namespace {

// value as the reader reads it, against the reader's range of keyword and
// then the run set-up's.
std::string RangeProblemOfRead(std::string_view keyword, std::string_view name, double value, double read)
{
    for (const ReaderRange* r : {ReaderRangeOf(keyword), SetUpRangeOf(keyword)}) {
        if (!r || InRange(*r, read)) continue;
        // Named as the user sees it, with the file's keyword (the word before
        // any description of which of its values).
        const std::string_view fileKeyword = keyword.substr(0, keyword.find(' '));
        std::string shown(name.substr(0, name == keyword ? fileKeyword.size() : name.size()));
        if (shown != fileKeyword) shown += " (" + std::string(fileKeyword) + ")";
        return CheckString(OutOfRange, {shown, Shown(value), IntervalText(*r)});
    }
    return {};
}

} // namespace

std::string RangeProblem(std::string_view keyword, std::string_view name, double value)
{
    // The reader gets the number as the file writes it: a value that rounds
    // onto an excluded end is refused as that end would be, one that rounds
    // into the range is taken. The dose is written exactly.
    // Whole numbers are written as such ("%i").
    static constexpr std::string_view kWritten[] = {
        "Dose",        "ABC",        "FLAT",         "NumberOfImplants", "MaxIterationsPerImplant",
        "REThreshold", "REInterval", "EnergySpread", "DivType",          "LevelOfSimulation",
        "Amorphous"};
    const bool exact = std::find(std::begin(kWritten), std::end(kWritten), keyword) != std::end(kWritten);
    if (keyword == "Atom mass") return RangeProblemOfRead(keyword, name, value, AsWrittenMass(value));
    return RangeProblemOfRead(keyword, name, value, exact ? value : AsWritten(value));
}

std::string LayerSequenceProblem(const std::vector<LayerSpan>& layers, size_t number)
{
    if (number < 1 || number > layers.size()) return {};
    const LayerSpan& l = layers[number - 1];
    const std::string n = std::to_string(number);
    const double top = AsWritten(l.xMin), bottom = AsWritten(l.xMax);
    if (!(top < bottom)) return CheckString(LayerEmpty, {n, Shown(l.xMin), Shown(l.xMax)});
    if (number < 2) return {};
    const double previousXMax = layers[number - 2].xMax;
    const double above = AsWritten(previousXMax);
    if (top == above) return {};
    const std::string previous = std::to_string(number - 1);
    if (!(top < above && bottom <= above))
        return CheckString(top < above ? LayerOverlap : LayerGap,
                           {n, Shown(l.xMin), previous, Shown(previousXMax), Shown(previousXMax)});
    // A layer that ends where the one above ends, or before, is no deeper
    // than it: no XMin mends that, the two are in the wrong order. Every
    // layer above it that reaches below its start goes under it: removed
    // and added again, each comes last, and starts where the list then ends.
    std::vector<size_t> moved;
    double end = 0.0; // where the layers that stay end
    for (size_t k = 0; k < layers.size(); ++k)
        if (k < number - 1 && AsWritten(layers[k].xMax) > top)
            moved.push_back(k);
        else
            end = AsWritten(layers[k].xMax);
    std::string names, values;
    for (size_t k : moved) {
        // The layer keeps its end where that is still below its new start,
        // else its thickness; either way a range the file writes as such.
        double xMax = AsWritten(layers[k].xMax);
        if (!(xMax > end)) xMax = AsWritten(end + std::max(0.0, layers[k].xMax - layers[k].xMin));
        for (int digit = 0; !(xMax > end) && digit < 64; ++digit)
            xMax = AsWritten(end + std::fabs(end) * 1e-5 * (1 << std::min(digit, 20)) + 1e-300);
        const std::string number1 = std::to_string(k + 1);
        if (!names.empty()) names += ", ", values += "; ";
        names += number1;
        values += CheckString(LayerMoved, {number1, FormatC("%g", end), FormatC("%g", xMax)});
        if (moved.size() == 1)
            return CheckString(LayerAbove, {n, Shown(l.xMin), Shown(l.xMax), previous, Shown(previousXMax), number1,
                                            FormatC("%g", end), FormatC("%g", xMax)});
        end = xMax;
    }
    return CheckString(LayersAbove, {n, Shown(l.xMin), Shown(l.xMax), previous, Shown(previousXMax), names, values});
}

std::string FrameProblem(const std::int32_t (&abc)[3], const std::int32_t (&flat)[3])
{
    const auto norm = [](const std::int32_t (&v)[3]) {
        return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    };
    const double na = norm(abc), nf = norm(flat);
    if (na == 0.0) return CheckString(NoAbc, {});
    if (nf == 0.0) {
        // The run's set-up chooses the vertical axis for these two alone.
        const bool chosen = abc[2] == 0 && abc[0] == 1 && (abc[1] == 0 || abc[1] == 1);
        return chosen ? std::string() : CheckString(NoFlat, {Triple(abc)});
    }
    const double cosine = (double(abc[0]) * flat[0] + double(abc[1]) * flat[1] + double(abc[2]) * flat[2]) / (na * nf);
    // The reader's allowance for rounding in a written frame.
    if (std::fabs(cosine) > 1e-4) return CheckString(FlatNotNormal, {Triple(flat), Triple(abc)});
    return {};
}

std::string DirectionProblem(size_t number, bool miller, const double (&dir)[3], const CrystalFrame& frame)
{
    if (!miller) return {};
    if (dir[0] == 0 && dir[1] == 0 && dir[2] == 0) return CheckString(NoDirection, {std::to_string(number)});
    // A frame the reader refuses is reported as such; its depth axis is none.
    if (!FrameProblem(frame.abc, frame.flat).empty()) return {};
    // The depth axis as the simulator builds it from the written numbers,
    // step by step as it does, so that a direction along the surface comes
    // out as exactly along it here too.
    using V = std::array<double, 3>;
    const auto dot = [](const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const auto normalized = [&](V v) {
        const double n = std::sqrt(dot(v, v));
        if (n != 0.0) v = {v[0] / n, v[1] / n, v[2] / n};
        return v;
    };
    V a = {double(frame.abc[0]), double(frame.abc[1]), double(frame.abc[2])};
    V b = {double(frame.flat[0]), double(frame.flat[1]), double(frame.flat[2])};
    if (b == V{0, 0, 0}) {
        // FLAT derived from ABC; for any other ABC the run refuses the frame.
        if (a == V{1, 0, 0})
            b = {0, 1, 0};
        else if (a == V{1, 1, 0})
            b = {0, 0, 1};
        else
            return {};
    }
    // A FLAT off perpendicular by rounding loses its share along ABC.
    if (const double ab = dot(a, b), aa = dot(a, a); ab != 0.0 && aa != 0.0)
        b = {b[0] - a[0] * (ab / aa), b[1] - a[1] * (ab / aa), b[2] - a[2] * (ab / aa)};
    a = normalized(a);
    b = normalized(b);
    constexpr double kPi = 3.141592653589793;
    constexpr double kInvDeg = 0.005555555555555556; // 1/180
    const double th = AsWritten(frame.cutTha) * kPi * kInvDeg;
    const double ph = AsWritten(frame.cutPhi) * kPi * kInvDeg;
    const V c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    V p, depth;
    for (size_t i = 0; i < 3; ++i) p[i] = std::cos(ph) * a[i] + std::sin(ph) * b[i];
    for (size_t i = 0; i < 3; ++i) depth[i] = std::cos(th) * p[i] + std::sin(th) * c[i];
    const V written = {AsWritten(dir[0]), AsWritten(dir[1]), AsWritten(dir[2])};
    double into = dot(depth, normalized(written));
    if (std::fabs(into) < 1e-12) into = 0.0; // along the surface but for rounding
    if (into > 0.0) return {};
    const std::string shown = Shown(dir[0]) + " " + Shown(dir[1]) + " " + Shown(dir[2]);
    if (into == 0.0) return CheckString(BeamAlong, {shown, std::to_string(number)});
    const std::string reversed = Shown(-dir[0] + 0.0) + " " + Shown(-dir[1] + 0.0) + " " + Shown(-dir[2] + 0.0);
    return CheckString(BeamOut, {shown, std::to_string(number), FormatC("%.4g", into), reversed});
}

std::string CellProblem(size_t number, const double (&lattice)[3], const double (&angles)[3],
                        const std::vector<CellSite>& sites, double interactionRadius, int* edge)
{
    const CellVerdict verdict = CheckCell(lattice, angles, sites, interactionRadius);
    if (edge) *edge = verdict.edge;
    const std::string n = std::to_string(number);
    const std::string a = Shown(lattice[0]), b = Shown(lattice[1]), c = Shown(lattice[2]);
    const std::string cells = std::to_string(kMaxCellBlock);
    switch (verdict.kind) {
    case CellVerdict::Fits:
        return {};
    case CellVerdict::NoVolume:
        return CheckString(NoVolume, {n, a, b, c, Shown(angles[0]), Shown(angles[1]), Shown(angles[2])});
    case CellVerdict::TooLong:
        return CheckString(LongCell,
                           {n, a, b, c, Shown(AsWritten(interactionRadius)), cells, FormatC("%g", verdict.limit)});
    case CellVerdict::TooFlat:
        return CheckString(FlatCell, {n, a, b, c, Shown(angles[0]), Shown(angles[1]), Shown(angles[2]), cells});
    case CellVerdict::TooSmall:
        return CheckString(SmallCell,
                           {n, a, b, c, Shown(AsWritten(interactionRadius)), cells, FormatC("%g", verdict.limit)});
    }
    return {};
}

std::string EnergyProblem(size_t number, double energy, const std::vector<ProjectileAtom>& atoms)
{
    // Each atom of a molecule enters with the share of the energy its mass
    // gives it, as the simulator launches it.
    const double e = AsWritten(energy);
    double massSum = 0.0;
    for (const ProjectileAtom& a : atoms)
        massSum += AsWrittenMass(a.mass);
    for (const ProjectileAtom& a : atoms) {
        const double share = e * AsWrittenMass(a.mass) / massSum;
        if (!(share < kMaxTabulatedEnergy))
            return CheckString(BeyondTables, {std::to_string(number), Shown(energy), a.symbol, Shown(share),
                                              Shown(kMaxTabulatedEnergy)});
    }
    return {};
}

double UniformSpreadLimit(double energy)
{
    return 2 * energy;
}

namespace {

// A value as the user sees it: the item's name, the file's keyword in
// brackets when it differs (the keyword alone when there is no name).
std::string NamedAs(std::string_view keyword, std::string_view name)
{
    std::string shown(name.empty() ? keyword : name);
    if (shown != keyword) shown += " (" + std::string(keyword) + ")";
    return shown;
}

// A spread's width (eV) as the simulator takes it from the written numbers:
// EnergySigma, or where EnergyPercentage is not 0 that share of the energy.
double SpreadWidth(double writtenEnergy, double sigma, double percentage)
{
    const double p = AsWritten(percentage);
    return p != 0 ? p * writtenEnergy * 0.01 : AsWritten(sigma);
}

// A share below `limit` as the check quotes it: three significant digits,
// or as many more as it takes to read back below the limit (three round a
// share just below 1e-4 up to 0.0001, the limit itself).
std::string ShareBelow(double share, double limit)
{
    std::string text = FormatC("%.3g", share);
    for (int digits = 4; digits <= 17 && !(kyt::ParseDouble(text).value_or(limit) < limit); ++digits)
        text = FormatC("%.*g", digits, share);
    return text;
}

} // namespace

std::string SpreadProblem(size_t number, double energy, std::int32_t spread, double sigma, double percentage,
                          std::string_view name)
{
    if (spread != 1) return {};
    const double e = AsWritten(energy);
    const bool byPercentage = AsWritten(percentage) != 0;
    const double width = SpreadWidth(e, sigma, percentage);
    const double limit = UniformSpreadLimit(e);
    if (width < limit) return {};
    // The values quoted are those the file gives the simulator.
    return CheckString(SpreadBelowZero,
                       {NamedAs(byPercentage ? "EnergyPercentage" : "EnergySigma", name),
                        Shown(AsWritten(byPercentage ? percentage : sigma)), std::to_string(number), Shown(e),
                        byPercentage ? std::string("200 %") : Shown(limit) + " eV"});
}

std::string ThresholdProblem(size_t number, double energy, std::int32_t spread, double sigma,
                             double percentage, double threshold, std::string_view name)
{
    const double e = AsWritten(energy), t = AsWritten(threshold);
    const double width = SpreadWidth(e, sigma, percentage);
    const std::string shown = NamedAs("ThresholdEnergy", name), value = Shown(t),
                      implant = std::to_string(number);
    if (spread == 1 && width > 0) {
        // The highest ion is launched at the energy plus half the width.
        if (width >= UniformSpreadLimit(e)) return {};
        const double top = e + 0.5 * width;
        if (top > t) return {};
        return CheckString(ThresholdAboveUniform,
                           {shown, value, implant, Shown(e), Shown(width), Shown(top)});
    }
    if (spread == 2 && width > 0) {
        // The share of the normal distribution above the threshold.
        const double share = 0.5 * std::erfc((t - e) / (width * std::sqrt(2.0)));
        if (!(share < kMinGaussianShare)) return {};
        // Beyond about 38 widths the share is below the smallest double.
        const std::string above = share > 0 ? ShareBelow(share, kMinGaussianShare) : std::string("< 1e-300");
        return CheckString(ThresholdAboveGaussian, {shown, value, implant, Shown(e), Shown(width), above,
                                                    FormatC("%g", kMinGaussianShare)});
    }
    // Every ion is launched at the energy itself.
    if (e > t) return {};
    return CheckString(ThresholdAtEnergy, {shown, value, implant, Shown(e), Shown(e)});
}

ParsedNewParameter WrittenUserParameter(const NewParameterRecord& record)
{
    auto parsed = ParseNewParameters(FormatNewParameters({record}));
    if (parsed.empty()) return {record, {}};
    return parsed.front();
}

std::string UserParameterProblem(const ParsedNewParameter& p, UserParameterCheck when)
{
    const NewParameterRecord& r = p.Record;
    const std::string& name = r.Name;
    if (!IsOneWord(name)) return CheckString(5502, {name});
    if (name.back() == '[' ||
        std::find(kStructuralKeywords.begin(), kStructuralKeywords.end(), name) != kStructuralKeywords.end())
        return CheckString(5503, {name});
    // The words the file gives the reader after the name: the value, and for
    // numbers the maximum and minimum.
    std::vector<std::string> words;
    switch (r.Type) {
    case NewParameterRecord::Bool:
        words = {IsTrueText(r.DefaultText) ? "1" : "0"};
        break;
    case NewParameterRecord::Int:
    case NewParameterRecord::Real:
        words.assign(p.Words.begin(), p.Words.end());
        break;
    case NewParameterRecord::Text:
        words = TextWords(r.DefaultText);
        // The reader reads words: a second one would be read as a keyword
        // with the words after it as its values.
        if (words.size() > 1) return CheckString(ValueWords, {name, TrimmedText(r.DefaultText)});
        if (words.empty()) words = {""};
        break;
    default:
        return {}; // no line is written
    }
    const std::string& word = words.front();
    double value = 0.0;
    const bool number = ReaderNumber(word, value);
    // A value outside the reader's range is named with that range first, as
    // on the page that sets the keyword.
    if (number)
        if (std::string problem = RangeProblemOfRead(name, name, value, value); !problem.empty())
            return problem;
    for (const WrittenKeyword& k : kWrittenKeywords)
        if (k.keyword == name)
            return CheckString(when == UserParameterCheck::Adding ? UserKeywordAdding : UserKeyword,
                               {name, kyt::LoadString(k.field), kyt::LoadString(k.page)});
    const auto user = std::find_if(std::begin(kUserOnlyKeywords), std::end(kUserOnlyKeywords),
                                   [&](const auto& k) { return k.first == name; });
    // A name the reader does not know is skipped, and so would be a value
    // that is one of its keywords: it would be read as that keyword.
    for (size_t i = user == std::end(kUserOnlyKeywords) ? 0 : 1; i < words.size(); ++i)
        if (IsReaderKeyword(words[i])) return CheckString(ValueKeyword, {name, words[i]});
    if (user == std::end(kUserOnlyKeywords)) return {};
    if (!number) return CheckString(NotANumber, {name, word});
    if (user->second && (value != std::trunc(value) || value < INT_MIN || value > INT_MAX))
        return CheckString(NotWhole, {name, word});
    return {};
}

std::string ExactNumber(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : FormatC("%.17g", value);
}

std::string InputFileText(const CSimulation& sim,
                          const std::optional<std::vector<ParsedNewParameter>>& userParameters)
{
    std::string t = MainTokens(sim) + AtomDefinition(sim) + TargetDefinition(sim) + Implants(sim) +
                    DamageModel(sim) + BreakModels(sim) + OutputTokens(sim) + Advanced1(sim) + Advanced2(sim);
    if (userParameters) t += NewParameters(*userParameters);
    return t + "\n\n\n\n//Notation: 0|1 means Off|On";
}

std::vector<std::string> InputFileProblems(const CSimulation& s,
                                           const std::optional<std::vector<ParsedNewParameter>>& userParameters)
{
    std::vector<std::string> out;
    const auto say = [&](int id, std::initializer_list<std::string_view> args) { out.push_back(CheckString(id, args)); };
    // A value outside the reader's range, with where it is.
    const auto range = [&](std::string_view keyword, double value, CheckText where = OutOfRange,
                           std::string_view place = {}) {
        std::string problem = RangeProblem(keyword, keyword, value);
        if (problem.empty()) return;
        if (where != OutOfRange) problem = CheckString(where, {place, problem});
        out.push_back(std::move(problem));
    };
    const size_t species = s.m_Elements.size();
    const auto known = [&](int32_t n) { return n >= 1 && static_cast<size_t>(n) <= species; };

    if (species > kMaxElements)
        say(5481, {std::to_string(species), std::to_string(kMaxElements)});
    for (const auto& e : s.m_Elements) {
        const char* sym = e->m_Symbol.c_str();
        if (e->m_Z < 1 || e->m_Z > kMaxZ)
            say(5482, {sym, std::to_string(e->m_Z), std::to_string(kMaxZ)});
        if (e->m_Symbol.empty() || e->m_Symbol.size() > kMaxSymbolChars || e->m_Symbol[0] < 'A' || e->m_Symbol[0] > 'Z')
            say(5483, {sym});
        if (e->m_Isotopes.empty())
            say(5484, {sym});
        else if (!(e->m_Isotopes.front()->m_Mass > 0))
            say(5485, {sym});
        else
            range("Atom mass", e->m_Isotopes.front()->m_Mass, InElement, e->m_Symbol);
        range("Atom Debye temperature", e->m_Debye, InElement, e->m_Symbol);
    }
    for (int i = 0; i < 3; ++i) {
        range("ABC", s.m_ABC[i]);
        range("FLAT", s.m_FLAT[i]);
        range("POS", s.m_POS[i]);
    }
    if (const std::string problem = FrameProblem(s.m_ABC, s.m_FLAT); !problem.empty()) out.push_back(problem);
    const CrystalFrame frame{{s.m_ABC[0], s.m_ABC[1], s.m_ABC[2]}, {s.m_FLAT[0], s.m_FLAT[1], s.m_FLAT[2]},
                             s.m_Cut_Tha, s.m_Cut_Phi};
    for (const auto& [keyword, value] : std::initializer_list<std::pair<std::string_view, double>>{
             {"WinA", s.m_WinA},
             {"WinB", s.m_WinB},
             {"ImplantationArea", s.m_ImplantationArea},
             {"Cut_Tha", s.m_Cut_Tha},
             {"Cut_Phi", s.m_Cut_Phi},
             {"RecombinationFactor", s.m_RecombinationFactor},
             {"KinchinPeaseConstant", s.m_KinchinPeaseConstant},
             {"AmorphizationDensity", s.m_AmorphizationDensity},
             {"DisplacementEnergy", s.m_DisplacementEnergy},
             {"CutOffEnergy", s.m_CutOffEnergy},
             {"LevelOfSimulation", s.m_LevelOfSimulation},
             {"EnergySpread", s.m_EnergySpread},
             {"EnergySigma", s.m_EnergySigma},
             {"EnergyPercentage", s.m_EnergyPercentage},
             {"DivType", s.m_DivType},
             {"REThreshold", s.m_REThreshold},
             {"REInterval", s.m_REInterval},
             {"pE", s.m_pE},
             {"pX", s.m_pX},
             {"SimultaneousDistance", s.m_SimultaneousDistance},
             {"SD2", s.m_SD2},
             {"GhiLimit", s.m_GhiLimit},
             {"ThresholdEnergy", s.m_ThresholdEnergy},
             {"InteractionRadius", s.m_InteractionRadius},
             {"MaxDepth", s.m_MaxDepth},
             {"MaxIterationsPerImplant", s.m_MaxIterationsPerImplant}})
        range(keyword, value);
    std::vector<LayerSpan> spans;
    for (const auto& l : s.m_Layers) spans.push_back({l->m_XMin, l->m_XMax});
    for (size_t n = 0; n < s.m_Layers.size(); ++n) {
        const CLayer& l = *s.m_Layers[n];
        const std::string layer = std::to_string(n + 1);
        if (const std::string order = LayerSequenceProblem(spans, n + 1); !order.empty())
            out.push_back(order);
        range("Amorphous", l.m_Amorphous, InLayer, layer);
        for (int i = 0; i < 3; ++i) {
            range("LatticeParameter", l.m_LatticeParameter[i], InLayer, layer);
            range("Angles", l.m_Angles[i], InLayer, layer);
        }
        size_t sites = 0;
        for (const auto& c : l.m_Cells) {
            if (c->m_Atom1 == 0 && c->m_Atom2 == 0) continue;
            ++sites;
            for (int32_t a : {c->m_Atom1, c->m_Atom2})
                if (a != 0 && !known(a))
                    say(5486, {std::to_string(n + 1), std::to_string(a)});
            if (c->m_Centring < 0 || c->m_Centring > 5)
                say(5487, {std::to_string(n + 1), std::to_string(c->m_Centring)});
            const bool both = c->m_Atom1 != 0 && c->m_Atom2 != 0;
            if (both) range("XTal2 fraction", c->m_Ratio, InLayer, layer);
            for (double x : {c->m_X, c->m_Y, c->m_Z}) range("XTal position", x, InLayer, layer);
            if (c->m_Atom1 != 0) range("XTal energy", c->m_E1, InLayer, layer);
            if (c->m_Atom2 != 0) range("XTal energy", c->m_E2, InLayer, layer);
        }
        if (sites > 0) {
            std::vector<CellSite> cell;
            for (const auto& c : l.m_Cells)
                if (c->m_Atom1 != 0 || c->m_Atom2 != 0)
                    cell.push_back({c->m_X, c->m_Y, c->m_Z, c->m_Centring + 1});
            if (const std::string problem =
                    CellProblem(n + 1, l.m_LatticeParameter, l.m_Angles, cell, s.m_InteractionRadius);
                !problem.empty())
                out.push_back(problem);
        }
        // The simulator refuses a layer without a basis site (XTal).
        if (sites == 0)
            say(5488, {std::to_string(n + 1), l.m_Name});
        if (sites > kMaxSites)
            say(5489, {std::to_string(n + 1), std::to_string(sites), std::to_string(kMaxSites)});
        if (ReaderTextLength(l.m_EDTFile) >= kTextCapacity)
            say(5490, {std::to_string(n + 1)});
        else if (const std::string name = FileNameProblem("EDTFile", l.m_EDTFile, 4); !name.empty())
            out.push_back(CheckString(InLayer, {layer, name}));
    }
    for (size_t n = 0; n < s.m_SubImps.size(); ++n) {
        const CSubImp& imp = *s.m_SubImps[n];
        const size_t k = n + 1;
        const std::string implant = std::to_string(k);
        for (const auto& [keyword, value] : std::initializer_list<std::pair<std::string_view, double>>{
                 {"NumberOfImplants", static_cast<double>(imp.m_NumberOfImplants)},
                 {"ENERGY", imp.m_ENERGY},
                 {"Tha", imp.m_Tha},
                 {"Phi", imp.m_Phi},
                 {"Divergence", imp.m_Divergence},
                 {"Temperature", imp.m_Temperature}})
            range(keyword, value, InImplant, implant);
        range("Dose", imp.m_Dose, InImplant, implant);
        for (double d : imp.m_DIR) range("DIR", d, InImplant, implant);
        if (const std::string direction = DirectionProblem(k, imp.m_Miller, imp.m_DIR, frame); !direction.empty())
            out.push_back(direction);
        for (double r : imp.m_RS0) range("RS0", r, InImplant, implant);
        if (imp.m_Projectiles.size() > kMaxProjectiles)
            say(5491, {std::to_string(k), std::to_string(imp.m_Projectiles.size()), std::to_string(kMaxProjectiles)});
        std::vector<ProjectileAtom> atoms;
        for (int32_t p : imp.m_Projectiles)
            if (p != 0 && !known(p))
                say(5492, {std::to_string(k), std::to_string(p)});
            else if (p != 0 && !s.m_Elements[static_cast<size_t>(p - 1)]->m_Isotopes.empty())
                atoms.push_back({s.m_Elements[static_cast<size_t>(p - 1)]->m_Symbol,
                                 s.m_Elements[static_cast<size_t>(p - 1)]->m_Isotopes.front()->m_Mass});
        if (const std::string problem = EnergyProblem(k, imp.m_ENERGY, atoms); !problem.empty())
            out.push_back(problem);
        if (const std::string problem =
                SpreadProblem(k, imp.m_ENERGY, s.m_EnergySpread, s.m_EnergySigma, s.m_EnergyPercentage);
            !problem.empty())
            out.push_back(problem);
        if (const std::string problem = ThresholdProblem(k, imp.m_ENERGY, s.m_EnergySpread, s.m_EnergySigma,
                                                         s.m_EnergyPercentage, s.m_ThresholdEnergy);
            !problem.empty())
            out.push_back(problem);
        if (imp.m_RS0.size() > kMaxRS0)
            say(5493, {std::to_string(k), std::to_string(imp.m_RS0.size()), std::to_string(kMaxRS0)});
        if (std::any_of(imp.m_RS0.begin(), imp.m_RS0.end(), [](double r) { return r == 0.0; }))
            say(5494, {std::to_string(k)});
        if (imp.m_DoseDistribution.size() > kMaxDoseSteps)
            say(5495, {std::to_string(k), std::to_string(imp.m_DoseDistribution.size()), std::to_string(kMaxDoseSteps)});
        if (std::any_of(imp.m_DoseDistribution.begin(), imp.m_DoseDistribution.end(),
                        [](double d) { return d == 0.0; }))
            say(5496, {std::to_string(k)});
        for (double d : imp.m_DoseDistribution)
            if (d > 0) range("DoseDistribution", d, InImplant, implant);
        if (RemainingDose(imp) < 0)
            say(5497, {std::to_string(k)});
        if (imp.m_RareEvent < 0 || imp.m_RareEvent > kMaxRareEvent)
            say(5498, {std::to_string(k), std::to_string(imp.m_RareEvent), std::to_string(kMaxRareEvent)});
    }
    if (s.m_Stopping < 0 || static_cast<size_t>(s.m_Stopping) >= kStoppingNames.size())
        say(5499, {std::to_string(s.m_Stopping)});
    if (s.m_Ionization < 0 || static_cast<size_t>(s.m_Ionization) >= kIonizationNames.size())
        say(5500, {std::to_string(s.m_Ionization)});
    for (const auto& [text, keyword] :
         {std::pair{&s.m_PreviousDamageFile, "PreviousDamageFile"}, {&s.m_HSTFile, "HSTFile"},
          {&s.m_GPInit, "GPInit"}, {&s.m_GPPlot, "GPPlot"}, {&s.m_GPInitDamage, "GPInitDamage"},
          {&s.m_GPPlotDamage, "GPPlotDamage"}})
        if (ReaderTextLength(*text) >= kTextCapacity)
            say(5501, {keyword, std::to_string(kTextCapacity - 1)});
        else if (text == &s.m_HSTFile)
            // The profile files are named "<prefix>.D_<name>_NN".
            if (const std::string name = FileNameProblem("HSTFile", s.m_HSTFile, 6); !name.empty())
                out.push_back(name);
    if (userParameters)
        for (const auto& p : *userParameters)
            if (std::string problem = UserParameterProblem(p); !problem.empty())
                out.push_back(std::move(problem));
    return out;
}

bool WriteInputFile(const CSimulation& sim, const std::string& path)
{
    const auto userParameters = ReadUserParameters(sim);
    const auto problems = InputFileProblems(sim, userParameters);
    if (!problems.empty()) {
        std::string text = CheckString(NotWritten, {path});
        for (const auto& p : problems) text += "\n- " + p;
        kyt::ShowMessage(text, kyt::MsgIcon::Error);
        return false;
    }
    std::string error;
    if (!kyt::WriteTextFileAtomic(path, kyt::Utf8ToCp1252(InputFileText(sim, userParameters)), &error)) {
        kyt::ShowMessageId(kInputFileErrorText, kyt::MsgIcon::Error, {path, error});
        return false;
    }
    return true;
}
