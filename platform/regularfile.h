// Opening files that the user names as documents or data: only regular files.
// A folder, FIFO, socket or device is no document, and opening a FIFO for
// reading would wait for a writer that never comes.
#pragma once

#include <cstdio>
#include <string>

namespace kyt {

// The text a file that is not regular is refused with.
inline constexpr const char* kNotARegularFileText = "It is not a regular file";

// Opens path for reading only when it is a regular file, without ever
// waiting (a FIFO is refused at once). The descriptor (close-on-exec,
// blocking) is the caller's; -1 on failure, with errno set (EISDIR for a
// folder, EINVAL for another file that is not regular) and the text in
// *error. ReadFileBytes opens through it.
[[nodiscard]] int OpenRegularFile(const std::string& path, std::string* error = nullptr);

// OpenRegularFile as a stdio stream ("rb"); null on failure.
[[nodiscard]] std::FILE* OpenRegularFileStream(const std::string& path, std::string* error = nullptr);

} // namespace kyt
