// Checks for printf and strftime formats that come from a user or a file.
// Such a format reaches the C library only after passing here: a bad one
// could read arguments that were never passed or write through a pointer.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kyt {

// Widest field and most digits a number format may ask for.
inline constexpr int kMaxFormatWidth = 30;
inline constexpr int kMaxFormatPrecision = 17;

// True when format is literal text and "%%" around exactly one conversion
// e, E, f, g or G: flags from "-+ #0", a width of at most kMaxFormatWidth, a
// precision of at most kMaxFormatPrecision, no '*', and at most the length
// modifier 'l' (which changes nothing for a double).
bool IsSafeNumberFormat(std::string_view format);

// format when IsSafeNumberFormat accepts it, else "%g".
std::string SafeNumberFormat(std::string_view format);

// value written with SafeNumberFormat(format), always with '.' as the
// decimal point whatever the locale.
std::string FormatNumber(std::string_view format, double value);

// True when format is literal text and strftime conversions of the standard
// set (%a %A %b %B %c %C %d %D %e %F %g %G %h %H %I %j %m %M %n %p %r %R %S
// %t %T %u %U %V %w %W %x %X %y %Y %z %Z %%), without modifiers.
bool IsSafeDateFormat(std::string_view format);

// time written with format when IsSafeDateFormat accepts it, else with
// fallback (which must be safe); empty when the result would not fit 256 bytes.
std::string FormatDate(std::string_view format, const std::tm& time, std::string_view fallback = "%c");

} // namespace kyt
