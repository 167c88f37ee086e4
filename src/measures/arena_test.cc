/*
 * Checks FindArena and the Arena queries against floors whose geometry is known in advance. The
 * parameterised test renders an empty cage, converts its depth to 16 bits and compares the plane,
 * rectangle, wall distances and centre zone with the cage's dimensions. The tilted test writes its
 * depths straight from a plane equation, and the last test feeds images that must be refused.
 * FindArena has to succeed before the queries mean anything, hence the ASSERT ahead of them.
 */
#include "measures/arena.h"

#include <cmath>

#include <gtest/gtest.h>

#include "synth/camera.h"
#include "synth/renderer.h"

namespace {

struct CageCase {
  double floor_depth, half_x, half_y;
};

class ArenaTest : public testing::TestWithParam<CageCase> {};

// The floor and walls of synthetic cages of other sizes and distances.
TEST_P(ArenaTest, FoundInBackground) {
  const CageCase& c = GetParam();
  synth::Cage cage;
  cage.floor_depth = c.floor_depth, cage.half_x = c.half_x, cage.half_y = c.half_y;
  const synth::Renderer renderer(synth::kTopCamera, cage);
  cv::Mat background;
  renderer.background().depth.convertTo(background, CV_16UC1);
  Measures::Arena arena;
  std::string error;
  ASSERT_TRUE(Measures::FindArena(background, &arena, &error)) << error;
  EXPECT_NEAR(arena.c, c.floor_depth, 1.0);
  // Length is the longer side whichever axis it lies on: half sides 150 and 260 give length 520
  // and width 300, each allowed 1% error.
  EXPECT_NEAR(arena.length_mm, 2 * std::max(c.half_x, c.half_y), 0.01 * 2 * std::max(c.half_x, c.half_y));
  EXPECT_NEAR(arena.width_mm, 2 * std::min(c.half_x, c.half_y), 0.01 * 2 * std::min(c.half_x, c.half_y));
  EXPECT_NEAR(arena.centre_mm.x, 0, 3);
  EXPECT_NEAR(arena.centre_mm.y, 0, 3);
  EXPECT_NEAR(arena.DistanceToWall({0, 0}), std::min(c.half_x, c.half_y), 3);
  EXPECT_NEAR(arena.DistanceToWall({static_cast<float>(c.half_x) - 40, 0}), 40, 3);
  EXPECT_LT(arena.DistanceToWall({static_cast<float>(c.half_x) + 40, 0}), 0);
  EXPECT_TRUE(arena.InCentre({0, 0}, 0.5f));
  // With fraction 0.5 the offset from the centre is doubled before the outline test, so 0.6 of the
  // half side becomes 1.2 and falls outside.
  EXPECT_FALSE(arena.InCentre({static_cast<float>(0.6 * c.half_x), 0}, 0.5f));
  EXPECT_NEAR(arena.HeightAbove({0, 0, static_cast<float>(c.floor_depth - 30)}), 30, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Cages, ArenaTest,
                         testing::Values(CageCase{820, 250, 180}, CageCase{700, 200, 200}, CageCase{880, 320, 150},
                                         CageCase{650, 150, 260}));

// A tilted floor: the plane, not one depth, and heights along its normal.
TEST(ArenaPlaneTest, TiltedFloor) {
  cv::Mat background(480, 640, CV_16UC1);
  const double a = 0.05, b = -0.03, c = 800;  // Z = a X + b Y + c
  for (int r = 0; r < 480; ++r) {
    for (int col = 0; col < 640; ++col) {
      const double rx = (col - synth::kTopCamera.cx) / synth::kTopCamera.fx, ry = (r - synth::kTopCamera.cy) / synth::kTopCamera.fy;
      background.at<uint16_t>(r, col) = cv::saturate_cast<uint16_t>(c / (1 - a * rx - b * ry));
    }
  }
  Measures::Arena arena;
  std::string error;
  ASSERT_TRUE(Measures::FindArena(background, &arena, &error)) << error;
  EXPECT_NEAR(arena.a, a, 0.005);
  EXPECT_NEAR(arena.b, b, 0.005);
  EXPECT_NEAR(arena.c, c, 2);
}

// What is not a cage floor is said so, with the reason.
TEST(ArenaErrorTest, NoFloorIsNamed) {
  cv::Mat noise(480, 640, CV_16UC1);
  // Depths spread evenly over 280 values put only about 21/280 = 7.5% of the pixels in any 21 mm
  // window, below the 10% a floor needs.
  cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 610, 890);
  Measures::Arena arena;
  std::string error;
  EXPECT_FALSE(Measures::FindArena(noise, &arena, &error));
  EXPECT_NE(error.find("no cage floor found"), std::string::npos) << error;
  EXPECT_FALSE(Measures::FindArena(cv::Mat(480, 640, CV_8UC1, cv::Scalar(0)), &arena, &error));
  EXPECT_NE(error.find("16-bit"), std::string::npos) << error;
}

}  // namespace
