// Test peers for the SFTP code: OpenSSH's sftp-server run as a child process
// over a socket pair (the real server, without SSH around it), a scripted
// transport that plays packets written by hand from the protocol draft, and
// a few file helpers (random files, SHA-256 by the system's sha256sum).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "sftp_engine.h"

namespace korvit::test {

// The sftp-server program of this machine, or empty when none is installed.
std::string FindSftpServer();

// sftp-server started in start_dir with its stdin and stdout on one end of a
// socket pair; the other end is ours.
class LocalSftpServer
{
public:
    // program: the server to run (empty: this machine's sftp-server).
    explicit LocalSftpServer(const std::string& start_dir, const std::string& program = {});
    ~LocalSftpServer(); // closes our end and reaps the child
    LocalSftpServer(const LocalSftpServer&) = delete;
    LocalSftpServer& operator=(const LocalSftpServer&) = delete;

    [[nodiscard]] bool ok() const { return m_fd >= 0; }
    [[nodiscard]] int fd() const { return m_fd; }
    // Hands our end over (the caller closes it); the child is still reaped here.
    int release_fd();
    void kill_server();
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    int m_fd = -1;
    pid_t m_pid = -1;
};

// An engine talking to sftp-server over blocking reads and writes.
class PipeEngine : public SftpEngine
{
public:
    explicit PipeEngine(int fd) : m_fd(fd) {}
    bool send(const char* data, int length) override;
    bool receive(char* buffer, int length) override;

private:
    int m_fd;
};

// An engine whose peer is a script: receive hands out the bytes queued with
// Answer, send records what the engine wrote.
class ScriptEngine : public SftpEngine
{
public:
    bool send(const char* data, int length) override;
    bool receive(char* buffer, int length) override;
    [[nodiscard]] std::string_view held() const override { return std::string_view(m_in).substr(m_pos); }

    // Queues one packet: the length word is added in front of body.
    void Answer(const std::string& body);
    void AnswerRaw(const std::string& bytes) { m_in += bytes; }
    std::string sent;
    int sends = 0;

private:
    std::string m_in;
    std::size_t m_pos = 0;
};

// Packet-building helpers for scripts (big-endian, draft section 3).
std::string U32(std::uint32_t v);
std::string U64(std::uint64_t v);
std::string Str(std::string_view s);

// A temporary folder removed with its contents at destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

// Writes size bytes of seeded pseudo-random data.
void WriteRandomFile(const std::string& path, std::size_t size, std::uint32_t seed);
// The hex SHA-256 of a file as the system's sha256sum prints it ("" on failure).
std::string Sha256File(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

} // namespace korvit::test
