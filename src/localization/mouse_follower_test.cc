#include "localization/mouse_follower.h"

#include <gtest/gtest.h>

namespace {

// Frame by frame: the largest region's box and area, and whether the
// follower takes it for the mouse. Discovery above 300, kept down to 150.
TEST(MouseFollowerTest, FindsAboveTheDiscoveryAreaAndKeepsTheMouseDownToTheFloor) {
  const cv::Rect here(100, 100, 30, 20), beside(140, 100, 20, 20), far_off(400, 300, 20, 20);
  const struct {
    const char* what;
    cv::Rect box;
    double area;
    bool mouse;
  } frames[] = {
      {"an empty cage's noise is no mouse", here, 140, false},
      {"small, not found yet", here, 290, false},
      {"a juvenile finds it", here, 320, true},
      {"rearing next to the last box: kept", beside, 200, true},
      {"under the floor: not kept", beside, 140, false},
      {"small and far from the last box: not kept", far_off, 250, false},
      {"large anywhere finds it", far_off, 900, true},
  };
  MouseFollower follower(300, 150);
  for (const auto& f : frames) EXPECT_EQ(follower.Accept(f.box, f.area), f.mouse) << f.what;
}

// The floor never lies above the discovery area.
TEST(MouseFollowerTest, KeepFloorIsAtMostTheDiscoveryArea) {
  EXPECT_EQ(MouseFollower(300, 450).keep_area_min(), 300);
  EXPECT_EQ(MouseFollower(500, 150).keep_area_min(), 150);
}

}  // namespace
