/*
 * Checks the random pixel tests, their text file, the conversion to the training frame and the
 * sampling of a frame. Fixed seeds make each run draw the same values, so the exact counts below
 * are repeatable. The sampling test builds up one TrainSet over several calls, and its later
 * expectations depend on the earlier ones.
 */
#include "training/train_set.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "estimation/frames.h"
#include "util/test_config.h"

namespace Training {
namespace {

// Patch size 20 allows offsets from -10 to 10, which is 21 values. Equal seeds must give equal
// lists, and a neighbouring seed a different one.
TEST(MakeRandomTestsTest, OffsetsWithinHalfPatchAndDeterministic) {
  const std::vector<PixelTest> tests = MakeRandomTests(500, 20, 9);
  ASSERT_EQ(tests.size(), 500u);
  std::set<int> seen;
  for (const PixelTest& t : tests) {
    EXPECT_LE(t.Reach(), 10);
    EXPECT_FALSE(t.dx1 == t.dx2 && t.dy1 == t.dy2);
    seen.insert(t.dx1);
  }
  EXPECT_EQ(seen.size(), 21u);  // every offset from -10 to 10 occurs
  EXPECT_EQ(tests, MakeRandomTests(500, 20, 9));
  EXPECT_FALSE(tests == MakeRandomTests(500, 20, 10));
}

TEST(WriteTestFileTest, OneKindALinePerTest) {
  const std::string path = testing_util::MakeTempDir() + "/btests.txt";
  WriteTestFile({{3, -2, 0, 5}, {-1, 1, 2, -2}}, path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "A 3 -2 0 5\nA -1 1 2 -2\n");
}

// The parent folder does not exist, so fopen fails and the check ends the child process with
// kCheckFailStatus, which is 3. The empty list shows that the path is checked even with no test to
// write.
TEST(WriteTestFileTest, UnwritablePathStopsNamingIt) {
  EXPECT_EXIT(WriteTestFile({}, "/nonexistent_dir/btests.txt"), ::testing::ExitedWithCode(3),
              "/nonexistent_dir/btests.txt");
}

TEST(PixelToTrainingTest, CameraIntrinsicsThenAxisSwap) {
  // The middle pixel lies on the optical axis, so only the depth is left, and it ends up negated
  // in y.
  const Ogre::Vector3 centre = PixelToTraining(320, 240, 1000);
  EXPECT_FLOAT_EQ(centre.x, 0.0f);
  EXPECT_FLOAT_EQ(centre.y, -1000.0f);
  EXPECT_FLOAT_EQ(centre.z, 0.0f);
  // Pixel (0, 0) at 1000 mm: camera X = (0 - cx) * 1000 / fx, Y = (0 - cy) * 1000 / fy,
  // and the training frame negates both: x = cx * 1000 / fx, z = cy * 1000 / fy
  // (548.61877 and 414.21356 with the shipped intrinsics).
  const double fx = kIntrinsicMat[0], cx = kIntrinsicMat[2], fy = kIntrinsicMat[4], cy = kIntrinsicMat[5];
  const Ogre::Vector3 corner = PixelToTraining(0, 0, 1000);
  EXPECT_NEAR(corner.x, cx * 1000.0 / fx, 1e-3);
  EXPECT_FLOAT_EQ(corner.y, -1000.0f);
  EXPECT_NEAR(corner.z, cy * 1000.0 / fy, 1e-3);
}

TEST(AddTrainFrameTest, CropsWithMarginAndSamplesMousePixels) {
  cv::Mat frame(480, 640, CV_16UC1, cv::Scalar(kBkgDepth));
  const cv::Rect box(300, 200, 10, 6);
  frame(box).setTo(800);
  frame.at<uint16_t>(202, 303) = kBkgDepth;  // a hole inside the mouse is not sampled
  Ogre::Vector3 joints[kJointNum];
  // Each joint gets its own x, so an offset taken to the wrong joint would not match.
  for (int j = 0; j < kJointNum; ++j) joints[j] = Ogre::Vector3(static_cast<float>(j), -790, 0);

  TrainSet set;
  Rng rng(1);
  // The box has 10 * 6 = 60 pixels, less the hole makes 59. The budget of 1000 is larger, so all
  // of them are taken.
  EXPECT_EQ(AddTrainFrame(frame, box, joints, 1000, 4, rng, &set), 59);
  ASSERT_EQ(set.images.size(), 1u);
  EXPECT_EQ(set.images[0].size(), cv::Size(18, 14));
  // With margin 4, (3, 3) is the last margin pixel on the diagonal and (4, 4) the first pixel of
  // the box.
  EXPECT_EQ(set.images[0].at<uint16_t>(3, 3), kBkgDepth);
  EXPECT_EQ(set.images[0].at<uint16_t>(4, 4), 800);
  const int* top = GetTopJoints();
  for (const TrainSample& s : set.samples) {
    // Undoes the shift into the crop, to look the sample up in the full frame.
    const int frame_row = s.row - 4 + box.y, frame_col = s.col - 4 + box.x;
    ASSERT_EQ(frame.at<uint16_t>(frame_row, frame_col), 800);
    const Ogre::Vector3 pos = PixelToTraining(frame_col, frame_row, 800);
    for (int j = 0; j < kTopJointNum; ++j) EXPECT_EQ(s.offsets[j], joints[top[j]] - pos);
  }

  // A sample budget smaller than the mouse draws distinct pixels.
  EXPECT_EQ(AddTrainFrame(frame, box, joints, 20, 4, rng, &set), 20);
  std::set<std::pair<int, int>> distinct;
  // The first call left 59 samples in the set, so those of the second call start at index 59.
  for (size_t i = 59; i < set.samples.size(); ++i) distinct.insert({set.samples[i].row, set.samples[i].col});
  EXPECT_EQ(distinct.size(), 20u);

  // No mouse pixel: nothing added.
  cv::Mat empty(480, 640, CV_16UC1, cv::Scalar(kBkgDepth));
  // The call returns before it stores a crop, so the image count stays at the two from the calls
  // above.
  EXPECT_EQ(AddTrainFrame(empty, box, joints, 20, 4, rng, &set), 0);
  EXPECT_EQ(set.images.size(), 2u);
}

}  // namespace
}  // namespace Training
