// Runs the estimator headless over a labelled capture, the way the live program
// does: the first frames teach the background, one frame is skipped, and every
// later frame goes through background removal, mouse extraction and the pose
// estimate. The absolute estimates (before they are made relative to joint 0)
// are scored against the ground truth in the estimator's training frame, each
// as it came and again after the orientation pass over the whole capture (the
// same pass as batch tracking: each frame's head-end evidence, continuity and
// motion; orientation/resolve.h).
#ifndef MOUSE_POSE_EVALUATION_EVALUATOR_H_
#define MOUSE_POSE_EVALUATION_EVALUATOR_H_

#include <string>
#include <vector>

#include "evaluation/pose_metrics.h"
#include "localization/localizer.h"
#include "skeleton/mouse.h"

class Poser;

namespace Evaluation {

struct EvalOptions {
  std::string depth_fpath_fmt;  // printf pattern of the depth files, with the frame number
  int background_frames = kBackgroundLearnFrames;  // frames 0.. that teach the background
  int first_frame = 100;        // first frame estimated
  int frame_max = 0;            // frames estimated at most; 0 for all
  bool show_progress = true;
  bool split_ends = true;       // as Poser::set_split_ends (the estimate track makes)
  bool settle_joints = true;    // as Poser::set_settle_joints (likewise)
};

// truth: the 26 joints of every frame in the camera frame (mm), indexed by frame
// number; frames whose joints are all zero (no mouse) are not scored. A depth
// file that cannot be read is a checked failure naming it.
PoseMetrics EvaluateCapture(Poser& poser, const std::vector<Posture>& truth, const EvalOptions& options);

}  // namespace Evaluation

#endif  // MOUSE_POSE_EVALUATION_EVALUATOR_H_
