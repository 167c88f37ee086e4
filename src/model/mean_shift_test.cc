#include "model/mean_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "model/forest_testing.h"

namespace {

using model_testing::BitEqual;
using model_testing::LiteralMeanshiftDo;

bool SameSteps(const std::vector<MeanshiftStep>& a, const std::vector<MeanshiftStep>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!BitEqual(a[i].est, b[i].est) || std::memcmp(&a[i].h, &b[i].h, 4) != 0 || a[i].depth != b[i].depth) {
      return false;
    }
  }
  return true;
}

// Runs both implementations from the same start; they must pass through the
// same states and end on the same bits.
void ExpectSameAsLiteral(std::vector<Ogre::Vector3> pts, const Ogre::Vector3& start, float h, int depth,
                         const std::string& what) {
  Ogre::Vector3 literal = start, production = start;
  std::vector<MeanshiftStep> literal_steps, production_steps;
  LiteralMeanshiftDo(h, pts, literal, depth, &literal_steps);
  SimpleMeanshift::Do(h, pts.data(), pts.size(), production, depth, &production_steps);
  EXPECT_TRUE(BitEqual(literal, production)) << what << ": " << literal << " vs " << production;
  EXPECT_TRUE(SameSteps(literal_steps, production_steps))
      << what << ": " << literal_steps.size() << " vs " << production_steps.size() << " steps";
  Ogre::Vector3 plain = start;
  SimpleMeanshift::Do(h, pts, plain, depth);
  EXPECT_TRUE(BitEqual(literal, plain)) << what;
}

// The bit-identity tests run on each implementation this processor has.
class MeanshiftPaths : public ::testing::TestWithParam<MeanshiftPath> {
 protected:
  void SetUp() override {
    if (GetParam() == MeanshiftPath::kAuto && !SimpleMeanshift::WidePathAvailable()) {
      GTEST_SKIP() << "no AVX-512 here";
    }
    SimpleMeanshift::UsePath(GetParam());
  }
  void TearDown() override { SimpleMeanshift::UsePath(MeanshiftPath::kAuto); }
};

INSTANTIATE_TEST_SUITE_P(SimpleMeanshift, MeanshiftPaths,
                         ::testing::Values(MeanshiftPath::kAuto, MeanshiftPath::kPortable),
                         [](const ::testing::TestParamInfo<MeanshiftPath>& info) {
                           return info.param == MeanshiftPath::kAuto ? "Wide" : "Portable";
                         });

TEST_P(MeanshiftPaths, BitIdenticalToTheLiteralOnRealisticVoteSets) {
  cv::RNG rng(12345);
  for (int round = 0; round < 60; ++round) {
    const size_t count = static_cast<size_t>(rng.uniform(0, 8000));
    const Ogre::Vector3 centre(static_cast<float>(rng.uniform(-100.0, 100.0)), -800.0f,
                               static_cast<float>(rng.uniform(-100.0, 100.0)));
    std::vector<Ogre::Vector3> pts = model_testing::MakeRealisticVotes(count, centre, rng);
    const Ogre::Vector3 start = pts.empty() ? centre : pts[0];
    ExpectSameAsLiteral(pts, start, 40000.0f, 100, "realistic round " + std::to_string(round));
  }
}

TEST_P(MeanshiftPaths, BitIdenticalToTheLiteralOnRandomVoteSets) {
  cv::RNG rng(777);
  for (int round = 0; round < 150; ++round) {
    const size_t count = static_cast<size_t>(rng.uniform(0, 3000));
    const float half = static_cast<float>(rng.uniform(1.0, 400.0));
    std::vector<Ogre::Vector3> pts = model_testing::MakeUniformVotes(count, Ogre::Vector3(0, 0, 0), half, rng);
    // Starts on a vote, inside the cloud or outside it; assorted windows and budgets.
    Ogre::Vector3 start(static_cast<float>(rng.uniform(-half, half)), static_cast<float>(rng.uniform(-half, half)),
                        static_cast<float>(rng.uniform(-half, half)));
    if (!pts.empty() && round % 3 == 0) start = pts[static_cast<size_t>(rng.uniform(0, static_cast<int>(count)))];
    const float h = round % 4 == 0 ? static_cast<float>(rng.uniform(10.0, 90000.0)) : 40000.0f;
    const int depth = round % 5 == 0 ? rng.uniform(0, 4) : 100;
    ExpectSameAsLiteral(pts, start, h, depth, "random round " + std::to_string(round));
  }
}

TEST(SimpleMeanshift, SixtyFourWindowsAboveFortyNineThenTheSearchEnds) {
  std::vector<Ogre::Vector3> pts(9, Ogre::Vector3(10, 20, 30));
  Ogre::Vector3 est(10, 20, 30);
  std::vector<MeanshiftStep> steps;
  SimpleMeanshift::Do(40000.0f, pts.data(), pts.size(), est, 100, &steps);
  // All nine votes sit on est, so every step's mean is est itself (a shift of
  // 0, below 1): each step narrows h by 0.9 and grants 100 moves again, until
  // h <= 49. 40000 * 0.9^k > 49 while k < ln(40000 / 49) / ln(1 / 0.9) = 63.6,
  // so windows k = 0 .. 63 step on and k = 64 stops: 65 states.
  ASSERT_EQ(steps.size(), 65u);
  // The first five products are exact in float: 40000 * 0.9^k for k < 5.
  const float expected_start[] = {40000.0f, 36000.0f, 32400.0f, 29160.0f, 26244.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(steps[i].h, expected_start[i]);
  // Later windows carry one float rounding per step (relative 6e-8 each, so
  // well under 1e-3 in all): 40000 * 0.9^63 = 52.4008, 40000 * 0.9^64 = 47.1608.
  EXPECT_NEAR(steps[63].h, 40000.0 * std::pow(0.9, 63), 1e-3);
  EXPECT_GT(steps[63].h, 49.0f);
  EXPECT_NEAR(steps[64].h, 40000.0 * std::pow(0.9, 64), 1e-3);
  EXPECT_LE(steps[64].h, 49.0f);
  for (const MeanshiftStep& step : steps) EXPECT_EQ(step.depth, 100) << step.h;
  EXPECT_EQ(est, Ogre::Vector3(10, 20, 30));
}

TEST_P(MeanshiftPaths, StopsAndEdgeCases) {
  const Ogre::Vector3 p(100, -800, 50);
  struct Case {
    const char* name;
    std::vector<Ogre::Vector3> pts;
    Ogre::Vector3 start;
    float h;
    int depth;
    bool moves;  // ends on p (else unchanged)
  };
  const Case cases[] = {
      {"empty list", {}, p + Ogre::Vector3(5, 0, 0), 40000, 100, false},
      {"no neighbour", std::vector<Ogre::Vector3>(20, p), p + Ogre::Vector3(300, 0, 0), 40000, 100, false},
      {"eight neighbours", std::vector<Ogre::Vector3>(8, p), p + Ogre::Vector3(5, 0, 0), 40000, 100, false},
      {"nine neighbours", std::vector<Ogre::Vector3>(9, p), p + Ogre::Vector3(5, 0, 0), 40000, 100, true},
      {"shift below one is never made", std::vector<Ogre::Vector3>(9, p), p + Ogre::Vector3(0.5f, 0, 0), 40000,
       100, false},
      {"window of 49", std::vector<Ogre::Vector3>(30, p), p + Ogre::Vector3(5, 0, 0), 49, 100, false},
      // No move at depth 0: the window shrinks to a radius of 189.7, which
      // no longer reaches the cluster 195 away.
      {"depth 0 skips the long move", std::vector<Ogre::Vector3>(9, p), p + Ogre::Vector3(195, 0, 0), 40000, 0,
       false},
      {"depth 1 makes it", std::vector<Ogre::Vector3>(9, p), p + Ogre::Vector3(195, 0, 0), 40000, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<Ogre::Vector3> pts = c.pts;
    Ogre::Vector3 est = c.start;
    SimpleMeanshift::Do(c.h, pts, est, c.depth);
    if (c.moves) {
      EXPECT_LT(est.distance(p), 1e-3f) << c.name << ": " << est;
    } else {
      EXPECT_EQ(est, c.start) << c.name;
    }
    ExpectSameAsLiteral(c.pts, c.start, c.h, c.depth, c.name);
  }
}

TEST(SimpleMeanshift, StaysInTheStartingCluster) {
  cv::RNG rng(5);
  std::vector<Ogre::Vector3> pts;
  for (int i = 0; i < 40; ++i) {
    pts.emplace_back(static_cast<float>(rng.gaussian(2)), static_cast<float>(rng.gaussian(2)), 0.0f);
    pts.emplace_back(500.0f + static_cast<float>(rng.gaussian(2)), static_cast<float>(rng.gaussian(2)), 0.0f);
  }
  Ogre::Vector3 est = pts[0];
  SimpleMeanshift::Do(40000.0f, pts, est, 100);
  EXPECT_LT(est.length(), 5.0f);
}

}  // namespace
