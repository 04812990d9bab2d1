#include "spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "error.h"

namespace {

std::string SpillFolder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

// A file without a name where the system offers one, else a named one
// removed at once.
int OpenUnnamed()
{
    const std::string dir = SpillFolder();
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = dir + "/tracksim-spill-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

} // namespace

SpillFile::~SpillFile()
{
    if (Fd >= 0) ::close(Fd);
}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept
{
    if (this != &other) {
        if (Fd >= 0) ::close(Fd);
        Fd = std::exchange(other.Fd, -1);
    }
    return *this;
}

bool SpillFile::Write(const void* data, size_t size, size_t offset)
{
    if (Fd < 0) Fd = OpenUnnamed();
    if (Fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(Fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<size_t>(n);
    }
    return true;
}

bool SpillFile::Read(void* data, size_t size, size_t offset) const
{
    if (Fd < 0) return size == 0;
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(Fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<size_t>(n);
    }
    return true;
}

void SpillReadFailed()
{
    SimFailRaw(EXIT_FILE_READ, "# Error: a temporary file of the run could not be read back\n");
}
