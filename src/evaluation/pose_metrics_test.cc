#include "evaluation/pose_metrics.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "util/test_config.h"

namespace Evaluation {
namespace {

// Five hand-made frames: exact, every joint 3 mm off, every joint 8 mm off, the
// nose put on the true tail base (a head/tail swap), and one without estimate.
class PoseMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int j = 0; j < kJointNum; ++j) truth_[j] = Ogre::Vector3(10.0f * j, -790.0f, 2.0f * j);
    Add(Ogre::Vector3::ZERO);
    Add(Ogre::Vector3(3, 0, 0));
    Add(Ogre::Vector3(0, 8, 0));
    Ogre::Vector3 swapped[kJointNum];
    for (int j = 0; j < kJointNum; ++j) swapped[j] = truth_[j];
    swapped[kNoseJoint] = truth_[kTailBaseJoint];
    metrics_.AddFrame(swapped, truth_);
    metrics_.AddFrame(nullptr, truth_);
    metrics_.SetProcessingTime(2.0);
    swap_error_ = truth_[kNoseJoint].distance(truth_[kTailBaseJoint]);
  }

  void Add(const Ogre::Vector3& shift) {
    Ogre::Vector3 estimate[kJointNum];
    for (int j = 0; j < kJointNum; ++j) estimate[j] = truth_[j] + shift;
    metrics_.AddFrame(estimate, truth_);
  }

  Ogre::Vector3 truth_[kJointNum];
  PoseMetrics metrics_;
  double swap_error_ = 0;
};

TEST_F(PoseMetricsTest, PerJointFigures) {
  struct Case {
    int top_index;
    double mean, median, within5, within10;
  };
  const Case cases[] = {
      {0, 11.0 / 4, 1.5, 3.0 / 5, 4.0 / 5},                          // spine_mid
      {11, (11.0 + swap_error_) / 4, 5.5, 2.0 / 5, 3.0 / 5},          // nose
  };
  for (const Case& c : cases) {
    const JointSummary s = metrics_.Joint(c.top_index);
    EXPECT_EQ(s.joint, GetTopJoints()[c.top_index]);
    EXPECT_NEAR(s.mean_mm, c.mean, 1e-4) << c.top_index;
    EXPECT_NEAR(s.median_mm, c.median, 1e-4) << c.top_index;
    EXPECT_DOUBLE_EQ(s.within_5mm, c.within5) << c.top_index;
    EXPECT_DOUBLE_EQ(s.within_10mm, c.within10) << c.top_index;
  }
}

TEST_F(PoseMetricsTest, OverallSwapsMissesAndRate) {
  const JointSummary all = metrics_.Overall();
  EXPECT_EQ(all.joint, -1);
  EXPECT_NEAR(all.mean_mm, (12 * 3 + 12 * 8 + swap_error_) / 48, 1e-4);
  EXPECT_DOUBLE_EQ(all.median_mm, 3.0);  // 23 zeros, then twelve 3s
  EXPECT_DOUBLE_EQ(all.within_5mm, (36.0 - 1) / 60);
  EXPECT_DOUBLE_EQ(all.within_10mm, 47.0 / 60);
  EXPECT_EQ(metrics_.FrameNum(), 5);
  EXPECT_EQ(metrics_.MissedNum(), 1);
  EXPECT_EQ(metrics_.SwapNum(), 1);
  EXPECT_DOUBLE_EQ(metrics_.SwapShare(), 0.25);
  EXPECT_DOUBLE_EQ(metrics_.Fps(), 2.5);
  EXPECT_NE(metrics_.Table().find("head/tail swaps: 1 (25.0%)"), std::string::npos);
}

TEST_F(PoseMetricsTest, NoseNearTrueNoseIsNoSwap) {
  PoseMetrics metrics;
  Ogre::Vector3 estimate[kJointNum];
  for (int j = 0; j < kJointNum; ++j) estimate[j] = truth_[j];
  // Off by almost half the nose-to-tail distance, but still on the nose's side.
  estimate[kNoseJoint] = truth_[kNoseJoint] + 0.45f * (truth_[kTailBaseJoint] - truth_[kNoseJoint]);
  metrics.AddFrame(estimate, truth_);
  EXPECT_EQ(metrics.SwapNum(), 0);
}

TEST_F(PoseMetricsTest, WritesCsvAndChart) {
  const std::string dir = testing_util::MakeTempDir();
  metrics_.WriteCsv(dir + "/errors.csv");
  std::ifstream in(dir + "/errors.csv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "joint,name,mean_mm,median_mm,within_5mm,within_10mm,frames,missed,head_tail_swaps,fps");
  EXPECT_EQ(lines[1], "0,spine_mid,2.750,1.500,0.6000,0.8000,,,,");
  EXPECT_EQ(lines[13].substr(0, 13), "all,top-view,");
  EXPECT_NE(lines[13].find(",5,1,1,2.50"), std::string::npos);

  metrics_.WriteChart(dir + "/errors.png");
  const cv::Mat chart = cv::imread(dir + "/errors.png");
  EXPECT_EQ(chart.size(), cv::Size(960, 540));
}

TEST_F(PoseMetricsTest, UnwritableOutputStopsNamingIt) {
  EXPECT_EXIT(metrics_.WriteCsv("/nonexistent_dir/e.csv"), ::testing::ExitedWithCode(3), "/nonexistent_dir/e.csv");
  EXPECT_EXIT(metrics_.WriteChart("/nonexistent_dir/e.png"), ::testing::ExitedWithCode(3), "/nonexistent_dir/e.png");
}

}  // namespace
}  // namespace Evaluation
