// The parameter file: its keywords, its reader and its echo ("Parameters.out").
//
// The file is a whitespace-separated stream of words. A word that names a
// keyword is followed by that keyword's values; every other word is skipped
// (comments, and parameters of other programs, rely on that). "NextLayer" and
// "NextSimulation" close the current layer and the current simulation block;
// layer values start afresh after NextLayer, block values carry over to the
// next block, and global values take the last one read.
//
// The reader works on the file's text in memory and never ends the process:
// every fault is thrown as a SimError with the message and exit code that
// tracksim prints and returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "atom.h"
#include "layer.h"
#include "list.h"
#include "simul.h"
#include "ssf.h"
#include "vector.h"

// Value syntax of a keyword (the numbers are part of the file format's description).
enum VariableType : uint8_t {
    VAR_INT = 0,          // one number, truncated toward zero
    VAR_REAL = 1,         // one real
    VAR_VECTOR = 3,       // three reals
    VAR_LONG = 4,         // one number, truncated toward zero, long integer
    VAR_ATOM = 5,         // symbol Z mass TDebye: appends a species
    VAR_XTAL = 6,         // S centring X Y Z E: a single-species site of the current layer
    VAR_NEXT_LAYER = 7,   // separator: appends the current layer
    VAR_TEXT = 8,         // words up to one that begins with "]"
    VAR_POTENTIAL = 9,    // Z1 Z2 code: one entry of the pair screening table
    VAR_NEXT_BLOCK = 10,  // separator: appends the current block
    VAR_RS0 = 11,         // up to 5 non-zero reals then 0; the rest repeat the last
    VAR_XTAL2 = 12,       // S1 S2 ratio centring X Y Z E1 E2: a two-species site
    VAR_PROJECTILES = 13, // up to 10 non-zero numbers then 0
    VAR_BOOL = 14,        // On/Yes/1 or Off/No/0
    VAR_DOSES = 15,       // up to 5 non-zero reals then 0; the rest 0.0
};

// One keyword of the reader: where its values go.
struct Variable
{
    char Name[25] = {};
    uint8_t Type = VAR_INT;
    void* Target = nullptr; // what the values are stored into (its type follows from Type)
    void* Aux = nullptr;    // the list a separator appends to
    size_t Capacity = 0;    // texts: characters including the terminator
};

// One echo line of the keyword (or nothing for XTal2, whose sites XTal prints).
std::ostream& operator<<(std::ostream& os, const Variable& v);

// Screening choice per pair of atomic numbers, [Z1][Z2], projectile first
// (the file's copy of SpecificPotential).
using PairTable = std::array<std::array<uint16_t, PairTableSize>, PairTableSize>;

// The global run parameters, one member per keyword, with the value in force
// when the file does not name the keyword.
struct RunParameters
{
    double InteractionRadius = 2.7155; // Å
    double ThresholdEnergy = 10.0;     // eV
    double GhiLimit = 0.1;             // Å
    double SimultaneousDistance = 0.5; // Å
    double SD2 = 0.25;
    double WinA = 5.431;    // Å
    double WinB = 5.431;    // Å
    double MaxDepth = 1e10; // Å
    double pE = 0.0;
    double pX = 0.0;
    double Cut_Tha = 0.0; // degrees
    double Cut_Phi = 0.0; // degrees
    double EnergySigma = 0.0;
    double EnergyPercentage = 0.0;
    Vector POS{0.0, 0.0, 0.0};  // launch point
    Vector ABC{1.0, 0.0, 0.0};  // crystal direction of the depth axis
    Vector FLAT{0.0, 0.0, 0.0}; // crystal direction in the surface plane (derived when null)
    int DivType = 1;
    int Randomize = 1;
    int Seed1 = 1234;
    int Seed2 = 5678;
    int Verbose = 0;
    int LevelOfSimulation = 1;
    int Therm = 1;
    int REShow = 0;
    int REThreshold = 100;
    int REInterval = 100;
    int REType = 0;
    int PearsonIV = 0;
    int ShowHisto1D = 0;
    int ShowDamage = 0;
    int FullDoseOutput = 1;
    int ASCII = 0;
    int EnergySpread = 0;
    long MaxIterationsPerImplant = 100000;
    // Bracketed texts, as read: every word followed by one blank.
    std::string HSTFile = "Histo1D.";
    std::string GPInit;
    std::string GPPlot = "t \"This work\"";
    std::string GPInitDamage;
    std::string GPPlotDamage = "t \"This work\"";
    std::string Stopping = "Our ";
    std::string Ionization = "ZBL ";
    std::string PreviousDamageFile;
    int PAUSE = 0;
    double RecombinationFactor = 0.06;
    double KinchinPeaseConstant = 0.8;
    double AmorphizationDensity = 4.99e21; // at/cm^3
    double CutOffEnergy = 0.15;            // eV
    double DisplacementEnergy = 15.0;      // eV
    double ImplantationArea = 100.0;       // Å^2
    double DoseRate = 1e11;
    // Constants of the damage model (copied into Amorfizacion by the set-up).
    double CteA = 1.0;
    double CteB = 1e-21;
    double CteC = 0.7;
    double CteD = 1e-30;
    double CteK = 0.0;
    double AnchoCajas = 0.0; // damage-profile bin width (Å); 0 keeps the model's own
};

// Text capacities (terminator included).
constexpr size_t TextCapacity = 256;
constexpr size_t ModelNameCapacity = 80;

// Everything one parameter file sets: the run parameters, the species, the
// layers, the simulation blocks and the pair table, plus the two reading
// records (the block and the layer being read; after reading, the last ones).
// It owns the nodes of its lists and frees them when destroyed.
class ParameterSet : public RunParameters
{
public:
    ParameterSet() = default;
    ParameterSet(const ParameterSet&) = delete;
    ParameterSet& operator=(const ParameterSet&) = delete;
    ~ParameterSet() { Clear(); }

    // Frees every node and empties the lists (the run parameters stay).
    void Clear();
    // Hands the species, layers and blocks over to the given lists (which must
    // be empty) and keeps nothing of them.
    void ReleaseTo(List<AtomDefinition>& atoms, List<LayerDefinition>& layers,
                   List<SimulationDefinition>& blocks);

    List<AtomDefinition> Species;
    List<LayerDefinition> Layers;
    List<SimulationDefinition> Blocks;
    PairTable SpecificPotential{};
    SimulationDefinition Block; // the current block
    LayerDefinition Layer;      // the current layer
};

// One keyword of the file format, in the order of registration (which is also
// the order of the echo). Scope: 'B' block value, 'L' layer value, 'G' one
// value for the run (last wins), 'S' separator.
struct KeywordDefinition
{
    const char* Name;
    VariableType Type;
    char Scope;
    void* (*Target)(ParameterSet&);
    void* (*Aux)(ParameterSet&); // separators only
    size_t Capacity;             // texts only
};

constexpr int KeywordCount = 84;
extern const std::array<KeywordDefinition, KeywordCount> ParameterKeywords;

class Input
{
public:
    // flag: name matching, always 1 (exact and case-sensitive).
    Input(std::string fileName, int flag = 1);
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() { Variables.DeleteAll(); }

    // Appends a keyword; returns the number of keywords.
    int Register(const char* name, VariableType type, void* target, void* aux = nullptr, size_t capacity = 0);

    // Reads the file named FileName whole and parses it (see ReadText).
    // Throws SimError 300 when the file cannot be opened or read.
    int ReadParameters(int flag);

    // Parses a whole parameter file held in memory. With appendAtEnd the
    // current layer and block are appended when the text ends, so a file gives
    // one layer more than it has NextLayer words (none more when no layer
    // value follows its last NextLayer, which then closes the last layer) and
    // one block more than it has NextSimulation words. Returns the number of
    // keywords processed.
    // Throws SimError (600, 601, 602, 404, 401, 400, 500) at the first fault;
    // the targets then hold what was read up to it.
    int ReadText(std::string_view text, bool appendAtEnd = true);

    // Writes the echo to the file named FileName. Returns the number of
    // keywords visited plus one, or -1 when the file cannot be written.
    int WriteParameters() const;
    // The echo itself, every keyword in registration order.
    void WriteEcho(std::ostream& os) const;

    List<Variable> Variables;
    std::string FileName;
    int Flag;
    // Where a line goes for every word that is skipped because it is no
    // keyword ("# Warning: unknown word ..."); nullptr: skipped silently.
    std::ostream* Warnings = nullptr;
};

// Diagnostic dump: " Filename : ", the name, every keyword as in the echo.
std::ostream& operator<<(std::ostream& os, const Input& in);

// Registers the whole keyword table over the records of `set`.
void BindKeywords(Input& in, ParameterSet& set);

// Adds the default species B (Z 5) and Si (Z 14) when the file defined none.
void AddDefaultSpecies(ParameterSet& set);

// FLAT from ABC when the file leaves it null: (1,0,0) gives (0,1,0) and
// (1,1,0) gives (0,0,1). Returns false for any other ABC.
bool DeriveFlat(const Vector& abc, Vector& flat);
// Removes from a FLAT that is perpendicular to ABC within rounding what it has
// along ABC; an exactly perpendicular FLAT stays as it is.
void MakeFlatPerpendicular(const Vector& abc, Vector& flat);

// How far from perpendicular (the cosine of their angle) FLAT may be to ABC
// and still count as perpendicular: rounding in a written file, nothing more.
constexpr double FrameTolerance = 1e-4;

// The RS0 values (bohr) a block may give. The stopping models read the ion's
// effective charge at RS0: with ZBL ionization the charge's screening term
// multiplies a vanishing share of bound electrons by the square of a length
// over RS0, which overflows below about 2e-155 bohr and makes the stopping a
// number that is not one; BK, CGJ and MP compute down to the smallest double.
// The lower limit keeps far above that edge; in between the charge is that of
// a fully stripped ion, as it is for any RS0 below about 1e-3.
constexpr double MinRS0 = 1e-100;
constexpr double MaxRS0 = 100;

// The width of an energy spread in eV: energyPercentage of the block's
// energy when that is not 0, else energySigma. The reader's checks and the
// launch take it from here, so they agree to the last bit.
inline double LaunchWidth(double energyPercentage, double energySigma, double energy)
{
    return energyPercentage != 0 ? energyPercentage * energy * 0.01 : energySigma;
}

// The least share of a Gaussian energy spread (EnergySpread 2) that must lie
// above ThresholdEnergy. A launch energy at or below the threshold is drawn
// again, so a launch takes about 1/share draws: at this share about 10^4 per
// ion, a few tenths of a millisecond. A threshold 3 widths above ENERGY
// (share 1.35e-3) still runs; the edge lies about 3.7 widths above it.
constexpr double MinGaussianShare = 1e-4;

// Refuses, with the exit code of its family, what a file can say but a run
// cannot use: more than 10 species (404); a site or a projectile naming a
// species that is not defined, a centring outside 1 ... 6, a block with fewer
// than one implant, a value outside its physical range, layers that overlap,
// a beam direction that does not enter the target, a uniform energy spread
// (EnergySpread 1) as wide as twice a block's ENERGY or wider, which launches
// ions at or below 0 eV, a ThresholdEnergy that no ion of a block is launched
// above (at or above ENERGY without a spread, at or above ENERGY plus half the
// width of a uniform one) or that leaves less than MinGaussianShare of a
// Gaussian one above it (600); a RareEvent outside
// 0 ... 6 (402); a gap between layers (405); an ABC of zero length or a FLAT
// that is not perpendicular to it (500).
void ValidateParameters(const ParameterSet& set);

// The text without its trailing blanks (the bracketed-text reader ends every
// word with one).
std::string TrimTrailingBlanks(std::string_view text);

// A whole parameter file read into records and checked as tracksim checks it
// (default species added, nothing expanded). Throws SimError like ReadText.
void ParseParameterFile(std::string_view text, std::string_view name, ParameterSet& set);
