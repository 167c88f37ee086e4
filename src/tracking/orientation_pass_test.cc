#include "tracking/orientation_pass.h"

#include <gtest/gtest.h>

#include <cmath>

#include "localization/localizer.h"
#include "orientation/mouse_shape_testutil.h"

namespace Tracking {
namespace {

constexpr int kTailBaseIndex = 6, kNoseIndex = 11;

// A frame whose top-view joints lie on a line through the body's centre in
// direction `head` (the nose at +28 mm, the tail base at -25 mm), 30 mm above
// the floor.
TrackedFrame LineFrame(int number, const testing_util::MouseShape& shape, const cv::Point2f& head,
                       const cv::Rect& box) {
  const Orientation::Intrinsics camera = testing_util::TestCamera();
  TrackedFrame f;
  f.frame = number;
  f.has_mouse = true;
  f.box = box;
  for (int k = 0; k < kTopJointNum; ++k) {
    const float along = k == kNoseIndex ? 28.0f : k == kTailBaseIndex ? -25.0f : 20.0f - 4.0f * k;
    const cv::Point2f at = shape.centre_mm + along * head;
    JointSample& j = f.joints[k];
    j.found = k != 8;
    j.camera_mm = cv::Point3f(at.x, at.y, shape.floor_mm - 30);
    j.pixel = camera.Project(j.camera_mm);
    j.likelihood = 0.6f;
  }
  return f;
}

TEST(OrientationPassTest, TurnRoundMovesJointsAndTheirPixels) {
  testing_util::MouseShape shape;
  shape.centre_mm = cv::Point2f(-40, 25);
  TrackedFrame f = LineFrame(100, shape, cv::Point2f(1, 0), cv::Rect());
  const TrackedFrame before = f;
  Orientation::TurnPlan plan;
  plan.centre_mm = cv::Point2f(-40, 25);
  TurnRound(&f, plan);
  EXPECT_TRUE(f.turned_round);
  EXPECT_NEAR(before.joints[kNoseIndex].camera_mm.x, 2 * -40 - f.joints[kNoseIndex].camera_mm.x, 1e-3);
  EXPECT_NEAR(f.joints[kNoseIndex].camera_mm.x, -40 - 28, 1e-3);
  const Orientation::Intrinsics camera = testing_util::TestCamera();
  for (int k = 0; k < kTopJointNum; ++k) {
    if (!f.joints[k].found) {
      EXPECT_EQ(before.joints[k].camera_mm, f.joints[k].camera_mm);
      continue;
    }
    EXPECT_EQ(before.joints[k].camera_mm.z, f.joints[k].camera_mm.z);
    const cv::Point2f pixel = camera.Project(f.joints[k].camera_mm);
    EXPECT_NEAR(pixel.x, f.joints[k].pixel.x, 1e-3);
    EXPECT_NEAR(pixel.y, f.joints[k].pixel.y, 1e-3);
  }
}

// A mouse walking across the cage; its estimate has the head at the tail in
// two runs of frames. The pass, on evidence measured from the rendered frames
// (with a tail the extraction would leave), turns exactly those frames, and
// afterwards every nose is at the head end.
TEST(OrientationPassTest, ResolvesRunsOfTurnedEstimatesOnRenderedFrames) {
  std::vector<TrackedFrame> frames;
  std::vector<Orientation::FrameEvidence> evidence;
  std::vector<bool> turned;
  const cv::Mat floor = testing_util::FloorDepth(testing_util::MouseShape());
  for (int i = 0; i < 60; ++i) {
    testing_util::MouseShape shape;
    shape.heading = 0.4f + 0.01f * i;
    const cv::Point2f head(std::cos(shape.heading), std::sin(shape.heading));
    shape.centre_mm = cv::Point2f(-60, -20) + 2.0f * i * head;
    shape.tail_px = 4;
    const bool wrong = (i >= 10 && i < 22) || i >= 50;
    cv::Rect box;
    const cv::Mat depth = testing_util::RenderMouse(shape, &box);
    frames.push_back(LineFrame(100 + i, shape, wrong ? -head : head, box));
    if (i == 30) frames.back().has_mouse = false;
    evidence.push_back(FrameEvidenceOf(frames.back(), depth, floor));
    turned.push_back(wrong);
  }
  EXPECT_FALSE(evidence[30].usable);
  const std::vector<TrackedFrame> before = frames;
  EXPECT_EQ(22, ResolveRecording(&frames, evidence));
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(turned[i], frames[i].turned_round) << i;
    if (!frames[i].has_mouse) continue;
    const float heading = 0.4f + 0.01f * i;
    const cv::Point3f axis = frames[i].joints[kNoseIndex].camera_mm - frames[i].joints[kTailBaseIndex].camera_mm;
    EXPECT_GT(axis.x * std::cos(heading) + axis.y * std::sin(heading), 50) << i;
  }
}

}  // namespace
}  // namespace Tracking
