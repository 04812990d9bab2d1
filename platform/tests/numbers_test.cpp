/*
 * Checks that the number formatting and parsing helpers keep '.' as the decimal point while the
 * process locale uses ','. The fixture switches to the Spanish locale and uses snprintf to confirm
 * the switch took effect. It restores the previous locale afterwards and skips the tests where
 * that locale is not installed.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

namespace {

// Runs the cases under the Spanish locale, whose decimal point is ','.
class SpanishLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pointer setlocale returns may be overwritten by the next call, so it is copied into
        // a string before switching.
        m_previous = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed (scripts/deps.sh)";
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5") << "the locale did not change the decimal point";
    }
    void TearDown() override { std::setlocale(LC_ALL, m_previous.c_str()); }

private:
    std::string m_previous;
};

TEST_F(SpanishLocale, FormattingKeepsThePoint)
{
    EXPECT_EQ(kyt::FormatC("%g %.3f %d %s", 5.431, 0.25, -7, "x"), "5.431 0.250 -7 x");
    EXPECT_EQ(kyt::FormatC("%e", 4.99e21), "4.990000e+21");
    // printf's "%g" in the C locale is the oracle.
    struct Case {
        double v;
        int precision;
        const char* text;
    } cases[] = {
        {5.431, 6, "5.431"}, {1e10, 6, "1e+10"}, {4.99e21, 6, "4.99e+21"}, {0.06, 6, "0.06"},
        {100000, 6, "100000"}, {1234567, 6, "1.23457e+06"}, {2.7155, 3, "2.72"}, {-0.0, 6, "-0"},
    };
    // 2.7155 at precision 3 keeps three significant digits, giving 2.72. 1234567 needs seven
    // digits, so at precision 6 it switches to exponent form.
    for (const auto& c : cases) EXPECT_EQ(kyt::FormatG(c.v, c.precision), c.text) << c.v;
}

TEST_F(SpanishLocale, ParsingKeepsThePoint)
{
    EXPECT_EQ(kyt::ParseDouble("5.431"), 5.431);
    EXPECT_EQ(kyt::ParseDouble(" 1e10 "), 1e10);
    EXPECT_EQ(kyt::ParseDouble("+2.5"), 2.5);
    // A comma is refused even though the locale uses it. Empty text and trailing characters also
    // fail rather than parse partly.
    EXPECT_EQ(kyt::ParseDouble("5,431"), std::nullopt);
    EXPECT_EQ(kyt::ParseDouble(""), std::nullopt);
    EXPECT_EQ(kyt::ParseDouble("1.5x"), std::nullopt);
    EXPECT_EQ(kyt::ParseInt("-42"), -42);
    // Text too large to hold, or with a fractional part, gives no value.
    EXPECT_EQ(kyt::ParseInt("99999999999999999999"), std::nullopt);
    EXPECT_EQ(kyt::ParseInt("4.0"), std::nullopt);
    EXPECT_EQ(kyt::FormatInt(-2147483648LL), "-2147483648");
}

} // namespace
