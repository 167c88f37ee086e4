#include "evaluation/evaluator.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "estimation/poser.h"
#include "synth/ground_truth.h"
#include "synth/synth_capture.h"
#include "training/forest_trainer.h"
#include "training/synth_training_scene.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Evaluation {
namespace {

// A small forest (and its end classifier) trained on tail-less synthetic
// mice of one sensor on one floor, pose_num poses a tree, into a test data
// directory of its own; returns that directory.
std::string TrainTinyForest(const char* pose_num, const Training::TrainingVariety& variety, float scale_min,
                            float scale_max, uint64_t seed) {
  const std::string data = testing_util::LoadTestConfig({{"tree_num", "2"},
                                                         {"pose_num", pose_num},
                                                         {"rot_num", "2"},
                                                         {"patch_sample_num", "150"},
                                                         {"btest_num", "500"},
                                                         {"level_max", "16"}});
  Training::ForestTrainOptions train = Training::ForestTrainOptions::FromConfig();
  train.empty_frame_num = 8;
  train.tree.candidate_num = 100;
  train.show_progress = false;
  Training::SynthTrainingScene scene({820}, scale_min, scale_max, seed, variety);
  Training::TrainForest(scene, train);
  return data;
}

Training::TrainingVariety TailLess(bool vary_build) {
  Training::TrainingVariety variety;
  variety.vary_build = vary_build;
  variety.vary_tail = variety.vary_sensor = false;
  variety.tail = synth::TailStyle::kNone;
  return variety;
}

// A tail-less capture of `frames` mouse frames in data/heldout, its body of one size.
synth::SynthCaptureOptions HeldOutCapture(const std::string& data, int frames, uint64_t seed, float scale) {
  synth::SynthCaptureOptions capture;
  capture.out_dir = data + "/heldout";
  capture.mouse_frames = frames;
  capture.seed = seed;
  capture.scale_min = capture.scale_max = scale;
  capture.tail = synth::TailStyle::kNone;
  capture.verbose = false;
  return capture;
}

// The whole road in miniature: a small forest trained on synthetic frames, then
// estimated on a held-out synthetic capture (another seed, another body size).
TEST(EvaluateCaptureTest, TinyForestTracksAHeldOutCapture) {
  // One kind of animal, tail-less, so that a forest this small learns it.
  const std::string data = TrainTinyForest("100", TailLess(false), 0.9f, 1.1f, 3);

  const synth::SynthCaptureOptions capture = HeldOutCapture(data, 20, 99, 0.97f);
  synth::WriteSynthCapture(capture);
  const synth::GroundTruth truth = synth::ReadGroundTruth(capture.out_dir);

  Poser poser;
  poser.LoadBodyModels();
  EvalOptions options;
  options.depth_fpath_fmt = capture.out_dir + "/" + Config()->top_depth_fname_fmt;
  options.show_progress = false;
  const PoseMetrics metrics = EvaluateCapture(poser, truth.joints, options);
  EXPECT_EQ(metrics.FrameNum(), 20);
  EXPECT_EQ(metrics.MissedNum(), 0);
  // A forest this small tells the ends of a tail-less mouse apart only in
  // some frames; the pass over the recording must put every head right.
  EXPECT_LT(metrics.Overall().median_mm, 8.0) << metrics.Table();
  // The orientation pass saw every frame and leaves no head at the tail.
  EXPECT_EQ(metrics.ResolvedNum(), 20);
  EXPECT_EQ(metrics.ResolvedSwapNum(), 0) << metrics.Table();
  EXPECT_LE(metrics.ResolvedMeanMm(), metrics.Overall().mean_mm + 1e-6);
  EXPECT_LT(metrics.AxisErrorMedian(), 10.0);
  EXPECT_GT(metrics.LengthRatioWithin15(), 0.5);

  // The trainer fitted the height model beside the trees: the joints at its
  // heights above the floor are nearer the truth than at the forest's.
  ASSERT_TRUE(std::filesystem::is_regular_file(Config()->height_model_fpath));
  Poser forest_heights;
  forest_heights.LoadBodyModels();
  forest_heights.set_height_model(nullptr);
  const PoseMetrics unplaced = EvaluateCapture(forest_heights, truth.joints, options);
  printf("mean error: height model %.2f mm, forest's heights %.2f mm\n", metrics.Overall().mean_mm,
         unplaced.Overall().mean_mm);
  EXPECT_LT(metrics.Overall().mean_mm, unplaced.Overall().mean_mm) << metrics.Table() << unplaced.Table();

  // Each joint searched among all its votes: the ends are often mixed up or
  // collapsed; the split keeps them apart and decides the head over all head
  // joints, frame by frame.
  options.split_ends = false;
  const PoseMetrics plain = EvaluateCapture(poser, truth.joints, options);
  printf("per-frame swaps: split %d, plain %d of 20\n", metrics.SwapNum(), plain.SwapNum());
  EXPECT_LE(metrics.SwapNum(), plain.SwapNum()) << metrics.Table() << plain.Table();
  EXPECT_LE(metrics.SwapNum(), 2) << metrics.Table();
  EXPECT_GE(metrics.LengthRatioWithin15(), plain.LengthRatioWithin15());

  // The trainer wrote the end classifier beside the trees, and the split asks
  // it: the head joints' votes alone, the split's rule without it, do no better.
  ASSERT_TRUE(std::filesystem::is_regular_file(Config()->end_classifier_fpath));
  options.split_ends = true;
  Poser by_votes;
  const PoseMetrics votes = EvaluateCapture(by_votes, truth.joints, options);
  printf("per-frame swaps: end classifier %d, head joints' votes %d of 20\n", metrics.SwapNum(), votes.SwapNum());
  EXPECT_LE(metrics.SwapNum(), votes.SwapNum()) << metrics.Table() << votes.Table();

  // Stopped where the live program stops its searches, the body's ends lag
  // towards its centre; settled, the skeleton is longer, nearer the truth.
  options.settle_joints = false;
  const PoseMetrics unsettled = EvaluateCapture(poser, truth.joints, options);
  printf("median length ratio: settled %.3f, unsettled %.3f\n", metrics.LengthRatioMedian(),
         unsettled.LengthRatioMedian());
  EXPECT_GT(metrics.LengthRatioMedian(), unsettled.LengthRatioMedian());
  EXPECT_LT(metrics.LengthRatioMedian(), 1.15);
}

// A build the training never drew, heavy in front so that its two ends are
// alike in width, tells the end classifier from the head joints' votes.
TEST(EvaluateCaptureTest, EndClassifierFindsTheHeadOfAFrontHeavyBuild) {
  const std::string data = TrainTinyForest("150", TailLess(true), 0.8f, 1.1f, 5);

  synth::SynthCaptureOptions capture = HeldOutCapture(data, 60, 1013, 0.9f);
  capture.vary_build = capture.front_heavy = true;
  synth::WriteSynthCapture(capture);
  const synth::GroundTruth truth = synth::ReadGroundTruth(capture.out_dir);
  EvalOptions options;
  options.depth_fpath_fmt = capture.out_dir + "/" + Config()->top_depth_fname_fmt;
  options.show_progress = false;
  Poser poser;
  poser.LoadBodyModels();
  const PoseMetrics metrics = EvaluateCapture(poser, truth.joints, options);
  Poser by_votes;
  const PoseMetrics votes = EvaluateCapture(by_votes, truth.joints, options);
  printf("per-frame swaps: end classifier %d, head joints' votes %d of 60\n", metrics.SwapNum(), votes.SwapNum());
  EXPECT_LE(metrics.SwapNum(), 3) << metrics.Table();
  EXPECT_GT(votes.SwapNum(), metrics.SwapNum()) << votes.Table();
}

TEST(EvaluateCaptureTest, MissingDepthFileStopsNamingIt) {
  const std::string dir = testing_util::MakeTempDir();
  Poser poser(new RegForest(), {}, 0.1f);
  EvalOptions options;
  options.depth_fpath_fmt = dir + "/depth_%05d.png";
  EXPECT_EXIT(EvaluateCapture(poser, std::vector<Posture>(120), options), ::testing::ExitedWithCode(3),
              "depth_00000.png");
}

}  // namespace
}  // namespace Evaluation
