#include "ssh_test_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "random.h"
#include "sshd_fixture.h"

namespace korvit::test {

namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);

std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// Runs argv with `input` on its standard input; true when it exits 0.
bool run_with_input(const std::vector<std::string>& argv_in, const std::string& input)
{
    std::vector<std::string> argv = argv_in;
    int in[2];
    if (::pipe(in) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(in[0]);
    const bool wrote = ::write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return wrote && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// useradd and chpasswd fail while another process holds the password
// files' lock (other test harnesses make accounts too): a few tries.
template <class F> bool retry(F attempt)
{
    for (int i = 0; i < 50; ++i) {
        if (attempt()) return true;
        ::usleep(100000);
    }
    return false;
}

} // namespace

std::string key_fixture(const std::string& name)
{
    return std::string(KYT_CRYPTO_TESTDATA) + "/keys/" + name;
}

// --- TestConnection ---------------------------------------------------------

TestConnection::TestConnection()
{
    random_pool_init();
    net_startup();
}

TestConnection::~TestConnection()
{
    m_conn.reset();
    if (m_socket != nullptr) m_socket->close();
    log_release(m_log);
}

void TestConnection::connect(int port, const Ssh2Command& command)
{
    Ssh2TransportConfig tc;
    tc.host = "127.0.0.1";
    tc.port = port;
    std::copy(std::begin(m_config.ssh_cipherlist), std::end(m_config.ssh_cipherlist), std::begin(tc.ssh_cipherlist));
    m_transport = std::make_unique<Ssh2Transport>(tc, *this);
    m_conn = std::make_unique<Ssh2AuthConn>(m_config, command, *this);
    std::string canonical;
    const SockAddr addr = net_lookup("127.0.0.1", canonical);
    m_socket = net_connect(addr, port, false, false, true, this);
    if (m_socket->error_text() != nullptr) throw std::runtime_error(m_socket->error_text());
}

void TestConnection::log_packets_to(const std::string& file)
{
    Config cfg = m_config;
    cfg.logtype = LGTYP_PACKETS;
    cfg.logfilename = file;
    cfg.logxfovr = LGXF_OVR;
    m_log = log_create(nullptr, cfg);
}

bool TestConnection::run_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (!done() && !m_ended) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        (void)PumpNetwork({}, 100);
    }
    return true;
}

bool TestConnection::has_event(const std::string& text) const
{
    for (const auto& e : events)
        if (e == text) return true;
    return false;
}

int TestConnection::OnReceive(int is_stderr, const char* data, int length)
{
    (is_stderr ? err : out).append(data, static_cast<std::size_t>(length));
    return 0;
}

void TestConnection::end_socket()
{
    m_ended = true;
    if (m_socket != nullptr) m_socket->close();
    m_socket = nullptr;
}

int TestConnection::on_closing(const char* error, int, int)
{
    close_error = error ? error : "";
    if (m_conn) m_conn->close_all();
    end_socket();
    return 0;
}

int TestConnection::on_receive(int, std::span<const std::byte> data)
{
    try {
        m_transport->feed({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    } catch (const Ssh2Fatal& e) {
        if (fatal_text.empty()) fatal_text = e.what();
        if (m_conn) m_conn->close_all();
        end_socket();
        return 0;
    }
    return m_socket != nullptr ? 1 : 0;
}

void TestConnection::send_bytes(std::span<const std::uint8_t> data)
{
    if (m_deferring) {
        m_deferred.insert(m_deferred.end(), data.begin(), data.end());
        return;
    }
    write_sizes.push_back(static_cast<int>(data.size()));
    if (m_socket != nullptr) m_socket->write(std::as_bytes(data));
}

void TestConnection::end_defer()
{
    m_deferring = false;
    std::vector<std::uint8_t> held;
    held.swap(m_deferred);
    if (!held.empty()) send_bytes(held);
}

void TestConnection::transport_ready()
{
    m_conn->start();
}

void TestConnection::packet_received(Ssh2Packet& packet)
{
    m_conn->packet(packet);
}

void TestConnection::send_packet(const Ssh2PacketBuilder& packet, std::span<const LogBlank> blanks)
{
    const auto& payload = packet.payload();
    log_dump_packet(m_log, 1, payload[0], ssh2_message_name(payload[0], m_conn->packet_context()), payload.data() + 1,
                    static_cast<int>(payload.size()) - 1, blanks);
    m_transport->send_packet(packet);
}

int TestConnection::cipher_out_block_size()
{
    const CipherAlgorithm* c = m_transport->cipher_out();
    return c == nullptr ? 0 : (c->block_size > 8 ? c->block_size : 8);
}

void TestConnection::close_connection()
{
    closed_by_us = true;
    m_transport->close();
    end_socket();
}

void TestConnection::fatal(const std::string& text)
{
    m_transport->close();
    events.push_back(text);
    if (fatal_text.empty()) fatal_text = text;
    throw Ssh2Fatal(text);
}

// --- Test account ---------------------------------------------------------

std::optional<TestUser> test_user(std::string* reason)
{
    static constexpr const char* kName = "kytsshtest";
    static constexpr const char* kFolder = "/var/tmp/kyt-sshd-test";
    if (::geteuid() != 0) {
        *reason = "the login account needs root";
        return std::nullopt;
    }
    ::mkdir(kFolder, 0700);
    const std::string lock_path = std::string(kFolder) + "/lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *reason = "cannot lock " + lock_path;
        if (lock >= 0) ::close(lock);
        return std::nullopt;
    }
    TestUser user{kName, ""};
    bool set_password = false;
    if (::getpwnam(kName) == nullptr) {
        if (!retry([&] { return run_with_input({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", kName}, "") ||
                                ::getpwnam(kName) != nullptr; })) {
            *reason = "useradd failed";
            ::close(lock);
            return std::nullopt;
        }
        set_password = true;
    }
    const std::string password_file = std::string(kFolder) + "/password";
    {
        std::ifstream f(password_file);
        std::getline(f, user.password);
    }
    if (user.password.empty()) {
        // 20 random letters: nobody can guess the account's password.
        random_pool_init();
        for (int i = 0; i < 20; ++i) user.password += static_cast<char>('a' + random_pool_byte() % 26);
        const int fd = ::open(password_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, user.password.data(), user.password.size()) < 0) {
            *reason = "cannot write " + password_file;
        }
        if (fd >= 0) ::close(fd);
        set_password = true;
    }
    if (set_password && !retry([&] { return run_with_input({"/usr/sbin/chpasswd"}, user.name + ":" + user.password + "\n"); })) {
        *reason = "chpasswd failed";
        ::close(lock);
        return std::nullopt;
    }
    ::close(lock);
    return user;
}

// --- Agent ----------------------------------------------------------------

TestAgent::TestAgent()
{
    char tmpl[] = "/tmp/kyt-agent-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = tmpl;
    m_socket = m_folder + "/agent.sock";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/usr/bin/ssh-agent", "ssh-agent", "-D", "-a", m_socket.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    m_pid = pid;
    // The agent prints its settings once its socket listens.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("Agent pid") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0) break;
        char buf[512];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (seen.find("Agent pid") == std::string::npos) throw std::runtime_error("ssh-agent did not start: " + seen);
    m_previous = env("SSH_AUTH_SOCK");
    ::setenv("SSH_AUTH_SOCK", m_socket.c_str(), 1);
}

TestAgent::~TestAgent()
{
    restore_env("SSH_AUTH_SOCK", m_previous);
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
}

void TestAgent::add(const std::string& pem_file)
{
    static int count = 0;
    const std::string copy = m_folder + "/key" + std::to_string(++count);
    std::filesystem::copy_file(pem_file, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0600); // ssh-add refuses keys others can read
    run_program({"/usr/bin/ssh-add", "-q", copy});
}

NoAgent::NoAgent() : m_previous(env("SSH_AUTH_SOCK"))
{
    ::unsetenv("SSH_AUTH_SOCK");
}

NoAgent::~NoAgent()
{
    restore_env("SSH_AUTH_SOCK", m_previous);
}

} // namespace korvit::test
