// Test helpers: hex conversion, temporary files, and running the outside
// programs (openssl, the system Python) that serve as independent oracles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

using Bytes = std::vector<std::uint8_t>;

Bytes unhex(const std::string& hex); // blanks are skipped
std::string hex(const std::uint8_t* p, std::size_t n);
inline std::string hex(const Bytes& b)
{
    return hex(b.data(), b.size());
}
Bytes bytes_of(const std::string& s);

// A fresh folder under the temporary folder, removed with its contents on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& data);
void write_file(const std::string& path, const std::string& data);
Bytes read_file(const std::string& path);

// Runs a shell command; returns its standard output. Fails the calling test
// (with the command's standard error) when the exit status is not 0.
std::string run(const std::string& command);

// The system Python (its integers and hashlib are the multiprecision and hash oracles).
const char* python();

} // namespace oracle
