#include "mainloop.h"

#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "amorf.h"
#include "display.h"
#include "atom.h"
#include "error.h"
#include "layer.h"
#include "ssf.h"
#include "table3d.h"
#include "thermal.h"

std::string DIRECTORY;
int PROJS[MaxSpecies] = {};
double RS0_LAYERS[MaxRS0Layers] = {};
std::vector<int> LAYER_ELEMENTS;

void ResetDriverGlobals()
{
    DIRECTORY.clear();
    std::memset(PROJS, 0, sizeof PROJS);
    std::memset(RS0_LAYERS, 0, sizeof RS0_LAYERS);
    LAYER_ELEMENTS.clear();
    ResetAtoms();
    ResetBulk();
    ResetSimulaciones();
    ResetThermal();
    ResetSpecificPotential();
}

void MainLoop::Default()
{
    static_cast<RunParameters&>(*this) = RunParameters();
    ResetSpecificPotential();
    std::memset(PROJS, 0, sizeof PROJS);
    NumberOfImplants = 10;
}

namespace {

// The output folder of the run under way and where its predecessor's results
// wait ("" when there is nothing to put back).
std::string RunDirectory;
std::string PreviousDirectory;
// The run made the output folder (none was there, or the previous one was put
// aside): a failed run removes it, so nothing it left reads as a result.
bool RunCreatedDirectory = false;

} // namespace

std::string PreviousResultsName(const std::string& directory)
{
    return directory + ".previous";
}

void PutBackPreviousResults(const std::string& directory)
{
    namespace fs = std::filesystem;
    const std::string previous = PreviousResultsName(directory);
    std::error_code ec;
    // A run that was killed left its partial results in the folder and the
    // whole ones aside: the whole ones come back.
    if (!fs::is_directory(previous, ec)) return;
    fs::remove_all(directory, ec);
    if (ec) SimFail(EXIT_FILE_WRITE, "MainLoop::SetParameters", "Can't remove " + directory + ": " + ec.message());
    fs::rename(previous, directory, ec);
    if (ec)
        SimFail(EXIT_FILE_WRITE, "MainLoop::SetParameters",
                "Can't put back the previous results " + previous + ": " + ec.message());
}

void PutPreviousResultsAside(const std::string& directory)
{
    namespace fs = std::filesystem;
    const std::string previous = PreviousResultsName(directory);
    std::error_code ec;
    PutBackPreviousResults(directory);
    RunDirectory = directory;
    PreviousDirectory.clear();
    // Anything but a folder in the output folder's place stays where it is
    // (and the run cannot create its folder).
    if (!fs::is_directory(fs::symlink_status(directory, ec))) return;
    fs::rename(directory, previous, ec);
    if (ec)
        SimFail(EXIT_FILE_WRITE, "MainLoop::SetParameters",
                "Can't keep the previous results aside as " + previous + ": " + ec.message());
    PreviousDirectory = previous;
}

void KeepNewResults()
{
    RunCreatedDirectory = false;
    if (PreviousDirectory.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(PreviousDirectory, ec); // a leftover only costs space
    PreviousDirectory.clear();
}

void RestorePreviousResults()
{
    std::error_code ec;
    if (RunCreatedDirectory && PreviousDirectory.empty()) std::filesystem::remove_all(RunDirectory, ec);
    RunCreatedDirectory = false;
    if (PreviousDirectory.empty()) return;
    std::filesystem::remove_all(RunDirectory, ec);
    if (!ec) std::filesystem::rename(PreviousDirectory, RunDirectory, ec);
    if (ec)
        std::cerr << "# The previous results stay in " << PreviousDirectory << ": " << ec.message() << "\n";
    PreviousDirectory.clear();
}

std::string OutputDirectoryName(std::string_view parameterFile)
{
    const size_t slash = parameterFile.find_last_of('/');
    if (slash != std::string_view::npos) parameterFile.remove_prefix(slash + 1);
    std::string name = "D";
    name += parameterFile;
    return name;
}

void MainLoop::SetParameters(int argc, char** argv)
{
    if (argc < 2 || argv[1] == nullptr)
        SimFailRaw(EXIT_FILE_READ, "# Error, I do not known the name of input file.\n");

    // The output folder is known from the name alone: results a killed run
    // left aside come back before anything else can fail, and before a
    // re-display reads them.
    const std::string directory = OutputDirectoryName(argv[1]);
    PutBackPreviousResults(directory);

    // Read into a set of its own, so that a failure leaves this object and
    // the globals as they were.
    ParameterSet set;
    static_cast<RunParameters&>(set) = *this;
    Input in(argv[1], 1);
    in.Warnings = &std::cerr;
    BindKeywords(in, set);
    in.ReadParameters(0);

    AddDefaultSpecies(set);
    ValidateParameters(set);

    if (set.FLAT == Vector(0, 0, 0) && !DeriveFlat(set.ABC, set.FLAT))
        SimFailRaw(EXIT_FLAT, "# Error: You must define de Y axe with FLAT token\n");
    MakeFlatPerpendicular(set.ABC, set.FLAT);

    // The last block read sets the temperature until the first block starts.
    const double temperature = set.Block.Temperature;
    auto thermal = std::make_unique<ThermClass>(Thermal);
    thermal->Generate(set.Species, set.Therm ? temperature : -1.0);

    ExpandDoseSteps(set.Blocks);

    // A new simulation (not a redisplay of stored results) starts in a fresh
    // output folder; the previous results wait aside until it has finished.
    const bool redisplay = argc > 2 && std::atoi(argv[2]) != 0;
    if (!redisplay) PutPreviousResultsAside(directory);
    std::error_code ec;
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(directory, ec));
    std::filesystem::create_directories(directory, ec);
    if (ec || !std::filesystem::is_directory(directory, ec))
        SimFail(EXIT_FILE_WRITE, "MainLoop::SetParameters",
                "Can't create the output directory " + directory +
                    (ec ? ": " + ec.message() : std::string()));
    RunDirectory = directory;
    RunCreatedDirectory = !existed;

    // The echo belongs to the run that made the results: a re-display shows
    // them and leaves it as that run wrote it, whatever the parameter file
    // says now.
    in.FileName = directory + "/Parameters.out";
    if (!redisplay && in.WriteParameters() < 0)
        SimFailRaw(EXIT_FILE_WRITE, "Error: Input::WriteParameters, Can't open " + in.FileName + "\n");

    // The echo shows the prefix as read; the profile files use it without the
    // blank that ends every bracketed word.
    set.HSTFile = TrimTrailingBlanks(set.HSTFile);

    static_cast<RunParameters&>(*this) = set;
    static_assert(sizeof SpecificPotential == sizeof set.SpecificPotential);
    std::memcpy(SpecificPotential, set.SpecificPotential.data(), sizeof SpecificPotential);
    Thermal = *thermal;
    // The damage model's constants are set from the file directly.
    Amorfizacion.CteA = CteA;
    Amorfizacion.CteB = CteB;
    Amorfizacion.CteC = CteC;
    Amorfizacion.CteD = CteD;
    Amorfizacion.CteK = CteK;
    Amorfizacion.AnchoCajas = AnchoCajas;
    Temperature = temperature;
    DIRECTORY = directory;
    ResetAtoms();
    ResetBulk();
    ResetSimulaciones();
    set.ReleaseTo(Atoms, Bulk, SIMULACIONES);
}

std::vector<BlockOutline> BlockOutlines(const List<SimulationDefinition>& blocks)
{
    std::vector<BlockOutline> outlines;
    for (const auto* node = blocks.Begin; node; node = node->Next) {
        const SimulationDefinition& b = node->Data;
        BlockOutline o;
        for (int i = 0; i < MaxSpecies && b.Projectiles[i] != 0; ++i)
            o.Species.push_back(b.Projectiles[i]);
        if (o.Species.empty()) o.Species.push_back(b.ImplantedAtom);
        o.DoseSplitting = b.DoseSplitting != 0;
        o.Dose = b.Dose;
        o.NumberOfImplants = static_cast<unsigned long>(static_cast<unsigned>(b.NumberOfImplants));
        outlines.push_back(std::move(o));
    }
    return outlines;
}

void CheckLaunchEnergies(const List<SimulationDefinition>& blocks, int energySpread, double energySigma,
                         double energyPercentage)
{
    // The reader has checked that every species number names an Atom line.
    const auto species = [](int number) -> const AtomDefinition& {
        const auto* node = Atoms.Begin;
        for (int i = 1; i < number; ++i) node = node->Next;
        return node->Data;
    };
    int number = 1;
    for (const auto* b = blocks.Begin; b; b = b->Next, ++number) {
        const SimulationDefinition& block = b->Data;
        int beam[MaxSpecies] = {};
        int count = 0;
        for (; count < MaxSpecies && block.Projectiles[count] != 0; ++count) beam[count] = block.Projectiles[count];
        if (count == 0) beam[count++] = block.ImplantedAtom;
        double massSum = 0.0;
        for (int i = 0; i < count; ++i) massSum += species(beam[i]).W;
        const double sigma = LaunchWidth(energyPercentage, energySigma, block.ENERGY);
        const double reach = energySpread == 1 ? 0.5 * sigma : energySpread == 2 ? SpreadReach * sigma : 0.0;
        for (int i = 0; i < count; ++i) {
            const AtomDefinition& atom = species(beam[i]);
            const double E = block.ENERGY * atom.W / massSum;
            if (!(E < MaxTabulatedEnergy()))
                SimFailRaw(EXIT_TABLE_RANGE,
                           SimFormat("# Error: MainLoop::Run, ENERGY %g eV of block %d gives its %s atoms %g eV: the "
                                     "scattering tables reach below %.10g eV\n",
                                     block.ENERGY, number, atom.GetName(), E, MaxTabulatedEnergy()));
            const double top = (block.ENERGY + reach) * atom.W / massSum;
            if (reach > 0.0 && !(top < MaxTabulatedEnergy()))
                SimFailRaw(
                    EXIT_TABLE_RANGE,
                    SimFormat("# Error: MainLoop::Run, ENERGY %g eV of block %d with its spread (%s %g %s, "
                              "%s) reaches %g eV, which gives its %s atoms %g eV: the scattering tables "
                              "reach below %.10g eV\n",
                              block.ENERGY, number,
                              energyPercentage != 0 ? "EnergyPercentage" : "EnergySigma",
                              energyPercentage != 0 ? energyPercentage : energySigma,
                              energyPercentage != 0 ? "%" : "eV",
                              energySpread == 1 ? "uniform: ENERGY plus half of it"
                                                : "Gaussian: ENERGY plus 5 times it",
                              block.ENERGY + reach, atom.GetName(), top, MaxTabulatedEnergy()));
        }
    }
}

void MainLoop::ShowFinalState(int)
{
    ReDisplaySettings s;
    s.Directory = DIRECTORY;
    s.HSTFile = HSTFile;
    s.GPInit = GPInit;
    s.GPPlot = GPPlot;
    s.GPInitDamage = GPInitDamage;
    s.GPPlotDamage = GPPlotDamage;
    s.ShowDamage = ShowDamage != 0;
    ReDisplay(BlockOutlines(SIMULACIONES), s, std::cin, std::cout);
}

void MainLoop::JoinDoseSplitting()
{
    ::JoinDoseSplitting(DIRECTORY, HSTFile, BlockOutlines(SIMULACIONES), std::cout, std::cerr);
}
