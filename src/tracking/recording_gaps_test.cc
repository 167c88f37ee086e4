// Tracking recordings as cameras leave them: frames missing from the
// numbering are stepped over (listed in summary.json, warned about once) and
// every row carries its time.
#include "tracking/recording_gaps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "recording/recording_info.h"
#include "recording/timestamps.h"
#include "tracking/blob_recording_testutil.h"
#include "tracking/joint_files_testutil.h"
#include "tracking/tracker.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

namespace fs = std::filesystem;

// The pipeline around the estimate is what is tested: no joints are estimated.
class NoJoints : public JointEstimator_ {
 public:
  void Estimate(const cv::Mat&, const ThinParts&, float, JointSample[kTopJointNum], std::vector<Ogre::Vector3>* joints,
                std::vector<Ogre::Vector3>* points) override {
    if (joints != nullptr) joints->assign(kJointNum, Ogre::Vector3::ZERO);
    if (points != nullptr) points->clear();
  }
};

constexpr int kFrames = 140;

struct Tracked {
  RecordingResult result;
  std::vector<std::vector<std::string>> rows;  // joints.csv without its header
  testing_util::JointsH5 h5;
  nlohmann::json summary;
  std::string warnings;  // standard error
};

Tracked TrackDir(const std::string& dir, double fps = 30) {
  TrackOptions options;
  options.output_dir = dir + "_out";
  options.threads = 2;
  options.fps = fps;
  options.empty_start = true;  // the gap rule of the empty-cage start: frames 0-98 teach the background
  Tracker tracker(options, [] { return std::make_unique<NoJoints>(); });
  Tracked t;
  testing::internal::CaptureStderr();
  t.result = tracker.Track(dir, options.output_dir);
  t.warnings = testing::internal::GetCapturedStderr();
  if (!t.result.ok) return t;
  t.rows = testing_util::ReadCsv(options.output_dir + "/joints.csv");
  t.rows.erase(t.rows.begin(), t.rows.begin() + 3);
  t.h5 = testing_util::ReadJointsH5(options.output_dir + "/joints.h5");
  std::ifstream in(options.output_dir + "/summary.json");
  t.summary = nlohmann::json::parse(in);
  return t;
}

struct GapCase {
  const char* name;
  std::vector<std::pair<int, int>> gaps;  // first, last missing
  int recorded_last_frame = -1;            // written to recording.json when not -1
};

class GapTest : public ::testing::TestWithParam<GapCase> {
 protected:
  void SetUp() override { testing_util::LoadTestConfig(); }
};

TEST_P(GapTest, FramesMissingAreSteppedOverListedAndWarnedAboutOnce) {
  const GapCase& c = GetParam();
  const std::string dir = testing_util::MakeTempDir() + "/cage";
  const std::vector<testing_util::BlobFrame> truth = testing_util::WriteBlobRecording(dir, kFrames);
  std::set<int> missing;
  for (const auto& gap : c.gaps) {
    for (int n = gap.first; n <= gap.second; ++n) {
      missing.insert(n);
      fs::remove(dir + Utility::AddToStr("/depth_%05d.png", n));
    }
  }
  if (c.recorded_last_frame >= 0) {
    std::ofstream(dir + "/" + Rec::kRecordingInfoFile) << nlohmann::json{{"last_frame", c.recorded_last_frame}};
  }
  const Tracked t = TrackDir(dir);
  ASSERT_TRUE(t.result.ok) << t.result.error;

  // One row per frame present after the model frame, each its own frame.
  std::vector<int> expected;
  for (int n = kBackgroundLearnFrames + 1; n < kFrames; ++n) {
    if (!missing.count(n)) expected.push_back(n);
  }
  ASSERT_EQ(expected.size(), t.rows.size());
  ASSERT_EQ(expected.size(), t.h5.frame.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const int n = expected[i];
    EXPECT_EQ(std::to_string(n), t.rows[i][0]);
    EXPECT_EQ(n, t.h5.frame[i]);
    EXPECT_EQ(truth[n].has_mouse, t.h5.has_mouse[i] == 1) << n;
    EXPECT_NEAR(n / 30.0, std::stod(t.rows[i].back()), 1e-6) << n;
  }
  EXPECT_EQ(expected.front(), t.result.first_tracked_frame);

  ASSERT_EQ(c.gaps.size(), t.summary["gaps"].size());
  for (size_t g = 0; g < c.gaps.size(); ++g) {
    EXPECT_EQ(c.gaps[g].first, t.summary["gaps"][g]["first"]);
    EXPECT_EQ(c.gaps[g].second, t.summary["gaps"][g]["last"]);
  }
  EXPECT_EQ(static_cast<int>(missing.size()), t.summary["frames_missing"]);
  EXPECT_EQ(kFrames - static_cast<int>(missing.size()), t.summary["frames_in_recording"]);
  // One warning line naming the recording, however many gaps.
  EXPECT_EQ(1u, std::count(t.warnings.begin(), t.warnings.end(), '\n')) << t.warnings;
  EXPECT_NE(std::string::npos, t.warnings.find("Warning: recording " + dir)) << t.warnings;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, GapTest,
    ::testing::Values(GapCase{"single_frames", {{105, 105}, {131, 131}}}, GapCase{"a_run", {{110, 119}}},
                      GapCase{"at_the_start_of_tracking", {{97, 102}}}, GapCase{"frame_0", {{0, 2}}},
                      // only recording.json knows of frames numbered after the last file
                      GapCase{"after_the_last_file", {{120, 120}, {137, 139}}, kFrames - 1},
                      GapCase{"many", {{3, 3}, {20, 21}, {50, 50}, {104, 104}, {120, 125}, {136, 137}}}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

class FrameTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::LoadTestConfig();
    dir_ = testing_util::MakeTempDir() + "/cage";
    testing_util::WriteBlobRecording(dir_, 110);
  }
  void WriteTimestamps(const std::string& text) { std::ofstream(dir_ + "/" + Rec::kTimestampsFile) << text; }
  std::string dir_;
};

// Time from timestamps.csv (a camera clock that is not a frame counter: it
// starts at 5 s and jumps), or from the frame number at --fps.
TEST_F(FrameTimeTest, FromTimestampsOrFromTheFrameRate) {
  std::string text = std::string(Rec::kTimestampsHeader) + "\n";
  auto device_us = [](int n) { return 5000000 + 40000LL * n + (n >= 105 ? 1000000 : 0); };
  for (int n = 0; n < 110; ++n) text += Utility::AddToStr("%d,%lld,1797397843.%06d\n", n, device_us(n), n);
  WriteTimestamps(text);
  Tracked t = TrackDir(dir_, 25);
  ASSERT_TRUE(t.result.ok) << t.result.error;
  EXPECT_EQ("timestamps.csv", t.summary["time"]["source"]);
  ASSERT_EQ(10u, t.rows.size());
  for (int i = 0; i < 10; ++i) {
    const int n = 100 + i;
    EXPECT_NEAR((device_us(n) - device_us(0)) * 1e-6, std::stod(t.rows[i].back()), 1e-6) << n;
  }
  // Without the file: the frame number at 25 frames/s, in both files.
  fs::remove(dir_ + "/" + Rec::kTimestampsFile);
  t = TrackDir(dir_, 25);
  ASSERT_TRUE(t.result.ok) << t.result.error;
  EXPECT_EQ("fps", t.summary["time"]["source"]);
  EXPECT_EQ(25, t.summary["time"]["fps"]);
  EXPECT_EQ("4.000000", t.rows[0].back());
  ASSERT_EQ(10u, t.h5.time_s.size());
  EXPECT_DOUBLE_EQ(109 / 25.0, t.h5.time_s[9]);
}

// A frame without a row (say the last of a recording that was killed) is
// placed one frame period after the row before it.
TEST_F(FrameTimeTest, FrameWithoutARowFollowsTheRowBefore) {
  std::string text = std::string(Rec::kTimestampsHeader) + "\n";
  for (int n = 0; n < 108; ++n) text += Utility::AddToStr("%d,%d,0.0\n", n, 100000 * n);
  WriteTimestamps(text);
  const Tracked t = TrackDir(dir_, 20);
  ASSERT_TRUE(t.result.ok) << t.result.error;
  EXPECT_EQ("10.700000", t.rows[7].back());  // frame 107, the last row
  EXPECT_EQ("10.750000", t.rows[8].back());  // 108: 1/20 s later
  EXPECT_EQ("10.800000", t.rows[9].back());
}

TEST_F(FrameTimeTest, MalformedTimestampsNameTheFileAndLine) {
  const std::string path = dir_ + "/" + Rec::kTimestampsFile;
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"frame,time\n0,1,2\n", "the first line is not"},
      {std::string(Rec::kTimestampsHeader) + "\n0,0,1.0\n1,abc,1.0\n", "line 3 is not frame,device_timestamp_us"},
      {std::string(Rec::kTimestampsHeader) + "\n0,0,1.0\n0,5,1.0\n", "line 3: frame 0 is listed twice"},
      {std::string(Rec::kTimestampsHeader) + "\n0,-5,1.0\n", "line 2 is not"},
  };
  for (const auto& c : cases) {
    WriteTimestamps(c.text);
    const Tracked t = TrackDir(dir_);
    EXPECT_FALSE(t.result.ok);
    EXPECT_NE(std::string::npos, t.result.error.find(path + ": " + c.expected)) << t.result.error;
  }
}

TEST_F(FrameTimeTest, MalformedRecordingInfoNamesTheFile) {
  const std::string path = dir_ + "/" + Rec::kRecordingInfoFile;
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\"status\": \"comp", "cannot be read as JSON"},
      {"[139]", "cannot be read as JSON"},
      {"{\"last_frame\": \"139\"}", "last_frame is not a frame number"},
      {"{\"last_frame\": -2}", "last_frame is not a frame number"},
      {"{\"last_frame\": 1e12}", "last_frame is not a frame number"},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    const Tracked t = TrackDir(dir_);
    EXPECT_FALSE(t.result.ok) << c.text;
    EXPECT_NE(std::string::npos, t.result.error.find(path + ": " + c.expected)) << t.result.error;
  }
  // A recorder that saw no frame, or an older file without the key: no gap.
  for (const char* text : {"{\"last_frame\": -1}", "{\"status\": \"complete\"}"}) {
    std::ofstream(path) << text;
    const Tracked t = TrackDir(dir_);
    ASSERT_TRUE(t.result.ok) << t.result.error;
    EXPECT_EQ(0, t.summary["frames_missing"]) << text;
  }
}

}  // namespace
}  // namespace Tracking
