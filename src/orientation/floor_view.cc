/*
 * Converts between pixels and millimetres with the pinhole model, and handles angles on the floor
 * plane.
 */
#include "orientation/floor_view.h"

#include <cassert>
#include <cmath>

namespace Orientation {

Intrinsics Intrinsics::FromMatrix(const double matrix[9]) {
  Intrinsics k;
  k.fx = matrix[0];
  k.cx = matrix[2];
  k.fy = matrix[4];
  k.cy = matrix[5];
  return k;
}

// Inverts Project: for the same z, projecting the result returns (u, v) up to rounding.
cv::Point2f Intrinsics::ToFloor(float u, float v, float z) const {
  return cv::Point2f(static_cast<float>((u - cx) * z / fx), static_cast<float>((v - cy) * z / fy));
}

cv::Point2f Intrinsics::Project(const cv::Point3f& point) const {
  assert(point.z > 0);
  return cv::Point2f(static_cast<float>(fx * point.x / point.z + cx), static_cast<float>(fy * point.y / point.z + cy));
}

float DirectionAngle(const cv::Point2f& direction) { return std::atan2(direction.y, direction.x); }

float AngleBetween(float a, float b) {
  // Folds out whole turns first; angles 3 and -3 differ by 6, which becomes 2 pi - 6, about 0.28.
  const float d = std::fmod(std::fabs(a - b), static_cast<float>(2 * M_PI));
  return d > M_PI ? static_cast<float>(2 * M_PI) - d : d;
}

}  // namespace Orientation
