// Tracking with the real estimator and a hand-made forest whose leaves vote
// for known offsets: on a flat disc-shaped "mouse" every top-view joint must
// land at the disc's centre plus its offset.
#include "tracking/run_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tracking/blob_recording_testutil.h"
#include "tracking/forest_estimator.h"
#include "tracking/joint_files_testutil.h"
#include "tracking/tracker.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Tracking {
namespace {

using testing_util::BlobFrame;

constexpr double kFx = 583.2829786373293, kFy = 579.4112549695428, kCx = 320, kCy = 240;
// A top-view joint whose votes weigh less than vote_weight_min: never found.
constexpr int kUnvotedJoint = 17;

// Training-frame offset (x, y, z) = (-X, -Z, -Y) of top-view joint k.
cv::Point3d Offset(int k) { return cv::Point3d(12.0 * (k % 4) - 18, -6.0 - k, 9.0 * (k / 4) - 9); }

void WriteLeaf(FILE* f) {
  const unsigned char kind = 2;
  const int32_t none = -1;
  fwrite(&kind, 1, 1, f);
  fwrite(&none, 4, 1, f);
  for (int j = 0; j < kJointNum; ++j) {
    float vote[4] = {0, 0, 0, 0};  // weight 0: below vote_weight_min, no vote
    for (int k = 0; k < kTopJointNum; ++k) {
      if (GetTopJoints()[k] != j) continue;
      cv::Point3d o = Offset(k);
      vote[0] = static_cast<float>(o.x), vote[1] = static_cast<float>(o.y), vote[2] = static_cast<float>(o.z);
      vote[3] = j == kUnvotedJoint ? 0.05f : 1.0f;
    }
    fwrite(vote, 4, 4, f);
  }
}

// Tree 0: a leaf. Tree 1: a split on test 0 whose two leaves vote alike, so
// the descent is exercised but the answer does not matter.
void WriteHandMadeForest() {
  std::ofstream(Config()->btests_fpath) << "A 0 0 1 0\n";
  for (int t = 0; t < 2; ++t) {
    FILE* f = fopen(Utility::AddToStr(Config()->tree_fpath.c_str(), Config()->test_sub_num, t).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    const int32_t header[3] = {20, 1, t == 0 ? 1 : 3};
    fwrite(header, 4, 3, f);
    if (t == 1) {
      const unsigned char kind = 0;
      const int32_t left = 1, test = 0;
      fwrite(&kind, 1, 1, f);
      fwrite(&left, 4, 1, f);
      fwrite(&test, 4, 1, f);
      WriteLeaf(f);
    }
    WriteLeaf(f);
    fclose(f);
  }
}

class RunTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::LoadTestConfig({{"tree_num", "2"}});
    root_ = testing_util::MakeTempDir();
    WriteHandMadeForest();
  }
  std::string root_;
};

TEST_F(RunTrackTest, JointsMatchTheDiscCentrePlusTheLeafOffsets) {
  const std::string rec = root_ + "/cage";
  const int frames = 140;
  std::vector<BlobFrame> truth = testing_util::WriteBlobRecording(rec, frames);
  TrackOptions options;
  options.output_dir = root_ + "/out";
  options.config_path = "test.ini";
  options.empty_start = true;
  ASSERT_EQ(0, RunTrack({rec}, options));

  auto csv = testing_util::ReadCsv(root_ + "/out/joints.csv");
  testing_util::JointsH5 h5 = testing_util::ReadJointsH5(root_ + "/out/joints.h5");
  ASSERT_TRUE(h5.ok);
  ASSERT_EQ(3u + 40u, csv.size());
  ASSERT_EQ(40u, h5.frame.size());
  const double d = testing_util::kBlobDepth;
  for (int i = 0; i < 40; ++i) {
    const int n = 100 + i;
    const std::vector<std::string>& row = csv[3 + i];
    ASSERT_EQ(std::to_string(n), row[0]);
    ASSERT_EQ(truth[n].has_mouse, h5.has_mouse[i] == 1) << n;
    if (!truth[n].has_mouse) {
      for (size_t c = 1; c < row.size(); ++c) ASSERT_EQ("", row[c]) << n;
      continue;
    }
    // The disc's centre in the camera frame, then each joint's offset (the
    // training frame's axes are -X, -Z, -Y).
    const cv::Point3d centre((truth[n].centre.x - kCx) * d / kFx, (truth[n].centre.y - kCy) * d / kFy, d);
    for (int k = 0; k < kTopJointNum; ++k) {
      const std::string* cell = &row[1 + 6 * k];
      const float* pos = &h5.position[(i * 12 + k) * 3];
      const float* px = &h5.pixel[(i * 12 + k) * 2];
      if (GetTopJoints()[k] == kUnvotedJoint) {
        EXPECT_EQ("", cell[0]);
        EXPECT_EQ("0", cell[5]);
        EXPECT_TRUE(std::isnan(pos[0]));
        continue;
      }
      const cv::Point3d o = Offset(k);
      const cv::Point3d expected(centre.x - o.x, centre.y - o.z, centre.z - o.y);
      // Mean-shift stops once its moves are shorter than 1 mm.
      const double tolerance_mm = 1.5;
      EXPECT_NEAR(expected.x, pos[0], tolerance_mm) << n << " joint " << k;
      EXPECT_NEAR(expected.y, pos[1], tolerance_mm) << n << " joint " << k;
      // A flat disc: depth is exact up to the single-precision sums of mean-shift.
      EXPECT_NEAR(expected.z, pos[2], 0.01) << n << " joint " << k;
      EXPECT_NEAR(expected.x, std::stod(cell[0]), tolerance_mm);
      EXPECT_NEAR(expected.z, std::stod(cell[2]), 0.01);
      // Pixels: the projection of the camera-frame position.
      EXPECT_NEAR(kFx * pos[0] / pos[2] + kCx, px[0], 1e-3);
      EXPECT_NEAR(kFy * pos[1] / pos[2] + kCy, px[1], 1e-3);
      EXPECT_NEAR(px[0], std::stod(cell[3]), 2e-3);
      const float likelihood = h5.likelihood[i * 12 + k];
      EXPECT_GT(likelihood, 0.5f);
      EXPECT_LE(likelihood, 1.0f);
    }
  }
  std::ifstream in(root_ + "/out/summary.json");
  nlohmann::json summary = nlohmann::json::parse(in);
  EXPECT_EQ(40, summary["frames_tracked"]);
  EXPECT_EQ(4, summary["frames_without_mouse"]);
  EXPECT_EQ(2u, summary["forest"]["tree_files"].size());
  EXPECT_EQ(421 + 12, summary["forest"]["tree_files"][0]["bytes"]);
}

TEST_F(RunTrackTest, OneThreadOrTwoGiveTheSameJoints) {
  const std::string rec = root_ + "/cage";
  testing_util::WriteBlobRecording(rec, 150);
  std::vector<std::vector<float>> positions;
  for (int threads : {1, 2}) {
    TrackOptions options;
    options.output_dir = root_ + "/out" + std::to_string(threads);
    options.threads = threads;
    options.empty_start = true;
    Tracker tracker(options, [] { return std::make_unique<ForestJointEstimator>(); });
    ASSERT_TRUE(tracker.Track(rec, options.output_dir).ok);
    positions.push_back(testing_util::ReadJointsH5(options.output_dir + "/joints.h5").position);
  }
  ASSERT_EQ(50u * 36u, positions[0].size());
  EXPECT_EQ(0, memcmp(positions[0].data(), positions[1].data(), positions[0].size() * sizeof(float)));
}

TEST_F(RunTrackTest, ExitStatusSaysThatARecordingFailed) {
  testing_util::WriteBlobRecording(root_ + "/good", 105);
  TrackOptions options;
  options.output_dir = root_ + "/out";
  EXPECT_EQ(0, RunTrack({root_ + "/good"}, options));
  EXPECT_EQ(1, RunTrack({root_ + "/missing", root_ + "/good"}, options));
  std::ifstream in(root_ + "/out/good/summary.json");
  EXPECT_EQ("ok", nlohmann::json::parse(in)["status"]);
}

}  // namespace
}  // namespace Tracking
