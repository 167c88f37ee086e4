#include "reports/review_video.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "measures/measures_testutil.h"
#include "model/depth_image.h"
#include "reports/mpeg4_file.h"
#include "util/test_config.h"

extern "C" {
#include <libavformat/avformat.h>
}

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
  // The rows' last pixels, where a pixel's colour is stored in three bytes rather than four.
  depth.at<uint16_t>(0, 639) = 0;
  depth.at<uint16_t>(1, 639) = kBkgDepth;
  depth.at<uint16_t>(2, 639) = static_cast<uint16_t>(testing_util::kTestFloorDepth - 60);
  depth.at<uint16_t>(3, 638) = 0;
  for (const cv::Mat& background : {scene.background, cv::Mat()}) {
    cv::Mat drawn(depth.size(), CV_8UC3, cv::Scalar(1, 2, 3));
    Reports::DrawHeightPicture(depth, background, &drawn);
    const cv::Mat plain = Reports::HeightPicture(depth, background);
    EXPECT_EQ(cv::norm(drawn, plain, cv::NORM_INF), 0) << "background " << !background.empty();
  }
  // A width that is not a whole number of the fast path's 8-pixel blocks,
  // cut where the heights run past the colour map's range.
  const cv::Rect cut(0, 301, 13, 2);
  const cv::Mat narrow_depth = depth(cut).clone(), narrow_background = scene.background(cut).clone();
  cv::Mat drawn(cut.size(), CV_8UC3, cv::Scalar(1, 2, 3));
  Reports::DrawHeightPicture(narrow_depth, narrow_background, &drawn);
  EXPECT_EQ(cv::norm(drawn, Reports::HeightPicture(narrow_depth, narrow_background), cv::NORM_INF), 0);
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

// Tracking's steps: the colour decoded into the pane itself (no copy), the
// panes filled, the estimate drawn later; the same frame as composing it whole.
TEST(ReviewVideoTest, FrameBuiltInStepsEqualsTheComposedOne) {
  const Scene scene;
  const Tracking::TrackedFrame row = testing_util::MakeRow(450, 0, 0, 0);
  cv::Mat frame = Reports::NewReviewFrame();
  cv::Mat pane = Reports::ColourPane(frame);
  scene.color.copyTo(pane);  // as the decoder writes it
  Reports::FillReviewPanes(pane, scene.depth, scene.background, &frame);
  Reports::DrawEstimate(row, &frame);
  const cv::Mat composed = Reports::ComposeReviewFrame(scene.color, scene.depth, scene.background, row);
  EXPECT_EQ(cv::norm(frame, composed, cv::NORM_INF), 0);
}

struct EncoderCase {
  const char* mpeg4_encoder;  // the name ReviewVideo::Open is given
  const char* file;
  const char* codec;
};

class ReviewVideoEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(ReviewVideoEncoderTest, WritesEveryFrameInOrder) {
  const EncoderCase& c = GetParam();
  const std::string dir = testing_util::MakeTempDir();
  Reports::ReviewVideo video;
  std::string error;
  ASSERT_TRUE(video.Open(dir, 30, &error, c.mpeg4_encoder)) << error;
  EXPECT_EQ(video.path(), dir + "/" + c.file);
  EXPECT_EQ(video.codec(), c.codec);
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

INSTANTIATE_TEST_SUITE_P(Encoders, ReviewVideoEncoderTest,
                         ::testing::Values(EncoderCase{"mpeg4", "overlay.mp4", "MPEG-4"},
                                           EncoderCase{"no-such-encoder", "overlay.avi", "MJPG"}));

// A review-like picture that changes from frame to frame: a noisy floor, a
// colour gradient, a moving block and text.
cv::Mat MovingFrame(int i) {
  cv::Mat frame(Reports::kReviewHeight, Reports::kReviewWidth, CV_8UC3);
  cv::RNG rng(i);
  rng.fill(frame, cv::RNG::NORMAL, cv::Scalar(150, 170, 190), cv::Scalar::all(6));
  for (int c = 640; c < frame.cols; c += 4) {
    cv::line(frame, cv::Point(c, 0), cv::Point(c, 479), cv::Scalar(c % 256, 40, 255 - c % 256), 4);
  }
  cv::rectangle(frame, cv::Rect(100 + 7 * i, 200, 60, 40), cv::Scalar(30, 60, 200), cv::FILLED);
  cv::putText(frame, cv::format("frame %d", i), cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.8,
              cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  return frame;
}

std::vector<cv::Mat> ReadAll(const std::string& path) {
  std::vector<cv::Mat> frames;
  cv::VideoCapture in(path);
  for (cv::Mat f; in.read(f);) frames.push_back(f.clone());
  return frames;
}

// The FFmpeg path against OpenCV's writer, its plain reference with the same
// encoder settings but for the motion search: as many frames, the same
// pictures up to the encoders' loss, and each at least as close to the frame
// written.
TEST(Mpeg4FileTest, MatchesOpenCvsWriter) {
  const std::string dir = testing_util::MakeTempDir();
  const cv::Size size(Reports::kReviewWidth, Reports::kReviewHeight);
  Reports::Mpeg4File file;
  std::string error;
  ASSERT_TRUE(file.Open(dir + "/ours.mp4", size, 30, &error)) << error;
  cv::VideoWriter reference(dir + "/opencv.mp4", cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30, size);
  ASSERT_TRUE(reference.isOpened());
  std::vector<cv::Mat> written;
  for (int i = 0; i < 30; ++i) {
    written.push_back(MovingFrame(i));
    EXPECT_TRUE(file.Write(written.back()));
    reference.write(written.back());
  }
  ASSERT_TRUE(file.Close(&error)) << error;
  reference.release();
  const std::vector<cv::Mat> ours = ReadAll(dir + "/ours.mp4"), theirs = ReadAll(dir + "/opencv.mp4");
  ASSERT_EQ(ours.size(), written.size());
  ASSERT_EQ(theirs.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_GT(cv::PSNR(ours[i], theirs[i]), 30) << "frame " << i;
    EXPECT_GE(cv::PSNR(ours[i], written[i]) + 0.5, cv::PSNR(theirs[i], written[i])) << "frame " << i;
  }
}

// The frames of a video file that are key frames (where a player can seek to), as the container says.
std::vector<int> KeyFrames(const std::string& path) {
  std::vector<int> keys;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return keys;
  AVPacket* packet = av_packet_alloc();
  for (int n = 0; av_read_frame(format, packet) >= 0; ++n) {
    if (packet->flags & AV_PKT_FLAG_KEY) keys.push_back(n);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return keys;
}

// A key frame once a second, at the video's own frame rate.
TEST(Mpeg4FileTest, KeyFrameEverySecond) {
  const struct {
    double fps;
    std::vector<int> keys;
  } cases[] = {{30, {0, 30}}, {15, {0, 15, 30}}, {12.6, {0, 13, 26, 39}}};  // a rate between: rounded
  for (const auto& c : cases) {
    const std::string path = testing_util::MakeTempDir() + "/keys.mp4";
    Reports::Mpeg4File file;
    std::string error;
    ASSERT_TRUE(file.Open(path, cv::Size(Reports::kReviewWidth, Reports::kReviewHeight), c.fps, &error)) << error;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(file.Write(MovingFrame(i)));
    ASSERT_TRUE(file.Close(&error)) << error;
    EXPECT_EQ(KeyFrames(path), c.keys) << c.fps << " frames/s";
  }
}

TEST(Mpeg4FileTest, ErrorsNameTheFile) {
  const std::string dir = testing_util::MakeTempDir();
  const cv::Size size(64, 48);
  std::string error;
  struct Case {
    const char* what;
    std::string path;
    cv::Size size;
    const char* encoder;
  } cases[] = {
      {"no such folder", "/nonexistent/dir/a.mp4", size, "mpeg4"},
      {"odd width", dir + "/odd.mp4", cv::Size(63, 48), "mpeg4"},
      {"no such encoder", dir + "/none.mp4", size, "no-such-encoder"},
  };
  for (const Case& c : cases) {
    Reports::Mpeg4File file;
    EXPECT_FALSE(file.Open(c.path, c.size, 30, &error, c.encoder)) << c.what;
    EXPECT_NE(error.find(c.path), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(std::filesystem::exists(c.path)) << c.what;
  }
  // A frame of the wrong size: refused, the run's error at Close, no cut file left.
  Reports::Mpeg4File file;
  ASSERT_TRUE(file.Open(dir + "/cut.mp4", size, 30, &error)) << error;
  EXPECT_TRUE(file.Write(cv::Mat(size, CV_8UC3, cv::Scalar::all(90))));
  EXPECT_FALSE(file.Write(cv::Mat(cv::Size(32, 48), CV_8UC3, cv::Scalar::all(90))));
  EXPECT_FALSE(file.Write(cv::Mat(size, CV_8UC3, cv::Scalar::all(90))));  // every later frame dropped
  EXPECT_FALSE(file.Close(&error));
  EXPECT_NE(error.find(dir + "/cut.mp4"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(dir + "/cut.mp4"));
}

TEST(ReviewVideoTest, UnwritableDirectoryIsNamed) {
  Reports::ReviewVideo video;
  std::string error;
  EXPECT_FALSE(video.Open("/nonexistent/dir", 30, &error));
  EXPECT_NE(error.find("/nonexistent/dir/overlay.mp4"), std::string::npos) << error;
}

}  // namespace
