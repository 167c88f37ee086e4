// Scores a tracked recording's behaviour measures against the ground truth of
// the synthetic capture it was tracked from: the same measures computed from
// the true joints (same definitions, floor at the capture's floor depth) and
// the capture's own rearing state (behaviour.csv).
#ifndef MOUSE_POSE_EVALUATION_BEHAVIOUR_EVAL_H_
#define MOUSE_POSE_EVALUATION_BEHAVIOUR_EVAL_H_

#include <string>

namespace Evaluation {

struct BehaviourScore {
  int frames = 0;                   // tracked frames with a true mouse
  int moving_frames = 0;            // of them, true speed above the moving threshold
  double speed_ratio_median = 0;    // tracked over true speed, median over the moving frames
  double speed_error_median = 0;    // |tracked / true - 1|, median over the moving frames
  double heading_error_median_deg = 0;
  double heading_error_p90_deg = 0;
  int rear_true_frames = 0, rear_detected_frames = 0, rear_both_frames = 0;
  double rear_precision = 0, rear_recall = 0;
  int rear_true_found_frames = 0;   // true rearing frames in which a mouse was found
  double rear_recall_found = 0;     // recall over those
  double distance_true_mm = 0, distance_tracked_mm = 0;
  double distance_error = 0;        // tracked over true, minus 1
  double distance_true_found_mm = 0;  // true steps between adjacent frames that both have a tracked centroid
  double distance_error_found = 0;
};

// capture_dir: a synthetic capture; tracked_dir: `track`'s output for it
// (measures.csv). False with *error naming the file on a missing or
// malformed input.
bool ScoreBehaviour(const std::string& capture_dir, const std::string& tracked_dir, BehaviourScore* score,
                    std::string* error);

}  // namespace Evaluation

#endif  // MOUSE_POSE_EVALUATION_BEHAVIOUR_EVAL_H_
