// What the tests of the simulation sheet share: the string table and the
// simulation names from their start, the document classes registered, and a
// scratch working folder with "data" (the shipped isotopes), "prog" (the
// program folder) and "sims".
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "classes.h"
#include "folders.h"
#include "scratch.h"
#include "simulation.h"
#include "stringtable.h"

class SheetFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        kyt::ResetStringTable();
        CSimulation::ResetNameCounter();
        RegisterDocumentClasses();
        ASSERT_TRUE(kyt::InitWorkingFolder(m_dir.Path()));
        for (const char* folder : {"data", "prog", "sims"})
            fs::create_directories(m_dir / folder);
        kyt::SetProgramFolder(m_dir / "prog");
        fs::copy_file(std::string(KYT_SOURCE_ROOT) + "/data/isotopes.dat", m_dir / "data/isotopes.dat",
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override { kyt::ResetFolders(); }

    // The shipped density tables, in "Tables" for the simulator to read.
    void CopyDensityTables()
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir / "Tables");
        for (const auto& e : fs::directory_iterator(std::string(KYT_SOURCE_ROOT) + "/simulator/tables"))
            if (e.path().extension() == ".den")
                fs::copy_file(e.path(), m_dir / ("Tables/" + e.path().filename().string()),
                              fs::copy_options::overwrite_existing);
    }

    ScratchFolder m_dir;
};
