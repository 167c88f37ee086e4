#include "localization/thin_parts.h"

#include <vector>

#include <gtest/gtest.h>

#include "localization/localizer.h"
#include "model/depth_image.h"

namespace {

constexpr int kFrameRows = 80;
constexpr int kFrameCols = 200;
const cv::Rect kBody(20, 30, 30, 25);  // 750 px²: a mouse to the extraction

// Fills `box` with depths that vary per pixel, so a lost or moved pixel shows.
void Paint(cv::Mat& frame, const cv::Rect& box) {
  for (int r = box.y; r < box.y + box.height; ++r)
    for (int c = box.x; c < box.x + box.width; ++c)
      frame.at<uint16_t>(r, c) = static_cast<uint16_t>(650 + (r * 7 + c) % 100);
}

// The pixels as an image of the frame's size, kBkgDepth elsewhere.
cv::Mat ImageOf(const ThinParts& parts) {
  cv::Mat image(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(kBkgDepth));
  for (const DepthPixel& p : parts) image.at<uint16_t>(p.row, p.col) = p.depth;
  return image;
}

// A body and 2-pixel-wide lines, which the extraction's opening drops: those
// that touch the body (or each other, corners included) come back as thin
// parts as far as kThinPartMarginPx past the body's box; the others do not.
TEST(ThinPartsTest, WhatTheOpeningCutOffTheMouseComesBack) {
  const int right = kBody.x + kBody.width;  // first column past the body
  const struct {
    const char* what;
    std::vector<cv::Rect> lines;
    cv::Rect expected;  // the lines' pixels that come back (one rectangle or none)
    int expected_count;
  } cases[] = {
      {"a tail from the rump", {cv::Rect(right, 40, 30, 2)}, cv::Rect(right, 40, 30, 2), 60},
      {"a tail in two pieces joined at a corner",
       {cv::Rect(right, 40, 15, 2), cv::Rect(right + 15, 42, 15, 2)},
       cv::Rect(right, 40, 30, 4),
       60},
      {"a tail beyond a one-pixel break", {cv::Rect(right, 40, 10, 2), cv::Rect(right + 11, 40, 19, 2)},
       cv::Rect(right, 40, 10, 2), 20},
      {"a line apart from the body", {cv::Rect(right + 5, 40, 30, 2)}, cv::Rect(), 0},
      {"a tail longer than the margin", {cv::Rect(right, 40, 100, 2)},
       cv::Rect(right, 40, kThinPartMarginPx, 2), 2 * kThinPartMarginPx},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat frame(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(kBkgDepth));
    Paint(frame, kBody);
    for (const cv::Rect& line : c.lines) Paint(frame, line);
    cv::Rect box;
    Localizer localizer(kFrameRows, kFrameCols);
    const std::unique_ptr<cv::Mat> mouse =
        localizer.ExtractRegion(std::make_unique<cv::Mat>(frame.clone()), Localizer::kMinMouseArea, box, nullptr);
    ASSERT_EQ(box, kBody);

    const ThinParts list = ThinPartsOf(frame, *mouse, box);
    ASSERT_EQ(list.size(), static_cast<size_t>(c.expected_count));
    const cv::Mat parts = ImageOf(list);
    cv::Mat expected(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(kBkgDepth));
    for (const cv::Rect& line : c.lines) {
      const cv::Rect back = line & c.expected;
      if (!back.empty()) frame(back).copyTo(expected(back));
    }
    EXPECT_EQ(cv::countNonZero(parts != expected), 0);
  }
}

TEST(ThinPartsTest, NothingWithoutAMouse) {
  cv::Mat frame(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(kBkgDepth));
  Paint(frame, cv::Rect(60, 40, 30, 2));
  const cv::Mat no_mouse(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(kBkgDepth));
  for (const cv::Rect& box : {cv::Rect(), cv::Rect(55, 35, 10, 10)}) {
    EXPECT_TRUE(ThinPartsOf(frame, no_mouse, box).empty()) << box;
  }
}

}  // namespace
