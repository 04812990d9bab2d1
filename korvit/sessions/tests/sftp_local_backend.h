// A protocol backend for the SFTP session's tests: instead of an SSH
// connection it runs sftp-server as a child process over a socket pair that
// the network layer adopts, so the session's real socket pump, receive path
// and close handshake run against the real server.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "session.h"

namespace korvit::test {

struct LocalBackendSetup
{
    std::string start_dir;      // the server's start folder
    std::string program;        // empty: sftp-server; else run this program instead
    const char* refuse = nullptr; // connect answers this error text
};

// The setup the next connect uses (tests set it before Connect).
LocalBackendSetup& local_backend_setup();
// The running server's process id (0 when none).
int local_backend_server_pid();
// The sizes of the session's sends to the server since the last call.
std::vector<std::size_t> local_backend_take_sends();

extern const BackendOps kLocalSftpBackend;

} // namespace korvit::test
