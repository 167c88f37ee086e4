#include "orientation/mouse_shape_testutil.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace testing_util {

namespace {

// Per tenth of the body, rump to nose (mm): a real mouse's profile, its head
// end a little more marked than in the mean over a session's frames (which
// blurs the ends: 10, 20, 25 ... 24, 19, 9 mm wide and 20, 19, 22 ... 23,
// 21, 16 mm high), as single frames show it.
constexpr float kWidth[10] = {12, 22, 27, 29, 29, 28, 26, 22, 16, 8};
constexpr float kHeight[10] = {20, 21, 23, 24, 25, 25, 24, 22, 19, 14};
constexpr float kLength = 55;

// The profile at position x in tenths (0..10), linear between tenth centres.
float Profile(const float* tenths, float x) {
  const float at = std::clamp(x - 0.5f, 0.0f, 9.0f);
  const int i = std::min(static_cast<int>(at), 8);
  return tenths[i] + (at - i) * (tenths[i + 1] - tenths[i]);
}

}  // namespace

Orientation::Intrinsics TestCamera() {
  const double matrix[9] = {583.2829786373293, 0, 320, 0, 579.4112549695428, 240, 0, 0, 1};
  return Orientation::Intrinsics::FromMatrix(matrix);
}

cv::Mat RenderMouse(const MouseShape& shape, cv::Rect* box) {
  const Orientation::Intrinsics camera = TestCamera();
  cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(kNotMouse));
  const cv::Point2f head(std::cos(shape.heading), std::sin(shape.heading));
  const cv::Point2f left(head.y, -head.x);
  const float length = kLength * shape.scale;
  const float mm_per_px = shape.floor_mm / static_cast<float>(camera.fx);
  for (int r = 0; r < depth.rows; ++r) {
    for (int c = 0; c < depth.cols; ++c) {
      const cv::Point2f d = camera.ToFloor(static_cast<float>(c), static_cast<float>(r), shape.floor_mm) - shape.centre_mm;
      const float along = d.dot(head), across = d.dot(left);
      float height = 0;
      if (std::fabs(along) <= length / 2) {
        const float x = 10 * (along + length / 2) / length;
        const float half = 0.5f * shape.scale * Profile(kWidth, x);
        if (std::fabs(across) > half) continue;
        const float dome = std::sqrt(1 - (across / half) * (across / half));
        height = shape.scale * Profile(kHeight, x) * (0.6f + 0.4f * dome);
      } else if (along < -length / 2 && along > -length / 2 - shape.tail_mm &&
                 std::fabs(across) / mm_per_px < shape.tail_px / 2) {
        height = shape.tail_height_mm;
      } else {
        continue;
      }
      depth.at<uint16_t>(r, c) = static_cast<uint16_t>(std::lround(shape.floor_mm - height));
    }
  }
  cv::Mat mask = depth != kNotMouse;
  *box = cv::boundingRect(mask);
  return depth;
}

cv::Mat FloorDepth(const MouseShape& shape) {
  return cv::Mat(480, 640, CV_16UC1, cv::Scalar(static_cast<uint16_t>(std::lround(shape.floor_mm))));
}

}  // namespace testing_util
