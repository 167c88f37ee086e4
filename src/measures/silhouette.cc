/*
 * Turns the mouse's depth pixels inside its box into an area, a width and a back height. One pass
 * converts pixels to millimetres, sums area-weighted first and second moments and collects
 * heights; the moments then give the width, the largest heights the back. Unusable input or a box
 * without mouse pixels returns the default result, with valid false.
 */
#include "measures/silhouette.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimation/frames.h"
#include "model/depth_image.h"

namespace Measures {

Silhouette MeasureSilhouette(const cv::Mat& mouse_depth, const cv::Rect& box, const cv::Mat& background) {
  Silhouette s;
  const cv::Rect roi = box & cv::Rect(0, 0, mouse_depth.cols, mouse_depth.rows);
  if (roi.area() <= 0 || mouse_depth.type() != CV_16UC1 || background.size() != mouse_depth.size() ||
      background.type() != CV_16UC1) {
    return s;
  }
  const double fx = kIntrinsicMat[0], fy = kIntrinsicMat[4], cx = kIntrinsicMat[2], cy = kIntrinsicMat[5];
  double area = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  std::vector<float> heights;
  heights.reserve(roi.area());
  for (int r = roi.y; r < roi.y + roi.height; ++r) {
    const uint16_t* depth = mouse_depth.ptr<uint16_t>(r);
    const uint16_t* floor = background.ptr<uint16_t>(r);
    for (int c = roi.x; c < roi.x + roi.width; ++c) {
      const uint16_t z = depth[c];
      if (z == kBkgDepth || z == 0) continue;
      const double w = (z / fx) * (z / fy);  // the pixel's footprint at its depth
      const double x = (c - cx) * z / fx, y = (r - cy) * z / fy;
      area += w;
      sx += w * x, sy += w * y;
      sxx += w * x * x, syy += w * y * y, sxy += w * x * y;
      heights.push_back(static_cast<float>(floor[c]) - z);
    }
  }
  // Also keeps the divisions by area below from dividing by zero.
  if (heights.empty()) return s;
  const double mx = sx / area, my = sy / area;
  const double vxx = sxx / area - mx * mx, vyy = syy / area - my * my, vxy = sxy / area - mx * my;
  // Smaller eigenvalue of the 2 x 2 covariance: the variance across the body.
  const double minor = 0.5 * (vxx + vyy) - std::sqrt(0.25 * (vxx - vyy) * (vxx - vyy) + vxy * vxy);
  // The mean of the highest tenth rather than one percentile: smooth in the
  // depth's millimetre steps, and not a single noisy pixel.
  auto top = heights.begin() + static_cast<long>(0.9 * (heights.size() - 1));
  // A partition is enough, no full sort: from top on lie the largest values. With 101 heights top
  // is index 90 and 11 values are averaged.
  std::nth_element(heights.begin(), top, heights.end());
  double top_sum = 0;
  for (auto it = top; it != heights.end(); ++it) top_sum += *it;
  s.valid = true;
  s.area_mm2 = static_cast<float>(area);
  // Four standard deviations span the full minor axis of a uniformly filled ellipse. Rounding can
  // push the variance of a very thin region just below zero, hence the clamp.
  s.width_mm = static_cast<float>(4.0 * std::sqrt(std::max(0.0, minor)));
  s.back_height_mm = static_cast<float>(std::max(0.0, top_sum / (heights.end() - top)));
  return s;
}

}  // namespace Measures
