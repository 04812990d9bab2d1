/*
 * Implements the test helpers: hex encoding and decoding, conversion of strings to bytes, a
 * self-deleting temporary folder, whole-file reads and writes, and a runner for shell commands.
 * The runner keeps each command's standard error in such a folder. run is how tests reach the
 * outside programs, and python gives the interpreter path they prepend to their commands.
 */
#include "oracle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace oracle {

Bytes unhex(const std::string& h)
{
    Bytes out;
    // hi holds the pending high nibble, or -1 when there is none. Characters that are not hex
    // digits are skipped, and an odd trailing digit is dropped, so "a b c" gives the single byte
    // 0xab.
    int hi = -1;
    for (char c : h) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(std::uint8_t(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

std::string hex(const std::uint8_t* p, std::size_t n)
{
    // The output is lower case, two digits per byte: {0x0b, 0xff} gives "0bff".
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvit-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place through tmpl.data() and creates the folder;
    // on failure this throws rather than leave path_ empty.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& data)
{
    // trunc makes a second write replace an existing file rather than extend it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_file(const std::string& path, const std::string& data)
{
    write_file(path, bytes_of(data));
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads to the end of the file in binary mode; a file that cannot be opened gives an empty
    // result. The extra parentheses stop the line from parsing as a function declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run(const std::string& command)
{
    TempDir dir;
    const std::string err = dir.file("stderr");
    // Standard error goes to a file in the temporary folder so it can be reported on failure; the
    // shell started by popen performs the redirection.
    const std::string full = command + " 2>" + err;
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "cannot run: " << command;
        return {};
    }
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    // Standard output is read in 4096-byte chunks until fread returns 0.
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int status = pclose(p);
    // A nonzero status adds a test failure, but whatever output was read is still returned.
    if (status != 0) {
        const Bytes e = read_file(err);
        ADD_FAILURE() << "command failed (" << status << "): " << command << "\n"
                      << std::string(e.begin(), e.end());
    }
    return out;
}

const char* python()
{
    return "/usr/bin/python3";
}

} // namespace oracle
