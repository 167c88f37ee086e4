#include "measures/filter.h"

#include <cmath>

#include <gtest/gtest.h>

#include "measures/measures.h"
#include "measures/measures_testutil.h"
#include "measures/time_base.h"

namespace {

// The weights reproduce any polynomial up to their order, at every offset
// (the ends of a run use the off-centre ones).
TEST(FilterTest, SavitzkyGolayKeepsPolynomials) {
  for (int half : {2, 4}) {
    for (int order : {1, 2, 3}) {
      for (int at = -half; at <= half; ++at) {
        const std::vector<double> w = Measures::SavitzkyGolayWeights(half, order, at);
        ASSERT_EQ(static_cast<int>(w.size()), 2 * half + 1);
        double sum = 0;
        for (int k = -half; k <= half; ++k) {
          const double t = k;
          sum += w[k + half] * (1.5 - 2 * t + (order >= 2 ? 0.3 * t * t : 0) + (order >= 3 ? 0.05 * t * t * t : 0));
        }
        const double t = at;
        const double expected = 1.5 - 2 * t + (order >= 2 ? 0.3 * t * t : 0) + (order >= 3 ? 0.05 * t * t * t : 0);
        EXPECT_NEAR(sum, expected, 1e-9) << "half " << half << " order " << order << " at " << at;
      }
    }
  }
}

// A steady walk with outliers of full likelihood, low-likelihood samples and
// gaps: outliers and weak samples go, the short gap is filled on the line, the
// long one stays empty, and what is kept lies on the walk.
TEST(FilterTest, OutliersAndGaps) {
  const int n = 120;
  std::vector<int> frames(n);
  std::vector<cv::Point3d> points(n), truth(n);
  std::vector<bool> valid(n, true);
  for (int i = 0; i < n; ++i) {
    frames[i] = i;
    truth[i] = points[i] = cv::Point3d(-100 + 4.0 * i, 20 + 0.5 * i, 780);
  }
  for (int i : {10, 33, 34, 80}) points[i] += cv::Point3d(60, -45, -30);  // outliers
  for (int i = 50; i < 55; ++i) valid[i] = false;                          // a short gap
  for (int i = 90; i < 110; ++i) valid[i] = false;                         // a long one
  Measures::FilterOptions options;
  std::vector<bool> filled;
  Measures::FilterTrack(frames, options, &points, &valid, &filled);
  for (int i = 0; i < n; ++i) {
    const bool long_gap = i >= 90 && i < 110;
    EXPECT_EQ(valid[i], !long_gap) << i;
    EXPECT_EQ(filled[i], i == 10 || i == 33 || i == 34 || i == 80 || (i >= 50 && i < 55)) << i;
    if (valid[i]) {
      EXPECT_LT(cv::norm(points[i] - truth[i]), 1e-6) << i;
    }
  }
}

// Noise is smoothed without slowing a running mouse; the raw rows stay as they were.
TEST(FilterTest, SmoothingKeepsSpeed) {
  cv::RNG rng(7);
  std::vector<Tracking::TrackedFrame> rows, truth;
  const float speed = 400;  // mm/s, a run
  for (int f = 0; f < 150; ++f) {
    const float x = -280 + speed * static_cast<float>(Measures::FrameTime(f)) * 0.9f, y = 30;
    truth.push_back(testing_util::MakeRow(f, x, y, 0));
    Tracking::TrackedFrame noisy = truth.back();
    for (auto& j : noisy.joints) j.camera_mm += cv::Point3f(rng.gaussian(1.5), rng.gaussian(1.5), rng.gaussian(1.5));
    rows.push_back(noisy);
  }
  const std::vector<Tracking::TrackedFrame> before = rows;
  const auto filtered = Measures::FilterJoints(rows, Measures::FilterOptions());
  EXPECT_EQ(rows[5].joints[0].camera_mm, before[5].joints[0].camera_mm);
  double raw_error = 0, filtered_error = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    raw_error += cv::norm(rows[i].joints[0].camera_mm - truth[i].joints[0].camera_mm);
    filtered_error += cv::norm(filtered[i].joints[0].camera_mm - truth[i].joints[0].camera_mm);
    EXPECT_TRUE(filtered[i].joints[0].found);
  }
  EXPECT_LT(filtered_error, 0.7 * raw_error);
  const auto m = Measures::ComputeMeasures(filtered, {}, nullptr, Measures::MeasureOptions());
  std::vector<double> speeds;
  for (const auto& f : m) speeds.push_back(f.speed_mm_s);
  std::nth_element(speeds.begin(), speeds.begin() + speeds.size() / 2, speeds.end());
  EXPECT_NEAR(speeds[speeds.size() / 2], 0.9 * speed, 0.02 * 0.9 * speed);
}

TEST(FilterTest, OptionsOutOfRangeAreNamed) {
  struct Case {
    void (*set)(Measures::FilterOptions*);
    const char* words;
  };
  const Case cases[] = {
      {[](Measures::FilterOptions* o) { o->likelihood_min = 1.5f; }, "cut-off 1.5"},
      {[](Measures::FilterOptions* o) { o->sg_window = 8; }, "window 8"},
      {[](Measures::FilterOptions* o) { o->sg_order = o->sg_window; }, "order 13"},
      {[](Measures::FilterOptions* o) { o->max_gap = -1; }, "gap -1"},
      {[](Measures::FilterOptions* o) { o->outlier_window = 0; }, "outlier window 0"},
  };
  for (const Case& c : cases) {
    Measures::FilterOptions o;
    c.set(&o);
    EXPECT_NE(Measures::CheckFilterOptions(o).find(c.words), std::string::npos) << c.words;
  }
  EXPECT_EQ(Measures::CheckFilterOptions(Measures::FilterOptions()), "");
}

}  // namespace
