#include "synth/mouse_model.h"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "synth/motion.h"
#include "synth/synth_scene.h"
#include "util/check.h"
#include "util/test_config.h"

namespace synth {
namespace {

struct ModelPoint {
  int joint;
  float x, y, z;  // model frame: forward, left, up (mm, scale 1)
};

// Joint positions of the rest pose, added up by hand from the bone offsets.
const ModelPoint kRestJoints[] = {
    {0, 0, 0, 22},    {1, 14, 0, 20},    {2, 24, 0, 17},   {3, 20, 9.5f, 21},   {4, 20, -9.5f, 21},
    {5, -16, 0, 20},  {6, -30, 0, 12},   {7, -70, 0, 12},  {8, -110, 0, 12},    {9, 14, 8, 11},
    {12, 21, 9, 1.5f}, {16, 21, -9, 1.5f}, {17, -20, 11, 11}, {20, -11, 13, 1.5f}, {24, -11, -13, 1.5f},
    {25, 38, 0, 14},  // nose bone at (37, 0, 14), its Y axis pointing forward: the tip is one unit ahead
};

void ExpectNear(const Ogre::Vector3& actual, const Ogre::Vector3& expected, const char* what, int joint) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3) << what << " joint " << joint;
  EXPECT_NEAR(actual.y, expected.y, 1e-3) << what << " joint " << joint;
  EXPECT_NEAR(actual.z, expected.z, 1e-3) << what << " joint " << joint;
}

TEST(MouseModelTest, RestJointsThroughGetJointPos) {
  testing_util::LoadTestConfig();
  MouseModel model;
  // Facing image right: forward = +X, left = -Y, up = -Z.
  model.SetPose(MousePose(), 820);
  Posture joints = Toolbox::GetJointPos(&model, model.skeleton());
  for (const ModelPoint& p : kRestJoints) {
    ExpectNear(joints.joints[p.joint], Ogre::Vector3(p.x, -p.y, 820 - p.z), "heading 0", p.joint);
  }
  // Facing image down, twice the size, placed at (10, 20): forward = +Y, left = +X.
  MousePose pose;
  pose.heading = static_cast<float>(M_PI / 2);
  pose.scale = 2;
  pose.x = 10;
  pose.y = 20;
  model.SetPose(pose, 800);
  joints = model.GetJoints();
  for (const ModelPoint& p : kRestJoints) {
    ExpectNear(joints.joints[p.joint], Ogre::Vector3(10 + 2 * p.y, 20 + 2 * p.x, 800 - 2 * p.z), "turned", p.joint);
  }
}

TEST(MouseModelTest, JointToOgreTableChoosesTheBones) {
  // Joint 1 read from the head bone; joint 25 from the tip of the tail-base bone,
  // whose Y axis points to the mouse's left.
  testing_util::LoadTestConfig({{"joint_to_ogre_1", "2"}, {"joint_to_ogre_25", "6"}});
  MouseModel model;
  model.SetPose(MousePose(), 820);
  const Posture joints = model.GetJoints();
  ExpectNear(joints.joints[1], Ogre::Vector3(24, 0, 803), "remapped", 1);
  ExpectNear(joints.joints[25], Ogre::Vector3(-30, -1, 808), "remapped", 25);
}

TEST(MouseModelDeathTest, HandleOutsideTheSkeletonIsAChecked) {
  testing_util::LoadTestConfig({{"joint_to_ogre_3", "99"}});
  MouseModel model;
  EXPECT_EXIT(model.GetJoints(), testing::ExitedWithCode(Utility::kCheckFailStatus), "joint_to_ogre_3 = 99");
}

// Each pose parameter moves the joints the way its name says (heading 0: the
// mouse's left is camera -Y, up is camera -Z).
TEST(MouseModelTest, PoseParametersMoveTheRightJoints) {
  testing_util::LoadTestConfig();
  MouseModel model;
  model.SetPose(MousePose(), 820);
  const Posture rest = model.GetJoints();
  struct Case {
    const char* name;
    float MousePose::*param;
    float value;
    int joint;
    int axis;        // 0 = X, 1 = Y, 2 = Z of the camera frame
    float min_move;  // signed: the joint must move at least this far along the axis
  } cases[] = {
      {"bend left moves the nose left", &MousePose::spine_bend, 0.4f, 25, 1, -5},
      {"bend left moves the tail base left", &MousePose::spine_bend, 0.4f, 6, 1, -2},
      {"head turn left moves the nose left", &MousePose::head_yaw, 0.5f, 25, 1, -5},
      {"head up raises the nose", &MousePose::head_pitch, 0.4f, 25, 2, -3},
      {"rearing raises the head", &MousePose::rear, 0.9f, 2, 2, -25},
      {"tail curve left moves the tip left", &MousePose::tail_bend, 0.8f, 8, 1, -10},
      {"tail droop lowers the tip", &MousePose::tail_droop, 0.05f, 8, 2, 3},
      {"hunching lowers the head", &MousePose::spine_arch, 0.2f, 2, 2, 1},
  };
  for (const Case& c : cases) {
    MousePose pose;
    pose.*c.param = c.value;
    model.SetPose(pose, 820);
    const Posture moved = model.GetJoints();
    const float move = moved.joints[c.joint][c.axis] - rest.joints[c.joint][c.axis];
    if (c.min_move < 0) {
      EXPECT_LE(move, c.min_move) << c.name;
    } else {
      EXPECT_GE(move, c.min_move) << c.name;
    }
    // Joint 0 stays put unless the whole body pitches.
    if (c.param != &MousePose::rear) {
      EXPECT_LT(moved.joints[0].distance(rest.joints[0]), 1e-3) << c.name;
    }
  }
}

// The estimator learns offsets from surface pixels to the joints, so the joints
// must sit where they are seen: the spine, head, hips and tail joints inside
// the body (the ray to them meets the mouse first), the nose and ears at its
// surface.
TEST(MouseModelTest, JointsLieInsideOrOnTheBody) {
  testing_util::LoadTestConfig();
  SynthScene scene(820);
  cv::RNG rng(7);
  SynthFrame frame;
  const int inside[] = {0, 1, 2, 5, 6, 7, 8, 17, 21};
  const int surface[] = {3, 4, 25};
  for (int i = 0; i < 40; ++i) {
    const MousePose pose = SampleRandomPose(&rng, scene.cage(), 0.8f, 1.2f);
    scene.Render(&pose, &rng, &frame);
    for (int j : inside) {
      const Ogre::Vector3& p = frame.joints.joints[j];
      const int u = static_cast<int>(std::lround(kTopCamera.ProjectU(p.x, p.z)));
      const int v = static_cast<int>(std::lround(kTopCamera.ProjectV(p.y, p.z)));
      ASSERT_TRUE(cv::Rect(0, 0, 640, 480).contains(cv::Point(u, v)));
      EXPECT_LE(frame.exact_depth.at<float>(v, u), p.z + 0.5f) << "pose " << i << " joint " << j;
      EXPECT_LT(p.z, 820) << "pose " << i << " joint " << j << " below the floor";
    }
    for (int j : surface) {
      const Ogre::Vector3& p = frame.joints.joints[j];
      const int u = static_cast<int>(std::lround(kTopCamera.ProjectU(p.x, p.z)));
      const int v = static_cast<int>(std::lround(kTopCamera.ProjectV(p.y, p.z)));
      double nearest;
      cv::minMaxLoc(frame.exact_depth(cv::Rect(u - 1, v - 1, 3, 3)), &nearest);
      EXPECT_LT(nearest, 820 - 3) << "pose " << i << " joint " << j << ": no mouse pixel around it";
    }
  }
}

// Each thread with a scene of its own renders what one thread alone renders.
TEST(MouseModelTest, SeparateScenesOnSeparateThreads) {
  testing_util::LoadTestConfig();
  const int kFrames = 12;
  auto render_all = [](std::vector<cv::Mat>* depths, std::vector<Posture>* joints) {
    SynthScene scene(820);
    cv::RNG rng(21);
    SynthFrame frame;
    for (int i = 0; i < kFrames; ++i) {
      const MousePose pose = SampleRandomPose(&rng, scene.cage(), 0.9f, 1.1f);
      scene.Render(&pose, &rng, &frame);
      depths->push_back(frame.depth.clone());
      joints->push_back(frame.joints);
    }
  };
  std::vector<cv::Mat> alone_depths, depths[2];
  std::vector<Posture> alone_joints, joints[2];
  render_all(&alone_depths, &alone_joints);
  std::thread first(render_all, &depths[0], &joints[0]);
  std::thread second(render_all, &depths[1], &joints[1]);
  first.join();
  second.join();
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(cv::norm(depths[t][i], alone_depths[i], cv::NORM_INF), 0) << "thread " << t << " frame " << i;
      for (int j = 0; j < kJointNum; ++j) EXPECT_EQ(joints[t][i].joints[j], alone_joints[i].joints[j]);
    }
  }
}

}  // namespace
}  // namespace synth
