// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// A 3-vector of doubles for the halfedge mesh's positions and geometry.
#pragma once

#include <cmath>
#include <ostream>

namespace HMesh
{

struct Vec3d
{
  double x = 0;
  double y = 0;
  double z = 0;

  constexpr Vec3d() = default;
  constexpr Vec3d(double x_, double y_, double z_)
    : x(x_)
    , y(y_)
    , z(z_)
  {
  }

  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

  Vec3d& operator+=(const Vec3d& b)
  {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  Vec3d& operator-=(const Vec3d& b)
  {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  Vec3d& operator*=(double s)
  {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  Vec3d& operator/=(double s)
  {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

inline Vec3d operator+(Vec3d a, const Vec3d& b)
{
  return a += b;
}
inline Vec3d operator-(Vec3d a, const Vec3d& b)
{
  return a -= b;
}
inline Vec3d operator-(const Vec3d& a)
{
  return Vec3d(-a.x, -a.y, -a.z);
}
inline Vec3d operator*(Vec3d a, double s)
{
  return a *= s;
}
inline Vec3d operator*(double s, Vec3d a)
{
  return a *= s;
}
inline Vec3d operator/(Vec3d a, double s)
{
  return a /= s;
}
inline bool operator==(const Vec3d& a, const Vec3d& b)
{
  return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Vec3d& a, const Vec3d& b)
{
  return !(a == b);
}

inline double dot(const Vec3d& a, const Vec3d& b)
{
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline Vec3d cross(const Vec3d& a, const Vec3d& b)
{
  return Vec3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline double sqrLength(const Vec3d& a)
{
  return dot(a, a);
}

inline double length(const Vec3d& a)
{
  return std::sqrt(dot(a, a));
}

/// The unit vector along a; the zero vector stays zero (and so does a vector of non-finite
/// length), so a degenerate face gets a zero normal that takes part in no angle test.
inline Vec3d normalize(const Vec3d& a)
{
  const double l = length(a);
  if (!(l > 0) || !std::isfinite(l))
  {
    return Vec3d();
  }
  return a / l;
}

inline std::ostream& operator<<(std::ostream& stream, const Vec3d& a)
{
  return stream << a.x << ' ' << a.y << ' ' << a.z;
}

} // namespace HMesh
