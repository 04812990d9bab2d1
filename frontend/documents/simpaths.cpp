/*
 * Derives the paths of a simulation's sibling files from its ".sim" path, and checks simulation
 * names. The extension test folds only ASCII letters, so "x.SIM", "x.Sim" and "x.sim" share one
 * base. SimulationBasePath, InputFilePath and WithSimExtension all rely on HasSimExtension.
 */
#include "simpaths.h"

#include "folders.h"

namespace {

// True when the last four characters are "." followed by s, i, m in any ASCII case. A path shorter
// than four characters never has the extension.
bool HasSimExtension(std::string_view path)
{
    if (path.size() < 4) return false;
    const std::string_view ext = path.substr(path.size() - 4);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return ext[0] == '.' && lower(ext[1]) == 's' && lower(ext[2]) == 'i' && lower(ext[3]) == 'm';
}

} // namespace

std::string SimulationBasePath(std::string_view simPath)
{
    if (HasSimExtension(simPath)) simPath.remove_suffix(4);
    return std::string(simPath);
}

std::string InputFilePath(std::string_view simPath)
{
    return SimulationBasePath(simPath) + ".in";
}

// The simulation's name and the saved path can differ, so both sets of names go in. For example,
// name "a" with path "sims/b.SIM" gives a.sim, a.in, b.SIM and b.in, and the set drops any
// duplicates.
std::set<std::string> SimulationOwnFiles(std::string_view simPath, std::string_view name)
{
    const std::string stem(name);
    std::set<std::string> own = {stem + ".sim", stem + ".in", "NuevosParametros.txt", stem + "_stdout",
                                 stem + "_stderr"};
    if (!simPath.empty()) {
        own.insert(kyt::FileNameOf(simPath));
        own.insert(kyt::FileNameOf(InputFilePath(simPath)));
    }
    return own;
}

std::string WithSimExtension(std::string_view path)
{
    if (HasSimExtension(path)) return std::string(path);
    return std::string(path) + ".sim";
}

namespace {

bool NameCharacterAllowed(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+' || c == '-';
}

} // namespace

std::string BadNameCharacter(const std::string& name, bool* lengthWrong)
{
    if (lengthWrong) *lengthWrong = name.empty() || name.size() > 100;
    if (name.empty() || name.size() > 100) return {};
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // "." is allowed anywhere except first, so ".hidden" is refused while "a.b" passes.
        if (NameCharacterAllowed(c) && !(i == 0 && c == '.')) continue;
        // The whole character, when it is a multibyte one.
        size_t n = 1;
        // Continuation bytes (10xxxxxx) after a lead byte are taken too, so a two-byte "é" comes
        // back whole.
        while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80)
            ++n;
        return name.substr(i, n);
    }
    return {};
}
