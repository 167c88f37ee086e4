#include "model/mean_shift_wide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "model/forest_testing.h"

namespace {

// One step of the search written plainly: the neighbours in list order, then
// the length of the shift it computes.
struct PlainStep {
  std::vector<float> x, y, z, d;
  float length = 0.0f;
};

PlainStep StepPlainly(const std::vector<Ogre::Vector3>& pts, const Ogre::Vector3& est, float h) {
  PlainStep step;
  float sum_x = 0.0f, sum_y = 0.0f, sum_z = 0.0f;
  double total = 0.0;
  for (const Ogre::Vector3& p : pts) {
    const Ogre::Vector3 diff = est - p;
    const float sq = (diff.x * diff.x + diff.y * diff.y) + diff.z * diff.z;
    if (!(sq < h)) continue;
    step.x.push_back(p.x);
    step.y.push_back(p.y);
    step.z.push_back(p.z);
    step.d.push_back(sq);
    const float w = expf(-sq / h);
    sum_x += w * p.x;
    sum_y += w * p.y;
    sum_z += w * p.z;
    total += w;
  }
  const float inv = 1.0f / static_cast<float>(total);
  const float sx = sum_x * inv - est.x, sy = sum_y * inv - est.y, sz = sum_z * inv - est.z;
  step.length = std::sqrt((sx * sx + sy * sy) + sz * sz);
  return step;
}

Ogre::Vector3 RandomDirection(cv::RNG& rng) {
  Ogre::Vector3 direction(static_cast<float>(rng.gaussian(1.0)), static_cast<float>(rng.gaussian(1.0)),
                          static_cast<float>(rng.gaussian(1.0)));
  direction.normalise();
  return direction;
}

// How far from `from` along `direction` the plain step's shift reaches 1 (by
// bisection, to about 1e-12): starts just short of it shift by less.
double ReachOfAShiftOfOne(const std::vector<Ogre::Vector3>& pts, const Ogre::Vector3& from,
                          const Ogre::Vector3& direction, float h) {
  double below = 0.0, above = 3.0;
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (below + above);
    (StepPlainly(pts, from + direction * static_cast<float>(mid), h).length < 1.0f ? below : above) = mid;
  }
  return below;
}

class MeanshiftWide : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mean_shift_wide::Available()) GTEST_SKIP() << "no AVX-512 here";
  }
};

// The wide step's view of one start: packed neighbours and the bound's
// claim, on the packed neighbours and on all votes with their distances
// (candidates outside the window taking no part).
struct WideView {
  std::vector<float> x, y, z, d;
  bool surely_short = false;
  bool surely_short_unpacked = false;
  size_t counted = 0;  // neighbours counted by the bound on all votes
};

WideView StepWide(const std::vector<Ogre::Vector3>& pts, const Ogre::Vector3& est, float h) {
  const size_t padded = pts.size() + mean_shift_wide::kPad;
  std::vector<float> x(padded), y(padded), z(padded);
  for (size_t i = 0; i < pts.size(); ++i) {
    x[i] = pts[i].x;
    y[i] = pts[i].y;
    z[i] = pts[i].z;
  }
  WideView view;
  view.x.resize(padded);
  view.y.resize(padded);
  view.z.resize(padded);
  view.d.resize(padded);
  const size_t n = mean_shift_wide::CollectNeighbours(x.data(), y.data(), z.data(), pts.size(), est.x, est.y,
                                                      est.z, h, view.x.data(), view.y.data(), view.z.data(),
                                                      view.d.data());
  size_t counted = 0;
  const bool packed_short = mean_shift_wide::ShiftSurelyShort(view.x.data(), view.y.data(), view.z.data(),
                                                              view.d.data(), n, h, est.x, est.y, est.z, &counted);
  view.surely_short = n >= 9 && packed_short;
  // The two-window form answers for each window what the one-window form does.
  const float h_next = static_cast<float>(static_cast<double>(h) * 0.9);
  size_t next_counted = 0;
  const bool next_short = mean_shift_wide::ShiftSurelyShort(view.x.data(), view.y.data(), view.z.data(),
                                                            view.d.data(), n, h_next, est.x, est.y, est.z,
                                                            &next_counted);
  mean_shift_wide::BoundResult now, next;
  mean_shift_wide::ShiftSurelyShortTwice(view.x.data(), view.y.data(), view.z.data(), view.d.data(), n, h, h_next,
                                         est.x, est.y, est.z, &now, &next);
  EXPECT_EQ(now.surely_short, packed_short);
  EXPECT_EQ(now.neighbours, counted);
  EXPECT_EQ(next.surely_short, next_short);
  EXPECT_EQ(next.neighbours, next_counted);
  std::vector<float> d(padded);
  for (size_t i = 0; i < pts.size(); ++i) {
    const Ogre::Vector3 diff = est - pts[i];
    d[i] = (diff.x * diff.x + diff.y * diff.y) + diff.z * diff.z;
  }
  view.surely_short_unpacked = n >= 9 && mean_shift_wide::ShiftSurelyShort(x.data(), y.data(), z.data(), d.data(),
                                                                            pts.size(), h, est.x, est.y, est.z,
                                                                            &view.counted);
  for (std::vector<float>* v : {&view.x, &view.y, &view.z, &view.d}) v->resize(n);
  return view;
}

// The packed neighbours are those of the plain step, in order, with the same
// squared distances; the bound only ever claims a short shift when the plain
// step's shift is shorter than 1. Each vote set (far-off coordinates, many
// votes: where the rounding the bound must cover is largest) is probed at
// starts right around the place where the plain shift reaches 1, found by
// bisection along a random direction from the mean, and at one start halfway
// there, where the shift is clearly short and the bound is meant to claim it.
TEST_F(MeanshiftWide, NeighboursMatchAndTheBoundNeverClaimsAMove) {
  cv::RNG rng(2718);
  int claims = 0, probes = 0;
  for (int round = 0; round < 120; ++round) {
    const size_t count = static_cast<size_t>(rng.uniform(9, 9000));
    const Ogre::Vector3 centre(static_cast<float>(rng.uniform(-300.0, 300.0)),
                               static_cast<float>(rng.uniform(-1200.0, -500.0)),
                               static_cast<float>(rng.uniform(-250.0, 250.0)));
    const std::vector<Ogre::Vector3> pts = model_testing::MakeRealisticVotes(count, centre, rng);
    const float h = round % 3 == 0 ? static_cast<float>(rng.uniform(60.0, 40000.0)) : 40000.0f;
    const Ogre::Vector3 direction = RandomDirection(rng);
    const double reach = ReachOfAShiftOfOne(pts, centre, direction, h);
    for (double offset : {-0.5 * reach, -1e-3, -1e-4, -1e-5, -1e-6, 0.0, 1e-6, 1e-5, 1e-4}) {
      const Ogre::Vector3 est = centre + direction * static_cast<float>(reach + offset);
      const PlainStep plain = StepPlainly(pts, est, h);
      const WideView wide = StepWide(pts, est, h);
      ASSERT_EQ(wide.x, plain.x) << "round " << round;
      ASSERT_EQ(wide.y, plain.y) << "round " << round;
      ASSERT_EQ(wide.z, plain.z) << "round " << round;
      ASSERT_EQ(wide.d, plain.d) << "round " << round;
      if (plain.x.size() >= 9) {
        ASSERT_EQ(wide.counted, plain.x.size()) << "round " << round;
      }
      ++probes;
      if (wide.surely_short || wide.surely_short_unpacked) {
        ++claims;
        EXPECT_LT(plain.length, 1.0f) << "round " << round << ": " << plain.x.size() << " neighbours, h " << h
                                      << ", offset " << offset;
      }
    }
  }
  RecordProperty("probes", probes);
  RecordProperty("claims", claims);
  // A bound that never claimed anything would pass the checks above; the
  // starts halfway in are clearly short shifts.
  EXPECT_GT(claims, 0) << probes << " probes";
}

// Many equal votes: every addition of the left-to-right sums rounds the same
// way, so the computed mean drifts from the votes' position by up to a few
// tenths of a millimetre. The bound must allow for that drift.
TEST_F(MeanshiftWide, TheBoundAllowsForTheDriftOfLongSums) {
  cv::RNG rng(4);
  int claims = 0;
  for (int round = 0; round < 40; ++round) {
    const Ogre::Vector3 p(static_cast<float>(rng.uniform(-1000.0, 1000.0)),
                          static_cast<float>(rng.uniform(-1200.0, -500.0)),
                          static_cast<float>(rng.uniform(-1000.0, 1000.0)));
    const std::vector<Ogre::Vector3> pts(static_cast<size_t>(rng.uniform(6000, 9000)), p);
    const Ogre::Vector3 direction = RandomDirection(rng);
    const double reach = ReachOfAShiftOfOne(pts, p, direction, 40000.0f);
    for (double offset : {-0.3, -0.1, -0.03, -0.01, 0.0, 0.01}) {
      const Ogre::Vector3 est = p + direction * static_cast<float>(reach + offset);
      const WideView wide = StepWide(pts, est, 40000.0f);
      const bool claim = wide.surely_short || wide.surely_short_unpacked;
      claims += claim ? 1 : 0;
      if (claim) {
        EXPECT_LT(StepPlainly(pts, est, 40000.0f).length, 1.0f) << "round " << round << ", offset " << offset;
      }
    }
  }
  EXPECT_GT(claims, 0);
}

// The bound has to settle clearly short shifts, or every narrowing step falls
// back to the exact sums.
TEST_F(MeanshiftWide, TheBoundSettlesClearlyShortShifts) {
  cv::RNG rng(99);
  int short_steps = 0, settled = 0;
  for (int round = 0; round < 100; ++round) {
    const Ogre::Vector3 centre(static_cast<float>(rng.uniform(-300.0, 300.0)), -800.0f,
                               static_cast<float>(rng.uniform(-250.0, 250.0)));
    const std::vector<Ogre::Vector3> pts = model_testing::MakeRealisticVotes(7500, centre, rng);
    const Ogre::Vector3 est = centre + Ogre::Vector3(static_cast<float>(rng.uniform(-0.4, 0.4)),
                                                     static_cast<float>(rng.uniform(-0.4, 0.4)), 0.0f);
    if (StepPlainly(pts, est, 40000.0f).length >= 0.7f) continue;
    ++short_steps;
    const WideView wide = StepWide(pts, est, 40000.0f);
    settled += wide.surely_short && wide.surely_short_unpacked ? 1 : 0;
  }
  ASSERT_GT(short_steps, 20);
  EXPECT_GE(settled * 10, short_steps * 9) << settled << " of " << short_steps;
}

// The exact sums: over the candidates inside the window, in order, the
// float sums of expf(-d / h) * p taken left to right, and a weight total
// equal to the left-to-right double sum; candidates outside add nothing.
// Counts around the turns of sixteen, and coordinates of both signs (sums
// that pass through zero).
TEST_F(MeanshiftWide, WeightedSumsAreThePlainOnes) {
  cv::RNG rng(31);
  for (size_t n : {0, 1, 15, 16, 17, 33, 1000, 7777}) {
    const size_t padded = n + mean_shift_wide::kPad;
    std::vector<float> x(padded), y(padded), z(padded), d(padded);
    const float h = 36000.0f;
    float want_x = 0.0f, want_y = 0.0f, want_z = 0.0f;
    double want_total = 0.0;
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>(rng.uniform(-150.0, 150.0));
      y[i] = static_cast<float>(rng.uniform(-900.0, -700.0));
      z[i] = static_cast<float>(rng.uniform(-20.0, 60.0));
      // About a fifth of the candidates lie outside the window.
      d[i] = static_cast<float>(rng.uniform(0.0, 45000.0));
      if (!(d[i] < h)) continue;
      const float w = expf(-d[i] / h);
      want_x += w * x[i];
      want_y += w * y[i];
      want_z += w * z[i];
      want_total += static_cast<double>(w);
    }
    const mean_shift_wide::ExactSums got = mean_shift_wide::WeightedSums(x.data(), y.data(), z.data(), d.data(), n, h);
    EXPECT_EQ(std::memcmp(&got.total, &want_total, sizeof(want_total)), 0) << n;
    EXPECT_EQ(std::memcmp(&got.x, &want_x, sizeof(want_x)), 0) << n;
    EXPECT_EQ(std::memcmp(&got.y, &want_y, sizeof(want_y)), 0) << n;
    EXPECT_EQ(std::memcmp(&got.z, &want_z, sizeof(want_z)), 0) << n;
  }
}

}  // namespace
