// The simulator runs the graph program tests take their results from.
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

// Runs the simulator on boron at 10 keV into amorphous silicon at a grazing
// 89.9 degrees, where every ion leaves through the surface, with its Pearson
// IV file asked for, in folder; true when it wrote that file
// (folder/Dgrazing.in/PearsonIV_01.dat).
inline bool RunImplantNoIonStays(const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    fs::create_directories(folder / "Tables");
    for (const char* table : {"N05.den", "N14.den"})
        fs::copy_file(fs::path(TABLES_DIR) / table, folder / "Tables" / table, fs::copy_options::overwrite_existing);
    std::ofstream(folder / "grazing.in")
        << "Atom B 5 11.009306 519\nAtom Si 14 28.0855 519\nABC 1 0 0 FLAT 0 1 0\n"
           "Amorphous 2 XMin 0 XMax 1e9 LatticeParameter 5.431 5.431 5.431 Angles 90 90 90\n"
           "XTal 2 6 0 0 0 15\nXTal 2 6 0.25 0.25 0.25 15\n"
           "Projectiles 1 0 ENERGY 10000 Tha 89.9 Phi 22 NumberOfImplants 100 Dose 1e14\n"
           "Verbose 0 PearsonIV 1 Seed1 1234 Seed2 5678\n";
    const std::string tables = (folder / "Tables").string() + "/";
    const std::string command = "cd '" + folder.string() + "' && TABLES3DDIR='" + tables + "' EDTDIR='" +
                                tables + "' '" TRACKSIM_PATH "' grazing.in > out.txt 2> err.txt";
    return std::system(command.c_str()) == 0 && fs::exists(folder / "Dgrazing.in/PearsonIV_01.dat");
}
