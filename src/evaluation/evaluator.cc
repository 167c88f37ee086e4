/*
 * Scores a capture in two passes over its frames. The first goes in frame order: the estimate is
 * timed, its errors go to the metrics, and the estimate, truth and head-end evidence are kept in
 * two vectors of equal length. The second hands the whole evidence to the orientation pass, turns
 * round the estimates it picks and adds their errors as resolved frames. Frames without a true
 * mouse enter neither vector, so a place in them is not a frame number; the evidence carries that
 * itself.
 */
#include "evaluation/evaluator.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "estimation/frames.h"
#include "estimation/poser.h"
#include "localization/localizer.h"
#include "localization/mouse_follower.h"
#include "localization/thin_parts.h"
#include "util/config.h"
#include "orientation/body_shape.h"
#include "orientation/resolve.h"
#include "orientation/turn_round.h"
#include "training/train_set.h"
#include "util/check.h"
#include "util/utility.h"

namespace Evaluation {

namespace {

// The size asked for here is the one EvaluateCapture builds its Localizer with, so the two must
// change together.
cv::Mat ReadFrame(const EvalOptions& options, int index) {
  const std::string path = Utility::AddToStr(options.depth_fpath_fmt.c_str(), index);
  cv::Mat depth = Utility::ReadDepthImage(path);
  CHECK_COND_MSG(!depth.empty() && depth.type() == CV_16UC1 && depth.rows == 480 && depth.cols == 640,
                 "cannot read a 480 x 640 16-bit depth image from %s", path.c_str());
  return depth;
}

// One joint off zero is enough. The test is exact, so it must see the truth as read, before
// CameraToTraining moves the zeros.
bool HasMouse(const Posture& truth) {
  for (const Ogre::Vector3& joint : truth.joints) {
    if (joint != Ogre::Vector3::ZERO) return true;
  }
  return false;
}

cv::Point3f ToCamera(const Ogre::Vector3& training) {
  const Ogre::Vector3 p = Toolbox::ConvertTrainingToPos(training);
  return cv::Point3f(p.x, p.y, p.z);
}

// Positions are filled in even for a joint without votes; the found flags tell which of them
// count.
Orientation::ForestEnds EndsOf(const PoseEstimate& estimate) {
  Orientation::ForestEnds ends;
  ends.nose_found = estimate.has_votes[kNoseJoint];
  ends.tail_base_found = estimate.has_votes[kTailBaseJoint];
  ends.nose_mm = ToCamera(estimate.joints[kNoseJoint]);
  ends.tail_base_mm = ToCamera(estimate.joints[kTailBaseJoint]);
  ends.nose_support = estimate.support[kNoseJoint];
  ends.tail_base_support = estimate.support[kTailBaseJoint];
  return ends;
}

// What the orientation pass needs of a scored frame once all are estimated.
struct ScoredFrame {
  // False where the estimator had no pixels; estimate and turn then keep their defaults.
  bool has_estimate = false;
  Posture estimate;  // training frame
  Posture truth;     // training frame
  Orientation::TurnPlan turn;
};

// The estimate turned round as the plan says.
Posture TurnedRound(const Posture& estimate, const Orientation::TurnPlan& plan) {
  // Starts from a copy, so joints the plan does not turn stay where they were. Turning is done in
  // the camera frame, where the plan's centre lies, and the result is converted back in place.
  Posture turned = estimate;
  for (int j = 0; j < kJointNum; ++j) {
    const cv::Point3f camera = ToCamera(estimate.joints[j]);
    if (!Orientation::JointTurns(plan, j, camera)) continue;
    const cv::Point3f p = Orientation::TurnPoint(camera, plan.centre_mm);
    turned.joints[j] = Ogre::Vector3(p.x, p.y, p.z);
    Toolbox::ConvertPosToTraining(turned.joints[j]);
  }
  return turned;
}

// Adds every frame as the orientation pass over the whole capture leaves it.
void AddResolved(const std::vector<ScoredFrame>& frames, const std::vector<Orientation::FrameEvidence>& evidence,
                 PoseMetrics* metrics) {
  // turn[i] answers frames[i], which holds because both vectors were filled side by side.
  const std::vector<bool> turn = Orientation::ResolveOrientation(evidence);
  for (size_t i = 0; i < frames.size(); ++i) {
    const ScoredFrame& f = frames[i];
    if (!f.has_estimate) {
      metrics->AddResolvedFrame(nullptr, f.truth.joints);
      continue;
    }
    const Posture resolved = turn[i] ? TurnedRound(f.estimate, f.turn) : f.estimate;
    metrics->AddResolvedFrame(resolved.joints, f.truth.joints);
  }
}

}  // namespace

// The split and settle options are set on the caller's poser and stay set after the return.
PoseMetrics EvaluateCapture(Poser& poser, const std::vector<Posture>& truth, const EvalOptions& options) {
  PoseMetrics metrics;
  Localizer localizer(480, 640);
  for (int i = 0; i < options.background_frames; ++i) {
    const cv::Mat depth = ReadFrame(options, i);
    localizer.AddToModel(&depth);
  }
  // Must follow the last AddToModel and come before the first RemoveBackground.
  localizer.MakeModel();

  const int truth_num = static_cast<int>(truth.size());
  int end = truth_num;
  // With first_frame 100, frame_max 20 and 300 true frames, end is 120. Frames skipped for want of
  // a mouse use up this allowance too.
  if (options.frame_max > 0) end = std::min(end, options.first_frame + options.frame_max);
  const int total = std::max(end - options.first_frame, 0);
  double seconds = 0;
  const Orientation::Intrinsics camera = Orientation::Intrinsics::FromMatrix(kIntrinsicMat);
  std::vector<ScoredFrame> scored;
  std::vector<Orientation::FrameEvidence> evidence;
  // Carried from frame to frame: it gives the area limit for the extraction and is then told what
  // was found, so frames must be taken in order.
  MouseFollower follower(Config()->mouse_find_area_min, Config()->mouse_keep_area_min);
  poser.set_split_ends(options.split_ends);
  poser.set_settle_joints(options.settle_joints);
  for (int i = options.first_frame; i < end; ++i) {
    if (!HasMouse(truth[i])) continue;
    // Read before the timer starts, so that loading the file does not count in the fps.
    auto depth = std::make_unique<cv::Mat>(ReadFrame(options, i));
    Utility::Timer timer;
    timer.Start();
    localizer.RemoveBackground(depth.get());
    cv::Rect box(0, 0, 0, 0);
    double area = 0;
    // The tail's search (with the end split) also looks at what the extraction cuts off.
    const cv::Mat foreground = options.split_ends ? depth->clone() : cv::Mat();
    // Takes over the depth image, so anything needed from it has to be copied before this call.
    std::unique_ptr<cv::Mat> mouse = localizer.ExtractRegion(std::move(depth), follower.keep_area_min(), box, &area);
    // A refused region is blanked to background depth, leaving none of it for the estimator.
    if (!follower.Accept(box, area)) mouse->setTo(kBkgDepth);
    const ThinParts thin_parts = options.split_ends ? ThinPartsOf(foreground, *mouse, box) : ThinParts();
    PoseEstimate estimate;
    const float floor_depth = options.split_ends ? EndSplit::FloorDepthUnder(localizer.bkg_mat, box) : 0;
    poser.EstimateDetailed(*mouse, &estimate, &thin_parts, floor_depth);
    timer.Stop();
    seconds += timer.GetSec();

    ScoredFrame frame;
    for (int j = 0; j < kJointNum; ++j) frame.truth.joints[j] = Training::CameraToTraining(truth[i].joints[j]);
    frame.has_estimate = estimate.pixel_count > 0;
    metrics.AddFrame(frame.has_estimate ? estimate.joints : nullptr, frame.truth.joints);
    Orientation::FrameEvidence e;
    // Set here for frames without an estimate; WeighEvidence replaces the whole record and is
    // given the number again.
    e.frame = i;
    if (frame.has_estimate) {
      for (int j = 0; j < kJointNum; ++j) frame.estimate.joints[j] = estimate.joints[j];
      const Orientation::ForestEnds ends = EndsOf(estimate);
      const Orientation::BodyShape body = Orientation::MeasureBody(*mouse, kBkgDepth, box, localizer.bkg_mat, camera);
      e = Orientation::WeighEvidence(i, body, ends);
      if (e.usable) frame.turn = Orientation::PlanTurn(ends, e);
    }
    // Pushed with or without an estimate, to keep the two vectors in step.
    scored.push_back(frame);
    evidence.push_back(e);
    if (options.show_progress && (i - options.first_frame) % 10 == 0) {
      printf("\rEvaluating: frame %d (%d of %d)", i, i - options.first_frame + 1, total);
      fflush(stdout);
    }
  }
  AddResolved(scored, evidence, &metrics);
  if (options.show_progress) printf("\rEvaluated %d frames%30s\n", metrics.FrameNum(), "");
  metrics.SetProcessingTime(seconds);
  return metrics;
}

}  // namespace Evaluation
