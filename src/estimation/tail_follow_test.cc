#include "estimation/tail_follow.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace TailFollow {
namespace {

// Training frame: floor plane (x, z), height y. A body 80 mm long and 30 mm
// wide along x about the origin, head at +x, rump ending at x = -40, on a
// 1 mm grid; optionally a straight tail 6 mm wide from the rump's end,
// `angle` radians off the body's axis towards +z.
std::vector<Ogre::Vector3> Mouse(float tail_length = 0, float angle = 0) {
  std::vector<Ogre::Vector3> points;
  for (float a = -40; a <= 40; a += 1) {
    for (float b = -15; b <= 15; b += 1) points.emplace_back(a, -790, b);
  }
  const float c = std::cos(angle), s = std::sin(angle);
  for (float t = 1; t <= tail_length; t += 1) {
    for (float w = -3; w <= 3; w += 1) points.emplace_back(-40 - t * c + w * s, -795, t * s + w * c);
  }
  return points;
}

struct Estimate {
  Ogre::Vector3 joints[kJointNum];
  explicit Estimate(float base_x) {
    for (Ogre::Vector3& j : joints) j = Ogre::Vector3(0, -790, 0);
    joints[kTailBaseJoint] = Ogre::Vector3(base_x, -792, 0);
    joints[kTailMidJoint] = Ogre::Vector3(base_x - 10, -794, 0);
    joints[kTailTipJoint] = Ogre::Vector3(base_x - 20, -796, 0);
  }
};

float FloorDistance(const Ogre::Vector3& a, float x, float z) { return std::hypot(a.x - x, a.z - z); }

TEST(TailFollowTest, TipAtTheEndOfAVisibleTailMidHalfway) {
  const float angle = 0.35f;
  const std::vector<Ogre::Vector3> points = Mouse(60, angle);
  const EndSplit::BodyAxis axis = EndSplit::FindBodyAxis(points);
  ASSERT_TRUE(axis.valid);
  const int rump_sense = axis.dir_x < 0 ? 1 : -1;
  Estimate estimate(-39);
  ASSERT_TRUE(FollowVisibleTail(axis, rump_sense, points, {}, estimate.joints));
  // The tail ends 60 mm from (-40, 0), give or take its half width.
  const float tip_x = -40 - 60 * std::cos(angle), tip_z = 60 * std::sin(angle);
  EXPECT_LT(FloorDistance(estimate.joints[kTailTipJoint], tip_x, tip_z), 3.5f);
  const Ogre::Vector3& mid = estimate.joints[kTailMidJoint];
  EXPECT_LT(FloorDistance(mid, -40 - 30 * std::cos(angle), 30 * std::sin(angle)), 4.0f);
  // Heights stay as estimated; the tail base is untouched.
  EXPECT_EQ(estimate.joints[kTailTipJoint].y, -796);
  EXPECT_EQ(mid.y, -794);
  EXPECT_EQ(estimate.joints[kTailBaseJoint], Ogre::Vector3(-39, -792, 0));
}

// On a small mouse the extraction's opening takes the far part of the tail
// away (thinner than 3 pixels) or all of it beyond a break; given back as thin
// points, it is followed to its end. Without them, what was kept is too short
// to count as a tail and nothing moves.
TEST(TailFollowTest, ThinPointsCarryTheTailOn) {
  const struct {
    const char* what;
    float kept_length;  // of the 60 mm tail, in the mouse points
    bool thin_given;
    bool follows;
    float tip_x;
  } cases[] = {
      {"far half cut, given back", 30, true, true, -100},
      {"far half cut, not given back", 30, false, false, -59},
      {"all cut, given back", 0, true, true, -100},
      {"all cut, not given back", 0, false, false, -59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Ogre::Vector3> whole = Mouse(60);
    const std::vector<Ogre::Vector3> points = Mouse(c.kept_length);
    std::vector<Ogre::Vector3> thin;
    if (c.thin_given) thin.assign(whole.begin() + points.size(), whole.end());
    const EndSplit::BodyAxis axis = EndSplit::FindBodyAxis(points);
    ASSERT_TRUE(axis.valid);
    const int rump_sense = axis.dir_x < 0 ? 1 : -1;
    Estimate estimate(-39);
    EXPECT_EQ(FollowVisibleTail(axis, rump_sense, points, thin, estimate.joints), c.follows);
    EXPECT_LT(FloorDistance(estimate.joints[kTailTipJoint], c.tip_x, 0), 3.5f);
  }
}

// No tail past the base, a stub shorter than the reach asked for, and a tail
// base placed mid-body (the rump behind it is no tail: too wide): nothing moves.
TEST(TailFollowTest, WithoutAVisibleTailNothingMoves) {
  const struct {
    const char* what;
    float tail_length, base_x;
  } cases[] = {{"no tail", 0, -39}, {"a 20 mm stub", 20, -39}, {"tail base mid-body", 0, 0}};
  for (const auto& c : cases) {
    const std::vector<Ogre::Vector3> points = Mouse(c.tail_length);
    const EndSplit::BodyAxis axis = EndSplit::FindBodyAxis(points);
    ASSERT_TRUE(axis.valid) << c.what;
    const int rump_sense = axis.dir_x < 0 ? 1 : -1;
    Estimate estimate(c.base_x);
    const Estimate before(c.base_x);
    EXPECT_FALSE(FollowVisibleTail(axis, rump_sense, points, {}, estimate.joints)) << c.what;
    for (int j = 0; j < kJointNum; ++j) EXPECT_EQ(estimate.joints[j], before.joints[j]) << c.what << " joint " << j;
  }
}

// A skeleton along an arc on the floor: tail base at the origin, spine_mid
// 30 mm ahead along +x, the neck 30 mm further on, turned by `bend` radians
// (+: towards +z, seen as x to z); nose 70 mm from the tail base. The
// forest's tail guess lies straight behind, at (-20, 0) and (-40, 0).
struct ArcSkeleton {
  Ogre::Vector3 joints[kJointNum];
  explicit ArcSkeleton(float bend) {
    for (Ogre::Vector3& j : joints) j = Ogre::Vector3(0, -790, 0);
    joints[kTailBaseJoint] = Ogre::Vector3(0, -792, 0);
    joints[kSpineMidJoint] = Ogre::Vector3(30, -780, 0);
    joints[kNeckJoint] = Ogre::Vector3(30 + 30 * std::cos(bend), -782, 30 * std::sin(bend));
    joints[kNoseJoint] = Ogre::Vector3(70 * std::cos(bend / 2), -790, 70 * std::sin(bend / 2));
    joints[kTailMidJoint] = Ogre::Vector3(-20, -794, 0);
    joints[kTailTipJoint] = Ogre::Vector3(-40, -796, 0);
  }
};

// Where the curve puts a joint behind the tail base of an ArcSkeleton (at
// along mm back, across mm aside), blended with the forest's guess at
// (-guess_back, 0).
Ogre::Vector2 Placed(float along, float across, float guess_back) {
  return Ogre::Vector2(kCurveShare * -along + (1 - kCurveShare) * -guess_back, kCurveShare * -across);
}

// The unseen tail continues the body's curve: straight behind a straight body,
// to the inside of a bent one (both ends of a C curl to the same side: a body
// whose neck turns to +z trails its tail to +z), at the fitted reach, with the
// bend limited to kMaxBend. Heights and every other joint stay as they were.
TEST(TailFollowTest, UnseenTailContinuesTheBodysCurve) {
  const struct {
    const char* what;
    float bend, used_bend;
  } cases[] = {{"straight", 0, 0}, {"turning to +z", 0.2f, 0.2f}, {"turning to -z", -0.2f, -0.2f},
               {"bent beyond the limit", 0.9f, kMaxBend}};
  for (const auto& c : cases) {
    ArcSkeleton skeleton(c.bend);
    const ArcSkeleton before(c.bend);
    ASSERT_TRUE(PlaceUnseenTail(skeleton.joints)) << c.what;
    const float body = 70;
    const Ogre::Vector2 mid = Placed(kMidBehind * body, kMidAside * c.used_bend * body, 20);
    const Ogre::Vector2 tip = Placed(kTipBehind * body, kTipAside * c.used_bend * body, 40);
    EXPECT_LT(FloorDistance(skeleton.joints[kTailMidJoint], mid.x, mid.y), 0.01f) << c.what;
    EXPECT_LT(FloorDistance(skeleton.joints[kTailTipJoint], tip.x, tip.y), 0.01f) << c.what;
    if (c.bend != 0) {
      EXPECT_GT(skeleton.joints[kTailTipJoint].z * c.bend, 10 * std::fabs(c.bend)) << c.what << ": tip on the inside";
    }
    EXPECT_EQ(skeleton.joints[kTailTipJoint].y, -796) << c.what;
    for (int j = 0; j < kJointNum; ++j) {
      if (j != kTailMidJoint && j != kTailTipJoint) {
        EXPECT_EQ(skeleton.joints[j], before.joints[j]) << c.what;
      }
    }
  }
}

// A rearing skeleton: spine_mid stands over the tail base (its floor line
// points nowhere in particular) and the nose 20 mm ahead on the floor but 50
// mm up. The tail goes straight back from the nose, reaching as far as the
// whole skeleton's length says; a nose right over the tail base points
// nowhere, and nothing moves.
TEST(TailFollowTest, RearingSkeletonTrailsItsTailStraightBackFromTheNose) {
  ArcSkeleton skeleton(0.3f);
  skeleton.joints[kSpineMidJoint] = Ogre::Vector3(2, -760, 3);
  skeleton.joints[kNeckJoint] = Ogre::Vector3(12, -748, 1);
  skeleton.joints[kNoseJoint] = Ogre::Vector3(20, -742, 0);
  const float whole = (skeleton.joints[kNoseJoint] - skeleton.joints[kTailBaseJoint]).length();
  ASSERT_LT(20, kUprightShare * whole);
  ASSERT_TRUE(PlaceUnseenTail(skeleton.joints));
  const Ogre::Vector2 mid = Placed(kMidBehind * whole, 0, 20), tip = Placed(kTipBehind * whole, 0, 40);
  EXPECT_LT(FloorDistance(skeleton.joints[kTailMidJoint], mid.x, mid.y), 0.01f);
  EXPECT_LT(FloorDistance(skeleton.joints[kTailTipJoint], tip.x, tip.y), 0.01f);

  skeleton.joints[kNoseJoint] = Ogre::Vector3(0, -742, 0);
  Ogre::Vector3 before[kJointNum];
  std::copy(skeleton.joints, skeleton.joints + kJointNum, before);
  EXPECT_FALSE(PlaceUnseenTail(skeleton.joints));
  for (int j = 0; j < kJointNum; ++j) EXPECT_EQ(skeleton.joints[j], before[j]) << j;
}

// A skeleton collapsed to one end, or a spine_mid on top of the tail base or
// the neck, has no curve to continue: nothing moves.
TEST(TailFollowTest, NoCurveNoUnseenTail) {
  const struct {
    const char* what;
    int joint;
    Ogre::Vector3 at;
  } cases[] = {{"nose beside the tail base", kNoseJoint, Ogre::Vector3(10, -790, 5)},
               {"spine_mid on the tail base", kSpineMidJoint, Ogre::Vector3(0, -780, 0)},
               {"spine_mid on the neck", kNeckJoint, Ogre::Vector3(30, -780, 0)}};
  for (const auto& c : cases) {
    ArcSkeleton skeleton(0.1f);
    skeleton.joints[c.joint] = c.at;
    Ogre::Vector3 before[kJointNum];
    std::copy(skeleton.joints, skeleton.joints + kJointNum, before);
    EXPECT_FALSE(PlaceUnseenTail(skeleton.joints)) << c.what;
    for (int j = 0; j < kJointNum; ++j) EXPECT_EQ(skeleton.joints[j], before[j]) << c.what << " joint " << j;
  }
}

}  // namespace
}  // namespace TailFollow
