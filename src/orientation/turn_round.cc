#include "orientation/turn_round.h"

#include <cmath>

namespace Orientation {

namespace {

// A collapsed skeleton's joint must lie this share of the body's length on
// the wrong half of it to be turned.
constexpr float kMarginShare = 0.1f;

// +1 for joints at the head end of the body, -1 at the rump end, 0 for spine_mid.
int EndOf(int joint) {
  if (joint == 0) return 0;
  if (joint <= 4 || (joint >= 9 && joint <= 16) || joint == 25) return 1;
  return -1;
}

}  // namespace

TurnPlan PlanTurn(const ForestEnds& ends, const FrameEvidence& evidence) {
  TurnPlan plan;
  plan.head = -cv::Point2f(std::cos(evidence.heading), std::sin(evidence.heading));
  plan.margin_mm = kMarginShare * evidence.body_length_mm;
  const cv::Point2f nose(ends.nose_mm.x, ends.nose_mm.y), tail(ends.tail_base_mm.x, ends.tail_base_mm.y);
  plan.whole = ends.nose_found && ends.tail_base_found && cv::norm(nose - tail) >= 0.5 * evidence.body_length_mm;
  plan.centre_mm = plan.whole ? 0.5f * (nose + tail) : evidence.centre_mm;
  return plan;
}

bool JointTurns(const TurnPlan& plan, int joint, const cv::Point3f& position_mm) {
  if (plan.whole) return true;
  const float along = (cv::Point2f(position_mm.x, position_mm.y) - plan.centre_mm).dot(plan.head);
  return EndOf(joint) * along < -plan.margin_mm;
}

cv::Point3f TurnPoint(const cv::Point3f& point, const cv::Point2f& centre_mm) {
  return cv::Point3f(2 * centre_mm.x - point.x, 2 * centre_mm.y - point.y, point.z);
}

}  // namespace Orientation
