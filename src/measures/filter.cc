/*
 * Turns a joint's noisy track into a clean one and does so for every tracked joint of a recording.
 * FilterJoints loads one joint at a time into a point array and a valid array, FilterTrack drops
 * outliers, fills gaps and smooths in place, and the result goes into a copy of the rows. The
 * valid flags link the steps, so their order matters: an outlier has to be gone before gaps are
 * filled, or it would become an end point of the interpolation. Frame numbers must rise from row
 * to row.
 */
#include "measures/filter.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "estimation/frames.h"

namespace Measures {

namespace {

// Reorders the vector and needs at least one value. With an even count it returns the upper of the
// two middle values: 3 for {1, 2, 3, 4}.
double Median(std::vector<double>* values) {
  auto mid = values->begin() + values->size() / 2;
  std::nth_element(values->begin(), mid, values->end());
  return *mid;
}

// Component-wise median of the kept samples among rows [begin, end), and the
// median of their frames; false if fewer than two.
bool SideMedian(const std::vector<int>& frames, const std::vector<cv::Point3d>& p, const std::vector<bool>& valid,
                size_t begin, size_t end, double* frame, cv::Point3d* median) {
  std::vector<double> ts, xs, ys, zs;
  for (size_t k = begin; k < end; ++k) {
    if (valid[k]) ts.push_back(frames[k]), xs.push_back(p[k].x), ys.push_back(p[k].y), zs.push_back(p[k].z);
  }
  if (ts.size() < 2) return false;
  *frame = Median(&ts);
  *median = cv::Point3d(Median(&xs), Median(&ys), Median(&zs));
  return true;
}

// Step 2: drops the samples far from where their neighbours put them: the
// line through the medians of the samples before and of those after (a
// median keeps a steady motion's positions, so a running mouse is not cut).
// A sample without two kept neighbours on each side is kept.
void DropOutliers(const std::vector<int>& frames, const FilterOptions& options, const std::vector<cv::Point3d>& p,
                  std::vector<bool>* valid) {
  if (options.outlier_mm <= 0) return;
  const size_t n = p.size();
  // Verdicts go into a copy, so dropping one sample does not change the neighbours by which later
  // ones are judged.
  std::vector<bool> keep = *valid;
  size_t lo = 0, hi = 0;  // the window: rows within outlier_window frames of row i
  for (size_t i = 0; i < n; ++i) {
    while (frames[i] - frames[lo] > options.outlier_window) ++lo;
    while (hi < n && frames[hi] - frames[i] <= options.outlier_window) ++hi;
    if (!(*valid)[i]) continue;
    double t_before, t_after;
    cv::Point3d before, after;
    if (!SideMedian(frames, p, *valid, lo, i, &t_before, &before) ||
        !SideMedian(frames, p, *valid, i + 1, hi, &t_after, &after)) {
      continue;
    }
    // With rising frames t_after exceeds t_before, so the division is sound. For frame 40 with all
    // neighbours kept and a window of 5, the medians lie at frames 37 and 43, t is 3/6 = 0.5, and
    // the sample is compared with their midpoint.
    const double t = (frames[i] - t_before) / (t_after - t_before);
    if (cv::norm(p[i] - (before + (after - before) * t)) > options.outlier_mm) keep[i] = false;
  }
  *valid = keep;
}

// Step 3: fills gaps of up to max_gap frames between kept samples linearly.
void FillGaps(const std::vector<int>& frames, int max_gap, std::vector<cv::Point3d>* p, std::vector<bool>* valid) {
  int last = -1;
  for (int i = 0; i < static_cast<int>(p->size()); ++i) {
    if (!(*valid)[i]) continue;
    // Kept samples at frames 49 and 55 leave 55 - 49 - 1 = 5 missing frames. A longer gap stays
    // wholly empty, as do gaps at either end of the track, which lack a sample on one side.
    if (last >= 0 && i - last > 1 && frames[i] - frames[last] - 1 <= max_gap) {
      const double span = frames[i] - frames[last];
      for (int k = last + 1; k < i; ++k) {
        // Weighted by frame number rather than row index, so rows absent from the recording do not
        // skew the line.
        const double t = (frames[k] - frames[last]) / span;
        (*p)[k] = (*p)[last] * (1 - t) + (*p)[i] * t;
        (*valid)[k] = true;
      }
    }
    last = i;
  }
}

// Step 4 on one run [begin, end) of consecutive frames.
void SmoothRun(const FilterOptions& options, int begin, int end, std::vector<cv::Point3d>* p) {
  const int length = end - begin;
  // A short run shrinks the window: 5 frames with window 13 give half = 2. A run of 1 or 2 frames
  // gives half = 0 and is left as it is.
  const int half = std::min(options.sg_window / 2, (length - 1) / 2);
  const int order = std::min(options.sg_order, 2 * half);
  if (half < 1 || order >= 2 * half + 1) return;
  std::vector<std::vector<double>> weights;  // per offset of the frame within its window
  for (int at = -half; at <= half; ++at) weights.push_back(SavitzkyGolayWeights(half, order, at));
  // The points are overwritten as the loop advances, while later windows still need the unsmoothed
  // values.
  const std::vector<cv::Point3d> raw(p->begin() + begin, p->begin() + end);
  for (int i = 0; i < length; ++i) {
    // Near an end the window stops moving and the weights go off-centre instead. With length 20
    // and half 6, i = 2 uses centre 6, rows 0..12 and the weights for offset -4.
    const int centre = std::clamp(i, half, length - 1 - half);
    const std::vector<double>& w = weights[i - centre + half];
    cv::Point3d sum(0, 0, 0);
    for (int k = -half; k <= half; ++k) sum += raw[centre + k] * w[k + half];
    (*p)[begin + i] = sum;
  }
}

cv::Point3d ToPoint(const cv::Point3f& p) { return cv::Point3d(p.x, p.y, p.z); }

}  // namespace

std::string CheckFilterOptions(const FilterOptions& o) {
  // The negated comparisons here and below also refuse NaN, which would pass a plain "below 0"
  // test.
  if (!(o.likelihood_min >= 0 && o.likelihood_min <= 1)) {
    return cv::format("likelihood cut-off %g is outside 0..1", o.likelihood_min);
  }
  if (!(o.outlier_mm >= 0)) return cv::format("outlier distance %g mm is negative", o.outlier_mm);
  if (o.outlier_window < 1) return cv::format("outlier window %d is below 1 frame", o.outlier_window);
  if (o.max_gap < 0) return cv::format("longest filled gap %d is negative", o.max_gap);
  if (o.sg_window < 1 || o.sg_window % 2 == 0) return cv::format("smoothing window %d is not odd and positive", o.sg_window);
  // The order stays below the window so that the fit has no more coefficients than samples. Window
  // 1 is exempt because smoothing is then off.
  if (o.sg_order < 0 || (o.sg_window > 1 && o.sg_order >= o.sg_window)) {
    return cv::format("smoothing order %d must lie in 0..window-1 (window %d)", o.sg_order, o.sg_window);
  }
  return "";
}

// The fitted value is linear in the samples, so the weights depend on the offsets alone and serve
// all three coordinates. With half 1 and order 1, offset 0 gives 1/3, 1/3, 1/3 and offset 1 gives
// -1/6, 1/3, 5/6. The order must not exceed 2 * half.
std::vector<double> SavitzkyGolayWeights(int half, int order, int at) {
  const int n = 2 * half + 1;
  cv::Mat a(n, order + 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k <= order; ++k) a.at<double>(i, k) = std::pow(i - half, k);
  }
  cv::Mat e(1, order + 1, CV_64F);
  for (int k = 0; k <= order; ++k) e.at<double>(0, k) = std::pow(at, k);
  // value at `at` = e (A^T A)^-1 A^T y
  const cv::Mat w = e * (a.t() * a).inv(cv::DECOMP_SVD) * a.t();
  return std::vector<double>(w.begin<double>(), w.end<double>());
}

void FilterTrack(const std::vector<int>& frames, const FilterOptions& options, std::vector<cv::Point3d>* points,
                 std::vector<bool>* valid, std::vector<bool>* filled) {
  DropOutliers(frames, options, *points, valid);
  // Remembered before filling, to tell measured samples from interpolated ones afterwards.
  const std::vector<bool> kept = *valid;
  for (size_t i = 0; i < points->size(); ++i) {
    if (!(*valid)[i]) (*points)[i] = cv::Point3d(NAN, NAN, NAN);
  }
  FillGaps(frames, options.max_gap, points, valid);
  if (filled != nullptr) {
    filled->assign(valid->size(), false);
    for (size_t i = 0; i < valid->size(); ++i) (*filled)[i] = (*valid)[i] && !kept[i];
  }
  if (options.sg_window <= 1) return;
  const int n = static_cast<int>(points->size());
  for (int begin = 0; begin < n;) {
    if (!(*valid)[begin]) {
      ++begin;
      continue;
    }
    int end = begin + 1;
    while (end < n && (*valid)[end] && frames[end] == frames[end - 1] + 1) ++end;
    // A run also ends where frame numbers skip, even between adjacent rows, because the weights
    // assume samples one frame apart.
    SmoothRun(options, begin, end, points);
    begin = end;
  }
}

std::vector<Tracking::TrackedFrame> FilterJoints(const std::vector<Tracking::TrackedFrame>& rows,
                                                 const FilterOptions& options) {
  std::vector<Tracking::TrackedFrame> out = rows;
  std::vector<int> frames;
  for (const auto& row : rows) frames.push_back(row.frame);
  const cv::Mat intrinsics(3, 3, CV_64F, const_cast<double*>(kIntrinsicMat));
  std::vector<cv::Point3d> points(rows.size());
  std::vector<bool> valid(rows.size()), filled;
  for (int j = 0; j < kTopJointNum; ++j) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const Tracking::JointSample& s = rows[i].joints[j];
      valid[i] = rows[i].has_mouse && s.found && s.likelihood >= options.likelihood_min &&
                 std::isfinite(s.camera_mm.x) && std::isfinite(s.camera_mm.y) && std::isfinite(s.camera_mm.z);
      points[i] = ToPoint(s.camera_mm);
    }
    FilterTrack(frames, options, &points, &valid, &filled);
    for (size_t i = 0; i < rows.size(); ++i) {
      Tracking::JointSample& s = out[i].joints[j];
      s.found = valid[i];
      s.likelihood = valid[i] && !filled[i] ? rows[i].joints[j].likelihood : 0.0f;
      // A dropped joint keeps its raw position and pixel in the copy; only found and likelihood
      // show that it is gone, so readers must test found first.
      if (!valid[i]) continue;
      s.camera_mm = cv::Point3f(points[i]);
      cv::Point2f pixel;
      const Ogre::Vector3 pos(s.camera_mm.x, s.camera_mm.y, s.camera_mm.z);
      if (Toolbox::ProjectPosToPixel(intrinsics, pos, &pixel)) s.pixel = pixel;
    }
  }
  // Recomputed because filling can give joints to a row that had no mouse, and dropping can take
  // the last one away.
  for (auto& row : out) {
    row.has_mouse = std::any_of(std::begin(row.joints), std::end(row.joints), [](const auto& s) { return s.found; });
  }
  return out;
}

}  // namespace Measures
