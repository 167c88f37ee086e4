#include "tracking/trajectory.h"

#include <gtest/gtest.h>

#include "tracking/recording.h"

namespace Tracking {
namespace {

TrackedFrame At(int frame, float x, float y, bool mouse = true) {
  TrackedFrame f;
  f.frame = frame;
  f.has_mouse = mouse;
  f.joints[0].found = true;
  f.joints[0].pixel = cv::Point2f(x, y);
  f.joints[2].found = true;  // top index 2 is joint 2, the head
  f.joints[2].pixel = cv::Point2f(x, y - 10);  // heading up, across the path
  return f;
}

TEST(TrajectoryTest, KeepsFramesWithJointZeroOnly) {
  Trajectory t;
  t.Add(At(100, 10, 10));
  t.Add(At(101, 20, 10, false));
  TrackedFrame lost = At(102, 30, 10);
  lost.joints[0].found = false;
  t.Add(lost);
  t.Add(At(103, 40, 10));
  ASSERT_EQ(2u, t.points().size());
  EXPECT_EQ(103, t.points()[1].frame);
  EXPECT_TRUE(t.points()[1].has_heading);
}

TEST(TrajectoryTest, PathIsColouredByTimeOverTheFloor) {
  Trajectory t;
  for (int i = 0; i <= 100; ++i) t.Add(At(100 + i, 100 + 4 * i, 240));
  cv::Mat floor(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(820));
  cv::Mat picture = t.Draw(floor, 100, 200);
  ASSERT_EQ(CV_8UC3, picture.type());
  EXPECT_EQ(kFrameCols, picture.cols);
  EXPECT_GT(picture.rows, kFrameRows);
  // Early path is dark blue-violet, late path yellow (blue channel low).
  cv::Vec3b early = picture.at<cv::Vec3b>(241, 120);
  cv::Vec3b late = picture.at<cv::Vec3b>(241, 480);
  EXPECT_GT(early[0], early[1]) << early;
  EXPECT_GT(late[2], late[0] + 100) << late;
  // The floor away from the path stays grey.
  cv::Vec3b floor_px = picture.at<cv::Vec3b>(400, 320);
  EXPECT_EQ(floor_px[0], floor_px[1]);
  EXPECT_EQ(floor_px[1], floor_px[2]);
}

}  // namespace
}  // namespace Tracking
