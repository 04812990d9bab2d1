#include "archive.h"

#include <gtest/gtest.h>

#include <cstring>

#include "textfile.h"

namespace {

using Bytes = std::vector<std::byte>;

Bytes B(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}
void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}
void AppendText(Bytes& out, std::string_view text)
{
    for (char c : text) out.push_back(static_cast<std::byte>(c));
}

// Stand-ins with the shape of a species and its isotopes: an object array
// inside objects of another class, so tags of both kinds interleave.
class CIsotop : public CObject {
    DECLARE_SERIAL(CIsotop)
public:
    float mass = 0;
    std::string name;
    void Serialize(CArchive& ar) override
    {
        if (ar.IsStoring())
            ar << mass << name;
        else
            ar >> mass >> name;
    }
};
IMPLEMENT_SERIAL(CIsotop, 1)

class CElem : public CObject {
    DECLARE_SERIAL(CElem)
public:
    std::vector<std::unique_ptr<CIsotop>> isotopes;
    std::string symbol;
    std::int32_t Z = 0;
    double debye = 0;
    void Serialize(CArchive& ar) override
    {
        ar.SerializeObjects(isotopes);
        if (ar.IsStoring())
            ar << symbol << Z << debye;
        else
            ar >> symbol >> Z >> debye;
    }
};
IMPLEMENT_SERIAL(CElem, 1)

// A registered name whose schema is 2, to be met with schema 1 in a file.
class CNewer : public CObject {
    DECLARE_SERIAL(CNewer)
public:
    void Serialize(CArchive&) override {}
};
IMPLEMENT_SERIAL(CNewer, 2)

class CEmpty : public CObject {
    DECLARE_SERIAL(CEmpty)
public:
    void Serialize(CArchive&) override {}
};
IMPLEMENT_SERIAL(CEmpty, 1)

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto* c : {&CElem::runtimeClass, &CIsotop::runtimeClass, &CNewer::runtimeClass, &CEmpty::runtimeClass})
            ASSERT_TRUE(RegisterSerialClass(*c));
    }
};

std::unique_ptr<CElem> Elem(const char* symbol, int Z, float mass)
{
    auto e = std::make_unique<CElem>();
    e->symbol = symbol;
    e->Z = Z;
    e->debye = 519.0;
    auto iso = std::make_unique<CIsotop>();
    iso->mass = mass;
    iso->name = "Atomo Promedio";
    e->isotopes.push_back(std::move(iso));
    return e;
}

Bytes FloatBytes(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return B({int(u & 255), int(u >> 8 & 255), int(u >> 16 & 255), int(u >> 24)});
}

// Two species with one isotope each: the tags run 0xFFFF (class CElem index 1,
// object 2), 0xFFFF (class CIsotop 3, object 4), 0x8001 (object 5), 0x8003
// (object 6), the numbering every ".sim" file written on Windows carries.
TEST_F(ArchiveTest, TagsOfTwoSpeciesWithOneIsotopeEach)
{
    std::vector<std::unique_ptr<CElem>> list;
    list.push_back(Elem("Si", 14, 28.0855f));
    list.push_back(Elem("B", 5, 10.811f));
    CArchive out;
    out.SerializeObjects(list);

    // 519.0 as an IEEE-754 double: 0x4080380000000000.
    const Bytes debye = B({0x00, 0x00, 0x00, 0x00, 0x00, 0x38, 0x80, 0x40});
    Bytes expected = B({0x02, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00});
    AppendText(expected, "CElem");
    Append(expected, B({0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x07, 0x00}));
    AppendText(expected, "CIsotop");
    Append(expected, FloatBytes(28.0855f));
    Append(expected, B({14}));
    AppendText(expected, "Atomo Promedio");
    Append(expected, B({0x02, 'S', 'i', 14, 0, 0, 0}));
    Append(expected, debye);
    Append(expected, B({0x01, 0x80, 0x01, 0x00, 0x03, 0x80}));
    Append(expected, FloatBytes(10.811f));
    Append(expected, B({14}));
    AppendText(expected, "Atomo Promedio");
    Append(expected, B({0x01, 'B', 5, 0, 0, 0}));
    Append(expected, debye);
    EXPECT_EQ(out.Buffer(), expected);

    std::vector<std::unique_ptr<CElem>> back;
    CArchive in(out.Buffer());
    in.SerializeObjects(back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->symbol, "B");
    EXPECT_EQ(back[1]->Z, 5);
    EXPECT_EQ(back[1]->isotopes.at(0)->mass, 10.811f);
    EXPECT_EQ(in.Remaining(), 0u);
}

// IEEE-754 encodings of 1.0 and -2.5, little-endian, and the integer forms.
TEST_F(ArchiveTest, NumbersAreLittleEndian)
{
    CArchive out;
    out << 1.0 << -2.5f << std::int32_t(-2) << std::uint16_t(0x1234) << true << false;
    EXPECT_EQ(out.Buffer(), B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0x20, 0xC0, 0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12,
                               1, 0}));
    // Any non-zero byte reads as true.
    const Bytes b = B({0x7F});
    CArchive in(b);
    bool v = false;
    in >> v;
    EXPECT_TRUE(v);
}

TEST_F(ArchiveTest, StringPrefixesAtTheirBoundaries)
{
    struct Case {
        size_t length;
        Bytes prefix;
    } cases[] = {
        {0, B({0x00})},
        {254, B({0xFE})},
        {255, B({0xFF, 0xFF, 0x00})},
        {65533, B({0xFF, 0xFD, 0xFF})},
        {65534, B({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {70000, B({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        CArchive out;
        out << text;
        ASSERT_EQ(out.Buffer().size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(Bytes(out.Buffer().begin(), out.Buffer().begin() + static_cast<long>(c.prefix.size())), c.prefix)
            << c.length;
        CArchive in(out.Buffer());
        std::string back;
        in >> back;
        EXPECT_EQ(back, text);
    }
}

TEST_F(ArchiveTest, CountsAtTheirBoundaries)
{
    struct Case {
        size_t count;
        Bytes prefix;
    } cases[] = {
        {0, B({0x00, 0x00})},
        {65534, B({0xFE, 0xFF})},
        {65535, B({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> values(c.count);
        for (size_t i = 0; i < c.count; ++i) values[i] = static_cast<std::int32_t>(i * 7);
        CArchive out;
        out.SerializeValues(values);
        ASSERT_EQ(out.Buffer().size(), c.prefix.size() + 4 * c.count);
        EXPECT_EQ(Bytes(out.Buffer().begin(), out.Buffer().begin() + static_cast<long>(c.prefix.size())), c.prefix);
        CArchive in(out.Buffer());
        std::vector<std::int32_t> back;
        in.SerializeValues(back);
        EXPECT_EQ(back, values);
    }
}

TEST_F(ArchiveTest, StringsAreWindows1252OnDisk)
{
    CArchive out;
    out << std::string("Hidrógeno €");
    EXPECT_EQ(out.Buffer(), B({11, 'H', 'i', 'd', 'r', 0xF3, 'g', 'e', 'n', 'o', ' ', 0x80}));
}

TEST_F(ArchiveTest, ReadsUnicodeTaggedStrings)
{
    // 0xFF, marker 0xFFFE, length 3 in UTF-16 units, then "Añ€" in UTF-16LE.
    const Bytes b = B({0xFF, 0xFE, 0xFF, 0x03, 'A', 0x00, 0xF1, 0x00, 0xAC, 0x20});
    CArchive in(b);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "Añ€");
}

// Past 32766 indices a class reference takes the 0x7FFF escape and a uint32.
TEST_F(ArchiveTest, ClassIndexBeyondTheShortTagRange)
{
    std::vector<std::unique_ptr<CIsotop>> many(32766);
    for (auto& p : many) p = std::make_unique<CIsotop>();
    std::vector<std::unique_ptr<CEmpty>> two;
    two.push_back(std::make_unique<CEmpty>());
    two.push_back(std::make_unique<CEmpty>());
    CArchive out;
    out.SerializeObjects(many); // class index 1, objects 2..32767
    out.SerializeObjects(two);  // class index 32768, then a back-reference to it
    const Bytes& buf = out.Buffer();
    const Bytes tail(buf.end() - 6, buf.end());
    EXPECT_EQ(tail, B({0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80}));

    CArchive in(buf);
    std::vector<std::unique_ptr<CIsotop>> many2;
    std::vector<std::unique_ptr<CEmpty>> two2;
    in.SerializeObjects(many2);
    in.SerializeObjects(two2);
    EXPECT_EQ(many2.size(), 32766u);
    EXPECT_EQ(two2.size(), 2u);
}

CArchiveException::Cause ReadElems(const Bytes& bytes)
{
    try {
        CArchive in(bytes);
        std::vector<std::unique_ptr<CElem>> list;
        in.SerializeObjects(list);
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    ADD_FAILURE() << "read succeeded";
    return CArchiveException::badFormat;
}

Bytes Announce(std::string_view name, int schema)
{
    Bytes b = B({0x01, 0x00, 0xFF, 0xFF, schema, 0x00, static_cast<int>(name.size()), 0x00});
    AppendText(b, name);
    return b;
}

TEST_F(ArchiveTest, DamagedStreamsFailWithTheirCause)
{
    struct Case {
        const char* what;
        Bytes bytes;
        CArchiveException::Cause cause;
    } cases[] = {
        {"unregistered class", Announce("CUnknown", 1), CArchiveException::badClass},
        {"other schema", Announce("CNewer", 1), CArchiveException::badSchema},
        {"object of another class", Announce("CEmpty", 1), CArchiveException::wrongClass},
        {"class index never announced", B({0x01, 0x00, 0x05, 0x80}), CArchiveException::badIndex},
        {"back-reference to an object", B({0x01, 0x00, 0x02, 0x00}), CArchiveException::badIndex},
        {"null object", B({0x01, 0x00, 0x00, 0x00}), CArchiveException::badIndex},
        {"class name over 63 characters", Announce(std::string(64, 'C'), 1), CArchiveException::badFormat},
        {"huge count, few bytes", B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF}), CArchiveException::endOfFile},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadElems(c.bytes), c.cause) << c.what;
}

TEST_F(ArchiveTest, HugeValueCountIsRefusedBeforeAllocating)
{
    // 0xFFFFFFFF doubles would be 32 GiB; the sanitizer build aborts on such a request.
    const Bytes b = B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
    CArchive in(b);
    std::vector<double> values{1.0};
    EXPECT_THROW(in.SerializeValues(values), CArchiveException);
    EXPECT_EQ(values, std::vector<double>{1.0});
    // A string length far beyond the data.
    const Bytes s = B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'});
    CArchive in2(s);
    std::string text;
    EXPECT_THROW(in2 >> text, CArchiveException);
}

TEST_F(ArchiveTest, EveryTruncationFailsCleanly)
{
    std::vector<std::unique_ptr<CElem>> list;
    list.push_back(Elem("Si", 14, 28.0855f));
    list.push_back(Elem("Ge", 32, 72.63f));
    CArchive out;
    out.SerializeObjects(list);
    const Bytes& full = out.Buffer();
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes part(full.begin(), full.begin() + static_cast<long>(n));
        EXPECT_EQ(ReadElems(part), CArchiveException::endOfFile) << n;
    }
}

TEST_F(ArchiveTest, RegistryRefusesClashesAndLongNames)
{
    static const CRuntimeClass clash{"CElem", 1, &CEmpty::CreateObject};
    static const CRuntimeClass tooLong{std::string_view("CAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), 1,
                                       &CEmpty::CreateObject};
    EXPECT_FALSE(RegisterSerialClass(clash));
    EXPECT_FALSE(RegisterSerialClass(tooLong));
    EXPECT_EQ(FindSerialClass("CElem"), &CElem::runtimeClass);
    EXPECT_EQ(FindSerialClass("CNothing"), nullptr);
}

TEST_F(ArchiveTest, FileHelpersReportTheTextOfTheFailure)
{
    std::string error;
    EXPECT_FALSE(kyt::LoadArchiveFile("/nonexistent/folder/x.dat", [](CArchive&) {}, &error));
    EXPECT_EQ(error, kyt::SystemErrorText(ENOENT));
    const Bytes b = B({0x01});
    EXPECT_FALSE(kyt::ReadArchive(b, [](CArchive& ar) { std::int32_t v; ar >> v; }, &error));
    EXPECT_EQ(error, CArchiveException(CArchiveException::endOfFile).Text());
}

} // namespace
