/*
 * Turns 16-bit depth into viewable pictures and scales images down to a size limit. The two
 * renderings run in opposite directions: the colour-mapped one takes its range from the caller and
 * rises with distance, while the grey one measures its maximum in a first pass over masked pixels
 * and falls with distance in a second pass over the whole image. The functions share no state.
 */
#include "display/depth_display.h"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "util/utility.h"

namespace Utility {

cv::Mat ModDepthForDisplay(const cv::Mat& depth, float near, float far) {
  CHECK_COND_MSG(depth.type() == CV_16UC1, "depth image of type %s, expected CV_16UC1 (%dx%d)",
                 GetMatType(depth).c_str(), depth.cols, depth.rows);
  // With near 500 and far 1500 the scale is 0.255 and the shift -127.5, so depth 900 becomes 102.
  const float scale = 255.0f / (far - near);
  const float shift = -near * scale;
  cv::Mat values;
  // Floats keep the values below 0 and above 255 intact until the clamps below.
  depth.convertTo(values, CV_32F);
  values = values * scale + shift;
  cv::min(values, 255.0, values);
  cv::max(values, 0.0, values);
  cv::Mat grey;
  values.convertTo(grey, CV_8U);
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  cv::Mat mapped;
  cv::applyColorMap(bgr, mapped, cv::COLORMAP_OCEAN);
  return mapped;
}

IplImage* GetDepthImageForDisplay(const IplImage* depth, const IplImage* mask) {
  // Both start values lie beyond any accepted depth. If no pixel qualifies, max_val stays -1 and
  // the second pass writes 65535 everywhere.
  int min_val = 65535;
  int max_val = -1;
  for (int r = 0; r < depth->height; ++r) {
    const auto* depth_row =
        reinterpret_cast<const unsigned short*>(depth->imageData + r * depth->widthStep);
    const auto* mask_row =
        reinterpret_cast<const unsigned short*>(mask->imageData + r * mask->widthStep);
    for (int c = 0; c < depth->width; ++c) {
      if (mask_row[c] == 0) continue;
      const int v = depth_row[c];
      if (v >= 6553) continue;
      min_val = std::min(min_val, v);
      max_val = std::max(max_val, v);
    }
  }
  printf("Min: %d MaxVal: %d\n", min_val, max_val);

  IplImage* result = cvCreateImage(cvGetSize(depth), IPL_DEPTH_16U, 1);
  for (int r = 0; r < depth->height; ++r) {
    const auto* depth_row =
        reinterpret_cast<const unsigned short*>(depth->imageData + r * depth->widthStep);
    auto* out_row = reinterpret_cast<unsigned short*>(result->imageData + r * result->widthStep);
    for (int c = 0; c < depth->width; ++c) {
      const int v = depth_row[c];
      // The mask is not consulted here, so unmasked pixels within the range are shaded too. The
      // divisor is one more than the span, which keeps it at least 1 and the farthest pixel above
      // 0: with a maximum of 1000, depth 1000 gives 65535 - 500 * 65535 / 501, truncated to 130.
      if (v >= 500 && v <= max_val) {
        const float grey = 65535.0f - (static_cast<float>(v - 500) * 65535.0f) /
                                          static_cast<float>(max_val - 499);
        out_row[c] = static_cast<unsigned short>(grey);
      } else {
        out_row[c] = 65535;
      }
    }
  }
  return result;
}

cv::Mat FitMatForDisplay(const cv::Mat& image, int limit) {
  // The returned header shares its pixels with image, so drawing into the result would change the
  // input.
  if (image.cols < limit && image.rows < limit) return image;
  // The longer side decides, so the aspect ratio is kept. A side equal to limit gives factor 1 and
  // still produces a new image.
  const float factor = static_cast<float>(limit) / static_cast<float>(std::max(image.cols, image.rows));
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(), static_cast<double>(factor), static_cast<double>(factor),
             cv::INTER_LINEAR);
  return scaled;
}

IplImage* FitIplImageForDisplay(const IplImage* image, int limit) {
  if (image->width < limit && image->height < limit) return nullptr;
  const float factor =
      static_cast<float>(limit) / static_cast<float>(std::max(image->width, image->height));
  const CvSize size = cvSize(static_cast<int>(static_cast<float>(image->width) * factor),
                             static_cast<int>(static_cast<float>(image->height) * factor));
  IplImage* scaled = cvCreateImage(size, image->depth, image->nChannels);
  cvResize(image, scaled, CV_INTER_LINEAR);
  return scaled;
}

}  // namespace Utility
