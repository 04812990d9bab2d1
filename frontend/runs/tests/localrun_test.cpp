#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <csignal>
#include <functional>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <sys/wait.h>

#include "earlierresults.h"
#include "folders.h"
#include "localrun.h"
#include "runcontrol.h"
#include "runtesthelpers.h"
#include "runtexts.h"
#include "scratch.h"
#include "simulation.h"
#include "stringtable.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(kyt::ReadFileText(path, text, nullptr)) << path;
    return text;
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class LocalRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kyt::ResetStringTable();
        kyt::ResetFolders();
        ASSERT_TRUE(kyt::InitWorkingFolder(work.Path()));
        // The simulation's parameter file is the stand-in simulator's script.
        m_previousWriter = SetInputFileWriter([this](const CSimulation&, const std::string& path) {
            return !failSave && kyt::WriteTextFileAtomic(path, script, nullptr);
        });
        ui.SetModalHandler([this](kyt::IModalDialog& dialog) {
            sheets.emplace_back(dialog.DialogName());
            return sheetAnswer;
        });
        bus.SetHandler([this](const CAppMessage& m) {
            // As the frame does: a message about a simulation no longer open is dropped.
            const bool open = std::any_of(sims.begin(), sims.end(), [&](const auto& s) { return s.get() == m.simulation; });
            if (open && m.id == WM_SIM_FINISHED) finishedAnswers.push_back(control->OnRunFinished(*m.simulation));
        });
        control = std::make_unique<CRunControl>(&bus);
    }

    void TearDown() override
    {
        control.reset(); // releases every run before its simulation goes
        sims.clear();
        SetInputFileWriter(m_previousWriter);
        kyt::ResetFolders();
    }

    CSimulation& NewSimulation(const std::string& name)
    {
        auto sim = std::make_unique<CSimulation>(0, 0, 0, false);
        sim->m_Name = name;
        sim->m_PathName = work / ("sims/" + name + ".sim");
        sim->m_Run->m_Version.m_Executable = FAKESIM_PATH;
        sim->m_Run->m_DownloadInterval = 1000;
        sims.push_back(std::move(sim));
        return *sims.back();
    }

    // Runs the message loop until the simulation's run has ended.
    bool PumpToEnd(CSimulation& sim, int timeoutMs = 60000)
    {
        const int before = bus.Count(WM_SIM_FINISHED);
        return bus.PumpUntil(
            [&] { return bus.Count(WM_SIM_FINISHED) > before && !control->Controller(sim).HasWorkers(); },
            timeoutMs);
    }

    // Runs the message loop until the simulator has written its first output.
    bool PumpToFirstOutput()
    {
        return bus.PumpUntil([&] {
            for (const auto& r : bus.Handled())
                if (r.fromWorker && r.message.id == WM_OUTPUT_ARRIVED) return true;
            return false;
        });
    }

    std::string Sims(const std::string& rest) const { return work / ("sims/" + rest); }

    ScratchFolder work;
    kyt::CRecordingUIService ui;
    kyt::ScopedUIService scope{ui};
    CResultCounter counter;
    CQueuedBus bus;
    std::vector<std::unique_ptr<CSimulation>> sims;
    std::unique_ptr<CRunControl> control;

    std::string script = "exit=0\n";
    bool failSave = false;
    kyt::MsgResult sheetAnswer = kyt::MsgResult::Ok;
    std::vector<std::string> sheets;
    std::vector<bool> finishedAnswers;

private:
    InputFileWriter m_previousWriter;
};

} // namespace

// A five-second run collected every second: files are fetched while they
// change, once when they do not, the skip-listed one only at the end, and the
// final round and the tables follow the simulator's end.
TEST_F(LocalRunTest, RunCollectsResultsWhileRunningAndCompletelyAtTheEnd)
{
    script = "results=1\nduration_ms=5000\nstep_ms=250\ntable=T01.tbl\nstdout=started\n";
    CSimulation& sim = NewSimulation("Boro5k");
    CSimRun& run = *sim.m_Run;
    run.m_ResultsSkipList.AddTail("SKIPPED.DAT"); // lists match ignoring case
    run.m_TablesDownList.AddTail("t01.TBL");
    run.m_TablesUpList.AddTail("N01.den");
    ASSERT_TRUE(kyt::MakeFolders(Sims("Tables/"), nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(Sims("Tables/N01.den"), "density\n", nullptr));
    ASSERT_TRUE(kyt::WriteTextFileAtomic(Sims("Tables/N02.den"), "not listed\n", nullptr));

    ASSERT_TRUE(control->Start(sim));
    EXPECT_EQ(run.m_State, CSimRun::Running);
    EXPECT_EQ(run.GetStatusText(), "Simulando");
    EXPECT_EQ(sheets, std::vector<std::string>{"CSimInitPSht"});
    EXPECT_FALSE(control->Start(sim)) << "a second start while the run lives";
    ASSERT_TRUE(PumpToEnd(sim));

    EXPECT_EQ(run.m_State, CSimRun::Finished);
    EXPECT_EQ(run.GetStatusText(), "Finalizada");
    EXPECT_EQ(finishedAnswers, std::vector<bool>{true});
    EXPECT_EQ(run.m_Duration, run.m_EndTime - run.m_StartTime);
    EXPECT_GE(run.m_Duration, 4);

    // One output notice from the start itself, before anything a worker said.
    const auto handled = bus.Handled();
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.front().message.id, WM_OUTPUT_ARRIVED);
    EXPECT_FALSE(handled.front().fromWorker);
    EXPECT_EQ(std::count_if(handled.begin(), handled.end(),
                            [](const auto& r) { return !r.fromWorker; }),
              1);
    EXPECT_EQ(bus.Count(WM_SIM_FINISHED), 1);

    // Each name is added once; later fetches are updates.
    std::vector<std::string> names = sim.m_Results->Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.dat", "fixed.dat", "growing.dat", "rewrite.dat", "skipped.dat"}));
    EXPECT_EQ(counter.Added(), 5);
    EXPECT_EQ(counter.Updated("fixed.dat"), 0) << "an unchanged file is fetched once";
    EXPECT_EQ(counter.Updated("empty.dat"), 0);
    EXPECT_EQ(counter.Updated("skipped.dat"), 0) << "skip-listed: only the final round takes it";
    EXPECT_GE(counter.Updated("rewrite.dat"), 2) << "a rewrite of the same size is fetched again";
    // The simulator writes for five seconds and is collected every second:
    // about five rounds while it runs, then the final one.
    const int rounds = 1 + counter.Updated("growing.dat");
    EXPECT_GE(rounds, 4);
    EXPECT_LE(rounds, 8);

    // The simulation's folder holds exactly what the simulator wrote.
    const std::string resultFolder = Sims("kyt/DBoro5k.in/");
    EXPECT_EQ(sim.m_Results->m_Folder, Sims("Boro5k/"));
    for (const auto& name : names)
        EXPECT_EQ(ReadAll(Sims("Boro5k/" + name)), ReadAll(resultFolder + name)) << name;

    // Inputs in the run folder; the listed table up, the one fetched home.
    struct stat st{};
    ASSERT_EQ(::stat(Sims("kyt/fakesim").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(ReadAll(Sims("kyt/Boro5k.in")), script);
    EXPECT_TRUE(kyt::FileExists(Sims("kyt/Tables/N01.den")));
    EXPECT_FALSE(kyt::FileExists(Sims("kyt/Tables/N02.den")));
    EXPECT_EQ(ReadAll(Sims("Tables/T01.tbl")), "table T01.tbl\n");

    EXPECT_EQ(control->OutputBuffer(sim, 1)->Snapshot(), " started\n");
    EXPECT_EQ(control->OutputBuffer(sim, 2)->Snapshot(), " ");
}

// Files the simulator had while it ran but removed before it ended are not
// results of the run, however many collections saw them.
TEST_F(LocalRunTest, ResultsAreWhatTheSimulatorLeftWhenItEnded)
{
    script = "results=1\nscratch=1\nduration_ms=2500\nstep_ms=250\n";
    CSimulation& sim = NewSimulation("Scratch");
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToEnd(sim));
    EXPECT_EQ(sim.m_Run->m_State, CSimRun::Finished);

    std::vector<std::string> names = sim.m_Results->Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.dat", "fixed.dat", "growing.dat", "rewrite.dat", "skipped.dat"}));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(Sims("Scratch/")))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, names) << "the simulation's folder holds no file the simulator removed";
}

// A re-run that ends well replaces the earlier results as a whole: those it
// did not write again go, though the simulator left them in its result
// folder, and stay gone; what no run brought (the user's files, the
// simulation's own) stays byte for byte. What earlier runs brought is known
// from the result list and from the record of the last run that ended well,
// so a list that was never saved with the results does not keep them. A run
// that fails puts the folder back as it was, record included; so does one
// whose record cannot be written, which fails.
TEST_F(LocalRunTest, AReRunLeavesOnlyItsOwnResultsAndWhatNoRunBrought)
{
    const std::vector<std::string> written = {"empty.dat", "fixed.dat", "growing.dat", "rewrite.dat",
                                              "skipped.dat"};
    const std::map<std::string, std::string> users = {{"NuevosParametros.txt", "Pasos INT 5\n"},
                                                      {"mine.dat", "# the user's notes\n"},
                                                      {"fixed.dat.old", "1 2\n"}};
    const auto filesOf = [&](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            files[e.path().filename().string()] = ReadAll(e.path());
        return files;
    };
    const auto listed = [](const CSimulation& sim) {
        std::vector<std::string> names = sim.m_Results->Names();
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Case
    {
        const char* what;
        bool listForgotten; // the list as loaded from a ".sim" saved before the first run ended
        std::string rerun;
        const char* state;
        bool keepsEarlier; // the folder after the re-run is the one before it
        bool recordBlocked = false; // a folder stands where the record goes
    };
    const Case cases[] = {
        {"re-run that writes nothing", false, "exit=0\n", "Finalizada", false},
        {"its list never saved", true, "exit=0\n", "Finalizada", false},
        {"re-run that fails", false, "results=1\nexit=3\n", "Parada", true},
        {"record that cannot be written", false, "exit=0\n", "Parada", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("Re") + std::to_string(&c - cases);
        const std::string folder = Sims(name + "/");
        const std::string record = CEarlierResults::RecordFileFor(folder);
        CSimulation& sim = NewSimulation(name);
        script = "results=1\n";
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        ASSERT_EQ(sim.m_Run->GetStatusText(), "Finalizada");
        ASSERT_EQ(listed(sim), written);
        EXPECT_EQ(ReadAll(record), "empty.dat\nfixed.dat\ngrowing.dat\nrewrite.dat\nskipped.dat\n");
        for (const auto& [file, bytes] : users)
            ASSERT_TRUE(kyt::WriteTextFileAtomic(folder + file, bytes, nullptr));
        if (c.listForgotten) sim.m_Results->DeleteAll();
        if (c.recordBlocked) {
            fs::remove(record);
            ASSERT_TRUE(kyt::MakeFolders(record + "/", nullptr));
        }
        const auto before = filesOf(folder);
        const std::string recordBefore = c.recordBlocked ? std::string() : ReadAll(record);
        const std::vector<std::string> listBefore = listed(sim);

        script = c.rerun;
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        EXPECT_EQ(sim.m_Run->GetStatusText(), c.state) << control->OutputBuffer(sim, 2)->Snapshot();
        if (c.keepsEarlier) {
            EXPECT_EQ(filesOf(folder), before);
            EXPECT_EQ(listed(sim), listBefore);
            if (!c.recordBlocked) {
                EXPECT_EQ(ReadAll(record), recordBefore);
                continue;
            }
            const std::string err = control->OutputBuffer(sim, 2)->Snapshot();
            EXPECT_EQ(CountOf(err, "No se pueden traer los resultados: " + record + ": "), 1) << err;
            EXPECT_EQ(CountOf(err, "No se han conservado los resultados de esta ejecución"), 1) << err;
            continue;
        }
        // The simulator's folder still holds the first run's files.
        EXPECT_TRUE(kyt::FileExists(Sims("kyt/D" + name + ".in/fixed.dat")));
        EXPECT_EQ(filesOf(folder), users);
        EXPECT_EQ(listed(sim), std::vector<std::string>{});
        EXPECT_EQ(ReadAll(record), "");
        // Once gone, an earlier run's file left in the simulator's folder is
        // not brought back by a later run.
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada");
        EXPECT_EQ(filesOf(folder), users);
        EXPECT_EQ(listed(sim), std::vector<std::string>{});
    }
}

namespace {

// A folder on another file system (tmpfs), removed with the test.
class CTmpfsFolder
{
public:
    CTmpfsFolder()
    {
        std::string pattern = "/dev/shm/kyt-test-XXXXXX";
        if (::mkdtemp(pattern.data())) m_path = pattern + "/";
    }
    ~CTmpfsFolder()
    {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    CTmpfsFolder(const CTmpfsFolder&) = delete;
    CTmpfsFolder& operator=(const CTmpfsFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

// Wherever the simulator's results folder lies, a re-run lists and keeps
// only what it wrote. Two sub-implants' profiles, then a re-run without the
// second one, run at once (times within the same second as the first run's
// files), then again: the second profile, left in the results folder,
// neither stays nor comes back; the user's files stay byte for byte. Each
// run writes its files with the same bytes (same sizes) as the one before.
TEST_F(LocalRunTest, AReRunLeavesOnlyItsOwnResultsWhereverItsResultsFolderLies)
{
    struct stat shm{}, scratch{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work.Path().c_str(), &scratch) != 0 || shm.st_dev == scratch.st_dev)
        GTEST_SKIP() << "no /dev/shm on another file system than " << work.Path();
    enum class Link { None, ResultsFolder, RunFolder };
    struct Case
    {
        const char* what;
        Link link;
    };
    const Case cases[] = {
        {"in the run folder", Link::None},
        {"results folder linked to another file system", Link::ResultsFolder},
        {"run folder linked to another file system", Link::RunFolder},
    };
    const std::string both = "files=Histo1D.01_01,Histo1D.02_01,Parameters.out\n";
    const std::string first = "files=Histo1D.01_01,Parameters.out\n";
    const std::vector<std::string> bothNames = {"Histo1D.01_01", "Histo1D.02_01", "Parameters.out"};
    const std::vector<std::string> firstNames = {"Histo1D.01_01", "Parameters.out"};
    const std::map<std::string, std::string> users = {{"NuevosParametros.txt", "Pasos INT 5\n"},
                                                      {"mine.dat", "# the user's notes\n"}};
    const auto folderFiles = [](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            files[e.path().filename().string()] = ReadAll(e.path());
        return files;
    };
    const auto listed = [](const CSimulation& sim) {
        std::vector<std::string> names = sim.m_Results->Names();
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTmpfsFolder elsewhere;
        ASSERT_FALSE(elsewhere.Path().empty());
        const std::string name = std::string("Where") + std::to_string(&c - cases);
        CSimulation& sim = NewSimulation(name);
        std::string results = Sims("kyt/D" + name + ".in/");
        if (c.link == Link::ResultsFolder) {
            ASSERT_TRUE(kyt::MakeFolders(Sims("kyt/"), nullptr));
            fs::create_directory_symlink(elsewhere.Path(), Sims("kyt/D" + name + ".in"));
        } else if (c.link == Link::RunFolder) {
            // The simulator runs from the run folder.
            struct statvfs options{};
            if (::statvfs("/dev/shm", &options) == 0 && (options.f_flag & ST_NOEXEC)) {
                std::cout << "skipped (/dev/shm runs no program): " << c.what << "\n";
                continue;
            }
            fs::create_directory_symlink(elsewhere.Path(), Sims("run" + name));
            sim.m_Run->m_RemotePath = "run" + name + "/";
            results = Sims("run" + name + "/D" + name + ".in/");
        }
        const std::string folder = Sims(name + "/");

        script = both;
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        ASSERT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << control->OutputBuffer(sim, 2)->Snapshot();
        ASSERT_EQ(listed(sim), bothNames);
        struct stat st{};
        ASSERT_EQ(::stat((results + "Histo1D.02_01").c_str(), &st), 0);
        EXPECT_EQ(st.st_dev == scratch.st_dev, c.link == Link::None) << "where the simulator wrote";
        for (const auto& [file, bytes] : users)
            ASSERT_TRUE(kyt::WriteTextFileAtomic(folder + file, bytes, nullptr));

        std::map<std::string, std::string> expected = users;
        for (const std::string& file : firstNames) expected[file] = file + "\n";
        script = first;
        for (const char* run : {"re-run", "re-run again"}) {
            SCOPED_TRACE(run);
            ASSERT_TRUE(control->Start(sim));
            ASSERT_TRUE(PumpToEnd(sim));
            EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << control->OutputBuffer(sim, 2)->Snapshot();
            EXPECT_EQ(listed(sim), firstNames);
            EXPECT_EQ(folderFiles(folder), expected);
            EXPECT_EQ(ReadAll(CEarlierResults::RecordFileFor(folder)), "Histo1D.01_01\nParameters.out\n");
            EXPECT_TRUE(kyt::FileExists(results + "Histo1D.02_01")) << "the results folder is the simulator's";
        }
        for (const std::string& link : {Sims("kyt/D" + name + ".in"), Sims("run" + name)})
            if (fs::is_symlink(link)) fs::remove(link);
    }
}

// A file name that is not one plain name is never listed, kept, recorded or
// removed, wherever it comes from: a results folder (the simulator or
// anyone else can make a name with a line end), or a damaged record of the
// earlier runs. Read back as lines, such a name would name the user's own
// "mine.dat", which must stay byte for byte through a re-run that ends well.
// The run's standard error says once which name it left.
TEST_F(LocalRunTest, ANameThatIsNotPlainIsNeverListedKeptOrRemoved)
{
    struct Case
    {
        const char* what;
        std::string written;      // also written by the simulator, "%XX" for a byte
        std::string recordLine;   // added to the record after the first run
        std::string shown;        // the skipped name as standard error shows it
    };
    const std::string userFile = "# the user's notes\n";
    const Case cases[] = {
        {"line feed", "x%0Amine.dat", "", "\"x\\x0amine.dat\""},
        {"carriage return", "mine.dat%0D", "", "\"mine.dat\\x0d\""},
        {"another control character", "mine%09.dat", "", "\"mine\\x09.dat\""},
        {"carriage return in the record", "", "mine.dat\r\n", ""},
        {"NUL in the record", "", std::string("mine.dat\0junk\n", 14), ""},
        {"dot-dot in the record", "", "..\n", ""},
        {"absolute path in the record", "", "@folder@mine.dat\n", ""},
        {"separator in the record", "", "../@name@/mine.dat\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("Names") + std::to_string(&c - cases);
        const std::string folder = Sims(name + "/");
        const std::string record = CEarlierResults::RecordFileFor(folder);
        CSimulation& sim = NewSimulation(name);
        // Two collections while it runs and the final one: the name is seen
        // three times, and said once.
        script = "files=Histo1D.01_01" + (c.written.empty() ? "" : "," + c.written) + "\nduration_ms=2500\n";
        std::string lastErr;
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            ASSERT_TRUE(control->Start(sim));
            ASSERT_TRUE(PumpToEnd(sim));
            lastErr = control->OutputBuffer(sim, 2)->Snapshot();
            ASSERT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << lastErr;
            EXPECT_EQ(sim.m_Results->Names(), std::vector<std::string>{"Histo1D.01_01"});
            const std::string skipped = c.shown.empty() ? std::string("Se ha dejado en la carpeta de resultados")
                                                        : "Se ha dejado en la carpeta de resultados el fichero " +
                                                              c.shown + ": su nombre no es un nombre de fichero simple\r\n";
            EXPECT_EQ(CountOf(lastErr, skipped), c.shown.empty() ? 0 : 1) << lastErr;
            EXPECT_EQ(ReadAll(record), "Histo1D.01_01\n");
            if (run == 2) break;
            ASSERT_TRUE(kyt::WriteTextFileAtomic(folder + "mine.dat", userFile, nullptr));
            std::string line = c.recordLine;
            for (const auto& [tag, value] : {std::pair<std::string, std::string>{"@folder@", folder}, {"@name@", name}})
                if (const size_t at = line.find(tag); at != std::string::npos) line.replace(at, tag.size(), value);
            ASSERT_TRUE(kyt::WriteTextFileAtomic(record, ReadAll(record) + line, nullptr));
        }
        EXPECT_EQ(ReadAll(folder + "mine.dat"), userFile);
        std::set<std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().filename().string());
        EXPECT_EQ(files, (std::set<std::string>{"Histo1D.01_01", "mine.dat"})) << "nothing of another name came";
    }
}

// A stop ends the simulator and the run as stopped, without the final
// collection or the tables; a second stop is refused.
TEST_F(LocalRunTest, StopEndsTheRunStopped)
{
    script = "results=1\ntable=T01.tbl\nstdout=started\nhang=1\n";
    for (const bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "waiting" : "not waiting");
        CSimulation& sim = NewSimulation(wait ? "StopWait" : "StopNoWait");
        sim.m_Run->m_TablesDownList.AddTail("T01.tbl");
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToFirstOutput());
        finishedAnswers.clear();

        ASSERT_TRUE(control->Stop(sim, wait));
        EXPECT_FALSE(control->Stop(sim, false)) << "a second stop";
        if (!wait) {
            EXPECT_EQ(sim.m_Run->GetStatusText(), "Simulando") << "until the end arrives";
            ASSERT_TRUE(PumpToEnd(sim));
            EXPECT_EQ(finishedAnswers, std::vector<bool>{true});
        } else {
            EXPECT_FALSE(control->Controller(sim).HasWorkers());
            bus.PumpUntil([&] { return !finishedAnswers.empty(); });
            EXPECT_EQ(finishedAnswers, std::vector<bool>{false}) << "the end was recorded by the stop";
        }
        EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
        EXPECT_FALSE(kyt::FileExists(Sims("Tables/T01.tbl"))) << "a stop fetches no tables";
        EXPECT_FALSE(control->Stop(sim, true));
    }
}

// Any end but a clean exit 0 leaves the run stopped, with one standard-error
// line that gives the status (codes above 255 arrive as their low 8 bits).
TEST_F(LocalRunTest, SimulatorExitStatusDecidesTheEnd)
{
    struct Case
    {
        const char* name;
        std::string script;
        std::string envScript; // written into the working folder when not empty
        const char* state;
        std::vector<std::string> errLines; // each found exactly once in standard error
    };
    const Case cases[] = {
        {"Clean", "results=1\n", "", "Finalizada", {}},
        {"Three", "exit=3\n", "", "Parada", {"estado de salida 3\r\n"}},
        {"Code300", "exit=300\n", "", "Parada", {"estado de salida 44: su código de salida es 300"}},
        {"Code600", "results=1\nexit=600\n", "", "Parada", {"estado de salida 88: su código de salida es 600"}},
        // The script is sourced by the shell that then becomes the simulator.
        {"Scripted", "exit=600\n", "touch sourced.mark\n", "Parada", {"estado de salida 88"}},
        {"ScriptedClean", "exit=0\n", "touch sourced.mark\n", "Finalizada", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        CSimulation& sim = NewSimulation(c.name);
        if (!c.envScript.empty()) {
            ASSERT_TRUE(kyt::WriteTextFileAtomic(work / "env.sh", c.envScript, nullptr));
            sim.m_Run->m_EnvironmentScript = work / "env.sh";
            fs::remove(Sims("kyt/sourced.mark"));
        }
        ASSERT_TRUE(control->Start(sim));
        ASSERT_TRUE(PumpToEnd(sim));
        EXPECT_EQ(sim.m_Run->GetStatusText(), c.state);
        const std::string err = control->OutputBuffer(sim, 2)->Snapshot();
        EXPECT_EQ(CountOf(err, "El simulador terminó"), static_cast<int>(c.errLines.size())) << err;
        for (const auto& line : c.errLines)
            EXPECT_EQ(CountOf(err, line), 1) << err;
        if (!c.envScript.empty()) {
            EXPECT_TRUE(kyt::FileExists(Sims("kyt/sourced.mark")));
        }
    }
    // A run that stopped on a failing code keeps none of its results: the
    // simulation's folder is as before the run (it had none), and says so.
    EXPECT_FALSE(kyt::FileExists(Sims("Code600/fixed.dat")));
}

TEST_F(LocalRunTest, SimulatorThatCannotStartEndsTheRunStopped)
{
    CSimulation& sim = NewSimulation("Missing");
    sim.m_Run->m_Version.m_Executable = work / "no-such-simulator";
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToEnd(sim));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
    const std::string err = control->OutputBuffer(sim, 2)->Snapshot();
    EXPECT_EQ(CountOf(err, "Redirect console error: 2\r\n"), 1) << err;
    EXPECT_EQ(CountOf(err, "Cannot prepare " + work / "no-such-simulator"), 1) << err;
}

// The default folders and a relative one, as a local run resolves them:
// under the working folder's "sims/". The set-up keeps the texts as typed, so
// a second start resolves the same folders again instead of nesting them.
TEST_F(LocalRunTest, FoldersResolveUnderSimsAndTheTextsStayAsTyped)
{
    struct Case
    {
        const char* name;
        const char* base; // nullptr: the default
        std::string basePath, tablesPath, resultsPath; // the folders the run uses
        std::string resultsText; // the empty result folder as the set-up fills it in
    };
    const Case cases[] = {
        {"x", nullptr, Sims("kyt/"), Sims("kyt/Tables/"), Sims("kyt/Dx.in/"), "/kyt/Dx.in"},
        {"y", "runs", Sims("runs/"), Sims("kyt/Tables/"), Sims("runs/Dy.in/"), "runs/Dy.in"},
        {"z", "//deep\\\\runs", Sims("deep/runs/"), Sims("kyt/Tables/"), Sims("deep/runs/Dz.in/"), "//deep//runs/Dz.in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimulation& sim = NewSimulation(c.name);
        if (c.base) sim.m_Run->m_RemotePath = c.base;
        const std::string base = sim.m_Run->m_RemotePath, tables = sim.m_Run->m_RemoteTablesPath;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            ASSERT_TRUE(control->Start(sim));
            const CRunSettings& used = control->Controller(sim).Context()->Settings();
            EXPECT_EQ(used.BasePath, c.basePath);
            EXPECT_EQ(used.TablesPath, c.tablesPath);
            EXPECT_EQ(used.ResultsPath, c.resultsPath);
            ASSERT_TRUE(PumpToEnd(sim));
            EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada");
            EXPECT_EQ(sim.m_Run->m_RemotePath, base);
            EXPECT_EQ(sim.m_Run->m_RemoteTablesPath, tables);
            EXPECT_EQ(sim.m_Run->m_RemoteResultsPath, c.resultsText);
        }
    }
}

// What refuses a start leaves the run as it was: no state, buffers,
// messages or workers change.
TEST_F(LocalRunTest, RefusedStartChangesNothing)
{
    struct Case
    {
        const char* what;
        std::string name;
        kyt::MsgResult sheet;
        bool saveFails;
        const char* message; // part of the message shown, or nullptr for none
    };
    const Case cases[] = {
        {"sheet cancelled", "Cancelled", kyt::MsgResult::Cancel, false, nullptr},
        {"save failed", "Unsaved", kyt::MsgResult::Ok, true, nullptr},
        {"name with a blank", "Two words", kyt::MsgResult::Ok, false, "\" \""},
        {"name with a non-ASCII letter", "Año", kyt::MsgResult::Ok, false, "\"ñ\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sheetAnswer = c.sheet;
        failSave = c.saveFails;
        ui.Clear();
        CSimulation& sim = NewSimulation(c.name);
        control->OutputBuffer(sim, 1)->Append("kept", 4);
        const size_t messagesBefore = bus.Handled().size();
        EXPECT_FALSE(control->Start(sim));
        EXPECT_EQ(sim.m_Run->m_State, CSimRun::Stopped);
        EXPECT_EQ(sim.m_Run->m_StartTime, 0);
        EXPECT_EQ(control->OutputBuffer(sim, 1)->Snapshot(), "kept");
        EXPECT_EQ(bus.Handled().size(), messagesBefore);
        EXPECT_FALSE(control->Controller(sim).HasWorkers());
        const auto shown = ui.Messages();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_NE(shown[0].text.find(c.message), std::string::npos) << shown[0].text;
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

// Two simulations must not write into one result folder at once.
TEST_F(LocalRunTest, ResultFolderOfARunningSimulationIsRefused)
{
    script = "stdout=started\nhang=1\n";
    CSimulation& first = NewSimulation("First");
    ASSERT_TRUE(control->Start(first));
    CSimulation& second = NewSimulation("Second");
    second.m_Run->m_RemoteResultsPath = "kyt//DFirst.in";
    EXPECT_FALSE(control->Start(second));
    const auto shown = ui.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("First"), std::string::npos) << shown[0].text;
    EXPECT_EQ(second.m_Run->m_State, CSimRun::Stopped);
    EXPECT_TRUE(control->Stop(first, true));
}

// Freeing a simulation in the middle of its run: the release ends the
// simulator (and what it started, even when it ignores SIGTERM) and returns
// soon; nothing of the run reaches the freed simulation afterwards.
TEST_F(LocalRunTest, ReleasingARunningSimulationEndsItsRun)
{
    script = "results=1\nduration_ms=100000\nstdout=started\nignoreterm=1\ngrandchild=g.pid\npidfile=s.pid\n";
    CSimulation& sim = NewSimulation("Deleted");
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToFirstOutput());
    const pid_t simulator = ReadPid(Sims("kyt/s.pid"));
    const pid_t grandchild = ReadPid(Sims("kyt/g.pid"));
    ASSERT_GT(simulator, 0);
    ASSERT_GT(grandchild, 0);

    const auto start = std::chrono::steady_clock::now();
    control->Release(sim);
    sims.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(ProcessRuns(simulator));
    EXPECT_FALSE(ProcessRuns(grandchild));
    bus.PumpPending(); // whatever the workers posted is dropped
    EXPECT_TRUE(finishedAnswers.empty());
}

TEST(RunNames, OnlyLettersDigitsAndFourMarks)
{
    struct Case
    {
        std::string name;
        std::string bad;
        bool lengthWrong;
    };
    const Case cases[] = {
        {"Simulation0001", "", false},
        {"a.b_c+d-e", "", false},
        {"x", "", false},
        {std::string(100, 'a'), "", false},
        {std::string(101, 'a'), "", true},
        {"", "", true},
        {".hidden", ".", false},
        {"a b", " ", false},
        {"a/b", "/", false},
        {"a'b", "'", false},
        {"a;b", ";", false},
        {"año", "ñ", false},
        {"a\xe2\x82\xac", "\xe2\x82\xac", false}, // the euro sign, three bytes
    };
    for (const Case& c : cases) {
        bool lengthWrong = false;
        EXPECT_EQ(BadNameCharacter(c.name, &lengthWrong), c.bad) << c.name;
        EXPECT_EQ(lengthWrong, c.lengthWrong) << c.name;
    }
}

// In both languages: the program's own Spanish lines, and the English ones
// of the language module.
TEST(ExitStatusLines, GiveTheStatusAndTheCodeItCameFrom)
{
    struct Case
    {
        int waitStatus;
        std::string spanish, english;
    };
    const Case cases[] = {
        {0, "", ""},
        {-1, "", ""},
        {W_EXITCODE(1, 0), "El simulador terminó con el estado de salida 1\r\n", "Simulator exit status 1\r\n"},
        {W_EXITCODE(44, 0),
         "El simulador terminó con el estado de salida 44: su código de salida es 300, del que solo llegan los 8 bits bajos\r\n",
         "Simulator exit status 44: its exit code 300, of which only the low 8 bits arrive\r\n"},
        {W_EXITCODE(151, 0), "", "Simulator exit status 151: its exit code 407, of which only the low 8 bits arrive\r\n"},
        {W_EXITCODE(244, 0), "", "Simulator exit status 244: its exit code 500, of which only the low 8 bits arrive\r\n"},
        {W_EXITCODE(90, 0), "", "Simulator exit status 90: its exit code 602, of which only the low 8 bits arrive\r\n"},
        {W_EXITCODE(0, SIGKILL), "El simulador terminó por la señal 9 (SIGKILL)\r\n", "Simulator ended by signal 9 (SIGKILL)\r\n"},
        {W_EXITCODE(0, SIGTERM), "", "Simulator ended by signal 15 (SIGTERM)\r\n"},
    };
    kyt::ResetStringTable();
    for (const Case& c : cases)
        if (!c.spanish.empty() || c.english.empty()) {
            EXPECT_EQ(ExitStatusLine(c.waitStatus), c.spanish) << c.waitStatus;
        }
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(RUNS_LANG_DIR "/en_EN.run_setup.txt", &error)) << error;
    for (const Case& c : cases)
        EXPECT_EQ(ExitStatusLine(c.waitStatus), c.english) << c.waitStatus;
    EXPECT_EQ(RunOutputText(RunOutputLine::BatchNotEnded, {"B_Si_stdout"}),
              "The batch run has not ended yet (B_Si_stdout holds no exit status)\r\n");
    kyt::ResetStringTable();
    EXPECT_EQ(RunOutputText(RunOutputLine::StatusUnknown),
              "Se desconoce el estado de salida del simulador: la shell remota no lo ha comunicado\r\n");
}

// The run control's own refusals read in English too, with the same
// arguments as the Spanish texts.
TEST(RunControlTexts, TheFolderRefusalsHaveTheirEnglishLines)
{
    kyt::ResetStringTable();
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(RUNS_LANG_DIR "/en_EN.run_setup.txt", &error)) << error;
    EXPECT_EQ(kyt::FormatString(kyt::LoadString(4303), {"/data/res", "B_Si"}),
              "The results folder /data/res is in use by the simulation B_Si, which is running.");
    EXPECT_EQ(kyt::FormatString(kyt::LoadString(4304), {"sims/x"}), "The run folder \"sims/x\" is not valid.");
    kyt::ResetStringTable();
}

// The box of a simulator that failed without an error line, and of a run
// that left ions unfollowed, in English.
TEST(RunControlTexts, TheEndOfRunBoxesHaveTheirEnglishTexts)
{
    kyt::ResetStringTable();
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(RUNS_LANG_DIR "/en_EN.run_texts.txt", &error)) << error;
    EXPECT_EQ(RunMessageText(RunMessage::SimulatorFailed,
                             {RunMessageText(RunMessage::SimulatorLastErrorLine,
                                             {"Simulator exit status 3", "cannot open Tables/B.den"})}),
              "The simulator refused the simulation or failed:\n\nSimulator exit status 3\n"
              "The last it wrote to its error output:\ncannot open Tables/B.den");
    EXPECT_EQ(RunMessageText(RunMessage::IonsNotFollowed, {"# ION NOT FOLLOWED: 6 of the 20 B ions"}),
              "The simulation has ended, but the simulator left ions before they stopped; the results count "
              "them where they were left:\n\n# ION NOT FOLLOWED: 6 of the 20 B ions");
    kyt::ResetStringTable();
}

TEST(SimulatorCommands, ScriptAndExecutableAreQuotedWords)
{
    EXPECT_EQ(SimulatorCommand("/opt/sim/tracker", "", "B_Si"), (std::vector<std::string>{"./tracker", "B_Si.in"}));
    EXPECT_EQ(SimulatorCommand("/opt/sim/my tracker", "/opt/env's.sh", "B_Si"),
              (std::vector<std::string>{"/bin/sh", "-c", ". ./'env'\\''s.sh' && exec ./'my tracker' 'B_Si.in'"}));
}

namespace {

// A transfer worker whose thread never runs: its folder copy is called directly.
struct CopyBench
{
    CopyBench()
        : context(std::make_shared<CRunContext>(CRunSettings{}, nullptr, &results, std::make_shared<CRunOutput>(),
                                                nullptr)),
          worker(context)
    {
        EXPECT_TRUE(kyt::MakeFolders(from, nullptr));
    }
    void Put(const std::string& folder, const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(kyt::WriteTextFileAtomic(folder + name, text, nullptr));
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> n = results.Names();
        std::sort(n.begin(), n.end());
        return n;
    }

    ScratchFolder dir;
    const std::string from = dir / "from/";
    const std::string to = dir / "to/";
    CResultsList results;
    std::shared_ptr<CRunContext> context;
    CLocalResultsThread worker;
};

} // namespace

// Which files a collection copies: the list by name ignoring case, the files
// already there by exact name, size and modification time.
TEST(CopyFolder, ListsMatchIgnoringCaseAndCopiesWhatTheDestinationLacks)
{
    CopyBench b;
    b.Put(b.from, "a.dat", "aa");
    b.Put(b.from, "B.dat", "bb");
    b.Put(b.from, "c.dat", "cc");
    ASSERT_TRUE(kyt::MakeFolders(b.from + "sub/", nullptr)); // folders are not copied
    CFileNameList list;
    list.AddTail("b.DAT");

    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, &list, true, true), 2);
    EXPECT_EQ(b.Listed(), (std::vector<std::string>{"a.dat", "c.dat"}));
    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, &list, false, false), 1) << "an include list";
    EXPECT_TRUE(kyt::FileExists(b.to + "B.dat"));
    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, nullptr, true, true), 0) << "everything is there already";
    EXPECT_FALSE(kyt::FolderExists(b.to + "sub"));

    // A same-size rewrite has a new modification time; another letter case
    // is another file.
    const auto mtime = fs::last_write_time(b.from + "a.dat");
    b.Put(b.from, "a.dat", "AA");
    fs::last_write_time(b.from + "a.dat", mtime + std::chrono::seconds(1));
    b.Put(b.to, "C.dat", "cc");
    fs::remove(b.to + "c.dat");
    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, nullptr, true, true), 2);
    EXPECT_EQ(ReadAll(b.to + "a.dat"), "AA");
    EXPECT_EQ(ReadAll(b.to + "c.dat"), "cc");
    EXPECT_EQ(fs::last_write_time(b.to + "a.dat"), fs::last_write_time(b.from + "a.dat"));
}

// The simulator writes each file under a temporary name made by mkostemp
// from the target's name + ".tmpXXXXXX" and renames it into place.
TEST(CopyFolder, FilesInTheMakingAreNeverCopiedOrListed)
{
    CopyBench b;
    b.Put(b.from, "Histo1D.01_02", "done");
    std::string temp = b.from + "Histo1D.01_02.tmpXXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    b.Put(b.from, "notes.tmp", "a result");     // not the simulator's form:
    b.Put(b.from, "plan.tmpfile", "a result");  // copied as any result
    b.Put(b.from, "x.tmpAB-12C", "a result");

    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, nullptr, true, true), 4);
    EXPECT_EQ(b.Listed(), (std::vector<std::string>{"Histo1D.01_02", "notes.tmp", "plan.tmpfile", "x.tmpAB-12C"}));
    EXPECT_FALSE(kyt::FileExists(b.to + kyt::FileNameOf(temp)));
    CFileNameList include;
    include.AddTail(kyt::FileNameOf(temp));
    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, &include, false, false), 0) << "not even when a list names it";

    struct Case { const char* name; bool temporary; };
    const Case cases[] = {{"Histo1D.01_02.tmpBGqLjQ", true}, {"a.tmp012345", true}, {".tmpBGqLjQ", false},
                          {"a.tmpBGqLj", false}, {"a.tmpBGqLjQ7", false}, {"a.TMPBGqLjQ", false},
                          {"a.tmpBG_LjQ", false}, {"a.dat", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSimulatorTemporary(c.name), c.temporary) << c.name;
}

// A result the simulator removed before it ended leaves the list and the
// simulation's folder; results listed before this run stay.
TEST(CopyFolder, ResultsThatVanishedAreDroppedAtTheEnd)
{
    CopyBench b;
    ASSERT_TRUE(kyt::MakeFolders(b.to, nullptr));
    b.Put(b.to, "earlier.dat", "an earlier run's");
    b.results.Add("earlier.dat");
    b.Put(b.from, "kept.dat", "k");
    b.Put(b.from, "scratch.dat", "s");
    ASSERT_EQ(b.worker.CopyFolder(b.from, b.to, nullptr, true, true), 2);
    EXPECT_EQ(b.worker.DropVanishedResults(b.from, b.to), 0) << "everything is still there";

    fs::remove(b.from + "scratch.dat");
    EXPECT_EQ(b.worker.DropVanishedResults(b.from, b.to), 1);
    EXPECT_EQ(b.Listed(), (std::vector<std::string>{"earlier.dat", "kept.dat"}));
    EXPECT_FALSE(kyt::FileExists(b.to + "scratch.dat"));
    EXPECT_TRUE(kyt::FileExists(b.to + "kept.dat"));
    EXPECT_TRUE(kyt::FileExists(b.to + "earlier.dat"));
    EXPECT_EQ(b.worker.DropVanishedResults(b.from, b.to), 0);
}

TEST(CopyFolder, StopEndsTheCopyAfterTheCurrentFile)
{
    CopyBench b;
    for (const char* name : {"1.tbl", "2.tbl", "3.tbl"})
        b.Put(b.from, name, name);
    b.context->StopEvent.Set();
    EXPECT_EQ(b.worker.CopyFolder(b.from, b.to, nullptr, true, false), 1);
}

TEST(CopyFileReplacing, KeepsModeAndTimesAndLeavesNothingOnFailure)
{
    ScratchFolder dir;
    const std::string source = dir / "tool";
    ASSERT_TRUE(kyt::WriteTextFileAtomic(source, "#!/bin/sh\n", nullptr, 0751, true));
    const auto when = fs::last_write_time(source) - std::chrono::hours(24);
    fs::last_write_time(source, when);
    ASSERT_TRUE(kyt::MakeFolders(dir / "run/", nullptr));
    ASSERT_TRUE(CopyFileReplacing(source, dir / "run/tool"));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "run/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(fs::last_write_time(dir / "run/tool"), when);
    EXPECT_EQ(ReadAll(dir / "run/tool"), "#!/bin/sh\n");

    std::string error;
    EXPECT_FALSE(CopyFileReplacing(dir / "missing", dir / "run/missing", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(CopyFileReplacing(source, dir / "no-folder/tool", &error));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "run"), fs::directory_iterator()), 1)
        << "no temporary file is left";
}

// However fast output arrives, the views are told once per refresh time: at
// the first piece, then by the runner's last notice when the run ends.
TEST_F(LocalRunTest, OutputIsAnnouncedAtMostOncePerRefreshTime)
{
    control->SetRefreshTimeout([] { return 600000; });
    script = "stdout=first\nburst=3000\nerrburst=3000\n";
    CSimulation& sim = NewSimulation("Chatty");
    ASSERT_TRUE(control->Start(sim));
    ASSERT_TRUE(PumpToEnd(sim));
    int fromWorkers = 0;
    for (const auto& r : bus.Handled())
        fromWorkers += r.fromWorker && r.message.id == WM_OUTPUT_ARRIVED;
    EXPECT_EQ(fromWorkers, 2);
    EXPECT_TRUE(control->OutputBuffer(sim, 1)->Snapshot() == " first\n" + std::string(3000, 'o'));
    EXPECT_TRUE(control->OutputBuffer(sim, 2)->Snapshot() == " " + std::string(3000, 'e'));
}

// The local copy of a remote run's standard-error file: a start empties it,
// closing the simulation deletes it (whether it ever ran or not).
TEST_F(LocalRunTest, StandardErrorCopyIsEmptiedAtStartAndDeletedAtRelease)
{
    for (const bool run : {true, false}) {
        CSimulation& sim = NewSimulation(run ? "Ran" : "Idle");
        const std::string copy = Sims(sim.GetName() + "/" + sim.GetName() + "_stderr");
        ASSERT_TRUE(kyt::MakeFolders(kyt::FolderOf(copy), nullptr));
        ASSERT_TRUE(kyt::WriteTextFileAtomic(copy, "old errors\n", nullptr));
        if (run) {
            ASSERT_TRUE(control->Start(sim));
            EXPECT_EQ(ReadAll(copy), "");
            ASSERT_TRUE(PumpToEnd(sim));
        }
        control->Release(sim);
        EXPECT_FALSE(kyt::FileExists(copy));
    }
}

namespace {

// A worker that does nothing but end as told.
class CScriptedWorker : public CWorkerThread
{
public:
    CScriptedWorker(std::shared_ptr<CRunContext> context, bool runner, bool completed)
        : CWorkerThread(std::move(context), runner), m_completed(completed)
    {
    }

protected:
    void Run() override
    {
        CRunContext& ctx = Context();
        if (IsRunnerSlot()) {
            ctx.RunEnded.Set();
            return;
        }
        ctx.InputsReady.Set();
        ctx.MarkTransferEnded(m_completed);
        ctx.Post(WM_SIM_FINISHED, 0);
    }

private:
    const bool m_completed;
};

} // namespace

// Other kinds of runs plug their workers in by mode; a mode without workers
// fails to start and leaves the run stopped, with its end reported.
TEST_F(LocalRunTest, WorkerFactoriesCarryOtherKindsOfRuns)
{
    std::vector<std::string> snapshotHosts;
    CSimulation& sim = NewSimulation("Remote");
    sim.m_Run->m_Local = false;
    korvit::SshSessionSettings::SetText(sim.m_Run->m_Settings.HostName, "cluster");

    // Without workers for the mode (the remote ones are installed by default).
    control->SetWorkerFactory(RunMode::RemoteInteractive, {});
    control->SetWorkerFactory(RunMode::BatchDownload, {});
    EXPECT_FALSE(control->Start(sim)) << "no remote workers";
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Parada");
    bus.PumpPending();
    EXPECT_EQ(bus.Count(WM_SIM_FINISHED), 1);

    control->SetWorkerFactory(RunMode::RemoteInteractive, [&](const std::shared_ptr<CRunContext>& ctx) {
        snapshotHosts.emplace_back(ctx->Settings().Ssh.HostName);
        return CRunWorkers{std::make_shared<CScriptedWorker>(ctx, true, true),
                           std::make_shared<CScriptedWorker>(ctx, false, true)};
    });
    ASSERT_TRUE(control->Start(sim));
    EXPECT_EQ(control->Controller(sim).Context()->Settings().BasePath, "kyt/") << "remote folders stay relative";
    EXPECT_EQ(control->Controller(sim).Context()->Settings().ResultsPath, "kyt/DRemote.in/");
    EXPECT_EQ(sim.m_Run->m_RemotePath, "/kyt/") << "the typed text stays";
    ASSERT_TRUE(PumpToEnd(sim));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada");
    EXPECT_EQ(snapshotHosts, std::vector<std::string>{"cluster"});

    // Fetching a batch run's results: the data-source dialog, then a
    // download worker alone; the run stays "En Batch" until its results
    // are all home, and a download that does not complete leaves the run
    // as it was.
    sheets.clear();
    EXPECT_FALSE(control->RetrieveBatchResults(sim)) << "no download workers";
    bool downloadCompletes = false;
    control->SetWorkerFactory(RunMode::BatchDownload, [&](const std::shared_ptr<CRunContext>& ctx) {
        return CRunWorkers{nullptr, std::make_shared<CScriptedWorker>(ctx, false, downloadCompletes)};
    });
    ASSERT_TRUE(control->RetrieveBatchResults(sim));
    EXPECT_EQ(sheets, (std::vector<std::string>{"CSimBatch", "CSimBatch"}));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "En Batch");
    EXPECT_FALSE(control->RetrieveBatchResults(sim)) << "refused while its worker lives";
    ASSERT_TRUE(PumpToEnd(sim));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada") << "a download that did not complete";
    downloadCompletes = true;
    ASSERT_TRUE(control->RetrieveBatchResults(sim));
    ASSERT_TRUE(PumpToEnd(sim));
    EXPECT_EQ(sim.m_Run->GetStatusText(), "Finalizada");
    // Started in this session: the duration counts from its start.
    EXPECT_NE(sim.m_Run->m_EndTime, 0);
    EXPECT_GE(sim.m_Run->m_Duration, 0);
    EXPECT_LT(sim.m_Run->m_Duration, 3600);

    // After a restart the simulation comes from its file, which keeps no
    // start time: the fetched run shows no duration (not one since 1970).
    auto reopened = std::make_unique<CSimulation>();
    ASSERT_TRUE(reopened->Load(sim.GetPathName()));
    reopened->m_Run->m_Version.m_Executable = FAKESIM_PATH;
    CSimulation& later = *sims.emplace_back(std::move(reopened));
    ASSERT_TRUE(control->RetrieveBatchResults(later));
    ASSERT_TRUE(PumpToEnd(later));
    EXPECT_EQ(later.m_Run->GetStatusText(), "Finalizada");
    EXPECT_EQ(later.m_Run->m_EndTime, 0) << "a duration of " << later.m_Run->m_Duration << " s";
    EXPECT_EQ(later.m_Run->m_Duration, 0);
}
