// Live display and re-display through gnuplot: a stand-in gnuplot on PATH
// that records what it is given, a missing gnuplot, one that quits, and the
// real gnuplot writing PostScript.
#include "display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "amorf.h"
#include "atom.h"
#include "error.h"
#include "tempdir.h"

namespace {

// A hidden final profile as the depth statistics write it: a header and 100
// lines of depth (nm), concentration and its two error bounds.
void WriteProfile(const std::string& path, const std::string& header)
{
    std::ofstream f(path);
    f << header << "\n";
    for (int k = 0; k < 100; ++k)
        f << k * 0.5 << " " << 1e18 * (k + 1) << " " << 0.9e18 << " " << 1.1e18 << "\n";
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

int CountWarnings(const std::string& err)
{
    int n = 0;
    for (const std::string& l : Lines(err))
        if (l.rfind("# Live display off: ", 0) == 0) ++n;
    return n;
}

// One run of the stand-in gnuplot: its arguments and what it read.
struct FakeRun
{
    std::vector<std::string> Args;
    std::string Input;
};

class LiveDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetLiveDisplay();
        ResetAmorfizacion();
        if (const char* p = std::getenv("PATH")) SavedPath = p;
        // No window may open on a developer's screen.
        unsetenv("DISPLAY");
        std::filesystem::create_directories(Bin());
        std::filesystem::create_directories(Runs());
        Out = dir.File("Dx.in");
        std::filesystem::create_directories(Out);
        setenv("KYT_FAKE_GNUPLOT", Runs().c_str(), 1);
    }
    void TearDown() override
    {
        ResetLiveDisplay();
        ResetAmorfizacion();
        setenv("PATH", SavedPath.c_str(), 1);
    }

    std::string Bin() const { return dir.File("bin"); }
    std::string Runs() const { return dir.File("runs"); }

    // Puts a gnuplot made of `body` (a shell script) first on PATH.
    void FakeGnuplot(const std::string& body)
    {
        const std::string path = Bin() + "/gnuplot";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        setenv("PATH", (Bin() + ":/usr/bin:/bin").c_str(), 1);
    }
    // A stand-in that records its arguments and its input; it answers no
    // version query, so it gets the commands exactly as the simulator writes them.
    void RecordingGnuplot()
    {
        FakeGnuplot("out=\"$KYT_FAKE_GNUPLOT/run.$$\"\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.args\"\n"
                    "cat > \"$out.in\"\n");
    }
    // Runs of the stand-in other than the version query, after the windows closed.
    std::vector<FakeRun> FakeRuns() const
    {
        std::vector<FakeRun> runs;
        for (const auto& e : std::filesystem::directory_iterator(Runs())) {
            const std::string p = e.path().string();
            if (p.size() < 5 || p.substr(p.size() - 5) != ".args") continue;
            FakeRun r;
            r.Args = Lines(ReadWholeFile(p));
            if (!r.Args.empty() && r.Args[0] == "-e") continue;
            r.Input = ReadWholeFile(p.substr(0, p.size() - 5) + ".in");
            runs.push_back(r);
        }
        return runs;
    }
    static const FakeRun* WithTitle(const std::vector<FakeRun>& runs, const std::string& title)
    {
        for (const FakeRun& r : runs)
            if (std::find(r.Args.begin(), r.Args.end(), title) != r.Args.end()) return &r;
        return nullptr;
    }

    TempDir dir;
    std::string Out;
    std::string SavedPath;
};

TEST_F(LiveDisplay, ProfilesPlotWithTheirCommandsAndPostScriptCopy)
{
    RecordingGnuplot();
    WriteProfile(Out + "/.Histo1D_01", "# 150 120.5 300 0");
    WriteProfile(Out + "/.Histo1D_03", "# 200 150.5 321 0");
    GnuPlot_0 = OpenGnuplot({"-title", "T"});
    ASSERT_NE(GnuPlot_0, nullptr);
    const int projs[10] = {1, 3, 0, 7};
    ShowFinalState1D(Out, projs, "Histo1D", "set key left ", "w l lw 2 ", 1);
    CloseLiveDisplay();

    const auto runs = FakeRuns();
    ASSERT_EQ(runs.size(), 1u);
    // The title takes the last profile's header; the plot lists the profiles
    // in species order, stopping at the first 0.
    const std::string expected = "set data style lines; set log y\n"
                                 "set xlabel \"Depth (nm)\"\n"
                                 "set ylabel \"Conc. (at/cm^3)\"\n"
                                 "set title \"Trajectories = 200, Real ION = 150.5, Virtual ION = 321\"\n"
                                 "set key left \n"
                                 "plot \"" +
                                 Out + "/.Histo1D_01\"w l lw 2 ,\"" + Out +
                                 "/.Histo1D_03\"w l lw 2 \n"
                                 "set term post portrait enh color solid \"Helvetica\" 8\n"
                                 "set size 0.7,0.35; set format y \"10^{%T}\"\n"
                                 "set size 0.7,0.35; set format y \"10^{%T}\"\n"
                                 "set output \"" +
                                 Out +
                                 "/Histo1D.ps\"\n"
                                 "set notime; set title; replot\n"
                                 "set term x11; set notime; set title\n"
                                 "reset\n";
    EXPECT_EQ(runs[0].Input, expected);
    EXPECT_TRUE(LiveDisplayOn());
}

TEST_F(LiveDisplay, LinearPostScriptCopyClearsTheFormat)
{
    RecordingGnuplot();
    GnuPlot_1 = OpenGnuplot({});
    ASSERT_TRUE(Plot2PS(GnuPlot_1, "Levels", 1, Out));
    CloseLiveDisplay();
    const auto runs = FakeRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Lines(runs[0].Input).at(2), "set size 0.7,0.35; set format ");
    EXPECT_EQ(Lines(runs[0].Input).at(3), "set output \"" + Out + "/Levels.ps\"");
}

TEST_F(LiveDisplay, WindowsGetTheirOptionsAsWordsWithoutAShell)
{
    RecordingGnuplot();
    // A file name that a shell would split and run.
    const std::string name = "my run;touch " + dir.File("pwned") + ".in";
    OpenLiveDisplay(name, true, true, true);
    ASSERT_NE(GnuPlot_0, nullptr);
    ASSERT_NE(GnuPlot_1, nullptr);
    ASSERT_NE(GnuPlot_2, nullptr);
    CloseLiveDisplay();

    const auto runs = FakeRuns();
    ASSERT_EQ(runs.size(), 3u);
    const FakeRun* doping = WithTitle(runs, "DOPING_HISTOGRAM:" + name);
    ASSERT_NE(doping, nullptr);
    EXPECT_EQ(doping->Args, (std::vector<std::string>{"-fn", "8x16", "-geometry", "400x400+0+0", "-title",
                                                      "DOPING_HISTOGRAM:" + name, "-pointsize", "3"}));
    const FakeRun* splitting = WithTitle(runs, "SPLITTING_DEPTHS:" + name);
    ASSERT_NE(splitting, nullptr);
    EXPECT_EQ(splitting->Args.at(3), "350x400+400+100");
    const FakeRun* damage = WithTitle(runs, "DAMAGE_HISTOGRAM:" + name);
    ASSERT_NE(damage, nullptr);
    EXPECT_EQ(damage->Args.at(3), "400x400+400+0");
    EXPECT_FALSE(FileExists(dir.File("pwned")));
}

// A gnuplot 4.2 or later gets its own spelling. Without a screen (gnuplot
// without a screen terminal, or no display) live display is off from the start
// with one line, and gnuplot still runs to print the PostScript copies: its
// plots go to the text terminal into /dev/null, so it never warns about a
// terminal that outputs nothing. Cases: terminals of gnuplot-nox, of a
// gnuplot with x11 and of one with qt only, with and without DISPLAY.
TEST_F(LiveDisplay, ModernGnuplotGetsItsOwnSpellingAndPlotsOffScreenWithoutAScreen)
{
    const std::string offScreen = "set term dumb; set output \"/dev/null\"";
    const struct {
        const char* terminals;
        const char* display; // nullptr: unset
        const char* warning; // nullptr: none
        bool windowOptions;
    } cases[] = {
        {" dumb postscript unknown", ":0", "gnuplot has no screen terminal (the gnuplot-nox package)", false},
        {" dumb postscript unknown", nullptr, "gnuplot has no screen terminal (the gnuplot-nox package)", false},
        {" dumb postscript x11 unknown", nullptr, "no display (DISPLAY is not set)", false},
        {" dumb postscript x11 unknown", ":0", nullptr, true},
        {" dumb postscript qt", ":0", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.terminals) + (c.display ? " DISPLAY" : ""));
        ResetLiveDisplay();
        std::filesystem::remove_all(Runs());
        std::filesystem::create_directories(Runs());
        if (c.display) setenv("DISPLAY", c.display, 1);
        else unsetenv("DISPLAY");
        FakeGnuplot(std::string("if [ \"$1\" = \"-e\" ]; then echo 5.4; echo '") + c.terminals + "'; exit 0; fi\n"
                    "out=\"$KYT_FAKE_GNUPLOT/run.$$\"\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.args\"\n"
                    "cat > \"$out.in\"\n");
        WriteProfile(Out + "/.H_01", "# 1 1 1 0");
        testing::internal::CaptureStderr();
        OpenLiveDisplay("x.in", true, false, true);
        const int projs[10] = {1};
        ShowFinalState1D(Out, projs, "H", "", "", 1);
        CloseLiveDisplay();
        const std::string err = testing::internal::GetCapturedStderr();
        unsetenv("DISPLAY");

        EXPECT_TRUE(LiveDisplayOn());
        if (c.warning) {
            EXPECT_EQ(err, std::string("# Live display off: ") + c.warning +
                               "; the PostScript copies are still written\n");
        } else {
            EXPECT_EQ(err, "");
        }
        const auto runs = FakeRuns();
        ASSERT_EQ(runs.size(), 2u); // the profile and the damage windows
        const FakeRun* profile = runs[0].Input.find("H.ps") != std::string::npos ? &runs[0] : &runs[1];
        EXPECT_EQ(profile->Args.empty(), !c.windowOptions);
        auto lines = Lines(profile->Input);
        if (c.warning) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), offScreen);
            lines.erase(lines.begin());
        }
        EXPECT_EQ(lines.at(0), "set style data lines; set log y");
        EXPECT_EQ(lines.at(10), "unset timestamp; set title; replot");
        EXPECT_EQ(lines.at(11), (c.warning ? offScreen : "set term pop") + "; unset timestamp; set title");
    }
}

// With the default plot text (or none) each profile's curve is titled with its
// species' symbol, once for each species however many atoms a molecule has.
TEST_F(LiveDisplay, CurvesAreTitledWithTheirSpecies)
{
    Atoms.DeleteAll();
    Atoms.Add(AtomDefinition("B", 11.009306, 5, 519));
    Atoms.Add(AtomDefinition("Si", 28.0855, 14, 519));
    Atoms.Add(AtomDefinition("F", 18.998403, 9, 519));
    WriteProfile(Out + "/.Histo1D_01", "# 1 1 1 0");
    WriteProfile(Out + "/.Histo1D_03", "# 1 2 2 0");
    for (const char* plot : {"t \"This work\" ", ""}) {
        SCOPED_TRACE(plot);
        ResetLiveDisplay();
        std::filesystem::remove_all(Runs());
        std::filesystem::create_directories(Runs());
        RecordingGnuplot();
        GnuPlot_0 = OpenGnuplot({});
        ASSERT_NE(GnuPlot_0, nullptr);
        const int projs[10] = {1, 3, 3};
        ShowFinalState1D(Out, projs, "Histo1D", "", plot, 0);
        CloseLiveDisplay();
        const auto runs = FakeRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_NE(runs[0].Input.find("plot \"" + Out + "/.Histo1D_01\" t \"B\",\"" + Out + "/.Histo1D_03\" t \"F\"\n"),
                  std::string::npos)
            << runs[0].Input;
    }
    Atoms.DeleteAll();
}

TEST_F(LiveDisplay, MissingGnuplotTurnsTheDisplayOffWithOneWarning)
{
    setenv("PATH", Bin().c_str(), 1); // an empty folder: no gnuplot anywhere
    WriteProfile(Out + "/.Histo1D_01", "# 1 1 1 0");
    testing::internal::CaptureStderr();
    OpenLiveDisplay("x.in", true, true, true);
    EXPECT_EQ(GnuPlot_0, nullptr);
    EXPECT_EQ(GnuPlot_1, nullptr);
    EXPECT_EQ(GnuPlot_2, nullptr);
    EXPECT_FALSE(LiveDisplayOn());
    // The run goes on: displays are no-ops and later opens stay quiet.
    const int projs[10] = {1};
    ShowFinalState1D(Out, projs, "Histo1D", "", "", 1);
    EXPECT_EQ(OpenGnuplot({}), nullptr);
    EXPECT_TRUE(CheckLiveDisplay() == false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountWarnings(err), 1) << err;
    EXPECT_NE(err.find("gnuplot cannot be started"), std::string::npos);
}

TEST_F(LiveDisplay, GnuplotThatQuitsTurnsTheDisplayOffAndTheRunGoesOn)
{
    FakeGnuplot("exit 0\n");
    WriteProfile(Out + "/.Histo1D_01", "# 1 1 1 0");
    OpenLiveDisplay("x.in", true, false, true);
    ASSERT_NE(GnuPlot_0, nullptr);
    testing::internal::CaptureStderr();
    // Writes go into the pipe's buffer until gnuplot is gone; once it is,
    // the next write fails (SIGPIPE ignored: this process keeps running).
    const int projs[10] = {1};
    int calls = 0;
    while (LiveDisplayOn() && calls < 100000) {
        ShowFinalState1D(Out, projs, "Histo1D", "", "", 1);
        ++calls;
    }
    for (int i = 0; i < 3; ++i)
        ShowFinalState1D(Out, projs, "Histo1D", "", "", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(LiveDisplayOn());
    EXPECT_EQ(GnuPlot_0, nullptr);
    EXPECT_EQ(GnuPlot_2, nullptr); // every window closes with it
    EXPECT_EQ(CountWarnings(err), 1) << err;
}

TEST_F(LiveDisplay, MissingProfileEndsWith300)
{
    const int projs[10] = {2};
    try {
        ShowFinalState1D(Out, projs, "Histo1D", "", "", 0);
        FAIL() << "no error";
    } catch (const SimError& e) {
        EXPECT_EQ(e.Code, 300);
        EXPECT_EQ(e.Text, "# Error: ShowFinalState1D, File " + Out + "/.Histo1D_02 not found\n");
    }
}

TEST_F(LiveDisplay, ReDisplayShowsEveryBlockAndWaitsForEnter)
{
    RecordingGnuplot();
    WriteProfile(Out + "/.Histo1D01_01", "# 10 10 10 0");
    WriteProfile(Out + "/.Histo1D02_01", "# 20 20 20 0");
    WriteProfile(Out + "/.Histo1D02_02", "# 30 30 30 0");
    const auto before = std::distance(std::filesystem::directory_iterator(Out), {});

    ReDisplaySettings s;
    s.Directory = Out;
    s.HSTFile = "Histo1D";
    s.GPPlot = "t \"This work\" ";
    s.ShowDamage = true;
    s.GPPlotDamage = "w l ";
    std::vector<BlockOutline> blocks(2);
    blocks[0].Species = {1};
    blocks[1].Species = {1, 2};
    std::istringstream in("\n\n");
    std::ostringstream out;
    ReDisplay(blocks, s, in, out);
    CloseLiveDisplay();

    EXPECT_EQ(out.str(), "Implant 1. Press enter\nImplant 2. Press enter\n");
    // Nothing is simulated: the output folder holds what it held.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out), {}), before);

    const auto runs = FakeRuns();
    EXPECT_EQ(runs.size(), 4u);
    const FakeRun* first = WithTitle(runs, "HISTOGRAM: Histo1D01");
    const FakeRun* second = WithTitle(runs, "HISTOGRAM: Histo1D02");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->Args.at(3), "550x600+0+0");
    EXPECT_NE(first->Input.find("set output \"" + Out + "/Histo1D01.ps\""), std::string::npos);
    // No species defined here: the curves are titled with the species numbers.
    EXPECT_NE(second->Input.find("plot \"" + Out + "/.Histo1D02_01\" t \"1\",\"" + Out +
                                 "/.Histo1D02_02\" t \"2\"\n"),
              std::string::npos);
    int damageWindows = 0;
    for (const FakeRun& r : runs) {
        if (std::find(r.Args.begin(), r.Args.end(), "DAMAGE_HISTOGRAM") == r.Args.end()) continue;
        ++damageWindows;
        EXPECT_EQ(r.Args.at(3), "550x600+550+0");
        EXPECT_NE(r.Input.find("plot \"" + Out + "/Amorph1D.dat\" u 1:3 w l \n"), std::string::npos);
        EXPECT_NE(r.Input.find("set output \"" + Out + "/Amorph1D.dat.ps\""), std::string::npos);
    }
    EXPECT_EQ(damageWindows, 2);
}

TEST_F(LiveDisplay, ReDisplayWithoutGnuplotStillWalksTheBlocks)
{
    setenv("PATH", Bin().c_str(), 1);
    WriteProfile(Out + "/.Histo1D01_01", "# 10 10 10 0");
    ReDisplaySettings s;
    s.Directory = Out;
    s.HSTFile = "Histo1D";
    std::vector<BlockOutline> blocks(1);
    blocks[0].Species = {1};
    std::istringstream in(""); // end of input: no wait
    std::ostringstream out;
    testing::internal::CaptureStderr();
    ReDisplay(blocks, s, in, out);
    EXPECT_EQ(CountWarnings(testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(out.str(), "Implant 1. Press enter\n");
}

// The real gnuplot (installed by the setup script) draws the profile and the
// damage profile into PostScript files in the output folder.
TEST_F(LiveDisplay, RealGnuplotWritesPostScriptCopies)
{
    bool found = false;
    std::istringstream path(SavedPath);
    for (std::string d; std::getline(path, d, ':');)
        if (!d.empty() && access((d + "/gnuplot").c_str(), X_OK) == 0) found = true;
    if (!found) GTEST_SKIP() << "gnuplot is not installed";

    WriteProfile(Out + "/.Histo1D_01", "# 100 100 100 0");
    Amorfizacion.Directory = Out;
    Amorfizacion.Damage.Bins[10] = 0.001f;
    Amorfizacion.WriteAmorphization();

    // No display here (and gnuplot-nox has no screen terminal): one line says
    // so, gnuplot itself prints nothing, and the copies are still written,
    // however often the profile is refreshed.
    testing::internal::CaptureStderr();
    OpenLiveDisplay(dir.File("x.in"), true, false, true);
    ASSERT_NE(GnuPlot_0, nullptr);
    ASSERT_NE(GnuPlot_2, nullptr);
    const int projs[10] = {1};
    for (int refresh = 0; refresh < 5; ++refresh)
        ShowFinalState1D(Out, projs, "Histo1D", "", "t \"This work\" ", 1);
    EXPECT_TRUE(Amorfizacion.ShowGnuPlot("", "t \"Damage\" ", GnuPlot_2));
    EXPECT_TRUE(Plot2PSDamage(GnuPlot_2, "Amorph1D.dat", Out));
    EXPECT_TRUE(CheckLiveDisplay());
    CloseLiveDisplay(); // waits for gnuplot to finish the files
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountWarnings(err), 1) << err;
    EXPECT_EQ(Lines(err).size(), 1u) << err;

    const std::string profile = ReadWholeFile(Out + "/Histo1D.ps");
    EXPECT_EQ(profile.rfind("%!PS-Adobe", 0), 0u);
    EXPECT_NE(profile.find("(1)"), std::string::npos); // species 1, no species defined here
    EXPECT_NE(profile.find("%%Trailer"), std::string::npos);
    const std::string damage = ReadWholeFile(Out + "/Amorph1D.dat.ps");
    EXPECT_EQ(damage.rfind("%!PS-Adobe", 0), 0u);
    EXPECT_NE(damage.find("(Damage)"), std::string::npos);
}

} // namespace
