// The dose-step join: one implant split into several dose steps (consecutive
// simulation blocks, every one but the last with DoseSplitting on) gives one
// depth profile for each species, the sum of the steps' final profiles.
#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

// What the join, the re-display and the dose bookkeeping need of one
// simulation block.
struct BlockOutline
{
    std::vector<int> Species;           // projectile species numbers in order (no zeros)
    bool DoseSplitting = false;         // the next block continues this implant
    double Dose = 0.0;                  // at/cm^2 of this block
    unsigned long NumberOfImplants = 0; // implants of this block
};

// Joins the hidden final profiles ".<hstFile>BB_SS" of the blocks into one
// profile "<hstFile>GG_SS" per group and species. Each step's profile is
// brought onto the larger depth range of the two being added, by overlap
// re-binning that keeps its integral over depth, and added bin by bin.
// Progress lines go to `out`; a profile that cannot be read prints "Error"
// on `err` and counts as absent (a species with no profile in its group is
// not written). Throws SimError 406 when the last block has DoseSplitting on,
// and 301 when a joined profile cannot be written; groups written before stay.
void JoinDoseSplitting(std::string_view directory, std::string_view hstFile,
                       const std::vector<BlockOutline>& blocks, std::ostream& out, std::ostream& err);
