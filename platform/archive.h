// The object-serialisation archive of the front-end's stored files (".sim",
// "versions.dat", "fichero.dat").
//
// Byte layout, all numbers little-endian:
//   int32/uint32 4 bytes, uint16 2, bool 1 (written 0/1, any non-zero reads
//   true), float 4 and double 8 (IEEE-754).
//   string: length prefix, then the characters in Windows-1252 without a
//     terminator. Prefix: one byte below 255; else 0xFF and a uint16 below
//     0xFFFE; else 0xFF, uint16 0xFFFF and a uint32. A Unicode-tagged string
//     (0xFF, uint16 0xFFFE, then a prefix counting UTF-16 units) is read too.
//   count: uint16 below 0xFFFF; else uint16 0xFFFF and a uint32.
//   object reference: uint16 tag, then the object's own fields.
//     0xFFFF       new class: uint16 schema, uint16 name length, name bytes
//     0x8000 + n   object of the class announced under index n (n < 0x7FFF)
//     0x7FFF       uint32 follows: 0x80000000 + n for a class index
//     1 .. 0x7FFE  an object stored before, 0 null: never written, refused
// One index counter runs per archive from 1: a new class takes the next index
// when announced, and every new object the next index right after its tag.
//
// Reading works over bytes already in memory and checks every count and
// length against the bytes left, and the class of every object against the
// one expected, so a damaged file ends in a CArchiveException, never in a
// crash or an allocation out of proportion to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

class CArchive;
class CObject;

// A serialisable class: its name, schema and the factory the reader uses.
struct CRuntimeClass {
    std::string_view m_lpszClassName;
    std::uint16_t m_wSchema;
    std::unique_ptr<CObject> (*m_pfnCreateObject)();
};

class CObject {
public:
    CObject() : m_objectSerial(NextObjectSerial()) {}
    // A copy is another object: it takes a serial of its own.
    CObject(const CObject&) : CObject() {}
    CObject& operator=(const CObject&) { return *this; }
    virtual ~CObject() = default;
    // Unique among the objects this process made: an object made later at a
    // freed object's address has another serial, so a late message naming
    // the freed one never matches it.
    std::uint64_t ObjectSerial() const { return m_objectSerial; }
    virtual const CRuntimeClass* GetRuntimeClass() const = 0;
    virtual void Serialize(CArchive& ar) = 0;

private:
    static std::uint64_t NextObjectSerial();
    std::uint64_t m_objectSerial;
};

// In a class body: the class's runtime record, GetRuntimeClass and factory.
#define DECLARE_SERIAL(cls)                                                                                \
public:                                                                                                    \
    static const CRuntimeClass runtimeClass;                                                               \
    const CRuntimeClass* GetRuntimeClass() const override { return &runtimeClass; }                        \
    static std::unique_ptr<CObject> CreateObject();

// In the class's source file. The class needs a default constructor.
#define IMPLEMENT_SERIAL(cls, schema)                                                                      \
    const CRuntimeClass cls::runtimeClass{#cls, schema, &cls::CreateObject};                               \
    std::unique_ptr<CObject> cls::CreateObject() { return std::make_unique<cls>(); }

// Longest class name the reader accepts.
inline constexpr size_t kMaxClassNameLength = 63;

// Registers a class by name for reading. Registering the same record again
// is harmless; returns false for a name over 63 characters or a name already
// taken by another record.
bool RegisterSerialClass(const CRuntimeClass& runtimeClass);
// The registered class of that name, or nullptr.
const CRuntimeClass* FindSerialClass(std::string_view name);

class CArchiveException : public std::exception {
public:
    enum Cause {
        endOfFile,   // the data end before the stream does (or a count is beyond the bytes left)
        badClass,    // a class name that is not registered
        badSchema,   // a registered class with another schema
        wrongClass,  // an object of a class other than the one expected there
        badIndex,    // a tag naming no announced class, or an object reference
        badFormat,   // any other damage (over-long class name, nesting too deep)
    };
    explicit CArchiveException(Cause cause) : m_cause(cause) {}
    const char* what() const noexcept override;
    // The cause as text in the interface language.
    std::string Text() const;

    Cause m_cause;
};

class CArchive {
public:
    enum Mode { store, load };

    // An archive that stores into memory (Buffer()).
    CArchive();
    // An archive that loads from data; data must outlive the archive.
    explicit CArchive(std::span<const std::byte> data);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return m_mode == store; }
    bool IsLoading() const { return m_mode == load; }

    // Bytes stored so far.
    const std::vector<std::byte>& Buffer() const { return m_out; }
    // Bytes not yet read.
    size_t Remaining() const { return m_in.size() - m_pos; }

    CArchive& operator<<(std::int32_t v);
    CArchive& operator<<(std::uint32_t v);
    CArchive& operator<<(std::uint16_t v);
    CArchive& operator<<(std::uint8_t v);
    CArchive& operator<<(bool v);
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator<<(std::string_view utf8); // stored in Windows-1252
    CArchive& operator<<(const std::string& utf8) { return *this << std::string_view(utf8); }
    CArchive& operator<<(const char* utf8) { return *this << std::string_view(utf8); }

    CArchive& operator>>(std::int32_t& v);
    CArchive& operator>>(std::uint32_t& v);
    CArchive& operator>>(std::uint16_t& v);
    CArchive& operator>>(std::uint8_t& v);
    CArchive& operator>>(bool& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);
    CArchive& operator>>(std::string& utf8); // read as Windows-1252 (or Unicode-tagged)

    // Stores or loads v by the archive's direction.
    template <class T>
    CArchive& Exchange(T& v)
    {
        if (IsStoring())
            *this << static_cast<const T&>(v);
        else
            *this >> v;
        return *this;
    }

    // Element count of a list or array.
    void WriteCount(size_t count);
    // Reads a count and refuses it when count * minBytesEach exceeds the bytes left.
    size_t ReadCount(size_t minBytesEach);

    // Writes a tagged object (class tag, then its fields).
    void WriteObject(const CObject& object);
    // Reads a tagged object that must be of class `expected`; the caller owns it.
    std::unique_ptr<CObject> ReadObject(const CRuntimeClass& expected);
    template <class T>
    std::unique_ptr<T> ReadObject()
    {
        return std::unique_ptr<T>(static_cast<T*>(ReadObject(T::runtimeClass).release()));
    }

    // An object list or array: count, then one tagged object per element.
    // Loading appends to list (elements read before an error stay in it).
    template <class T>
    void SerializeObjects(std::vector<std::unique_ptr<T>>& list);

    // A value list: count, then the values back to back.
    template <class T>
    void SerializeValues(std::vector<T>& values);

private:
    void Put(const void* p, size_t n);
    void Get(void* p, size_t n);
    size_t ReadStringLength(bool& unicode);
    void WriteClassTag(const CRuntimeClass& cls);
    std::uint32_t NextIndex();

    Mode m_mode;
    std::vector<std::byte> m_out;
    std::span<const std::byte> m_in;
    size_t m_pos = 0;
    std::uint32_t m_nextIndex = 1;
    int m_depth = 0;
    std::unordered_map<const CRuntimeClass*, std::uint32_t> m_storedClasses;
    std::unordered_map<std::uint32_t, const CRuntimeClass*> m_loadedClasses;
};

template <class T>
void CArchive::SerializeObjects(std::vector<std::unique_ptr<T>>& list)
{
    if (IsStoring()) {
        WriteCount(list.size());
        for (const auto& p : list) WriteObject(*p);
    } else {
        // Every element takes at least its two-byte tag.
        const size_t n = ReadCount(2);
        for (size_t i = 0; i < n; ++i) list.push_back(ReadObject<T>());
    }
}

template <class T>
void CArchive::SerializeValues(std::vector<T>& values)
{
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    if (IsStoring()) {
        WriteCount(values.size());
        for (T v : values) *this << v;
    } else {
        const size_t n = ReadCount(sizeof(T));
        std::vector<T> read(n);
        for (T& v : read) *this >> v;
        values = std::move(read);
    }
}

namespace kyt {

// Largest archive file the loaders accept.
inline constexpr size_t kMaxArchiveBytes = 64u * 1024 * 1024;

// Runs serialize over the bytes in load mode. On failure returns false and
// puts the archive's text in *errorText.
[[nodiscard]] bool ReadArchive(std::span<const std::byte> data, const std::function<void(CArchive&)>& serialize,
                               std::string* errorText);

// Reads the file whole and runs serialize over it in load mode. On failure
// returns false and puts the system's or the archive's text in *errorText.
[[nodiscard]] bool LoadArchiveFile(const std::string& path, const std::function<void(CArchive&)>& serialize,
                                   std::string* errorText);

// Runs serialize in store mode and writes the bytes to path atomically. On
// failure returns false, leaves any previous file untouched and puts the
// system's text in *errorText.
[[nodiscard]] bool SaveArchiveFile(const std::string& path, const std::function<void(CArchive&)>& serialize,
                                   std::string* errorText);

} // namespace kyt
