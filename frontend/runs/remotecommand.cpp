#include "remotecommand.h"

#include <random>

namespace {

constexpr std::string_view kSentinelPrefix = "KYT-RUN-END-";

std::string QuotePosix(std::string_view word)
{
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else if (c == '!')
            quoted += "'\\!'";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The C runtime's rule: backslashes are literal unless they precede a quote,
// so those (and the ones before the closing quote) are doubled.
std::string QuoteCmd(std::string_view word)
{
    std::string argv = "\"";
    size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            argv.append(backslashes * 2 + 1, '\\');
            argv += '"';
        } else {
            argv.append(backslashes, '\\');
            argv += c;
        }
        backslashes = 0;
    }
    argv.append(backslashes * 2, '\\');
    argv += '"';
    // cmd reads the line before the program does: with every character it
    // acts on escaped, its quote tracking cannot be fooled by a quote inside.
    std::string line;
    for (const char c : argv) {
        if (std::string_view("()%!^\"<>&|").find(c) != std::string_view::npos) line += '^';
        line += c;
    }
    return line;
}

} // namespace

std::optional<std::string> QuoteShellWord(std::string_view word, int shellKind)
{
    if (word.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
    return shellKind == 0 ? QuoteCmd(word) : QuotePosix(word);
}

std::optional<CRemoteCommands> BuildRemoteCommands(const CRemoteCommandWords& w, std::string* badWord)
{
    const int kind = w.ShellKind;
    auto quote = [&](std::string_view word, const char* name, std::string& out) {
        auto q = QuoteShellWord(word, kind);
        if (!q && badWord) *badWord = name;
        if (q) out = std::move(*q);
        return q.has_value();
    };
    std::string folder, script, exe, input, stderrFile, stdoutFile;
    if (!quote(w.BaseFolder.empty() ? "." : w.BaseFolder, "folder", folder) ||
        !quote(w.ScriptName, "script", script) || !quote(w.ExecutableName, "executable", exe) ||
        !quote(w.Stem + ".in", "name", input) || !quote(w.Stem + "_stderr", "name", stderrFile) ||
        !quote(w.Stem + "_stdout", "name", stdoutFile))
        return std::nullopt;

    CRemoteCommands c;
    c.Cd = "cd " + folder;
    if (!w.ScriptName.empty()) {
        switch (kind) {
        case 0: c.Script = script; break;
        case 2: c.Script = "source ./" + script; break;
        default: c.Script = ". ./" + script; break;
        }
    }
    if (kind == 0) {
        c.Simulator = exe + " " + input + " 2>" + stderrFile;
        if (w.Batch)
            c.Simulator = "start /b \"\" " + exe + " " + input + " >" + stdoutFile + " 2>" + stderrFile;
        else
            c.Simulator += " & echo " + w.Sentinel + ":%ERRORLEVEL%";
        return c;
    }
    // The simulator runs under sh for both kinds: csh cannot send standard
    // error alone to a file.
    const std::string program = "./" + QuotePosix(w.ExecutableName) + " " + QuotePosix(w.Stem + ".in");
    if (w.Batch) {
        // Detached: hang-ups ignored, no terminal left open behind it.
        const std::string out = QuotePosix(w.Stem + "_stdout");
        const std::string inner = program + " >" + out + " 2>" + QuotePosix(w.Stem + "_stderr") +
                                  " </dev/null; echo " + std::string(kBatchEndMarker) + ":$? >>" + out;
        // An earlier run's output files go first, before the prompt comes
        // back: until the detached shell has opened them anew, a retrieval
        // would read the old run's exit status as this run's. csh sends a
        // whole list to the background, so there the job is a subshell's.
        const std::string job = "nohup sh -c " + *QuoteShellWord(inner, kind);
        c.Simulator = "rm -f " + stdoutFile + " " + stderrFile + "; " +
                      (kind == 2 ? "(" + job + " </dev/null >& /dev/null &)" : job + " </dev/null >/dev/null 2>&1 &");
        return c;
    }
    const std::string inner = program + " 2>" + QuotePosix(w.Stem + "_stderr");
    c.Simulator = (kind == 2 ? "sh -c " + *QuoteShellWord(inner, kind) : inner) + "; echo " + w.Sentinel + ":$?";
    return c;
}

std::optional<int> BatchExitStatus(const std::string& text, std::string* shown)
{
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    const size_t start = body.find_last_of('\n') == std::string::npos ? 0 : body.find_last_of('\n') + 1;
    const std::string last = body.substr(start);
    const std::string prefix = std::string(kBatchEndMarker) + ":";
    std::optional<int> status;
    if (last.size() > prefix.size() && last.size() <= prefix.size() + 5 && last.compare(0, prefix.size(), prefix) == 0 &&
        last.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
        status = std::stoi(last.substr(prefix.size()));
    if (shown) *shown = status ? text.substr(0, start) : text;
    return status;
}

std::string MakeRunSentinel()
{
    std::random_device device;
    std::string s(kSentinelPrefix);
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        s += kHex[device() & 15];
    return s;
}

void SentinelScanner::EndOfLine(char c, std::string& out)
{
    const size_t n = m_sentinel.size();
    if (m_candidate && m_line.size() > n + 1 && m_line[n] == ':' && m_line.size() <= n + 6 &&
        m_line.find_first_not_of("0123456789", n + 1) == std::string::npos) {
        m_status = std::stoi(m_line.substr(n + 1));
        m_line.clear();
        return;
    }
    out += m_line;
    out += c;
    m_line.clear();
    m_candidate = true;
}

std::string SentinelScanner::Feed(std::string_view piece)
{
    std::string out;
    for (const char c : piece) {
        if (m_status) break;
        // Terminal control sequences: ESC [ ... final byte, ESC ] ... BEL or
        // ESC \, and ESC with one character.
        if (m_escape == 1) {
            m_escape = c == '[' ? 2 : c == ']' ? 3 : 0;
            continue;
        }
        if (m_escape == 2) {
            if (c >= 0x40 && c <= 0x7E) m_escape = 0;
            continue;
        }
        if (m_escape == 3) {
            if (c == '\a' || c == '\x1b') m_escape = c == '\x1b' ? 1 : 0;
            continue;
        }
        if (c == '\x1b') {
            m_escape = 1;
            continue;
        }
        if (!m_echoSeen) {
            m_echoSeen = c == '\n';
            continue;
        }
        if (c == '\r' || c == '\n') {
            EndOfLine(c, out);
            continue;
        }
        if (m_candidate) {
            m_line += c;
            const size_t n = m_sentinel.size();
            const bool stillPossible =
                m_line.size() <= n ? m_sentinel.compare(0, m_line.size(), m_line) == 0
                                   : m_line.compare(0, n, m_sentinel) == 0 && m_line[n] == ':' &&
                                         m_line.size() <= n + 6 &&
                                         (m_line.size() == n + 1 || (c >= '0' && c <= '9'));
            if (!stillPossible) {
                out += m_line;
                m_line.clear();
                m_candidate = false;
            }
            continue;
        }
        out += c;
    }
    return out;
}
