#include "agent_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvit {

namespace {

// A connected socket to the agent of this user, or -1.
int agent_connect()
{
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (path == nullptr || *path == '\0') return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that does not fit the address names another socket: refused.
    if (std::strlen(path) >= sizeof addr.sun_path) return -1;
    std::strcpy(addr.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Only an agent of our own user may see what we sign: another user's
    // socket could hand out keys or collect our session identifiers.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

bool agent_present()
{
    const int fd = agent_connect();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int agent_query(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply, AgentCallback, void*)
{
    reply.clear();
    const int fd = agent_connect();
    if (fd < 0) return 1;
    std::uint8_t head[4];
    if (write_all(fd, request.data(), request.size()) && read_all(fd, head, 4)) {
        const std::size_t length = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) |
                                   (std::size_t{head[2]} << 8) | head[3];
        if (length + 4 <= AGENT_MAX_REPLY) {
            reply.assign(head, head + 4);
            reply.resize(length + 4);
            if (!read_all(fd, reply.data() + 4, length)) reply.clear();
        }
    }
    ::close(fd);
    return 1;
}

} // namespace korvit
