// The tick-label formats of the 2-D graph: printf forms that come from the
// user and from ".sim" files, checked before any use.
#pragma once

#include <string>
#include <string_view>

namespace graphfmt {

// The format itself when it is a safe number format, else "%g".
std::string SafeNumberFormat(std::string_view format);

// value written with a format SafeNumberFormat has passed, in the C locale.
std::string FormatNumber(const std::string& safeFormat, double value);

} // namespace graphfmt
