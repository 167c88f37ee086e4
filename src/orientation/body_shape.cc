#include "orientation/body_shape.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace Orientation {

namespace {

constexpr int kMinBodyPixels = 30;
// The opening that cuts off protrusions: about a third of the body's width
// (an elliptic region's standard deviation across its axis is width / 4), the
// nearest odd size within these. A tail that the extraction's 3 x 3 opening leaves is 3-6 pixels wide.
constexpr int kMinOpening = 5;
constexpr int kMaxOpening = 11;

// 255 where the mouse is, inside roi, with `pad` empty pixels on every side.
cv::Mat RegionMask(const cv::Mat& depth, uint16_t not_mouse, const cv::Rect& roi, int pad) {
  cv::Mat mask(roi.height + 2 * pad, roi.width + 2 * pad, CV_8UC1, cv::Scalar(0));
  for (int r = 0; r < roi.height; ++r) {
    const uint16_t* in = depth.ptr<uint16_t>(roi.y + r) + roi.x;
    uint8_t* out = mask.ptr<uint8_t>(r + pad) + pad;
    for (int c = 0; c < roi.width; ++c) out[c] = in[c] != not_mouse && in[c] != 0 ? 255 : 0;
  }
  return mask;
}

int OpeningSize(const cv::Mat& mask) {
  const cv::Moments m = cv::moments(mask, true);
  if (m.m00 <= 0) return kMinOpening;
  const double half_sum = 0.5 * (m.mu20 + m.mu02);
  const double root = std::sqrt(0.25 * (m.mu20 - m.mu02) * (m.mu20 - m.mu02) + m.mu11 * m.mu11);
  const double minor_sd = std::sqrt(std::max(0.0, (half_sum - root) / m.m00));
  const double third = 4 * minor_sd / 3;
  const int size = 2 * static_cast<int>(std::lround((third - 1) / 2)) + 1;
  return std::clamp(size, kMinOpening, kMaxOpening);
}

struct Sample {
  cv::Point2f floor;  // mm
  float height;       // mm above the floor
  bool in_body;       // kept by the opening
};

// Floor depth used where the floor image knows nothing: the median of what it
// knows under the body, or the body's deepest pixel.
float FallbackFloor(const cv::Mat& depth, const cv::Mat& floor, const cv::Mat& body, const cv::Rect& roi, int pad) {
  std::vector<float> known;
  float deepest = 0;
  for (int r = 0; r < roi.height; ++r) {
    const uint8_t* in_body = body.ptr<uint8_t>(r + pad) + pad;
    for (int c = 0; c < roi.width; ++c) {
      if (!in_body[c]) continue;
      deepest = std::max(deepest, static_cast<float>(depth.at<uint16_t>(roi.y + r, roi.x + c)));
      if (!floor.empty() && floor.at<uint16_t>(roi.y + r, roi.x + c) > 0) {
        known.push_back(floor.at<uint16_t>(roi.y + r, roi.x + c));
      }
    }
  }
  if (known.empty()) return deepest;
  std::nth_element(known.begin(), known.begin() + known.size() / 2, known.end());
  return known[known.size() / 2];
}

// Every pixel of the region, marked whether the opening kept it.
std::vector<Sample> RegionSamples(const cv::Mat& depth, const cv::Mat& floor, const cv::Mat& region, const cv::Mat& body,
                                  const cv::Rect& roi, int pad, const Intrinsics& camera) {
  const float fallback = FallbackFloor(depth, floor, body, roi, pad);
  std::vector<Sample> samples;
  for (int r = 0; r < roi.height; ++r) {
    const uint8_t* in_region = region.ptr<uint8_t>(r + pad) + pad;
    const uint8_t* in_body = body.ptr<uint8_t>(r + pad) + pad;
    for (int c = 0; c < roi.width; ++c) {
      if (!in_region[c]) continue;
      const int row = roi.y + r, col = roi.x + c;
      const float z = depth.at<uint16_t>(row, col);
      const uint16_t below = floor.empty() ? 0 : floor.at<uint16_t>(row, col);
      const float floor_z = below > 0 ? below : fallback;
      samples.push_back({camera.ToFloor(static_cast<float>(col), static_cast<float>(row), z), floor_z - z, in_body[c] != 0});
    }
  }
  return samples;
}

// Mean depth of the region (mm).
double MeanDepth(const cv::Mat& depth, const cv::Mat& region, const cv::Rect& roi, int pad) {
  const cv::Mat inner = region(cv::Rect(pad, pad, roi.width, roi.height));
  return cv::mean(depth(roi), inner)[0];
}

// The value below which a share q of the values lie (nearest rank).
float Percentile(std::vector<float>& values, double q) {
  assert(!values.empty());
  const size_t k = static_cast<size_t>(std::lround(q * static_cast<double>(values.size() - 1)));
  std::nth_element(values.begin(), values.begin() + k, values.end());
  return values[k];
}

BodyEnd MeasureEnd(const std::vector<Sample>& samples, const std::vector<float>& along,
                   const std::vector<float>& across, float from, float to) {
  BodyEnd end;
  std::vector<float> spread;
  double height = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (along[i] < from || along[i] > to) continue;
    spread.push_back(across[i]);
    height += samples[i].height;
  }
  end.pixels = static_cast<int>(spread.size());
  if (spread.empty()) return end;
  end.height_mm = static_cast<float>(height / end.pixels);
  end.spread_mm = Percentile(spread, 0.95) - Percentile(spread, 0.05);
  return end;
}

// Centroid, principal axis and elongation of the body's samples.
void PrincipalAxis(const std::vector<Sample>& samples, BodyShape* shape) {
  double sx = 0, sy = 0, n = 0;
  for (const Sample& s : samples) {
    if (s.in_body) sx += s.floor.x, sy += s.floor.y, n += 1;
  }
  const double mx = sx / n, my = sy / n;
  double xx = 0, yy = 0, xy = 0;
  for (const Sample& s : samples) {
    if (!s.in_body) continue;
    const double dx = s.floor.x - mx, dy = s.floor.y - my;
    xx += dx * dx, yy += dy * dy, xy += dx * dy;
  }
  const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
  const double half_sum = 0.5 * (xx + yy);
  const double root = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
  shape->centre_mm = cv::Point2f(static_cast<float>(mx), static_cast<float>(my));
  shape->axis = cv::Point2f(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
  shape->elongation = half_sum - root > 0 ? static_cast<float>(std::sqrt((half_sum + root) / (half_sum - root))) : 1e3f;
}

}  // namespace

BodyShape MeasureBody(const cv::Mat& mouse_depth, uint16_t not_mouse, const cv::Rect& box, const cv::Mat& floor_depth,
                      const Intrinsics& camera) {
  assert(mouse_depth.type() == CV_16UC1);
  assert(floor_depth.empty() || (floor_depth.type() == CV_16UC1 && floor_depth.size() == mouse_depth.size()));
  BodyShape shape;
  const cv::Rect image(0, 0, mouse_depth.cols, mouse_depth.rows);
  const cv::Rect roi = box.area() > 0 ? box & image : image;
  if (roi.area() <= 0) return shape;

  const int pad = kMaxOpening;
  cv::Mat mask = RegionMask(mouse_depth, not_mouse, roi, pad);
  shape.pixels = cv::countNonZero(mask);
  if (shape.pixels < kMinBodyPixels) return shape;
  shape.opening_px = OpeningSize(mask);
  cv::Mat body;
  cv::morphologyEx(mask, body, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(shape.opening_px, shape.opening_px)));
  shape.body_pixels = cv::countNonZero(body);
  // An opening that leaves less than half the region has cut into the body
  // itself (a very small or broken region): measure the region as it is.
  if (2 * shape.body_pixels < shape.pixels) {
    body = mask;
    shape.body_pixels = shape.pixels;
    shape.opening_px = 0;
  }

  const std::vector<Sample> samples = RegionSamples(mouse_depth, floor_depth, mask, body, roi, pad, camera);
  PrincipalAxis(samples, &shape);
  std::vector<float> along(samples.size()), across(samples.size());
  const cv::Point2f normal(-shape.axis.y, shape.axis.x);
  float body_low = 1e9f, body_high = -1e9f, low = 1e9f, high = -1e9f;
  for (size_t i = 0; i < samples.size(); ++i) {
    const cv::Point2f d = samples[i].floor - shape.centre_mm;
    along[i] = d.dot(shape.axis);
    across[i] = d.dot(normal);
    low = std::min(low, along[i]), high = std::max(high, along[i]);
    if (samples[i].in_body) body_low = std::min(body_low, along[i]), body_high = std::max(body_high, along[i]);
  }
  // An end reaches as far as the region does unless something thin sticks
  // out there beyond what the opening trims off any tip (a tail): then it
  // ends where the body does.
  const float mm_per_px = static_cast<float>(MeanDepth(mouse_depth, mask, roi, pad) / camera.fx);
  const float slack = shape.opening_px * mm_per_px;
  if (high - body_high > slack) high = body_high;
  if (body_low - low > slack) low = body_low;
  shape.length_mm = high - low;
  const float quarter = 0.25f * shape.length_mm;
  shape.front = MeasureEnd(samples, along, across, high - quarter, high);
  shape.back = MeasureEnd(samples, along, across, low, low + quarter);
  shape.valid = shape.length_mm > 0;
  return shape;
}

}  // namespace Orientation
