#include "simpaths.h"

namespace {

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

std::string WithSimExtension(std::string_view path)
{
    if (HasSimExtension(path)) return std::string(path);
    return std::string(path) + ".sim";
}
