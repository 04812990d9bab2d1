// A real OpenSSH server for the secure-shell tests: host keys made by
// ssh-keygen and a throwaway configuration in a temporary folder, sshd run
// by its absolute path on 127.0.0.1, either as a listening daemon
// (-D -e) or for one connection over a socket pair (-i).
#pragma once

#include <string>
#include <vector>

namespace korvit::test {

class SshServer
{
public:
    // Makes the folder, the host keys and the configuration. `extra` lines
    // come before the defaults, so they override them (the folder's path may
    // be written as %F in them). Throws std::runtime_error when
    // sshd or ssh-keygen is missing or fails.
    explicit SshServer(const std::vector<std::string>& extra = {});
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Starts the daemon on 127.0.0.1 (port 0: a free one) and waits (at
    // most 20 s) until it listens. Answers the port.
    int start_daemon(int port = 0);
    void stop_daemon();
    int port() const { return m_port; }

    // A connected socket to a new sshd -i with these -o options; the caller
    // owns and closes it.
    int connect_inetd(const std::vector<std::string>& options);
    // A connected socket to the daemon; the caller closes it.
    int connect_daemon() const;

    const std::string& folder() const { return m_folder; }
    // The server's log so far (daemon and inetd instances).
    std::string log() const;
    // ssh-keygen's MD5 fingerprint hex of a host key ("rsa" or "dsa").
    std::string md5_fingerprint(const std::string& kind) const;

private:
    std::string m_folder;
    std::string m_config;
    int m_port = 0;
    int m_daemonPid = -1;
    std::vector<int> m_children;
};

// Runs a command without a shell; answers its standard output, throws
// std::runtime_error when it cannot run or exits non-zero.
std::string run_program(const std::vector<std::string>& argv);

} // namespace korvit::test
