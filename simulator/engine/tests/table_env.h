// Test helpers: a temporary table folder named by TABLES3DDIR / EDTDIR for the
// life of a test, small file helpers and an error-stream capture.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace testenv {

// Creates a fresh folder under the system's temporary folder and points the
// given variables at it (with the trailing "/" the simulator expects); the
// variables get their previous values back and the folder is removed at the end.
class TempTables
{
public:
    explicit TempTables(std::initializer_list<const char*> vars = {"TABLES3DDIR", "EDTDIR"})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kyt-tables-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (!made) std::abort();
        Dir = std::string(made) + "/";
        for (const char* v : vars) {
            const char* old = std::getenv(v);
            Saved.push_back({v, old ? std::string(old) : std::string(), old != nullptr});
            setenv(v, Dir.c_str(), 1);
        }
    }
    ~TempTables()
    {
        for (const auto& s : Saved) {
            if (s.wasSet)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TempTables(const TempTables&) = delete;
    TempTables& operator=(const TempTables&) = delete;

    std::string Path(const std::string& name) const { return Dir + name; }

    std::string Dir;

private:
    struct SavedVar
    {
        const char* name;
        std::string value;
        bool wasSet;
    };
    std::vector<SavedVar> Saved;
};

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

inline long FileSize(const std::string& path)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long>(n);
}

inline void Truncate(const std::string& path, long size)
{
    std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
}

// Redirects std::cerr into a string for its lifetime.
struct CerrCapture
{
    std::ostringstream text;
    std::streambuf* old;
    CerrCapture() : old(std::cerr.rdbuf(text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old); }
    std::string str() const { return text.str(); }
};

} // namespace testenv
