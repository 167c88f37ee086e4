// How the orientation code sees the cage: a pinhole depth camera looking
// straight down on the floor. The floor plane is the camera's X-Y plane
// (X right, Y down the image, millimetres) and a point's height above the
// floor is the floor's depth minus its own depth Z.
//
// The intrinsics have one home (the estimator's matrix); callers pass them in,
// so this folder depends on nothing of the estimator.
#ifndef MOUSE_POSE_ORIENTATION_FLOOR_VIEW_H_
#define MOUSE_POSE_ORIENTATION_FLOOR_VIEW_H_

#include <opencv2/core.hpp>

namespace Orientation {

struct Intrinsics {
  double fx = 1, fy = 1, cx = 0, cy = 0;

  // From a row-major 3 x 3 camera matrix (fx 0 cx; 0 fy cy; 0 0 1).
  static Intrinsics FromMatrix(const double matrix[9]);

  // Pixel (column u, row v) at depth z (mm) -> floor-plane position (X, Y).
  cv::Point2f ToFloor(float u, float v, float z) const;
  // Camera-frame point -> pixel (column, row); z must be positive.
  cv::Point2f Project(const cv::Point3f& point) const;
};

// Angle of a floor-plane direction, atan2(Y, X) in radians.
float DirectionAngle(const cv::Point2f& direction);

// The smaller angle between two directions given as angles, in [0, pi].
float AngleBetween(float a, float b);

}  // namespace Orientation

#endif  // MOUSE_POSE_ORIENTATION_FLOOR_VIEW_H_
