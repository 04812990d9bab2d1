// Formats from users and files: which pass, what a refused one becomes, and
// numbers written with '.' under any locale.
#include "formats.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

TEST(NumberFormats, OnlyOneBoundedFloatingConversionAmongLiteralTextPasses)
{
    struct Row
    {
        const char* format;
        bool safe;
    };
    const Row rows[] = {
        {"%g", true},
        {"%.3f", true},
        {"%10.4e", true},
        {"%-+ #030.17G", true},     // every flag, the widest field, the most digits
        {"%E", true},
        {"%lf", true},              // 'l' changes nothing for a double
        {"x = %.2f %% of max", true},
        {"%30g", true},
        {"%31g", false},            // wider than 30
        {"%.18f", false},           // more than 17 digits
        {"%099999999999999999999g", false},
        {"%.99999999999999999999f", false},
        {"", false},                // no conversion at all
        {"plain text", false},
        {"%%", false},
        {"%g %g", false},           // two conversions read a second argument
        {"%s", false},
        {"%n", false},
        {"%d", false},
        {"%x", false},
        {"%p", false},
        {"%*g", false},             // a width from an argument that was never passed
        {"%.*f", false},
        {"%1$g", false},
        {"%Lf", false},             // long double: reads the wrong type
        {"%llf", false},
        {"%hf", false},
        {"%", false},
        {"%.3", false},
        {"abc %", false},
        {"%g%", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kyt::IsSafeNumberFormat(row.format), row.safe) << row.format;
        EXPECT_EQ(kyt::SafeNumberFormat(row.format), row.safe ? std::string(row.format) : "%g") << row.format;
    }
}

TEST(NumberFormats, NumbersUseThePointWhateverTheLocale)
{
    // Expected texts are C's own rules for these conversions.
    struct Row
    {
        const char* format;
        double value;
        const char* text;
    };
    const Row rows[] = {
        {"%.3f", 1234.5678, "1234.568"}, {"%10.2e", 0.000123, "  1.23e-04"}, {"%g", 0.5, "0.5"},
        {"%G", 1e-10, "1E-10"},          {"%s", 2.5, "2.5"},                  {"x=%.1f%%", 99.95, "x=100.0%"},
        {"%-8.1f|", 3.0, "3.0     |"},   {"%+.0f", 2.0, "+2"},
    };
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const bool spanish = std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr;
    for (const Row& row : rows) EXPECT_EQ(kyt::FormatNumber(row.format, row.value), row.text) << row.format;
    std::setlocale(LC_ALL, previous.c_str());
    if (!spanish) GTEST_SKIP() << "es_ES.UTF-8 is not installed: checked in the C locale only";
}

TEST(DateFormats, KnownConversionsPassAndOthersFallBack)
{
    struct Row
    {
        const char* format;
        bool safe;
    };
    const Row rows[] = {
        {"%Y-%m-%d %H:%M:%S", true}, {"%d/%m/%y", true}, {"%A %e de %B", true}, {"100%%", true},
        {"plain", true},             {"", true},         {"%Ey", false},       {"%Od", false},
        {"%s", false},               {"%k", false},      {"%", false},         {"%Y %", false},
        {"%5Y", false},              {"%-d", false},
    };
    for (const Row& row : rows) EXPECT_EQ(kyt::IsSafeDateFormat(row.format), row.safe) << row.format;

    std::tm time{};
    time.tm_year = 2004 - 1900;
    time.tm_mon = 9;
    time.tm_mday = 4;
    time.tm_hour = 13;
    time.tm_min = 5;
    time.tm_sec = 9;
    EXPECT_EQ(kyt::FormatDate("%Y-%m-%d %H:%M:%S", time), "2004-10-04 13:05:09");
    EXPECT_EQ(kyt::FormatDate("%k:%Y", time, "%d.%m.%Y"), "04.10.2004") << "a refused format takes the fallback";
}
