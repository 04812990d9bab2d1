/*
 * Holds the shared constant vectors and the global implant frame OR, with reset functions that
 * restore their start values, stream input and output for Vector, and Orienta, which builds the
 * frame's three axes from two crystal directions and two angles.
 */
#include "vector.h"

#include <iomanip>
#include <iostream>

Vector NullVector{0, 0, 0};
Vector XVector{1, 0, 0};
Orientacion OR;

void Initialize()
{
    NullVector = Vector(0, 0, 0);
    XVector = Vector(1, 0, 0);
}

void ResetOrientation()
{
    OR = Orientacion();
}

std::ostream& operator<<(std::ostream& os, const Vector& v)
{
    os << "( " << std::setw(9) << v.x << ", " << std::setw(9) << v.y << ", " << std::setw(9) << v.z << " )";
    return os;
}

std::istream& operator>>(std::istream& is, Vector& v)
{
    return is >> v.x >> v.y >> v.z;
}

void Orientacion::Orienta(Vector a, Vector b, double theta, double phi, int print)
{
    // With theta = phi = 0, a = (1,0,0) and b = (0,1,0), this gives AxeX = a, AxeY = b and AxeZ =
    // -(a×b) = (0,0,-1), which is the default frame.
    a.Normalize();
    b.Normalize();
    constexpr double Pi = 3.141592653589793;
    constexpr double InvDeg = 0.005555555555555556; // 1/180
    const double th = theta * Pi * InvDeg;
    const double ph = phi * Pi * InvDeg;
    const Vector c = Cross(a, b);
    const Vector p = std::cos(ph) * a + std::sin(ph) * b;
    AxeX = std::cos(th) * p + std::sin(th) * c;
    AxeY = std::cos(ph) * b - std::sin(ph) * a;
    AxeZ = std::sin(th) * p - std::cos(th) * c;
    if (print) {
        std::cout << "\n Axe X " << AxeX << "\n Axe Y " << AxeY << "\n Axe Z " << AxeZ << "\n";
    }
}
