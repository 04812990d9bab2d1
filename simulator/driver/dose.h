// Per-implant and per-block run files: the dose implanted so far with the
// peak damage ("MaxAmorf_vs_Dose.dat") and the cross-section estimate per
// energy ("CrossSectionMartin_vs_Energy").
#pragma once

#include <memory>
#include <string_view>

#include "join.h"
#include "resultfile.h"

class clase_Amorfizacion;

// The dose implanted so far, counted over the steps of one dose-split group:
// a block that follows a block with DoseSplitting on continues its dose.
class DoseCounter
{
public:
    // Call for every block in run order, before its first implant.
    void StartBlock(const BlockOutline& block);
    // Dose (at/cm^2) after implant `k` (1 … N) of the current block:
    // the group's earlier steps plus k · Dose / N.
    double After(unsigned long k) const;

private:
    double GroupDose = 0.0; // earlier steps of the group
    double BlockDose = 0.0;
    unsigned long Implants = 0;
    bool Continues = false; // the current block has DoseSplitting on
};

// Creates "MaxAmorf_vs_Dose.dat" empty in `directory` (start of a run).
void StartMaxAmorf(std::string_view directory);
// Appends "dose peak% width integral" for the damage profile: the dose
// (at/cm^2), the largest bin as a percentage of the amorphization density,
// the bin width (Å) and the sum of the bins times the width, to the file in
// `directory` or to an open `file`. Each line is flushed, so the file is
// complete whenever the run stops.
void AppendMaxAmorf(std::string_view directory, double dose, const clase_Amorfizacion& damage);
void AppendMaxAmorf(AppendedFile& file, double dose, const clase_Amorfizacion& damage);
// "MaxAmorf_vs_Dose.dat" in `directory`, opened for appending.
std::unique_ptr<AppendedFile> OpenMaxAmorf(std::string_view directory);

// "CrossSectionMartin_vs_Energy" lies in the working directory (or in
// `directory` when one is given). Creates it empty (start of a run).
void StartCrossSection(std::string_view directory = {});
// Appends "energy sigma" (eV, cm^2).
void AppendCrossSection(double energy, double sigma, std::string_view directory = {});
