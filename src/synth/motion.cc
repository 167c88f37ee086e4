#include "synth/motion.h"

#include <algorithm>
#include <cmath>

namespace synth {
namespace {

constexpr double kFrameTime = 1.0 / 30;
constexpr float kPi = static_cast<float>(M_PI);
// Distance (mm, scale 1) from joint 0 to the farthest body part: the tail tip.
constexpr float kReach = 125;
// The tail trails the body's bend: its overall curve follows the spine's,
// amplified along its length.
constexpr float kTailBendPerSpineBend = 1.5f;

// If lo is greater than hi, the result is hi.
float Clamp(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }
// Closes a fixed share of the gap per call: from 0 towards 100 at rate 0.15 it gives 15, then
// 27.75. With a rate between 0 and 1 it does not overshoot.
float Approach(float value, float target, float rate) { return value + (target - value) * rate; }
float Uniform(cv::RNG* rng, float lo, float hi) { return rng->uniform(lo, hi); }
int Frames(cv::RNG* rng, double lo_sec, double hi_sec) {
  // The fraction is dropped, so 1.05 s gives 31 frames. At least one frame is returned, so that a
  // countdown has something to count.
  return std::max(1, static_cast<int>(rng->uniform(lo_sec, hi_sec) / kFrameTime));
}
// Brings an angle into -pi..pi: 4 rad becomes about -2.28.
float WrapAngle(float a) { return std::atan2(std::sin(a), std::cos(a)); }

}  // namespace

FloorArea FloorArea::ForCage(const Cage& cage, float scale) {
  // Keeps joint 0 far enough inside for the tail tip to stay off the walls: with a half width of
  // 300 mm at scale 1, x runs from -175 to 175.
  const float margin = kReach * scale;
  FloorArea area;
  area.min_x = static_cast<float>(-cage.half_x) + margin;
  area.max_x = static_cast<float>(cage.half_x) - margin;
  area.min_y = static_cast<float>(-cage.half_y) + margin;
  area.max_y = static_cast<float>(cage.half_y) - margin;
  return area;
}

namespace {

// Joint 0 at `distance` (mm) from a random wall of the cage, facing it.
void PlaceFacingAWall(cv::RNG* rng, const Cage& cage, float distance, MousePose* pose) {
  const int wall = rng->uniform(0, 4);  // +X, +Y, -X, -Y
  // Both offsets are drawn although a wall uses just one, so the number of draws does not depend
  // on the wall.
  const float along_x = Uniform(rng, -0.6f, 0.6f) * static_cast<float>(cage.half_x);
  const float along_y = Uniform(rng, -0.6f, 0.6f) * static_cast<float>(cage.half_y);
  const float hx = static_cast<float>(cage.half_x) - distance, hy = static_cast<float>(cage.half_y) - distance;
  // Indexed by wall: wall 1 is +Y and takes a random x with y at hy.
  const float xs[4] = {hx, along_x, -hx, along_x}, ys[4] = {along_y, hy, along_y, -hy};
  pose->x = xs[wall];
  pose->y = ys[wall];
  // Quarter turns follow the order of the walls: wall 3 gives 3 pi / 2, which wraps to -pi / 2 and
  // faces -Y. The noise keeps the mouse from standing exactly square to the wall.
  pose->heading = WrapAngle(wall * kPi / 2 + static_cast<float>(rng->gaussian(0.25)));
}

}  // namespace

MousePose SampleRandomPose(cv::RNG* rng, const Cage& cage, float scale_min, float scale_max) {
  MousePose pose;
  pose.scale = scale_max > scale_min ? Uniform(rng, scale_min, scale_max) : scale_min;
  const FloorArea area = FloorArea::ForCage(cage, pose.scale);
  pose.x = Uniform(rng, area.min_x, area.max_x);
  pose.y = Uniform(rng, area.min_y, area.max_y);
  pose.heading = Uniform(rng, -kPi, kPi);
  pose.spine_bend = Clamp(static_cast<float>(rng->gaussian(0.3)), -0.7f, 0.7f);
  pose.spine_arch = Uniform(rng, -0.1f, 0.3f);
  pose.head_yaw = Clamp(static_cast<float>(rng->gaussian(0.35)), -0.8f, 0.8f);
  pose.head_pitch = Uniform(rng, -0.3f, 0.5f);
  pose.rear = 0;
  // How far the tail lags or strays from the body's bend (drawn here to keep
  // the order of the draws; applied once the posture has set the bend).
  const float tail_stray = static_cast<float>(rng->gaussian(0.3));
  pose.tail_wave = Clamp(static_cast<float>(rng->gaussian(0.2)), -0.5f, 0.5f);
  pose.tail_droop = Uniform(rng, -0.03f, 0.06f);
  pose.gait_phase = Uniform(rng, 0, 2 * kPi);
  pose.stride = Uniform(rng, 0, 0.45f);
  const double posture = rng->uniform(0.0, 1.0);
  if (posture < 0.12) {  // hunched
    pose.spine_arch = Uniform(rng, 0.3f, 0.55f);
    pose.head_pitch = Uniform(rng, -0.4f, 0.1f);
    pose.stride = 0;
  } else if (posture < 0.22) {  // stretched out, nose forward
    pose.spine_arch = Uniform(rng, -0.25f, -0.1f);
    pose.head_pitch = Uniform(rng, -0.1f, 0.15f);
    pose.spine_bend *= 0.5f;
  } else if (posture < 0.32) {  // grooming: curled round to one side
    // As a grooming mouse of a sequence holds itself (MotionGenerator): the
    // head turns further round than the body bends, by half the bend.
    const float side = rng->uniform(0, 2) ? 1.0f : -1.0f;
    const float turn = Uniform(rng, 0.4f, 1.0f);
    pose.spine_bend = side * turn * Uniform(rng, 0.6f, 1.2f);
    pose.head_yaw = side * (turn + 0.5f * std::abs(pose.spine_bend));
    pose.head_pitch = Uniform(rng, -0.5f, 0.0f);
    pose.spine_arch = Uniform(rng, 0.2f, 0.45f);
    pose.stride = 0;
  } else if (posture < 0.42) {  // sniffing with the head raised
    pose.head_pitch = Uniform(rng, 0.45f, 0.8f);
    pose.stride = 0;
  } else if (posture < 0.62) {  // rearing free, and getting up or down
    pose.rear = Uniform(rng, 0.1f, 1.1f);
    pose.head_pitch = Uniform(rng, -0.1f, 0.5f);
  } else if (posture < 0.7) {  // rearing against a wall
    pose.rear = Uniform(rng, 0.5f, 1.1f);
    PlaceFacingAWall(rng, cage, Uniform(rng, 30, 50) * pose.scale, &pose);
  }
  pose.tail_bend = Clamp(kTailBendPerSpineBend * pose.spine_bend + tail_stray, -1.4f, 1.4f);
  return pose;
}

// A varied build's proportions, each a factor on the standard one.
constexpr float kBuildFactorMin = 0.8f;
constexpr float kBuildFactorMax = 1.2f;

BodyShape SampleBodyShape(cv::RNG* rng, TailStyle tail, bool vary_build) {
  BodyShape body;
  if (vary_build) {
    float* factors[] = {&body.length, &body.thorax, &body.abdomen, &body.rump, &body.head, &body.snout};
    for (float* f : factors) *f = Uniform(rng, kBuildFactorMin, kBuildFactorMax);
    body.fur = Uniform(rng, 0, 2);
  }
  body.tail = tail;
  if (tail == TailStyle::kThin) {
    body.thin_tail_radius = Uniform(rng, 0.5f, 1.5f);
    if (rng->uniform(0, 2)) body.tail_gaps = 1u << rng->uniform(0, 4) | (rng->uniform(0, 2) ? 1u << rng->uniform(0, 4) : 0u);
  }
  return body;
}

void MakeFrontHeavy(BodyShape* body) {
  // A factor of the drawn range moved to the same place in [low, low + 0.1]:
  // the chest in the top quarter of that range, belly and rump in the bottom.
  constexpr float kSpan = 0.1f;
  const auto squeeze = [](float factor, float low) {
    return low + kSpan * (factor - kBuildFactorMin) / (kBuildFactorMax - kBuildFactorMin);
  };
  body->thorax = squeeze(body->thorax, kBuildFactorMax - kSpan);
  body->abdomen = squeeze(body->abdomen, kBuildFactorMin);
  body->rump = squeeze(body->rump, kBuildFactorMin);
}

TailStyle SampleTailStyle(cv::RNG* rng) {
  const double draw = rng->uniform(0.0, 1.0);
  // 40 % none, 35 % thin and 25 % visible.
  return draw < 0.4 ? TailStyle::kNone : draw < 0.75 ? TailStyle::kThin : TailStyle::kVisible;
}

MotionGenerator::MotionGenerator(uint64_t seed, const Cage& cage, float scale, const BodyShape& body) : rng_(seed) {
  area_ = FloorArea::ForCage(cage, scale);
  pose_.scale = scale;
  pose_.body = body;
  pose_.x = Uniform(&rng_, area_.min_x, area_.max_x);
  pose_.y = Uniform(&rng_, area_.min_y, area_.max_y);
  pose_.heading = Uniform(&rng_, -kPi, kPi);
  tail_phase_ = Uniform(&rng_, 0, 2 * kPi);
  // Comes last, since it draws from the generator after the starting pose; every motion begins
  // with a walk.
  StartBehaviour(Behaviour::kWalk);
}

// Sets only the targets and the duration. The pose itself is left alone, and Next moves it there
// over the following frames.
void MotionGenerator::StartBehaviour(Behaviour behaviour) {
  behaviour_ = behaviour;
  // With both countdowns at zero, UpdateTargets draws a new turn in the same frame, and a new look
  // for behaviours that look around.
  turn_frames_left_ = 0;
  look_frames_left_ = 0;
  // Only sniffing sets a sideways speed, so it is cleared for the others.
  side_speed_target_ = 0;
  switch (behaviour) {
    case Behaviour::kWalk:
      behaviour_frames_left_ = Frames(&rng_, 1.0, 3.0);
      speed_target_ = Uniform(&rng_, 60, 170);
      rear_target_ = 0;
      arch_target_ = Uniform(&rng_, -0.05f, 0.1f);
      head_pitch_target_ = Uniform(&rng_, -0.15f, 0.15f);
      break;
    case Behaviour::kPause:
      behaviour_frames_left_ = Frames(&rng_, 0.7, 2.0);
      speed_target_ = 0;
      rear_target_ = 0;
      arch_target_ = Uniform(&rng_, 0.05f, 0.3f);
      break;
    case Behaviour::kRear:
      behaviour_frames_left_ = Frames(&rng_, 1.0, 2.2);
      speed_target_ = 0;
      rear_target_ = Uniform(&rng_, 0.6f, 1.1f);
      arch_target_ = 0;
      // Rearing and grooming set their own head targets, because UpdateTargets skips the
      // look-around step for them.
      head_yaw_target_ = 0;
      head_pitch_target_ = Uniform(&rng_, 0.0f, 0.4f);
      break;
    case Behaviour::kSniff:  // small steps in any direction, the head busy
      behaviour_frames_left_ = Frames(&rng_, 0.8, 2.5);
      // A negative speed moves the mouse backwards without turning it round.
      speed_target_ = Uniform(&rng_, -25, 40);
      side_speed_target_ = Uniform(&rng_, -35, 35);
      rear_target_ = 0;
      arch_target_ = Uniform(&rng_, 0.0f, 0.25f);
      break;
    case Behaviour::kBackUp:
      behaviour_frames_left_ = Frames(&rng_, 0.3, 0.9);
      speed_target_ = Uniform(&rng_, -80, -30);
      rear_target_ = 0;
      arch_target_ = Uniform(&rng_, 0.1f, 0.3f);
      break;
    case Behaviour::kGroom:
      behaviour_frames_left_ = Frames(&rng_, 1.0, 3.0);
      speed_target_ = 0;
      rear_target_ = 0;
      arch_target_ = Uniform(&rng_, 0.25f, 0.45f);
      head_pitch_target_ = Uniform(&rng_, -0.5f, -0.1f);
      head_yaw_target_ = (rng_.uniform(0, 2) ? 1.0f : -1.0f) * Uniform(&rng_, 0.5f, 0.9f);
      break;
  }
}

// The next behaviour after the current one ends.
MotionGenerator::Behaviour MotionGenerator::NextBehaviour() {
  // The limits in each chain are cumulative. After a walk: 35 % pause, 20 % rear, 20 % sniff, 10 %
  // back up, 5 % groom and 10 % another walk.
  const double draw = rng_.uniform(0.0, 1.0);
  switch (behaviour_) {
    case Behaviour::kWalk:
      return draw < 0.35 ? Behaviour::kPause : draw < 0.55 ? Behaviour::kRear : draw < 0.75 ? Behaviour::kSniff
             : draw < 0.85 ? Behaviour::kBackUp : draw < 0.9 ? Behaviour::kGroom : Behaviour::kWalk;
    case Behaviour::kPause:
      return draw < 0.5 ? Behaviour::kWalk : draw < 0.7 ? Behaviour::kRear : draw < 0.9 ? Behaviour::kSniff
                                                                           : Behaviour::kGroom;
    case Behaviour::kRear:
      return draw < 0.4 ? Behaviour::kPause : draw < 0.6 ? Behaviour::kBackUp : Behaviour::kWalk;
    case Behaviour::kSniff:
      return draw < 0.5 ? Behaviour::kWalk : draw < 0.7 ? Behaviour::kRear : Behaviour::kPause;
    case Behaviour::kBackUp:
      return draw < 0.5 ? Behaviour::kPause : draw < 0.8 ? Behaviour::kSniff : Behaviour::kWalk;
    case Behaviour::kGroom:
      return draw < 0.6 ? Behaviour::kWalk : Behaviour::kSniff;
  }
  return Behaviour::kWalk;
}

void MotionGenerator::UpdateTargets() {
  // Runs before the turn and look steps, so that these already see the new behaviour.
  if (--behaviour_frames_left_ <= 0) StartBehaviour(NextBehaviour());
  if (--turn_frames_left_ <= 0) {
    turn_frames_left_ = Frames(&rng_, 0.3, 1.0);
    // The spread of the random turn rate. At 0 the draw is 0, so a mouse that rears, backs up or
    // grooms eases out of its turn.
    const float sigma = behaviour_ == Behaviour::kWalk    ? 1.2f
                        : behaviour_ == Behaviour::kSniff ? 0.8f
                        : behaviour_ == Behaviour::kPause ? 0.4f
                                                          : 0.0f;
    turn_rate_target_ = Clamp(static_cast<float>(rng_.gaussian(sigma)), -2.5f, 2.5f);
  }
  // The look countdown comes last in the condition, so it stands still while the mouse rears or
  // grooms.
  if (behaviour_ != Behaviour::kRear && behaviour_ != Behaviour::kGroom && --look_frames_left_ <= 0) {
    const bool busy = behaviour_ == Behaviour::kPause || behaviour_ == Behaviour::kSniff;
    look_frames_left_ = Frames(&rng_, busy ? 0.2 : 0.3, 1.0);
    const float reach = busy ? 0.7f : 0.25f;
    head_yaw_target_ = Uniform(&rng_, -reach, reach);
    if (busy) head_pitch_target_ = Uniform(&rng_, -0.25f, 0.7f);
    if (behaviour_ == Behaviour::kSniff) side_speed_target_ = Uniform(&rng_, -35, 35);
  }
  // Steer away from the walls: look ahead along the heading.
  if (behaviour_ == Behaviour::kWalk) {
    // The faster the mouse, the farther it looks: at 150 mm/s the point lies 60 + 90 = 150 mm
    // ahead.
    const float ahead = 60 + 0.6f * speed_;
    const float ax = pose_.x + ahead * std::cos(pose_.heading), ay = pose_.y + ahead * std::sin(pose_.heading);
    if (!area_.Contains(ax, ay)) {
      const float cx = 0.5f * (area_.min_x + area_.max_x), cy = 0.5f * (area_.min_y + area_.max_y);
      // Wrapping picks the shorter way round: a centre at 3 rad seen from a heading of -3 rad
      // differs by 6, which wraps to -0.28, so the turn is negative.
      const float to_centre = WrapAngle(std::atan2(cy - pose_.y, cx - pose_.x) - pose_.heading);
      turn_rate_target_ = to_centre >= 0 ? 2.5f : -2.5f;
      // Holds off the next random turn. The hold is renewed in each walking frame whose look-ahead
      // point is still outside.
      turn_frames_left_ = Frames(&rng_, 0.3, 0.6);
    }
  }
}

MousePose MotionGenerator::Next() {
  UpdateTargets();
  const float dt = static_cast<float>(kFrameTime);
  speed_ = Approach(speed_, speed_target_, 0.15f);
  side_speed_ = Approach(side_speed_, side_speed_target_, 0.15f);
  turn_rate_ = Approach(turn_rate_, turn_rate_target_, 0.2f);
  if (behaviour_ == Behaviour::kRear) turn_rate_ = Approach(turn_rate_, 0, 0.3f);

  pose_.heading = WrapAngle(pose_.heading + turn_rate_ * dt);
  // The mouse's right is image +90 degrees from its heading.
  const float c = std::cos(pose_.heading), s = std::sin(pose_.heading);
  pose_.x = Clamp(pose_.x + (speed_ * c - side_speed_ * s) * dt, area_.min_x, area_.max_x);
  pose_.y = Clamp(pose_.y + (speed_ * s + side_speed_ * c) * dt, area_.min_y, area_.max_y);

  // A growing heading turns the mouse towards image +Y, which is to its right:
  // the body bends into the turn.
  // A grooming mouse curls round towards the side its head turned to.
  const float bend_target = behaviour_ == Behaviour::kGroom ? 0.9f * head_yaw_target_
                                                            : Clamp(-0.3f * turn_rate_, -0.6f, 0.6f);
  pose_.spine_bend = Approach(pose_.spine_bend, bend_target, 0.1f);
  pose_.head_yaw = Approach(pose_.head_yaw, head_yaw_target_ + 0.5f * bend_target, 0.15f);
  pose_.head_pitch = Approach(pose_.head_pitch, head_pitch_target_, 0.12f);
  pose_.rear = Approach(pose_.rear, rear_target_, 0.1f);
  pose_.spine_arch = Approach(pose_.spine_arch, arch_target_, 0.08f);
  // The tail trails the body's bend and sways slowly.
  pose_.tail_bend = Approach(pose_.tail_bend, kTailBendPerSpineBend * pose_.spine_bend, 0.06f);
  tail_phase_ += 2 * kPi * 0.6f * dt;
  pose_.tail_wave = 0.15f * std::sin(tail_phase_) + 0.08f * std::sin(2.3f * tail_phase_);
  pose_.tail_droop = 0.02f;
  const float pace = std::hypot(speed_, side_speed_);
  pose_.gait_phase = WrapAngle(pose_.gait_phase + 2 * kPi * pace * dt / 45);
  pose_.stride = Approach(pose_.stride, Clamp(pace / 150, 0, 1) * 0.45f, 0.2f);
  time_ += kFrameTime;
  return pose_;
}

}  // namespace synth
