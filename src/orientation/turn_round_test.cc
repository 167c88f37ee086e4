#include "orientation/turn_round.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Orientation {
namespace {

// Left of a head direction, seen from above in the camera frame (X right, Y
// down the image, Z down into the floor).
cv::Point2f LeftOf(const cv::Point2f& head) { return cv::Point2f(head.y, -head.x); }

TEST(TurnRoundTest, NoseAndTailBaseChangePlacesAndHeightsStay) {
  ForestEnds ends;
  ends.nose_found = ends.tail_base_found = true;
  ends.nose_mm = cv::Point3f(40, 10, 790);
  ends.tail_base_mm = cv::Point3f(-20, 30, 805);
  const cv::Point2f centre = TurnCentre(ends, cv::Point2f(100, 100));
  EXPECT_EQ(cv::Point2f(10, 20), centre);
  const cv::Point3f nose = TurnPoint(ends.nose_mm, centre), tail = TurnPoint(ends.tail_base_mm, centre);
  EXPECT_EQ(cv::Point3f(-20, 30, 790), nose);
  EXPECT_EQ(cv::Point3f(40, 10, 805), tail);
  EXPECT_EQ(ends.nose_mm, TurnPoint(nose, centre));  // twice round is no turn

  ends.tail_base_found = false;
  EXPECT_EQ(cv::Point2f(100, 100), TurnCentre(ends, cv::Point2f(100, 100)));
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
