// Helpers for handling secret material: wiping memory the compiler may not
// optimise away, comparing authenticators in constant time, and a byte buffer
// that wipes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvit {

// Overwrites n bytes at p with zeros; never elided by the optimiser.
void secure_zero(void* p, std::size_t n);

// 1 when the n bytes at a and b are equal, else 0. The time taken depends only
// on n, so a peer cannot learn how many leading bytes of a forged MAC or
// cookie were right.
[[nodiscard]] int constant_time_equal(const void* a, const void* b, std::size_t n);

// A growable byte buffer for keys, passphrases and decrypted key material:
// its bytes are wiped when it is destroyed or cleared. Growth goes through
// reserve() so that no unwiped copy is left behind by a reallocation.
class SecretBytes
{
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : bytes_(n) {}
    SecretBytes(const std::uint8_t* p, std::size_t n) : bytes_(p, p + n) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes& o)
    {
        if (this != &o) {
            clear();
            append(o.data(), o.size());
        }
        return *this;
    }
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes&& o) noexcept
    {
        if (this != &o) {
            wipe();
            bytes_ = std::move(o.bytes_);
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    void resize(std::size_t n);
    void append(const void* p, std::size_t n);
    void clear()
    {
        wipe();
        bytes_.clear();
    }

private:
    void wipe() { secure_zero(bytes_.data(), bytes_.capacity()); }
    std::vector<std::uint8_t> bytes_;
};

// Big- and little-endian word access for the byte-oriented formats.
inline std::uint32_t get_u32_be(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void put_u32_be(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline std::uint32_t get_u32_le(const std::uint8_t* p)
{
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
inline void put_u32_le(std::uint8_t* p, std::uint32_t v)
{
    p[3] = std::uint8_t(v >> 24);
    p[2] = std::uint8_t(v >> 16);
    p[1] = std::uint8_t(v >> 8);
    p[0] = std::uint8_t(v);
}
inline std::uint64_t get_u64_be(const std::uint8_t* p)
{
    return (std::uint64_t(get_u32_be(p)) << 32) | get_u32_be(p + 4);
}
inline void put_u64_be(std::uint8_t* p, std::uint64_t v)
{
    put_u32_be(p, std::uint32_t(v >> 32));
    put_u32_be(p + 4, std::uint32_t(v));
}

} // namespace korvit
