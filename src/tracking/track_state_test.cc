// The state kept for --resume: what a run wrote reads back, and a state that
// was damaged or left by something else is refused with the file named
// rather than resumed from.
#include "tracking/track_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "tracking/recording.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

const nlohmann::json kDescription = {{"recording", "/r"}, {"fps", 30}};

class TrackStateTest : public ::testing::Test {
 protected:
  // A state of two rows, the second with a mouse.
  void SetUp() override {
    out_ = testing_util::MakeTempDir();
    dir_ = TrackStateDir(out_);
    TrackStateWriter writer;
    std::string error;
    const cv::Mat background(kFrameRows, kFrameCols, CV_16UC1, cv::Scalar(820));
    ASSERT_TRUE(writer.Start(out_, kDescription, background, 0, &error)) << error;
    for (int frame = 0; frame < 2; ++frame) {
      StateRow row;
      row.tracked.frame = frame;
      row.tracked.has_mouse = frame == 1;
      row.evidence.high_end_mm = 20.5f + frame;
      writer.Append(row);
    }
    ASSERT_TRUE(writer.Close(&error)) << error;
  }

  std::string out_, dir_;
};

TEST_F(TrackStateTest, ReadsBackWhatWasWritten) {
  std::vector<StateRow> rows;
  cv::Mat background;
  std::string error;
  ASSERT_TRUE(ReadTrackState(out_, kDescription, &rows, &background, &error)) << error;
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(1, rows[1].tracked.frame);
  EXPECT_TRUE(rows[1].tracked.has_mouse);
  EXPECT_FALSE(rows[0].tracked.has_mouse);
  EXPECT_EQ(21.5f, rows[1].evidence.high_end_mm);
  EXPECT_EQ(820, background.at<uint16_t>(0, 0));
}

TEST_F(TrackStateTest, DamagedStateIsRefusedNamingTheFile) {
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> damage;
    const char* named;
  } cases[] = {
      // The flag after the frame number (4 bytes) and the time (8 bytes) of the second record.
      {"flag that is no bool",
       [](const std::string& dir) {
         std::fstream rows(dir + "/rows.bin", std::ios::in | std::ios::out | std::ios::binary);
         rows.seekg(0, std::ios::end);
         rows.seekp(rows.tellg() / 2 + 12);
         rows.put(2);
       },
       "rows.bin: record 1 is damaged"},
      {"8-bit background",
       [](const std::string& dir) { cv::imwrite(dir + "/background.png", cv::Mat(kFrameRows, kFrameCols, CV_8UC1)); },
       "background.png: 640 x 480 CV_8UC1 image"},
      {"small background",
       [](const std::string& dir) { cv::imwrite(dir + "/background.png", cv::Mat(4, 3, CV_16UC1, cv::Scalar(1))); },
       "background.png: 3 x 4 CV_16UC1 image"},
      {"background not an image",
       [](const std::string& dir) { std::ofstream(dir + "/background.png") << "\x89PNG\r\n"; },
       "background.png: cannot be read as an image"},
      {"state.json of another run",
       [](const std::string& dir) { std::ofstream(dir + "/state.json") << R"({"recording": "/other"})"; },
       "state.json: made by a run with other inputs"},
      // The same run, written by a program whose records were longer: its rows would be misread.
      {"records of another size",
       [](const std::string& dir) {
         nlohmann::json stored = kDescription;
         stored["state_record_bytes"] = 1;
         std::ofstream(dir + "/state.json") << stored.dump();
       },
       "state.json: made by a run with other inputs"},
  };
  for (const auto& c : cases) {
    SetUp();
    c.damage(dir_);
    std::vector<StateRow> rows;
    cv::Mat background;
    std::string error;
    EXPECT_FALSE(ReadTrackState(out_, kDescription, &rows, &background, &error)) << c.what;
    EXPECT_NE(std::string::npos, error.find(dir_ + "/")) << c.what << ": " << error;
    EXPECT_NE(std::string::npos, error.find(c.named)) << c.what << ": " << error;
  }
}

TEST_F(TrackStateTest, RecordCutShortIsIgnored) {
  std::ofstream(dir_ + "/rows.bin", std::ios::app | std::ios::binary) << "partial";
  std::vector<StateRow> rows;
  cv::Mat background;
  std::string error;
  ASSERT_TRUE(ReadTrackState(out_, kDescription, &rows, &background, &error)) << error;
  EXPECT_EQ(2u, rows.size());
}

}  // namespace
}  // namespace Tracking
