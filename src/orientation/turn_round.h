// Turning round the estimate of a frame that the orientation pass found with
// its head at the tail. Joints are rotated half a turn about a vertical axis,
// keeping their heights.
//
// A whole skeleton (nose and tail base found, at least half the body's length
// apart) turns as one about the midpoint of its nose and tail base: the turned
// nose lands exactly where the tail base was and the other way round, so the
// estimate keeps its own length and axis. (About the body's centroid such a
// skeleton would shift along the axis whenever the body is not symmetric
// about it, e.g. a heavier rump.)
//
// A collapsed skeleton (nose and tail base close together, or one of them
// missing) is mostly right: typically only the nose, head or ears went to the
// rump. There each joint that lies on the wrong half for its end of the body
// (nose, head, ears, neck and forelegs at the head; tail, spine_low and hind
// legs at the rump) is turned alone about the body's centroid, which carries
// it to the other end; the rest stays.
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

struct TurnPlan {
  bool whole = true;       // the skeleton turns as one
  cv::Point2f centre_mm;   // about the vertical through this floor point
  cv::Point2f head;        // unit: where the head really is (the estimate's heading reversed)
  float margin_mm = 0;     // a collapsed skeleton's joint turns only this far on the wrong half
};

// How the frame's estimate is turned; evidence is the frame's own (usable).
TurnPlan PlanTurn(const ForestEnds& ends, const FrameEvidence& evidence);

// Whether skeleton joint `joint` (0..25) at this camera-frame position turns.
bool JointTurns(const TurnPlan& plan, int joint, const cv::Point3f& position_mm);

// A camera-frame point after half a turn about the vertical through centre:
// (2 cx - X, 2 cy - Y, Z).
cv::Point3f TurnPoint(const cv::Point3f& point, const cv::Point2f& centre_mm);

}  // namespace Orientation

#endif  // MOUSE_POSE_ORIENTATION_TURN_ROUND_H_
