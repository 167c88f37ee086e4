#include "synth/sensor_model.h"

#include <cmath>
#include <set>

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

TEST(SensorModelTest, VariantNames) {
  struct Case {
    const char* name;
    bool ok;
    SensorVariant variant;
  } cases[] = {{"structured", true, SensorVariant::kStructured}, {"noisy", true, SensorVariant::kNoisy},
               {"clean", true, SensorVariant::kClean},           {"tof", true, SensorVariant::kTimeOfFlight},
               {"TOF", false, SensorVariant::kStructured},       {"", false, SensorVariant::kStructured}};
  for (const Case& c : cases) {
    SensorVariant v = SensorVariant::kStructured;
    EXPECT_EQ(ParseSensorVariant(c.name, &v), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(v, c.variant) << c.name;
    }
  }
  EXPECT_LT(SensorSettings::Preset(SensorVariant::kClean).noise_steps, SensorSettings().noise_steps);
  EXPECT_GT(SensorSettings::Preset(SensorVariant::kNoisy).random_drop_prob, SensorSettings().random_drop_prob);
}

// A time-of-flight camera: no disparity grid and no projector shadow, but
// flying pixels between the surfaces at a depth edge.
TEST(SensorModelTest, TimeOfFlightHasFlyingPixelsAndNoShadow) {
  // A block 40 mm above a floor at 800 mm, in the middle of the image.
  cv::Mat exact(480, 640, CV_32FC1, cv::Scalar(800));
  exact(cv::Rect(280, 200, 80, 80)).setTo(760);
  const SensorSettings tof = SensorSettings::Preset(SensorVariant::kTimeOfFlight);
  cv::RNG rng(3);
  const cv::Mat out = ApplySensorModel(exact, tof, 583.28, &rng);
  // Right of the block, where structured light casts its shadow, the floor
  // is seen.
  EXPECT_GT(cv::countNonZero(out(cv::Rect(361, 200, 20, 80)) > 0), 0.95 * 20 * 80);
  // Off the disparity grid: depths around 800 take many values.
  std::set<int> values;
  for (int u = 0; u < 200; ++u) values.insert(out.at<unsigned short>(50, u));
  EXPECT_GT(values.size(), 5u);
  // The floor pixels next to the block's edges: some lie well between the two depths.
  int flying = 0, edge = 0;
  for (int v = 200; v < 280; ++v) {
    for (int u : {279, 360}) {
      const int d = out.at<unsigned short>(v, u);
      if (d == 0) continue;
      ++edge;
      if (d > 765 && d < 795) ++flying;
    }
  }
  EXPECT_GT(flying, 0.2 * edge);
  // Away from edges: the configured noise.
  cv::Scalar mean, stddev;
  cv::meanStdDev(out(cv::Rect(0, 0, 200, 100)), mean, stddev, out(cv::Rect(0, 0, 200, 100)) > 0);
  EXPECT_NEAR(mean[0], 800, 0.2);
  EXPECT_NEAR(stddev[0], std::sqrt(tof.tof_noise_mm * tof.tof_noise_mm + 1.0 / 12), 0.15);  // plus the mm rounding
}

}  // namespace
}  // namespace synth
