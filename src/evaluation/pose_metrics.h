// Accuracy figures of the pose estimator against ground truth: per top-view
// joint and over all of them, the mean and median 3D error, the share of
// estimates within 5 mm and 10 mm, head/tail swaps (the estimated nose nearer
// the true tail base than the true nose) and the frame rate. Shown as a text
// table, written as a CSV and drawn as a PNG bar chart.
//
// Body figures beside them: the body-axis error (the angle between the
// estimated and the true tail-base-to-nose lines on the floor plane, head and
// tail aside: 0 to 90 degrees) and the ratio of the estimated to the true
// nose-to-tail-base length. Frames may also be added as the orientation pass
// left them (AddResolvedFrame): their swaps and mean error, over all top-view
// joints and over the body alone (all but the tail's mid and tip, which the
// depth camera does not show of a mouse whose tail is lost in the floor). The summary
// figures go to a small CSV and a JSON file too.
//
// Estimates and truth are given in one frame of reference (millimetres) as full
// 26-joint arrays; only the top-view joints are scored. A frame without an
// estimate (no mouse found) counts as missed: it takes no part in means,
// medians or swaps, and counts as outside 5 mm and 10 mm for every joint.
#ifndef MOUSE_POSE_EVALUATION_POSE_METRICS_H_
#define MOUSE_POSE_EVALUATION_POSE_METRICS_H_

#include <string>
#include <vector>

#include "skeleton/mouse.h"

namespace Evaluation {

struct JointSummary {
  int joint = -1;         // joint number; -1 for the row over all top-view joints
  double mean_mm = 0;     // over frames with an estimate
  double median_mm = 0;
  double within_5mm = 0;  // share of all frames (missed frames count as outside)
  double within_10mm = 0;
};

class PoseMetrics {
 public:
  // estimate: the 26 estimated joints, or nullptr when the frame gave none.
  void AddFrame(const Ogre::Vector3* estimate, const Ogre::Vector3* truth);
  // The same frame after the orientation pass (nullptr: no estimate). Call it
  // for every frame to have the resolved figures.
  void AddResolvedFrame(const Ogre::Vector3* resolved, const Ogre::Vector3* truth);
  // Time spent estimating (seconds) for the frames added.
  void SetProcessingTime(double seconds) { seconds_ = seconds; }

  int FrameNum() const { return frame_num_; }
  int MissedNum() const { return missed_num_; }
  int SwapNum() const { return swap_num_; }
  double SwapShare() const;  // of the frames with an estimate
  double Fps() const;

  // After the orientation pass (0 when no frame was added resolved).
  int ResolvedNum() const { return resolved_num_; }
  int ResolvedSwapNum() const { return resolved_swap_num_; }
  double ResolvedSwapShare() const;     // of the resolved frames with an estimate
  double ResolvedMeanMm() const;        // over the top-view joints
  double ResolvedBodyMeanMm() const;    // over them but tail_mid and tail_tip

  // Body-axis error in degrees (0..90) and length ratio, frames with an estimate.
  double AxisErrorMedian() const;
  double AxisErrorP90() const;
  double LengthRatioMedian() const;
  double LengthRatioWithin15() const;   // share within 0.85..1.15

  // Row i for top-view joint GetTopJoints()[i].
  JointSummary Joint(int top_index) const;
  JointSummary Overall() const;

  // The table shown on standard output.
  std::string Table() const;
  // Checked failure naming the path when the file cannot be written.
  void WriteCsv(const std::string& path) const;
  void WriteChart(const std::string& path) const;
  // The summary figures: "figure,value" rows, and one JSON object, which
  // also holds each frame's body-axis error and length ratio (frames with an
  // estimate, in the order added) for pooling captures.
  void WriteSummaryCsv(const std::string& path) const;
  void WriteJson(const std::string& path) const;

 private:
  JointSummary Summarize(int joint, const std::vector<double>& errors) const;

  std::vector<double> errors_[kTopJointNum];  // per top-view joint, frames with an estimate
  int frame_num_ = 0;
  int missed_num_ = 0;
  int swap_num_ = 0;
  double seconds_ = 0;
  std::vector<double> axis_error_deg_;
  std::vector<double> length_ratio_;
  int resolved_num_ = 0;
  int resolved_found_ = 0;
  int resolved_swap_num_ = 0;
  double resolved_error_sum_ = 0;
  double resolved_body_error_sum_ = 0;
};

}  // namespace Evaluation

#endif  // MOUSE_POSE_EVALUATION_POSE_METRICS_H_
