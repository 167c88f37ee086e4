#include "reports/review_video.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "measures/measures_testutil.h"
#include "model/depth_image.h"
#include "util/test_config.h"

namespace {

// A background of the test cage with a 40 mm high block on the floor.
struct Scene {
  cv::Mat background = testing_util::TestBackground();
  cv::Mat depth;
  cv::Mat color = cv::Mat(480, 640, CV_8UC3, cv::Scalar(120, 160, 190));
  Scene() {
    depth = background.clone();
    depth(cv::Rect(300, 220, 40, 40)).setTo(testing_util::kTestFloorDepth - 40);
    depth.at<uint16_t>(10, 10) = 0;
    depth.at<uint16_t>(11, 11) = kBkgDepth;
  }
};

TEST(ReviewVideoTest, HeightPictureShowsTheMouseAgainstTheFloor) {
  const Scene scene;
  const cv::Mat picture = Reports::HeightPicture(scene.depth, scene.background);
  const cv::Vec3b floor = picture.at<cv::Vec3b>(100, 320), mouse = picture.at<cv::Vec3b>(240, 320);
  EXPECT_GT(cv::norm(cv::Vec3d(mouse) - cv::Vec3d(floor)), 100) << floor << " " << mouse;
  EXPECT_EQ(picture.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));  // no depth
  EXPECT_EQ(picture.at<cv::Vec3b>(11, 11), cv::Vec3b(0, 0, 0));
}

// The table-driven pane equals the plain picture: every height from below
// the floor to far above the colour map's range, holes, and no background.
TEST(ReviewVideoTest, DrawnHeightPictureEqualsThePlainOne) {
  const Scene scene;
  cv::Mat depth = scene.depth.clone();
  for (int i = 0; i < 1400; ++i) {
    depth.at<uint16_t>(300 + i / 640, i % 640) = static_cast<uint16_t>(testing_util::kTestFloorDepth + 100 - i);
  }
  for (const cv::Mat& background : {scene.background, cv::Mat()}) {
    cv::Mat drawn(depth.size(), CV_8UC3, cv::Scalar(1, 2, 3));
    Reports::DrawHeightPicture(depth, background, &drawn);
    const cv::Mat plain = Reports::HeightPicture(depth, background);
    EXPECT_EQ(cv::norm(drawn, plain, cv::NORM_INF), 0) << "background " << !background.empty();
  }
}

TEST(ReviewVideoTest, FrameShowsSkeletonOnBothImagesAndTheTime) {
  const Scene scene;
  const Tracking::TrackedFrame row = testing_util::MakeRow(450, 0, 0, 0);
  const cv::Mat frame = Reports::ComposeReviewFrame(scene.color, scene.depth, scene.background, row);
  ASSERT_EQ(frame.size(), cv::Size(Reports::kReviewWidth, Reports::kReviewHeight));
  // Joints of likelihood 0.9 are drawn mostly green on both panes.
  const cv::Point2f nose = row.joints[11].pixel, neck = row.joints[1].pixel;
  for (int pane : {0, 640}) {
    const cv::Vec3b at = frame.at<cv::Vec3b>(cvRound(neck.y), cvRound(neck.x) + pane);
    EXPECT_GT(at[1], 150) << "pane " << pane << " " << at;
    EXPECT_LT(at[2], 100) << "pane " << pane << " " << at;
    EXPECT_NE(frame.at<cv::Vec3b>(cvRound(nose.y), cvRound(nose.x) + 7 + pane), cv::Vec3b(120, 160, 190));
  }
  // The corner holds white text on black.
  const cv::Mat corner = frame(cv::Rect(0, 0, 120, 20));
  EXPECT_GT(cv::countNonZero(corner.reshape(1) > 200), 20);
  // A frame without a mouse has no skeleton: the colour pane is the image.
  Tracking::TrackedFrame none;
  none.frame = 451;
  const cv::Mat empty = Reports::ComposeReviewFrame(scene.color, scene.depth, scene.background, none);
  EXPECT_EQ(empty.at<cv::Vec3b>(cvRound(neck.y), cvRound(neck.x)), cv::Vec3b(120, 160, 190));
}

TEST(ReviewVideoTest, WritesEveryFrameInOrder) {
  const std::string dir = testing_util::MakeTempDir();
  Reports::ReviewVideo video;
  std::string error;
  ASSERT_TRUE(video.Open(dir, 30, &error)) << error;
  for (int i = 0; i < 40; ++i) {
    // Brightness says the frame's number.
    video.Write(cv::Mat(Reports::kReviewHeight, Reports::kReviewWidth, CV_8UC3, cv::Scalar::all(5 * i + 20)));
  }
  ASSERT_TRUE(video.Close(&error)) << error;
  cv::VideoCapture in(video.path());
  ASSERT_TRUE(in.isOpened()) << video.path();
  cv::Mat frame;
  int n = 0;
  while (in.read(frame)) {
    EXPECT_NEAR(cv::mean(frame)[0], 5 * n + 20, 6) << "frame " << n;
    ++n;
  }
  EXPECT_EQ(n, 40);
}

TEST(ReviewVideoTest, UnwritableDirectoryIsNamed) {
  Reports::ReviewVideo video;
  std::string error;
  EXPECT_FALSE(video.Open("/nonexistent/dir", 30, &error));
  EXPECT_NE(error.find("/nonexistent/dir/overlay.mp4"), std::string::npos) << error;
}

}  // namespace
