// What the mouse extraction's opening cut off the mouse.
//
// The 3 x 3 opening that rids a frame of specks also takes away whatever of
// the mouse is thinner than 3 pixels: on a small mouse, the far half of a
// visible tail, and with it the tip, or the whole tail where sensor holes
// break it into pieces. ThinPartsOf gives those pixels back for the steps
// that look for a tail (estimation/tail_follow.h); the forest still sees only
// the extracted mouse, as it did in training.
#ifndef MOUSE_POSE_LOCALIZATION_THIN_PARTS_H_
#define MOUSE_POSE_LOCALIZATION_THIN_PARTS_H_

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// How far (pixels) past the mouse's box a thin part is looked for: the
// longest tail of the synthetic range, about 90 mm at the floor (1.4 mm a
// pixel), less the part of it the opening keeps.
constexpr int kThinPartMarginPx = 48;

// One pixel of a depth frame: column, row and depth (mm).
struct DepthPixel {
  int col, row;
  uint16_t depth;
};
using ThinParts = std::vector<DepthPixel>;

// foreground: the frame after background removal (CV_16UC1, kBkgDepth where
// nothing is left). mouse: the extracted mouse of that frame, box its
// bounding box. Returns, in scan order, every foreground pixel that is not in
// the mouse but joins it through foreground pixels (8-connected) within
// kThinPartMarginPx of the box; none when box is empty.
ThinParts ThinPartsOf(const cv::Mat& foreground, const cv::Mat& mouse, const cv::Rect& box);

#endif  // MOUSE_POSE_LOCALIZATION_THIN_PARTS_H_
