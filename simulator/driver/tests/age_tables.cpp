// Turns the tables a run computed into tables as another build would have
// left them, for the table-version test: every value changed in its last
// bits (as a formula whose operations were reordered changes them), and
// written with
//   none    the headers of earlier builds: no version ("KYTSUM1"), a text
//           scattering table without its marker, a density table without the
//           fingerprint of its inputs;
//   other   this build's headers recording another version.
// Checksums are made anew, so every file is an intact table of its kind.
//   sim_age_tables <tables folder> none|other
// Prints one line per file it changed; radial densities ("N*.den") and
// anything else stay as they are.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "edt3d.h"
#include "inel.h"
#include "stopping.h"
#include "table3d.h"
#include "tablefile.h"
#include "../../engine/tests/earlier_table.h"

namespace {

bool Earlier = false; // mode none

[[noreturn]] void Fail(const std::string& what)
{
    std::cerr << "sim_age_tables: " << what << "\n";
    std::exit(1);
}

// Every double from `offset` on one step towards zero (zeros stay).
void Nudge(std::string& contents, size_t offset)
{
    for (size_t at = offset; at + 8 <= contents.size(); at += 8) {
        double x;
        std::memcpy(&x, contents.data() + at, 8);
        x = std::nextafter(x, 0.0);
        std::memcpy(contents.data() + at, &x, 8);
    }
}

void Store(const std::string& path, const std::string& contents, uint64_t version)
{
    const bool stored = Earlier ? WriteFileAtomic(path, testenv::EarlierBuildsFile(contents))
                                : WriteTableFile(path, contents, version + 1);
    if (!stored) Fail("cannot write " + path);
    std::cout << path << "\n";
}

void AgeBinary(const std::string& path, uint64_t version, size_t header)
{
    std::string contents;
    if (ReadTableFile(path, contents, version) != TableFileState::Read)
        Fail(path + " is no table of this build");
    Nudge(contents, header);
    if (Earlier && header == 301) {
        // No fingerprint of the inputs: the density table's source tag
        // after the zero byte of its header goes.
        const size_t zero = contents.find('\0');
        if (zero == std::string::npos || zero >= 299) Fail(path + " has no density header");
        std::fill(contents.begin() + static_cast<std::ptrdiff_t>(zero) + 1, contents.begin() + 300, ' ');
    }
    Store(path, contents, version);
}

// A text scattering table: the last digit of every mantissa changed, the
// marker taken out (none) or given the next version (other), the checksum
// line made anew.
void AgeText(const std::string& path)
{
    std::string text;
    if (!ReadWholeFile(path, text) || !StripTextChecksum(text) || text.size() < TableHeaderBytes)
        Fail(path + " is no text table of this build");
    for (size_t e = text.find('e', TableHeaderBytes); e != std::string::npos; e = text.find('e', e + 1)) {
        char& digit = text[e - 1];
        digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
    }
    const std::string marker = "KYT-VV" + std::to_string(ScatteringTableVersion) + " ";
    if (text.compare(24, marker.size(), marker) != 0) Fail(path + " has no marker of this version");
    if (Earlier) {
        const size_t length = text.find(';', 24) + 1 - 24; // the marker with both masses
        text.replace(24, length, length, '%');
    } else
        text.replace(24, marker.size(), "KYT-VV" + std::to_string(ScatteringTableVersion + 1) + " ");
    AppendTextChecksum(text);
    if (!WriteFileAtomic(path, text)) Fail("cannot write " + path);
    std::cout << path << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string_view(argv[2]) != "none" && std::string_view(argv[2]) != "other"))
        Fail("usage: sim_age_tables <tables folder> none|other");
    Earlier = std::string_view(argv[2]) == "none";
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        if (name.starts_with("InelNonLocal"))
            AgeBinary(path, STP::TableVersion, 0);
        else if (name.starts_with("InelLocal_"))
            AgeBinary(path, InelT::TableVersion, 0);
        else if (name.starts_with("EDT_") && name.ends_with(".lit"))
            AgeBinary(path, EDT::TableVersion, 301);
        else if (name.size() > 4 && name.substr(1, 2) == "el" && name.ends_with(".lit"))
            AgeBinary(path, ScatteringTableVersion, TableHeaderBytes);
        else if (name.size() > 4 && name.substr(1, 2) == "el" && name.ends_with(".dat"))
            AgeText(path);
    }
    return 0;
}
