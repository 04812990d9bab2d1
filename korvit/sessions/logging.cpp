/*
 * Keeps one session log per connection: a LogContext holds the session to ask and report to, a
 * private copy of the configuration and a file that is opened only when something is first logged.
 * log_output, log_event and log_dump_packet each take the context's mutex, check the log type,
 * then call Open, which expands the file name, settles a clash with an existing file, opens it and
 * writes a banner. Refusing a clash turns the log type to none in the copy, so later calls return
 * early. log_release closes the file and frees the context.
 */
#include "logging.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"
#include "ssh_utils.h"

namespace korvit {

struct LogContext
{
    CSSHSession* session = nullptr;
    std::FILE* file = nullptr;
    // Empty until Open succeeds; log_current_file_name returns this.
    std::string current_name; // the expanded name of the open file
    // A copy, so Open can turn logging off for this log alone without touching the caller's
    // configuration.
    Config cfg;
    // The receive thread and the caller's thread both log; opening reports an
    // event that is logged through the same context, hence recursive.
    std::recursive_mutex mutex;
};

namespace {

constexpr const char* kBannerStart = "=~=~=~=~=~=~=~=~=~=~=~= Korvit log ";
constexpr const char* kBannerEnd = " =~=~=~=~=~=~=~=~=~=~=~=\r\n";
// At most this many characters of the name go into the "Writing new" or "Appending" event line,
// which keeps that line within its 256-byte buffer.
constexpr std::size_t kEventFileNameChars = 128;
constexpr int kDumpBytesPerLine = 16;
// Column where the character view starts: 2 spaces, 8 offset digits and 2 spaces (12) plus 16 hex
// fields of 3 characters (48) reach 60, and padding to 61 leaves one space before the characters;
// a short last line is padded to the same column.
constexpr int kDumpCharColumn = 61;

const char* ModeName(int type)
{
    switch (type) {
    case LGTYP_ASCII:
        return "ASCII";
    case LGTYP_DEBUG:
        return "raw";
    case LGTYP_PACKETS:
        return "SSH packets";
    default:
        return "<ukwn>";
    }
}

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// Zero-padded to digits places: value 7 with 2 digits gives "07"; a wider value is written whole,
// not cut.
void AppendNumber(std::string& out, int value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", digits, value);
    out += buf;
}

// Opens the log file when it is not open yet. Nothing is opened when the log
// type is 0, when logging was refused for this log, or when the file cannot
// be opened (tried again at the next call).
void Open(LogContext& ctx)
{
    if (ctx.file || ctx.cfg.logtype == LGTYP_NONE) return;
    const std::string name = log_expand_file_name(ctx.cfg.logfilename, ctx.cfg.host, LocalNow());
    // A name that does not fit the 260-character field is refused rather than
    // cut, since a cut name names another file.
    if (name.empty() || name.size() > LOG_MAX_FILE_NAME) return;

    bool append = false;
    struct stat st
    {
    };
    // An existing file is truncated or appended to according to logxfovr; with LGXF_ASK the
    // frontend's answer decides: 2 overwrites, 1 appends, and anything else, or a name
    // file_name_from_text rejects, turns this log off.
    if (::stat(name.c_str(), &st) == 0) {
        int clash = ctx.cfg.logxfovr;
        if (clash == LGXF_ASK) {
            const auto file_name = file_name_from_text(name);
            const int answer = file_name ? frontend_ask_append(ctx.session, *file_name) : 0;
            if (answer == 2) {
                clash = LGXF_OVR;
            } else if (answer == 1) {
                clash = LGXF_APN;
            } else {
                // With the copy's type at none, every later logging call returns before Open, so
                // the user is asked only once.
                ctx.cfg.logtype = LGTYP_NONE;
                return;
            }
        }
        // Any other clash value, overwrite included, truncates the file.
        append = clash == LGXF_APN;
    }

    // Session logs may hold what the remote side printed: readable by the
    // user alone.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    // ctx.file stays null, so the next logging call tries to open the file again.
    if (fd < 0) return;
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    // Without this close the descriptor would stay open with no stream to own it.
    if (!file) {
        ::close(fd);
        return;
    }
    ctx.file = file;
    ctx.current_name = name;

    const std::tm now = LocalNow();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y.%m.%d %H:%M:%S", &now);
    std::fprintf(file, "%s%s%s", kBannerStart, stamp, kBannerEnd);
    std::fflush(file);

    char event[256];
    std::snprintf(event, sizeof event, "%s session log (%s mode) to file: %.*s",
                  append ? "Appending" : "Writing new", ModeName(ctx.cfg.logtype),
                  static_cast<int>(kEventFileNameChars), name.c_str());
    frontend_log_event(ctx.session, event);
}

} // namespace

// Scans the pattern once; for host "srv" at 09:05:03, "&H_&T.log" becomes "srv_090503.log".
std::string log_expand_file_name(std::string_view pattern, std::string_view host, const std::tm& when)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '&') {
            out += pattern[i];
            continue;
        }
        if (++i == pattern.size()) break; // an '&' at the end is dropped
        switch (pattern[i]) {
        case 'Y':
        case 'y':
            AppendNumber(out, when.tm_year + 1900, 4);
            break;
        case 'M':
        case 'm':
            AppendNumber(out, when.tm_mon + 1, 2);
            break;
        case 'D':
        case 'd':
            AppendNumber(out, when.tm_mday, 2);
            break;
        case 'T':
        case 't':
            AppendNumber(out, when.tm_hour, 2);
            AppendNumber(out, when.tm_min, 2);
            AppendNumber(out, when.tm_sec, 2);
            break;
        case 'H':
        case 'h':
            out += host;
            break;
        case '&':
            out += '&';
            break;
        // An unknown letter keeps its '&', so "&x" stays "&x".
        default:
            out += '&';
            out += pattern[i];
            break;
        }
    }
    return out;
}

LogContext* log_create(CSSHSession* session, const Config& cfg)
{
    auto* ctx = new LogContext;
    ctx->session = session;
    ctx->cfg = cfg;
    return ctx;
}

void log_release(LogContext* ctx)
{
    if (!ctx) return;
    if (ctx->file) std::fclose(ctx->file);
    delete ctx;
}

std::string log_current_file_name(const LogContext* ctx)
{
    return ctx ? ctx->current_name : std::string();
}

int log_type(const LogContext* ctx)
{
    return ctx ? ctx->cfg.logtype : LGTYP_NONE;
}

void log_output(LogContext* ctx, const void* data, int length, int type)
{
    if (!ctx || length <= 0 || !data) return;
    std::lock_guard lock(ctx->mutex);
    // Output is written only when its type equals the configured type, so ASCII output never
    // reaches a raw log and raw bytes never reach an ASCII log; each write is flushed at once.
    if (ctx->cfg.logtype <= LGTYP_NONE || ctx->cfg.logfilename.empty() || type != ctx->cfg.logtype) return;
    Open(*ctx);
    if (!ctx->file) return;
    std::fwrite(data, 1, static_cast<std::size_t>(length), ctx->file);
    std::fflush(ctx->file);
}

void log_event(LogContext* ctx, const char* text)
{
    if (!text) return;
    // The standard-error echo happens before the null check and without the lock, so it works even
    // when there is no context.
    const int flags = protocol_flags.load();
    if ((flags & FLAG_VERBOSE) && (flags & FLAG_STDERR)) std::fprintf(stderr, "%s\n", text);
    if (!ctx) return;
    std::lock_guard lock(ctx->mutex);
    // Event lines go only to "raw" and "SSH packets" logs; an ASCII log stays pure session output.
    if ((ctx->cfg.logtype != LGTYP_DEBUG && ctx->cfg.logtype != LGTYP_PACKETS) ||
        ctx->cfg.logfilename.empty())
        return;
    Open(*ctx);
    if (!ctx->file) return;
    std::fprintf(ctx->file, "Event Log: %s\r\n", text);
    std::fflush(ctx->file);
}

void log_dump_packet(LogContext* ctx, int direction, int type, const char* type_name, const void* data,
                     int length, std::span<const LogBlank> blanks)
{
    if (!ctx) return;
    std::lock_guard lock(ctx->mutex);
    if (ctx->cfg.logtype != LGTYP_PACKETS) return;
    Open(*ctx);
    if (!ctx->file) return;
    // The type is shown in decimal and as its low byte in hex: type 94 gives "94 / 0x5e".
    std::fprintf(ctx->file, "%s packet type %d / 0x%02x (%s)\r\n", direction ? "Outgoing" : "Incoming", type,
                 static_cast<unsigned>(type) & 0xFF, type_name ? type_name : "");

    const auto* bytes = static_cast<const unsigned char*>(data);
    // Null data writes the header line alone.
    if (!bytes) length = 0;
    // A byte is blanked when any blank covers it: offset 5 with length 3 covers bytes 5, 6 and 7.
    auto blanked = [&](int at) {
        for (const LogBlank& b : blanks)
            if (at >= b.offset && at - b.offset < b.length) return true;
        return false;
    };
    std::string line;
    for (int start = 0; start < length; start += kDumpBytesPerLine) {
        char head[16];
        std::snprintf(head, sizeof head, "  %08x  ", static_cast<unsigned>(start));
        line = head;
        std::string chars;
        const int end = std::min(length, start + kDumpBytesPerLine);
        for (int at = start; at < end; ++at) {
            if (blanked(at)) {
                line += "XX ";
                chars += 'X';
                continue;
            }
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x ", bytes[at]);
            line += hex;
            chars += bytes[at] >= 0x20 && bytes[at] < 0x7F ? static_cast<char>(bytes[at]) : '.';
        }
        // Pads or cuts the hex part to the fixed column so the character view lines up on every
        // line.
        line.resize(kDumpCharColumn, ' ');
        line += chars;
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), ctx->file);
    }
    std::fflush(ctx->file);
}

} // namespace korvit
