// The command lines a remote run types into the remote shell.
//
// Every word that comes from the user (folders, file names, the simulation's
// name) is quoted for the shell kind by QuoteShellWord, so that it reaches
// the command as one literal word; the fixed parts are ours. The simulator's
// line of an interactive run ends by echoing a per-run sentinel with the
// simulator's exit status, which SentinelScanner finds in the shell's output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// One word for the remote shell of the kind (0 "Windows" cmd, 1 sh-like,
// 2 csh-like): nullopt when it holds a carriage return, line feed or NUL,
// which no quoting can carry through an interactive shell's line.
//   sh and csh: single quotes; a quote inside becomes '\'' and a "!" becomes
//   '\!' (csh expands history even inside single quotes).
//   cmd: double quotes by the C runtime's argument rules, and every character
//   cmd itself would act on escaped with "^".
std::optional<std::string> QuoteShellWord(std::string_view word, int shellKind);

// What the runner of one run sends; each field is one command line.
struct CRemoteCommands
{
    std::string Cd;        // into the run folder
    std::string Script;    // the environment script; empty when there is none
    std::string Simulator; // the simulator (and, interactive, the sentinel's echo)
};

struct CRemoteCommandWords
{
    int ShellKind = 1;
    std::string BaseFolder;     // relative to the login folder
    std::string ScriptName;     // file name of the environment script, or empty
    std::string ExecutableName; // file name of the simulator
    std::string Stem;           // the simulation's name
    std::string Sentinel;       // interactive runs: the per-run end marker (letters and digits)
    bool Batch = false;
};

// The command lines, or nullopt when a word cannot be quoted (the name of
// the bad word goes to *badWord).
std::optional<CRemoteCommands> BuildRemoteCommands(const CRemoteCommandWords& words, std::string* badWord = nullptr);

// The line a detached (batch) run appends to "<name>_stdout" when the
// simulator has ended: this marker, ":" and the exit status.
inline constexpr std::string_view kBatchEndMarker = "KYT-BATCH-END";

// The exit status a batch run's standard output ends with (nullopt while the
// simulator has not ended, or when it was killed with its shell); the text
// without the marker's line goes to *shown when given.
std::optional<int> BatchExitStatus(const std::string& stdoutText, std::string* shown = nullptr);

// A fresh sentinel: a fixed prefix and random hex digits.
std::string MakeRunSentinel();

// Watches the shell's output after the simulator's command line was sent,
// piece by piece: finds "<sentinel>:<status>" at the start of a line (the
// shell's echo of the command line shows the unexpanded status variable
// there, never digits) and answers the part a user should see: without the
// echoed command line, the terminal's control sequences, the sentinel's line
// and whatever the shell writes after it (its prompt, the logout).
class SentinelScanner
{
public:
    explicit SentinelScanner(std::string sentinel) : m_sentinel(std::move(sentinel)) {}
    // Feeds a piece; answers the text to show.
    std::string Feed(std::string_view piece);
    // The status once seen.
    std::optional<int> Status() const { return m_status; }
    const std::string& Sentinel() const { return m_sentinel; }

private:
    void EndOfLine(char c, std::string& out);

    std::string m_sentinel;
    std::string m_line;     // the current line while it may still be the sentinel's
    bool m_candidate = true; // the current line may still be the sentinel's
    bool m_echoSeen = false; // the first line (the echo) is over
    int m_escape = 0;        // 0 text, 1 after ESC, 2 in a CSI sequence, 3 in an OSC string
    std::optional<int> m_status;
};
