// The session log: session output ("ASCII" and "raw" logs), event lines
// ("raw" and "SSH packets" logs) and SSH packet dumps ("SSH packets" log),
// written to a file whose name may carry the date, the time and the host.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "config.h"

namespace korvit {

class CSSHSession;
struct LogContext;

// Longest expanded log-file name (a 260-character field with its terminator).
inline constexpr std::size_t LOG_MAX_FILE_NAME = 259;

// A context for one connection, with a copy of cfg taken now; the file is
// opened at the first thing logged. The caller owns the result and releases
// it with log_release. session may be null (nothing is asked or reported).
[[nodiscard]] LogContext* log_create(CSSHSession* session, const Config& cfg);
// Closes the file and releases the context; null is ignored.
void log_release(LogContext* ctx);

// Appends session output when type equals the log type (and that is not 0).
void log_output(LogContext* ctx, const void* data, int length, int type);
// Appends "Event Log: text" for "raw" and "SSH packets" logs (and echoes the
// text on standard error when the process is verbose with messages there).
void log_event(LogContext* ctx, const char* text);

// A run of packet bytes that must never reach the log (a password, a
// passphrase, a keyboard-interactive answer): offset and count in the data.
struct LogBlank
{
    int offset;
    int length;
};

// Appends a packet dump for "SSH packets" logs: a header line, then 16 bytes
// a line as offset, hexadecimal and characters. Bytes inside blanks are
// written as filler ("XX" and "X") of the same count.
void log_dump_packet(LogContext* ctx, int direction, int type, const char* type_name, const void* data,
                     int length, std::span<const LogBlank> blanks = {});

// The file name with "&Y", "&M", "&D", "&T", "&H" and "&&" expanded (either
// case) for the time when and host.
[[nodiscard]] std::string log_expand_file_name(std::string_view pattern, std::string_view host,
                                               const std::tm& when);

// The expanded name of the file the context writes to, empty before it opened
// one.
[[nodiscard]] std::string log_current_file_name(const LogContext* ctx);
// The context's log type (0 once logging was refused for this log).
[[nodiscard]] int log_type(const LogContext* ctx);

} // namespace korvit
