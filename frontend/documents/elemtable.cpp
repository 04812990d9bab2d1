/*
 * A table of elements indexed by atomic number is built from the built-in list. Each element first
 * gets one isotope with the built-in mass under a localised name, and then the isotopes read from
 * a text file, in file order. The default constructor first copies a shipped isotope file into the
 * working folder when none is there. Reading is line by line: a line that does not parse as
 * number, mass and name is skipped without a message. Only a file that cannot be opened or read is
 * reported.
 */
#include "elemtable.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "encoding.h"
#include "folders.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"

namespace {

// String-table id of the file error message, which is shown with the path and the system error
// text.
constexpr int kElemTableFileErrorText = 415;
// String-table id of the name given to the first isotope of every element.
constexpr int kAverageIsotopeName = 516;
// The name field stops after this many bytes; the rest of the line is ignored.
constexpr size_t kMaxNameBytes = 40;

// Standard atomic weights; for elements without stable isotopes the mass
// number of the longest-lived one.
constexpr BuiltInElement kElements[] = {
    {1, "H", 1.008f},         {2, "He", 4.002602f},     {3, "Li", 6.94f},         {4, "Be", 9.0121831f},
    {5, "B", 10.81f},         {6, "C", 12.011f},        {7, "N", 14.007f},        {8, "O", 15.999f},
    {9, "F", 18.998403f},     {10, "Ne", 20.1797f},     {11, "Na", 22.98977f},    {12, "Mg", 24.305f},
    {13, "Al", 26.981538f},   {14, "Si", 28.085f},      {15, "P", 30.973762f},    {16, "S", 32.06f},
    {17, "Cl", 35.45f},       {18, "Ar", 39.948f},      {19, "K", 39.0983f},      {20, "Ca", 40.078f},
    {21, "Sc", 44.955908f},   {22, "Ti", 47.867f},      {23, "V", 50.9415f},      {24, "Cr", 51.9961f},
    {25, "Mn", 54.938043f},   {26, "Fe", 55.845f},      {27, "Co", 58.933194f},   {28, "Ni", 58.6934f},
    {29, "Cu", 63.546f},      {30, "Zn", 65.38f},       {31, "Ga", 69.723f},      {32, "Ge", 72.630f},
    {33, "As", 74.921595f},   {34, "Se", 78.971f},      {35, "Br", 79.904f},      {36, "Kr", 83.798f},
    {37, "Rb", 85.4678f},     {38, "Sr", 87.62f},       {39, "Y", 88.90584f},     {40, "Zr", 91.224f},
    {41, "Nb", 92.90637f},    {42, "Mo", 95.95f},       {43, "Tc", 98.0f},        {44, "Ru", 101.07f},
    {45, "Rh", 102.90549f},   {46, "Pd", 106.42f},      {47, "Ag", 107.8682f},    {48, "Cd", 112.414f},
    {49, "In", 114.818f},     {50, "Sn", 118.710f},     {51, "Sb", 121.760f},     {52, "Te", 127.60f},
    {53, "I", 126.90447f},    {54, "Xe", 131.293f},     {55, "Cs", 132.905452f},  {56, "Ba", 137.327f},
    {57, "La", 138.90547f},   {58, "Ce", 140.116f},     {59, "Pr", 140.90766f},   {60, "Nd", 144.242f},
    {61, "Pm", 145.0f},       {62, "Sm", 150.36f},      {63, "Eu", 151.964f},     {64, "Gd", 157.25f},
    {65, "Tb", 158.925354f},  {66, "Dy", 162.500f},     {67, "Ho", 164.930328f},  {68, "Er", 167.259f},
    {69, "Tm", 168.934218f},  {70, "Yb", 173.045f},     {71, "Lu", 174.9668f},    {72, "Hf", 178.49f},
    {73, "Ta", 180.94788f},   {74, "W", 183.84f},       {75, "Re", 186.207f},     {76, "Os", 190.23f},
    {77, "Ir", 192.217f},     {78, "Pt", 195.084f},     {79, "Au", 196.966570f},  {80, "Hg", 200.592f},
    {81, "Tl", 204.38f},      {82, "Pb", 207.2f},       {83, "Bi", 208.98040f},   {84, "Po", 209.0f},
    {85, "At", 210.0f},       {86, "Rn", 222.0f},       {87, "Fr", 223.0f},       {88, "Ra", 226.0f},
    {89, "Ac", 227.0f},       {90, "Th", 232.0377f},    {91, "Pa", 231.03588f},   {92, "U", 238.02891f},
    {93, "Np", 237.0f},       {94, "Pu", 244.0f},       {95, "Am", 243.0f},       {96, "Cm", 247.0f},
    {97, "Bk", 247.0f},       {98, "Cf", 251.0f},       {99, "Es", 252.0f},       {100, "Fm", 257.0f},
    {101, "Md", 258.0f},      {102, "No", 259.0f},      {103, "Lr", 262.0f},      {104, "Rf", 261.0f},
    {105, "Db", 262.0f},      {106, "Sg", 266.0f},      {107, "Bh", 264.0f},      {108, "Hs", 269.0f},
    {109, "Mt", 268.0f},      {110, "Da", 271.0f},      {111, "Rg", 272.0f},      {112, "Uub", 277.0f},
    {114, "Uuq", 289.0f},     {116, "Uuh", 289.0f},     {118, "Uuo", 293.0f},
};

// A fixed set instead of std::isspace, so the result does not depend on the locale or on the sign
// of char.
bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void SkipBlanks(std::string_view s, size_t& i)
{
    while (i < s.size() && IsBlankChar(s[i])) ++i;
}

// A name character: the space to '}', or ñ and Ñ (Windows-1252).
bool IsNameByte(unsigned char c) { return (c >= 0x20 && c <= 0x7D) || c == 0xF1 || c == 0xD1; }

// Used to trim quotes and spaces from both ends of the name field.
bool IsQuoteOrSpace(char c) { return c == '"' || c == ' '; }

} // namespace

// A view of the static array, valid for the life of the program.
std::span<const BuiltInElement> CElemTable::BuiltIns() { return kElements; }

std::string CElemTable::IsotopesPath() { return kyt::WorkingFolder() + "data/isotopes.dat"; }

// Order matters: the file is installed before the read, and BuildElements must run before
// ReadIsotopes, which only appends to elements that already exist. The opening message appears if
// the file is still missing.
CElemTable::CElemTable()
{
    // A working folder without its own list gets the shipped one.
    (void)InstallIsotopesFile();
    BuildElements();
    (void)ReadIsotopes(IsotopesPath());
}

// This form never installs the shipped file; it reads only the path given.
CElemTable::CElemTable(const std::string& isotopesPath)
{
    BuildElements();
    (void)ReadIsotopes(isotopesPath);
}

// Each element lands in the slot of its Z. Slots with no built-in entry (113, 115, 117) stay null,
// as does any slot not listed.
void CElemTable::BuildElements()
{
    const std::string average = kyt::LoadString(kAverageIsotopeName);
    for (const BuiltInElement& b : kElements) {
        auto e = std::make_unique<CElem>();
        e->m_Symbol = b.Symbol;
        e->m_Z = b.Z;
        e->m_Debye = kDefaultDebye;
        e->m_Isotopes.push_back(std::make_unique<CIsotop>(average, b.Mass));
        m_elements[static_cast<size_t>(b.Z)] = std::move(e);
    }
}

// A linear, case-sensitive exact match that returns the first hit; it returns null when no element
// has that symbol.
const CElem* CElemTable::FindElement(std::string_view symbol) const
{
    for (const auto& e : m_elements)
        if (e && e->m_Symbol == symbol) return e.get();
    return nullptr;
}

// Returns null for Z outside 1…kMaxZ and for slots with no element.
const CElem* CElemTable::GetElement(int z) const
{
    if (z < 1 || z > kMaxZ) return nullptr;
    return m_elements[static_cast<size_t>(z)].get();
}

// Parses "Z mass name". Example: " 014 +27.977 \"Si 28\"\r" gives z = 14, mass = 27.977 and name
// Si 28. The outputs are written only when the whole line parses.
bool ReadIsotopeLine(std::string_view line, int& z, float& mass, std::string& name)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    size_t i = 0;
    SkipBlanks(line, i);
    // The atomic number is decimal whatever its leading zeros ("014" is 14).
    if (i < line.size() && line[i] == '+') ++i;
    long number = 0;
    const char* first = line.data() + i;
    auto [end, ec] = std::from_chars(first, line.data() + line.size(), number);
    // Fails on a missing number and on one too large for long.
    if (ec != std::errc() || end == first) return false;
    i = static_cast<size_t>(end - line.data());
    // These numbers have no built-in element, so an isotope for them would have nowhere to go.
    if (number < 1 || number > CElemTable::kMaxZ || number == 113 || number == 115 || number == 117) return false;

    SkipBlanks(line, i);
    if (i < line.size() && line[i] == '+') ++i;
    float value = 0.0f;
    first = line.data() + i;
    auto [mend, mec] = std::from_chars(first, line.data() + line.size(), value);
    if (mec != std::errc() || mend == first) return false;
    // A mass that is no positive number would break every later calculation.
    if (!std::isfinite(value) || value <= 0.0f) return false;
    i = static_cast<size_t>(mend - line.data());

    SkipBlanks(line, i);
    const size_t start = i;
    while (i < line.size() && i - start < kMaxNameBytes && IsNameByte(static_cast<unsigned char>(line[i]))) ++i;
    std::string_view field = line.substr(start, i - start);
    while (!field.empty() && IsQuoteOrSpace(field.back())) field.remove_suffix(1);
    while (!field.empty() && IsQuoteOrSpace(field.front())) field.remove_prefix(1);
    if (field.empty()) return false;

    z = static_cast<int>(number);
    mass = value;
    // The file is read as Windows-1252 bytes, while names are kept in UTF-8.
    name = kyt::Cp1252ToUtf8(field);
    return true;
}

bool CElemTable::ReadIsotopes(const std::string& path)
{
    // Binary mode keeps any '\r' at the end of a line, and ReadIsotopeLine strips it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is read at once, before the message call can overwrite it.
        const int err = errno;
        kyt::ShowMessageId(kElemTableFileErrorText, kyt::MsgIcon::Error, {path, kyt::SystemErrorText(err)});
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        int z = 0;
        float mass = 0.0f;
        std::string name;
        // Malformed lines are skipped silently, so one bad line never blocks the rest.
        if (!ReadIsotopeLine(line, z, mass, name)) continue;
        // Indexing is within range because ReadIsotopeLine only accepts Z from 1 to kMaxZ; a null
        // slot drops the line.
        CElem* e = m_elements[static_cast<size_t>(z)].get();
        if (e) e->m_Isotopes.push_back(std::make_unique<CIsotop>(std::move(name), mass));
    }
    // Reaching end of file sets only eof and fail; bad means a real read error, which is reported
    // even though earlier lines were kept.
    if (in.bad()) {
        const int err = errno;
        kyt::ShowMessageId(kElemTableFileErrorText, kyt::MsgIcon::Error, {path, kyt::SystemErrorText(err)});
        return false;
    }
    return true;
}

// Returns true only when a file was copied; an existing target, no source found, or a failed copy
// gives false.
bool InstallIsotopesFile()
{
    namespace fs = std::filesystem;
    const std::string target = CElemTable::IsotopesPath();
    std::error_code ec;
    // An existing target is never overwritten, so a user's edited list survives.
    if (fs::exists(target, ec)) return false;
    const std::string program = kyt::ProgramFolder();
    // The first location holding a regular file is used, and a failure with it returns without
    // trying the other.
    for (const std::string& source :
         {program + "data/isotopes.dat", program + "../share/kyt/data/isotopes.dat"}) {
        if (!fs::is_regular_file(source, ec)) continue;
        // Copy beside the target first, so a failed copy never leaves half a file.
        const std::string partial = target + ".part";
        if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec)) {
            fs::remove(partial, ec);
            return false;
        }
        // The file only gets the target name once it has been copied in full.
        fs::rename(partial, target, ec);
        if (ec) {
            fs::remove(partial, ec);
            return false;
        }
        return true;
    }
    return false;
}
