// The shape of a mouse seen from above, as a profile along its body: the
// visible body (pixels more than kProfileMinHeight above the floor) is cut into
// ten equal slices along its principal axis, from the rump end to the nose end,
// and each slice gets its mean height above the floor and its width across the
// axis (mm). This is how a real animal's depth frames were measured, so the
// synthetic mouse is fitted and checked against real animals with it.
#ifndef MOUSE_POSE_SYNTH_BODY_PROFILE_H_
#define MOUSE_POSE_SYNTH_BODY_PROFILE_H_

#include <array>

#include <opencv2/core.hpp>

#include "synth/camera.h"

namespace synth {

constexpr int kProfileSlices = 10;
constexpr double kProfileMinHeight = 8;  // mm above the floor

struct BodyProfile {
  bool valid = false;                      // enough body pixels and a clear axis
  double length_mm = 0;                    // extent of the visible body along its axis
  int pixels = 0;                          // visible body pixels
  std::array<double, kProfileSlices> height_mm{};  // slice 0 at the rump end
  std::array<double, kProfileSlices> width_mm{};
  // Spread across the axis (5th to 95th percentile) of the last quarter of
  // the body at the rump end and at the nose end. On real mice the nose
  // end's is the smaller in almost every frame.
  double rump_quarter_spread_mm = 0;
  double nose_quarter_spread_mm = 0;
};

// Profile of the mouse in one depth frame (CV_16UC1 or CV_32FC1, mm) whose
// floor lies floor_depth below the camera; every pixel that is not the
// mouse's holds 0 (or anything at or beyond the floor, such as kBkgDepth). nose_dir (camera X, Y) says which
// end of the axis is the nose end. A frame with fewer than 50 body pixels
// gives an invalid profile.
BodyProfile MeasureBodyProfile(const cv::Mat& depth, double floor_depth, const cv::Point2d& nose_dir,
                               const CameraIntrinsics& camera = kTopCamera);

// Mean of the valid profiles, slice by slice (invalid profiles are skipped).
class BodyProfileMean {
 public:
  void Add(const BodyProfile& profile);
  int count() const { return count_; }
  // Share of the valid profiles whose nose end's quarter is the narrower.
  double NoseNarrowerShare() const { return count_ > 0 ? static_cast<double>(nose_narrower_) / count_ : 0; }
  BodyProfile Mean() const;

 private:
  BodyProfile sum_;
  int count_ = 0;
  int nose_narrower_ = 0;
};

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_BODY_PROFILE_H_
