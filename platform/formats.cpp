/*
 * Checks number and date formats before they reach snprintf and strftime; a rejected format is
 * replaced by "%g" or by the caller's fallback. The number check walks the format as a small
 * grammar and bounds width and precision through ReadNumber. FormatNumber prints under a temporary
 * C locale so the decimal point is always '.'. The date check accepts a '%' only when a listed
 * conversion character follows it.
 */
#include "formats.h"

#include <cstdio>
#include <locale.h>

namespace kyt {
namespace {

constexpr std::string_view kNumberFlags = "-+ #0";
constexpr std::string_view kNumberConversions = "eEfgG";
constexpr std::string_view kDateConversions = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
constexpr std::string_view kFallbackNumberFormat = "%g";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a run of digits at i, stopping early once the number passes limit.
int ReadNumber(std::string_view text, size_t& i, int limit)
{
    int value = 0;
    while (i < text.size() && IsDigit(text[i])) {
        // Digits past the limit are still consumed but no longer added, so the value cannot
        // overflow. Example with limit 30: "999" reads 9, then 99, and stops growing at 99, which
        // the caller rejects.
        if (value <= limit) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return value;
}

// The C locale for the calling thread while it lives (numbers always use '.').
class CScopedCLocale
{
public:
    // m_previous must be initialised after m_c, which the declaration order guarantees. If
    // newlocale fails, nothing is switched and the destructor does nothing.
    CScopedCLocale() : m_c(newlocale(LC_ALL_MASK, "C", nullptr)), m_previous(m_c ? uselocale(m_c) : nullptr) {}
    ~CScopedCLocale()
    {
        if (!m_c) return;
        uselocale(m_previous);
        freelocale(m_c);
    }
    CScopedCLocale(const CScopedCLocale&) = delete;
    CScopedCLocale& operator=(const CScopedCLocale&) = delete;

private:
    locale_t m_c;
    locale_t m_previous;
};

} // namespace

bool IsSafeNumberFormat(std::string_view format)
{
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // A lone '%' at the end of the format is rejected.
        if (++i == format.size()) return false;
        if (format[i] == '%') continue;
        while (i < format.size() && kNumberFlags.find(format[i]) != std::string_view::npos) ++i;
        if (ReadNumber(format, i, kMaxFormatWidth) > kMaxFormatWidth) return false;
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (ReadNumber(format, i, kMaxFormatPrecision) > kMaxFormatPrecision) return false;
        }
        if (i < format.size() && format[i] == 'l') ++i;
        // A '*', any length modifier other than 'l', and integer or string conversions all fail
        // here. Example: "%+08.3lf" passes, while "%d" and "%.*f" do not.
        if (i == format.size() || kNumberConversions.find(format[i]) == std::string_view::npos) return false;
        ++conversions;
    }
    // No conversion is rejected just like two: "100%%" and "%f/%f" both fail.
    return conversions == 1;
}

std::string SafeNumberFormat(std::string_view format)
{
    return std::string(IsSafeNumberFormat(format) ? format : kFallbackNumberFormat);
}

std::string FormatNumber(std::string_view format, double value)
{
    const std::string safe = SafeNumberFormat(format);
    const CScopedCLocale c;
    // Width and precision are bounded, so only the literal text can make it long.
    std::string out(safe.size() + 2 * kMaxFormatWidth + 340, '\0');
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The largest double printed with %f has 309 integer digits; with sign, point and at most 17
    // decimals it stays under the 340 reserved.
    const int n = std::snprintf(out.data(), out.size(), safe.c_str(), value);
#pragma GCC diagnostic pop
    if (n < 0) return {};
    // n is the length the complete text would have. When it reaches the buffer size the output was
    // cut, and the buffer holds size - 1 characters before its terminator.
    out.resize(static_cast<size_t>(n) < out.size() ? static_cast<size_t>(n) : out.size() - 1);
    return out;
}

bool IsSafeDateFormat(std::string_view format)
{
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // '%' is itself in the set, so "%%" passes. Modifiers such as E or O are not in the set,
        // so "%Ey" fails.
        if (++i == format.size() || kDateConversions.find(format[i]) == std::string_view::npos) return false;
    }
    return true;
}

std::string FormatDate(std::string_view format, const std::tm& time, std::string_view fallback)
{
    // The fallback is used as given, without being checked.
    const std::string safe(IsSafeDateFormat(format) ? format : fallback);
    char out[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // strftime answers 0 both when the result does not fit and when the result is empty; either
    // way the text returned is empty.
    const size_t n = std::strftime(out, sizeof out, safe.c_str(), &time);
#pragma GCC diagnostic pop
    return std::string(out, n);
}

} // namespace kyt
