// What the plain-TCP backends (telnet, rlogin, raw) and the SSH backend share
// to open their connection: the look-up and connect sequence with its
// event-log lines, and formatted event-log lines.
#pragma once

#include "config.h"
#include "network.h"
#include "proxy.h"

#include <string>

namespace korvit {

class CSSHSession;

// The network-layer view of a session (its event loop), or null.
[[nodiscard]] NetFrontend* net_frontend_of(CSSHSession* session);

// Looks the host up through the proxy layer and connects: logs
// "Looking up host" and "Connecting to %s port %d". Answers the socket, or
// null with *error set (look-up or socket error text). realhost gets the
// canonical host name.
[[nodiscard]] Socket* backend_open(CSSHSession* session, SocketOwner* owner, const Config& cfg,
                                   const char* host, int port, bool privileged_port, bool oob_inline,
                                   bool no_delay, std::string& realhost, const char** error);

// Formats at most 511 characters into the session's event log.
void backend_logf(CSSHSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace korvit
