/*
 * Collects the foreground pixels that the extracted mouse lost but that still connect to it. It
 * labels the foreground around the mouse's box, marks the labels that mouse pixels touch, then
 * gathers the marked pixels outside the mouse.
 */
#include "localization/thin_parts.h"

#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "model/depth_image.h"

ThinParts ThinPartsOf(const cv::Mat& foreground, const cv::Mat& mouse, const cv::Rect& box) {
  CV_Assert(foreground.type() == CV_16UC1 && mouse.type() == CV_16UC1 && foreground.size() == mouse.size());
  ThinParts parts;
  // The shift moves the corner out and the doubled size covers both sides: x 20, width 30 becomes
  // -28 to 97, clipped to 0.
  const cv::Rect area = (box - cv::Point(kThinPartMarginPx, kThinPartMarginPx) +
                         cv::Size(2 * kThinPartMarginPx, 2 * kThinPartMarginPx)) &
                        cv::Rect(cv::Point(0, 0), foreground.size());
  if (box.empty() || area.empty()) return parts;

  const cv::Mat near = foreground(area);
  const cv::Mat near_mouse = mouse(area);
  cv::Mat labels;
  const int label_num = cv::connectedComponents(near != kBkgDepth, labels, 8, CV_32S);
  std::vector<char> joins_mouse(label_num, 0);
  for (int r = 0; r < area.height; ++r) {
    const uint16_t* m = near_mouse.ptr<uint16_t>(r);
    const int* label = labels.ptr<int>(r);
    for (int c = 0; c < area.width; ++c) {
      if (m[c] != kBkgDepth) joins_mouse[label[c]] = 1;
    }
  }
  // Otherwise a mouse pixel off the foreground would pull in the empty surroundings.
  joins_mouse[0] = 0;  // the label of everything that is not foreground
  for (int r = 0; r < area.height; ++r) {
    const uint16_t* f = near.ptr<uint16_t>(r);
    const uint16_t* m = near_mouse.ptr<uint16_t>(r);
    const int* label = labels.ptr<int>(r);
    for (int c = 0; c < area.width; ++c) {
      if (m[c] == kBkgDepth && joins_mouse[label[c]]) parts.push_back({area.x + c, area.y + r, f[c]});
    }
  }
  return parts;
}
