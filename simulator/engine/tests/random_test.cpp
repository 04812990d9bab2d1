#include "random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace {

struct CerrCapture {
    std::ostringstream text;
    std::streambuf* old;
    CerrCapture() : old(std::cerr.rdbuf(text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old); }
};

TEST(Random, SelfTestReproducesThePublishedValues)
{
    CerrCapture cap;
    Random r;
    EXPECT_EQ(r.Test(), 0);
    EXPECT_EQ(cap.text.str(), "TEST 0 OK\nTEST 1 OK\nTEST 2 OK\nTEST 3 OK\nTEST 4 OK\nTEST 5 OK\n");
}

// The seeding as Marsaglia, Zaman and Tsang wrote it, step by step.
void TextbookSeeding(unsigned s1, unsigned s2, int (&u)[97])
{
    unsigned i = (s1 / 177) % 177 + 2, j = s1 % 177 + 2, k = (s2 / 169) % 178 + 1, l = s2 % 169;
    for (int n = 0; n < 97; ++n) {
        int s = 0, t = 0x800000;
        for (int bit = 0; bit < 24; ++bit) {
            const unsigned m = ((i * j) % 179 * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s += t;
            t >>= 1;
        }
        u[n] = s;
    }
}

TEST(Random, SeedingAgreesWithTheTextbookFormForEverySeedShape)
{
    // The ends of both ranges, the published pair, a sweep through both
    // ranges, and out-of-range seeds (used as unsigned numbers).
    std::vector<std::pair<int, int>> seeds = {{0, 0}, {31328, 30081}, {1802, 9373}, {31329, 30082}, {-1, -7},
                                              {176, 168}, {177, 169}, {177 * 177, 169 * 178}};
    for (int a = 0; a <= 31328; a += 977)
        for (int b = 0; b <= 30081; b += 1013) seeds.emplace_back(a, b);
    CerrCapture quiet;
    for (const auto& [s1, s2] : seeds) {
        int expected[97];
        TextbookSeeding(static_cast<unsigned>(s1), static_cast<unsigned>(s2), expected);
        Random r(s1, s2);
        for (int n = 0; n < 97; ++n) ASSERT_EQ(r.U[n], expected[n]) << s1 << " " << s2 << " entry " << n;
        EXPECT_EQ(r.I97, 96);
        EXPECT_EQ(r.J97, 32);
        EXPECT_EQ(r.C, 362436);
    }
}

TEST(Random, SeedRangeWarnings)
{
    const std::string warning =
        "\nThe first SEED must have a value beetwen 0 and 31328\nThe second SEED beetwen 0 and 30081\n";
    struct Case {
        int s1, s2;
        bool warns;
    } cases[] = {{31328, 30081, false}, {0, 0, false}, {31329, 5, true}, {-1, 5, true}, {5, 30082, true}};
    for (const auto& c : cases) {
        CerrCapture cap;
        Random r(c.s1, c.s2);
        const double v = r.Uniform();
        EXPECT_EQ(cap.text.str(), c.warns ? warning : "") << c.s1 << " " << c.s2;
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 1.0);
    }
}

TEST(Random, ValuesAreMultiplesOfTwoToTheMinus24InUnitInterval)
{
    Random r(1234, 5678);
    double sum = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const double v = r.Uniform();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        ASSERT_EQ(v * 16777216.0, std::floor(v * 16777216.0));
        sum += v;
    }
    // Mean of U(0,1) is 1/2 with standard error 1/sqrt(12 n).
    EXPECT_NEAR(sum / n, 0.5, 5.0 / std::sqrt(12.0 * n));
}

double Det(double m[3][3])
{
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

TEST(Random, RotationMatricesAreProperAndUniform)
{
    Random r(12, 34);
    const int n = 40000;
    const int bins = 10;
    std::vector<int> cosHist(bins, 0);
    for (int k = 0; k < n; ++k) {
        double m[3][3];
        ASSERT_EQ(r.MakeRotationMatrix(m), 0);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double dot = 0;
                for (int c = 0; c < 3; ++c) dot += m[i][c] * m[j][c];
                ASSERT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
            }
        ASSERT_NEAR(Det(m), 1.0, 1e-12);
        // Image of the x axis is the first column: uniform on the sphere means
        // its z component (cos θ) is uniform in [-1, 1] (Archimedes).
        const double c = m[2][0];
        cosHist[std::min(bins - 1, static_cast<int>((c + 1.0) / 2.0 * bins))]++;
    }
    // Chi-square with 9 degrees of freedom; 27.9 is the 0.1 % critical value.
    double chi2 = 0;
    const double expected = static_cast<double>(n) / bins;
    for (int h : cosHist) chi2 += (h - expected) * (h - expected) / expected;
    EXPECT_LT(chi2, 27.9);
}

double Angle(const Vector& a, const Vector& b)
{
    return std::acos(std::fmin(1.0, std::fmax(-1.0, a * b)));
}

TEST(Random, DivergencyKeepsUnitLengthAndZeroAngleKeepsDirection)
{
    Random r(1, 2);
    const Vector dirs[] = {Vector(1, 0, 0), Vector(0, 0.6, 0.8), Vector(-1, 0, 0), Normalized(Vector(1, 1, 1))};
    for (const Vector& d0 : dirs)
        for (int type : {0, 1, 2}) {
            Vector d = d0;
            EXPECT_EQ(r.MakeDivergency(d, type, 0.0), type);
            EXPECT_NEAR((d - d0).Norm(), 0.0, 1e-12);
            for (int k = 0; k < 100; ++k) {
                Vector e = d0;
                r.MakeDivergency(e, type, 7.0);
                ASSERT_NEAR(e.Norm(), 1.0, 1e-12);
            }
        }
}

TEST(Random, DivergencyConeDistributions)
{
    constexpr double Pi = 3.141592653589793;
    const double angle = 10.0;
    const Vector d0 = Normalized(Vector(0.2, 0.5, 0.8));
    const int n = 40000;

    // Type 0: μ uniform in [cos α, 1].
    {
        Random r(100, 200);
        const double ca = std::cos(angle * Pi / 180);
        double sum = 0, maxAngle = 0;
        for (int i = 0; i < n; ++i) {
            Vector d = d0;
            r.MakeDivergency(d, 0, angle);
            sum += d * d0;
            maxAngle = std::fmax(maxAngle, Angle(d, d0));
        }
        EXPECT_NEAR(sum / n, (1 + ca) / 2, 4 * (1 - ca) / std::sqrt(12.0 * n));
        EXPECT_LE(maxAngle, angle * Pi / 180 + 1e-9);
    }
    // Type 1: μ = cα + (1 − cα) c, where c = cos t has density ∝ 1 + cos t on
    // (−π, π]: E[c] = 1/2, so E[μ] = (1 + cα)/2 with α = angle/√2.
    {
        Random r(300, 400);
        const double a = angle * 0.707106781 * Pi / 180;
        const double ca = std::cos(a);
        double sum = 0, maxAngle = 0;
        for (int i = 0; i < n; ++i) {
            Vector d = d0;
            r.MakeDivergency(d, 1, angle);
            sum += d * d0;
            maxAngle = std::fmax(maxAngle, Angle(d, d0));
        }
        // Var(c) = E[c²] − 1/4 = 1/2 − 1/4: E[c²] = (1/2π)∫(cos²t + cos³t)dt = 1/2.
        EXPECT_NEAR(sum / n, (1 + ca) / 2, 4 * (1 - ca) * 0.5 / std::sqrt(n));
        // c reaches −1, so the widest deviation is acos(2cα − 1), about 2α.
        EXPECT_LE(maxAngle, std::acos(2 * ca - 1) + 1e-9);
        EXPECT_GT(maxAngle, a);
    }
    // Type 2: every direction deviates by exactly α/√2, with a uniform azimuth.
    {
        Random r(500, 600);
        const double a = angle * 0.707106781 * Pi / 180;
        const Vector e1 = Normalized(Cross(XVector, d0));
        double sumCos = 0, sumSin = 0;
        for (int i = 0; i < n; ++i) {
            Vector d = d0;
            r.MakeDivergency(d, 2, angle);
            ASSERT_NEAR(Angle(d, d0), a, 1e-7);
            const Vector perp = Normalized(d - (d * d0) * d0);
            sumCos += perp * e1;
            sumSin += perp * Normalized(Cross(d0, e1));
        }
        EXPECT_NEAR(sumCos / n, 0.0, 4 / std::sqrt(2.0 * n));
        EXPECT_NEAR(sumSin / n, 0.0, 4 / std::sqrt(2.0 * n));
    }
}

TEST(Random, DivergencyPicksThePerpendicularAxis)
{
    // Along x the perpendiculars come from the z axis, so a deviated
    // direction stays finite and unit; off x they come from the x axis.
    for (const Vector& d0 : {Vector(1, 0, 0), Vector(0, 0.6, 0.8)}) {
        Random r(7, 8);
        Vector d = d0;
        r.MakeDivergency(d, 2, 20.0);
        EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
        EXPECT_NEAR(d.Norm(), 1.0, 1e-12);
        EXPECT_NEAR(std::acos(d * d0), 20.0 * 0.707106781 * 3.141592653589793 / 180, 1e-7);
    }
}

} // namespace
