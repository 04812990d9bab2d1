// The two workers of a run on this machine, and the file copies they make.
//
// The transfer worker (CLocalResultsThread) copies the tables named in the
// upload list, the simulator, the parameter file and the environment script
// into the run folder, lets the runner go, then copies the result folder into
// the simulation's folder every download interval and once more, completely,
// when the simulator has ended, bringing the tables of the download list home
// last. The runner (CLocalRunThread) starts the simulator through the console
// redirector in the run folder and waits for it or for a stop.
#pragma once

#include <initializer_list>
#include <string_view>

#include <chrono>
#include <memory>
#include <string>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "consoleredirect.h"
#include "workerthread.h"

// Copies source to the file destination: written under a temporary name in
// the destination's folder and renamed over it, so a reader (or a program
// running from the old file) never sees a half-written one; the copy keeps
// the source's permission bits and its access and modification times. False
// (the system's text in *error) when it failed; nothing is left behind then.
[[nodiscard]] bool CopyFileReplacing(const std::string& source, const std::string& destination,
                                     std::string* error = nullptr);

// Whether name is one of the simulator's files in the making: it writes a
// file under its name + ".tmp" + six letters or digits in the same folder
// and renames it over the target when complete, so such a file is never a
// result or a table and vanishes (or is renamed) at any moment.
bool IsSimulatorTemporary(std::string_view name);

// Which attributes IsSameFile compares.
enum SameFileFlags : unsigned { SameSize = 1, SameAccessTime = 2, SameWriteTime = 4 };

// Whether folder holds a file of that exact name (file identity is
// case-sensitive) whose compared attributes equal those of source.
bool IsSameFile(const std::string& folder, const std::string& name, const struct stat& source,
                unsigned flags);

// The command that starts the simulator in the run folder: the copy of the
// executable there with the parameter file as its only argument, after the
// environment script when there is one (sourced by the shell, which then
// becomes the simulator, so its exit status is the simulator's).
std::vector<std::string> SimulatorCommand(const std::string& executable, const std::string& script,
                                          const std::string& simulationName);

// One word for a POSIX shell, in single quotes.
std::string ShellQuote(std::string_view word);

// The lines a run adds to the simulator's output, by string-table id.
enum class RunOutputLine : int {
    ExitStatus = 5310,       // status
    ExitStatusOfCode = 5311, // status, the simulator's code it stands for
    EndedBySignal = 5312,    // signal number and name
    StatusUnknown = 5313,    // a remote shell that did not report the status
    BatchNotEnded = 5314,    // the batch run's standard output file
};
// The line in the interface's language (the language module's text, else the
// program's own Spanish one), "%s" replaced by args, ended by CR LF.
std::string RunOutputText(RunOutputLine line, std::initializer_list<std::string_view> args = {});

// The line added to standard error when the simulator did not end with
// status 0, or "" when it did. Exit statuses keep 8 bits, so the simulator's
// own codes (300 and up) arrive reduced modulo 256; the line names the code.
std::string ExitStatusLine(int waitStatus);

class CLocalRunThread : public CWorkerThread
{
public:
    explicit CLocalRunThread(std::shared_ptr<CRunContext> context);
    ~CLocalRunThread() override;

protected:
    void Run() override;

private:
    void RunSimulator();
    // The redirector's listener, on its reader thread.
    void OnConsoleOutput(std::string_view text, bool isStderr);

    kyt::Event m_redirectEnded{kyt::Event::Mode::ManualReset};
    CConsoleRedirect m_redirector{&m_redirectEnded};
    std::chrono::steady_clock::time_point m_lastNotify{};
};

class CLocalResultsThread : public CWorkerThread
{
public:
    explicit CLocalResultsThread(std::shared_ptr<CRunContext> context);

    // Copies the regular files of source into destination (created when
    // missing) that the destination lacks (same size and modification time
    // mean it has it); the simulator's temporaries are never copied. A list,
    // when given, names files to leave out (listExcludes) or the only files
    // to copy; names match ignoring case. Copied files are listed as results
    // when addToResults; results are only files this run wrote
    // (CRunContext::WrittenThisRun), and a file whose name is not a result's
    // name is never copied (said once on standard error). Stops after the
    // current file when the run is
    // stopped. Returns how many were copied; the first failure (a source
    // folder that exists but cannot be read, a file that could not be
    // copied) goes into *failure when it is empty, naming the file.
    int CopyFolder(const std::string& source, const std::string& destination, const CFileNameList* list,
                   bool listExcludes, bool addToResults, std::string* failure = nullptr);
    // The results this worker listed whose file source no longer holds (the
    // simulator removed it) leave the list, and their copies in destination
    // are deleted. Returns how many were dropped.
    int DropVanishedResults(const std::string& source, const std::string& destination);

protected:
    void Run() override;

private:
    void CopyInputs();
    // True when the final collection ran (the simulator ended, no stop).
    bool CollectResults();

    std::set<std::string> m_listed; // the names this worker listed as results
};
