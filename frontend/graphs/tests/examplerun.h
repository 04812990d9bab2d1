// The simulator run the graph program tests take their 3-D histogram from.
// The test target defines TRACKSIM_PATH, TABLES_DIR and EXAMPLE_INPUT.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

// Runs the simulator on the example implant, with this many ions on an
// amorphous target, in folder; true when it wrote its 3-D histogram
// (folder/Dimplant.in/Ion.01.histo3D.bin).
inline bool RunExampleImplant(const std::filesystem::path& folder, int ions)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder / "Tables");
    for (const auto& e : fs::directory_iterator(TABLES_DIR))
        if (e.path().extension() == ".den") fs::copy_file(e.path(), folder / "Tables" / e.path().filename());
    std::ifstream in(EXAMPLE_INPUT);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string ionsLine = "NumberOfImplants\t" + std::to_string(ions);
    for (auto [from, to] : {std::pair<std::string, std::string>{"NumberOfImplants\t1000", ionsLine},
                            std::pair<std::string, std::string>{"Amorphous\t0", "Amorphous\t2"}}) {
        const size_t at = text.find(from);
        if (at == std::string::npos) return false;
        text.replace(at, from.size(), to);
    }
    std::ofstream(folder / "implant.in") << text;
    const std::string tables = (folder / "Tables").string() + "/";
    const std::string command = "cd '" + folder.string() + "' && TABLES3DDIR='" + tables + "' EDTDIR='" +
                                tables + "' '" TRACKSIM_PATH "' implant.in > out.txt 2> err.txt";
    return std::system(command.c_str()) == 0 && fs::exists(folder / "Dimplant.in/Ion.01.histo3D.bin");
}
