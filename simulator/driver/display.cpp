#include "display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iostream>
#include <istream>
#include <optional>
#include <ostream>

#include "amorf.h"
#include "error.h"
#include "histo.h"
#include "read.h"
#include "resultfile.h"

extern char** environ;

FILE* GnuPlot_0 = nullptr;
FILE* GnuPlot_1 = nullptr;
FILE* GnuPlot_2 = nullptr;

namespace {

// ------------------------------------------------------------ gnuplot dialect
//
// The plot commands are written in the command language of the gnuplot
// releases before 4.2. Later releases refuse three of its forms, and a refused
// command drops the rest of its line: the y axis would stay linear and every
// PostScript copy would stay empty ("set notime; set title; replot" never
// replots). A gnuplot that answers a version query with 4.2 or later gets
// those forms in its own spelling; any other receiver gets the commands as
// they are.
struct Respelling
{
    std::string_view Old;
    std::string_view New;
};
constexpr Respelling ModernSpelling[] = {
    {"set data style ", "set style data "},
    {"set notime", "unset timestamp"},
    // Back to the screen terminal gnuplot started with (x11, qt, wxt, or none
    // on a display-less build); this also closes the PostScript file.
    {"set term x11", "set term pop"},
};

// Without a screen the plots go to the text terminal, whose output is thrown
// away: only the PostScript copies remain. Back from a copy means back there.
constexpr Respelling OffScreenSpelling[] = {
    {"set data style ", "set style data "},
    {"set notime", "unset timestamp"},
    {"set term x11", "set term dumb; set output \"/dev/null\""},
};
constexpr std::string_view OffScreenStart = "set term dumb; set output \"/dev/null\"\n";

std::string Respell(std::string line, bool offScreen)
{
    for (const Respelling& r : offScreen ? OffScreenSpelling : ModernSpelling) {
        size_t at = 0;
        while ((at = line.find(r.Old, at)) != std::string::npos) {
            line.replace(at, r.Old.size(), r.New);
            at += r.New.size();
        }
    }
    return line;
}

// What the installed gnuplot said about itself.
struct GnuplotInfo
{
    bool Found = false;
    bool Modern = false; // 4.2 or later: modern spelling
    bool X11 = false;    // has the x11 terminal, which the window options are for
    bool Screen = false; // has a terminal that draws on a screen (x11, qt, wxt)
    int Error = 0;       // errno of a failed start
};

// Why live display cannot draw, or empty when it can: a modern gnuplot needs a
// screen terminal and a display to put its window on.
std::string NoScreenReason(const GnuplotInfo& info)
{
    if (!info.Modern) return {};
    if (!info.Screen) return "gnuplot has no screen terminal (the gnuplot-nox package)";
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return "no display (DISPLAY is not set)";
    return {};
}

std::optional<GnuplotInfo> Installed;
bool DisplayOff = false;
bool OffScreenNoted = false; // the one line saying that nothing is drawn was printed

// The first run of gnuplot: its version and terminals. Output is capped and
// waited for at most a few seconds, so a stand-in that never answers cannot
// hold up the run.
GnuplotInfo ProbeGnuplot()
{
    GnuplotInfo info;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        info.Error = errno;
        return info;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    char arg0[] = "gnuplot", arg1[] = "-e", arg2[] = "print GPVAL_VERSION; print GPVAL_TERMINALS";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        info.Error = rc;
        return info;
    }
    info.Found = true;

    std::string text;
    constexpr size_t MaxAnswer = 64 * 1024;
    constexpr int WaitMs = 5000;
    pollfd p{fds[0], POLLIN, 0};
    bool answered = false;
    while (text.size() < MaxAnswer) {
        const int ready = poll(&p, 1, WaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            answered = true;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!answered) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    // "5.4" on the first line, then the list of terminals.
    const size_t eol = text.find('\n');
    const std::string_view first = std::string_view(text).substr(0, eol);
    int major = 0, minor = 0;
    const char* end = first.data() + first.size();
    auto [dot, ec] = std::from_chars(first.data(), end, major);
    if (answered && ec == std::errc() && dot < end && *dot == '.' &&
        std::from_chars(dot + 1, end, minor).ec == std::errc()) {
        info.Modern = major > 4 || (major == 4 && minor >= 2);
        if (eol != std::string::npos) {
            std::string terminals = " ";
            terminals.append(text, eol + 1);
            const auto has = [&](const char* name) {
                const std::string word = std::string(" ") + name;
                return terminals.find(word + " ") != std::string::npos ||
                       terminals.find(word + "\n") != std::string::npos;
            };
            info.X11 = has("x11");
            info.Screen = info.X11 || has("qt") || has("wxt");
        }
    }
    return info;
}

// ------------------------------------------------------------ gnuplot stream

// One running gnuplot behind a stdio stream (fopencookie): lines are respelled
// for a modern gnuplot, and closing the stream waits for the process.
struct GnuplotStream
{
    int Fd = -1;
    pid_t Pid = 0;
    bool Modern = false;
    bool OffScreen = false; // plots to the text terminal, thrown away
    bool Failed = false;
    std::string Pending; // a line not yet complete
};

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t StreamWrite(void* cookie, const char* data, size_t size)
{
    auto* s = static_cast<GnuplotStream*>(cookie);
    if (s->Failed) {
        errno = EPIPE;
        return -1;
    }
    bool ok = true;
    if (!s->Modern) {
        ok = WriteAll(s->Fd, data, size);
    } else {
        s->Pending.append(data, size);
        size_t start = 0, nl;
        while (ok && (nl = s->Pending.find('\n', start)) != std::string::npos) {
            const std::string line = Respell(s->Pending.substr(start, nl + 1 - start), s->OffScreen);
            ok = WriteAll(s->Fd, line.data(), line.size());
            start = nl + 1;
        }
        s->Pending.erase(0, start);
    }
    if (!ok) {
        s->Failed = true;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int StreamClose(void* cookie)
{
    auto* s = static_cast<GnuplotStream*>(cookie);
    if (!s->Failed && !s->Pending.empty()) WriteAll(s->Fd, s->Pending.data(), s->Pending.size());
    close(s->Fd);
    // A gnuplot that stopped reading will not end on its own when its input
    // closes; one that is still reading finishes what it has first.
    if (s->Failed) kill(s->Pid, SIGTERM);
    int status = 0;
    while (waitpid(s->Pid, &status, 0) < 0 && errno == EINTR) {
    }
    delete s;
    return 0;
}

void Warn(std::string_view reason)
{
    std::cout.flush();
    std::cerr << "# Live display off: " << reason << "\n";
    std::cerr.flush();
}

void CloseAll()
{
    CloseGnuplot(GnuPlot_0);
    CloseGnuplot(GnuPlot_1);
    CloseGnuplot(GnuPlot_2);
}

void TurnOff(std::string_view reason)
{
    if (!DisplayOff && !OffScreenNoted) Warn(reason);
    DisplayOff = true;
    CloseAll();
}

bool PipePrintf(FILE* pipe, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool PipePrintf(FILE* pipe, const char* fmt, ...)
{
    CNumericLocale c;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vfprintf(pipe, fmt, ap);
    va_end(ap);
    return n >= 0;
}

} // namespace

FILE* OpenGnuplot(const std::vector<std::string>& options)
{
    if (DisplayOff) return nullptr;
    // A write to a gnuplot that went away must fail with EPIPE, not end the run.
    signal(SIGPIPE, SIG_IGN);
    if (!Installed) Installed = ProbeGnuplot();
    if (!Installed->Found) {
        TurnOff(std::string("gnuplot cannot be started (") + std::strerror(Installed->Error) + ")");
        return nullptr;
    }

    // Without a screen, gnuplot still prints the PostScript copies.
    const std::string noScreen = NoScreenReason(*Installed);
    if (!noScreen.empty() && !OffScreenNoted) {
        Warn(noScreen + "; the PostScript copies are still written");
        OffScreenNoted = true;
    }

    std::vector<std::string> args{"gnuplot"};
    // The window options are x11-terminal options; a gnuplot without that
    // terminal refuses them and quits.
    if (noScreen.empty() && (!Installed->Modern || Installed->X11))
        args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        TurnOff(std::string("no pipe to gnuplot (") + std::strerror(errno) + ")");
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Without a screen nobody looks at the plots, so gnuplot's own warnings
    // (an empty x range while the first splitting depths come in) are not the
    // run's business: the run already said the display is off.
    if (!noScreen.empty()) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        TurnOff(std::string("gnuplot cannot be started (") + std::strerror(rc) + ")");
        return nullptr;
    }

    auto* s = new GnuplotStream{fds[1], pid, Installed->Modern, !noScreen.empty(), false, {}};
    if (s->OffScreen) WriteAll(s->Fd, OffScreenStart.data(), OffScreenStart.size());
    cookie_io_functions_t io{};
    io.write = StreamWrite;
    io.close = StreamClose;
    FILE* f = fopencookie(s, "w", io);
    if (!f) {
        StreamClose(s);
        TurnOff("no stream to gnuplot");
        return nullptr;
    }
    return f;
}

void CloseGnuplot(FILE*& pipe)
{
    if (!pipe) return;
    FILE* f = pipe;
    pipe = nullptr;
    std::fclose(f);
}

bool LiveDisplayOn()
{
    return !DisplayOff;
}

bool CheckLiveDisplay()
{
    for (FILE* p : {GnuPlot_0, GnuPlot_1, GnuPlot_2}) {
        if (p && (std::fflush(p) != 0 || std::ferror(p))) {
            TurnOff("writing to gnuplot failed (gnuplot stopped reading its commands)");
            break;
        }
    }
    return !DisplayOff;
}

void CloseLiveDisplay()
{
    CloseAll();
}

void ResetLiveDisplay()
{
    CloseAll();
    DisplayOff = false;
    OffScreenNoted = false;
    Installed.reset();
}

void OpenLiveDisplay(std::string_view parameterFile, bool showHisto1D, bool reShow, bool showDamage)
{
    const std::string name(parameterFile);
    if (showHisto1D)
        GnuPlot_0 = OpenGnuplot({"-fn", "8x16", "-geometry", "400x400+0+0", "-title",
                                 "DOPING_HISTOGRAM:" + name, "-pointsize", "3"});
    if (reShow)
        GnuPlot_1 = OpenGnuplot({"-fn", "8x16", "-geometry", "350x400+400+100", "-title",
                                 "SPLITTING_DEPTHS:" + name, "-pointsize", "3"});
    if (showDamage)
        GnuPlot_2 = OpenGnuplot({"-fn", "8x16", "-geometry", "400x400+400+0", "-title",
                                 "DAMAGE_HISTOGRAM:" + name, "-pointsize", "3"});
}

bool Plot2PS(FILE* pipe, const char* name, int linearY, std::string_view directory)
{
    if (!pipe) return true;
    const std::string output = ResultPath(directory, std::string(name ? name : "") + ".ps");
    bool ok = PipePrintf(pipe, "set term post portrait enh color solid \"Helvetica\" 8\n");
    ok = ok && PipePrintf(pipe, "set size 0.7,0.35; set format y \"10^{%%T}\"\n");
    if (linearY == 0)
        ok = ok && PipePrintf(pipe, "set size 0.7,0.35; set format y \"10^{%%T}\"\n");
    else
        ok = ok && PipePrintf(pipe, "set size 0.7,0.35; set format \n");
    ok = ok && PipePrintf(pipe, "set output \"%s\"\n", output.c_str());
    ok = ok && PipePrintf(pipe, "set notime; set title; replot\n");
    ok = ok && PipePrintf(pipe, "set term x11; set notime; set title\n");
    return std::fflush(pipe) == 0 && ok;
}

namespace {

// The header of a hidden profile: "# counter weight records outside".
struct ProfileHeader
{
    int Counter = 0;
    double Weight = 0.0;
    double Records = 0.0;
};

ProfileHeader ReadProfileHeader(const std::string& path)
{
    std::ifstream in(path);
    if (!in) SimFailRaw(EXIT_FILE_READ, "# Error: ShowFinalState1D, File " + path + " not found\n");
    std::string line;
    std::getline(in, line);
    ProfileHeader h;
    const char* p = line.data();
    const char* end = p + line.size();
    auto skipBlanks = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
            ++p;
    };
    skipBlanks();
    if (p < end) ++p; // the '#'
    skipBlanks();
    auto r1 = std::from_chars(p, end, h.Counter);
    if (r1.ec != std::errc()) return h;
    p = r1.ptr;
    skipBlanks();
    auto r2 = std::from_chars(p, end, h.Weight);
    if (r2.ec != std::errc()) return h;
    p = r2.ptr;
    skipBlanks();
    std::from_chars(p, end, h.Records);
    return h;
}

// The plot options of one species' curve: the user's GPPlot text, or with the
// default text (or none) a title that names the species by its symbol.
std::string CurveText(const char* gpPlot, int species)
{
    const std::string text = TrimTrailingBlanks(gpPlot ? gpPlot : "");
    if (!text.empty() && text != "t \"This work\"") return gpPlot;
    std::string symbol = std::to_string(species);
    int n = 1;
    for (const auto* node = Atoms.Begin; node; node = node->Next, ++n)
        if (n == species) symbol = std::string(node->Data.Name, strnlen(node->Data.Name, sizeof node->Data.Name));
    return " t \"" + symbol + "\"";
}

} // namespace

void ShowFinalState1D(std::string_view directory, const int* projs, const char* name, const char* gpInit,
                      const char* gpPlot, int printCopy)
{
    constexpr int MaxProjectiles = 10;
    std::vector<std::string> files;
    std::vector<int> species;
    ProfileHeader header;
    for (int i = 0; i < MaxProjectiles && projs[i] != 0; ++i) {
        if (!FirstEntry(projs, i)) continue; // a single curve for each species, however many atoms
        species.push_back(projs[i]);
        files.push_back(ResultPath(directory, CFormat(".%s_%02d", name ? name : "", projs[i])));
        header = ReadProfileHeader(files.back());
    }

    FILE* pipe = GnuPlot_0;
    if (!pipe) return;
    bool ok = PipePrintf(pipe, "set data style lines; set log y\n");
    ok = ok && PipePrintf(pipe, "set xlabel \"Depth (nm)\"\n");
    ok = ok && PipePrintf(pipe, "set ylabel \"Conc. (at/cm^3)\"\n");
    ok = ok && PipePrintf(pipe, "set title \"Trajectories = %d, Real ION = %g, Virtual ION = %g\"\n",
                          header.Counter, header.Weight, header.Records);
    ok = ok && PipePrintf(pipe, "%s\n", gpInit ? gpInit : "");
    ok = ok && PipePrintf(pipe, "plot ");
    for (size_t i = 0; ok && i < files.size(); ++i)
        ok = PipePrintf(pipe, "%s\"%s\"%s", i ? "," : "", files[i].c_str(), CurveText(gpPlot, species[i]).c_str());
    ok = ok && PipePrintf(pipe, "\n");
    ok = std::fflush(pipe) == 0 && ok;
    if (ok && printCopy != 0) Plot2PS(pipe, name, 0, directory);
    PipePrintf(pipe, "reset\n");
    std::fflush(pipe);
    CheckLiveDisplay();
}

void ReDisplay(const std::vector<BlockOutline>& blocks, const ReDisplaySettings& settings, std::istream& in,
               std::ostream& out)
{
    // The damage window plots the output directory's "Amorph1D.dat".
    clase_Amorfizacion damage = Amorfizacion;
    damage.Directory = settings.Directory;
    int block = 0;
    for (const BlockOutline& outline : blocks) {
        ++block;
        int projs[11] = {};
        for (size_t i = 0; i < outline.Species.size() && i < 10; ++i)
            projs[i] = outline.Species[i];
        const std::string name = CFormat("%s%02d", settings.HSTFile.c_str(), block);

        // One block's windows at a time: the previous block's close first.
        CloseLiveDisplay();
        GnuPlot_0 = OpenGnuplot(
            {"-fn", "8x16", "-geometry", "550x600+0+0", "-title", "HISTOGRAM: " + name, "-pointsize", "3"});
        if (settings.ShowDamage)
            GnuPlot_2 = OpenGnuplot({"-fn", "8x16", "-geometry", "550x600+550+0", "-title",
                                     "DAMAGE_HISTOGRAM", "-pointsize", "3"});

        ShowFinalState1D(settings.Directory, projs, name.c_str(), settings.GPInit.c_str(),
                         settings.GPPlot.c_str(), 1);
        if (settings.ShowDamage && GnuPlot_2) {
            damage.ShowGnuPlot(settings.GPInitDamage.c_str(), settings.GPPlotDamage.c_str(), GnuPlot_2);
            Plot2PSDamage(GnuPlot_2, "Amorph1D.dat", settings.Directory);
            CheckLiveDisplay();
        }

        out << "Implant " << block << ". Press enter\n";
        out.flush();
        std::string answer;
        std::getline(in, answer);
    }
}
