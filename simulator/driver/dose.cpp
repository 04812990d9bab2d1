/*
 * Counts the dose implanted over dose-split blocks and writes two run files: one line per implant
 * with the peak damage against dose, and one line per energy with the cross-section estimate. The
 * Start functions empty a file once at the start of a run, and the Append functions then add lines
 * to it.
 */
#include "dose.h"

#include <algorithm>

#include "amorf.h"
#include "resultfile.h"

namespace {
constexpr const char* MaxAmorfFile = "MaxAmorf_vs_Dose.dat";
constexpr const char* CrossSectionFile = "CrossSectionMartin_vs_Energy";
} // namespace

void DoseCounter::StartBlock(const BlockOutline& block)
{
    // GroupDose has to be advanced with the previous block's BlockDose before that is overwritten.
    // For example, a 1e15 block with DoseSplitting on, followed by a 2e15 block of 10 implants,
    // gives After(5) = 1e15 + 5·2e15/10 = 2e15.
    GroupDose = Continues ? GroupDose + BlockDose : 0.0;
    BlockDose = block.Dose;
    Implants = block.NumberOfImplants;
    Continues = block.DoseSplitting;
}

double DoseCounter::After(unsigned long k) const
{
    // A block without implants adds nothing, so the division below never sees zero.
    if (Implants == 0) return GroupDose;
    return GroupDose + static_cast<double>(k) * BlockDose / static_cast<double>(Implants);
}

void StartMaxAmorf(std::string_view directory)
{
    ResultFile f(ResultPath(directory, MaxAmorfFile), "w", "# Error: main, Can't create ");
    f.Close();
}

void AppendMaxAmorf(std::string_view directory, double dose, const clase_Amorfizacion& damage)
{
    // The directory form opens the file, writes the line and drops the file again on every call.
    AppendMaxAmorf(*OpenMaxAmorf(directory), dose, damage);
}

void AppendMaxAmorf(AppendedFile& file, double dose, const clase_Amorfizacion& damage)
{
    double peak = 0.0, sum = 0.0;
    for (float v : damage.Damage.Bins) {
        peak = std::max(peak, static_cast<double>(v));
        sum += v;
    }
    const double density = damage.AmorphizationDensity;
    // A non-positive density gives 0 and is never divided by.
    const double percent = density > 0.0 ? 100.0 * peak / density : 0.0;
    file.Printf("%8g %lf %lf %lf\n", dose, percent, static_cast<double>(damage.Damage.Width),
                sum * damage.Damage.Width);
}

std::unique_ptr<AppendedFile> OpenMaxAmorf(std::string_view directory)
{
    return std::make_unique<AppendedFile>(ResultPath(directory, MaxAmorfFile), "# Error: main, Can't write in ");
}

void StartCrossSection(std::string_view directory)
{
    ResultFile f(ResultPath(directory, CrossSectionFile), "w", "# Error: MainLoop::Done, Can't create ");
    f.Close();
}

void AppendCrossSection(double energy, double sigma, std::string_view directory)
{
    // The file is opened in "a+" mode on every call, so earlier lines stay and the file is closed
    // between energies.
    ResultFile f(ResultPath(directory, CrossSectionFile), "a+", "# Error: MainLoop::Done, Can't write in ");
    f.Printf("%g %g\n", energy, sigma);
    f.Close();
}
