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
  for (uint64_t seed : {1u, 2u, 3u}) {
    MotionGenerator motion(seed, cage, 1.1f);
    const FloorArea area = FloorArea::ForCage(cage, 1.1f);
    Posture previous;
    float path = 0, max_rear = 0, turned = 0, previous_heading = 0;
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
          EXPECT_LT(p.distance(previous.joints[j]), 12) << "seed " << seed << " frame " << f << " joint " << j;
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
    EXPECT_GT(max_rear, 0.5f) << "seed " << seed << ": never rears";
  }
}

TEST(MotionTest, RandomPosesCoverTheirRanges) {
  const Cage cage = Cage::FitToImage(kTopCamera, 820);
  cv::RNG rng(4);
  float min_scale = 10, max_scale = 0;
  int rearing = 0;
  for (int i = 0; i < 500; ++i) {
    const MousePose pose = SampleRandomPose(&rng, cage, 0.8f, 1.2f);
    ASSERT_TRUE(FloorArea::ForCage(cage, pose.scale).Contains(pose.x, pose.y));
    min_scale = std::min(min_scale, pose.scale);
    max_scale = std::max(max_scale, pose.scale);
    if (pose.rear > 0) ++rearing;
  }
  EXPECT_GE(min_scale, 0.8f);
  EXPECT_LT(min_scale, 0.82f);
  EXPECT_LE(max_scale, 1.2f);
  EXPECT_GT(max_scale, 1.18f);
  EXPECT_NEAR(rearing / 500.0, 0.2, 0.05);
}

}  // namespace
}  // namespace synth
