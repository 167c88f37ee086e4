#include "synth/sensor_model.h"

#include <cmath>

#include <gtest/gtest.h>

namespace synth {
namespace {

TEST(SensorModelTest, StepGrowsWithTheSquareOfTheDepth) {
  const SensorSettings s;
  struct Case {
    double z, step;
  } cases[] = {{600, 1.03}, {800, 1.83}, {1000, 2.86}};
  for (const Case& c : cases) EXPECT_NEAR(DepthStep(s, c.z), c.step, 0.01) << c.z;
  // Quantised depths fall on the disparity grid, within half a step (plus the
  // millimetre rounding) of the truth; nearby depths share a value.
  for (double z = 700; z < 900; z += 0.37) {
    const unsigned short q = QuantizeDepth(s, z);
    EXPECT_LE(std::abs(q - z), DepthStep(s, z) / 2 + 0.5) << z;
  }
  EXPECT_EQ(QuantizeDepth(s, 0), 0);
}

TEST(SensorModelTest, FlatFloorStatistics) {
  const SensorSettings s;
  const cv::Mat exact(480, 640, CV_32FC1, cv::Scalar(800));
  cv::RNG rng(11);
  const cv::Mat out = ApplySensorModel(exact, s, 583.28, &rng);
  ASSERT_EQ(out.type(), CV_16UC1);
  const cv::Mat valid = out > 0;
  const double missing = 1 - cv::countNonZero(valid) / static_cast<double>(out.total());
  EXPECT_NEAR(missing, s.random_drop_prob, 0.001);
  cv::Scalar mean, stddev;
  cv::meanStdDev(out, mean, stddev, valid);
  EXPECT_NEAR(mean[0], 800, 0.2);
  // Noise of noise_steps disparity steps, 1.83 mm each, blurred by the rounding.
  EXPECT_GT(stddev[0], 0.5);
  EXPECT_LT(stddev[0], 1.5);
}

// A raised square (700 mm) over a floor (800 mm): the projector, to the right of
// the camera, leaves a shadow of f * b * (1/700 - 1/800) = 7.8 pixels left of
// the square; the pixels beside its border drop out at the edge rates.
TEST(SensorModelTest, ShadowAndEdgeDropouts) {
  SensorSettings s;
  s.random_drop_prob = 0;
  cv::Mat exact(480, 640, CV_32FC1, cv::Scalar(800));
  const cv::Rect square(300, 100, 200, 280);
  exact(square).setTo(700);
  cv::RNG rng(3);
  const cv::Mat out = ApplySensorModel(exact, s, 583.28, &rng);
  const int shadow = static_cast<int>(583.28 * s.projector_baseline * (1.0 / 700 - 1.0 / 800));
  ASSERT_EQ(shadow, 7);
  const int rows = square.height;
  const cv::Rect in_shadow(square.x - shadow, square.y, shadow - 1, rows);  // the last column is also an edge
  EXPECT_EQ(cv::countNonZero(out(in_shadow)), 0);
  const cv::Rect beyond(square.x - shadow - 20, square.y, 18, rows);
  EXPECT_EQ(cv::countNonZero(out(beyond)), static_cast<int>(beyond.area()));
  // No shadow on the other side of the square. There the floor's first column
  // (far side of the edge) drops at the edge rate, the square's last column
  // (near side) at the lower near-side rate.
  const cv::Rect right_floor(square.br().x + 1, square.y, 20, rows);
  EXPECT_EQ(cv::countNonZero(out(right_floor)), static_cast<int>(right_floor.area()));
  auto dropped = [&out](const cv::Rect& r) { return 1 - cv::countNonZero(out(r)) / static_cast<double>(r.area()); };
  EXPECT_NEAR(dropped(cv::Rect(square.br().x, square.y + 1, 1, rows - 2)), s.edge_drop_prob, 0.1);
  EXPECT_NEAR(dropped(cv::Rect(square.br().x - 1, square.y + 1, 1, rows - 2)), s.edge_near_drop_prob, 0.04);
}

TEST(SensorModelTest, SameSeedSameImage) {
  cv::Mat exact(120, 160, CV_32FC1, cv::Scalar(820));
  exact(cv::Rect(40, 40, 30, 30)).setTo(790);
  auto render = [&](uint64_t seed) {
    cv::RNG rng(seed);
    return ApplySensorModel(exact, SensorSettings(), 583.28, &rng);
  };
  EXPECT_EQ(cv::norm(render(5), render(5), cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(render(5), render(6), cv::NORM_INF), 0);
}

}  // namespace
}  // namespace synth
