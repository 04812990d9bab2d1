#include "instancelock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::string CInstanceLock::LockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && *runtime) {
        folder = runtime;
    } else {
        std::error_code ec;
        folder = std::filesystem::temp_directory_path(ec).string();
        if (ec || folder.empty()) folder = "/tmp";
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool CInstanceLock::Acquire()
{
    return Acquire(LockFolder() + FileName);
}

bool CInstanceLock::Acquire(const std::string& path)
{
    if (Held()) return true;
    m_error.clear();
    // 0600: the lock says something only about this user's own copies.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        m_error = err == EWOULDBLOCK ? path + ": held by another process" : path + ": " + std::strerror(err);
        return false;
    }
    // The holder's process id, for a person looking at the file; the lock
    // itself never depends on it.
    char pid[32];
    const int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) == 0 && n > 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid, static_cast<std::size_t>(n), 0);
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void CInstanceLock::Release()
{
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
