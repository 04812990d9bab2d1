#include "indexes.h"

int MCM(int a, int b)
{
    if (b == 0) return a;
    int result = 1;
    for (int n = (a > b ? a : b); n >= 2; --n) {
        if (a % n == 0 && b % n == 0) {
            result *= n;
            a /= n;
            b /= n;
        }
    }
    return result;
}

void LibcRandom::Seed(uint32_t seed)
{
    if (seed == 0) seed = 1;
    // r[0] = seed, r[i] = 16807 r[i - 1] mod (2^31 - 1), by Schrage's method
    // on signed 32-bit words, exactly as the C library initialises its table.
    int32_t word = static_cast<int32_t>(seed);
    State[0] = static_cast<uint32_t>(word);
    for (int i = 1; i < Degree; ++i) {
        const int32_t hi = word / 127773;
        const int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        State[i] = static_cast<uint32_t>(word);
    }
    Front = Separation;
    Rear = 0;
    // The library discards the first 310 outputs of the new state.
    for (int i = 0; i < 10 * Degree; ++i)
        Next();
}
