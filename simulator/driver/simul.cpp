/*
 * Keeps the global list of simulation blocks, prints one block as readable settings, and replaces
 * each dose-splitting block with one copy per dose step. ExpandDoseSteps walks the blocks in
 * order, numbering them from 1 for error messages, and passes splitting blocks to AppendSteps.
 * Each copy has Dose set to its step's dose. The list is replaced only after every block has
 * expanded without error.
 */
#include "simul.h"

#include <cmath>
#include <ostream>

#include "error.h"

List<SimulationDefinition> SIMULACIONES;

void ResetSimulaciones()
{
    SIMULACIONES.DeleteAll();
}

std::ostream& operator<<(std::ostream& os, const SimulationDefinition& b)
{
    // A nonzero first projectile selects the multi-species form, which prints all MaxSpecies
    // entries, zeros included.
    if (b.Projectiles[0] != 0) {
        os << "Implanted atoms ";
        for (int i = 0; i < MaxSpecies; ++i)
            os << (i ? ", " : "") << b.Projectiles[i];
        os << "\n";
    } else {
        os << "Implanted atom = " << b.ImplantedAtom << "\n";
    }
    os << "Energy         = " << b.ENERGY << " eV\n";
    if (b.Miller)
        os << "DIR            = " << b.DIR << "\t";
    else
        os << "Tha, Phi       = " << b.Tha << ", " << b.Phi << "\t";
    os << "Divergency     = " << b.Divergence << "\n";
    os << "Implants       = " << b.NumberOfImplants << "\t\t"
       << "Dose           = " << b.Dose << "at/cm^2\n";
    os << "DoseSplitting  ";
    if (b.DoseSplitting) {
        os << "On\nDoseDistribution = ";
        // Only nonzero entries are printed; the closing 0.0 marks the end of the list, as it does
        // for RS0.
        for (double d : b.DoseDistribution)
            if (d != 0.0) os << d << ",";
        os << "0.0\n";
    } else {
        os << "Off\n";
    }
    os << "Temperature    = " << b.Temperature << "\t\t"
       << "Rare Event     = " << b.RareEvent << "\n";
    os << "RS0            = ";
    for (double r : b.RS0)
        os << r << ",";
    os << "0.0\n\n";
    return os;
}

namespace {

constexpr double FirstAutomaticStep = 1e14; // at/cm^2

// Subtracting given step doses from the dose in floating point leaves a
// rounding residue; one below this fraction of the dose counts as none, so a
// distribution that adds up to the dose neither fails nor leaves a sliver step.
constexpr double DoseResidue = 1e-12;

// Example with all entries zero and Dose 1e15: step 0 takes 1e14 and leaves 9e14. The next
// automatic dose would be 1e15 but is capped to 9e14, so step 1 takes it all and two blocks are
// added.
void AppendSteps(const SimulationDefinition& block, int blockNumber, List<SimulationDefinition>& out)
{
    SimulationDefinition step = block;
    double remaining = step.Dose;
    double next = FirstAutomaticStep;
    // A dose of 0 or less adds no block; ExpandDoseSteps checks this over the whole list.
    if (remaining <= 0.0) return;
    const double residue = DoseResidue * block.Dose;
    for (int k = 0; k < MaxDoseSteps; ++k) {
        const double d = step.DoseDistribution[k];
        double dose;
        if (d < 0.0)
            SimFail(EXIT_DOSE, "MainLoop::SetParameters",
                    SimFormat("DoseDistribution value %g of block %d is negative", d, blockNumber));
        if (d != 0.0) {
            dose = d;
            remaining -= d;
            // After a given step, the next zero entry takes everything still left.
            next = remaining;
        } else {
            // An automatic step never exceeds what is left, and the last
            // possible step takes all of it: the whole dose is implanted.
            dose = (k == MaxDoseSteps - 1 || next > remaining) ? remaining : next;
            step.DoseDistribution[k] = dose;
            remaining -= dose;
            next = (next * 10.0 > remaining) ? remaining : next * 10.0;
        }
        if (std::fabs(remaining) <= residue) remaining = 0.0;
        if (remaining < 0.0)
            SimFailRaw(EXIT_DOSE, "# Error: Dose distribution greater than specified Dose\n");
        step.Dose = dose;
        // The last step of a block is marked as not splitting.
        if (remaining == 0.0) step.DoseSplitting = 0;
        out.Add(step);
        if (remaining <= 0.0) break;
    }
}

} // namespace

void ExpandDoseSteps(List<SimulationDefinition>& blocks)
{
    List<SimulationDefinition> expanded;
    try {
        int number = 0;
        for (const auto* node = blocks.Begin; node; node = node->Next) {
            ++number;
            if (node->Data.DoseSplitting)
                AppendSteps(node->Data, number, expanded);
            else
                expanded.Add(node->Data);
        }
        if (blocks.NumberOfElements() > 0 && expanded.NumberOfElements() == 0)
            SimFail(EXIT_DOSE, "MainLoop::SetParameters",
                    "no simulation block is left: every block splits a dose of 0 or less");
    } catch (...) {
        // On any failure the partial list is dropped and blocks keeps its old contents.
        expanded.DeleteAll();
        throw;
    }
    blocks.DeleteAll();
    blocks = expanded;
    expanded = List<SimulationDefinition>();
}
