/*
 * Gathers, frame by frame, evidence of which end of the mouse is the head, then turns the joints
 * of the frames that the whole recording shows to be reversed. EndsOf feeds both halves: the
 * evidence uses it during tracking, and the turn plan uses it again in ResolveRecording. The
 * evidence vector runs parallel to the frames, one entry at each index, so a frame without a mouse
 * still needs its entry.
 */
#include "tracking/orientation_pass.h"

#include <cassert>

#include "estimation/frames.h"
#include "localization/localizer.h"
#include "orientation/body_shape.h"
#include "orientation/resolve.h"
#include "orientation/turn_round.h"

namespace Tracking {

namespace {

constexpr int kTailBaseIndex = 6;  // in the order of GetTopJoints()
constexpr int kNoseIndex = 11;

// The local static is built on the first call, exactly once even if several tracking threads
// arrive together.
const Orientation::Intrinsics& Camera() {
  static const Orientation::Intrinsics camera = Orientation::Intrinsics::FromMatrix(kIntrinsicMat);
  return camera;
}

}  // namespace

Orientation::ForestEnds EndsOf(const TrackedFrame& frame) {
  static_assert(kTopJointNum == 12, "nose and tail base are at fixed places among the top-view joints");
  assert(GetTopJoints()[kNoseIndex] == 25 && GetTopJoints()[kTailBaseIndex] == 6);
  const JointSample& nose = frame.joints[kNoseIndex];
  const JointSample& tail = frame.joints[kTailBaseIndex];
  Orientation::ForestEnds ends;
  // The positions below are copied even when a joint was not found, so readers must check these
  // flags first.
  ends.nose_found = frame.has_mouse && nose.found;
  ends.tail_base_found = frame.has_mouse && tail.found;
  ends.nose_mm = nose.camera_mm;
  ends.tail_base_mm = tail.camera_mm;
  ends.nose_support = nose.likelihood;
  ends.tail_base_support = tail.likelihood;
  return ends;
}

Orientation::FrameEvidence FrameEvidenceOf(const TrackedFrame& frame, const cv::Mat& mouse_depth,
                                           const cv::Mat& floor_depth) {
  if (!frame.has_mouse) {
    Orientation::FrameEvidence none;
    none.frame = frame.frame;
    return none;
  }
  const Orientation::BodyShape body = Orientation::MeasureBody(mouse_depth, kBkgDepth, frame.box, floor_depth, Camera());
  return Orientation::WeighEvidence(frame.frame, body, EndsOf(frame));
}

void TurnRound(TrackedFrame* frame, const Orientation::TurnPlan& plan) {
  for (int k = 0; k < kTopJointNum; ++k) {
    JointSample& joint = frame->joints[k];
    // Joints that were not found, or that the plan leaves alone, keep both position and pixel.
    if (!joint.found || !Orientation::JointTurns(plan, GetTopJoints()[k], joint.camera_mm)) continue;
    joint.camera_mm = Orientation::TurnPoint(joint.camera_mm, plan.centre_mm);
    joint.pixel = Camera().Project(joint.camera_mm);
  }
  frame->turned_round = true;
}

int ResolveRecording(std::vector<TrackedFrame>* frames, const std::vector<Orientation::FrameEvidence>& evidence) {
  assert(frames->size() == evidence.size());
  const std::vector<bool> turn = Orientation::ResolveOrientation(evidence);
  int turned = 0;
  for (size_t i = 0; i < frames->size(); ++i) {
    if (!turn[i]) continue;
    TrackedFrame& frame = (*frames)[i];
    // The plan has to be made from the ends before TurnRound moves those same joints.
    TurnRound(&frame, Orientation::PlanTurn(EndsOf(frame), evidence[i]));
    ++turned;
  }
  return turned;
}

}  // namespace Tracking
