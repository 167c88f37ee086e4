/*
 * Writes uniform images with WriteCapturePair into the test configuration's capture directory and
 * reads them back with ReadCapturePair, which finds them through the same configuration. Some
 * cases leave out or spoil a file to reach the reader's failure paths. Printed lines are compared
 * in full, so a change to the wording or line breaks of either function's output fails here.
 */
#include "capture/frame_files.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "util/config.h"
#include "util/test_config.h"
#include "util/utility.h"

namespace {

cv::Mat MakeDepth(int value) { return cv::Mat(480, 640, CV_16UC1, cv::Scalar(value)); }
// The three channels differ, so a swapped channel order would show in a comparison.
cv::Mat MakeColor(int value) { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(value, 1, 2)); }

}  // namespace

TEST(FrameFilesTest, WrittenPairsReadBackByNumber) {
  testing_util::LoadTestConfig();
  const std::string dir = Config()->capture_path;  // not there yet: the writer creates it
  for (int i = 0; i < 3; ++i) {
    // The values carry the frame number: pair 1 must come back as depth 701 and first colour
    // channel 11, which a file of another frame could not give.
    const cv::Mat depth = MakeDepth(700 + i), color = MakeColor(10 + i);
    Toolbox::WriteCapturePair(dir, i, &depth, &color);
  }
  EXPECT_TRUE(Utility::exist((dir + "/depth_00002.png").c_str()));
  EXPECT_TRUE(Utility::exist((dir + "/color_00000.png").c_str()));

  cv::Mat depth, color;
  // Capturing starts after the writes, so their "Writing" lines stay out of the comparison.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Toolbox::ReadCapturePair(1, &depth, &color), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Opening: " + dir + "/depth_00001.png\nOpening: " + dir + "/color_00001.png\n\n");
  // The type is asserted first because cv::norm throws on images of different types. A NORM_INF of
  // 0 means that no pixel differs.
  ASSERT_EQ(depth.type(), CV_16UC1);
  EXPECT_EQ(cv::norm(depth, MakeDepth(701), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(color, MakeColor(11), cv::NORM_INF), 0);
}

TEST(FrameFilesTest, MissingFileEndsTheRecordingAndKeepsTheImages) {
  testing_util::LoadTestConfig();
  const std::string dir = Config()->capture_path;
  const cv::Mat depth0 = MakeDepth(800), color0 = MakeColor(5);
  Toolbox::WriteCapturePair(dir, 0, &depth0, nullptr);  // colour 0 missing
  Toolbox::WriteCapturePair(dir, 1, &depth0, &color0);
  cv::imwrite(dir + "/color_00002.png", color0);         // depth 2 missing
  std::FILE* junk = std::fopen((dir + "/depth_00003.png").c_str(), "w");  // unreadable
  std::fputs("not a png", junk);
  std::fclose(junk);

  // The value 1 marks untouched outputs. Index 0 is the telling case: its depth file, filled with
  // 800, is read successfully before the colour file turns out to be missing, and depth must still
  // hold 1.
  cv::Mat depth = MakeDepth(1), color = MakeColor(1);
  const struct {
    int index;
    std::string missing;
  } kCases[] = {{0, dir + "/color_00000.png"},
                {2, dir + "/depth_00002.png"},
                {3, dir + "/depth_00003.png"},
                {4, dir + "/depth_00004.png"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(Toolbox::ReadCapturePair(c.index, &depth, &color), c.missing);
    EXPECT_EQ(depth.at<unsigned short>(0, 0), 1);
    EXPECT_EQ(color.at<cv::Vec3b>(0, 0)[0], 1);
  }
}

TEST(FrameFilesTest, WrongDepthFilesAreCheckedConditions) {
  testing_util::LoadTestConfig();
  const std::string dir = Config()->capture_path;
  const cv::Mat color = MakeColor(3);
  // The wrong images differ in sample type, in both dimensions, and in the row count alone by one.
  // The writer does not check what it is given, so it can produce these files.
  const cv::Mat kWrong[] = {cv::Mat(480, 640, CV_8UC1, cv::Scalar(80)),
                            cv::Mat(240, 320, CV_16UC1, cv::Scalar(800)),
                            cv::Mat(481, 640, CV_16UC1, cv::Scalar(800))};
  int index = 0;
  for (const cv::Mat& depth : kWrong) {
    Toolbox::WriteCapturePair(dir, index, &depth, &color);
    cv::Mat d, c;
    // The message must name the file, for example depth_00001.png for index 1.
    EXPECT_EXIT(Toolbox::ReadCapturePair(index, &d, &c),
                testing::ExitedWithCode(Utility::kCheckFailStatus),
                Utility::AddToStr("depth_%05d.png", index));
    ++index;
  }
}

TEST(FrameFilesTest, WriterSkipsMissingImages) {
  testing_util::LoadTestConfig();
  const std::string dir = Config()->capture_path;
  const cv::Mat empty;
  testing::internal::CaptureStdout();
  // A null and an empty image are both skipped, but the directory is still created, which accounts
  // for the single line printed.
  Toolbox::WriteCapturePair(dir, 0, nullptr, &empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating path: " + dir + "\n");
  const cv::Mat depth = MakeDepth(900);
  testing::internal::CaptureStdout();
  // The directory exists by now, so no "Creating path" line is expected.
  Toolbox::WriteCapturePair(dir, 7, &depth, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Writing: " + dir + "/depth_00007.png\n");
  EXPECT_FALSE(Utility::exist((dir + "/color_00007.png").c_str()));
}
