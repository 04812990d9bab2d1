// The three plain-TCP backends: telnet (RFC 854 with option negotiation,
// RFC 855), rlogin (RFC 1282) and raw. Nothing of them is encrypted.
#pragma once

#include "net_backend.h"
#include "session.h"

namespace korvit {

extern const BackendOps backend_telnet;
extern const BackendOps backend_rlogin;
extern const BackendOps backend_raw;

// Telnet special codes for send_special (beyond those of every backend).
enum : int {
    TS_AYT = 0,
    TS_BRK = 1,
    TS_SYNCH = 2,
    TS_EC = 3,
    TS_EL = 4,
    TS_GA = 5,
    TS_NOP = 6,
    TS_ABORT = 7,
    TS_AO = 8,
    TS_IP = 9,
    TS_SUSP = 10,
    TS_EOR = 11,
    TS_EOF = 12,
    TS_ECHO_LOCAL = 13,
    TS_ECHO_REMOTE = 14,
    TS_PING = 15,
    TS_EOL = 16,
};

// The registry name of a telnet option, "<unknown>" for numbers it does not name.
[[nodiscard]] const char* telnet_option_name(int option);

// The backlog of shown data above which a backend stops reading its socket.
inline constexpr int BACKEND_MAX_BACKLOG = 4096;

} // namespace korvit
