// Turning a frame's pose estimate round: every joint is rotated half a turn
// about the vertical axis through the body's centre, keeping its height.
//
// The centre is the midpoint of the estimated nose and tail base when both
// were found: the turned nose then lands exactly where the tail base was and
// the tail base where the nose was, so the estimate keeps its own length and
// axis. (The region's centroid would shift the skeleton along the axis
// whenever the body is not symmetric about it: a heavier rump or a visible
// tail.) Without both ends the region's centroid is the centre.
//
// Joint names are kept. A rotation keeps handedness: a joint the estimate put
// on its own left side (ear_left, hip_left) stays on the left of the turned
// head direction, which is where it belongs. Swapping left and right labels
// would be right only for a mirror image, which a turned-round estimate is not.
#ifndef MOUSE_POSE_ORIENTATION_TURN_ROUND_H_
#define MOUSE_POSE_ORIENTATION_TURN_ROUND_H_

#include <opencv2/core.hpp>

#include "orientation/evidence.h"

namespace Orientation {

// The floor-plane point the estimate is turned about.
cv::Point2f TurnCentre(const ForestEnds& ends, const cv::Point2f& region_centre_mm);

// A camera-frame point after half a turn about the vertical through centre:
// (2 cx - X, 2 cy - Y, Z).
cv::Point3f TurnPoint(const cv::Point3f& point, const cv::Point2f& centre_mm);

}  // namespace Orientation

#endif  // MOUSE_POSE_ORIENTATION_TURN_ROUND_H_
