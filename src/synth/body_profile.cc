/*
 * Measures a body from a depth frame: pixels high enough above the floor become points in mm,
 * their principal axis gives the direction of the body, and slices along it collect height and
 * width. The result stays invalid until the last step has succeeded, so an early return hands back
 * a partly filled profile that callers must test. The averaging class relies on that flag to leave
 * such frames out.
 */
#include "synth/body_profile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace synth {
namespace {

constexpr int kMinBodyPixels = 50;

struct BodyPoint {
  double x, y, height;  // camera X, Y (mm) and height above the floor (mm)
};

std::vector<BodyPoint> BodyPoints(const cv::Mat& depth, double floor_depth, const CameraIntrinsics& camera) {
  cv::Mat z;
  // Converting to double lets one loop read both 16-bit and float frames.
  depth.convertTo(z, CV_64F);
  std::vector<BodyPoint> points;
  for (int v = 0; v < z.rows; ++v) {
    const double* row = z.ptr<double>(v);
    for (int u = 0; u < z.cols; ++u) {
      // Zero means no reading. With the floor at 820, a depth of 812 is exactly 8 mm high and is
      // dropped, while 811 is kept.
      if (row[u] <= 0 || floor_depth - row[u] <= kProfileMinHeight) continue;
      points.push_back({(u - camera.cx) * row[u] / camera.fx, (v - camera.cy) * row[u] / camera.fy,
                        floor_depth - row[u]});
    }
  }
  return points;
}

// 5th to 95th percentile range of the values (reordered).
double PercentileSpread(std::vector<double>* values) {
  if (values->empty()) return 0;
  const auto at = [values](double q) {
    // The index is rounded down: eleven values give index 9 for 0.95 and index 0 for 0.05. Each
    // nth_element call puts the right value at its index whatever order the call before it left.
    auto it = values->begin() + static_cast<long>(q * (values->size() - 1));
    std::nth_element(values->begin(), it, values->end());
    return *it;
  };
  return at(0.95) - at(0.05);
}

}  // namespace

BodyProfile MeasureBodyProfile(const cv::Mat& depth, double floor_depth, const cv::Point2d& nose_dir,
                               const CameraIntrinsics& camera) {
  BodyProfile profile;
  const std::vector<BodyPoint> points = BodyPoints(depth, floor_depth, camera);
  profile.pixels = static_cast<int>(points.size());
  // The pixel count is already set here, but valid is still false.
  if (profile.pixels < kMinBodyPixels) return profile;

  // Principal axis of the body's floor footprint, turned towards the nose.
  cv::Mat data(profile.pixels, 2, CV_64F);
  for (int i = 0; i < profile.pixels; ++i) {
    data.at<double>(i, 0) = points[i].x;
    data.at<double>(i, 1) = points[i].y;
  }
  cv::PCA pca(data, cv::noArray(), cv::PCA::DATA_AS_ROW, 1);
  cv::Point2d axis(pca.eigenvectors.at<double>(0, 0), pca.eigenvectors.at<double>(0, 1));
  // The sign of a principal axis is arbitrary. Flipping it towards the nose makes slice 0 the rump
  // end.
  if (axis.dot(nose_dir) < 0) axis = -axis;
  const cv::Point2d across(-axis.y, axis.x);

  std::vector<double> along(points.size());
  for (size_t i = 0; i < points.size(); ++i) along[i] = axis.x * points[i].x + axis.y * points[i].y;
  const auto [lo, hi] = std::minmax_element(along.begin(), along.end());
  const double start = *lo;
  profile.length_mm = *hi - *lo;
  // Keeps the slice formula below from dividing by zero.
  if (profile.length_mm <= 0) return profile;

  std::array<double, kProfileSlices> sum{}, lo_across{}, hi_across{};
  std::array<int, kProfileSlices> count{};
  // Start values beyond any real coordinate, so the first point in a slice replaces both.
  lo_across.fill(1e9);
  hi_across.fill(-1e9);
  for (size_t i = 0; i < points.size(); ++i) {
    // On a 55 mm body, a point 30 mm from the rump end gives 10 x 30 / 55 = 5.45, slice 5. The
    // farthest point gives exactly 10 and is moved into slice 9.
    const int slice = std::min(kProfileSlices - 1, static_cast<int>(kProfileSlices * (along[i] - start) /
                                                                     profile.length_mm));
    const double a = across.x * points[i].x + across.y * points[i].y;
    sum[slice] += points[i].height;
    ++count[slice];
    lo_across[slice] = std::min(lo_across[slice], a);
    hi_across[slice] = std::max(hi_across[slice], a);
  }
  for (int s = 0; s < kProfileSlices; ++s) {
    // A gap along the body makes the whole profile invalid, even though earlier slices are already
    // filled.
    if (count[s] == 0) return profile;
    profile.height_mm[s] = sum[s] / count[s];
    profile.width_mm[s] = hi_across[s] - lo_across[s];
  }
  std::vector<double> rump_across, nose_across;
  for (size_t i = 0; i < points.size(); ++i) {
    const double a = across.x * points[i].x + across.y * points[i].y;
    // A quarter covers two and a half slices, so it is gathered from the points again.
    if (along[i] - start < 0.25 * profile.length_mm) rump_across.push_back(a);
    if (along[i] - start > 0.75 * profile.length_mm) nose_across.push_back(a);
  }
  profile.rump_quarter_spread_mm = PercentileSpread(&rump_across);
  profile.nose_quarter_spread_mm = PercentileSpread(&nose_across);
  profile.valid = true;
  return profile;
}

void BodyProfileMean::Add(const BodyProfile& profile) {
  if (!profile.valid) return;
  ++count_;
  // A tie does not count as narrower.
  if (profile.nose_quarter_spread_mm < profile.rump_quarter_spread_mm) ++nose_narrower_;
  sum_.length_mm += profile.length_mm;
  sum_.pixels += profile.pixels;
  sum_.rump_quarter_spread_mm += profile.rump_quarter_spread_mm;
  sum_.nose_quarter_spread_mm += profile.nose_quarter_spread_mm;
  for (int s = 0; s < kProfileSlices; ++s) {
    sum_.height_mm[s] += profile.height_mm[s];
    sum_.width_mm[s] += profile.width_mm[s];
  }
}

BodyProfile BodyProfileMean::Mean() const {
  BodyProfile mean;
  if (count_ == 0) return mean;
  mean.valid = true;
  mean.length_mm = sum_.length_mm / count_;
  // Integer division drops the fraction: 301 pixels over two frames give 150.
  mean.pixels = sum_.pixels / count_;
  mean.rump_quarter_spread_mm = sum_.rump_quarter_spread_mm / count_;
  mean.nose_quarter_spread_mm = sum_.nose_quarter_spread_mm / count_;
  for (int s = 0; s < kProfileSlices; ++s) {
    mean.height_mm[s] = sum_.height_mm[s] / count_;
    mean.width_mm[s] = sum_.width_mm[s] / count_;
  }
  return mean;
}

}  // namespace synth
