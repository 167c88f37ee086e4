/*
 * Checks the three mean-shift searches on small synthetic vote clusters, then the spine-joint
 * estimate built from one vote list per joint. The searches take their position by reference, so
 * the tests compare it before and after a call. ComputeSpineJointsWeighted also rewrites the vote
 * lists it is given, so the tests look at the surviving votes as well as the returned joints, and
 * copy beforehand whatever they compare later.
 */
#include <gtest/gtest.h>

#include "model/forest_testing.h"
#include "model/reg_tree.h"
#include "util/config.h"
#include "util/test_config.h"

namespace {

// The seed depends on count alone, so runs repeat exactly and two clusters of equal count and
// spread get the same random offsets. With spread 0 the deviation is 1e-9: it vanishes in float
// rounding at a coordinate of 1000 but survives at 0, which is why most position checks allow a
// small tolerance.
VoteVec Cluster(const Ogre::Vector3& centre, int count, float weight = 1.0f, float spread = 0.0f) {
  VoteVec votes;
  cv::RNG rng(static_cast<uint64_t>(count) * 31 + 7);
  for (int i = 0; i < count; ++i) {
    votes.push_back(Vote{centre + Ogre::Vector3(static_cast<float>(rng.gaussian(spread + 1e-9)),
                                                static_cast<float>(rng.gaussian(spread + 1e-9)),
                                                static_cast<float>(rng.gaussian(spread + 1e-9))),
                         weight});
  }
  return votes;
}

TEST(WeiMeanshift, EmptyOrUnreachedVotesLeaveTheOutputAlone) {
  const Ogre::Vector3 start(1, 2, 3);
  VoteVec none;
  Ogre::Vector3 m = start;
  WeiMeanshift::ModifiedMS(none, m, 40000, 100);
  EXPECT_EQ(m, start);
  WeiMeanshift::StdModifiedMS(none, m, 40000, 100);
  EXPECT_EQ(m, start);
  WeiMeanshift::StandardMS(none, m, 40000);
  EXPECT_EQ(m, start);
  // These votes lie 999 away from start in x, out of reach for this bandwidth, so a list that is
  // not empty must behave like an empty one.
  VoteVec far = Cluster(Ogre::Vector3(1000, 0, 0), 5);
  WeiMeanshift::ModifiedMS(far, m, 40000, 100);
  EXPECT_EQ(m, start);
}

TEST(WeiMeanshift, ModifiedMoves) {
  const Ogre::Vector3 p(30, -800, 10);
  struct Case {
    const char* name;
    VoteVec votes;
    Ogre::Vector3 start;
    float bandwidth;
    bool moves;
  };
  // The cases that must not move are compared exactly, so even a tiny step fails them. The moving
  // case starts 10 away and must end within 0.5 of the centre, which leaves room for its 0.2
  // spread.
  const Case cases[] = {
      {"single vote from itself", Cluster(p, 1), p, 40000, false},
      {"cluster 10 away", Cluster(p, 20, 0.5f, 0.2f), p + Ogre::Vector3(10, 0, 0), 40000, true},
      {"bandwidth 9", Cluster(p, 20), p + Ogre::Vector3(2, 0, 0), 9, false},
  };
  for (const Case& c : cases) {
    Ogre::Vector3 m = c.start;
    WeiMeanshift::ModifiedMS(c.votes, m, c.bandwidth, 100);
    if (c.moves) {
      EXPECT_LT(m.distance(p), 0.5f) << c.name;
    } else {
      EXPECT_EQ(m, c.start) << c.name;
    }
  }
}

TEST(WeiMeanshift, StdModifiedHonoursTheMoveBudget) {
  VoteVec votes = Cluster(Ogre::Vector3(100, 0, 0), 10);
  Ogre::Vector3 m(0, 0, 0);
  WeiMeanshift::StdModifiedMS(votes, m, 40000, 0);
  EXPECT_EQ(m, Ogre::Vector3(0, 0, 0));
  // The ten votes practically coincide, so their weighted mean is the cluster itself and a single
  // step covers the whole distance of 100.
  WeiMeanshift::StdModifiedMS(votes, m, 40000, 1);
  EXPECT_LT(m.distance(Ogre::Vector3(100, 0, 0)), 1e-3f);  // one move lands on the cluster
}

TEST(WeiMeanshift, StandardPicksTheBestScoreAndTheFirstOnTies) {
  VoteVec big = Cluster(Ogre::Vector3(0, 0, 0), 5);
  VoteVec small = Cluster(Ogre::Vector3(1000, 0, 0), 3);
  // The smaller cluster comes first in the list, so the win of the five votes at the origin over
  // the three at 1000 cannot come from their order.
  VoteVec votes = small;
  votes.insert(votes.end(), big.begin(), big.end());
  Ogre::Vector3 mode(7, 7, 7);
  WeiMeanshift::StandardMS(votes, mode, 100);
  EXPECT_LT(mode.length(), 1e-3f);
  // Four votes against four, with equal weights and the same offsets, tie on score. The mode still
  // holds the origin from the search above, so ending at 1000 also shows that the old value does
  // not draw the result.
  VoteVec tie = Cluster(Ogre::Vector3(1000, 0, 0), 4);
  VoteVec other = Cluster(Ogre::Vector3(0, 0, 0), 4);
  tie.insert(tie.end(), other.begin(), other.end());
  WeiMeanshift::StandardMS(tie, mode, 100);
  EXPECT_LT(mode.distance(Ogre::Vector3(1000, 0, 0)), 1e-3f);
}

// The votes lie within reach but their weights add up to 0, which would make the mean a division
// by zero. Unlike an empty list, this ends the process with code 3. EXPECT_EXIT runs each call in
// a child process, so the test itself carries on.
TEST(WeiMeanshift, ZeroWeightsStop) {
  VoteVec votes = Cluster(Ogre::Vector3(0, 0, 0), 3, 0.0f);
  Ogre::Vector3 m(0, 0, 0);
  EXPECT_EXIT(WeiMeanshift::ModifiedMS(votes, m, 40000, 100), testing::ExitedWithCode(3), "0 != den_tor");
  EXPECT_EXIT(WeiMeanshift::StdModifiedMS(votes, m, 40000, 100), testing::ExitedWithCode(3), "den_tor != 0");
  EXPECT_EXIT(WeiMeanshift::StandardMS(votes, m, 40000), testing::ExitedWithCode(3), "0 != den_tor");
}

class SpineJoints : public testing::Test {
 protected:
  // The expected drops below rely on this minimum of 0.1: a weight of 1 divided by 100 or 101
  // falls under it, while an untouched 1 stays.
  void SetUp() override { testing_util::LoadTestConfig({{"vote_weight_min", "0.1"}}); }
  // An int does not convert implicitly to a VoteVec, so the braces choose the size constructor and
  // give kJointNum empty lists.
  std::vector<VoteVec> votes{kJointNum};
};

TEST_F(SpineJoints, NoVotesGiveZeros) {
  std::vector<Ogre::Vector3> result = OJRTree::ComputeSpineJointsWeighted(votes);
  ASSERT_EQ(result.size(), 26u);
  for (const Ogre::Vector3& joint : result) EXPECT_EQ(joint, Ogre::Vector3::ZERO);
}

TEST_F(SpineJoints, NearVotesDecideWhetherAJointIsWritten) {
  // Joint 6's parent (5) has no votes, so near means within 22 of the origin.
  for (int near : {4, 5}) {
    // Each pass needs fresh lists because the call replaces them with the votes it kept.
    std::vector<VoteVec> v(kJointNum);
    v[6] = Cluster(Ogre::Vector3(10, 0, 0), near);
    v[6].push_back(Vote{Ogre::Vector3(23, 0, 0), 1.0f});   // 23 away: weight / 101, dropped
    v[6].push_back(Vote{Ogre::Vector3(0, 22, 0), 1.0f});   // exactly 22: near, weight kept
    std::vector<Ogre::Vector3> result = OJRTree::ComputeSpineJointsWeighted(v);
    if (near + 1 >= 5) {
      EXPECT_NE(result[6], Ogre::Vector3::ZERO) << near;
    } else {
      EXPECT_EQ(result[6], Ogre::Vector3::ZERO) << near;
    }
    ASSERT_EQ(v[6].size(), static_cast<size_t>(near + 1)) << near;  // replaced by the kept votes
    // The dropped vote stood just before this one, so finding this one last shows that filtering
    // removes from the middle and keeps the order.
    EXPECT_EQ(v[6].back().position, Ogre::Vector3(0, 22, 0));
    EXPECT_EQ(v[6].back().weight, 1.0f);
  }
}

TEST_F(SpineJoints, DirectionTestOnlyBehindTheSpineAndOnlyForJointsFiveToEight) {
  // Neck at the origin, head ahead along +x: the spine direction is +x.
  votes[1] = Cluster(Ogre::Vector3(0, 0, 0), 10);
  votes[2] = Cluster(Ogre::Vector3(50, 0, 0), 10);
  votes[3] = Cluster(Ogre::Vector3(60, 0, 0), 10);
  // Joint 5 (parent 0, at the origin... with no votes for 0 it stays zero):
  // votes ahead of the parent along the spine lose their weight.
  votes[5] = Cluster(Ogre::Vector3(10, 0, 0), 6, 1.0f);
  // Joint 17 (parent 5) never gets the direction test.
  votes[17] = Cluster(Ogre::Vector3(10, 0, 0), 6, 1.0f);
  const VoteVec before_1 = votes[1];
  const Ogre::Vector3 votes_5_last = votes[5].back().position;  // the last near vote starts the search
  std::vector<Ogre::Vector3> result = OJRTree::ComputeSpineJointsWeighted(votes);
  EXPECT_TRUE(votes[5].empty());  // weight 1/100 < 0.1: every vote dropped
  // These votes equal joint 5's in number, place and weight, so only the joint's number can
  // explain why all six survive.
  EXPECT_EQ(votes[17].size(), 6u);
  // Joint 5 has 6 near votes, so its start point is written even with no kept vote.
  EXPECT_EQ(result[5], votes_5_last);
  ASSERT_EQ(votes[1].size(), before_1.size());
  for (size_t i = 0; i < before_1.size(); ++i) {
    EXPECT_EQ(votes[1][i].position, before_1[i].position);
    EXPECT_EQ(votes[1][i].weight, before_1[i].weight);
  }
  EXPECT_LT(result[2].distance(Ogre::Vector3(50, 0, 0)), 1e-3f);
}

// The layout of the previous test without joint 3's votes: the six votes of joint 5 that were cut
// to 0.01 and dropped there must now keep a weight of exactly 1.
TEST_F(SpineJoints, WithoutJointThreeTheDirectionTestNeverReducesAWeight) {
  votes[1] = Cluster(Ogre::Vector3(0, 0, 0), 10);
  votes[2] = Cluster(Ogre::Vector3(50, 0, 0), 10);
  votes[5] = Cluster(Ogre::Vector3(10, 0, 0), 6, 1.0f);
  OJRTree::ComputeSpineJointsWeighted(votes);
  ASSERT_EQ(votes[5].size(), 6u);
  EXPECT_EQ(votes[5][0].weight, 1.0f);
}

}  // namespace
