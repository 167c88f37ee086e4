// Test support: depth frames of a mouse seen from above, shaped like the real
// animal's mean profile (width and height per tenth of the body, rump to
// nose: widest and highest in the middle, the head end lowest and narrowest),
// optionally with a tail behind the rump that is thin but thicker than the
// extraction's 3 x 3 opening.
#ifndef MOUSE_POSE_ORIENTATION_MOUSE_SHAPE_TESTUTIL_H_
#define MOUSE_POSE_ORIENTATION_MOUSE_SHAPE_TESTUTIL_H_

#include <cstdint>

#include <opencv2/core.hpp>

#include "orientation/floor_view.h"

namespace testing_util {

constexpr uint16_t kNotMouse = 6553;

// The product's depth camera.
Orientation::Intrinsics TestCamera();

struct MouseShape {
  cv::Point2f centre_mm{0, 0};  // floor position of the body's middle
  float heading = 0;            // radians on the floor, where the nose points
  float scale = 1;              // 1: a 55 mm body, 29 mm at its widest
  float floor_mm = 820;
  float tail_px = 0;            // width of the tail in pixels (0: none)
  float tail_mm = 40;           // its length behind the rump
  float tail_height_mm = 8;
};

// The frame (640 x 480, CV_16UC1, mm; kNotMouse off the mouse) and the mouse's box.
cv::Mat RenderMouse(const MouseShape& shape, cv::Rect* box);

// The empty cage's depth under that frame: the floor everywhere.
cv::Mat FloorDepth(const MouseShape& shape);

}  // namespace testing_util

#endif  // MOUSE_POSE_ORIENTATION_MOUSE_SHAPE_TESTUTIL_H_
