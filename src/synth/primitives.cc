/*
 * Turns an ellipsoid or tapered capsule into a solid that camera rays can be tested against. Make
 * does the per-shape work once: the axis-aligned box and, for ellipsoids, the map to a unit
 * sphere. Intersect picks the solver by the shape flag, and both solvers write the hit only when
 * they return true.
 */
#include "synth/primitives.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace synth {

Primitive Primitive::Make(const Ellipsoid& e, Material material) {
  Primitive p;
  p.is_ellipsoid_ = true;
  p.material_ = material;
  p.ellipsoid_ = e;
  // Unit-sphere coordinates: q = diag(1/r) * axes^T * (x - c).
  cv::Matx33d inv_r = cv::Matx33d::diag(cv::Vec3d(1 / e.radii[0], 1 / e.radii[1], 1 / e.radii[2]));
  p.to_unit_ = inv_r * e.axes.t();
  p.origin_unit_ = p.to_unit_ * (-e.center);
  for (int k = 0; k < 3; ++k) {
    // Half the box is the root of the summed squares of each semi-axis's component along k: radii
    // 3 and 4 turned 45 degrees in a plane reach sqrt(4.5 + 8) = 3.54.
    double half = 0;
    for (int i = 0; i < 3; ++i) half += std::pow(e.axes(k, i) * e.radii[i], 2);
    half = std::sqrt(half);
    p.lower_[k] = e.center[k] - half;
    p.upper_[k] = e.center[k] + half;
  }
  return p;
}

Primitive Primitive::Make(const TaperedCapsule& c, Material material) {
  assert(cv::norm(c.b - c.a) > std::abs(c.ra - c.rb));
  Primitive p;
  p.is_ellipsoid_ = false;
  p.material_ = material;
  p.capsule_ = c;
  for (int k = 0; k < 3; ++k) {
    p.lower_[k] = std::min(c.a[k] - c.ra, c.b[k] - c.rb);
    p.upper_[k] = std::max(c.a[k] + c.ra, c.b[k] + c.rb);
  }
  return p;
}

bool Primitive::Intersect(double x, double y, Hit* hit) const {
  cv::Vec3d dir(x, y, 1);
  return is_ellipsoid_ ? IntersectEllipsoid(dir, hit) : IntersectCapsule(dir, hit);
}

bool Primitive::IntersectEllipsoid(const cv::Vec3d& dir, Hit* hit) const {
  cv::Vec3d d = to_unit_ * dir;
  const cv::Vec3d& o = origin_unit_;
  // Solves a*t^2 + 2*b*t + c = 0. A sphere of radius 10 at depth 800 on the axis gives a = 0.01, b
  // = -8, c = 6399, so t = (8 - 0.1) / 0.01 = 790.
  double a = d.dot(d), b = o.dot(d), c = o.dot(o) - 1;
  double disc = b * b - a * c;
  if (disc < 0) return false;
  double t = (-b - std::sqrt(disc)) / a;
  if (t <= 0) return false;
  hit->z = t;
  // Normal: gradient of |q|^2, back in the camera frame: axes * diag(1/r) * q.
  cv::Vec3d q = o + t * d;
  const cv::Vec3d& r = ellipsoid_.radii;
  cv::Vec3d n = ellipsoid_.axes * cv::Vec3d(q[0] / r[0], q[1] / r[1], q[2] / r[2]);
  hit->normal = n / cv::norm(n);
  return true;
}

// Ray against the convex hull of two spheres: the cone's side between its two
// tangent circles, else the nearer of the two sphere caps.
bool Primitive::IntersectCapsule(const cv::Vec3d& dir_in, Hit* hit) const {
  // The solver needs a unit direction, so t is a length along the ray here and must be multiplied
  // by rd[2] to become a depth.
  const double len = cv::norm(dir_in);
  const cv::Vec3d rd = dir_in / len;
  const TaperedCapsule& c = capsule_;
  const cv::Vec3d ba = c.b - c.a;
  const cv::Vec3d oa = -c.a;  // ray origin is the camera centre
  const cv::Vec3d ob = -c.b;
  const double rr = c.ra - c.rb;
  const double m0 = ba.dot(ba), m1 = ba.dot(oa), m2 = ba.dot(rd), m3 = rd.dot(oa);
  const double m5 = oa.dot(oa), m6 = ob.dot(rd), m7 = ob.dot(ob);
  const double d2 = m0 - rr * rr;
  const double k2 = d2 - m2 * m2;
  const double k1 = d2 * m3 - m1 * m2 + m2 * rr * c.ra;
  const double k0 = d2 * m5 - m1 * m1 + m1 * rr * c.ra * 2 - m0 * c.ra * c.ra;
  const double h = k1 * k1 - k0 * k2;
  if (h < 0) return false;
  if (k2 != 0) {
    const double t = (-std::sqrt(h) - k1) / k2;
    // Scaled position along the axis; the cone's side spans 0 to d2. With ra = 5, rb = 3 and
    // centres 10 apart, it runs from 1 past a to 0.6 past b.
    const double y = m1 - c.ra * rr + t * m2;
    if (t > 0 && y > 0 && y < d2) {
      cv::Vec3d n = d2 * (oa + t * rd) - ba * y;
      hit->z = t * rd[2];
      hit->normal = n / cv::norm(n);
      return true;
    }
  }
  const double h1 = m3 * m3 - m5 + c.ra * c.ra;
  const double h2 = m6 * m6 - m7 + c.rb * c.rb;
  double best = HUGE_VAL;
  cv::Vec3d normal;
  if (h1 > 0) {
    double t = -m3 - std::sqrt(h1);
    if (t > 0) {
      best = t;
      normal = (oa + t * rd) / c.ra;
    }
  }
  if (h2 > 0) {
    double t = -m6 - std::sqrt(h2);
    if (t > 0 && t < best) {
      best = t;
      normal = (ob + t * rd) / c.rb;
    }
  }
  if (best == HUGE_VAL) return false;
  hit->z = best * rd[2];
  hit->normal = normal;
  return true;
}

}  // namespace synth
