// A simulation document: species, target layers with their crystal cells,
// implant steps, specific pair potentials and the scalar parameters, with its
// run controller, result list and graph list; kept on disk as a ".sim"
// archive, beside which every save writes the simulator's parameter file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "graphs.h"
#include "newparams.h"
#include "results.h"
#include "simrun.h"

class CIsotop : public CObject {
    DECLARE_SERIAL(CIsotop)
public:
    CIsotop() = default;
    CIsotop(std::string name, float mass) : m_Name(std::move(name)), m_Mass(mass) {}
    void Serialize(CArchive& ar) override;

    std::string m_Name;
    float m_Mass = 0.0f; // atomic mass units
};

// An atom species; its 1-based position in the simulation's list is its
// species number.
class CElem : public CObject {
    DECLARE_SERIAL(CElem)
public:
    CElem() = default;
    void Serialize(CArchive& ar) override;

    std::string m_Symbol;
    std::int32_t m_Z = 0;
    double m_Debye = 0.0; // Debye temperature, K
    std::vector<std::unique_ptr<CIsotop>> m_Isotopes; // the first one's mass is the element's
};

// One basis site of a layer's cell.
class CCell : public CObject {
    DECLARE_SERIAL(CCell)
public:
    CCell() = default;
    // An empty symbol becomes "Undefined"; species numbers stay 0 until an editor resolves the symbols.
    CCell(double x, double y, double z, double ratio, const std::string& symbol1, const std::string& symbol2,
          std::int32_t centring);
    void Serialize(CArchive& ar) override;

    std::int32_t m_Atom1 = 0; // species numbers, 0 none
    std::int32_t m_Atom2 = 0;
    std::string m_Symbol1 = "Undefined"; // the editor's, not stored
    std::string m_Symbol2 = "Undefined";
    double m_Ratio = 1.0;                // share of the first species on the site
    std::int32_t m_Centring = 0;         // 0 P, 1 I, 2 A, 3 B, 4 C, 5 F
    double m_X = 0.0, m_Y = 0.0, m_Z = 0.0; // fractions of the lattice vectors
    double m_E1 = 15.0, m_E2 = 15.0;     // displacement energies, eV
};

// A target layer (also a material of the materials list).
class CLayer : public CObject {
    DECLARE_SERIAL(CLayer)
public:
    explicit CLayer(int cells = 0);
    CLayer(double a, double b, double c, double alpha, double beta, double gamma);
    void Serialize(CArchive& ar) override;

    std::string m_Name = "Silicio";
    std::int32_t m_Amorphous = 0; // 0 crystalline, 1 polycrystalline, 2 amorphous
    double m_XMin = 0.0;
    double m_XMax = 1e10;
    double m_Angles[3] = {90.0, 90.0, 90.0};                 // alpha, beta, gamma, degrees
    double m_LatticeParameter[3] = {5.431, 5.431, 5.431};    // a, b, c, Å
    bool m_EDTCreate = false;
    std::string m_EDTFile;
    std::vector<std::unique_ptr<CCell>> m_Cells;
};

// One implant step.
class CSubImp : public CObject {
    DECLARE_SERIAL(CSubImp)
public:
    // Starts with that many projectile entries (0), RS0 entries (1.85) and dose steps (0.0).
    explicit CSubImp(int projectiles = 0, int rs0 = 0, int doseSteps = 0);
    void Serialize(CArchive& ar) override;

    std::vector<std::int32_t> m_Projectiles; // species numbers, 0 none
    std::vector<double> m_DoseDistribution;
    std::vector<double> m_RS0;
    double m_ENERGY = 2000.0; // eV
    bool m_Miller = false;
    double m_DIR[3] = {1.0, 0.0, 0.0};
    double m_Tha = 0.0, m_Phi = 0.0, m_Divergence = 0.0;
    std::int32_t m_NumberOfImplants = 200;
    double m_Dose = 1e15;        // at/cm^2
    double m_Temperature = 300.0; // K
    std::int32_t m_RareEvent = 0;
    bool m_DoseSplitting = false;
    double m_RemainingDose = 1e15;
};

// A specific pair potential between two species.
class CSpecPot : public CObject {
    DECLARE_SERIAL(CSpecPot)
public:
    CSpecPot() = default;
    void Serialize(CArchive& ar) override;

    std::int32_t m_Atom1 = 0; // species numbers, 0 not set
    std::int32_t m_Atom2 = 0;
    std::int32_t m_Screening = 0; // 0 ZBL, 1 specific, 2 Thomas-Fermi, 3 Molière, 4 Lenz-Jensen, 5 Bohr, 6 specific without derivative
};

// The 49 parameter marks shared by the simulations list and tree (byte 0:
// the marks changed; 1-5 reserved; 6-48 one per parameter). Kept in
// "fichero.dat": every save writes them, every load reads them back.
inline constexpr size_t kParameterColumnFlags = 49;
extern std::array<bool, kParameterColumnFlags> ParameterColumnFlags;
void ResetParameterColumnFlags();

// Where "fichero.dat" is read from (the program folder first, then the
// working folder's "data/") and written to (the program folder when
// writable, else "data/").
std::string ColumnFlagsReadPath();

// Writes the simulator's parameter file of a simulation to path; false (after
// reporting why) when it could not. Without one installed, saving runs
// WriteInputFile (inputfile.h); tests install a fake.
using InputFileWriter = std::function<bool(const CSimulation& simulation, const std::string& path)>;
// Installs the writer; returns the previous one.
InputFileWriter SetInputFileWriter(InputFileWriter writer);

// The filter of the dialogs that open and save simulation files.
inline constexpr const char* kSimFileFilter = "Simulations (*.sim)|*.sim;*.SIM|All Files (*.*)|*.*||";

// Decides whether a simulation may be written to path (a path another open
// simulation writes to is refused); false refuses the save, after telling the
// user why. Without one installed every path is accepted. The main frame
// installs it.
using SavePathCheck = std::function<bool(const CSimulation& simulation, const std::string& path)>;
// Installs the check; returns the previous one.
SavePathCheck SetSavePathCheck(SavePathCheck check);

class CSimulation : public CObject {
    DECLARE_SERIAL(CSimulation)
public:
    // Runs SetDefaults, then adds the default layers (two silicon sites each),
    // sub-implants and potentials; loadRunLists reads the run file lists. The
    // New command uses (1, 1, 1, true), opening a file (0, 0, 0, false).
    explicit CSimulation(int layers = 0, int subImplants = 0, int specPots = 0, bool loadRunLists = false);
    // Stops a running simulation, saves it when it has a path, then frees it.
    ~CSimulation() override;
    CSimulation(const CSimulation&) = delete;
    CSimulation& operator=(const CSimulation&) = delete;

    // Fills this (freshly constructed) simulation from the source's stored
    // ".sim" and clears the path so the copy must be saved under a new name.
    // False (message 415 shown) when the source's file could not be read.
    bool CopyConstruct(const CSimulation& source);

    // Reads a ".sim"; an empty path asks for one. On success the path is the
    // file's and the name its stem. On failure shows message 415 and returns
    // false; the caller discards the simulation.
    bool Load(const std::string& path);
    // Writes the ".sim" (atomically), then the pending user parameters, then
    // the parameter file beside it; true only when all were written. A non-empty path replaces the stored
    // one; no stored path or saveAs asks for one (cancel: false). A path the
    // installed SavePathCheck refuses fails the save. rename gives the remote
    // results folder the new name and empties the result list. On failure
    // before writing, the path and name stay what they were.
    bool Save(const std::string& path, bool saveAs, bool rename);
    // Saves a simulation whose name was edited in place (m_Name no longer
    // oldName) under that name: "<its folder><name>.sim", the results folder
    // and the result list following as in a save under a new name, so the next
    // run's results are the ones collected and a reopen gives the same name.
    // When that file exists already the save dialog asks (confirming an
    // overwrite). Cancelled or refused, the name goes back to oldName and the
    // simulation is saved under it. The files of the old name stay.
    bool SaveRenamed(const std::string& oldName);
    void Serialize(CArchive& ar) override;

    void SetDefaults();
    const std::string& GetName() const { return m_Name; }
    std::string GetPathName() const { return m_PathName; }
    // Species number (1-based) of the element with that symbol (exact), or 0.
    std::int32_t FindElementIndex(const std::string& symbol) const;
    // Atomic number of the element at that species number, or 0.
    std::int32_t ElementZ(std::int32_t speciesNumber) const;
    void DeleteAllElements() { m_Elements.clear(); }
    void DeleteAllLayers() { m_Layers.clear(); }
    void DeleteAllSubImplants() { m_SubImps.clear(); }
    void DeleteAllSpecPots() { m_SpecPots.clear(); }

    // The process-wide counter of default names back to 1 (tests).
    static void ResetNameCounter();

    std::string m_PathName; // not stored
    // User parameters defined before the simulation had a folder to keep
    // "NuevosParametros.txt" in (or while that file could not be written);
    // the next save writes them before the parameter file. Not stored.
    std::optional<std::vector<NewParameterRecord>> m_PendingNewParameters;
    std::unique_ptr<CSimRun> m_Run;
    std::unique_ptr<CResultsList> m_Results;
    std::unique_ptr<CGraphsList> m_Graphs;
    std::vector<std::unique_ptr<CElem>> m_Elements;
    std::vector<std::unique_ptr<CLayer>> m_Layers;
    std::vector<std::unique_ptr<CSubImp>> m_SubImps;

    std::string m_Name;
    std::int32_t m_ABC[3];
    std::int32_t m_FLAT[3];
    double m_WinA, m_WinB;
    double m_ImplantationArea;
    double m_Cut_Tha, m_Cut_Phi;
    double m_RecombinationFactor;
    double m_KinchinPeaseConstant;
    double m_AmorphizationDensity;
    double m_DisplacementEnergy;
    double m_CutOffEnergy;
    std::string m_PreviousDamageFile;
    std::int32_t m_Stopping;   // 0 None, 1 ZBL, 2 Our
    std::int32_t m_Ionization; // 0 ZBL, 1 BK, 2 CGJ, 3 MP

    std::vector<std::unique_ptr<CSpecPot>> m_SpecPots;

    bool m_Verbose, m_PearsonIV, m_ShowHisto1D, m_ShowHisto2D;
    std::string m_HSTFile, m_GPInit, m_GPPlot;
    bool m_FullDoseOutput, m_REShow, m_ShowDamage;
    std::string m_GPInitDamage, m_GPPlotDamage;
    bool m_ASCII;
    std::int32_t m_EnergySpread, m_DivType, m_LevelOfSimulation, m_REType;
    std::int32_t m_Seed1, m_Seed2, m_REThreshold, m_REInterval;
    double m_EnergySigma, m_EnergyPercentage;
    double m_POS[3];
    bool m_Therm; // temperature dependence
    bool m_Randomize;
    double m_pE, m_pX;
    double m_InteractionRadius, m_ThresholdEnergy, m_GhiLimit, m_SimultaneousDistance, m_SD2;
    std::int32_t m_MaxIterationsPerImplant;
    double m_MaxDepth;

private:
    void SerializeScalars(CArchive& ar);
    bool WriteArchive(std::string* error);
};
