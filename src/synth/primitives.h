// The smooth solids the synthetic mouse is made of, and their exact ray
// intersections. Rays start at the camera centre (the origin of the camera frame)
// and pass through a point (x, y, 1), so the ray parameter at a hit is its depth Z.
// Geometry is in double precision: depths around 800 mm squared would lose the
// millimetre in float.
#ifndef MOUSE_POSE_SYNTH_PRIMITIVES_H_
#define MOUSE_POSE_SYNTH_PRIMITIVES_H_

#include <opencv2/core.hpp>

namespace synth {

// What a surface looks like in the colour image.
enum class Material : unsigned char { kFloor, kWall, kRim, kFur, kSkin };

// The first hit of a ray: depth Z and the outward unit normal there.
struct Hit {
  double z;
  cv::Vec3d normal;
};

// Ellipsoid: centre, orthonormal axes (columns of `axes`) and semi-axis lengths.
struct Ellipsoid {
  cv::Vec3d center;
  cv::Matx33d axes;
  cv::Vec3d radii;
};

// Tapered capsule: the convex hull of two spheres (centres a, b; radii ra, rb).
// Needs |a - b| > |ra - rb| (neither sphere inside the other).
struct TaperedCapsule {
  cv::Vec3d a, b;
  double ra, rb;
};

// A primitive ready for ray casting: the shape, precomputed terms and its
// conservative pixel bounding box.
class Primitive {
 public:
  static Primitive Make(const Ellipsoid& e, Material material);
  static Primitive Make(const TaperedCapsule& c, Material material);

  // Nearest hit in front of the camera of the ray through (x, y, 1); false if none.
  bool Intersect(double x, double y, Hit* hit) const;

  // Axis-aligned bounds in the camera frame.
  cv::Vec3d lower() const { return lower_; }
  cv::Vec3d upper() const { return upper_; }
  Material material() const { return material_; }

 private:
  bool IntersectEllipsoid(const cv::Vec3d& dir, Hit* hit) const;
  bool IntersectCapsule(const cv::Vec3d& dir, Hit* hit) const;

  bool is_ellipsoid_ = true;
  Material material_ = Material::kFur;
  Ellipsoid ellipsoid_{};
  cv::Matx33d to_unit_;  // camera frame -> unit-sphere frame of the ellipsoid
  cv::Vec3d origin_unit_;  // the camera centre in that frame
  TaperedCapsule capsule_{};
  cv::Vec3d lower_, upper_;
};

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_PRIMITIVES_H_
