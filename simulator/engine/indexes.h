// Small integer helpers of the lattice code: the greatest common divisor that
// names density tables, and the generator of thermal-displacement signs.
#pragma once

#include <cstdint>

// Greatest common divisor of two species counts, by trial division from the
// larger value down: gcd(a, b) for non-negative arguments, a when b is 0, and
// 1 for two negative arguments.
int MCM(int a, int b);

// A private generator that yields exactly the sequence of the C library's
// rand() in a process that never seeds it (glibc's additive-feedback
// generator of degree 31 seeded with 1, the TYPE_3 state of random()).
// Owning the state keeps the thermal-displacement signs reproducible and free
// of the library's internal lock, whatever else in the process calls rand().
class LibcRandom
{
public:
    static constexpr int32_t Max = 2147483647; // RAND_MAX of glibc

    explicit LibcRandom(uint32_t seed = 1) { Seed(seed); }

    // Restarts the sequence as srand(seed) does (seed 0 counts as 1).
    void Seed(uint32_t seed);

    // The next value in 0 ... Max.
    int32_t Next()
    {
        // r[i] = r[i - 31] + r[i - 3] (mod 2^32); the value is r[i] >> 1.
        const uint32_t value = State[Front] += State[Rear];
        if (++Front == Degree) Front = 0;
        if (++Rear == Degree) Rear = 0;
        return static_cast<int32_t>(value >> 1);
    }

private:
    static constexpr int Degree = 31;
    static constexpr int Separation = 3;

    uint32_t State[Degree] = {};
    int Front = Separation; // r[i - 3] ... advanced in step with Rear
    int Rear = 0;
};
