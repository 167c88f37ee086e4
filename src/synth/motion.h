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
// scale in [scale_min, scale_max], and a posture real mice spend time in:
// walking or standing, hunched, stretched, grooming (curled round), sniffing
// with the head raised, rearing free or against a wall. The body keeps the
// standard build (see SampleBodyShape).
MousePose SampleRandomPose(cv::RNG* rng, const Cage& cage, float scale_min, float scale_max);

// An animal's build: with vary_build, length, the girth of chest, belly and
// rump, head size and snout length each drawn independently within about
// +-20 %, and 0 to 2 mm of fur; else the standard build. A thin tail gets a
// radius of 0.5 to 1.5 mm and, one time in two, a segment or two missing.
BodyShape SampleBodyShape(cv::RNG* rng, TailStyle tail, bool vary_build);

// Turns a drawn build into one heavy in front: each girth factor keeps its
// place in its range, the chest's range becoming 1.1 to 1.2 and the belly's
// and rump's 0.8 to 0.9; length, head, snout and fur stay as drawn. Seen from
// above, such an animal's two ends are alike in width, the hardest case for
// telling head from tail by the body's outline.
void MakeFrontHeavy(BodyShape* body);

// The tails training sees: none in depth 40 %, thin 35 %, visible 25 %.
TailStyle SampleTailStyle(cv::RNG* rng);

// Frame-by-frame motion at 30 frames per second.
class MotionGenerator {
 public:
  MotionGenerator(uint64_t seed, const Cage& cage, float scale, const BodyShape& body = BodyShape());

  // The pose of the next frame.
  MousePose Next();

 private:
  // Real mice are untidy movers: besides walking head first they sniff about
  // with small steps in any direction, back up, and stop to groom.
  enum class Behaviour { kWalk, kPause, kRear, kSniff, kBackUp, kGroom };

  void StartBehaviour(Behaviour behaviour);
  Behaviour NextBehaviour();
  void UpdateTargets();

  cv::RNG rng_;
  FloorArea area_;
  MousePose pose_;
  Behaviour behaviour_ = Behaviour::kWalk;
  int behaviour_frames_left_ = 0;
  int turn_frames_left_ = 0;
  int look_frames_left_ = 0;
  double time_ = 0;
  float speed_ = 0, speed_target_ = 0;  // mm/s, along the heading (negative: backing up)
  float side_speed_ = 0, side_speed_target_ = 0;  // mm/s, to the mouse's right
  float turn_rate_ = 0, turn_rate_target_ = 0;  // rad/s
  float head_yaw_target_ = 0, head_pitch_target_ = 0, rear_target_ = 0, arch_target_ = 0;
  float tail_phase_ = 0;
};

}  // namespace synth

#endif  // MOUSE_POSE_SYNTH_MOTION_H_
