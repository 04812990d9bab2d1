// The table of chemical elements the atom species of a simulation are taken
// from: elements 1 to 118 (113, 115 and 117 have no element) with their
// standard atomic weights, each with one average isotope, followed by the
// isotopes listed in the working folder's "data/isotopes.dat".
//
// "isotopes.dat" is a text file (Windows-1252, LF or CR LF), one isotope a line:
//   <Z, decimal> <mass in u> <name, up to 40 characters, quotes allowed>
// Lines that do not read so are skipped.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "simulation.h"

// One built-in element: atomic number, symbol, standard atomic weight (u).
struct BuiltInElement
{
    int Z;
    const char* Symbol;
    float Mass;
};

class CElemTable {
public:
    static constexpr int kMaxZ = 118;
    // The heaviest element the simulator's tables cover: a simulation takes
    // elements 1 to kMaxSimulatedZ only.
    static constexpr int kMaxSimulatedZ = 102;
    // Debye temperature every built-in element starts with (K).
    static constexpr double kDefaultDebye = 519.0;

    // Builds the built-in elements, then reads the working folder's
    // "data/isotopes.dat" (message 415 when it cannot be read), copying the
    // shipped one there first when it is missing.
    CElemTable();
    // The same with another isotopes file.
    explicit CElemTable(const std::string& isotopesPath);

    CElemTable(const CElemTable&) = delete;
    CElemTable& operator=(const CElemTable&) = delete;

    // The first element, in order of atomic number, whose symbol is exactly
    // symbol (case-sensitive); nullptr when none.
    const CElem* FindElement(std::string_view symbol) const;
    // The element of atomic number z; nullptr for 113, 115, 117 and outside 1..118.
    const CElem* GetElement(int z) const;

    // Appends the isotopes of the file at path to their elements. When the file
    // cannot be opened or read, shows message 415 once (file name, system's
    // text, error icon) and returns false; what was read until then stays.
    bool ReadIsotopes(const std::string& path);

    // "data/isotopes.dat" under the working folder.
    static std::string IsotopesPath();
    // The 115 built-in elements in order of atomic number.
    static std::span<const BuiltInElement> BuiltIns();

private:
    void BuildElements();

    std::array<std::unique_ptr<CElem>, kMaxZ + 1> m_elements;
};

// One line of "isotopes.dat" read: false when the line is to be skipped.
// The name comes back in UTF-8, without quotes and outer blanks.
bool ReadIsotopeLine(std::string_view line, int& z, float& mass, std::string& name);

// Copies the shipped "isotopes.dat" (beside the program in "data/", or in the
// install's "share/kyt/data/") into the working folder's "data/" when it is
// missing there. False when there is nothing to copy or the copy failed;
// an existing file is never replaced.
bool InstallIsotopesFile();
