#include "orientation/turn_round.h"

namespace Orientation {

cv::Point2f TurnCentre(const ForestEnds& ends, const cv::Point2f& region_centre_mm) {
  if (!ends.nose_found || !ends.tail_base_found) return region_centre_mm;
  return cv::Point2f(0.5f * (ends.nose_mm.x + ends.tail_base_mm.x), 0.5f * (ends.nose_mm.y + ends.tail_base_mm.y));
}

cv::Point3f TurnPoint(const cv::Point3f& point, const cv::Point2f& centre_mm) {
  return cv::Point3f(2 * centre_mm.x - point.x, 2 * centre_mm.y - point.y, point.z);
}

}  // namespace Orientation
