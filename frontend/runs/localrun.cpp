/*
 * Runs the simulator on this machine and brings its results into the simulation folder, with two
 * threads that share a CRunContext. CLocalResultsThread keeps the earlier results, copies the
 * inputs into the base folder, and records the results folder's state. It then sets InputsReady,
 * which starts CLocalRunThread. CLocalRunThread starts the simulator through the console
 * redirector, passes its output to the context and reports a non-zero exit status. Its RunEnded
 * event makes the results thread do its final round of copying, while StopEvent ends either thread
 * early.
 */
#include "localrun.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "folders.h"
#include "results.h"
#include "stringtable.h"
#include "textfile.h"
#include "runtexts.h"

namespace {

using kyt::Fd;

// Sets *error only when error is given and always returns false, so callers can write return
// Fail(...).
bool Fail(std::string* error, int errnum)
{
    if (error) *error = kyt::SystemErrorText(errnum);
    return false;
}

// write may take only part of the buffer, so it loops; an interruption is retried, and on any
// other error errno is left for the caller to read.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The simulator's exit codes by family; an 8-bit status names at most one.
constexpr std::array<std::array<int, 2>, 4> kSimulatorCodes{{{300, 302}, {400, 407}, {500, 503}, {600, 602}}};

// Returns the first listed code whose low 8 bits equal the status, or 0 when none does; for
// example, status 44 gives 300, because 300 % 256 is 44.
int SimulatorCodeFor(int status8)
{
    for (const auto& [first, last] : kSimulatorCodes)
        for (int code = first; code <= last; ++code)
            if (code % 256 == status8) return code;
    return 0;
}

} // namespace

// Copies into a temporary name in the destination's own folder and renames it over the
// destination, so the destination holds either its old bytes or a complete copy, never a partial
// one.
bool CopyFileReplacing(const std::string& source, const std::string& destination, std::string* error)
{
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return Fail(error, errno);
    struct stat st{};
    if (::fstat(in.Get(), &st) != 0) return Fail(error, errno);
    // Anything but a regular file is refused with the EISDIR text.
    if (!S_ISREG(st.st_mode)) return Fail(error, EISDIR);

    std::string temp = kyt::FolderOf(destination) + "." + kyt::FileNameOf(destination) + ".XXXXXX";
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.Get() < 0) return Fail(error, errno);
    // On every failure after the temporary exists, it is unlinked so no partial copy stays beside
    // the destination.
    auto abandon = [&](int errnum) {
        ::unlink(temp.c_str());
        return Fail(error, errnum);
    };
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (n == 0) break;
        if (!WriteAll(out.Get(), buffer, static_cast<size_t>(n))) return abandon(errno);
    }
    // The copy gets the source's access and write times, so a later IsSameFile with SameWriteTime
    // sees an unchanged source as already copied.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out.Get(), st.st_mode & 07777) != 0 || ::futimens(out.Get(), times) != 0) return abandon(errno);
    // close is checked because a write error may only show when the file is closed; Release keeps
    // Fd from closing the descriptor a second time.
    if (::close(out.Release()) != 0) return abandon(errno);
    if (::rename(temp.c_str(), destination.c_str()) != 0) return abandon(errno);
    return true;
}

// True for a name that ends in ".tmp" followed by exactly six ASCII letters or digits, with at
// least one character before; "histo.dat.tmpQ7zk2B" is true, and ".tmpQ7zk2B" alone is false.
bool IsSimulatorTemporary(std::string_view name)
{
    constexpr std::string_view tag = ".tmp";
    constexpr size_t unique = 6;
    if (name.size() <= tag.size() + unique) return false;
    const size_t at = name.size() - tag.size() - unique;
    if (name.substr(at, tag.size()) != tag) return false;
    for (const char c : name.substr(at + tag.size()))
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
    return true;
}

// A missing or non-regular file is never the same; when no flag is given, any regular file with
// that name counts as the same.
bool IsSameFile(const std::string& folder, const std::string& name, const struct stat& source, unsigned flags)
{
    struct stat st{};
    if (::stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto sameTime = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    if ((flags & SameSize) && st.st_size != source.st_size) return false;
    if ((flags & SameAccessTime) && !sameTime(st.st_atim, source.st_atim)) return false;
    if ((flags & SameWriteTime) && !sameTime(st.st_mtim, source.st_mtim)) return false;
    return true;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it; for example, it's
// becomes 'it'\''s'.
std::string ShellQuote(std::string_view word)
{
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs the executable by its file name from the current folder, with SimulationName + ".in" as its
// argument. With a script, sh first sources it and then execs the simulator, so the exit status
// and signals are the simulator's own.
std::vector<std::string> SimulatorCommand(const std::string& executable, const std::string& script,
                                          const std::string& simulationName)
{
    const std::string exe = kyt::FileNameOf(executable);
    const std::string input = simulationName + ".in";
    if (script.empty()) return {"./" + exe, input};
    return {"/bin/sh", "-c",
            ". ./" + ShellQuote(kyt::FileNameOf(script)) + " && exec ./" + ShellQuote(exe) + " " +
                ShellQuote(input)};
}

std::string RunOutputText(RunOutputLine line, std::initializer_list<std::string_view> args)
{
    // The program's own (Spanish) lines; the language module may replace them.
    static constexpr std::pair<RunOutputLine, const char*> kLines[] = {
        {RunOutputLine::ExitStatus, "El simulador terminó con el estado de salida %s"},
        {RunOutputLine::ExitStatusOfCode,
         "El simulador terminó con el estado de salida %s: su código de salida es %s, del que solo llegan los 8 bits "
         "bajos"},
        {RunOutputLine::EndedBySignal, "El simulador terminó por la señal %s"},
        {RunOutputLine::StatusUnknown,
         "Se desconoce el estado de salida del simulador: la shell remota no lo ha comunicado"},
        {RunOutputLine::BatchNotEnded, "La ejecución por lotes aún no ha terminado (%s no tiene estado de salida)"},
    };
    // A string found by the line's number takes precedence; the built-in Spanish line is used only
    // when that lookup gives nothing.
    std::string text = kyt::LoadString(static_cast<int>(line));
    if (text.empty())
        for (const auto& [id, spanish] : kLines)
            if (id == line) text = spanish;
    return kyt::FormatString(text, args) + "\r\n";
}

std::string ExitStatusLine(int waitStatus)
{
    // A negative status is an unknown one, and a clean exit gets no line, as does a status that is
    // neither an exit nor a signal.
    if (waitStatus < 0) return {};
    if (WIFEXITED(waitStatus)) {
        const int status = WEXITSTATUS(waitStatus);
        if (status == 0) return {};
        if (const int code = SimulatorCodeFor(status))
            return RunOutputText(RunOutputLine::ExitStatusOfCode, {std::to_string(status), std::to_string(code)});
        return RunOutputText(RunOutputLine::ExitStatus, {std::to_string(status)});
    }
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        // For signal 9 the argument becomes "9 (SIGKILL)"; when sigabbrev_np knows no name, only
        // the number is shown.
        const char* abbrev = ::sigabbrev_np(sig);
        return RunOutputText(RunOutputLine::EndedBySignal,
                             {std::to_string(sig) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : "")});
    }
    return {};
}

// ---- Runner ----

CLocalRunThread::CLocalRunThread(std::shared_ptr<CRunContext> context) : CWorkerThread(std::move(context), true)
{
    // The listener is registered under this object as owner, so the destructor can remove it by
    // owner.
    m_redirector.GetListeners().Add(
        new CConsoleRedirect::Listeners::Node(this, &CLocalRunThread::OnConsoleOutput));
}

CLocalRunThread::~CLocalRunThread()
{
    // The redirector is closed first, and only then is the listener removed.
    m_redirector.Close(true);
    m_redirector.GetListeners().RemoveOwner(this);
}

void CLocalRunThread::Run()
{
    CRunContext& ctx = Context();
    kyt::Event* const waits[] = {&ctx.StopEvent, &ctx.InputsReady};
    // Index 1 means the inputs are ready; after a stop the simulator never starts, but the output
    // is still posted and RunEnded is still set, which the results thread waits on.
    if (kyt::WaitForAny(waits, kyt::kWaitForever) == 1) RunSimulator();
    // The views show the output's last part, however recently they were told,
    // and before the end of the run is reported.
    ctx.Post(WM_OUTPUT_ARRIVED, 3);
    ctx.RunEnded.Set();
}

void CLocalRunThread::RunSimulator()
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    // Reset before Open, so a signal left from an earlier run cannot end this run's wait at once.
    m_redirectEnded.Reset();
    if (!m_redirector.Open(SimulatorCommand(s.Executable, s.EnvironmentScript, s.SimulationName), s.BasePath)) {
        // The redirector has told standard error why; the run ends stopped.
        ctx.SetSimulatorFailed();
        ctx.StopEvent.Set();
        return;
    }
    kyt::Event* const waits[] = {&ctx.StopEvent, &m_redirectEnded};
    (void)kyt::WaitForAny(waits, kyt::kWaitForever);
    // After a stop this ends the simulator and whatever it started.
    m_redirector.Close(true);
    // The status is read only after Close, once the process has ended.
    const std::string line = ExitStatusLine(m_redirector.ExitStatus());
    if (!line.empty()) {
        ctx.AppendStdErr(line);
        ctx.SetSimulatorFailed(line);
    }
}

void CLocalRunThread::OnConsoleOutput(std::string_view text, bool isStderr)
{
    CRunContext& ctx = Context();
    (isStderr ? ctx.StdErr() : ctx.StdOut()).Append(text.data(), text.size());
    if (isStderr) ctx.NoteSimulatorStderr(text);
    // Output is kept at once but announced at most once per refresh time.
    const auto now = std::chrono::steady_clock::now();
    // The first output always posts, because m_lastNotify starts at the default time point. With
    // RefreshTimeoutMs 500 and output at 0, 300 and 600 ms, the posts happen at 0 and 600; the end
    // of Run posts again, so held-back output is still shown.
    if (m_lastNotify != std::chrono::steady_clock::time_point{} &&
        now <= m_lastNotify + std::chrono::milliseconds(ctx.Settings().RefreshTimeoutMs))
        return;
    ctx.Post(WM_OUTPUT_ARRIVED, 3);
    m_lastNotify = now;
}

// ---- Transfer worker ----

CLocalResultsThread::CLocalResultsThread(std::shared_ptr<CRunContext> context)
    : CWorkerThread(std::move(context), false)
{
}

void CLocalResultsThread::Run()
{
    CRunContext& ctx = Context();
    std::string error;
    // The earlier results are kept before anything is copied in, so a failed run can put them
    // back.
    if (!ctx.KeepEarlierResults(&error)) {
        // Results that could not be put back are not replaced: no run.
        ctx.ReportFailure(RunMessageText(RunMessage::CannotKeepEarlier, {error}));
        ctx.StopEvent.Set();
        ctx.MarkTransferEnded(false);
        ctx.Post(WM_SIM_FINISHED, 0);
        return;
    }
    CopyInputs();
    // What the results folder holds before the simulator starts, read where
    // it lies (a link may take it to another file system): the files the
    // simulator leaves there as they are are not this run's.
    CResultsAtStart start;
    // The state must be read before InputsReady starts the simulator; a stop skips the read, but
    // the record is still handed over.
    if (!ctx.StopEvent.IsSet() && !start.ReadLocal(ctx.Settings().ResultsPath, &error)) {
        ctx.ReportFailure(RunMessageText(RunMessage::CannotBringResults, {error}));
        ctx.StopEvent.Set();
    }
    ctx.SetResultsAtStart(std::move(start));
    if (ctx.StopEvent.IsSet()) {
        ctx.MarkTransferEnded(false);
        ctx.Post(WM_SIM_FINISHED, 0);
        return;
    }
    Context().InputsReady.Set();
    const bool completed = CollectResults();
    Context().MarkTransferEnded(completed);
    Context().Post(WM_SIM_FINISHED, 0);
}

// A failure here is only written to standard error and does not stop the run.
void CLocalResultsThread::CopyInputs()
{
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    std::string error;
    auto report = [&](const std::string& what) {
        ctx.AppendStdErr("Cannot prepare " + what + ": " + error + "\r\n");
    };
    // The simulator writes the tables it computes into its table folder, so
    // the folder is made even when no table goes up.
    if (!kyt::MakeFolders(s.BasePath, &error)) report(s.BasePath);
    if (!kyt::MakeFolders(s.TablesPath, &error)) report(s.TablesPath);
    // Only the names in TablesUpList go up, and nothing is added to the result list.
    CopyFolder(s.LocalTablesStore, s.TablesPath, &s.TablesUpList, false, false);
    if (ctx.StopEvent.IsSet()) return;

    auto copyIn = [&](const std::string& source, const std::string& name) {
        if (source.empty()) return;
        if (!CopyFileReplacing(source, s.BasePath + name, &error)) report(source);
    };
    copyIn(s.Executable, kyt::FileNameOf(s.Executable));
    // The input goes in under the name that SimulatorCommand passes to the simulator.
    copyIn(s.InputFile, s.SimulationName + ".in");
    copyIn(s.EnvironmentScript, kyt::FileNameOf(s.EnvironmentScript));
}

bool CLocalResultsThread::CollectResults()
{
    using Clock = std::chrono::steady_clock;
    CRunContext& ctx = Context();
    const CRunSettings& s = ctx.Settings();
    const auto interval = std::chrono::milliseconds(s.DownloadInterval);
    bool prepared = false;
    auto next = Clock::now() + interval;
    kyt::Event* const waits[] = {&ctx.StopEvent, &ctx.RunEnded};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // Index 0 is a stop and index 1 is RunEnded; any other result is the periodic round at the
        // end of the interval.
        const int index = kyt::WaitForAny(waits, static_cast<int>(std::max<long long>(left, 0)));
        // A stop collects nothing more: what arrived so far stays.
        if (index == 0) return false;
        const bool final = index == 1;
        // The simulation folder is made once, the first time the simulator's results folder
        // exists.
        if (!prepared && kyt::FolderExists(s.ResultsPath)) {
            prepared = true;
            (void)kyt::MakeFolders(s.SimulationFolder, nullptr);
        }
        // The skip list holds files too big or too busy to fetch while the
        // simulator writes them; the final round takes everything.
        // A file that could not be copied between rounds is tried again;
        // in the final round it fails the run.
        std::string failure;
        if (prepared)
            CopyFolder(s.ResultsPath, s.SimulationFolder, final ? nullptr : &s.ResultsSkipList, true, true, &failure);
        if (final) {
            if (ctx.StopEvent.IsSet()) return false;
            if (!failure.empty()) {
                ctx.ReportFailure(RunMessageText(RunMessage::CannotBringResults, {failure}));
                return false;
            }
            // The list ends as the simulator left its folder.
            if (prepared) (void)DropVanishedResults(s.ResultsPath, s.SimulationFolder);
            CopyFolder(s.TablesPath, s.LocalTablesStore, &s.TablesDownList, false, false, &failure);
            if (!failure.empty()) {
                ctx.ReportFailure(RunMessageText(RunMessage::CannotBringTables, {failure}));
                return false;
            }
            return !ctx.StopEvent.IsSet();
        }
        next += interval;
        // A round that ran past its next time does not cause back-to-back rounds to catch up. With
        // an interval of 1000, a next time of t+1000 and a round that ends at t+3500, the next
        // time becomes t+4500 instead of t+2000.
        if (next < Clock::now()) next = Clock::now() + interval;
    }
}

// Returns how many files were copied. With a list, listExcludes true skips the listed names and
// false copies only them; with no list, every regular file is copied. Only the first failure's
// text is kept in *failure.
int CLocalResultsThread::CopyFolder(const std::string& source, const std::string& destination,
                                    const CFileNameList* list, bool listExcludes, bool addToResults,
                                    std::string* failure)
{
    const std::string from = kyt::WithTrailingSlash(source);
    const std::string to = kyt::WithTrailingSlash(destination);
    auto fail = [&](const std::string& path, const std::string& text) {
        if (failure && failure->empty()) *failure = path + ": " + text;
    };
    DIR* dir = ::opendir(from.c_str());
    if (!dir) {
        // A folder the simulator has not made holds nothing to copy.
        if (errno != ENOENT) fail(from, kyt::SystemErrorText(errno));
        return 0;
    }
    int copied = 0;
    bool madeDestination = false;
    // A stop ends the copying after the current file.
    bool handled = false;
    while (const dirent* entry = ::readdir(dir)) {
        // The stop is checked only after one entry has been handled, so at least one real file is
        // looked at first.
        if (handled && Context().StopEvent.IsSet()) break;
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || IsSimulatorTemporary(name)) continue;
        handled = true;
        const bool listed = list && list->Find(name) >= 0;
        struct stat st{};
        if ((list && listed == listExcludes) || ::stat((from + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A name that IsResultName rejects is noted and never copied or listed.
        if (!IsResultName(name)) {
            Context().NoteSkippedName(name);
            continue;
        }
        // A file the simulator left as it was when the run began is an
        // earlier run's.
        if (addToResults && !Context().WrittenThisRun(name, CFileState::OfLocal(st))) continue;
        // A copy with the same size and write time was made by an earlier round from this same
        // source, because CopyFileReplacing keeps the write time; it is not copied again, and
        // insert's second makes sure the name is added to the result list only once.
        if (IsSameFile(to, name, st, SameSize | SameWriteTime)) {
            // Rewritten by this run into the very bytes and time the copy
            // here has: the copy stands for this run's file.
            if (addToResults && m_listed.insert(name).second) (void)Context().AddResult(name);
        } else {
            std::string error;
            // The destination is made only when the first file needs copying, and it is tried
            // again for each later file until it succeeds.
            if (!madeDestination) madeDestination = kyt::MakeFolders(to, &error);
            if (!madeDestination) {
                fail(to, error);
            } else if (CopyFileReplacing(from + name, to + name, &error)) {
                ++copied;
                if (addToResults) {
                    m_listed.insert(name);
                    (void)Context().AddResult(name);
                }
            } else {
                fail(to + name, error);
            }
        }
    }
    ::closedir(dir);
    return copied;
}

// Each name this thread listed whose source is no longer a regular file loses its local copy and
// its place in the result list; a file the simulator wrote and then removed before ending is
// dropped this way.
int CLocalResultsThread::DropVanishedResults(const std::string& source, const std::string& destination)
{
    const std::string from = kyt::WithTrailingSlash(source);
    const std::string to = kyt::WithTrailingSlash(destination);
    int dropped = 0;
    for (auto it = m_listed.begin(); it != m_listed.end();) {
        struct stat st{};
        if (::stat((from + *it).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ++it;
            continue;
        }
        (void)::unlink((to + *it).c_str());
        (void)Context().RemoveResult(*it);
        ++dropped;
        it = m_listed.erase(it);
    }
    return dropped;
}
