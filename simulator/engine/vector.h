// Three-component vectors (Å unless stated) and the implant frame.
#pragma once

#include <cmath>
#include <iosfwd>

struct Vector {
    double x = 0.0, y = 0.0, z = 0.0;

    constexpr Vector() = default;
    constexpr Vector(double X, double Y, double Z) : x(X), y(Y), z(Z) {}

    constexpr Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr Vector operator-() const { return {-x, -y, -z}; }
    constexpr Vector operator*(double s) const { return {x * s, y * s, z * s}; }
    constexpr Vector operator/(double s) const { return {x / s, y / s, z / s}; }
    constexpr Vector& operator+=(const Vector& o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Vector& operator-=(const Vector& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Vector& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
    // Dot product.
    constexpr double operator*(const Vector& o) const { return x * o.x + y * o.y + z * o.z; }
    // Exact comparison of all three components.
    constexpr bool operator==(const Vector& o) const { return x == o.x && y == o.y && z == o.z; }

    double Norm() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr double Norm2() const { return x * x + y * y + z * z; }

    // Divides by the norm unless the norm is exactly 0 (then the vector stays as it is).
    Vector& Normalize()
    {
        const double n = Norm();
        if (n != 0.0) { x /= n; y /= n; z /= n; }
        return *this;
    }
};

constexpr Vector operator*(double s, const Vector& v) { return v * s; }
constexpr Vector Cross(const Vector& a, const Vector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vector Normalized(Vector v) { return v.Normalize(); }

// "( x, y, z )" with each component right-aligned in width 9, default precision.
std::ostream& operator<<(std::ostream& os, const Vector& v);
std::istream& operator>>(std::istream& is, Vector& v);

extern Vector NullVector; // (0, 0, 0)
extern Vector XVector;    // (1, 0, 0)
// Sets NullVector and XVector; the driver calls it before building anything else.
void Initialize();

// The implant frame: AxeX is the depth direction, seen in crystal coordinates.
class Orientacion {
public:
    Vector AxeX{1, 0, 0};
    Vector AxeY{0, 1, 0};
    Vector AxeZ{0, 0, -1};

    // Builds the axes from the crystal direction a (depth), the in-plane
    // direction b and the tilt/rotation angles theta, phi (degrees).
    void Orienta(Vector a, Vector b, double theta, double phi, int print);

    Vector Proyecta(const Vector& v) const { return {AxeX * v, AxeY * v, AxeZ * v}; }
    double ProyectaX(const Vector& v) const { return AxeX * v; }
    double ProyectaY(const Vector& v) const { return AxeY * v; }
    double ProyectaZ(const Vector& v) const { return AxeZ * v; }
};

extern Orientacion OR;
// Returns OR to its start state.
void ResetOrientation();
