#include "orientation/turn_round.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Orientation {
namespace {

// Left of a head direction, seen from above in the camera frame (X right, Y
// down the image, Z down into the floor).
cv::Point2f LeftOf(const cv::Point2f& head) { return cv::Point2f(head.y, -head.x); }

ForestEnds TurnEnds(cv::Point2f nose, cv::Point2f tail_base) {
  ForestEnds ends;
  ends.nose_found = ends.tail_base_found = true;
  ends.nose_mm = cv::Point3f(nose.x, nose.y, 790);
  ends.tail_base_mm = cv::Point3f(tail_base.x, tail_base.y, 805);
  return ends;
}

FrameEvidence Body(cv::Point2f centre, float length, float heading) {
  FrameEvidence e;
  e.usable = true;
  e.centre_mm = centre;
  e.body_length_mm = length;
  e.heading = heading;
  return e;
}

// A whole skeleton turns as one about its ends' midpoint: nose and tail base
// change places, heights stay.
TEST(TurnRoundTest, WholeSkeletonNoseAndTailBaseChangePlaces) {
  const ForestEnds ends = TurnEnds({40, 10}, {-20, 30});
  const TurnPlan plan = PlanTurn(ends, Body({100, 100}, 80, 0));
  ASSERT_TRUE(plan.whole);
  EXPECT_EQ(cv::Point2f(10, 20), plan.centre_mm);
  for (int joint : {0, 3, 6, 21, 25}) EXPECT_TRUE(JointTurns(plan, joint, cv::Point3f(500, 500, 800)));
  const cv::Point3f nose = TurnPoint(ends.nose_mm, plan.centre_mm);
  EXPECT_EQ(cv::Point3f(-20, 30, 790), nose);
  EXPECT_EQ(cv::Point3f(40, 10, 805), TurnPoint(ends.tail_base_mm, plan.centre_mm));
  EXPECT_EQ(ends.nose_mm, TurnPoint(nose, plan.centre_mm));  // twice round is no turn
}

// A skeleton collapsed towards the rump (nose and tail base 8 mm apart on a
// 60 mm body, the estimate's heading towards the rump): only the joints on
// the wrong half for their end turn, about the body's centroid.
TEST(TurnRoundTest, CollapsedSkeletonTurnsItsStrayJointsOnly) {
  const TurnPlan plan = PlanTurn(TurnEnds({-22, 0}, {-30, 0}), Body({0, 0}, 60, static_cast<float>(M_PI)));
  ASSERT_FALSE(plan.whole);
  EXPECT_EQ(cv::Point2f(0, 0), plan.centre_mm);
  EXPECT_NEAR(1, plan.head.x, 1e-6);
  struct Case {
    int joint;
    cv::Point3f at;
    bool turns;
  } cases[] = {
      {25, {-22, 0, 800}, true},   // nose at the rump
      {2, {-18, 2, 790}, true},    // head at the rump
      {3, {20, 5, 785}, false},    // ear_left where it belongs
      {1, {-3, 0, 790}, false},    // neck within the margin of the centre
      {6, {-30, 0, 800}, false},   // tail_base at the rump
      {17, {15, 6, 800}, true},    // hip_left at the head
      {0, {-25, 0, 790}, false},   // spine_mid never
  };
  for (const Case& c : cases) EXPECT_EQ(c.turns, JointTurns(plan, c.joint, c.at)) << c.joint;
  EXPECT_EQ(cv::Point3f(22, 0, 800), TurnPoint(cv::Point3f(-22, 0, 800), plan.centre_mm));

  ForestEnds one = TurnEnds({40, 10}, {-20, 30});
  one.tail_base_found = false;
  const TurnPlan partial = PlanTurn(one, Body({100, 100}, 80, 0));
  EXPECT_FALSE(partial.whole);
  EXPECT_EQ(cv::Point2f(100, 100), partial.centre_mm);
}

// A turned estimate keeps its handedness: the left ear and hip stay on the
// left of the turned head direction.
TEST(TurnRoundTest, LeftJointsStayOnTheLeft) {
  const cv::Point2f centre(5, -3), head(0.6f, 0.8f);
  const cv::Point3f ear_left(centre.x + 20 * head.x + 6 * LeftOf(head).x, centre.y + 20 * head.y + 6 * LeftOf(head).y, 780);
  const cv::Point3f hip_left(centre.x - 15 * head.x + 10 * LeftOf(head).x, centre.y - 15 * head.y + 10 * LeftOf(head).y, 790);
  const cv::Point2f turned_head = -head;
  for (const cv::Point3f& joint : {ear_left, hip_left}) {
    const cv::Point3f turned = TurnPoint(joint, centre);
    const cv::Point2f offset(turned.x - centre.x, turned.y - centre.y);
    EXPECT_GT(offset.dot(LeftOf(turned_head)), 5.0f);
    EXPECT_EQ(joint.z, turned.z);
  }
}

TEST(FloorViewTest, ProjectionAndAngles) {
  const double matrix[9] = {580, 0, 320, 0, 570, 240, 0, 0, 1};
  const Intrinsics camera = Intrinsics::FromMatrix(matrix);
  const cv::Point2f floor = camera.ToFloor(400, 100, 800);
  const cv::Point2f pixel = camera.Project(cv::Point3f(floor.x, floor.y, 800));
  EXPECT_NEAR(400, pixel.x, 1e-3);
  EXPECT_NEAR(100, pixel.y, 1e-3);
  EXPECT_NEAR(80 * 800 / 580.0, floor.x, 1e-3);
  EXPECT_NEAR(M_PI / 2, AngleBetween(0.1f, 0.1f + static_cast<float>(M_PI / 2)), 1e-5);
  EXPECT_NEAR(2 * M_PI - 6, AngleBetween(3.0f, -3.0f), 1e-5);
  EXPECT_NEAR(3.0, AngleBetween(-1.5f, 1.5f), 1e-5);
  EXPECT_NEAR(M_PI, AngleBetween(0.0f, static_cast<float>(3 * M_PI)), 1e-5);
}

}  // namespace
}  // namespace Orientation
