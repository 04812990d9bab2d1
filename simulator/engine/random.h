// The RANMAR uniform generator of Marsaglia, Zaman and Tsang in its 24-bit
// integer form, with a random rotation and a beam-divergence deviation.
#pragma once

#include "vector.h"

class Random {
public:
    Random(int seed1 = 1802, int seed2 = 9373) { Init(seed1, seed2); }

    // Seeds the state. Out-of-range seeds (first outside 0..31328, second
    // outside 0..30081) print two warning lines and are used as given.
    void Init(int seed1, int seed2);

    // Next value in [0, 1), a multiple of 2^-24.
    double Uniform()
    {
        int x = U[I97] - U[J97];
        if (x < 0) x += 16777216;
        U[I97] = x;
        I97 = (I97 == 0) ? 96 : I97 - 1;
        J97 = (J97 == 0) ? 96 : J97 - 1;
        if (C >= 7654321) C -= 7654321;
        else C += 9122892;
        x -= C;
        if (x < 0) x += 16777216;
        return x * (1.0 / 16777216.0);
    }

    // Self-test against the values published with the generator: 0 when it
    // passes (six "TEST n OK" lines on the error stream), -1 at a mismatch.
    int Test();

    // Fills m, row by row, with a uniformly distributed rotation. Returns 0.
    int MakeRotationMatrix(double m[3][3]);

    // Deviates the unit direction d at random: type 0 uniform over the cone of
    // half-angle `angle` (degrees), type 1 a cosine-weighted cone of
    // angle/sqrt(2), any other type exactly angle/sqrt(2). Returns type.
    int MakeDivergency(Vector& d, int type, double angle);

    int I97 = 96;
    int J97 = 32;
    int C = 362436;
    int U[97] = {};

private:
    // Cosine and sine of a uniformly distributed angle, by rejection in the unit disc.
    void RandomAngle(double& c, double& s);
};
