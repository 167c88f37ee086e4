#include "estimation/end_split.h"

#include <cmath>

#include <gtest/gtest.h>

namespace EndSplit {
namespace {

// Training frame: floor plane (x, z), height y (up). A body of the given
// length and width along the floor direction `angle`, on a 1 mm grid; the
// last quarter at the positive end is raised by `rise` mm.
std::vector<Ogre::Vector3> Body(float length, float width, float angle, float rise = 0) {
  std::vector<Ogre::Vector3> points;
  const float c = std::cos(angle), s = std::sin(angle);
  for (float a = -length / 2; a <= length / 2; a += 1) {
    for (float b = -width / 2; b <= width / 2; b += 1) {
      const float height = -800 + (a > length / 4 ? rise : 0);
      points.emplace_back(100 + a * c - b * s, height, 50 + a * s + b * c);
    }
  }
  return points;
}

TEST(EndSplitTest, AxisOfAnElongatedBody) {
  const float angle = 0.5f;
  const BodyAxis axis = FindBodyAxis(Body(80, 30, angle));
  ASSERT_TRUE(axis.valid);
  EXPECT_NEAR(axis.centre_x, 100, 0.5);
  EXPECT_NEAR(axis.centre_z, 50, 0.5);
  // Either sense of the axis.
  EXPECT_NEAR(std::fabs(axis.dir_x * std::cos(angle) + axis.dir_z * std::sin(angle)), 1.0, 1e-4);
  EXPECT_NEAR(axis.length, 80, 2);
  EXPECT_NEAR(axis.elongation, 80.0 / 30.0, 0.15);
}

TEST(EndSplitTest, RoundOrTinyBodyHasNoAxis) {
  EXPECT_FALSE(FindBodyAxis(Body(40, 40, 0.3f)).valid);
  EXPECT_FALSE(FindBodyAxis({}).valid);
  EXPECT_FALSE(FindBodyAxis({Ogre::Vector3(1, 2, 3), Ogre::Vector3(1, 2, 3), Ogre::Vector3(1, 2, 3)}).valid);
}

TEST(EndSplitTest, EndsOfTheTopViewJoints) {
  const End expected[kTopJointNum] = {End::kNone, End::kHead, End::kHead, End::kHead, End::kHead, End::kRump,
                                      End::kRump, End::kRump, End::kRump, End::kRump, End::kRump, End::kHead};
  for (int k = 0; k < kTopJointNum; ++k) EXPECT_EQ(EndOf(k), expected[k]) << "top-view joint " << k;
}

// Votes along the axis (x) at the given positions, for every head joint;
// rump joints get `rump_at`.
struct VoteSet {
  std::vector<float> head_x, rump_x, zeros;
  void Views(JointVoteView views[kTopJointNum]) {
    zeros.assign(std::max(head_x.size(), rump_x.size()), 0.0f);
    for (int k = 0; k < kTopJointNum; ++k) {
      const std::vector<float>& x = EndOf(k) == End::kHead ? head_x : rump_x;
      views[k] = JointVoteView{x.data(), zeros.data(), EndOf(k) == End::kNone ? 0 : x.size()};
    }
  }
};

TEST(EndSplitTest, HeadSenseFromVotesAndRaisedEnds) {
  struct Case {
    const char* what;
    std::vector<float> head_x, rump_x;
    float rise;
    int sense;
  };
  const Case cases[] = {
      {"head votes ahead", {30, 32, 35}, {-30, -32}, 0, 1},
      {"head votes behind", {-30, -32, -35}, {30, 32}, 0, -1},
      {"the majority of split head votes", {30, 31, 32, -30}, {}, 0, 1},
      // Rump votes drawn to the raised upper body of a rearing mouse do not count.
      {"rump votes do not outvote the head", {-30, -31, 30}, {-30, -30, -30, -30}, 0, -1},
      {"a raised end is the head", {-30, -32, -35}, {30, 32}, 20, 1},
      {"a lowered end is the rump", {30, 32, 35}, {-30}, -20, -1},
      {"a few millimetres say nothing", {-30, -32, -35}, {30}, 10, -1},
      {"no head votes, no raised end", {}, {30, 32}, 0, 0},
  };
  for (const Case& c : cases) {
    BodyAxis axis;
    axis.valid = true;
    axis.length = 80;
    axis.end_height_pos = -800 + c.rise;
    axis.end_height_neg = -800;
    VoteSet set{c.head_x, c.rump_x, {}};
    JointVoteView views[kTopJointNum];
    set.Views(views);
    EXPECT_EQ(HeadSense(axis, views), c.sense) << c.what;
  }
}

TEST(EndSplitTest, RaisedEndIsMeasuredOnTheLastQuarter) {
  const BodyAxis axis = FindBodyAxis(Body(80, 30, 0.0f, 20));
  ASSERT_TRUE(axis.valid);
  // The raised quarter is at +x in the body's frame; the axis may point either way.
  const float rise = (axis.end_height_pos - axis.end_height_neg) * (axis.dir_x > 0 ? 1.0f : -1.0f);
  EXPECT_NEAR(rise, 20, 2);
}

TEST(EndSplitTest, VotesCountForAnEndUpToTheMargin) {
  BodyAxis axis;
  axis.length = 100;
  EXPECT_TRUE(OnEnd(axis, 1, 40, 0));
  EXPECT_TRUE(OnEnd(axis, 1, -4, 0));    // within a twentieth of the length past the centre
  EXPECT_FALSE(OnEnd(axis, 1, -6, 0));
  EXPECT_TRUE(OnEnd(axis, -1, -40, 0));
  EXPECT_FALSE(OnEnd(axis, -1, 40, 0));
}

TEST(EndSplitTest, CentreMovesAlongTheAxisToAPointUpToAQuarterOfTheLength) {
  BodyAxis axis;
  axis.length = 100;
  axis.dir_x = 0.6f;
  axis.dir_z = 0.8f;
  struct Row { float x, z, along; };
  const Row rows[] = {
      {6, 8, 10},        // on the axis
      {6 - 8, 8 + 6, 10},  // beside it: only the foot counts
      {-60, -80, -25},   // far behind: a quarter of the length
  };
  for (const Row& row : rows) {
    const BodyAxis centred = CentredOn(axis, row.x, row.z);
    EXPECT_NEAR(Along(axis, centred.centre_x, centred.centre_z), row.along, 1e-4) << row.x << "," << row.z;
    EXPECT_NEAR(Across(axis, centred.centre_x, centred.centre_z), 0, 1e-4);
    EXPECT_EQ(centred.dir_x, axis.dir_x);
  }
}

}  // namespace
}  // namespace EndSplit
