#include "simulation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <thread>

#include "classes.h"
#include "docevents.h"
#include "folders.h"
#include "stringtable.h"
#include "textfile.h"
#include "uiservice.h"
#include "scratch.h"

namespace {

using Bytes = std::vector<std::byte>;

// Writes the archive's encodings by hand, to state expected files from the
// format description rather than from the code under test.
struct Expect {
    Bytes b;
    Expect& u8(int v) { b.push_back(static_cast<std::byte>(v)); return *this; }
    Expect& u16(int v) { return u8(v & 255).u8((v >> 8) & 255); }
    Expect& i32(long long v)
    {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k) u8(static_cast<int>((u >> (8 * k)) & 255));
        return *this;
    }
    Expect& f64(double d)
    {
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        for (int k = 0; k < 8; ++k) u8(static_cast<int>((u >> (8 * k)) & 255));
        return *this;
    }
    Expect& str(std::string_view s) // ASCII only here
    {
        u8(static_cast<int>(s.size()));
        for (char c : s) u8(static_cast<unsigned char>(c));
        return *this;
    }
    Expect& boolean(bool v) { return u8(v ? 1 : 0); }
};

Bytes ReadBytes(const std::string& path)
{
    Bytes b;
    EXPECT_TRUE(kyt::ReadFileBytes(path, b, nullptr)) << path;
    return b;
}

class RecordingEvents : public CDocumentEvents {
public:
    void ResultAdded(CSimulation*) override { calls.push_back("added"); }
    void ResultUpdated(CSimulation*, CSimResult* r) override { calls.push_back("updated " + r->m_Name); }
    void ResultRemoved(CSimulation*, CSimResult* r) override { calls.push_back("removed " + r->m_Name); }
    std::vector<std::string> calls;
};

class Documents : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        ResetParameterColumnFlags();
        CSimulation::ResetNameCounter();
        RegisterDocumentClasses();
        ASSERT_TRUE(kyt::InitWorkingFolder(m_dir.Path()));
        std::filesystem::create_directories(m_dir / "prog");
        kyt::SetProgramFolder(m_dir / "prog");
        SetInputFileWriter([this](const CSimulation&, const std::string& path) {
            m_inputPaths.push_back(path);
            return m_writerResult;
        });
    }
    void TearDown() override
    {
        SetInputFileWriter(nullptr);
        kyt::ResetFolders();
    }

    std::string Sims() const { return m_dir / "sims/"; }

    // A simulation of every kind of part: two species, two layers with two
    // sites each, two implant steps, a potential, run settings, two result
    // files and a 2-D and a 3-D graph whose data files exist.
    std::unique_ptr<CSimulation> Rich()
    {
        auto sim = std::make_unique<CSimulation>();
        for (auto [sym, Z, mass] : {std::tuple{"Si", 14, 28.0855f}, std::tuple{"B", 5, 10.811f}}) {
            auto e = std::make_unique<CElem>();
            e->m_Symbol = sym;
            e->m_Z = Z;
            e->m_Debye = 519.0;
            e->m_Isotopes.push_back(std::make_unique<CIsotop>("Atomo Promedio", mass));
            sim->m_Elements.push_back(std::move(e));
        }
        for (int l = 0; l < 2; ++l) {
            auto layer = std::make_unique<CLayer>(5.431, 5.431, 5.431, 90.0, 90.0, 90.0);
            layer->m_Name = l ? "Óxido" : "Silicio";
            layer->m_XMax = l ? 1e10 : 500.0;
            layer->m_EDTFile = "si.edt";
            layer->m_Cells.push_back(std::make_unique<CCell>(0, 0, 0, 1.0, "Si", "", 5));
            layer->m_Cells.push_back(std::make_unique<CCell>(0.25, 0.25, 0.25, 0.5, "Si", "B", 5));
            layer->m_Cells[1]->m_Atom1 = 1;
            layer->m_Cells[1]->m_Atom2 = 2;
            sim->m_Layers.push_back(std::move(layer));
        }
        for (int s = 0; s < 2; ++s) {
            auto imp = std::make_unique<CSubImp>(1, 2, s);
            imp->m_Projectiles[0] = 2;
            imp->m_ENERGY = 15000.0 * (s + 1);
            imp->m_Miller = s == 1;
            sim->m_SubImps.push_back(std::move(imp));
        }
        auto pot = std::make_unique<CSpecPot>();
        pot->m_Atom1 = 1, pot->m_Atom2 = 2, pot->m_Screening = 3;
        sim->m_SpecPots.push_back(std::move(pot));
        CSimRun& run = *sim->m_Run;
        run.m_TablesUpList.AddTail("tabla1.bin");
        run.m_ResultsSkipList.AddTail("big.dat");
        run.m_Local = false;
        run.m_Batch = true;
        run.m_RemoteResultsPath = "/kyt/Drich.in";
        run.m_DownloadInterval = 120000;
        korvit::SshSessionSettings::SetText(run.m_Settings.HostName, "cluster.example");
        korvit::SshSessionSettings::SetText(run.m_Settings.UserName, "ana");
        run.m_Settings.ShellKind = 1;
        run.m_LogSession = true;
        run.m_SshLogFile = "ssh.log";
        std::filesystem::create_directories(Sims() + "rich");
        for (const char* f : {"Ion.01.dat", "Amorph1D.dat", "Ion.01.histo3D.bin"})
            EXPECT_TRUE(kyt::WriteTextFileAtomic(Sims() + "rich/" + f, "1 2\n", nullptr));
        sim->m_Results->m_Folder = Sims() + "rich/";
        sim->m_Results->Add("Ion.01.dat");
        sim->m_Results->Add("Amorph1D.dat");
        kyt::CRecordingUIService ui;
        kyt::ScopedUIService scope(ui);
        ui.SetModalHandler([](kyt::IModalDialog& d) {
            static_cast<CGraphPreviewRequest&>(d).m_YColumn = 3;
            return kyt::MsgResult::Ok;
        });
        EXPECT_NE(sim->m_Graphs->NewGraph2D(Sims() + "rich/Ion.01.dat"), nullptr);
        sim->m_Graphs->m_Graphs[0]->AddSeries(Sims() + "rich/Amorph1D.dat");
        EXPECT_NE(sim->m_Graphs->NewGraph3D(Sims() + "rich/Ion.01.histo3D.bin"), nullptr);
        sim->m_Graphs->m_Graphs[1]->m_Range[3] = 42.5;
        sim->m_Seed1 = 4321;
        sim->m_MaxDepth = 2500.0;
        sim->m_HSTFile = std::string(300, 'h'); // a three-byte length prefix
        return sim;
    }

    ScratchFolder m_dir;
    kyt::CRecordingUIService m_ui;
    kyt::ScopedUIService m_scope{m_ui};
    std::vector<std::string> m_inputPaths;
    bool m_writerResult = true;
};

// The stream of a simulation with no parts, derived by hand from the layout:
// four empty object lists, the run settings block, an empty result list with
// its folder, an empty graph list, then the 57 scalars.
Bytes EmptySimulationBytes(const std::string& name)
{
    Expect e;
    e.u16(0).u16(0).u16(0).u16(0);                          // species, layers, implants, potentials
    e.u16(0).u16(0).u16(0);                                 // three run file lists
    e.str("/kyt/").str("/kyt/Tables").str("").str("");      // folders and environment script
    e.i32(60000);                                           // download interval, ms
    e.str("").str("").i32(0).i32(22).boolean(false);        // host, user, shell kind, port, compression
    e.boolean(true).i32(0).str("proxy").str("");            // local, proxy type, proxy host, proxy user
    e.i32(80).i32(2).str("connect %host %port\\n");         // proxy port, DNS mode, command
    e.boolean(false).str("").str("").boolean(false);        // logging, two log files, batch
    e.u16(0).str("");                                       // results and their folder
    e.u16(0);                                               // graphs
    e.str(name).i32(1).i32(0).i32(0).i32(0).i32(1).i32(0);  // 1-7
    e.f64(5.431).f64(5.431).f64(100).f64(0).f64(0);         // 8-12
    e.f64(0.06).f64(0.8).f64(4.99e21).f64(15).f64(0.15);    // 13-17
    e.str("").i32(2).i32(1);                                // 18-20
    e.boolean(false).boolean(false).boolean(true).boolean(false); // 21-24
    e.str("").str("").str("");                              // 25-27
    e.boolean(true).boolean(false).boolean(false);          // 28-30
    e.str("").str("").boolean(false);                       // 31-33
    e.i32(0).i32(0).i32(0).i32(0);                          // 34-37
    e.i32(1234).i32(5678).i32(100).i32(100);                // 38-41
    e.f64(0).f64(0).f64(0).f64(0).f64(0);                   // 42-46
    e.boolean(true).boolean(true).f64(0).f64(0);            // 47-50
    e.f64(2.7155).f64(10).f64(0.1).f64(0.5).f64(0.25);      // 51-55
    e.i32(100000).f64(1e10);                                // 56-57
    return e.b;
}

TEST_F(Documents, EmptySimulationIsWrittenByteForByte)
{
    CSimulation sim;
    EXPECT_EQ(sim.GetName(), "Simulation0001");
    ASSERT_TRUE(sim.Save(Sims() + "empty", false, false)); // the extension is forced
    EXPECT_EQ(sim.GetPathName(), Sims() + "empty.sim");
    EXPECT_EQ(sim.GetName(), "empty");
    const Bytes written = ReadBytes(Sims() + "empty.sim");
    EXPECT_EQ(written, EmptySimulationBytes("empty"));
    EXPECT_EQ(m_inputPaths, std::vector<std::string>{Sims() + "empty.in"});
    // The column marks went beside the program: 49 bytes.
    EXPECT_EQ(ReadBytes(m_dir / "prog/fichero.dat").size(), 49u);

    ASSERT_TRUE(sim.Save("", false, false));
    EXPECT_EQ(ReadBytes(Sims() + "empty.sim"), written);
    EXPECT_TRUE(m_ui.Calls().empty());
}

void ExpectSameSimulation(const CSimulation& a, const CSimulation& b)
{
    CArchive wa, wb;
    const_cast<CSimulation&>(a).Serialize(wa);
    const_cast<CSimulation&>(b).Serialize(wb);
    EXPECT_EQ(wa.Buffer(), wb.Buffer());
}

TEST_F(Documents, RichSimulationRoundTrips)
{
    auto sim = Rich();
    ASSERT_TRUE(sim->Save(Sims() + "rich.sim", false, false));
    const Bytes written = ReadBytes(Sims() + "rich.sim");

    // Golden copy for review and for the fuzz seeds; KYT_UPDATE_GOLDEN=1 rewrites it
    // and the seed. The data-file paths inside start with the scratch folder: the
    // copies hold a made-up home folder of the same length in its place, so that
    // every length prefix stays right and no machine's folder is kept.
    const char* data = std::getenv("KYT_TESTDATA");
    ASSERT_NE(data, nullptr);
    if (std::getenv("KYT_UPDATE_GOLDEN")) {
        const std::string scratch = m_dir.Path(), home = "/home/ana/kyt-sesion/";
        ASSERT_EQ(scratch.size(), home.size()) << "run with TMPDIR=/tmp to update the golden copies";
        std::string golden(reinterpret_cast<const char*>(written.data()), written.size());
        for (size_t at = 0; (at = golden.find(scratch, at)) != std::string::npos; at += home.size())
            golden.replace(at, scratch.size(), home);
        Bytes goldenBytes(golden.size());
        std::memcpy(goldenBytes.data(), golden.data(), golden.size());
        const std::string seeds = std::string(data) + "/../fuzz/corpus/sim";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(seeds);
        for (const std::string& folder : {std::string(data), seeds}) {
            ASSERT_TRUE(kyt::WriteFileAtomic(folder + "/rich.sim", goldenBytes, nullptr));
            ASSERT_TRUE(kyt::WriteFileAtomic(folder + "/empty.sim", EmptySimulationBytes("empty"), nullptr));
        }
    }

    // Tags, numbered over classes and objects together: CElem class 1 object 2,
    // CIsotop 3/4, second species 0x8001 (5) and isotope 0x8003 (6), CLayer 7/8,
    // CCell 9/10, 0x8009 (11), second layer 0x8007 (12) with cells 0x8009 ×2,
    // CSubImp 15/16, 0x800F (17), CSpecPot 18/19, CSimResult 20/21, 0x8014 (22),
    // CGraph 23/24, CSimpleGraph 25/26, 0x8019 (27), 3-D graph 0x8017 with 0x8019.
    std::string text(reinterpret_cast<const char*>(written.data()), written.size());
    size_t at = 0;
    for (const char* name : {"CElem", "CIsotop", "CLayer", "CCell", "CSubImp", "CSpecPot", "CSimResult", "CGraph",
                             "CSimpleGraph"}) {
        const size_t p = text.find(std::string("\xFF\xFF\x01\x00", 4) + static_cast<char>(std::strlen(name)) +
                                       std::string(1, '\0') + name,
                                   at);
        ASSERT_NE(p, std::string::npos) << name;
        at = p + 1;
    }
    for (int tag : {0x8001, 0x8003, 0x8007, 0x8009, 0x800F, 0x8014, 0x8017, 0x8019})
        EXPECT_NE(text.find(std::string{static_cast<char>(tag & 255), static_cast<char>(tag >> 8)}), std::string::npos)
            << std::hex << tag;

    CSimulation back;
    ASSERT_TRUE(back.Load(Sims() + "rich.sim")) << (m_ui.Messages().empty() ? "" : m_ui.Messages()[0].text);
    EXPECT_EQ(back.GetName(), "rich");
    EXPECT_EQ(back.m_Elements.size(), 2u);
    EXPECT_EQ(back.m_Elements[1]->m_Isotopes[0]->m_Mass, 10.811f);
    EXPECT_EQ(back.m_Layers[1]->m_Name, "Óxido");
    EXPECT_EQ(back.m_Layers[0]->m_Cells[1]->m_Atom2, 2);
    EXPECT_EQ(back.m_SubImps[1]->m_DoseDistribution.size(), 1u);
    EXPECT_EQ(back.m_SpecPots[0]->m_Screening, 3);
    EXPECT_EQ(std::string(back.m_Run->m_Settings.HostName), "cluster.example");
    EXPECT_EQ(back.m_Run->m_Settings.ShellKind, 1);
    EXPECT_FALSE(back.m_Run->m_Local);
    EXPECT_EQ(back.m_Run->m_TablesUpList.Names(), std::vector<std::string>{"tabla1.bin"});
    EXPECT_EQ(back.m_Results->Names(), (std::vector<std::string>{"Ion.01.dat", "Amorph1D.dat"}));
    ASSERT_EQ(back.m_Graphs->m_Graphs.size(), 2u);
    const CGraph& g2 = *back.m_Graphs->m_Graphs[0];
    EXPECT_EQ(g2.m_Name, "Graphic 0000");
    ASSERT_EQ(g2.m_Series.size(), 2u);
    EXPECT_EQ(g2.m_Series[0]->m_YColumn, 3);
    EXPECT_EQ(g2.m_Series[0]->m_ElementIndex, -1);
    EXPECT_EQ(g2.m_Series[0]->m_Property10, sim->m_Graphs->m_Graphs[0]->m_Series[0]->m_Property10);
    EXPECT_EQ(g2.m_XLabel, "Eje X");
    EXPECT_EQ(back.m_Graphs->m_Graphs[1]->m_Name, "Graphic3D 0001");
    EXPECT_EQ(back.m_Graphs->m_Graphs[1]->m_Range[3], 42.5);
    EXPECT_EQ(back.m_HSTFile.size(), 300u);
    EXPECT_EQ(back.m_Seed1, 4321);
    ExpectSameSimulation(*sim, back);

    // Saving what was read gives the same bytes.
    std::filesystem::create_directories(Sims() + "copy");
    ASSERT_TRUE(back.Save(Sims() + "copy/rich.sim", false, false));
    Bytes again = ReadBytes(Sims() + "copy/rich.sim");
    EXPECT_EQ(again, written);
    back.m_PathName.clear(); // no save on destruction
    sim->m_PathName.clear();
}

TEST_F(Documents, LoadingDropsResultsAndSeriesWhoseFilesAreGone)
{
    auto sim = Rich();
    ASSERT_TRUE(sim->Save(Sims() + "rich.sim", false, false));
    sim->m_PathName.clear();
    std::filesystem::remove(Sims() + "rich/Amorph1D.dat");
    std::filesystem::remove(Sims() + "rich/Ion.01.histo3D.bin");
    CSimulation back;
    ASSERT_TRUE(back.Load(Sims() + "rich.sim"));
    EXPECT_EQ(back.m_Results->Names(), std::vector<std::string>{"Ion.01.dat"});
    EXPECT_EQ(back.m_Graphs->m_Graphs[0]->m_Series.size(), 1u);
    EXPECT_EQ(back.m_Graphs->m_Graphs[1]->m_Series.size(), 0u); // kept, without its only series
    // With the whole folder gone the list empties and the folder text stays.
    std::filesystem::remove_all(Sims() + "rich");
    CSimulation none;
    ASSERT_TRUE(none.Load(Sims() + "rich.sim"));
    EXPECT_EQ(none.m_Results->GetCount(), 0u);
    EXPECT_EQ(none.m_Results->m_Folder, Sims() + "rich/");
    back.m_PathName.clear();
    none.m_PathName.clear();
}

TEST_F(Documents, EveryTruncationFailsWithMessage415)
{
    auto sim = Rich();
    ASSERT_TRUE(sim->Save(Sims() + "rich.sim", false, false));
    sim->m_PathName.clear();
    const Bytes full = ReadBytes(Sims() + "rich.sim");
    const std::string cut = Sims() + "cut.sim";
    for (size_t n = 0; n < full.size(); n += (n < 64 ? 1 : 7)) {
        ASSERT_TRUE(kyt::WriteFileAtomic(cut, std::span(full.data(), n), nullptr));
        m_ui.Clear();
        CSimulation s;
        EXPECT_FALSE(s.Load(cut)) << n;
        EXPECT_EQ(s.GetPathName(), "");
        const auto msgs = m_ui.Messages();
        ASSERT_EQ(msgs.size(), 1u) << n;
        EXPECT_EQ(msgs[0].icon, kyt::MsgIcon::Error);
        EXPECT_EQ(msgs[0].text.rfind("Ha ocurrido un error al acceder al fichero " + cut + ". ", 0), 0u) << msgs[0].text;
    }
}

// Files that are no simulation are refused with message 415 and nothing
// opens: zeros (as a crash leaves a file it had made room for) of any
// length, data after a whole simulation, and a FIFO, which is refused at once
// instead of waiting for a writer.
TEST_F(Documents, FilesThatAreNoSimulationAreRefused)
{
    auto sim = Rich();
    ASSERT_TRUE(sim->Save(Sims() + "rich.sim", false, false));
    sim->m_PathName.clear();
    Bytes longer = ReadBytes(Sims() + "rich.sim");
    longer.push_back(std::byte{0});
    const std::string fifo = Sims() + "pipe.sim";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string what;
        std::string path;
        Bytes bytes; // written to path unless it is the FIFO
        const char* reason;
    };
    std::vector<Case> cases;
    for (const size_t n : {1, 64, 512, 4096, 65536})
        cases.push_back({std::to_string(n) + " zero bytes", Sims() + "zeros.sim", Bytes(n), nullptr});
    cases.push_back({"a byte after the simulation", Sims() + "longer.sim", longer, nullptr});
    cases.push_back({"a FIFO", fifo, {}, "It is not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path != fifo) {
            ASSERT_TRUE(kyt::WriteFileAtomic(c.path, c.bytes, nullptr));
        }
        m_ui.Clear();
        CSimulation s;
        EXPECT_FALSE(s.Load(c.path));
        EXPECT_EQ(s.GetPathName(), "");
        const auto msgs = m_ui.Messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].icon, kyt::MsgIcon::Error);
        EXPECT_EQ(msgs[0].text.rfind("Ha ocurrido un error al acceder al fichero " + c.path + ". ", 0), 0u)
            << msgs[0].text;
        if (c.reason) {
            EXPECT_NE(msgs[0].text.find(c.reason), std::string::npos) << msgs[0].text;
        }
    }
}

TEST_F(Documents, UnregisteredClassAndOtherSchemaFail)
{
    CSimulation sim;
    auto e = std::make_unique<CElem>();
    sim.m_Elements.push_back(std::move(e));
    ASSERT_TRUE(sim.Save(Sims() + "one.sim", false, false));
    sim.m_PathName.clear();
    Bytes b = ReadBytes(Sims() + "one.sim");
    // Count 1, then 0xFFFF, schema at offset 4, the name "CElem" at offset 8.
    for (int variant = 0; variant < 2; ++variant) {
        Bytes bad = b;
        if (variant == 0)
            bad[8 + 4] = std::byte{'X'}; // "CEleX"
        else
            bad[4] = std::byte{2};
        ASSERT_TRUE(kyt::WriteFileAtomic(Sims() + "bad.sim", bad, nullptr));
        m_ui.Clear();
        CSimulation s;
        EXPECT_FALSE(s.Load(Sims() + "bad.sim"));
        EXPECT_EQ(m_ui.Messages().size(), 1u);
    }
}

TEST_F(Documents, ColumnFlagsFollowSavesAndLoadsAndAShortFileIsIgnored)
{
    CSimulation sim;
    ParameterColumnFlags[6] = true;
    ParameterColumnFlags[48] = true;
    ASSERT_TRUE(sim.Save(Sims() + "f.sim", false, false));
    const Bytes flags = ReadBytes(m_dir / "prog/fichero.dat");
    ASSERT_EQ(flags.size(), 49u);
    EXPECT_EQ(flags[6], std::byte{1});
    EXPECT_EQ(flags[7], std::byte{0});
    ResetParameterColumnFlags();
    {
        CSimulation s;
        ASSERT_TRUE(s.Load(Sims() + "f.sim"));
        EXPECT_TRUE(ParameterColumnFlags[6] && ParameterColumnFlags[48]);
        s.m_PathName.clear();
    }
    // A damaged side file must not make the simulation unopenable; the marks stay.
    ASSERT_TRUE(kyt::WriteFileAtomic(m_dir / "prog/fichero.dat", std::span(flags.data(), 10), nullptr));
    ParameterColumnFlags.fill(false);
    ParameterColumnFlags[1] = true;
    CSimulation s;
    EXPECT_TRUE(s.Load(Sims() + "f.sim"));
    EXPECT_TRUE(ParameterColumnFlags[1]);
    EXPECT_FALSE(ParameterColumnFlags[6]);
    EXPECT_TRUE(m_ui.Calls().empty());
    s.m_PathName.clear();
    sim.m_PathName.clear();
}

TEST_F(Documents, SaveFailuresKeepThePreviousFile)
{
    CSimulation sim;
    // A folder that runs through a file: refused even for root.
    ASSERT_TRUE(kyt::WriteTextFileAtomic(Sims() + "plain", "x", nullptr));
    EXPECT_FALSE(sim.Save(Sims() + "plain/x.sim", false, false));
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_EQ(m_ui.Messages()[0].text, "Ha ocurrido un error al acceder al fichero " + Sims() +
                                           "plain/x.sim. " + kyt::SystemErrorText(ENOTDIR));
    EXPECT_TRUE(m_inputPaths.empty()); // no parameter file after a failed archive

    ASSERT_TRUE(sim.Save(Sims() + "keep.sim", false, false));
    const Bytes before = ReadBytes(Sims() + "keep.sim");
    sim.m_GPInit = std::string(200000, 'g');
    m_ui.Clear();
    m_inputPaths.clear();
    // The write fails midway (EFBIG), as on a full disk.
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = sim.Save("", false, false);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadBytes(Sims() + "keep.sim"), before);
    ASSERT_EQ(m_ui.Messages().size(), 1u);
    EXPECT_NE(m_ui.Messages()[0].text.find(kyt::SystemErrorText(EFBIG)), std::string::npos);
    EXPECT_TRUE(m_inputPaths.empty());

    // The parameter file failing fails the save too.
    sim.m_GPInit.clear();
    m_writerResult = false;
    EXPECT_FALSE(sim.Save("", false, false));
    sim.m_PathName.clear();
}

TEST_F(Documents, FirstSaveAsksForAFileAndCancelWritesNothing)
{
    CSimulation sim(1, 1, 1, false);
    EXPECT_FALSE(sim.Save("", false, false)); // the fake's dialog cancels
    const auto calls = m_ui.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].file.open);
    EXPECT_EQ(calls[0].file.fileName, Sims() + "Simulation0001");
    EXPECT_EQ(calls[0].file.defaultExtension, "sim");
    EXPECT_TRUE(calls[0].file.confirmOverwrite);
    EXPECT_EQ(sim.GetPathName(), "");
    m_ui.QueueFile(Sims() + "chosen.SIM");
    ASSERT_TRUE(sim.Save("", false, false));
    EXPECT_EQ(sim.GetPathName(), Sims() + "chosen.SIM");
    EXPECT_EQ(sim.GetName(), "chosen");
    EXPECT_EQ(m_inputPaths, std::vector<std::string>{Sims() + "chosen.in"});
    sim.m_PathName.clear();
}

TEST_F(Documents, DuplicateRenamesOnlyTheResultsFolderComponent)
{
    struct Case {
        const char* folder;
        const char* expected;
    } cases[] = {
        {"/kyt/Dalpha.in", "/kyt/Dbeta.in"},
        {"kyt/Dalpha.in/", "kyt/Dbeta.in/"},
        {"/alpha/Dalpha.in", "/alpha/Dbeta.in"},
        {"/alpha/results", "/alpha/results"},
        {"", ""},
    };
    for (const auto& c : cases) {
        CSimulation source;
        source.m_Run->m_RemoteResultsPath = c.folder;
        source.m_Results->Add("x.dat");
        ASSERT_TRUE(source.Save(Sims() + "alpha.sim", false, false));
        source.m_Run->m_RemoteResultsPath = "unsaved edit";
        CSimulation copy;
        ASSERT_TRUE(copy.CopyConstruct(source));
        EXPECT_EQ(copy.GetPathName(), "");
        EXPECT_EQ(copy.GetName(), "alpha");
        m_ui.QueueFile(Sims() + "beta.sim");
        ASSERT_TRUE(copy.Save("", false, true));
        EXPECT_EQ(copy.GetName(), "beta");
        EXPECT_EQ(copy.m_Run->m_RemoteResultsPath, c.expected) << c.folder;
        EXPECT_EQ(copy.m_Results->GetCount(), 0u);
        source.m_PathName.clear();
        copy.m_PathName.clear();
    }
}

TEST_F(Documents, ANameEditedInPlaceMovesTheFilesAndTheResultsFolder)
{
    CSimulation sim;
    sim.m_Run->m_RemoteResultsPath = "/w/sims/kyt/Dalpha.in/";
    sim.m_Results->Add("x.dat");
    ASSERT_TRUE(sim.Save(Sims() + "alpha.sim", false, false));
    const Bytes alphaBefore = ReadBytes(Sims() + "alpha.sim");
    m_inputPaths.clear();

    sim.m_Name = "beta"; // as the sheet's name field stores it
    ASSERT_TRUE(sim.SaveRenamed("alpha"));
    EXPECT_TRUE(m_ui.Calls().empty()); // nothing to ask
    EXPECT_EQ(sim.GetPathName(), Sims() + "beta.sim");
    EXPECT_EQ(sim.GetName(), "beta");
    EXPECT_EQ(sim.m_Run->m_RemoteResultsPath, "/w/sims/kyt/Dbeta.in/");
    EXPECT_EQ(sim.m_Results->GetCount(), 0u); // the old run's files are not this folder's
    EXPECT_EQ(m_inputPaths, std::vector<std::string>{Sims() + "beta.in"});
    EXPECT_EQ(ReadBytes(Sims() + "alpha.sim"), alphaBefore); // the old file stays as it was
    {
        CSimulation back;
        ASSERT_TRUE(back.Load(Sims() + "beta.sim"));
        EXPECT_EQ(back.GetName(), "beta");
        EXPECT_EQ(back.m_Run->m_RemoteResultsPath, "/w/sims/kyt/Dbeta.in/");
        back.m_PathName.clear();
    }

    // A file of the new name exists: the save dialog asks, in the simulation's
    // folder; cancelled, the old name comes back and is saved.
    sim.m_Name = "alpha";
    sim.m_Seed1 = 77;
    m_inputPaths.clear();
    EXPECT_TRUE(sim.SaveRenamed("beta"));
    auto calls = m_ui.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].file.open);
    EXPECT_EQ(calls[0].file.fileName, Sims() + "alpha.sim");
    EXPECT_TRUE(calls[0].file.confirmOverwrite);
    EXPECT_EQ(sim.GetName(), "beta");
    EXPECT_EQ(sim.GetPathName(), Sims() + "beta.sim");
    EXPECT_EQ(sim.m_Run->m_RemoteResultsPath, "/w/sims/kyt/Dbeta.in/");
    EXPECT_EQ(ReadBytes(Sims() + "alpha.sim"), alphaBefore);
    {
        CSimulation back;
        ASSERT_TRUE(back.Load(Sims() + "beta.sim"));
        EXPECT_EQ(back.m_Seed1, 77); // the other edits are kept
        back.m_PathName.clear();
    }

    // Confirmed in the dialog: written there.
    m_ui.Clear();
    sim.m_Name = "alpha";
    m_ui.QueueFile(Sims() + "alpha.sim");
    ASSERT_TRUE(sim.SaveRenamed("beta"));
    EXPECT_EQ(sim.GetPathName(), Sims() + "alpha.sim");
    EXPECT_EQ(sim.m_Run->m_RemoteResultsPath, "/w/sims/kyt/Dalpha.in/");
    EXPECT_NE(ReadBytes(Sims() + "alpha.sim"), alphaBefore);

    // A path another open simulation writes to is refused: the old name stays
    // and is saved.
    auto refuse = SetSavePathCheck([](const CSimulation&, const std::string&) { return false; });
    sim.m_Name = "gamma";
    EXPECT_TRUE(sim.SaveRenamed("alpha"));
    SetSavePathCheck(refuse);
    EXPECT_EQ(sim.GetName(), "alpha");
    EXPECT_EQ(sim.GetPathName(), Sims() + "alpha.sim");
    EXPECT_EQ(sim.m_Run->m_RemoteResultsPath, "/w/sims/kyt/Dalpha.in/");
    EXPECT_FALSE(kyt::FileExists(Sims() + "gamma.sim"));
    sim.m_PathName.clear();
}

TEST_F(Documents, DestructionSavesASimulationThatHasAFile)
{
    {
        CSimulation sim;
        ASSERT_TRUE(sim.Save(Sims() + "d.sim", false, false));
        sim.m_Seed2 = 9;
    }
    CSimulation back;
    ASSERT_TRUE(back.Load(Sims() + "d.sim"));
    EXPECT_EQ(back.m_Seed2, 9);
    back.m_PathName.clear();
}

TEST_F(Documents, NewSimulationDefaults)
{
    CSimulation sim(1, 1, 1, true);
    EXPECT_EQ(sim.GetName(), "Simulation0001");
    ASSERT_EQ(sim.m_Layers.size(), 1u);
    const CLayer& l = *sim.m_Layers[0];
    EXPECT_EQ(l.m_Name, "Silicio");
    ASSERT_EQ(l.m_Cells.size(), 2u);
    EXPECT_EQ(l.m_Cells[1]->m_X, 0.25);
    EXPECT_EQ(l.m_Cells[1]->m_Centring, 5);
    EXPECT_EQ(l.m_Cells[1]->m_Symbol1, "Si");
    EXPECT_EQ(l.m_Cells[1]->m_Symbol2, "Undefined");
    EXPECT_EQ(l.m_Cells[1]->m_Atom1, 0);
    ASSERT_EQ(sim.m_SubImps.size(), 1u);
    EXPECT_EQ(sim.m_SubImps[0]->m_Projectiles, std::vector<std::int32_t>{0});
    EXPECT_EQ(sim.m_SubImps[0]->m_RS0, std::vector<double>{1.85});
    EXPECT_TRUE(sim.m_SubImps[0]->m_DoseDistribution.empty());
    EXPECT_EQ(sim.m_SpecPots.size(), 1u);
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
    EXPECT_EQ(sim.m_Run->GetHostText(), "Local");
    EXPECT_FALSE(sim.m_Run->Stop(true));
    CSimulation second;
    EXPECT_EQ(second.GetName(), "Simulation0002");
    EXPECT_EQ(sim.FindElementIndex("Si"), 0);
}

TEST_F(Documents, RunFileListsMissingEmptyOrUnreadable)
{
    ASSERT_TRUE(kyt::WriteTextFileAtomic(m_dir / "data/tbldefup.dat", "a.bin\r\nb.bin\r\n", nullptr));
    std::filesystem::create_directories(m_dir / "data/tbldefdw.dat"); // cannot be read as a file
    CSimulation sim(0, 0, 0, true);
    EXPECT_EQ(sim.m_Run->m_TablesUpList.Names(), (std::vector<std::string>{"a.bin", "b.bin"}));
    EXPECT_EQ(sim.m_Run->m_ResultsSkipList.GetCount(), 0u); // missing: silent
    EXPECT_EQ(sim.m_Run->m_TablesDownList.GetCount(), 0u);
    const auto msgs = m_ui.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].text.find("tbldefdw.dat"), std::string::npos);
    EXPECT_EQ(sim.m_Run->m_TablesUpList.Find("B.BIN"), 1);
}

TEST_F(Documents, RunSettingsAreLimitedOnLoading)
{
    struct Case {
        std::uint32_t stored;
        std::uint32_t loaded;
    } cases[] = {{500, 1000}, {400000, 300000}, {1000, 1000}, {300000, 300000}, {0, 1000}};
    for (const auto& c : cases) {
        CSimRun run;
        run.m_DownloadInterval = c.stored;
        CArchive out;
        run.Serialize(out);
        CSimRun back;
        CArchive in(out.Buffer());
        back.Serialize(in);
        EXPECT_EQ(back.m_DownloadInterval, c.loaded) << c.stored;
    }
    // Texts for the settings record keep at most 49 bytes, whole characters only.
    CArchive out;
    CSimRun run;
    run.m_Settings.HostName[0] = 0;
    run.Serialize(out);
    Bytes b = out.Buffer();
    // Replace the empty host (after the lists, four folders and the interval) with 60 'é'.
    const size_t hostAt = 2 * 3 + (1 + 5) + (1 + 11) + 1 + 1 + 4;
    ASSERT_EQ(b[hostAt], std::byte{0});
    Bytes patched(b.begin(), b.begin() + static_cast<long>(hostAt));
    patched.push_back(std::byte{60});
    for (int i = 0; i < 60; ++i) patched.push_back(std::byte{0xE9});
    patched.insert(patched.end(), b.begin() + static_cast<long>(hostAt) + 1, b.end());
    CSimRun back;
    CArchive in(patched);
    back.Serialize(in);
    std::string expected;
    for (int i = 0; i < 24; ++i) expected += "é"; // 48 bytes; a 25th would need 50
    EXPECT_EQ(std::string(back.m_Settings.HostName), expected);
}

TEST_F(Documents, ResultListAnnouncesAddsUpdatesAndRemovals)
{
    RecordingEvents events;
    SetDocumentEvents(&events);
    CSimulation sim;
    CResultsList& r = *sim.m_Results;
    r.m_Folder = m_dir.Path();
    ASSERT_TRUE(kyt::WriteTextFileAtomic(m_dir / "Ion.01.dat", "1\n", nullptr));
    EXPECT_TRUE(r.Add("Ion.01.dat"));
    EXPECT_FALSE(r.Add("ION.01.DAT"));
    EXPECT_EQ(r.GetCount(), 1u);
    EXPECT_TRUE(r.Remove(r.GetAt(0), true));
    EXPECT_FALSE(kyt::FileExists(m_dir / "Ion.01.dat"));
    CSimResult stranger("x");
    EXPECT_FALSE(r.Remove(&stranger, false));
    SetDocumentEvents(nullptr);
    EXPECT_EQ(events.calls, (std::vector<std::string>{"added", "updated Ion.01.dat", "removed Ion.01.dat"}));
}

// A result's name is one plain file name: no separator of either system,
// no control character, no NUL, not "." or "..". The list of a ".sim" holds
// only such names once loaded, whatever the file held, and takes no other:
// read back as a path or as lines, another name could name a file outside
// the simulation's folder or another file in it (here the user's own
// "mine.dat", which the loaded list must not offer to delete).
TEST_F(Documents, AResultNameIsOnePlainFileName)
{
    struct Case
    {
        std::string name;
        bool plain;
    };
    const std::string folder = m_dir / "Rs/";
    const Case cases[] = {
        {"Histo1D.01_01", true},
        {".Histo1D.02_03", true},
        {"a b.dat", true},
        {"ñandú.dat", true},
        {"", false},
        {".", false},
        {"..", false},
        {"x\nmine.dat", false},
        {"mine.dat\r", false},
        {"mine\t.dat", false},
        {"mine.dat\x7f", false},
        {std::string("mine.dat\0junk", 13), false},
        {"../Rs/mine.dat", false},
        {"sub\\mine.dat", false},
        {folder + "mine.dat", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsResultName(c.name), c.plain) << c.name;

    // The list stored with stand-ins of the same lengths, then the stand-ins
    // replaced by each name in the stored bytes.
    ASSERT_TRUE(kyt::MakeFolders(folder, nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(folder + "mine.dat", "# mine\n", nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(folder + "Histo1D.01_01", "1 2\n", nullptr));
    RecordingEvents events;
    SetDocumentEvents(&events);
    CResultsList stored;
    stored.m_Folder = folder;
    std::vector<std::pair<std::string, std::string>> standIns;
    for (const Case& c : cases) {
        if (c.plain || c.name.size() < 2) continue;
        std::string standIn(c.name.size(), '#');
        standIn[0] = static_cast<char>('A' + standIns.size());
        ASSERT_TRUE(stored.Add(standIn));
        standIns.emplace_back(standIn, c.name);
        // And no other name is taken at all.
        EXPECT_FALSE(stored.Add(c.name)) << c.name;
    }
    ASSERT_TRUE(stored.Add("Histo1D.01_01"));
    SetDocumentEvents(nullptr);
    EXPECT_EQ(events.calls.size(), standIns.size() + 1) << "a refused name is not announced";
    CArchive out;
    stored.Serialize(out);
    std::string bytes(reinterpret_cast<const char*>(out.Buffer().data()), out.Buffer().size());
    for (const auto& [standIn, name] : standIns) {
        const size_t at = bytes.find(standIn);
        ASSERT_NE(at, std::string::npos) << standIn;
        bytes.replace(at, standIn.size(), name);
    }
    const std::vector<std::byte> patched(reinterpret_cast<const std::byte*>(bytes.data()),
                                         reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
    CResultsList loaded;
    CArchive in(patched);
    loaded.Serialize(in);
    EXPECT_EQ(loaded.Names(), std::vector<std::string>{"Histo1D.01_01"});
    EXPECT_EQ(loaded.m_Folder, folder);
}

TEST_F(Documents, GraphModel)
{
    CGraphsList graphs;
    EXPECT_EQ(graphs.NewGraph2D("/data/run1/Ion.01.dat"), nullptr); // the preview was cancelled
    EXPECT_TRUE(graphs.m_Graphs.empty());
    m_ui.SetModalHandler([](kyt::IModalDialog&) { return kyt::MsgResult::Ok; });
    CGraph* g = graphs.NewGraph2D("/data/run1/Ion.01.dat");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_Name, "Graphic 0000");
    EXPECT_EQ(graphs.NewGraph3D("/data/run1/Ion.01.histo3D.bin")->m_Name, "Graphic3D 0001");
    CSimpleGraph* s = g->m_Series[0].get();
    s->m_YColumn = 3;
    EXPECT_EQ(s->GetName(), "run1/Ion.01.dat [1:3]");
    s->m_DataFile = "Ion.01.dat";
    EXPECT_EQ(s->GetName(), "/Ion.01.dat [1:3]");
    EXPECT_FALSE(s->ChooseColumns(true)); // OK without a change
    EXPECT_TRUE(s->ChooseColumns(false));
    EXPECT_TRUE(g->UsesFile("Ion.01.dat"));
    EXPECT_TRUE(g->RemoveSeries(s));
    EXPECT_FALSE(g->RemoveSeries(s));
    EXPECT_TRUE(graphs.RemoveGraph(g));
    EXPECT_FALSE(graphs.RemoveGraph(g));
    EXPECT_EQ(graphs.m_Graphs.size(), 1u);
}

} // namespace

namespace {

TEST(ResultsList, WorkersAddingTheSameNamesListEachOnce)
{
    CResultsList list;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) list.Add("r" + std::to_string(i) + ".dat");
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(list.GetCount(), 50u);
}

} // namespace
