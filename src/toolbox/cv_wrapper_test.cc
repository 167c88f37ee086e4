/*
 * Checks the wrapper in two ways: exactly, by replaying a second generator with the same seed, and
 * statistically, by measuring many draws. Exact tests pin the number and order of draws, which
 * callers rely on for repeatable results. Measure reduces a point set to its moments for the
 * statistical ones. Seeds are fixed, so a run gives the same samples each time.
 */
#include "toolbox/cv_wrapper.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Point = cv::Point_<float>;

TEST(CvWrapperTest, RotatePointRad) {
  cv::RNG rng(1);
  const CvWrapper wrapper(&rng);
  struct Case {
    Point point;
    float angle;
    Point expected;
  };
  const float pi = static_cast<float>(M_PI);
  const Case cases[] = {
      {{1, 0}, pi / 2, {0, 1}},  {{1, 0}, pi, {-1, 0}},     {{0, 1}, pi / 2, {-1, 0}},
      {{2, 3}, 0, {2, 3}},       {{3, 4}, -pi / 2, {4, -3}}, {{1, 1}, pi / 4, {0, std::sqrt(2.0f)}},
  };
  // For example, (3, 4) turned by -pi/2 has s = -1 and c = 0, giving (4, -3). The tolerance is
  // needed because a float pi is not exact, so the cosine is not quite 0.
  for (const Case& c : cases) {
    const Point r = wrapper.RotatePointRad(c.point, c.angle);
    EXPECT_NEAR(r.x, c.expected.x, 1e-6f) << c.point << " by " << c.angle;
    EXPECT_NEAR(r.y, c.expected.y, 1e-6f) << c.point << " by " << c.angle;
  }
  EXPECT_EQ(rng.state, cv::RNG(1).state);  // rotation draws nothing
}

TEST(CvWrapperTest, DrawsFollowTheGeneratorInOrder) {
  cv::RNG rng(42), replay(42);
  const CvWrapper wrapper(&rng);
  const Point p = wrapper.GetGaussianPoint(Point(10, -5), Point(2, 0.5f));
  // Drawn x first, and added to the mean in double before narrowing, just as the wrapper does; the
  // exact comparison depends on both.
  const double gx = replay.gaussian(2), gy = replay.gaussian(0.5);
  EXPECT_EQ(p, Point(static_cast<float>(10 + gx), static_cast<float>(-5 + gy)));
  const Point z = wrapper.GetGaussianPoint(Point(3, 4));
  const double zx = replay.gaussian(3), zy = replay.gaussian(4);
  EXPECT_EQ(z, Point(static_cast<float>(zx), static_cast<float>(zy)));
  // A zero spread still draws, and returns the mean exactly.
  const Point mean(1.25f, -7.5f);
  EXPECT_EQ(wrapper.GetGaussianPointDeg(mean, Point(0, 0), 33), mean);
  // Steps the replay past the two draws of the zero-spread call, so that the states can match.
  replay.gaussian(0);
  replay.gaussian(0);
  EXPECT_EQ(rng.state, replay.state);
}

// Taking turns, a and b must give the same points as one wrapper on an equal generator. A wrapper
// that copied the generator or stored spare draws would fail.
TEST(CvWrapperTest, WrappersOverOneGeneratorShareItsSequence) {
  cv::RNG shared(7), alone(7);
  const CvWrapper a(&shared), b(&shared), single(&alone);
  const Point sigma(1, 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.GetGaussianPoint(sigma), single.GetGaussianPoint(sigma));
    EXPECT_EQ(b.GetGaussianPoint(sigma), single.GetGaussianPoint(sigma));
  }
}

struct Moments {
  double mean_x = 0, mean_y = 0, var_x = 0, var_y = 0, cov = 0;
};

// Needs two passes, since the spread is taken about the finished mean. It divides by n, not n - 1,
// which makes no practical difference at 40,000 points, and it expects at least one point.
Moments Measure(const std::vector<Point>& points) {
  Moments m;
  for (const Point& p : points) {
    m.mean_x += p.x;
    m.mean_y += p.y;
  }
  m.mean_x /= points.size();
  m.mean_y /= points.size();
  for (const Point& p : points) {
    m.var_x += (p.x - m.mean_x) * (p.x - m.mean_x);
    m.var_y += (p.y - m.mean_y) * (p.y - m.mean_y);
    m.cov += (p.x - m.mean_x) * (p.y - m.mean_y);
  }
  m.var_x /= points.size();
  m.var_y /= points.size();
  m.cov /= points.size();
  return m;
}

// 40,000 draws: the sample mean is within 4 standard errors, the variances
// within 3 %, the covariance near 0.
constexpr int kDraws = 40000;

TEST(CvWrapperTest, GaussianPointsHaveTheRequestedSpread) {
  cv::RNG rng(2024);
  const CvWrapper wrapper(&rng);
  const Point mean(30, -12), sigma(4, 1.5f);
  std::vector<Point> around, centred;
  for (int i = 0; i < kDraws; ++i) {
    around.push_back(wrapper.GetGaussianPoint(mean, sigma));
    centred.push_back(wrapper.GetGaussianPoint(sigma) + mean);
  }
  // With sigma (4, 1.5) and sqrt(40000) = 200, the means may be off by 0.08 and 0.03, the
  // variances 16 and 2.25 by 0.48 and 0.0675, and the covariance by 0.18.
  for (const std::vector<Point>* points : {&around, &centred}) {
    const Moments m = Measure(*points);
    EXPECT_NEAR(m.mean_x, mean.x, 4 * sigma.x / std::sqrt(kDraws));
    EXPECT_NEAR(m.mean_y, mean.y, 4 * sigma.y / std::sqrt(kDraws));
    EXPECT_NEAR(m.var_x, sigma.x * sigma.x, 0.03 * sigma.x * sigma.x);
    EXPECT_NEAR(m.var_y, sigma.y * sigma.y, 0.03 * sigma.y * sigma.y);
    EXPECT_NEAR(m.cov, 0, 0.03 * sigma.x * sigma.y);
  }
}

// Undoes the rotation on each draw and expects the plain sigmas back. A wrong sign would show: at
// 30 degrees the points would end up turned by 60, and the variance along x would be 9 * 0.25 + 1
// * 0.75 = 3 instead of 9.
TEST(CvWrapperTest, RotatedGaussianSpreadsAlongTheAngle) {
  cv::RNG rng(99);
  const CvWrapper wrapper(&rng);
  const Point mean(-5, 8), sigma(3, 1);
  for (float angle : {0.0f, 30.0f, 90.0f, -135.0f}) {
    SCOPED_TRACE(angle);
    std::vector<Point> along_across;
    const double a = angle * M_PI / 180.0;
    for (int i = 0; i < kDraws; ++i) {
      const Point d = wrapper.GetGaussianPointDeg(mean, sigma, angle) - mean;
      // Back into the frame of the angle: x along it, y across it.
      along_across.emplace_back(static_cast<float>(d.x * std::cos(a) + d.y * std::sin(a)),
                                static_cast<float>(-d.x * std::sin(a) + d.y * std::cos(a)));
    }
    const Moments m = Measure(along_across);
    EXPECT_NEAR(m.mean_x, 0, 4 * sigma.x / std::sqrt(kDraws));
    EXPECT_NEAR(m.mean_y, 0, 4 * sigma.y / std::sqrt(kDraws));
    EXPECT_NEAR(m.var_x, sigma.x * sigma.x, 0.03 * sigma.x * sigma.x);
    EXPECT_NEAR(m.var_y, sigma.y * sigma.y, 0.03 * sigma.y * sigma.y);
    EXPECT_NEAR(m.cov, 0, 0.03 * sigma.x * sigma.y);
  }
}

}  // namespace
