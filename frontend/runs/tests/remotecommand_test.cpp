// The words and command lines of remote runs. The oracle for the sh-like and
// csh-like kinds is the shells themselves, run interactively (as a login
// session's shell is, with csh's history expansion on): every quoted word
// must come back from printf exactly as it went in.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "remotecommand.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kWords = {
    "plain",  "two words", "it's",   "say \"hi\"", "$(id)",  "`id`",     "a;b",    "a&b",  "wow!",
    "a!!b",   "!$",        "back\\slash", "end\\", "\\!",    "ñandú é", "*?[x]", "~user", "$HOME",
    "%PATH%", "a|b>c<d",   "{a,b}", "#hash",     "",       "'",        "''\"\"", "^caret",
};

std::string RunShell(const std::vector<std::string>& argv, const std::string& script)
{
    const fs::path dir = fs::temp_directory_path() / ("kyt_quote_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in.txt", out = dir / "out.txt";
    std::ofstream(in) << script;
    std::string command;
    for (const auto& a : argv)
        command += a + " ";
    command += "<" + in.string() + " >" + out.string() + " 2>/dev/null";
    (void)std::system(command.c_str());
    std::ifstream f(out);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return text;
}

TEST(ShellQuoting, EveryWordReachesTheInteractiveShellsUnchanged)
{
    struct Shell
    {
        std::vector<std::string> argv;
        int kind;
    };
    const std::array<Shell, 3> shells{{{{"/bin/dash", "-i"}, 1},
                                       {{"/bin/bash", "--norc", "--noprofile", "-i"}, 1},
                                       {{"/usr/bin/tcsh", "-f", "-i"}, 2}}};
    for (const Shell& shell : shells) {
        SCOPED_TRACE(shell.argv[0]);
        if (::access(shell.argv[0].c_str(), X_OK) != 0) {
            // The csh-like kind is checked wherever tcsh is installed (CI installs it).
            ADD_FAILURE() << shell.argv[0] << " is not installed";
            continue;
        }
        std::string script, expected;
        for (const std::string& word : kWords) {
            const auto quoted = QuoteShellWord(word, shell.kind);
            ASSERT_TRUE(quoted) << word;
            script += "/usr/bin/printf '[%s]\\n' " + *quoted + "\n";
            expected += "[" + word + "]\n";
        }
        script += "exit\n";
        // Interactive shells may print their prompts around the output.
        std::string output = RunShell(shell.argv, script);
        const auto first = output.find('['), last = output.rfind("]\n");
        output = first == std::string::npos || last == std::string::npos ? output
                                                                          : output.substr(first, last + 2 - first);
        EXPECT_EQ(output, expected);
    }
}

TEST(ShellQuoting, CmdWordsFollowTheRuntimeRulesWithCmdCharactersEscaped)
{
    // Expected forms worked out by hand from the C runtime's argument rules
    // (2n backslashes + quote: n backslashes and a closing quote; 2n+1: a
    // literal quote) and cmd's caret escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "^\"plain^\""},
        {"two words", "^\"two words^\""},
        {"say \"hi\"", "^\"say \\^\"hi\\^\"^\""},
        {"end\\", "^\"end\\\\^\""},
        {"a\\\"b", "^\"a\\\\\\^\"b^\""},
        {"a&b|c", "^\"a^&b^|c^\""},
        {"%PATH%", "^\"^%PATH^%^\""},
        {"wow!", "^\"wow^!^\""},
        {"it's $(x);", "^\"it's $^(x^);^\""},
        {"ñ", "^\"ñ^\""},
    };
    for (const auto& [word, expected] : cases)
        EXPECT_EQ(QuoteShellWord(word, 0).value_or("<refused>"), expected) << word;
}

TEST(ShellQuoting, LineEndsAndNulAreRefusedForEveryKind)
{
    const std::string refused[] = {"a\rb", "a\nb", std::string("a\0b", 3), "\n", "tail\r"};
    for (int kind = 0; kind <= 2; ++kind)
        for (const std::string& word : refused)
            EXPECT_FALSE(QuoteShellWord(word, kind)) << kind << " " << word;
}

TEST(RemoteCommands, LinesOfEachShellKind)
{
    CRemoteCommandWords w;
    w.BaseFolder = "kyt/";
    w.ScriptName = "env.sh";
    w.ExecutableName = "tracksim";
    w.Stem = "BSi";
    w.Sentinel = "KYT-RUN-END-00";
    w.ShellKind = 1;
    auto c = BuildRemoteCommands(w);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Cd, "cd 'kyt/'");
    EXPECT_EQ(c->Script, ". ./'env.sh'");
    EXPECT_EQ(c->Simulator, "./'tracksim' 'BSi.in' 2>'BSi_stderr'; echo KYT-RUN-END-00:$?");

    w.ShellKind = 2;
    c = BuildRemoteCommands(w);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Script, "source ./'env.sh'");
    EXPECT_EQ(c->Simulator,
              "sh -c './'\\''tracksim'\\'' '\\''BSi.in'\\'' 2>'\\''BSi_stderr'\\'''; echo KYT-RUN-END-00:$?");

    w.ShellKind = 1;
    w.Batch = true;
    w.ScriptName.clear();
    c = BuildRemoteCommands(w);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->Script.empty());
    EXPECT_NE(c->Simulator.find("; nohup sh -c "), std::string::npos) << c->Simulator;
    EXPECT_NE(c->Simulator.find("'\\''BSi_stdout'\\''"), std::string::npos) << c->Simulator;
    EXPECT_EQ(c->Simulator.substr(c->Simulator.size() - 2), " &");
    EXPECT_NE(c->Simulator.find("echo KYT-BATCH-END:$? >>'\\''BSi_stdout'\\''"), std::string::npos) << c->Simulator;

    w.ShellKind = 0;
    w.Batch = false;
    w.ScriptName = "env.bat";
    c = BuildRemoteCommands(w);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Script, "^\"env.bat^\"");
    EXPECT_EQ(c->Simulator.find("./"), std::string::npos);

    std::string bad;
    w.BaseFolder = "kyt\n/";
    EXPECT_FALSE(BuildRemoteCommands(w, &bad));
    EXPECT_EQ(bad, "folder");
}

// The output after the simulator's command line: the echo, control
// sequences, the sentinel's line and the logout are not shown; the status
// comes back from a real sh, even fed one byte at a time.
TEST(RemoteCommands, TheSentinelCarriesTheStatusAndOnlyTheSimulatorsOutputIsShown)
{
    SentinelScanner scanner("KYT-RUN-END-ab");
    std::string shown;
    const std::string session = "$ ./'tracksim' 'x.in' 2>'x_stderr'; echo KYT-RUN-END-ab:$?\r\n"
                                "\x1b[?2004l\rIon 10\r\nKYT-RUN-END-ab:$? is text\r\nKYT-RUN-END\r\n"
                                "KYT-RUN-END-ab:0\r\n\x1b]0;title\a.:prompt:.#exit\r\nlogout\r\n";
    for (const char c : session)
        shown += scanner.Feed(std::string_view(&c, 1));
    EXPECT_EQ(shown, "\rIon 10\r\nKYT-RUN-END-ab:$? is text\r\nKYT-RUN-END\r\n");
    ASSERT_TRUE(scanner.Status());
    EXPECT_EQ(*scanner.Status(), 0);

    SentinelScanner real("KYT-RUN-END-ab");
    const std::string output = RunShell({"/bin/sh"}, "echo the-echo; sh -c 'exit 44'; echo KYT-RUN-END-ab:$?\n");
    for (const char c : output)
        (void)real.Feed(std::string_view(&c, 1));
    ASSERT_TRUE(real.Status()) << output;
    EXPECT_EQ(*real.Status(), 44);
    EXPECT_NE(MakeRunSentinel(), MakeRunSentinel());
}

// A batch run started again in the folder of an earlier one: once the
// command is back (the detached shell held back at its start here), the old
// exit status is gone; the new run then ends its output with its own.
TEST(RemoteCommands, ARestartedBatchRunNeverShowsTheEarlierRunsStatus)
{
    const fs::path dir = fs::temp_directory_path() / ("kyt_batch_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    const auto write = [](const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    };
    // nohup (sh's, not tcsh's built-in one) and the simulator wait for the
    // gate: until it opens, the detached shell has not yet opened its files
    // (under sh) and the new run has certainly not ended.
    const std::string gate = "i=0\nwhile [ ! -e gate ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
    write(dir / "bin/nohup", "#!/bin/sh\n" + gate + "exec \"$@\"\n");
    write(dir / "tracksim", "#!/bin/sh\n" + gate + "echo second run; echo warned >&2; exit 3\n");
    const auto readAll = [](const fs::path& path) {
        std::ifstream f(path);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const struct
    {
        int kind;
        const char* shell;
    } kinds[] = {{1, "/bin/sh"}, {2, "/usr/bin/tcsh"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.shell);
        if (::access(k.shell, X_OK) != 0) {
            ADD_FAILURE() << "not installed";
            continue;
        }
        fs::remove(dir / "gate");
        std::ofstream(dir / "BSi_stdout") << "first run\nKYT-BATCH-END:0\n";
        std::ofstream(dir / "BSi_stderr") << "old warning\n";
        CRemoteCommandWords w;
        w.ExecutableName = "tracksim";
        w.Stem = "BSi";
        w.ShellKind = k.kind;
        w.Batch = true;
        const auto c = BuildRemoteCommands(w);
        ASSERT_TRUE(c);
        std::ofstream(dir / "run") << "cd " << dir.string() << "\n" << c->Simulator << "\n";
        const std::string command = "cd " + dir.string() + " && env PATH=" + (dir / "bin").string() +
                                    ":/usr/bin:/bin " + k.shell + (k.kind == 2 ? " -f" : "") + " run";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_FALSE(BatchExitStatus(readAll(dir / "BSi_stdout"))) << readAll(dir / "BSi_stdout");
        EXPECT_EQ(readAll(dir / "BSi_stderr"), "");

        std::ofstream(dir / "gate").close();
        std::optional<int> status;
        for (int i = 0; i < 1200 && !status; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            status = BatchExitStatus(readAll(dir / "BSi_stdout"));
        }
        ASSERT_TRUE(status) << readAll(dir / "BSi_stdout");
        EXPECT_EQ(*status, 3);
        EXPECT_EQ(readAll(dir / "BSi_stdout"), "second run\nKYT-BATCH-END:3\n");
        EXPECT_EQ(readAll(dir / "BSi_stderr"), "warned\n");
    }
    fs::remove_all(dir);
}

TEST(RemoteCommands, BatchExitStatusIsTheLastLineOfTheOutput)
{
    const struct
    {
        std::string text;
        std::optional<int> status;
        std::string shown;
    } cases[] = {
        {"ions 20\nKYT-BATCH-END:0\n", 0, "ions 20\n"},
        {"KYT-BATCH-END:44\n", 44, ""},
        {"ions 20\r\nKYT-BATCH-END:3\r\n", 3, "ions 20\r\n"},
        {"ions 20\n", std::nullopt, "ions 20\n"},              // still running
        {"KYT-BATCH-END:0\nmore\n", std::nullopt, "KYT-BATCH-END:0\nmore\n"}, // not the last line
        {"KYT-BATCH-END:x\n", std::nullopt, "KYT-BATCH-END:x\n"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        EXPECT_EQ(BatchExitStatus(c.text, &shown), c.status) << c.text;
        EXPECT_EQ(shown, c.shown) << c.text;
    }
    // The line as a real sh writes it.
    const std::string out = RunShell({"/bin/sh"}, "(echo ran; exit 7); echo KYT-BATCH-END:$?\n");
    EXPECT_EQ(BatchExitStatus(out), 7) << out;
}

} // namespace
