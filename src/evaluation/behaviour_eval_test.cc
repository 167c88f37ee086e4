/*
 * Tests ScoreBehaviour from files to figures: the fixture writes a synthetic capture and a tracked
 * measures.csv into two temporary directories, and each test compares the score with numbers
 * worked out by hand. Both sides come from the same few constants, so the expected values follow
 * from kStep, the frame ranges and the factors in WriteTracked. SetUp writes only the capture; a
 * test calls WriteTracked itself, then may damage the files, and scores last.
 */
#include "evaluation/behaviour_eval.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "measures/measures.h"
#include "measures/measures_testutil.h"
#include "reports/analysis_files.h"
#include "synth/ground_truth.h"
#include "toolbox/data_files.h"
#include "util/test_config.h"
#include "util/text_file.h"

namespace Evaluation {
namespace {

// A synthetic capture of 10 empty frames and 100 with a mouse walking along
// +X at 3 mm a frame (90 mm/s), facing +X, rearing in frames 50-69; beside it
// a tracked output whose measures differ from the truth by known amounts.
constexpr int kEmpty = 10, kFrames = 110, kRearFirst = 50, kRearEnd = 70;
constexpr float kStep = 3;

class BehaviourEvalTest : public testing::Test {
 protected:
  // The directories must be set before WriteCapture, which builds its paths from capture_.
  // BrokenInputsNameTheFile also calls this by hand, to get whole capture files again after a case
  // has spoiled them.
  void SetUp() override {
    testing_util::LoadTestConfig();
    capture_ = testing_util::MakeTempDir();
    tracked_ = testing_util::MakeTempDir();
    WriteCapture();
  }

  void WriteCapture() {
    std::vector<Posture> postures(kFrames);
    std::string behaviour = "frame,mouse,rear,rearing\n";
    for (int f = 0; f < kFrames; ++f) {
      // Both ranges are half open: the mouse is there in frames 10-109 (100 frames) and rears in
      // 50-69 (20 frames).
      const bool mouse = f >= kEmpty, rear = f >= kRearFirst && f < kRearEnd;
      if (mouse) {
        // The walk starts at x = 0 in frame 10 and ends at 3 * 99 = 297 mm in frame 109.
        const Tracking::TrackedFrame row = testing_util::MakeRow(f, kStep * (f - kEmpty), 0, 0);
        for (int j = 0; j < kTopJointNum; ++j) {
          const cv::Point3f& p = row.joints[j].camera_mm;
          // MakeRow's joints are numbered by their place in the top-view list, a posture's by
          // joint number; GetTopJoints() translates one to the other.
          postures[f].joints[GetTopJoints()[j]] = Ogre::Vector3(p.x, p.y, p.z);
        }
      }
      // Frame 0 gives "0,0,0,0" and frame 50 gives "50,1,0.8,1", matching the four columns of the
      // header.
      behaviour += std::to_string(f) + "," + (mouse ? "1," : "0,") + (rear ? "0.8,1\n" : "0,0\n");
    }
    Toolbox::WriteJointPosFile(postures, capture_ + "/" + synth::kJointPosFname);
    Toolbox::WriteMatrix(Ogre::Matrix4::IDENTITY, capture_ + "/" + synth::kViewMatrixFname);
    Toolbox::WriteMatrix(Ogre::Matrix4::IDENTITY, capture_ + "/" + synth::kProjMatrixFname);
    synth::LimbLengths limbs = {};
    synth::WriteLimbLengths(limbs, capture_ + "/" + synth::kLimbLengthFname);
    const nlohmann::json meta = {{"frame_count", kFrames}, {"empty_frames", kEmpty}, {"first_mouse_frame", kEmpty},
                                 {"seed", 1},           {"floor_depth", testing_util::kTestFloorDepth},
                                 {"scale", 1.0}};
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // before a test scores it.
    std::ofstream(capture_ + "/" + synth::kMetaFname) << meta.dump();
    std::ofstream(capture_ + "/" + synth::kBehaviourFname) << behaviour;
  }

  // Tracked from frame 0: speed 10 % high, heading 5 degrees off and every
  // fifth frame turned round (175 off), the path 2 % long, rearing detected
  // in frames 55-74 (15 of its 20 frames right).
  void WriteTracked() {
    // Every frame number gets a row; those of the empty frames hold nothing but the number and the
    // defaults.
    std::vector<Measures::FrameMeasures> rows(kFrames);
    for (int f = 0; f < kFrames; ++f) {
      Measures::FrameMeasures& m = rows[f];
      m.frame = f;
      if (f < kEmpty) continue;
      // A step is 3.06 mm instead of 3, so the path is 302.94 mm against 297, an error of 0.02.
      m.x_mm = 1.02f * kStep * (f - kEmpty);
      m.y_mm = 0;
      // 3 mm a frame at 30 frames a second is 90 mm/s, so 99 mm/s is written.
      m.speed_mm_s = 1.1f * kStep * 30;
      // The true heading is 0, so the errors are 5 and 175. Of the mouse's 100 frames the 20
      // divisible by five (10, 15 ... 105) are turned.
      m.heading_deg = f % 5 == 0 ? -175 : 5;
      m.rearing = f >= kRearFirst + 5 && f < kRearEnd + 5;
    }
    std::string error;
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
    ASSERT_TRUE(Utility::WriteFileWhole(tracked_ + "/measures.csv", Reports::MeasuresCsv(rows), &error)) << error;
  }

  std::string capture_, tracked_;
};

TEST_F(BehaviourEvalTest, ScoresKnownDifferences) {
  WriteTracked();
  BehaviourScore s;
  std::string error;
  ASSERT_TRUE(ScoreBehaviour(capture_, tracked_, &s, &error)) << error;
  EXPECT_EQ(s.frames, kFrames - kEmpty);
  EXPECT_EQ(s.moving_frames, kFrames - kEmpty);
  EXPECT_NEAR(s.speed_ratio_median, 1.1, 1e-4);
  EXPECT_NEAR(s.speed_error_median, 0.1, 1e-4);
  EXPECT_NEAR(s.heading_error_median_deg, 5, 1e-3);
  // In order of size, the first 80 errors are 5 and the last 20 are 175: the median falls among
  // the small ones, the 90th percentile among the turned frames.
  EXPECT_NEAR(s.heading_error_p90_deg, 175, 1e-3);
  EXPECT_EQ(s.rear_true_frames, 20);
  EXPECT_EQ(s.rear_detected_frames, 20);
  // Detected 55-74 and true 50-69 share 55-69, which is 15 frames; both ranges hold 20, so
  // precision and recall are each 15 / 20.
  EXPECT_EQ(s.rear_both_frames, 15);
  EXPECT_DOUBLE_EQ(s.rear_precision, 0.75);
  EXPECT_DOUBLE_EQ(s.rear_recall, 0.75);
  EXPECT_NEAR(s.distance_true_mm, kStep * (kFrames - kEmpty - 1), 1e-2);
  EXPECT_NEAR(s.distance_error, 0.02, 1e-4);
  // The tracked centroid is there in every mouse frame, so the found steps are all the steps and
  // both distance errors agree.
  EXPECT_NEAR(s.distance_error_found, 0.02, 1e-4);
}

// A mouse lost in the middle of a rear: plain recall counts those frames as
// missed, the recall over found frames leaves them out, and the distance over
// found steps leaves out the steps next to them.
TEST_F(BehaviourEvalTest, LostFramesCountOnlyWhereFound) {
  WriteTracked();
  std::ifstream in(tracked_ + "/measures.csv");
  std::string text, line;
  for (int row = 0; std::getline(in, line); ++row) {
    // Row 0 is the header, so row r holds frame r - 1 and the header itself becomes -1, outside
    // the range below.
    const int frame = row - 1;
    // As many commas as before keep the column count: the line reads as a frame with empty values,
    // not as one that is too short.
    if (frame >= 60 && frame < 65) line = std::to_string(frame) + std::string(std::count(line.begin(), line.end(), ','), ',');
    text += line + "\n";
  }
  std::string error;
  ASSERT_TRUE(Utility::WriteFileWhole(tracked_ + "/measures.csv", text, &error));
  BehaviourScore s;
  ASSERT_TRUE(ScoreBehaviour(capture_, tracked_, &s, &error)) << error;
  // The lost frames 60-64 all lie in the shared range 55-69, which leaves 10 of the 20 true
  // rearing frames detected.
  EXPECT_EQ(s.rear_both_frames, 10);
  EXPECT_DOUBLE_EQ(s.rear_recall, 0.5);
  EXPECT_EQ(s.rear_true_found_frames, 15);
  EXPECT_NEAR(s.rear_recall_found, 10.0 / 15, 1e-9);
  // Five lost frames in a row break six steps, from 59-60 to 64-65, so 93 of the 99 steps remain:
  // 279 mm.
  EXPECT_NEAR(s.distance_true_found_mm, kStep * (kFrames - kEmpty - 1 - 6), 1e-2);
}

// Each broken input ends in false with a message naming its file.
TEST_F(BehaviourEvalTest, BrokenInputsNameTheFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& capture, const std::string& tracked)> spoil;
    const char* file;
  };
  const Case cases[] = {
      {"no measures.csv", [](const std::string&, const std::string& t) { std::remove((t + "/measures.csv").c_str()); },
       "measures.csv: cannot be read"},
      {"no behaviour.csv",
       [](const std::string& c, const std::string&) { std::remove((c + "/behaviour.csv").c_str()); },
       "behaviour.csv: cannot be read"},
      {"no ground truth",
       [](const std::string& c, const std::string&) { std::remove((c + "/synth.json").c_str()); }, "synth.json"},
      {"a column missing",
       [](const std::string&, const std::string& t) { std::ofstream(t + "/measures.csv") << "frame,speed_mm_s\n1,2\n"; },
       "measures.csv: no column heading_deg"},
      {"no rearing state",
       [](const std::string& c, const std::string&) { std::ofstream(c + "/behaviour.csv") << "frame,mouse\n0,0\n"; },
       "behaviour.csv: no column rearing"},
      {"a word for a number",
       [](const std::string&, const std::string& t) {
         std::ofstream(t + "/measures.csv") << "frame,speed_mm_s,heading_deg,rearing,centroid_x_mm,centroid_y_mm\n"
                                            << "0,1,2,0,x,4\n";
       },
       "measures.csv: line 2: 'x' is not a number"},
      {"a short line",
       [](const std::string&, const std::string& t) { std::ofstream(t + "/measures.csv", std::ios::app) << "7,1\n"; },
       "measures.csv: line 112 has fewer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The tracked file must be whole before spoil runs, since one case appends to it and the
    // others count on a single fault.
    WriteTracked();
    c.spoil(capture_, tracked_);
    BehaviourScore s;
    std::string error;
    EXPECT_FALSE(ScoreBehaviour(capture_, tracked_, &s, &error));
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace Evaluation
