/*
 * Implements the archive declared in archive.h. Store mode appends little-endian bytes to m_out
 * through Put, and load mode copies them out of m_in through Get, which throws endOfFile before
 * reading past the end. Strings and counts add length prefixes on top of those primitives. Object
 * tags share one index counter per archive, so the writer and the reader assign the same index to
 * each class and object. ReadObject resolves a class from the name registry, creates the object
 * and calls its Serialize, which calls back into these operators.
 */
#include "archive.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "encoding.h"
#include "stringtable.h"
#include "textfile.h"

std::uint64_t CObject::NextObjectSerial()
{
    // Relaxed ordering is enough because only the uniqueness of each number matters; the first
    // serial handed out is 1.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// A class index n below 0x7FFF is written as one uint16, 0x8000 | n (index 5 gives 0x8005). Any
// larger n is written as 0x7FFF followed by 0x80000000 | n. kMaxIndex keeps n within 31 bits, so
// the high bit stays free as the class flag.
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;     // + class index below 0x7FFF
constexpr std::uint16_t kBigObjectTag = 0x7FFF; // a uint32 index follows
constexpr std::uint32_t kBigClassTag = 0x80000000;
constexpr std::uint32_t kMaxIndex = 0x7FFFFFFF;

constexpr std::uint16_t kUnicodeMarker = 0xFFFE; // after a 0xFF string-length byte
constexpr std::uint16_t kLongCount = 0xFFFF;

// Nesting of objects inside objects; this system's deepest is two (graph,
// series), and a limit keeps a hand-made file from exhausting the stack.
constexpr int kMaxDepth = 16;

// A function-local static is constructed on first use, so registering from another file's static
// initialiser cannot find the map unbuilt.
std::mutex g_registryMutex;
std::map<std::string, const CRuntimeClass*, std::less<>>& Registry()
{
    static std::map<std::string, const CRuntimeClass*, std::less<>> registry;
    return registry;
}

struct CauseText {
    CArchiveException::Cause cause;
    const char* spanish;
    const char* english;
};
constexpr CauseText kCauseTexts[] = {
    {CArchiveException::endOfFile, "Se ha encontrado un final de archivo inesperado.",
     "An unexpected end of file was encountered."},
    {CArchiveException::badClass, "El archivo contiene una clase de objeto desconocida.",
     "The file holds an object of an unknown class."},
    {CArchiveException::badSchema, "El archivo contiene un objeto de una versión desconocida.",
     "The file holds an object of an unknown version."},
    {CArchiveException::wrongClass, "El archivo contiene un objeto de una clase inesperada.",
     "The file holds an object of an unexpected class."},
    {CArchiveException::badIndex, "El archivo contiene una referencia de objeto no válida.",
     "The file holds an invalid object reference."},
    {CArchiveException::badFormat, "El formato del archivo no es válido.", "The file format is invalid."},
};

[[noreturn]] void Throw(CArchiveException::Cause cause)
{
    throw CArchiveException(cause);
}

} // namespace

bool RegisterSerialClass(const CRuntimeClass& runtimeClass)
{
    // Same bounds that ReadObject enforces, so a registered name can always be read back.
    if (runtimeClass.m_lpszClassName.empty() || runtimeClass.m_lpszClassName.size() > kMaxClassNameLength)
        return false;
    std::lock_guard lock(g_registryMutex);
    auto [it, added] = Registry().emplace(std::string(runtimeClass.m_lpszClassName), &runtimeClass);
    // emplace never replaces an entry. The same record registering twice succeeds; a different
    // record under a taken name fails.
    return added || it->second == &runtimeClass;
}

const CRuntimeClass* FindSerialClass(std::string_view name)
{
    std::lock_guard lock(g_registryMutex);
    const auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

const char* CArchiveException::what() const noexcept
{
    // what() is always English. Text() below picks the language, and both fall back to a generic
    // text for a cause missing from the table.
    for (const auto& t : kCauseTexts)
        if (t.cause == m_cause) return t.english;
    return "archive error";
}

std::string CArchiveException::Text() const
{
    for (const auto& t : kCauseTexts)
        if (t.cause == m_cause) return kyt::InterfaceLanguage() == kyt::Language::English ? t.english : t.spanish;
    return what();
}

CArchive::CArchive() : m_mode(store) {}

CArchive::CArchive(std::span<const std::byte> data) : m_mode(load), m_in(data) {}

void CArchive::Put(const void* p, size_t n)
{
    const auto* b = static_cast<const std::byte*>(p);
    m_out.insert(m_out.end(), b, b + n);
}

void CArchive::Get(void* p, size_t n)
{
    // Comparing against Remaining() instead of computing m_pos + n avoids overflow when n is huge.
    if (n > Remaining()) Throw(CArchiveException::endOfFile);
    std::memcpy(p, m_in.data() + m_pos, n);
    m_pos += n;
}

namespace {

// Little-endian encoding, written out so the layout does not depend on the host.
template <class U>
void ToLittle(U v, unsigned char* out)
{
    // Example: 0x12345678 becomes the bytes 78 56 34 12.
    for (size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
template <class U>
U FromLittle(const unsigned char* in)
{
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | static_cast<U>(in[i]) << (8 * i));
    return v;
}

} // namespace

CArchive& CArchive::operator<<(std::uint32_t v)
{
    unsigned char b[4];
    ToLittle(v, b);
    Put(b, 4);
    return *this;
}

CArchive& CArchive::operator<<(std::uint16_t v)
{
    unsigned char b[2];
    ToLittle(v, b);
    Put(b, 2);
    return *this;
}

CArchive& CArchive::operator<<(std::uint8_t v)
{
    Put(&v, 1);
    return *this;
}

CArchive& CArchive::operator<<(std::int32_t v)
{
    return *this << static_cast<std::uint32_t>(v);
}

CArchive& CArchive::operator<<(bool v)
{
    return *this << static_cast<std::uint8_t>(v ? 1 : 0);
}

CArchive& CArchive::operator<<(float v)
{
    // memcpy copies the IEEE bit pattern without an aliasing cast; the bits then go out as a
    // little-endian uint32.
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return *this << u;
}

CArchive& CArchive::operator<<(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    unsigned char b[8];
    ToLittle(u, b);
    Put(b, 8);
    return *this;
}

CArchive& CArchive::operator<<(std::string_view utf8)
{
    // Conversion comes first, so the prefix counts Windows-1252 bytes rather than UTF-8 bytes.
    const std::string bytes = kyt::Utf8ToCp1252(utf8);
    const size_t n = bytes.size();
    if (n < 0xFF) {
        *this << static_cast<std::uint8_t>(n);
    } else {
        *this << static_cast<std::uint8_t>(0xFF);
        // 0xFFFE and 0xFFFF are reserved as the Unicode marker and the long escape. For example,
        // 300 bytes give FF 2C 01, while 0xFFFE bytes give FF FF FF then a uint32.
        if (n < 0xFFFE) {
            *this << static_cast<std::uint16_t>(n);
        } else {
            *this << static_cast<std::uint16_t>(0xFFFF);
            *this << static_cast<std::uint32_t>(n);
        }
    }
    Put(bytes.data(), n);
    return *this;
}

CArchive& CArchive::operator>>(std::uint32_t& v)
{
    unsigned char b[4];
    Get(b, 4);
    v = FromLittle<std::uint32_t>(b);
    return *this;
}

CArchive& CArchive::operator>>(std::uint16_t& v)
{
    unsigned char b[2];
    Get(b, 2);
    v = FromLittle<std::uint16_t>(b);
    return *this;
}

CArchive& CArchive::operator>>(std::uint8_t& v)
{
    Get(&v, 1);
    return *this;
}

CArchive& CArchive::operator>>(std::int32_t& v)
{
    std::uint32_t u;
    *this >> u;
    v = static_cast<std::int32_t>(u);
    return *this;
}

CArchive& CArchive::operator>>(bool& v)
{
    std::uint8_t b;
    *this >> b;
    v = b != 0;
    return *this;
}

CArchive& CArchive::operator>>(float& v)
{
    std::uint32_t u;
    *this >> u;
    std::memcpy(&v, &u, 4);
    return *this;
}

CArchive& CArchive::operator>>(double& v)
{
    unsigned char b[8];
    Get(b, 8);
    const auto u = FromLittle<std::uint64_t>(b);
    std::memcpy(&v, &u, 8);
    return *this;
}

size_t CArchive::ReadStringLength(bool& unicode)
{
    std::uint8_t b;
    *this >> b;
    // A second marker throws, so the recursion goes at most one level deep.
    if (b < 0xFF) return b;
    std::uint16_t w;
    *this >> w;
    if (w == kUnicodeMarker) {
        // The marker comes once, before the real length.
        if (unicode) Throw(CArchiveException::badFormat);
        unicode = true;
        return ReadStringLength(unicode);
    }
    if (w < 0xFFFF) return w;
    std::uint32_t d;
    *this >> d;
    return d;
}

CArchive& CArchive::operator>>(std::string& utf8)
{
    bool unicode = false;
    const size_t n = ReadStringLength(unicode);
    if (unicode) {
        // Each UTF-16 unit takes two bytes. Dividing avoids overflow and refuses an oversized n
        // before the u16string is allocated.
        if (n > Remaining() / 2) Throw(CArchiveException::endOfFile);
        std::u16string units(n, u'\0');
        for (auto& u : units) {
            std::uint16_t w;
            *this >> w;
            u = static_cast<char16_t>(w);
        }
        utf8 = kyt::Utf16ToUtf8(units);
    } else {
        if (n > Remaining()) Throw(CArchiveException::endOfFile);
        // The bytes are converted straight from the input span, with no intermediate buffer.
        utf8 = kyt::Cp1252ToUtf8(kyt::AsChars(m_in.subspan(m_pos, n)));
        m_pos += n;
    }
    return *this;
}

void CArchive::WriteCount(size_t count)
{
    // 0xFFFF is reserved as the escape, so a count of exactly 65535 takes the long form: FF FF,
    // then a uint32.
    if (count < kLongCount) {
        *this << static_cast<std::uint16_t>(count);
    } else {
        *this << kLongCount;
        *this << static_cast<std::uint32_t>(count);
    }
}

size_t CArchive::ReadCount(size_t minBytesEach)
{
    std::uint16_t w;
    *this >> w;
    size_t n = w;
    if (w == kLongCount) {
        std::uint32_t d;
        *this >> d;
        n = d;
    }
    // Example: a count of 1000 doubles with 100 bytes left fails, since 1000 > 100 / 8 = 12. A
    // minBytesEach of 0 skips the check.
    if (minBytesEach > 0 && n > Remaining() / minBytesEach) Throw(CArchiveException::endOfFile);
    return n;
}

std::uint32_t CArchive::NextIndex()
{
    // Indexes must fit in 31 bits to leave the kBigClassTag flag bit clear.
    if (m_nextIndex > kMaxIndex) Throw(CArchiveException::badFormat);
    return m_nextIndex++;
}

void CArchive::WriteClassTag(const CRuntimeClass& cls)
{
    // In a fresh archive, the first class announced takes index 1 and its first object index 2. A
    // later object of that class is tagged 0x8001. The name goes out as raw bytes without
    // code-page conversion.
    const auto it = m_storedClasses.find(&cls);
    if (it != m_storedClasses.end()) {
        const std::uint32_t n = it->second;
        if (n < kBigObjectTag) {
            *this << static_cast<std::uint16_t>(kClassTag | n);
        } else {
            *this << kBigObjectTag;
            *this << static_cast<std::uint32_t>(kBigClassTag | n);
        }
        return;
    }
    *this << kNewClassTag;
    *this << cls.m_wSchema;
    *this << static_cast<std::uint16_t>(cls.m_lpszClassName.size());
    Put(cls.m_lpszClassName.data(), cls.m_lpszClassName.size());
    m_storedClasses.emplace(&cls, NextIndex());
}

void CArchive::WriteObject(const CObject& object)
{
    WriteClassTag(*object.GetRuntimeClass());
    // Objects are never written twice, so their index is only counted.
    NextIndex();
    // Serialize is not const in the framework's form; storing does not change the object.
    const_cast<CObject&>(object).Serialize(*this);
}

std::unique_ptr<CObject> CArchive::ReadObject(const CRuntimeClass& expected)
{
    std::uint16_t tag;
    *this >> tag;
    const CRuntimeClass* cls = nullptr;
    std::uint32_t classIndex = 0;
    bool isClassRef = false;
    // 0xFFFF also has the 0x8000 bit set, so it and 0x7FFF must be tested before the
    // class-reference branch.
    if (tag == kNewClassTag) {
        std::uint16_t schema, length;
        *this >> schema >> length;
        // The length is checked against the name limit and the bytes left before the name is
        // sliced from the input.
        if (length == 0 || length > kMaxClassNameLength) Throw(CArchiveException::badFormat);
        if (length > Remaining()) Throw(CArchiveException::endOfFile);
        const std::string_view name = kyt::AsChars(m_in.subspan(m_pos, length));
        m_pos += length;
        cls = FindSerialClass(name);
        if (!cls) Throw(CArchiveException::badClass);
        if (cls->m_wSchema != schema) Throw(CArchiveException::badSchema);
        // This system announces each class once per archive.
        for (const auto& [index, known] : m_loadedClasses)
            if (known == cls) Throw(CArchiveException::badIndex);
        // The class takes its index here, before the object's index at the NextIndex call below.
        // This mirrors the order WriteClassTag and WriteObject use.
        m_loadedClasses.emplace(NextIndex(), cls);
    } else if (tag == kBigObjectTag) {
        std::uint32_t big;
        *this >> big;
        // A big tag without the high bit would name an object by index, which this system never
        // writes.
        if (!(big & kBigClassTag)) Throw(CArchiveException::badIndex);
        classIndex = big & ~kBigClassTag;
        isClassRef = true;
    } else if (tag & kClassTag) {
        classIndex = tag & ~kClassTag;
        isClassRef = true;
    } else {
        // A null (0) or a reference to an object read before: this system
        // stores every object once and never a null, so either means damage.
        Throw(CArchiveException::badIndex);
    }
    if (isClassRef) {
        const auto it = m_loadedClasses.find(classIndex);
        if (it == m_loadedClasses.end()) Throw(CArchiveException::badIndex);
        cls = it->second;
    }
    // Identity comparison works because FindSerialClass returns the registered record itself,
    // which should be the same static runtimeClass the caller passes.
    if (cls != &expected) Throw(CArchiveException::wrongClass);
    // Depth is checked before the object is created, so an over-deep file never reaches Serialize.
    if (m_depth >= kMaxDepth) Throw(CArchiveException::badFormat);
    std::unique_ptr<CObject> object = cls->m_pfnCreateObject();
    NextIndex();
    ++m_depth;
    // Restoring m_depth on the way out keeps it equal to the real nesting for any caller that
    // catches and continues reading.
    try {
        object->Serialize(*this);
    } catch (...) {
        --m_depth;
        throw;
    }
    --m_depth;
    return object;
}

namespace kyt {

bool ReadArchive(std::span<const std::byte> data, const std::function<void(CArchive&)>& serialize,
                 std::string* errorText)
{
    // Only CArchiveException becomes false; any other exception, including one from serialize
    // itself, propagates.
    try {
        CArchive ar(data);
        serialize(ar);
        return true;
    } catch (const CArchiveException& e) {
        if (errorText) *errorText = e.Text();
        return false;
    }
}

bool LoadArchiveFile(const std::string& path, const std::function<void(CArchive&)>& serialize,
                     std::string* errorText)
{
    std::vector<std::byte> data;
    // The size limit is applied while reading, so an oversized file fails before its bytes are
    // held in memory.
    if (!ReadFileBytes(path, data, errorText, kMaxArchiveBytes)) return false;
    return ReadArchive(data, serialize, errorText);
}

bool SaveArchiveFile(const std::string& path, const std::function<void(CArchive&)>& serialize,
                     std::string* errorText)
{
    // Everything is built in memory first; if serialize throws, nothing reaches the file.
    CArchive ar;
    serialize(ar);
    return WriteFileAtomic(path, ar.Buffer(), errorText);
}

} // namespace kyt
