#include "synth/motion.h"

#include <cmath>

#include <gtest/gtest.h>

#include "synth/camera.h"
#include "util/test_config.h"

namespace synth {
namespace {

// Ten seconds of motion: smooth from frame to frame, inside the cage, and with
// walking, pausing, turning and rearing in it.
TEST(MotionTest, SequenceIsSmoothVariedAndStaysInTheCage) {
  testing_util::LoadTestConfig();
  const Cage cage = Cage::FitToImage(kTopCamera, 820);
  MouseModel model;
  float max_rear = 0;  // over all seeds: rearing is one behaviour of six
  for (uint64_t seed : {1u, 2u, 3u}) {
    MotionGenerator motion(seed, cage, 1.1f);
    const FloorArea area = FloorArea::ForCage(cage, 1.1f);
    Posture previous;
    float path = 0, turned = 0, previous_heading = 0;
    int still_frames = 0;
    for (int f = 0; f < 300; ++f) {
      const MousePose pose = motion.Next();
      model.SetPose(pose, 820);
      const Posture joints = model.GetJoints();
      ASSERT_TRUE(area.Contains(pose.x, pose.y)) << "seed " << seed << " frame " << f;
      for (int j = 0; j < kJointNum; ++j) {
        const Ogre::Vector3& p = joints.joints[j];
        EXPECT_LT(std::abs(p.x), cage.half_x);
        EXPECT_LT(std::abs(p.y), cage.half_y);
        if (f > 0) {
          // A turn at 2.5 rad/s while walking at 170 mm/s moves the tail tip,
          // 120 mm behind joint 0, up to 16 mm per frame.
          const float max_step = j == 7 || j == 8 ? 16 : 12;
          EXPECT_LT(p.distance(previous.joints[j]), max_step) << "seed " << seed << " frame " << f << " joint " << j;
        }
      }
      if (f > 0) {
        const float step = joints.joints[0].distance(previous.joints[0]);
        path += step;
        if (step < 0.2f) ++still_frames;
        turned += std::abs(std::remainder(pose.heading - previous_heading, 2 * static_cast<float>(M_PI)));
      }
      max_rear = std::max(max_rear, pose.rear);
      previous = joints;
      previous_heading = pose.heading;
    }
    EXPECT_GT(path, 300) << "seed " << seed << ": hardly walks";
    EXPECT_GT(still_frames, 10) << "seed " << seed << ": never pauses";
    EXPECT_GT(turned, 2) << "seed " << seed << ": hardly turns";
  }
  EXPECT_GT(max_rear, 0.5f) << "never rears";
}

TEST(MotionTest, RandomPosesCoverTheirRanges) {
  const Cage cage = Cage::FitToImage(kTopCamera, 820);
  cv::RNG rng(4);
  float min_scale = 10, max_scale = 0;
  int rearing = 0, at_wall = 0, curled = 0, hunched = 0, head_raised = 0;
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    const MousePose pose = SampleRandomPose(&rng, cage, 0.8f, 1.2f);
    if (!FloorArea::ForCage(cage, pose.scale).Contains(pose.x, pose.y)) {
      // Only a mouse rearing against a wall comes closer to it, and it faces it.
      ++at_wall;
      EXPECT_GT(pose.rear, 0) << i;
      EXPECT_LT(std::abs(pose.x), cage.half_x) << i;
      EXPECT_LT(std::abs(pose.y), cage.half_y) << i;
      const bool near_x = std::abs(pose.x) > std::abs(pose.y) * cage.half_x / cage.half_y;
      const float facing = near_x ? std::cos(pose.heading) * pose.x : std::sin(pose.heading) * pose.y;
      EXPECT_GT(facing, 0) << i;
    }
    min_scale = std::min(min_scale, pose.scale);
    max_scale = std::max(max_scale, pose.scale);
    if (pose.rear > 0) ++rearing;
    // Only a grooming mouse turns its head beyond 0.8, and into its bend.
    if (std::abs(pose.head_yaw) > 0.8f && pose.spine_bend * pose.head_yaw > 0) ++curled;
    if (pose.spine_arch >= 0.3f) ++hunched;
    if (pose.head_pitch >= 0.5f) ++head_raised;
  }
  EXPECT_GE(min_scale, 0.8f);
  EXPECT_LT(min_scale, 0.82f);
  EXPECT_LE(max_scale, 1.2f);
  EXPECT_GT(max_scale, 1.18f);
  // The posture mixture: rearing 28 % (8 % at a wall), grooming 10 % (most
  // of it with the head turned round beyond 0.8), hunched 12 % (and some
  // grooming), head raised within the 10 % sniffing.
  EXPECT_NEAR(rearing / static_cast<double>(n), 0.28, 0.04);
  EXPECT_NEAR(at_wall / static_cast<double>(n), 0.08, 0.025);
  EXPECT_NEAR(curled / static_cast<double>(n), 0.07, 0.025);
  EXPECT_GT(hunched, 0.12 * n);
  EXPECT_GT(head_raised, 0.05 * n);
}

// Each girth keeps its place in its range: the ends of [0.8, 1.2] go to the
// ends of the front-heavy ranges, the middle to their middles.
TEST(MotionTest, FrontHeavyBuildsKeepEachGirthsPlaceInItsRange) {
  const struct {
    float drawn, thorax, belly_and_rump;
  } cases[] = {{0.8f, 1.1f, 0.8f}, {1.0f, 1.15f, 0.85f}, {1.2f, 1.2f, 0.9f}};
  for (const auto& c : cases) {
    BodyShape body;
    body.thorax = body.abdomen = body.rump = c.drawn;
    body.length = body.head = body.snout = 1.13f;
    body.fur = 1.5f;
    MakeFrontHeavy(&body);
    EXPECT_FLOAT_EQ(body.thorax, c.thorax) << c.drawn;
    EXPECT_FLOAT_EQ(body.abdomen, c.belly_and_rump) << c.drawn;
    EXPECT_FLOAT_EQ(body.rump, c.belly_and_rump) << c.drawn;
    EXPECT_EQ(body.length, 1.13f);
    EXPECT_EQ(body.head, 1.13f);
    EXPECT_EQ(body.snout, 1.13f);
    EXPECT_EQ(body.fur, 1.5f);
  }
}

TEST(MotionTest, BuildsVaryEachProportionOnItsOwn) {
  cv::RNG rng(8);
  const BodyShape standard = SampleBodyShape(&rng, TailStyle::kNone, false);
  EXPECT_EQ(standard.length, 1);
  EXPECT_EQ(standard.fur, 0);
  EXPECT_EQ(standard.tail, TailStyle::kNone);
  float lo = 10, hi = 0, thin_lo = 10, thin_hi = 0, length_head_gap = 0;
  int broken = 0;
  for (int i = 0; i < 300; ++i) {
    const BodyShape b = SampleBodyShape(&rng, TailStyle::kThin, true);
    for (float f : {b.length, b.thorax, b.abdomen, b.rump, b.head, b.snout}) {
      lo = std::min(lo, f);
      hi = std::max(hi, f);
    }
    length_head_gap = std::max(length_head_gap, std::abs(b.length - b.head));
    thin_lo = std::min(thin_lo, b.thin_tail_radius);
    thin_hi = std::max(thin_hi, b.thin_tail_radius);
    if (b.tail_gaps != 0) ++broken;
    EXPECT_LT(b.tail_gaps, 16u);
  }
  EXPECT_GE(lo, 0.8f);
  EXPECT_LT(lo, 0.82f);
  EXPECT_LE(hi, 1.2f);
  EXPECT_GT(hi, 1.18f);
  EXPECT_GT(length_head_gap, 0.3f);  // drawn independently, not one factor for all
  EXPECT_GE(thin_lo, 0.5f);          // a real tail: 1 to 3 mm thick
  EXPECT_LE(thin_hi, 1.5f);
  EXPECT_NEAR(broken / 300.0, 0.5, 0.1);
}

// Real mice move head first in only about three moving frames of four: they
// sniff about, side-step and back up. The synthetic one must be as untidy,
// or a pass over time that trusts the direction of motion looks too good.
TEST(MotionTest, MotionIsHeadFirstOnlyMostOfTheTime) {
  const Cage cage = Cage::FitToImage(kTopCamera, 820);
  int moving = 0, head_first = 0;
  for (uint64_t seed : {3, 4, 5}) {
    MotionGenerator motion(seed, cage, 1.0f);
    MousePose last = motion.Next();
    for (int f = 0; f < 1800; ++f) {
      const MousePose pose = motion.Next();
      const float dx = pose.x - last.x, dy = pose.y - last.y;
      if (std::hypot(dx, dy) * 30 > 20) {  // moving faster than 20 mm/s
        ++moving;
        if (dx * std::cos(pose.heading) + dy * std::sin(pose.heading) > 0) ++head_first;
      }
      last = pose;
    }
  }
  ASSERT_GT(moving, 1000);
  const double share = head_first / static_cast<double>(moving);
  EXPECT_GT(share, 0.65);
  EXPECT_LT(share, 0.92);
}

}  // namespace
}  // namespace synth
