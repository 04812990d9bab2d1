#include "sftp_peer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvit::test {

std::string FindSftpServer()
{
    for (const char* p : {"/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server",
                          "/usr/libexec/sftp-server", "/usr/lib/sftp-server"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

LocalSftpServer::LocalSftpServer(const std::string& start_dir, const std::string& program)
{
    const std::string server = program.empty() ? FindSftpServer() : program;
    if (server.empty()) return;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return;
    }
    if (pid == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        if (program.empty())
            ::execl(server.c_str(), server.c_str(), "-d", start_dir.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(sv[1]);
    m_fd = sv[0];
    m_pid = pid;
}

LocalSftpServer::~LocalSftpServer()
{
    if (m_fd >= 0) ::close(m_fd);
    if (m_pid > 0) {
        int status = 0;
        // Closing our end ends the server (end of its input); a server a
        // test stopped must go on to see it.
        ::kill(m_pid, SIGCONT);
        ::waitpid(m_pid, &status, 0);
    }
}

int LocalSftpServer::release_fd()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void LocalSftpServer::kill_server()
{
    if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

bool PipeEngine::send(const char* data, int length)
{
    while (length > 0) {
        const ssize_t n = ::send(m_fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<int>(n);
    }
    return true;
}

bool PipeEngine::receive(char* buffer, int length)
{
    while (length > 0) {
        const ssize_t n = ::read(m_fd, buffer, static_cast<std::size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        length -= static_cast<int>(n);
    }
    return true;
}

bool ScriptEngine::send(const char* data, int length)
{
    sent.append(data, static_cast<std::size_t>(length));
    ++sends;
    return true;
}

bool ScriptEngine::receive(char* buffer, int length)
{
    if (m_in.size() - m_pos < static_cast<std::size_t>(length)) return false;
    m_in.copy(buffer, static_cast<std::size_t>(length), m_pos);
    m_pos += static_cast<std::size_t>(length);
    return true;
}

void ScriptEngine::Answer(const std::string& body)
{
    m_in += U32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string U32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string U64(std::uint64_t v)
{
    return U32(static_cast<std::uint32_t>(v >> 32)) + U32(static_cast<std::uint32_t>(v));
}

std::string Str(std::string_view s)
{
    return U32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "kyt-sftp-XXXXXX").string();
    if (::mkdtemp(templ.data())) m_path = std::filesystem::canonical(templ).string();
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!m_path.empty()) {
        // Folders made read-only by a test must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(m_path, ec);
    }
}

void WriteRandomFile(const std::string& path, std::size_t size, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen() >> 24);
    WriteFile(path, bytes);
}

std::string Sha256File(const std::string& path)
{
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!got) return {};
    std::string text(line);
    return text.substr(0, text.find(' '));
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace korvit::test
