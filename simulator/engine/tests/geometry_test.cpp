/*
 * Checks the orientation frame and vector helpers. Orienta builds axes from two crystal directions
 * and two angles, checked against known frames; its projections agree with the per-axis ones and
 * keep length, and a last argument of 1 prints the axes. Normalisation, stream input and the
 * constants Initialize sets are also checked.
 */
#include "vector.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Compares within 1e-12, because computed frames carry rounding that exact equality would fail on.
void ExpectNear(const Vector& a, const Vector& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
}

TEST(Orientacion, FramesFromCrystalDirections)
{
    // The second case shows the lengths of a and b do not change the frame; at zero angles Z is
    // -(a × b).
    struct Case {
        Vector a, b;
        double theta, phi;
        Vector x, y, z;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{2, 0, 0}, {0, 3, 0}, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{1, 0, 0}, {0, 1, 0}, 90, 0, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
        // φ = 90 turns the depth axis onto b.
        {{1, 0, 0}, {0, 1, 0}, 0, 90, {0, 1, 0}, {-1, 0, 0}, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        Orientacion o;
        o.Orienta(c.a, c.b, c.theta, c.phi, 0);
        ExpectNear(o.AxeX, c.x);
        ExpectNear(o.AxeY, c.y);
        ExpectNear(o.AxeZ, c.z);
    }
}

TEST(Orientacion, ProjectionsAndPrintedAxes)
{
    Orientacion o;
    o.Orienta({1, 1, 0}, {0, 0, 1}, 7, 0, 0);
    const Vector v(0.3, -2, 5);
    const Vector p = o.Proyecta(v);
    EXPECT_DOUBLE_EQ(p.x, o.ProyectaX(v));
    EXPECT_DOUBLE_EQ(p.y, o.ProyectaY(v));
    EXPECT_DOUBLE_EQ(p.z, o.ProyectaZ(v));
    EXPECT_NEAR(p.Norm(), v.Norm(), 1e-12); // the frame is orthonormal

    std::ostringstream out;
    // Routes cout into out to catch the printed axes, and restores it before checking.
    auto* old = std::cout.rdbuf(out.rdbuf());
    o.Orienta({1, 0, 0}, {0, 1, 0}, 0, 0, 1);
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), "\n Axe X (         1,         0,         0 )\n"
                         " Axe Y (         0,         1,         0 )\n"
                         " Axe Z (         0,         0,        -1 )\n");
}

TEST(Vector, NormaliseLeavesNullVectorAndStreamsRoundTrip)
{
    Vector n(0, 0, 0);
    n.Normalize();
    EXPECT_EQ(n, Vector(0, 0, 0));
    EXPECT_EQ(Normalized(Vector(0, 3, 4)), Vector(0, 0.6, 0.8));
    std::istringstream in("1.5 -2 3e2");
    Vector v;
    in >> v;
    EXPECT_EQ(v, Vector(1.5, -2, 300));
    Initialize();
    EXPECT_EQ(NullVector, Vector(0, 0, 0));
    EXPECT_EQ(XVector, Vector(1, 0, 0));
}

} // namespace
