#include "pathhelpers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QGuiApplication>
#include <QScreen>

#include "folders.h"

namespace fs = std::filesystem;

namespace {

fs::path Canonical(std::string_view text)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(text), ec);
    if (ec) p = fs::path(text);
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec) return p.lexically_normal();
    // "a/b/" and "a/b" name the same folder.
    std::string s = canonical.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return fs::path(s);
}

// Replaces every occurrence of "xx" by "x", one pass left to right.
void CollapseDoubled(std::string& path, char sep)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == sep && i + 1 < path.size() && path[i + 1] == sep) ++i;
    }
    path = std::move(out);
}

} // namespace

bool PathsEqual(std::string_view a, std::string_view b)
{
    return Canonical(a) == Canonical(b);
}

int ReduceColorDepth(int bitsPerPixel)
{
    if (bitsPerPixel >= 32) return 32;
    if (bitsPerPixel >= 24) return 24;
    if (bitsPerPixel >= 16) return 16;
    if (bitsPerPixel >= 8) return 8;
    if (bitsPerPixel >= 4) return 4;
    return 0;
}

int GetColorDepth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? ReduceColorDepth(screen->depth()) : 0;
}

bool NormalizePath(std::string& path, bool keepLeading, bool local, std::string_view workingFolder)
{
    // Paths from old files and from the user may use either separator.
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // A local folder already in this form (under the working folder's
    // "sims/") stays where it is, as one with a drive does: a run folder
    // normalised at one start must not move at the next.
    const std::string home = std::string(workingFolder) + "sims/";
    const bool placed = local && !workingFolder.empty() && p.compare(0, home.size(), home) == 0;
    if (!keepLeading && !placed) p.erase(0, std::min(p.find_first_not_of('/'), p.size()));
    if (p.empty()) return false;
    if (p.back() != '/') p += '/';
    CollapseDoubled(p, '/');
    if (local && p[0] != '/' && !(p.size() > 1 && p[1] == ':')) p = std::string(workingFolder) + "sims/" + p;
    path = std::move(p);
    return true;
}

bool NormalizePath(std::string& path, bool keepLeading, bool local)
{
    return NormalizePath(path, keepLeading, local, kyt::WorkingFolder());
}

std::string FileNameOfPath(std::string_view path, bool withExtension)
{
    const std::size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (withExtension) return std::string(name);
    const std::size_t dot = name.find_last_of('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}
