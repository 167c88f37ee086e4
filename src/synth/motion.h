// Where the synthetic mouse goes and how it holds itself: a smooth sequence of
// poses (walking, turning, pausing to look around, rearing) kept inside the cage,
// and independent random poses for training.
#ifndef MOUSE_POSE_SYNTH_MOTION_H_
#define MOUSE_POSE_SYNTH_MOTION_H_

#include <cstdint>

#include <opencv2/core.hpp>

#include "synth/mouse_model.h"
#include "synth/renderer.h"

namespace synth {

// The floor area (camera-frame X, Y in mm) that joint 0's floor point keeps to,
// far enough from the walls for the whole mouse of the given scale to stay on
// the floor.
struct FloorArea {
  float min_x, max_x, min_y, max_y;
  static FloorArea ForCage(const Cage& cage, float scale);
  bool Contains(float x, float y) const { return x >= min_x && x <= max_x && y >= min_y && y <= max_y; }
};

// A random pose, independent of any other: position in the area, any heading,
// scale in [scale_min, scale_max], and the posture parameters over their usual
// ranges (about one pose in five rears).
MousePose SampleRandomPose(cv::RNG* rng, const Cage& cage, float scale_min, float scale_max);

// Frame-by-frame motion at 30 frames per second.
class MotionGenerator {
 public:
  MotionGenerator(uint64_t seed, const Cage& cage, float scale, const BodyShape& body = BodyShape());

  // The pose of the next frame.
  MousePose Next();

 private:
  enum class Behaviour { kWalk, kPause, kRear };

  void StartBehaviour(Behaviour behaviour);
  void UpdateTargets();

  cv::RNG rng_;
  FloorArea area_;
  MousePose pose_;
  Behaviour behaviour_ = Behaviour::kWalk;
  int behaviour_frames_left_ = 0;
  int turn_frames_left_ = 0;
  int look_frames_left_ = 0;
  double time_ = 0;
  float speed_ = 0, speed_target_ = 0;  // mm/s
  float turn_rate_ = 0, turn_rate_target_ = 0;  // rad/s
  float head_yaw_target_ = 0, head_pitch_target_ = 0, rear_target_ = 0, arch_target_ = 0;
  float tail_phase_ = 0;
};

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_MOTION_H_
