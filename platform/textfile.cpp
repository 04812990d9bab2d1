#include "textfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regularfile.h"

namespace kyt {

Fd::~Fd()
{
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

void SetError(std::string* error, int errnum)
{
    if (error) *error = SystemErrorText(errnum);
}

// The process's file-creation mask. Reading it with umask() means setting it
// for a moment, which would give files created meanwhile by other threads the
// wrong mode, so it is read from /proc once and umask() is the fallback.
mode_t ProcessUmask()
{
    static const mode_t mask = [] {
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f))
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            std::fclose(f);
            if (found) return static_cast<mode_t>(value);
        }
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a write to path lands in: path itself, or the end of the chain of
// symbolic links it names (a dangling link's target is created). Relative
// link texts are taken from the link's own folder. A chain longer than the
// system's own limit is left to fail on the write.
std::string LinkTarget(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string text(4096, '\0');
        const ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
        if (n <= 0 || static_cast<size_t>(n) >= text.size()) return current;
        text.resize(static_cast<size_t>(n));
        if (text.front() == '/') {
            current = text;
        } else {
            const size_t slash = current.rfind('/');
            current = slash == std::string::npos ? text : current.substr(0, slash + 1) + text;
        }
    }
    return current;
}

} // namespace

std::string SystemErrorText(int errnum)
{
    // strerror_r (GNU form) does not depend on LC_MESSAGES unless the catalogue
    // is installed; the C library's own English texts are what we show.
    char buf[256];
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return text ? std::string(text) : std::string("error ") + std::to_string(errnum);
}

int OpenRegularFile(const std::string& path, std::string* error)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        SetError(error, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        SetError(error, errno);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        SetError(error, EISDIR);
        errno = EISDIR;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = kNotARegularFileText;
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        SetError(error, errno);
        return -1;
    }
    return fd.Release();
}

std::FILE* OpenRegularFileStream(const std::string& path, std::string* error)
{
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        SetError(error, err);
        errno = err;
    }
    return file;
}

bool ReadFileBytes(const std::string& path, std::vector<std::byte>& out, std::string* error, size_t maxBytes)
{
    out.clear();
    Fd fd(OpenRegularFile(path, error));
    if (fd.Get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        SetError(error, errno);
        return false;
    }
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
        SetError(error, EFBIG);
        return false;
    }
    std::vector<std::byte> data;
    data.reserve(static_cast<size_t>(st.st_size));
    std::byte chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(error, errno);
            return false;
        }
        if (n == 0) break;
        if (data.size() + static_cast<size_t>(n) > maxBytes) {
            SetError(error, EFBIG);
            return false;
        }
        data.insert(data.end(), chunk, chunk + n);
    }
    out = std::move(data);
    return true;
}

bool ReadFileText(const std::string& path, std::string& out, std::string* error, size_t maxBytes)
{
    std::vector<std::byte> bytes;
    out.clear();
    if (!ReadFileBytes(path, bytes, error, maxBytes)) return false;
    out.assign(AsChars(bytes));
    return true;
}

bool WriteFileAtomic(const std::string& path, std::span<const std::byte> data, std::string* error, mode_t mode,
                     bool exactMode)
{
    if (path.empty() || path.back() == '/') {
        SetError(error, EISDIR);
        return false;
    }
    // A symbolic link stays a link: the new content replaces its target.
    const std::string target = LinkTarget(path);
    std::string tmp = target + ".tmpXXXXXX";
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        SetError(error, errno);
        return false;
    }
    auto fail = [&](int errnum) {
        ::unlink(tmp.c_str());
        SetError(error, errnum);
        return false;
    };
    mode_t wanted = mode & 07777;
    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (exactMode) {
        // The caller's mode holds (files that hold secrets ask for 0600).
    } else if (replacing) {
        // A file being replaced keeps the permissions and, where the process
        // may give them, the owner its user chose for it.
        wanted = old.st_mode & 07777;
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd.Get(), old.st_uid, old.st_gid);
    } else {
        wanted &= ~ProcessUmask();
    }
    if (::fchmod(fd.Get(), wanted) != 0) return fail(errno);
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.Get()) != 0) return fail(errno);
    if (::close(fd.Release()) != 0) return fail(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    // Make the rename itself durable; a failure here no longer endangers the
    // previous or the new content, so it is not reported.
    Fd dir(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) (void)::fsync(dir.Get());
    return true;
}

bool WriteTextFileAtomic(const std::string& path, std::string_view text, std::string* error, mode_t mode,
                         bool exactMode)
{
    return WriteFileAtomic(path, AsBytes(text), error, mode, exactMode);
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = last ? text.size() : end + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

} // namespace kyt
