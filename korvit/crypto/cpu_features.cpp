#include "cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace korvit {

namespace {

struct Features
{
    bool sha = false;
    bool aes = false;
};

Features Detect()
{
    Features f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1, ECX: bit 25 AES-NI, bit 19 SSE4.1, bit 9 SSSE3 (the SHA-1 and
    // AES code also shuffle bytes and extract words with them).
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
        f.aes = ((c >> 25) & 1) && ssse3 && sse41;
        // Leaf 7, sub-leaf 0, EBX bit 29: the SHA extensions.
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) f.sha = ((b >> 29) & 1) && ssse3 && sse41;
    }
#endif
    return f;
}

const Features& Cpu()
{
    static const Features features = Detect();
    return features;
}

std::atomic<bool> g_allowed{true};

} // namespace

bool cpu_has_sha_instructions()
{
    return Cpu().sha;
}

bool cpu_has_aes_instructions()
{
    return Cpu().aes;
}

void crypto_allow_cpu_instructions(bool allow)
{
    g_allowed.store(allow, std::memory_order_relaxed);
}

bool sha1_uses_cpu_instructions()
{
    return Cpu().sha && g_allowed.load(std::memory_order_relaxed);
}

bool aes_uses_cpu_instructions()
{
    return Cpu().aes && g_allowed.load(std::memory_order_relaxed);
}

} // namespace korvit
