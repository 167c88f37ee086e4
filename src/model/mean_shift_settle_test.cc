#include "model/mean_shift_settle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace {

struct Cloud {
  std::vector<float> x, y, z;
  void Add(float px, float py, float pz) {
    x.push_back(px);
    y.push_back(py);
    z.push_back(pz);
  }
  PositionArrays Arrays() const { return {x.data(), y.data(), z.data(), x.size()}; }
};

// The kernel-weighted mean of the votes in est's window and how many lie in
// it, written out plainly.
Ogre::Vector3 WindowMean(const Cloud& c, const Ogre::Vector3& est, int* neighbours) {
  const double h = SimpleMeanshift::kSmallestWindow;
  double sx = 0, sy = 0, sz = 0, total = 0;
  *neighbours = 0;
  for (size_t i = 0; i < c.x.size(); ++i) {
    const double d = std::pow(c.x[i] - est.x, 2) + std::pow(c.y[i] - est.y, 2) + std::pow(c.z[i] - est.z, 2);
    if (d >= h) continue;
    const double w = std::exp(-d / h);
    sx += w * c.x[i];
    sy += w * c.y[i];
    sz += w * c.z[i];
    total += w;
    ++*neighbours;
  }
  return Ogre::Vector3(sx / total, sy / total, sz / total);
}

// A tight cluster of votes at the origin with a thin trail of votes towards
// -x, as a joint at the body's edge gets them from the body behind it.
Cloud EdgeJointVotes() {
  cv::RNG rng(11);
  Cloud c;
  for (int i = 0; i < 400; ++i) c.Add(rng.gaussian(2.0), rng.gaussian(2.0), rng.gaussian(2.0));
  for (int i = 0; i < 400; ++i) c.Add(-rng.uniform(0.0f, 30.0f), rng.gaussian(3.0), rng.gaussian(3.0));
  return c;
}

// The search leaves the estimate short of the cluster, on the trail's side;
// settling brings it to where its window's mean no longer moves it, nearer
// the cluster.
TEST(MeanshiftSettleTest, FinishesTheSearchAtTheSmallestWindow) {
  const Cloud c = EdgeJointVotes();
  Ogre::Vector3 est(c.x[0], c.y[0], c.z[0]);
  SimpleMeanshift::Do(40000.0f, c.Arrays(), est, 100);
  const Ogre::Vector3 searched = est;
  int neighbours = 0;
  const float first_move = WindowMean(c, searched, &neighbours).distance(searched);
  ASSERT_GT(first_move, 10 * MeanshiftSettle::kSettledMove) << "the search should stop unsettled here";

  const int moves = MeanshiftSettle::Settle(c.Arrays(), &est);
  EXPECT_GT(moves, 1);
  EXPECT_LT(WindowMean(c, est, &neighbours).distance(est), 2 * MeanshiftSettle::kSettledMove);
  EXPECT_GT(neighbours, static_cast<int>(SimpleMeanshift::kFewestNeighbours));
  EXPECT_GT(est.x, searched.x);  // away from the trail
  EXPECT_LT(est.length(), searched.length());
}

// Settling follows the votes past the ones gathered at its start: from one
// end of a ridge of votes, ever denser towards a cluster at its other end, it
// climbs to the cluster.
TEST(MeanshiftSettleTest, FollowsTheVotesBeyondWhereItStarted) {
  Cloud c;
  for (int i = 1; i <= 600; ++i) c.Add(30 * std::sqrt(i / 600.0f), 0, 0);  // density rising from 0 to 30 mm
  for (int i = 0; i < 300; ++i) c.Add(30 + 0.01f * (i % 10), 0.01f * (i / 10 % 10), 0);
  Ogre::Vector3 est(0, 0, 0);
  MeanshiftSettle::Settle(c.Arrays(), &est);
  // Past the votes within three window radii (21 mm) of the start, and settled.
  EXPECT_GT(est.x, 25.0f);
  int neighbours = 0;
  EXPECT_LT(WindowMean(c, est, &neighbours).distance(est), 2 * MeanshiftSettle::kSettledMove);
}

// Too few votes in the window: the estimate stays where the search left it,
// as the search itself would.
TEST(MeanshiftSettleTest, TooFewVotesLeaveTheEstimate) {
  const struct {
    const char* name;
    int votes;
  } cases[] = {{"none", 0}, {"one", 1}, {"as few as the search stops at", 8}};
  for (const auto& tc : cases) {
    Cloud c;
    for (int i = 0; i < tc.votes; ++i) c.Add(1.0f + i * 0.1f, 0, 0);
    c.Add(100, 0, 0);  // far outside the window
    Ogre::Vector3 est(0, 0, 0);
    EXPECT_EQ(0, MeanshiftSettle::Settle(c.Arrays(), &est)) << tc.name;
    EXPECT_EQ(Ogre::Vector3(0, 0, 0), est) << tc.name;
  }
}

}  // namespace
