/*
 * Trains tiny forests on a drawn cage and checks the files, the report and the samples that come
 * out. BlobScene makes its frames from its arguments alone, so runs with one and two threads can
 * be compared byte for byte. TinyOptions fixes sizes whose counts are known beforehand: 2 trees of
 * 12 poses at 2 rotations make 48 frames. Tests that need other sizes or older files set them up
 * before they call TrainForest.
 */
#include "training/forest_trainer.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "estimation/poser.h"
#include "util/config.h"
#include "util/test_config.h"

namespace Training {
namespace {

// A hand-made cage: a noisy floor at 820 mm and a "mouse" made of an elliptic
// body and a round head, its top-view joints spread along the body axis.
class BlobScene : public TrainingScene_ {
 public:
  // The upper bound of a uniform fill is excluded, so floor pixels are 819, 820 or 821. The
  // generator is local and seeded by index, which lets several threads call this at once and get
  // the same frame for the same index.
  cv::Mat EmptyFrame(int /*floor*/, int index) const override {
    cv::Mat frame(480, 640, CV_16UC1);
    cv::RNG rng(static_cast<uint64_t>(index) + 1);
    rng.fill(frame, cv::RNG::UNIFORM, 819, 822);
    return frame;
  }

  cv::Mat PoseFrame(uint64_t pose_seed, int rotation, int rot_num, int* floor, Posture* truth) const override {
    *floor = 0;
    // Seeded by the pose alone, so the rotations of a pose share place and size and differ in
    // heading: with rot_num 2 they lie half a turn apart.
    Rng rng(pose_seed);
    const float cu = static_cast<float>(rng.Between(200, 440)), cv_ = static_cast<float>(rng.Between(150, 330));
    const float heading = 6.2831853f * (rng.Unit() + static_cast<float>(rotation) / rot_num);
    const float half = 24.0f + 6.0f * rng.Unit();
    cv::Mat frame = EmptyFrame(0, static_cast<int>(pose_seed % 1000));
    const cv::Point2f axis(std::cos(heading), std::sin(heading));
    // The body at 795 and the head at 788 stand at least 24 mm above the nearest floor pixel, 819.
    // The head is drawn second so that its depth wins where the two overlap. RotatedRect takes
    // full side lengths and an angle in degrees, hence 2 * half and the factor 57.29578.
    cv::ellipse(frame, cv::RotatedRect(cv::Point2f(cu, cv_), cv::Size2f(2 * half, 0.8f * half), heading * 57.29578f),
                cv::Scalar(795), cv::FILLED);
    const cv::Point2f head(cu + axis.x * half, cv_ + axis.y * half);
    cv::circle(frame, head, static_cast<int>(0.35f * half), cv::Scalar(788), cv::FILLED);
    const int* top = GetTopJoints();
    for (int j = 0; j < kJointNum; ++j) truth->joints[j] = Ogre::Vector3::ZERO;
    for (int i = 0; i < kTopJointNum; ++i) {
      // Runs from -1, the end of the body opposite the head, to 1.2, a little past the head's
      // centre at 1.
      const float t = -1.0f + 2.2f * static_cast<float>(i) / (kTopJointNum - 1);
      const float u = cu + axis.x * half * t, v = cv_ + axis.y * half * t;
      // Turns the pixel back into camera millimetres at depth 800: u = 400 gives 80 * 800 /
      // 583.28, about 110 mm. Joints outside the top-view list stay at zero.
      truth->joints[top[i]] = Ogre::Vector3((u - 320.0f) * 800.0f / 583.28f, (v - 240.0f) * 800.0f / 579.41f, 800.0f);
    }
    return frame;
  }
};

// The 48 bodies these sizes give are enough for the end classifier but too few for the height
// model; the first test below relies on both.
ForestTrainOptions TinyOptions(const std::string& dir) {
  ForestTrainOptions o;
  o.tree_num = 2;
  o.pose_num = 12;
  o.rot_num = 2;
  o.patch_sample_num = 60;
  o.btest_num = 200;
  o.patch_size = 30;
  o.empty_frame_num = 5;
  o.tree.level_max = 10;
  o.tree.leaf_sample_min = 5;
  o.tree.candidate_num = 50;
  o.seed = 5;
  o.show_progress = false;
  o.btests_fpath = dir + "/btests.txt";
  o.tree_fpath = dir + "/tree_%d_%d.bin";
  o.end_classifier_fpath = dir + "/end_classifier.yml";
  o.height_model_fpath = dir + "/height_model.yml";
  o.curl_model_fpath = dir + "/curl_model.yml";
  o.test_sub_num = 3;
  return o;
}

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
// The tests therefore also check that one side has content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TrainForestTest, WritesTestsAndTreesIdenticallyForAnyThreadCount) {
  BlobScene scene;
  const std::string one_dir = testing_util::MakeTempDir(), two_dir = testing_util::MakeTempDir();
  ForestTrainOptions one = TinyOptions(one_dir), two = TinyOptions(two_dir);
  one.threads = 1;
  two.threads = 2;
  const ForestTrainReport report = TrainForest(scene, one);
  TrainForest(scene, two);
  EXPECT_EQ(report.frame_num, 2 * 12 * 2);
  EXPECT_EQ(report.empty_mouse_frames, 0);
  // 2880 samples: the count is exact only if none of the 48 frames was lost and each gave its full
  // 60.
  EXPECT_EQ(report.sample_num, 2L * 24 * 60);
  EXPECT_GT(report.leaf_num, 10);

  const std::string tests = ReadAll(one_dir + "/btests.txt");
  EXPECT_EQ(std::count(tests.begin(), tests.end(), '\n'), 200);
  EXPECT_EQ(tests, ReadAll(two_dir + "/btests.txt"));
  for (const char* name : {"/tree_3_0.bin", "/tree_3_1.bin"}) {
    const std::string tree = ReadAll(one_dir + name);
    EXPECT_GT(tree.size(), 12u) << name;
    EXPECT_EQ(tree, ReadAll(two_dir + name)) << name;
  }
  // The trees share options and scene and differ in their number alone, so equal files would mean
  // that the number did not reach the seeds.
  EXPECT_NE(ReadAll(one_dir + "/tree_3_0.bin"), ReadAll(one_dir + "/tree_3_1.bin"));
  // The end classifier learned from the 48 bodies of both trees' frames.
  const std::string classifier = ReadAll(one_dir + "/end_classifier.yml");
  EXPECT_NE(classifier.find("opencv_ml_boost"), std::string::npos);
  EXPECT_EQ(classifier, ReadAll(two_dir + "/end_classifier.yml"));
  // Too few bodies for the height model: none.
  EXPECT_FALSE(Utility::exist((one_dir + "/height_model.yml").c_str()));
}

TEST(TrainForestTest, FitsTheHeightModelIdenticallyForAnyThreadCount) {
  BlobScene scene;
  const std::string one_dir = testing_util::MakeTempDir(), two_dir = testing_util::MakeTempDir();
  ForestTrainOptions one = TinyOptions(one_dir), two = TinyOptions(two_dir);
  one.pose_num = two.pose_num = 60;  // 120 bodies
  one.tree_num = two.tree_num = 1;
  one.threads = 1;
  two.threads = 2;
  TrainForest(scene, one);
  TrainForest(scene, two);
  const std::string model = ReadAll(one_dir + "/height_model.yml");
  EXPECT_NE(model.find("weights"), std::string::npos);
  EXPECT_EQ(model, ReadAll(two_dir + "/height_model.yml"));
}

TEST(TrainForestTest, TooFewBodiesForTheBodyModelsLeaveNoneBehind) {
  BlobScene scene;
  const std::string dir = testing_util::MakeTempDir();
  ForestTrainOptions options = TinyOptions(dir);
  options.pose_num = 4;  // 16 bodies, fewer than the classifier needs each way and the other models need
  // The temporary streams close at the end of their statements, so the old files are complete
  // before training starts. Without them the checks below would pass even if nothing were removed.
  std::ofstream(options.end_classifier_fpath) << "an older forest's classifier";
  std::ofstream(options.height_model_fpath) << "an older forest's height model";
  std::ofstream(options.curl_model_fpath) << "an older forest's curl model";
  TrainForest(scene, options);
  EXPECT_TRUE(Utility::exist((dir + "/tree_3_1.bin").c_str()));
  EXPECT_FALSE(Utility::exist(options.end_classifier_fpath.c_str()));
  EXPECT_FALSE(Utility::exist(options.height_model_fpath.c_str()));
  EXPECT_FALSE(Utility::exist(options.curl_model_fpath.c_str()));
}

TEST(TrainForestTest, UnusableSettingsStopNamingTheValue) {
  struct Case {
    const char* message;
    void (*spoil)(ForestTrainOptions*);
  };
  const Case cases[] = {
      {"tree_num must be positive, got 0", [](ForestTrainOptions* o) { o->tree_num = 0; }},
      {"patch_size must lie in 2..200, got 1", [](ForestTrainOptions* o) { o->patch_size = 1; }},
      {"leaf_sample_min must be positive, got -3", [](ForestTrainOptions* o) { o->tree.leaf_sample_min = -3; }},
      {"lambda of a top-view joint must be positive, got 0", [](ForestTrainOptions* o) { o->tree.lambda[4] = 0; }},
  };
  for (const Case& c : cases) {
    ForestTrainOptions options = TinyOptions("/tmp");
    c.spoil(&options);
    // The exit happens in a child process, so the loop goes on to the next case. The message is
    // searched for as a regular expression in the error output, so a part of the text is enough.
    EXPECT_EXIT(CheckOptions(options), ::testing::ExitedWithCode(3), c.message);
  }
}

TEST(TrainForestTest, EstimatorLoadsTheFilesUnderTheConfiguredNames) {
  testing_util::LoadTestConfig({{"tree_num", "2"}, {"test_sub_num", "4"}});
  BlobScene scene;
  ForestTrainOptions options = ForestTrainOptions::FromConfig();
  // Only sizes and tree settings are taken from tiny. The paths and test_sub_num stay as
  // configured, because Poser is given no arguments and has to find the files by the
  // configuration.
  const ForestTrainOptions tiny = TinyOptions("");
  options.pose_num = tiny.pose_num;
  options.btest_num = tiny.btest_num;
  options.patch_sample_num = tiny.patch_sample_num;
  options.tree = tiny.tree;
  options.show_progress = false;
  TrainForest(scene, options);
  EXPECT_TRUE(Utility::exist(Utility::AddToStr(Config()->tree_fpath.c_str(), 4, 1).c_str()));
  Poser poser;
  EXPECT_EQ(poser.tests.size(), 200u);
  EXPECT_EQ(poser.forest->trees.size(), 2u);
}

TEST(MakeTreeSetTest, SamplesOnlyThePixelsLocalizationKeeps) {
  BlobScene scene;
  ForestTrainOptions options = TinyOptions(testing_util::MakeTempDir());
  const FloorLocalizers localizers = LearnBackgrounds(scene, options.empty_frame_num);
  int empty = 0;
  const TrainSet set = MakeTreeSet(scene, localizers, options, 0, &empty);
  EXPECT_EQ(empty, 0);
  // One image per frame, 12 poses at 2 rotations. The exact depths below also show that the
  // extraction hands on measured values, with no blending at the mouse's edge.
  ASSERT_EQ(set.images.size(), 24u);
  for (const TrainSample& s : set.samples) {
    const uint16_t d = set.images[s.image].at<uint16_t>(s.row, s.col);
    ASSERT_TRUE(d == 795 || d == 788) << d;  // mouse depths only, never the floor
  }
}

}  // namespace
}  // namespace Training
