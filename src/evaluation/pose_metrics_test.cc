#include "evaluation/pose_metrics.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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

// The swap frame's nose sits on the tail base: a line of no length, 90
// degrees off and a length ratio of 0; the other three are exact.
TEST_F(PoseMetricsTest, BodyFiguresOfTheFixture) {
  EXPECT_NEAR(0, metrics_.AxisErrorMedian(), 1e-4);
  EXPECT_NEAR(90, metrics_.AxisErrorP90(), 1e-9);
  EXPECT_DOUBLE_EQ(1, metrics_.LengthRatioMedian());
  EXPECT_DOUBLE_EQ(0.75, metrics_.LengthRatioWithin15());
  EXPECT_EQ(0, metrics_.ResolvedNum());
  EXPECT_EQ(std::string::npos, metrics_.Table().find("after the orientation pass"));
}

// Axis error on the floor plane (training x and z), head and tail aside;
// length ratio in 3D.
TEST(PoseMetricsBodyTest, AxisErrorAndLengthRatio) {
  const double d = M_PI / 180;
  struct Case {
    const char* what;
    Ogre::Vector3 nose_from_tail;  // in units of the true length, training frame
    double axis_deg, ratio;
  } cases[] = {
      {"exact", {1, 0, 0}, 0, 1},
      {"turned 10 degrees on the floor", {float(std::cos(10 * d)), 0, float(std::sin(10 * d))}, 10, 1},
      {"head at the tail", {-1, 0, 0}, 0, 1},
      {"pitched up 30 degrees", {float(std::cos(30 * d)), float(std::sin(30 * d)), 0}, 0, 1},
      {"half as long, 100 degrees off", {float(0.5 * std::cos(100 * d)), 0, float(0.5 * std::sin(100 * d))}, 80, 0.5},
  };
  for (const Case& c : cases) {
    Ogre::Vector3 truth[kJointNum], estimate[kJointNum];
    for (int j = 0; j < kJointNum; ++j) truth[j] = estimate[j] = Ogre::Vector3(5.0f * j, -780, 3);
    truth[kNoseJoint] = truth[kTailBaseJoint] + Ogre::Vector3(60, 0, 0);
    estimate[kNoseJoint] = estimate[kTailBaseJoint] + 60 * c.nose_from_tail;
    PoseMetrics metrics;
    metrics.AddFrame(estimate, truth);
    EXPECT_NEAR(c.axis_deg, metrics.AxisErrorMedian(), 1e-3) << c.what;
    EXPECT_NEAR(c.ratio, metrics.LengthRatioMedian(), 1e-5) << c.what;
  }
}

// The fixture again as the orientation pass left it: the swapped frame
// turned back (exact), the others unchanged.
TEST_F(PoseMetricsTest, ResolvedFiguresAndSummaryFiles) {
  Ogre::Vector3 shifted[kJointNum];
  for (int j = 0; j < kJointNum; ++j) shifted[j] = truth_[j] + Ogre::Vector3(3, 0, 0);
  metrics_.AddResolvedFrame(truth_, truth_);
  metrics_.AddResolvedFrame(shifted, truth_);
  metrics_.AddResolvedFrame(truth_, truth_);
  metrics_.AddResolvedFrame(truth_, truth_);
  metrics_.AddResolvedFrame(nullptr, truth_);
  EXPECT_EQ(5, metrics_.ResolvedNum());
  EXPECT_EQ(0, metrics_.ResolvedSwapNum());
  EXPECT_DOUBLE_EQ(0.75, metrics_.ResolvedMeanMm());
  EXPECT_NE(std::string::npos, metrics_.Table().find("after the orientation pass: head/tail swaps: 0 (0.0%)"));

  const std::string dir = testing_util::MakeTempDir();
  metrics_.WriteSummaryCsv(dir + "/summary.csv");
  std::ifstream csv(dir + "/summary.csv");
  std::stringstream text;
  text << csv.rdbuf();
  EXPECT_EQ(0u, text.str().find("figure,value\nframes,5\nmissed,1\n"));
  EXPECT_NE(std::string::npos, text.str().find("\nhead_tail_swap_share,0.25\n"));
  EXPECT_NE(std::string::npos, text.str().find("\nresolved_head_tail_swaps,0\n"));
  EXPECT_NE(std::string::npos, text.str().find("\nlength_ratio_within_15pct,0.75\n"));
  metrics_.WriteJson(dir + "/summary.json");
  std::ifstream json(dir + "/summary.json");
  const nlohmann::json figures = nlohmann::json::parse(json);
  EXPECT_EQ(1, figures["head_tail_swaps"].get<double>());
  EXPECT_EQ(0, figures["resolved_head_tail_swaps"].get<double>());
  EXPECT_NEAR(90, figures["axis_error_p90_deg"].get<double>(), 1e-9);
  const std::vector<double> axis = figures["axis_error_deg_per_frame"].get<std::vector<double>>();
  const std::vector<double> ratio = figures["length_ratio_per_frame"].get<std::vector<double>>();
  ASSERT_EQ(4u, axis.size());  // the missed frame has none
  ASSERT_EQ(4u, ratio.size());
  EXPECT_NEAR(90, *std::max_element(axis.begin(), axis.end()), 1e-9);
  EXPECT_EQ(3, std::count_if(ratio.begin(), ratio.end(), [](double r) { return r >= 0.85 && r <= 1.15; }));
}

// The body figure leaves out the tail's mid and tip, which the depth does
// not show of a tail lying on the floor: a frame wrong only there is exact on
// the body, and one shifted 3 mm whole is 3 mm off on both.
TEST(PoseMetricsBodyTest, BodyMeanLeavesTheTailOut) {
  Ogre::Vector3 truth[kJointNum], tail_wrong[kJointNum], shifted[kJointNum];
  for (int j = 0; j < kJointNum; ++j) {
    truth[j] = tail_wrong[j] = Ogre::Vector3(4.0f * j, -780, 2);
    shifted[j] = truth[j] + Ogre::Vector3(0, 3, 0);
  }
  tail_wrong[kTailMidJoint] += Ogre::Vector3(12, 0, 0);
  tail_wrong[kTailTipJoint] += Ogre::Vector3(0, 0, 24);
  PoseMetrics metrics;
  metrics.AddResolvedFrame(tail_wrong, truth);
  metrics.AddResolvedFrame(shifted, truth);
  EXPECT_DOUBLE_EQ((12.0 + 24.0 + 3.0 * kTopJointNum) / (2 * kTopJointNum), metrics.ResolvedMeanMm());
  EXPECT_DOUBLE_EQ(3.0 / 2, metrics.ResolvedBodyMeanMm());
  EXPECT_NE(std::string::npos, metrics.Table().find("(body without the tail's mid and tip 1.50 mm)"));
}

TEST_F(PoseMetricsTest, UnwritableOutputStopsNamingIt) {
  EXPECT_EXIT(metrics_.WriteCsv("/nonexistent_dir/e.csv"), ::testing::ExitedWithCode(3), "/nonexistent_dir/e.csv");
  EXPECT_EXIT(metrics_.WriteSummaryCsv("/nonexistent_dir/s.csv"), ::testing::ExitedWithCode(3), "/nonexistent_dir/s.csv");
  EXPECT_EXIT(metrics_.WriteJson("/nonexistent_dir/s.json"), ::testing::ExitedWithCode(3), "/nonexistent_dir/s.json");
  EXPECT_EXIT(metrics_.WriteChart("/nonexistent_dir/e.png"), ::testing::ExitedWithCode(3), "/nonexistent_dir/e.png");
}

}  // namespace
}  // namespace Evaluation
