// Numbers in files and texts, always in the C locale.
//
// The interface language may be Spanish, whose locale writes ',' as the
// decimal point; every number the front-end writes to or reads from a file
// uses '.' whatever the process locale is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyt {

// printf-style formatting with the C locale's conventions, whatever locale
// the process or thread has set.
std::string FormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The shortest "%.*g"-style text of value with `precision` significant digits
// (printf's "%g" with precision 6 by default).
std::string FormatG(double value, int precision = 6);

// A whole number in decimal.
std::string FormatInt(long long value);

// Parses the whole of text (surrounding blanks allowed) as a decimal number in
// the C locale's form; nullopt when anything else is there or it is out of range.
std::optional<double> ParseDouble(std::string_view text);
std::optional<long long> ParseInt(std::string_view text);

} // namespace kyt
