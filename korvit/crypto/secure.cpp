/*
 * Implements the wiping and constant-time comparison helpers and the growth paths of SecretBytes.
 * To grow, the contents are copied into a freshly reserved vector and the old storage is wiped
 * across its full capacity before the swap hands it back, so the vector never reallocates while it
 * holds secret bytes.
 */
#include "secure.h"

#include <cstring>

namespace korvit {

void secure_zero(void* p, std::size_t n)
{
    if (p == nullptr || n == 0) return;
    // A volatile function pointer keeps the compiler from proving the stores dead.
    static void* (*const volatile do_memset)(void*, int, std::size_t) = std::memset;
    do_memset(p, 0, n);
}

int constant_time_equal(const void* a, const void* b, std::size_t n)
{
    const auto* x = static_cast<const volatile std::uint8_t*>(a);
    const auto* y = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        diff |= std::uint8_t(x[i] ^ y[i]);
    // diff is 0 only when every byte matched: then diff - 1 wraps to 0xFFFFFFFF and the shift
    // leaves bit 0 set, giving 1. For diff from 1 to 255, diff - 1 stays below 256 and the shift
    // gives 0, with no branch on the data.
    return int((std::uint32_t(diff) - 1) >> 8) & 1;
}

void SecretBytes::resize(std::size_t n)
{
    // The spare capacity left after this branch lets the resize below grow in place instead of
    // reallocating.
    if (n > bytes_.capacity()) {
        std::vector<std::uint8_t> grown;
        grown.reserve(n);
        grown.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_.swap(grown);
    }
    bytes_.resize(n);
}

void SecretBytes::append(const void* p, std::size_t n)
{
    const std::size_t old = bytes_.size();
    if (old + n > bytes_.capacity()) {
        std::vector<std::uint8_t> grown;
        // Doubling the requested size leaves room for further appends without another
        // copy-and-wipe.
        grown.reserve((old + n) * 2);
        grown.assign(bytes_.begin(), bytes_.end());
        wipe();
        bytes_.swap(grown);
    }
    const auto* src = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), src, src + n);
}

} // namespace korvit
