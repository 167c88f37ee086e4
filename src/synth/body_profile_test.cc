#include "synth/body_profile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "synth/motion.h"
#include "synth/synth_scene.h"
#include "util/test_config.h"

namespace synth {
namespace {

// A real mouse seen from above: mean over 891 frames of a walking, sniffing
// and turning session, measured as MeasureBodyProfile does (tail not visible).
// Its visible body was 55 mm long (median).
constexpr double kRealHeight[kProfileSlices] = {20, 19, 22, 24, 25, 25, 24, 23, 21, 16};
constexpr double kRealWidth[kProfileSlices] = {10, 20, 25, 28, 29, 28, 26, 24, 19, 9};

// A box of the given size (mm) standing on the floor, long side along X.
cv::Mat BoxFrame(double length, double width, double height, double floor_depth) {
  cv::Mat depth(kTopCamera.height, kTopCamera.width, CV_32FC1, cv::Scalar(floor_depth));
  const double z = floor_depth - height;
  for (int v = 0; v < depth.rows; ++v) {
    for (int u = 0; u < depth.cols; ++u) {
      const double x = (u - kTopCamera.cx) * z / kTopCamera.fx, y = (v - kTopCamera.cy) * z / kTopCamera.fy;
      if (std::abs(x) <= length / 2 && std::abs(y) <= width / 2) depth.at<float>(v, u) = static_cast<float>(z);
    }
  }
  return depth;
}

TEST(BodyProfileTest, BoxHasItsSizeInEverySlice) {
  const BodyProfile p = MeasureBodyProfile(BoxFrame(60, 30, 20, 820), 820, cv::Point2d(1, 0));
  ASSERT_TRUE(p.valid);
  EXPECT_NEAR(p.length_mm, 60, 2.5);  // a pixel is 1.4 mm here
  for (int s = 0; s < kProfileSlices; ++s) {
    EXPECT_NEAR(p.height_mm[s], 20, 1e-3) << s;
    EXPECT_NEAR(p.width_mm[s], 30, 2.5) << s;
  }
  // The pixel centres across the 30 mm span 27.4 mm (20 pixels of 1.37 mm);
  // their 5th to 95th percentile, nine tenths of that: 24.7 mm.
  EXPECT_NEAR(p.rump_quarter_spread_mm, 24.7, 1);
  EXPECT_NEAR(p.nose_quarter_spread_mm, 24.7, 1);
  EXPECT_FALSE(MeasureBodyProfile(BoxFrame(5, 5, 20, 820), 820, cv::Point2d(1, 0)).valid);
  // Too low to count as body.
  EXPECT_FALSE(MeasureBodyProfile(BoxFrame(60, 30, 7, 820), 820, cv::Point2d(1, 0)).valid);
}

TEST(BodyProfileTest, NoseDirectionOrdersTheSlices) {
  // The half of the box towards image +X stands twice as high.
  cv::Mat depth = BoxFrame(60, 30, 20, 820);
  const cv::Mat high = BoxFrame(60, 30, 40, 820);
  const int mid = static_cast<int>(kTopCamera.cx);
  high.colRange(mid, depth.cols).copyTo(depth.colRange(mid, depth.cols));
  const BodyProfile towards_x = MeasureBodyProfile(depth, 820, cv::Point2d(1, 0));
  const BodyProfile away = MeasureBodyProfile(depth, 820, cv::Point2d(-1, 0.1));
  ASSERT_TRUE(towards_x.valid && away.valid);
  EXPECT_NEAR(towards_x.height_mm[9], 40, 1e-3);
  EXPECT_NEAR(towards_x.height_mm[0], 20, 1e-3);
  EXPECT_NEAR(away.height_mm[0], 40, 1e-3);
  EXPECT_NEAR(away.height_mm[9], 20, 1e-3);
}

// The mean profile of the standard mouse walking without a visible tail, at
// the body scale that gives the real animal's visible length.
BodyProfile WalkingProfile(float scale, int frames, double* nose_narrower_share = nullptr) {
  SynthScene scene(820);
  BodyShape body;
  body.tail = TailStyle::kNone;
  MotionGenerator motion(11, scene.cage(), scale, body);
  cv::RNG rng(5);
  BodyProfileMean mean;
  SynthFrame frame;
  for (int f = 0; f < frames; ++f) {
    const MousePose pose = motion.Next();
    if (f % 3 != 0) continue;
    scene.Render(&pose, &rng, &frame);
    const Ogre::Vector3 nose = frame.joints.joints[25], tail_base = frame.joints.joints[6];
    cv::Mat mouse_only;  // what the extraction leaves: the mouse alone
    frame.exact_depth.copyTo(mouse_only, frame.exact_depth < scene.renderer().background().depth - 0.5f);
    mean.Add(MeasureBodyProfile(mouse_only, 820, cv::Point2d(nose.x - tail_base.x, nose.y - tail_base.y)));
  }
  if (nose_narrower_share != nullptr) *nose_narrower_share = mean.NoseNarrowerShare();
  return mean.Mean();
}

TEST(BodyProfileTest, StandardMouseMatchesARealAnimal) {
  testing_util::LoadTestConfig();
  const char* env = std::getenv("MP_PROFILE_SCALE");
  const float scale = env ? static_cast<float>(std::atof(env)) : kMeasuredAnimalScale;
  double nose_narrower = 0;
  const BodyProfile p = WalkingProfile(scale, 600, &nose_narrower);
  ASSERT_TRUE(p.valid);
  printf("scale %.3f length %.1f mm, %d px\nheight:", scale, p.length_mm, p.pixels);
  for (double h : p.height_mm) printf(" %5.1f", h);
  printf("\nwidth: ");
  for (double w : p.width_mm) printf(" %5.1f", w);
  printf("\nnose quarter narrower in %.0f %% (spread %.1f vs %.1f mm)\n", 100 * nose_narrower, p.nose_quarter_spread_mm,
         p.rump_quarter_spread_mm);
  EXPECT_NEAR(p.length_mm, 55, 4);
  for (int s = 0; s < kProfileSlices; ++s) {
    EXPECT_NEAR(p.height_mm[s], kRealHeight[s], 3) << "slice " << s;
    EXPECT_NEAR(p.width_mm[s], kRealWidth[s], 3) << "slice " << s;
  }
}

}  // namespace
}  // namespace synth
