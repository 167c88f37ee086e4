/*
 * Checks how a recording folder is opened and read: file names are matched against a printf-like
 * pattern, frames are ordered by number, and missing numbers become gaps. The tests fill temporary
 * folders through WriteDepth, call Open, and then ask by position for paths or images. Open is
 * expected to go by names alone, so an image of the wrong size or type must surface later, in
 * ReadDepth.
 */
#include "tracking/recording.h"

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "util/test_config.h"

namespace Tracking {
namespace {

const char* const kDepthFmt = "depth_%05d.png";
const char* const kColorFmt = "color_%05d.png";

// The ASSERT needs a function returning void, and on failure it leaves this helper only; the
// calling test is marked failed but runs on.
void WriteDepth(const std::string& dir, int frame, const cv::Mat& image) {
  ASSERT_TRUE(cv::imwrite(dir + "/" + Utility::AddToStr(kDepthFmt, frame), image));
}

// A flat image of the one size and type that ReadDepth accepts, 640 x 480 with 16 bits in one
// channel.
cv::Mat Floor() { return cv::Mat(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(800)); }

// Found by fuzzing: the pattern was printed as the example of a missing
// file's name, and "%0597397843d" made a 600 MB message (seconds, or out of memory).
TEST(RecordingTest, HugeWidthInPatternIsRefusedAtOnce) {
  const std::string dir = testing_util::MakeTempDir();
  Recording recording;
  std::string error;
  // The folder is empty, yet the error expected is about the pattern, so the pattern has to be
  // judged before the search for frames.
  EXPECT_FALSE(recording.Open(dir, "depth_%0597397843d.png", "color_%05d.png", &error));
  EXPECT_NE(std::string::npos, error.find("\"depth_%0597397843d.png\" has no single integer conversion")) << error;
  // The bound shows that the pattern is quoted as text and not expanded to its width.
  EXPECT_LT(error.size(), 200u);
}

TEST(FrameNamesTest, PatternAndNumbers) {
  std::string head, tail;
  ASSERT_TRUE(SplitFnamePattern("depth_%05d.png", &head, &tail));
  EXPECT_EQ("depth_", head);
  EXPECT_EQ(".png", tail);
  EXPECT_FALSE(SplitFnamePattern("depth.png", &head, &tail));
  EXPECT_FALSE(SplitFnamePattern("depth_%s.png", &head, &tail));
  // Widths beyond a frame number's 9 digits match nothing.
  EXPECT_TRUE(SplitFnamePattern("depth_%-9d.png", &head, &tail));
  EXPECT_FALSE(SplitFnamePattern("depth_%10d.png", &head, &tail));
  EXPECT_FALSE(SplitFnamePattern("depth_%010d.png", &head, &tail));

  // A number of -1 means the name is not a frame's. The padding in a name does not matter:
  // "depth_7.png" is frame 7 just as "depth_00007.png" would be.
  struct Case {
    const char* name;
    int number;
  } cases[] = {{"depth_00042.png", 42}, {"depth_7.png", 7},      {"depth_00000.png", 0},
               {"depth_.png", -1},      {"depth_4a.png", -1},    {"color_00001.png", -1},
               {"depth_00001.jpg", -1}, {"xdepth_00001.png", -1}, {"depth_-1.png", -1}};
  for (const Case& c : cases) EXPECT_EQ(c.number, FrameNumberOf(c.name, "depth_", ".png")) << c.name;
}

TEST(RecordingTest, ListsFramesInNumberOrderWithColourPartners) {
  std::string dir = testing_util::MakeTempDir();
  // Written out of order so that the sorted result does not simply follow the order of creation.
  for (int i : {2, 0, 1}) WriteDepth(dir, i, Floor());
  // Only frame 1 gets a colour partner, so frames 0 and 2 show that colour is optional: the path
  // is empty and only ReadColor fails.
  cv::imwrite(dir + "/color_00001.png", cv::Mat(kFrameRows, kFrameCols, CV_8UC3, cv::Scalar(1, 2, 3)));
  std::ofstream(dir + "/notes.txt") << "ignored";
  Recording rec;
  std::string error;
  ASSERT_TRUE(rec.Open(dir, kDepthFmt, kColorFmt, &error)) << error;
  ASSERT_EQ(3, rec.frame_count());
  EXPECT_EQ(dir + "/depth_00002.png", rec.depth_path(2));
  EXPECT_EQ("", rec.color_path(0));
  EXPECT_EQ(dir + "/color_00001.png", rec.color_path(1));
  cv::Mat depth, color;
  ASSERT_TRUE(rec.ReadDepth(2, &depth, &error)) << error;
  // 800 does not fit in 8 bits, so this also shows that the image is read without conversion to a
  // smaller depth.
  EXPECT_EQ(800, depth.at<uint16_t>(10, 10));
  ASSERT_TRUE(rec.ReadColor(1, &color, &error)) << error;
  EXPECT_FALSE(rec.ReadColor(0, &color, &error));
  EXPECT_NE(std::string::npos, error.find("no colour file")) << error;
}

// Every rejected recording names the recording and the file at fault.
TEST(RecordingTest, RejectsBrokenRecordingsNamingTheFile) {
  // In the second case depth_00001.png and depth_1.png both give number 1, and Open must refuse
  // instead of picking one.
  struct Case {
    const char* what;
    std::vector<int> frames;
    const char* extra_file;  // an extra file name, or null
    const char* expected;    // text the error must contain (besides the directory)
  } cases[] = {
      {"no frames", {}, "notes.txt", "no depth frames"},
      {"two names for one frame", {0, 1}, "depth_1.png", "two files for frame 1"},
  };
  for (const Case& c : cases) {
    std::string dir = testing_util::MakeTempDir();
    for (int i : c.frames) WriteDepth(dir, i, Floor());
    // The content is no image, which does not matter here because both cases must fail on the
    // names.
    if (c.extra_file != nullptr) std::ofstream(dir + "/" + c.extra_file) << "x";
    Recording rec;
    std::string error;
    EXPECT_FALSE(rec.Open(dir, kDepthFmt, kColorFmt, &error)) << c.what;
    EXPECT_NE(std::string::npos, error.find("recording " + dir)) << c.what << ": " << error;
    EXPECT_NE(std::string::npos, error.find(c.expected)) << c.what << ": " << error;
  }
  Recording rec;
  std::string error;
  EXPECT_FALSE(rec.Open("/nonexistent/rec", kDepthFmt, kColorFmt, &error));
  EXPECT_EQ("recording /nonexistent/rec: directory does not exist", error);
}

// Cameras drop frames: missing numbers, frame 0 among them, are gaps, and
// positions address the frames that are there.
TEST(RecordingTest, ListsTheGapsInTheNumbering) {
  // Numbering is expected to start at 0, so frames {2, 3} leave the gap 0-1. Frames {0, 5, 6, 9}
  // leave 1-4 and 7-8.
  struct Case {
    std::vector<int> frames;
    std::vector<std::pair<int, int>> gaps;
    const char* described;  // the first gap as messages name it
  } cases[] = {
      {{0, 1, 2}, {}, ""},
      {{0, 1, 2, 4, 5}, {{3, 3}}, "frame 3"},
      {{0, 5, 6, 9}, {{1, 4}, {7, 8}}, "frames 1-4"},
      {{2, 3}, {{0, 1}}, "frames 0-1"},
  };
  for (const Case& c : cases) {
    std::string dir = testing_util::MakeTempDir();
    for (int i : c.frames) WriteDepth(dir, i, Floor());
    Recording rec;
    std::string error;
    ASSERT_TRUE(rec.Open(dir, kDepthFmt, kColorFmt, &error)) << error;
    EXPECT_EQ(c.frames, rec.numbers());
    ASSERT_EQ(c.gaps.size(), rec.gaps().size());
    for (size_t g = 0; g < c.gaps.size(); ++g) {
      EXPECT_EQ(c.gaps[g].first, rec.gaps()[g].first);
      EXPECT_EQ(c.gaps[g].second, rec.gaps()[g].last);
    }
    // A gap of one frame is described in the singular, "frame 3", and a longer one as a range,
    // "frames 1-4".
    if (!c.gaps.empty()) {
      EXPECT_EQ(c.described, DescribeGap(rec.gaps()[0]));
    }
    // Positions count files, not frame numbers: with {0, 5, 6, 9} the last position is 3 and its
    // path is that of frame 9.
    const int last = static_cast<int>(c.frames.size()) - 1;
    EXPECT_EQ(dir + "/" + Utility::AddToStr(kDepthFmt, c.frames.back()), rec.depth_path(last));
  }
}

TEST(RecordingTest, RejectsFramesOfWrongSizeOrType) {
  std::string dir = testing_util::MakeTempDir();
  WriteDepth(dir, 0, Floor());
  // cv::Mat takes rows before columns, while the message gives width before height, hence "320 x
  // 240" below.
  WriteDepth(dir, 1, cv::Mat(240, 320, CV_16UC1, cv::Scalar(800)));
  WriteDepth(dir, 2, cv::Mat(kFrameRows, kFrameCols, CV_8UC1, cv::Scalar(80)));
  WriteDepth(dir, 3, cv::Mat(kFrameRows, kFrameCols, CV_16UC3, cv::Scalar(800, 800, 800)));
  std::ofstream(dir + "/depth_00004.png") << "not a png";
  Recording rec;
  std::string error;
  // Opening succeeds although four of the five files are bad, so one unreadable frame is reported
  // when it is read.
  ASSERT_TRUE(rec.Open(dir, kDepthFmt, kColorFmt, &error)) << error;
  // Indexed by position, which equals the frame number here as there are no gaps; null marks the
  // frame that must be read without error.
  const char* expected[] = {
      nullptr,
      "depth_00001.png: 320 x 240 CV_16UC1 image, expected 640 x 480 CV_16UC1",
      "depth_00002.png: 640 x 480 CV_8UC1 image, expected 640 x 480 CV_16UC1",
      "depth_00003.png: 640 x 480 CV_16UC3 image, expected 640 x 480 CV_16UC1",
      "depth_00004.png: cannot be read as an image",
  };
  for (int i = 0; i < 5; ++i) {
    cv::Mat depth;
    // Cleared so that a message left by the previous frame cannot satisfy the comparison below.
    error.clear();
    bool ok = rec.ReadDepth(i, &depth, &error);
    EXPECT_EQ(expected[i] == nullptr, ok) << i;
    if (expected[i] != nullptr) {
      EXPECT_EQ("recording " + dir + ": " + dir + "/" + expected[i], error);
    }
  }
}

}  // namespace
}  // namespace Tracking
