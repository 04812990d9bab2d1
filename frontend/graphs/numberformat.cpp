#include "numberformat.h"

#include "numbers.h"

namespace graphfmt {
namespace {

// Literal text and "%%", exactly one e/E/f/g/G conversion with flags, a
// width up to 30 and a precision up to 17.
bool IsNumberFormat(std::string_view f)
{
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (++i >= f.size()) return false;
        if (f[i] == '%') continue;
        while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
        int width = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            width = width * 10 + (f[i++] - '0');
            if (width > 30) return false;
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            int precision = 0;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                precision = precision * 10 + (f[i++] - '0');
                if (precision > 17) return false;
            }
        }
        if (i >= f.size() || std::string_view("eEfgG").find(f[i]) == std::string_view::npos) return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

std::string SafeNumberFormat(std::string_view format)
{
    return IsNumberFormat(format) ? std::string(format) : std::string("%g");
}

std::string FormatNumber(const std::string& safeFormat, double value)
{
    return kyt::FormatC(safeFormat.c_str(), value);
}

} // namespace graphfmt
