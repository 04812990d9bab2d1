/*
 * Checks the code-page conversions against the C library's iconv, which serves as the reference
 * for each byte it can convert, and checks the UTF-16 and case-folding helpers on chosen texts.
 * The first test walks all 256 byte values. A byte iconv refuses must be one of the five listed,
 * and every other byte must convert exactly as iconv does. Every byte, refused or not, must come
 * back unchanged after a round trip through UTF-8.
 */
#include "encoding.h"

#include <gtest/gtest.h>

#include <iconv.h>

namespace {

// The C library's own converter is the oracle for the code page's 251 defined
// bytes; the five undefined ones are ours to choose (C1 controls, as Windows).
std::string IconvCp1252ToUtf8(unsigned char byte)
{
    // A converter is opened for each byte so no state carries over between calls. If the system
    // lacks this conversion, the sentinel text fails every comparison in the caller instead of
    // silently passing.
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    // iconv advances ip and op and reduces il and ol, so op - out is the number of UTF-8 bytes
    // written for the one input byte.
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // (size_t)-1 is iconv's failure result, taken here to mean the byte has no mapping.
    if (r == static_cast<size_t>(-1)) return "<undefined>";
    return std::string(out, static_cast<size_t>(op - out));
}

TEST(Cp1252, AgreesWithTheCLibraryConverterOnEveryDefinedByte)
{
    for (int b = 0; b < 256; ++b) {
        const std::string expected = IconvCp1252ToUtf8(static_cast<unsigned char>(b));
        const std::string byte(1, static_cast<char>(b));
        if (expected == "<undefined>") {
            // Only these five bytes may be refused by the reference; the round trip below is their
            // only check.
            EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) << b;
        } else {
            EXPECT_EQ(kyt::Cp1252ToUtf8(byte), expected) << b;
        }
        // Every byte survives the round trip, undefined ones included.
        EXPECT_EQ(kyt::Utf8ToCp1252(kyt::Cp1252ToUtf8(byte)), byte) << b;
    }
}

TEST(Cp1252, RoundTripsSpanishTextAndMarksWhatItLacks)
{
    struct Case {
        const char* utf8;
        const char* cp1252;
    } cases[] = {
        {"Hidrógeno", "Hidr\xF3geno"},
        {"ñ", "\xF1"},
        {"€", "\x80"},
        {"Ω≈日本", "????"},         // outside the code page
        {"a\xC3", "a?"},            // truncated sequence
        {"\xC0\x80", "??"},         // overlong NUL
        {"\xED\xA0\x80", "???"},    // encoded surrogate
        {"\xF0\x9F\x98\x80x", "?x"}, // beyond the BMP
    };
    // The reverse direction is checked only where nothing was lost, since a '?' cannot map back to
    // the text it replaced.
    for (const auto& c : cases) {
        EXPECT_EQ(kyt::Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
        if (std::string(c.cp1252).find('?') == std::string::npos) {
            EXPECT_EQ(kyt::Cp1252ToUtf8(c.cp1252), c.utf8);
        }
    }
}

TEST(Utf16, PairsAndLoneSurrogates)
{
    EXPECT_EQ(kyt::Utf16ToUtf8(u"Añ€"), "Añ€");
    // 0xD83D followed by 0xDE00 is a valid pair, joined into one four-byte sequence. A high
    // surrogate before an ordinary unit, or a lone low one, becomes '?', and the following unit is
    // kept.
    EXPECT_EQ(kyt::Utf16ToUtf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
    EXPECT_EQ(kyt::Utf16ToUtf8(std::u16string{0xD83D, u'x'}), "?x");
    EXPECT_EQ(kyt::Utf16ToUtf8(std::u16string{0xDE00}), "?");
}

TEST(NoCase, FoldsTheLettersOfTheCodePage)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Sim.EXE", "sim.exe", true}, {"ÁÉÍÓÚÑ", "áéíóúñ", true}, {"ŠŒŽŸ", "šœžÿ", true},
        {"×", "÷", false},            {"abc", "abcd", false},     {"", "", true},
        {"ß", "SS", false},
    };
    // × against ÷ shows that only letters fold, and ß against SS shows that folding does not
    // expand one character into two.
    for (const auto& c : cases) EXPECT_EQ(kyt::EqualsNoCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(kyt::ToLowerNoCase("C:/Prog/ÑANDÚ.exe"), "c:/prog/ñandú.exe");
}

} // namespace
