#include "consoleredirect.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "localrun.h"
#include "runtesthelpers.h"
#include "textfile.h"
#include "scratch.h"

namespace {

// Collects what the redirector hands on, piece by piece.
class Collector
{
public:
    explicit Collector(CConsoleRedirect& r) : m_r(r)
    {
        r.GetListeners().Add(new CConsoleRedirect::Listeners::Node(this, &Collector::OnText));
    }
    ~Collector() { m_r.GetListeners().RemoveOwner(this); }
    void OnText(std::string_view text, bool isStderr)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pieces.emplace_back(std::string(text), isStderr);
        }
        m_changed.notify_all();
    }
    bool WaitForPiece(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_pieces.empty(); });
    }
    std::vector<std::pair<std::string, bool>> Pieces() const
    {
        std::lock_guard lock(m_mutex);
        return m_pieces;
    }

private:
    CConsoleRedirect& m_r;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, bool>> m_pieces;
};

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class ConsoleRedirectTest : public ::testing::Test {
protected:
    std::vector<std::string> Fake(std::vector<std::string> options)
    {
        options.insert(options.begin(), {FAKESIM_PATH, "none.in"});
        return options;
    }

    ScratchFolder dir;
    kyt::Event ended{kyt::Event::Mode::ManualReset};
    CConsoleRedirect redirect{&ended};
    Collector out{redirect};
};

} // namespace

// Pieces are at most 255 bytes, standard output before standard error when
// both wait, and everything written before the program ended arrives.
TEST_F(ConsoleRedirectTest, OutputArrivesInPiecesOfAtMost255Bytes)
{
    struct Case
    {
        std::vector<std::string> options;
        std::vector<std::pair<size_t, bool>> pieces; // size, from standard error
    };
    const Case cases[] = {
        {{"burst=1000"}, {{255, false}, {255, false}, {255, false}, {235, false}}},
        {{"burst=255"}, {{255, false}}},
        {{"burst=300", "errburst=300"}, {{255, false}, {255, true}, {45, false}, {45, true}}},
        {{"errburst=10"}, {{10, true}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no output" : c.options.front());
        Collector pieces(redirect);
        ended.Reset();
        ASSERT_TRUE(redirect.Open(Fake(c.options), dir.Path()));
        ASSERT_TRUE(ended.Wait(30000));
        redirect.Close(true);
        std::vector<std::pair<size_t, bool>> got;
        for (const auto& [text, err] : pieces.Pieces())
            got.emplace_back(text.size(), err);
        EXPECT_EQ(got, c.pieces);
        ASSERT_TRUE(WIFEXITED(redirect.ExitStatus()));
        EXPECT_EQ(WEXITSTATUS(redirect.ExitStatus()), 0);
    }
}

// The system keeps 8 bits of an exit code: the redirector records what the
// program's parent can see, 300 as 44 and 600 as 88.
TEST_F(ConsoleRedirectTest, ExitStatusIsRecorded)
{
    for (const int code : {0, 3, 255, 300, 600}) {
        ended.Reset();
        ASSERT_TRUE(redirect.Open(Fake({"exit=" + std::to_string(code)}), dir.Path()));
        ASSERT_TRUE(ended.Wait(30000));
        redirect.Close(false);
        ASSERT_TRUE(WIFEXITED(redirect.ExitStatus())) << code;
        EXPECT_EQ(WEXITSTATUS(redirect.ExitStatus()), code % 256) << code;
    }
}

TEST_F(ConsoleRedirectTest, ProgramThatCannotStartGivesOneErrorLineAndTheEndSignal)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{dir / "no-such-program"}, dir.Path()},
        {Fake({}), dir / "no-such-folder/"},
    };
    for (const auto& [argv, folder] : cases) {
        SCOPED_TRACE(argv.front() + " in " + folder);
        Collector pieces(redirect);
        ended.Reset();
        EXPECT_FALSE(redirect.Open(argv, folder));
        EXPECT_TRUE(ended.IsSet());
        const std::vector<std::pair<std::string, bool>> expected = {{"Redirect console error: 2\r\n", true}};
        EXPECT_EQ(pieces.Pieces(), expected);
        EXPECT_EQ(redirect.ChildPid(), 0);
    }
}

// Closing ends the program and everything it started, even what ignores
// SIGTERM (it gets SIGKILL after the grace time), and reaps the program.
TEST_F(ConsoleRedirectTest, CloseEndsTheWholeGroupAndReaps)
{
    const std::vector<std::vector<std::string>> cases = {
        {"hang=1"},
        {"hang=1", "grandchild=grandchild.pid"},
        {"hang=1", "ignoreterm=1", "grandchild=grandchild.pid"},
        // The program has ended; its child still holds the pipes.
        {"grandchild=grandchild.pid"},
    };
    for (const auto& options : cases) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> argv = Fake(options);
        // The pid files are written before the line.
        argv.push_back("pidfile=child.pid");
        argv.push_back("stdout=ready");
        std::filesystem::remove(dir / "grandchild.pid");
        Collector pieces(redirect);
        ended.Reset();
        ASSERT_TRUE(redirect.Open(argv, dir.Path()));
        ASSERT_TRUE(pieces.WaitForPiece(30000));
        const pid_t child = ReadPid(dir / "child.pid");
        ASSERT_GT(child, 0);
        const pid_t grandchild = ReadPid(dir / "grandchild.pid");
        ASSERT_EQ(grandchild > 0, options.back() == "grandchild=grandchild.pid");

        const auto start = std::chrono::steady_clock::now();
        redirect.Close(true);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_TRUE(ended.IsSet());
        EXPECT_FALSE(ProcessExists(child)) << "the program is left unreaped";
        if (grandchild) {
            EXPECT_FALSE(ProcessRuns(grandchild));
        }
        EXPECT_EQ(redirect.ChildPid(), 0);
        EXPECT_NE(redirect.ExitStatus(), -1);
    }
}

TEST_F(ConsoleRedirectTest, NoDescriptorLeaksOverManyRuns)
{
    redirect.PollInterval = 5;
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 100; ++i) {
        ended.Reset();
        // Every other run is closed while the program still runs.
        ASSERT_TRUE(redirect.Open(Fake({i % 2 ? "hang=1" : "burst=10"}), dir.Path()));
        if (i % 2 == 0) {
            ASSERT_TRUE(ended.Wait(30000));
        }
        redirect.Close(true);
    }
    // A failed start releases what it made, too.
    EXPECT_FALSE(redirect.Open({dir / "missing"}, dir.Path()));
    EXPECT_EQ(OpenDescriptors(), before);
}

// The part of a program killed in ProgramDiesWithTheProcessThatRanIt: it runs
// the command its parent prepared, as the local runner does (from a thread
// that waits for it), writes the program's pid and waits to be killed.
TEST(ConsoleRedirectHeld, DISABLED_HoldsAProgramUntilKilled)
{
    const char* folder = std::getenv("KYT_HELD_FOLDER");
    const char* script = std::getenv("KYT_HELD_SCRIPT");
    ASSERT_TRUE(folder && script);
    kyt::Event ended{kyt::Event::Mode::ManualReset};
    CConsoleRedirect redirect{&ended};
    std::thread runner([&] {
        ASSERT_TRUE(redirect.Open(SimulatorCommand("prog", script, "held"), folder));
        std::ofstream(std::string(folder) + "held.pid") << redirect.ChildPid() << "\n";
        (void)ended.Wait(600000);
    });
    runner.join();
}

// However the program that runs it ends (here a kill -9), the program it ran
// ends with it: started directly and through an environment script whose
// shell then becomes the program.
TEST_F(ConsoleRedirectTest, ProgramDiesWithTheProcessThatRanIt)
{
    for (const std::string script : {"", "env.sh"}) {
        SCOPED_TRACE(script.empty() ? "no script" : "through the script");
        ScratchFolder held;
        ASSERT_TRUE(kyt::WriteTextFileAtomic(held / "prog", "#!/bin/sh\nexec sleep 300\n", nullptr, 0755, true));
        ASSERT_TRUE(kyt::WriteTextFileAtomic(held / "env.sh", "KYT_FROM_SCRIPT=1\n", nullptr, 0644, true));
        const pid_t holder = StartThisProgram("ConsoleRedirectHeld.DISABLED_HoldsAProgramUntilKilled",
                                              {{"KYT_HELD_FOLDER", held.Path()}, {"KYT_HELD_SCRIPT", script}},
                                              held / "holder.log");
        ASSERT_GT(holder, 0);
        pid_t program = 0;
        for (int i = 0; i < 1500 && program <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            program = ReadPid(held / "held.pid");
        }
        ASSERT_GT(program, 0) << "the holder did not start the program";
        // The program has become sleep (through the shell's exec when a script ran).
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(program) + "/exe", ec).filename() == "sleep")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(ProcessRuns(program));
        ASSERT_EQ(::kill(holder, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        const bool gone = WaitUntilGone(program, 5000);
        if (!gone) ::kill(program, SIGKILL);
        EXPECT_TRUE(gone) << "the program outlived the process that ran it";
    }
}
