/*
 * Checks the projection arithmetic first and the drawing built on it second. Positions are chosen
 * so that the expected pixel follows from 3.5 pixels per millimetre around the centre (320, 240).
 * The drawing test then samples single pixels at places where only one layer can show, and reuses
 * one surface to prove that each call clears it.
 */
#include "display/pose_view.h"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "display/color.h"

namespace {

using PV = PoseView;

cv::Vec3b Pixel(const cv::Mat& image, cv::Point p) { return image.at<cv::Vec3b>(p); }

}  // namespace

TEST(PoseViewTest, ProjectionTruncatesEachScaledValue) {
  // With angle 0 the turn leaves x as it is, so Project and Make2DPoint must agree in every case
  // below.
  const Rotater none(0.0f);
  // 0.2 mm is 0.7 pixels and truncates to 0 for either sign, while -1.5 mm is -5.25 and gives 320
  // + 5 = 325. A column of -30 shows that results are not clamped to the surface, and view 7 takes
  // y for the row as SideView does.
  const struct {
    Ogre::Vector3 position;
    int view;
    cv::Point expected;
  } kCases[] = {
      {{0, 0, 0}, PV::TopView, {320, 240}},
      {{0, 0, 0}, PV::SideView, {320, 240}},
      {{0.2f, 0, 0}, PV::TopView, {320, 240}},
      {{-0.2f, 0, 0}, PV::TopView, {320, 240}},
      {{100, 0, 0}, PV::TopView, {-30, 240}},
      {{10, 20, 30}, PV::TopView, {285, 135}},
      {{10, 20, 30}, PV::SideView, {285, 170}},
      {{10, 20, 30}, 7, {285, 170}},
      {{-1.5f, -2.9f, 0}, PV::SideView, {325, 250}},
  };
  for (const auto& c : kCases) {
    const auto view = static_cast<PV::View>(c.view);
    EXPECT_EQ(PV::Project(c.position, view, none), c.expected) << c.position << " " << c.view;
    EXPECT_EQ(PV::Make2DPoint(c.position, view), c.expected) << c.position << " " << c.view;
  }
}

TEST(PoseViewTest, SideViewTurnsByTheHeading) {
  std::vector<Ogre::Vector3> joints(26, Ogre::Vector3::ZERO);
  // Heading along +z: pi/2; the nose lands left of joint 0 at its distance.
  joints[25] = Ogre::Vector3(0, 12, 40);
  const float angle = PV::GetMouseAngle(joints);
  EXPECT_FLOAT_EQ(angle, static_cast<float>(M_PI / 2));
  const Rotater rotater(-angle);
  // The turned x is the full 40 mm, or 140 pixels, so the column is 180; the height of 12 mm gives
  // 42 rows.
  EXPECT_EQ(PV::Project(joints[25], PV::SideView, rotater), cv::Point(180, 240 - 42));
  // The top view is never turned.
  EXPECT_EQ(PV::Project(joints[25], PV::TopView, rotater), cv::Point(320, 100));

  // Heading along +x: no turn.
  joints[25] = Ogre::Vector3(30, 0, 0);
  EXPECT_FLOAT_EQ(PV::GetMouseAngle(joints), 0.0f);
}

TEST(PoseViewTest, RotaterTurnsOnlyX) {
  const Rotater rotater(static_cast<float>(M_PI / 6));
  EXPECT_FLOAT_EQ(rotater.sin, 0.5f);
  EXPECT_FLOAT_EQ(rotater.cos, std::sqrt(3.0f) / 2);
  Ogre::Vector3 p(2, 5, 4);
  rotater.RotateByY(p);
  // cos * 2 - sin * 4 with a 30 degree turn is sqrt(3) - 2.
  EXPECT_FLOAT_EQ(p.x, std::sqrt(3.0f) - 2);
  EXPECT_EQ(p.y, 5);
  EXPECT_EQ(p.z, 4);
}

TEST(PoseViewTest, DrawsPointsBonesAndDiscsOnWhite) {
  std::vector<Ogre::Vector3> joints(26, Ogre::Vector3::ZERO);
  joints[25] = Ogre::Vector3(30, 0, 0);
  joints[2] = Ogre::Vector3(20, 0, 0);
  joints[3] = Ogre::Vector3(20, 0, 20);
  joints[7] = Ogre::Vector3(-40, 0, 0);
  // The first point lands at row 240 + 140 in the top view. The second falls at column -30,
  // outside the surface, and must simply be clipped.
  const std::vector<Ogre::Vector3> points = {Ogre::Vector3(0, 0, -40), Ogre::Vector3(100, 0, 0)};
  // The fill is not white, so the white corner checked below proves the clearing.
  cv::Mat surface(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));

  EXPECT_EQ(PV::Draw(&surface, PV::TopView, joints, points), FrameCanvas::TopImg);
  const cv::Vec3b blue(255, 0, 0), green(0, 255, 0), red(0, 0, 255), grey(150, 150, 150),
      white(255, 255, 255);
  EXPECT_EQ(Pixel(surface, {0, 0}), white);
  EXPECT_EQ(Pixel(surface, {320, 240}), blue);           // joint 0
  EXPECT_EQ(Pixel(surface, {320 - 105, 240}), blue);     // nose
  EXPECT_EQ(Pixel(surface, {320 + 140, 240}), blue);     // tail mid
  // Joint 7 is at column 460, so column 420 is on the bone and well clear of the discs of radius
  // 6.
  EXPECT_EQ(Pixel(surface, {320 + 100, 240}), red);      // bone 6 -> 7
  // Joints 2 and 3 share column 250 at rows 240 and 170; row 205 is halfway between their discs.
  EXPECT_EQ(Pixel(surface, {320 - 70, 240 - 35}), green);  // bone 3 -> 2
  EXPECT_EQ(Pixel(surface, {320, 240 + 140}), grey);     // a point

  EXPECT_EQ(PV::Draw(&surface, PV::SideView, joints, points), FrameCanvas::SideImg);
  // The row now comes from y, so the bone from 3 to 2 shrinks to one spot at row 240 and leaves
  // this pixel white.
  EXPECT_EQ(Pixel(surface, {320 - 70, 240 - 35}), white);  // the ear is at height 0 now
  // Any view other than TopView is assigned to the side pane, and an empty point list is accepted.
  EXPECT_EQ(PV::Draw(&surface, static_cast<PV::View>(9), joints, {}), FrameCanvas::SideImg);
}

TEST(PoseViewTest, TooFewJointsThrow) {
  // The last index is 24, one short of the heading joint.
  std::vector<Ogre::Vector3> joints(25, Ogre::Vector3::ZERO);
  cv::Mat surface(480, 640, CV_8UC3);
  EXPECT_THROW(PV::GetMouseAngle(joints), std::out_of_range);
  EXPECT_THROW(PV::Draw(&surface, PV::TopView, joints, {}), std::out_of_range);
}
