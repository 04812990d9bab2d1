#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvit::test {

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kKeygen = "/usr/bin/ssh-keygen";

std::vector<char*> c_argv(std::vector<std::string>& argv)
{
    std::vector<char*> out;
    for (auto& a : argv) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

std::string run_program(const std::vector<std::string>& argv_in)
{
    std::vector<std::string> argv = argv_in;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        auto a = c_argv(argv);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + argv_in[0]);
    return text;
}

SshServer::SshServer(const std::vector<std::string>& extra)
{
    if (::access(kSshd, X_OK) != 0 || ::access(kKeygen, X_OK) != 0)
        throw std::runtime_error("openssh-server is not installed");
    char tmpl[] = "/tmp/kyt-sshd-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = tmpl;
    // sshd's privilege separation needs its empty folder when run as root.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    run_program({kKeygen, "-q", "-t", "rsa", "-b", "2048", "-N", "", "-C", "kyt-test", "-f", m_folder + "/host_rsa"});
    run_program({kKeygen, "-q", "-t", "dsa", "-N", "", "-C", "kyt-test", "-f", m_folder + "/host_dsa"});
    m_config = m_folder + "/sshd_config";
    std::ofstream c(m_config);
    // sshd takes the first value of a keyword, so the caller's lines come
    // first and override the defaults below.
    for (std::string line : extra) {
        for (std::size_t at; (at = line.find("%F")) != std::string::npos;) line.replace(at, 2, m_folder);
        c << line << "\n";
    }
    // Exactly the algorithms the client offers; OpenSSH 9 needs the SHA-1
    // key exchanges, ssh-rsa, ssh-dss and the CBC ciphers named explicitly.
    c << "ListenAddress 127.0.0.1\n"
      << "HostKey " << m_folder << "/host_rsa\n"
      << "HostKey " << m_folder << "/host_dsa\n"
      << "KexAlgorithms diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1\n"
      << "HostKeyAlgorithms ssh-rsa,ssh-dss\n"
      << "Ciphers aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc\n"
      << "MACs hmac-sha1,hmac-md5\n"
      << "PubkeyAcceptedAlgorithms ssh-rsa,ssh-dss\n"
      << "Compression no\n"
      << "UsePAM no\n"
      << "PidFile none\n"
      << "StrictModes no\n"
      << "LogLevel DEBUG1\n";
}

SshServer::~SshServer()
{
    stop_daemon();
    for (int pid : m_children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    if (!m_folder.empty() && m_folder.rfind("/tmp/kyt-sshd-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

int SshServer::start_daemon(int port)
{
    m_port = port > 0 ? port : free_port();
    const std::string log_path = m_folder + "/sshd.log";
    int logs[2];
    if (::pipe(logs) != 0) throw std::runtime_error("pipe failed");
    // -e: the log goes to standard error.
    std::vector<std::string> argv = {kSshd, "-D", "-e", "-f", m_config, "-p", std::to_string(m_port)};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(logs[1], 2);
        ::close(logs[0]);
        ::close(logs[1]);
        auto a = c_argv(argv);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(logs[1]);
    m_daemonPid = pid;
    // Wait for "Server listening on 127.0.0.1 port N." on its standard error;
    // what follows goes to the log file by a reader process of its own.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("Server listening") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("sshd did not start: " + seen);
        pollfd p{logs[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[1024];
        const ssize_t n = ::read(logs[0], buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("sshd ended: " + seen);
        seen.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::ofstream(log_path, std::ios::app) << seen;
    }
    // Keep draining its standard error into the log so it never blocks.
    const pid_t drain = ::fork();
    if (drain == 0) {
        const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND);
        char buf[4096];
        for (ssize_t n; (n = ::read(logs[0], buf, sizeof buf)) > 0;)
            if (::write(fd, buf, static_cast<std::size_t>(n)) < 0) break;
        ::_exit(0);
    }
    ::close(logs[0]);
    m_children.push_back(drain);
    return m_port;
}

void SshServer::stop_daemon()
{
    if (m_daemonPid > 0) {
        ::kill(m_daemonPid, SIGTERM);
        ::waitpid(m_daemonPid, nullptr, 0);
        m_daemonPid = -1;
    }
}

int SshServer::connect_daemon() const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect to sshd failed");
    }
    return fd;
}

int SshServer::connect_inetd(const std::vector<std::string>& options)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair failed");
    std::vector<std::string> argv = {kSshd, "-i", "-e", "-f", m_config};
    for (const auto& o : options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    const std::string log_path = m_folder + "/sshd.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(sv[1], 0);
        ::dup2(sv[1], 1);
        const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (log >= 0) ::dup2(log, 2);
        ::close(sv[0]);
        ::close(sv[1]);
        auto a = c_argv(argv);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    m_children.push_back(pid);
    return sv[0];
}

std::string SshServer::log() const
{
    std::ifstream f(m_folder + "/sshd.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string SshServer::md5_fingerprint(const std::string& kind) const
{
    const std::string out = run_program({kKeygen, "-l", "-E", "md5", "-f", m_folder + "/host_" + kind + ".pub"});
    const std::size_t at = out.find("MD5:");
    if (at == std::string::npos) return "";
    return out.substr(at + 4, 47);
}

} // namespace korvit::test
