// Whole-file reads, atomic writes and line handling.
//
// Every file a later read depends on is written to a temporary name in the
// same folder and renamed over the target, so a failed or interrupted write
// leaves the previous file as it was. Text is written with LF line ends and
// read with LF or CR LF.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kyt {

// A file descriptor, closed on every path out of its scope (-1: none).
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor over: it is no longer closed here.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Largest file ReadFileBytes accepts unless told otherwise.
inline constexpr size_t kMaxReadBytes = 256u * 1024 * 1024;

// Reads the whole file into out. On failure returns false, leaves out empty
// and puts the system's text for the error in *error (when error is given).
// A file larger than maxBytes is refused (EFBIG).
[[nodiscard]] bool ReadFileBytes(const std::string& path, std::vector<std::byte>& out, std::string* error,
                                 size_t maxBytes = kMaxReadBytes);

// The same as text (bytes unchanged).
[[nodiscard]] bool ReadFileText(const std::string& path, std::string& out, std::string* error,
                                size_t maxBytes = kMaxReadBytes);

// Writes data to a temporary file beside path, flushes it to disk and renames
// it over path. mode is applied exactly (not through the umask) when
// exactMode is true; otherwise a file being replaced keeps its permissions
// (and, where allowed, its owner) and a new file gets mode through the umask.
// When path is a symbolic link the link is kept and its target is replaced
// (a dangling link's target is created). On failure returns false, removes
// the temporary file, leaves any previous file at path untouched and puts the
// system's text for the error in *error.
[[nodiscard]] bool WriteFileAtomic(const std::string& path, std::span<const std::byte> data, std::string* error,
                                   mode_t mode = 0666, bool exactMode = false);
[[nodiscard]] bool WriteTextFileAtomic(const std::string& path, std::string_view text, std::string* error,
                                       mode_t mode = 0666, bool exactMode = false);

// Splits text into lines at LF, dropping one CR before each LF. A final line
// without a line end is kept; a final line end does not add an empty line.
std::vector<std::string_view> SplitLines(std::string_view text);

// Joins lines, each followed by LF.
std::string JoinLines(const std::vector<std::string>& lines);

// The system's text for an errno value (English, independent of the locale).
std::string SystemErrorText(int errnum);

// View of a byte span as characters and back.
inline std::string_view AsChars(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::span<const std::byte> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

} // namespace kyt
