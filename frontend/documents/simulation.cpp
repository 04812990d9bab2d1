/*
 * Implements the simulation document and the archived parts it owns (elements, layers, cells,
 * implants and special potentials), with loading, saving and renaming of its ".sim". Serialize
 * handles the owned lists first, then the run block, results and graphs, then the scalar settings;
 * loading reads them in that same order and requires the file to end exactly there. A save writes
 * the ".sim", then the column marks, then any pending user parameters, and last the parameter
 * file, through the installed writer or WriteInputFile. The save-path check and the input writer
 * are process-wide hooks, and a process-wide counter gives new simulations their default names.
 */
#include "simulation.h"

#include <algorithm>
#include <climits>

#include "classes.h"
#include "encoding.h"
#include "folders.h"
#include "inputfile.h"
#include "numbers.h"
#include "simpaths.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

constexpr int kSimulationFileErrorText = 415;
// "Silicio": a new simulation's layer takes the material's name in the interface's language.
constexpr int kSiliconText = 468;
// Both letter cases: names typed on Windows, which ignores case, may end in ".SIM".
constexpr const char* kSimFilter = kSimFileFilter;
constexpr const char* kColumnFlagsFile = "fichero.dat";

// Shared by every CSimulation in the process: each SetDefaults takes the next number, and
// ResetNameCounter sets it back to 1.
int g_nameCounter = 1;
// Both hooks are empty until installed. Save then skips the path check and writes the parameter
// file with ::WriteInputFile.
InputFileWriter g_inputWriter;
SavePathCheck g_savePathCheck;

// The remote results folder ends in "D<name>.in" (with or without a final
// "/"); only that last component follows a new name, so a folder that merely
// contains the old name elsewhere keeps it.
std::string RenameResultsFolder(const std::string& folder, const std::string& oldName, const std::string& newName)
{
    std::string body = folder;
    std::string tail;
    // Trailing separators are set aside and put back after the new name, so "r/Dold.in//" keeps
    // both slashes.
    while (!body.empty() && (body.back() == '/' || body.back() == '\\')) {
        tail.insert(tail.begin(), body.back());
        body.pop_back();
    }
    const std::string oldComponent = "D" + oldName + ".in";
    const size_t cut = body.find_last_of("/\\");
    const std::string last = cut == std::string::npos ? body : body.substr(cut + 1);
    // For example, "/r/Dold.in/" with old name "old" and new name "new" becomes "/r/Dnew.in/".
    // "/r/Dold.in.bak" and an empty folder are returned as they are.
    if (last != oldComponent) return folder;
    return body.substr(0, body.size() - last.size()) + "D" + newName + ".in" + tail;
}

void ReadColumnFlags()
{
    // A missing, short or damaged file leaves the marks as they are: they
    // only choose list columns, and a bad copy must not make simulations
    // unopenable.
    std::vector<std::byte> bytes;
    if (!kyt::ReadFileBytes(ColumnFlagsReadPath(), bytes, nullptr, 4096)) return;
    // Flags are read into a local array and copied only when every one was read, so a short file
    // never leaves the marks half-changed.
    std::array<bool, kParameterColumnFlags> flags{};
    if (!kyt::ReadArchive(bytes, [&](CArchive& ar) { for (bool& f : flags) ar >> f; }, nullptr)) return;
    ParameterColumnFlags = flags;
}

void WriteColumnFlags()
{
    const auto write = [](const std::string& path) {
        // Writes the flags in array order, the order ReadColumnFlags reads them back.
        return kyt::SaveArchiveFile(path, [](CArchive& ar) { for (bool f : ParameterColumnFlags) ar << f; }, nullptr);
    };
    // An unwritable program folder keeps the marks with the user's data instead.
    if (!write(kyt::ProgramFolder() + kColumnFlagsFile)) (void)write(kyt::WorkingFolder() + "data/" + kColumnFlagsFile);
}

} // namespace

std::array<bool, kParameterColumnFlags> ParameterColumnFlags{};

void ResetParameterColumnFlags()
{
    // The marks are process-wide, so this clears them for every open simulation.
    ParameterColumnFlags.fill(false);
}

std::string ColumnFlagsReadPath()
{
    // The copy beside the program comes first, matching WriteColumnFlags, which tries there first.
    // The working folder's "data/" copy is read only when that file is absent.
    const std::string beside = kyt::ProgramFolder() + kColumnFlagsFile;
    if (kyt::FileExists(beside)) return beside;
    return kyt::WorkingFolder() + "data/" + kColumnFlagsFile;
}

SavePathCheck SetSavePathCheck(SavePathCheck check)
{
    // Swapping hands the previous hook back to the caller, who can reinstall it later;
    // SetInputFileWriter works the same way.
    std::swap(g_savePathCheck, check);
    return check;
}

InputFileWriter SetInputFileWriter(InputFileWriter writer)
{
    std::swap(g_inputWriter, writer);
    return writer;
}

IMPLEMENT_SERIAL(CIsotop, 1)
IMPLEMENT_SERIAL(CElem, 1)
IMPLEMENT_SERIAL(CCell, 1)
IMPLEMENT_SERIAL(CLayer, 1)
IMPLEMENT_SERIAL(CSubImp, 1)
IMPLEMENT_SERIAL(CSpecPot, 1)
IMPLEMENT_SERIAL(CSimulation, 1)

void CIsotop::Serialize(CArchive& ar)
{
    ar.Exchange(m_Mass).Exchange(m_Name);
}

void CElem::Serialize(CArchive& ar)
{
    ar.SerializeObjects(m_Isotopes);
    ar.Exchange(m_Symbol).Exchange(m_Z).Exchange(m_Debye);
}

CCell::CCell(double x, double y, double z, double ratio, const std::string& symbol1, const std::string& symbol2,
             std::int32_t centring)
    : m_Symbol1(symbol1.empty() ? "Undefined" : symbol1), m_Symbol2(symbol2.empty() ? "Undefined" : symbol2),
      m_Ratio(ratio), m_Centring(centring), m_X(x), m_Y(y), m_Z(z)
{
}

void CCell::Serialize(CArchive& ar)
{
    ar.Exchange(m_Atom1).Exchange(m_Atom2).Exchange(m_Ratio).Exchange(m_Centring);
    ar.Exchange(m_X).Exchange(m_Y).Exchange(m_Z).Exchange(m_E1).Exchange(m_E2);
}

CLayer::CLayer(int cells)
{
    for (int i = 0; i < cells; ++i) m_Cells.push_back(std::make_unique<CCell>());
}

CLayer::CLayer(double a, double b, double c, double alpha, double beta, double gamma)
    : m_Angles{alpha, beta, gamma}, m_LatticeParameter{a, b, c}
{
}

void CLayer::Serialize(CArchive& ar)
{
    ar.SerializeObjects(m_Cells);
    ar.Exchange(m_Amorphous).Exchange(m_XMin).Exchange(m_XMax).Exchange(m_EDTCreate).Exchange(m_EDTFile);
    for (double& v : m_Angles) ar.Exchange(v);
    for (double& v : m_LatticeParameter) ar.Exchange(v);
    ar.Exchange(m_Name);
}

// Negative counts give empty vectors. Projectiles and dose steps start at 0, and each RS0 entry
// starts at 1.85; for example, (1, 1, 0) gives one projectile, one RS0 value and no dose steps.
CSubImp::CSubImp(int projectiles, int rs0, int doseSteps)
    : m_Projectiles(static_cast<size_t>(std::max(projectiles, 0)), 0),
      m_DoseDistribution(static_cast<size_t>(std::max(doseSteps, 0)), 0.0),
      m_RS0(static_cast<size_t>(std::max(rs0, 0)), 1.85)
{
}

void CSubImp::Serialize(CArchive& ar)
{
    ar.SerializeValues(m_Projectiles);
    ar.SerializeValues(m_DoseDistribution);
    ar.SerializeValues(m_RS0);
    ar.Exchange(m_RareEvent).Exchange(m_NumberOfImplants).Exchange(m_Miller).Exchange(m_DoseSplitting);
    for (double& v : m_DIR) ar.Exchange(v);
    ar.Exchange(m_Tha).Exchange(m_Phi).Exchange(m_Divergence).Exchange(m_Dose).Exchange(m_Temperature);
    ar.Exchange(m_ENERGY).Exchange(m_RemainingDose);
}

void CSpecPot::Serialize(CArchive& ar)
{
    ar.Exchange(m_Atom1).Exchange(m_Atom2).Exchange(m_Screening);
}

CSimulation::CSimulation(int layers, int subImplants, int specPots, bool loadRunLists)
    : m_Run(std::make_unique<CSimRun>(this)), m_Results(std::make_unique<CResultsList>(this)),
      m_Graphs(std::make_unique<CGraphsList>(this))
{
    SetDefaults();
    for (int i = 0; i < layers; ++i) {
        // Each default layer has a = b = c = 5.431 with all angles at 90, and two "Si" cells at
        // (0, 0, 0) and (0.25, 0.25, 0.25).
        auto layer = std::make_unique<CLayer>(5.431, 5.431, 5.431, 90.0, 90.0, 90.0);
        layer->m_Name = kyt::LoadString(kSiliconText);
        layer->m_Cells.push_back(std::make_unique<CCell>(0.0, 0.0, 0.0, 1.0, "Si", "", 5));
        layer->m_Cells.push_back(std::make_unique<CCell>(0.25, 0.25, 0.25, 1.0, "Si", "", 5));
        m_Layers.push_back(std::move(layer));
    }
    for (int i = 0; i < subImplants; ++i) m_SubImps.push_back(std::make_unique<CSubImp>(1, 1, 0));
    for (int i = 0; i < specPots; ++i) m_SpecPots.push_back(std::make_unique<CSpecPot>());
    // Loading a name list appends to it. A simulation that will be read from a file must therefore
    // be built without the shipped lists, or its lists would hold both sets of names.
    if (loadRunLists) m_Run->LoadFileLists();
}

CSimulation::~CSimulation()
{
    // No worker of run control may outlive the simulation it works on.
    if (IRunHooks* hooks = RunHooks()) hooks->ReleaseRun(*this);
    // Once the run is released, this still ends a stored running state; without hooks it goes
    // straight to EndRunState.
    m_Run->Stop(true);
    // With an empty path and no saveAs, Save asks nothing and skips the path check, writing to the
    // current file. A simulation that was never saved is dropped without writing.
    if (!m_PathName.empty()) Save("", false, false);
}

void CSimulation::ResetNameCounter()
{
    g_nameCounter = 1;
}

void CSimulation::SetDefaults()
{
    // For example, counter 7 gives "Simulation0007"; numbers above 9999 simply print more digits.
    m_Name = kyt::FormatC("Simulation%04i", g_nameCounter);
    // Wraps instead of overflowing in a process that makes billions (a fuzzer).
    g_nameCounter = g_nameCounter == INT_MAX ? 1 : g_nameCounter + 1;
    m_ABC[0] = 1, m_ABC[1] = 0, m_ABC[2] = 0;
    m_FLAT[0] = 0, m_FLAT[1] = 1, m_FLAT[2] = 0;
    m_WinA = m_WinB = 5.431;
    m_ImplantationArea = 100.0;
    m_Cut_Tha = m_Cut_Phi = 0.0;
    m_RecombinationFactor = 0.06;
    m_KinchinPeaseConstant = 0.8;
    m_AmorphizationDensity = 4.99e21;
    m_DisplacementEnergy = 15.0;
    m_CutOffEnergy = 0.15;
    m_PreviousDamageFile.clear();
    m_Stopping = 2;
    m_Ionization = 1;
    m_Verbose = false;
    m_PearsonIV = false;
    m_ShowHisto1D = true;
    m_ShowHisto2D = false;
    m_HSTFile.clear();
    m_GPInit.clear();
    m_GPPlot.clear();
    m_FullDoseOutput = true;
    m_REShow = false;
    m_ShowDamage = false;
    m_GPInitDamage.clear();
    m_GPPlotDamage.clear();
    m_ASCII = false;
    m_EnergySpread = 0;
    m_DivType = 0;
    m_LevelOfSimulation = 0;
    m_REType = 0;
    m_Seed1 = 1234;
    m_Seed2 = 5678;
    m_REThreshold = 100;
    m_REInterval = 100;
    m_EnergySigma = 0.0;
    m_EnergyPercentage = 0.0;
    m_POS[0] = m_POS[1] = m_POS[2] = 0.0;
    m_Therm = true;
    m_Randomize = true;
    m_pE = 0.0;
    m_pX = 0.0;
    m_InteractionRadius = 2.7155;
    m_ThresholdEnergy = 10.0;
    m_GhiLimit = 0.1;
    m_SimultaneousDistance = 0.5;
    m_SD2 = 0.25;
    m_MaxIterationsPerImplant = 100000;
    m_MaxDepth = 1e10;
}

void CSimulation::SerializeScalars(CArchive& ar)
{
    // One order serves both reading and writing. Loading overwrites every value SetDefaults set,
    // and a field added here lands in the same place in both directions.
    ar.Exchange(m_Name);
    for (auto& v : m_ABC) ar.Exchange(v);
    for (auto& v : m_FLAT) ar.Exchange(v);
    ar.Exchange(m_WinA).Exchange(m_WinB).Exchange(m_ImplantationArea).Exchange(m_Cut_Tha).Exchange(m_Cut_Phi);
    ar.Exchange(m_RecombinationFactor).Exchange(m_KinchinPeaseConstant).Exchange(m_AmorphizationDensity);
    ar.Exchange(m_DisplacementEnergy).Exchange(m_CutOffEnergy).Exchange(m_PreviousDamageFile);
    ar.Exchange(m_Stopping).Exchange(m_Ionization);
    ar.Exchange(m_Verbose).Exchange(m_PearsonIV).Exchange(m_ShowHisto1D).Exchange(m_ShowHisto2D);
    ar.Exchange(m_HSTFile).Exchange(m_GPInit).Exchange(m_GPPlot);
    ar.Exchange(m_FullDoseOutput).Exchange(m_REShow).Exchange(m_ShowDamage);
    ar.Exchange(m_GPInitDamage).Exchange(m_GPPlotDamage).Exchange(m_ASCII);
    ar.Exchange(m_EnergySpread).Exchange(m_DivType).Exchange(m_LevelOfSimulation).Exchange(m_REType);
    ar.Exchange(m_Seed1).Exchange(m_Seed2).Exchange(m_REThreshold).Exchange(m_REInterval);
    ar.Exchange(m_EnergySigma).Exchange(m_EnergyPercentage);
    for (auto& v : m_POS) ar.Exchange(v);
    ar.Exchange(m_Therm).Exchange(m_Randomize).Exchange(m_pE).Exchange(m_pX);
    ar.Exchange(m_InteractionRadius).Exchange(m_ThresholdEnergy).Exchange(m_GhiLimit);
    ar.Exchange(m_SimultaneousDistance).Exchange(m_SD2).Exchange(m_MaxIterationsPerImplant).Exchange(m_MaxDepth);
}

void CSimulation::Serialize(CArchive& ar)
{
    ar.SerializeObjects(m_Elements);
    ar.SerializeObjects(m_Layers);
    ar.SerializeObjects(m_SubImps);
    ar.SerializeObjects(m_SpecPots);
    m_Run->Serialize(ar);
    m_Results->Serialize(ar);
    m_Graphs->Serialize(ar);
    // The name read here is replaced by the file's stem when Load succeeds.
    SerializeScalars(ar);
}

std::int32_t CSimulation::FindElementIndex(const std::string& symbol) const
{
    for (size_t i = 0; i < m_Elements.size(); ++i)
        if (m_Elements[i]->m_Symbol == symbol) return static_cast<std::int32_t>(i + 1);
    return 0;
}

std::int32_t CSimulation::ElementZ(std::int32_t speciesNumber) const
{
    // Number 0, negative numbers and numbers past the list all give Z 0.
    if (speciesNumber < 1 || static_cast<size_t>(speciesNumber) > m_Elements.size()) return 0;
    return m_Elements[static_cast<size_t>(speciesNumber) - 1]->m_Z;
}

bool CSimulation::Load(const std::string& path)
{
    std::string file = path;
    // An empty path opens a dialog in "sims/" under the working folder; cancelling returns false
    // with the path unchanged.
    if (file.empty()) {
        kyt::FileDialogRequest req;
        req.open = true;
        req.initialFolder = kyt::WorkingFolder() + "sims/";
        req.filter = kSimFilter;
        req.mustExist = true;
        const auto chosen = kyt::UIService().FileDialog(req);
        if (!chosen) return false;
        file = *chosen;
    }
    RegisterDocumentClasses();
    std::string error;
    // The stream ends where the file does: bytes left over (a file filled
    // with zeros reads as empty lists and zero values, then has bytes to
    // spare) mean the file is no simulation.
    const auto serialize = [this](CArchive& ar) {
        Serialize(ar);
        if (ar.Remaining() != 0) throw CArchiveException(CArchiveException::badFormat);
    };
    if (!kyt::LoadArchiveFile(file, serialize, &error)) {
        kyt::ShowMessageId(kSimulationFileErrorText, kyt::MsgIcon::Error, {file, error});
        return false;
    }
    // The path and the name change only after a successful read, and the name always follows the
    // file's stem, whatever the archive held.
    m_PathName = file;
    m_Name = kyt::StemOf(file);
    // The column marks are reread from disk after every successful load.
    ReadColumnFlags();
    return true;
}

bool CSimulation::CopyConstruct(const CSimulation& source)
{
    // The copy is read from the source's file, so only what the source last saved is copied. A
    // source with no path makes Load open the dialog.
    if (!Load(source.GetPathName())) return false;
    // With no path, the copy's first Save asks for a file.
    m_PathName.clear();
    // The user parameters live beside the source in its own folder; the copy
    // takes them along, and its first save writes them into its folder
    // before its parameter file.
    if (source.m_PendingNewParameters) {
        // The source's pending parameters win over its file, since they are not yet written there.
        m_PendingNewParameters = source.m_PendingNewParameters;
    } else if (std::string bytes; kyt::ReadFileText(NewParametersPath(source.GetPathName()), bytes, nullptr)) {
        std::vector<NewParameterRecord> records;
        for (auto& p : ParseNewParameters(kyt::Cp1252ToUtf8(bytes), CNewParameters::kMaxParameters))
            records.push_back(std::move(p.Record));
        // A file that yields no records leaves nothing pending.
        if (!records.empty()) m_PendingNewParameters = std::move(records);
    }
    return true;
}

bool CSimulation::WriteArchive(std::string* error)
{
    return kyt::SaveArchiveFile(m_PathName, [this](CArchive& ar) { Serialize(ar); }, error);
}

bool CSimulation::Save(const std::string& path, bool saveAs, bool rename)
{
    // The old name and path are kept so that a refused path restores both.
    const std::string oldName = m_Name;
    const std::string oldPath = m_PathName;
    if (!path.empty()) {
        // For example, "sims/a" becomes "sims/a.sim" with the name "a".
        m_PathName = WithSimExtension(path);
        m_Name = kyt::StemOf(m_PathName);
    }
    // The dialog is shown when there is no path yet or saveAs is set. It proposes the current name
    // in "sims/".
    const bool asked = m_PathName.empty() || saveAs;
    if (asked) {
        kyt::FileDialogRequest req;
        req.open = false;
        req.initialFolder = kyt::WorkingFolder() + "sims/";
        req.fileName = req.initialFolder + m_Name;
        req.defaultExtension = "sim";
        req.filter = kSimFilter;
        req.confirmOverwrite = true;
        const auto chosen = kyt::UIService().FileDialog(req);
        if (!chosen) return false;
        m_PathName = WithSimExtension(*chosen);
        m_Name = kyt::StemOf(m_PathName);
    }
    // Two open simulations writing one file would each destroy the other's
    // work at every save.
    if ((asked || !path.empty()) && g_savePathCheck && !g_savePathCheck(*this, m_PathName)) {
        m_PathName = oldPath;
        m_Name = oldName;
        return false;
    }
    if (rename) {
        // Only the results list is emptied here; DeleteAll leaves the files on disk.
        m_Run->m_RemoteResultsPath = RenameResultsFolder(m_Run->m_RemoteResultsPath, oldName, m_Name);
        m_Results->DeleteAll();
    }
    std::string error;
    if (!WriteArchive(&error)) {
        kyt::ShowMessageId(kSimulationFileErrorText, kyt::MsgIcon::Error, {m_PathName, error});
        return false;
    }
    // The marks are written after the ".sim", and a failure to write them does not fail the save.
    WriteColumnFlags();
    // The parameter file takes the user parameters from their file: it is
    // written first. A failure was shown; they stay pending for the next save.
    if (m_PendingNewParameters) {
        // When this fails, the ".sim" is already written but the parameter file is not, and Save
        // returns false.
        if (!CNewParameters(*m_PendingNewParameters).SaveNewParameters(m_PathName)) return false;
        m_PendingNewParameters.reset();
    }
    // A run must never start from a parameter file older than its ".sim", so
    // the save counts only when both were written.
    if (g_inputWriter) return g_inputWriter(*this, InputFilePath(m_PathName));
    return ::WriteInputFile(*this, InputFilePath(m_PathName));
}

bool CSimulation::SaveRenamed(const std::string& oldName)
{
    const std::string newName = m_Name;
    const std::string oldPath = m_PathName;
    // Save renames from the name the files have.
    m_Name = oldName;
    // With nothing to rename, this is a plain save, which for a never-saved simulation opens the
    // dialog under the old name.
    if (newName == oldName || oldPath.empty()) return Save({}, false, false);
    // For example, "W/sims/a.sim" with new name "b" gives "W/sims/b.sim", in the same folder.
    std::string target = kyt::FolderOf(oldPath) + newName + ".sim";
    if (kyt::FileExists(target)) {
        kyt::FileDialogRequest req;
        req.open = false;
        req.initialFolder = kyt::FolderOf(oldPath);
        req.fileName = target;
        req.defaultExtension = "sim";
        req.filter = kSimFilter;
        req.confirmOverwrite = true;
        const auto chosen = kyt::UIService().FileDialog(req);
        // Choosing the simulation's own file, or cancelling, leaves the target empty, and the
        // simulation is then saved in place under its old name.
        target = chosen && WithSimExtension(*chosen) != oldPath ? *chosen : std::string();
    }
    if (!target.empty()) {
        // Saving with rename points the remote results folder at the new name and empties the
        // results list.
        if (Save(target, false, true)) return true;
        // Written nowhere (the failure was shown): the new path is kept.
        if (m_PathName != oldPath) return false;
    }
    // Reached when there is no target, or when a failed Save left the path unchanged.
    return Save({}, false, false);
}
