/*
 * Pins the joint tables and the posture layout, which other code relies on by number and by byte.
 */
#include "skeleton/mouse.h"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(MouseTest, TopJointsInProcessingOrder) {
  const int expected[kTopJointNum] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 17, 21, 25};
  EXPECT_EQ(0, memcmp(GetTopJoints(), expected, sizeof(expected)));
}

TEST(MouseTest, IsTopJoint) {
  for (int j : {0, 8, 17, 21, 25}) EXPECT_TRUE(IsTopJoint(j)) << j;
  // Joints between the listed ones, and numbers just outside 0..25.
  for (int j : {9, 16, 18, 24, 26, -1}) EXPECT_FALSE(IsTopJoint(j)) << j;
}

TEST(MouseTest, JointNamesAreUnique) {
  std::set<std::string> names;
  for (int j = 0; j < kJointNum; ++j) names.insert(GetJointName(j));
  // The set drops duplicates, so a repeated name would make it smaller than 26.
  EXPECT_EQ(names.size(), static_cast<size_t>(kJointNum));
  EXPECT_STREQ(GetJointName(0), "spine_mid");
  EXPECT_STREQ(GetJointName(25), "nose");
  EXPECT_STREQ(GetJointName(26), "unknown");
}

TEST(MouseTest, PostureCopiesEveryJoint) {
  Posture a, b;
  // Each joint gets different coordinates, so a skipped or swapped joint shows up in the byte
  // comparison.
  for (int j = 0; j < kJointNum; ++j) a.joints[j] = Ogre::Vector3(j, -j, 2.5f * j);
  b = a;
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(Posture)));
  EXPECT_EQ(sizeof(Posture), 312u);
}

}  // namespace
