/*
 * Checks the pose estimator in two ways. Hand-built trees with one or two leaves give votes that
 * can be worked out on paper, so exact joints, counts and supports are expected. Random forests
 * are too large for that, so there the fast path is compared bit for bit with a slow reference and
 * with the plain stages. Further tests build a Poser from configured files, including a forest
 * that must be refused, and check the pixel-writing helper. Trees go through a real file and the
 * normal reader, so the file format is exercised too.
 */
#include "estimation/poser.h"

#include <gtest/gtest.h>

#include "estimation/frames.h"
#include "model/depth_image.h"
#include "model/forest_testing.h"
#include "model/mean_shift.h"
#include "util/config.h"
#include "util/test_config.h"

namespace {

using model_testing::BitEqual;
using model_testing::TreeFileBuilder;

// The estimate built from the plain stages and the literal self-calling
// mean-shift: the reference the production path must match bit for bit.
void ReferenceEstimate(Poser& poser, const cv::Mat& depth, std::vector<Ogre::Vector3>& joints,
                       std::vector<Ogre::Vector3>& points) {
  // Votes are gathered for all 26 joints, because a leaf votes for each of them, but only the
  // top-view joints are searched below.
  std::vector<VoteVec> votes(kJointNum);
  points.clear();
  // Row by row, as the fast path scans: the first vote starts the search and float sums depend on
  // order, so another order could change the bits.
  for (int r = 0; r < depth.rows; ++r) {
    for (int c = 0; c < depth.cols; ++c) {
      const unsigned short d = depth.at<unsigned short>(r, c);
      if (d == kBkgDepth) continue;
      const Ogre::Vector3 pos = poser.ConvertCamToWorldPos(c, r, d);
      poser.ProcessPosInForest(MatPatch{&depth, r, c}, pos, votes);
      points.push_back(pos);
    }
  }
  // Joints that are not top-view or have no votes stay at zero here, so after LocalizePose they
  // hold minus joint 0, not zero.
  joints.assign(kJointNum, Ogre::Vector3::ZERO);
  for (int k = 0; k < kTopJointNum; ++k) {
    const int j = GetTopJoints()[k];
    if (votes[j].empty()) continue;
    std::vector<Ogre::Vector3> positions;
    for (const Vote& vote : votes[j]) positions.push_back(vote.position);
    // The search updates est in place; starting from the first vote is part of the result that
    // must match.
    Ogre::Vector3 est = positions[0];
    model_testing::LiteralMeanshiftDo(40000, positions, est, 100);
    joints[j] = est;
  }
  // Must come last: it shifts joints and points by joint 0, which the loop above has to have
  // estimated first.
  poser.LocalizePose(joints, points);
}

// Compares bits because == on floats takes 0.0 and -0.0 as equal. Differing elements are counted,
// so a bad list gives one failure instead of thousands.
void ExpectBitEqual(const std::vector<Ogre::Vector3>& a, const std::vector<Ogre::Vector3>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += BitEqual(a[i], b[i]) ? 0 : 1;
  EXPECT_EQ(differ, 0u) << what;
}

// A forest of one tree from hand-built bytes, and the given tests.
Poser* MakePoser(const TreeFileBuilder& file, std::vector<Test_*> tests, int tree_count = 1) {
  // Every tree is written from the same bytes, so with tree_count 2 each pixel gets each vote
  // twice.
  const std::string dir = testing_util::MakeTempDir();
  RegForest* forest = new RegForest();
  for (int t = 0; t < tree_count; ++t) {
    const std::string path = file.WriteTo(dir + "/tree" + std::to_string(t) + ".bin");
    OJRTree* tree = new OJRTree(20, 10, Utility::Percent(1, 10000, "%.2f%%"));
    // Read prints to stdout; capturing and dropping that keeps the test log short.
    testing::internal::CaptureStdout();
    tree->Read(path.c_str());
    testing::internal::GetCapturedStdout();
    tree->Link();
    forest->trees.push_back(tree);
  }
  // The Poser owns the forest and the tests from here on. The 0.1 is the least weight a vote needs
  // to count.
  return new Poser(forest, std::move(tests), 0.1f);
}

// Gives each joint its own offset, so a mix-up of joints shows: joint 3 gets (3, 6, -8), joint 0
// gets (0, 0, 1).
Ogre::Vector3 JointOffset(int j) { return Ogre::Vector3(static_cast<float>(j), 2.0f * j, -3.0f * j + 1); }

// The root is itself the leaf, so no pixel test runs and callers may pass an empty test list.
// Joints other than 5 weigh exactly the 0.1 minimum, which also checks that the limit is
// inclusive.
TreeFileBuilder SingleLeafTree(float weight_5 = 1.0f) {
  Vote votes[kJointNum];
  for (int j = 0; j < kJointNum; ++j) votes[j] = Vote{JointOffset(j), j == 5 ? weight_5 : 0.1f};
  return std::move(TreeFileBuilder().Header(20, 10, 1).Leaf(votes));
}

cv::Mat Background() { return cv::Mat(480, 640, CV_16UC1, cv::Scalar(kBkgDepth)); }

TEST(Poser, BackgroundOnlyGivesZeroJointsAndNoPoints) {
  std::unique_ptr<Poser> poser(MakePoser(SingleLeafTree(), {}));
  // Both lists start with stale contents of the wrong size, to show that Estimate resets its
  // outputs.
  std::vector<Ogre::Vector3> joints(3, Ogre::Vector3(1, 1, 1)), points(5);
  poser->Estimate(Background(), joints, points);
  ASSERT_EQ(joints.size(), 26u);
  for (const Ogre::Vector3& joint : joints) EXPECT_EQ(joint, Ogre::Vector3::ZERO);
  EXPECT_TRUE(points.empty());
}

TEST(Poser, OnePixelOneLeaf) {
  // Joint 5's vote weighs less than vote_weight_min (0.1): it adds nothing.
  std::unique_ptr<Poser> poser(MakePoser(SingleLeafTree(0.05f), {}));
  cv::Mat depth = Background();
  depth.at<uint16_t>(240, 320) = 1000;
  std::vector<Ogre::Vector3> joints, points;
  poser->Estimate(depth, joints, points);
  // This pixel lies on the optical axis, so only its depth remains, along negative y.
  const Ogre::Vector3 pos(0, -1000, 0);
  const Ogre::Vector3 joint0 = pos + JointOffset(0);
  ASSERT_EQ(joints.size(), 26u);
  ASSERT_EQ(points.size(), 1u);
  // The point is pos minus (pos + offset 0), which leaves (0, 0, -1).
  EXPECT_EQ(points[0], -JointOffset(0));
  for (int j = 0; j < kJointNum; ++j) {
    const bool estimated = IsTopJoint(j) && j != 5;
    // Joint 3 is estimated at (3, -994, -8) and becomes (3, 6, -9) relative to joint 0; joint 5
    // has no vote and becomes (0, 1000, -1). The values are small integers, so exact comparison
    // holds.
    EXPECT_EQ(joints[j], (estimated ? pos + JointOffset(j) : Ogre::Vector3::ZERO) - joint0) << j;
  }
  PoseEstimate detail;
  poser->EstimateDetailed(depth, &detail);
  EXPECT_EQ(detail.pixel_count, 1);
  EXPECT_EQ(detail.joints[3], pos + JointOffset(3));
  EXPECT_EQ(detail.vote_count[3], 1);
  // Joint 10 is not a top-view joint: its votes are counted, yet it gets no estimate or support.
  EXPECT_EQ(detail.vote_count[10], 1);
  EXPECT_FALSE(detail.has_votes[5]);
  EXPECT_EQ(detail.support[5], 0.0f);
  EXPECT_EQ(detail.support[3], 1.0f);
  EXPECT_EQ(detail.support[10], 0.0f);  // not estimated
}

TEST(Poser, DescentTakesLeftWhenTheTestAnswersOne) {
  // Test 0 compares the pixel with its right neighbour.
  std::vector<Test_*> tests{new TestA(0, 0, 1, 0)};
  TreeFileBuilder file;
  // The left leaf votes 100 along z and the right leaf 200, so the z offset tells which way a
  // pixel went.
  file.Header(20, 10, 3).Split(1, 0).Leaf(Ogre::Vector3(0, 0, 100), 1).Leaf(Ogre::Vector3(0, 0, 200), 1);
  std::unique_ptr<Poser> poser(MakePoser(file, tests));
  cv::Mat depth = Background();
  depth.at<uint16_t>(100, 100) = 900;  // right neighbour is background (6553): answers 0
  depth.at<uint16_t>(100, 639) = 900;  // probe outside reads 6553: answers 0
  depth.at<uint16_t>(300, 101) = 800;
  depth.at<uint16_t>(300, 100) = 900;  // 900 > 800: answers 1
  PoseEstimate detail;
  std::vector<Ogre::Vector3> joints, points;
  for (const cv::Point& pixel : {cv::Point(100, 100), cv::Point(639, 100), cv::Point(100, 300)}) {
    cv::Mat one = Background();
    one.at<uint16_t>(pixel) = depth.at<uint16_t>(pixel);
    // The neighbour is a mouse pixel too and casts its own vote, but column 100 is scanned before
    // 101, so its vote comes first.
    if (pixel.y == 300) one.at<uint16_t>(300, 101) = 800;
    poser->EstimateDetailed(one, &detail);
    const Ogre::Vector3 pos = poser->ConvertCamToWorldPos(pixel.x, pixel.y, one.at<uint16_t>(pixel));
    const float expected_z = pixel.y == 300 ? 100.0f : 200.0f;
    // The first pixel in scan order starts the search (at most 8 votes: it stays there).
    EXPECT_EQ(detail.joints[0], pos + Ogre::Vector3(0, 0, expected_z)) << pixel;
  }
}

TEST(Poser, TwoTreesGiveTwoEqualVotesAndFewVotesStayAtTheFirst) {
  std::unique_ptr<Poser> poser(MakePoser(SingleLeafTree(), {}, 2));
  cv::Mat depth = Background();
  depth.at<uint16_t>(10, 10) = 700;
  depth.at<uint16_t>(10, 11) = 720;
  depth.at<uint16_t>(20, 30) = 750;
  PoseEstimate detail;
  poser->EstimateDetailed(depth, &detail);
  // Three pixels times two trees.
  EXPECT_EQ(detail.vote_count[0], 6);
  EXPECT_EQ(detail.pixel_count, 3);
  // Six votes (two per pixel) are too few to move: the first vote's position.
  EXPECT_EQ(detail.joints[25], poser->ConvertCamToWorldPos(10, 10, 700) + JointOffset(25));
}

TEST(Poser, ProductionPathMatchesTheReferenceBitForBit) {
  cv::RNG rng(2024);
  const int test_count = 200;
  std::vector<Test_*> tests = model_testing::MakeRandomTests(test_count, 30, rng);
  RegForest* forest = model_testing::MakeRandomForest(3, 14, 8, test_count, 15.0f, rng);
  Poser poser(forest, tests, 0.3f);
  struct Frame {
    const char* name;
    cv::Mat depth;
  };
  // The corner frames bring probes over the image border, and the background frame has no votes at
  // all.
  std::vector<Frame> frames = {
      {"centre", model_testing::MakeMouseFrame(2500, 800)},
      {"top-left corner", model_testing::MakeMouseFrame(1500, 700, 10, 8)},
      {"bottom-right corner", model_testing::MakeMouseFrame(900, 850, 635, 476)},
      {"background", Background()},
  };
  cv::Mat noisy = model_testing::MakeMouseFrame(3000, 820, 200, 300);
  // Adds up to 400 stray pixels, so that mouse pixels also occur far from the body.
  for (int i = 0; i < 400; ++i) noisy.at<uint16_t>(rng.uniform(0, 480), rng.uniform(0, 640)) = 780;
  frames.push_back({"scattered", noisy});
  for (const Frame& frame : frames) {
    std::vector<Ogre::Vector3> joints, points, ref_joints, ref_points, plain_joints, plain_points;
    poser.Estimate(frame.depth, joints, points);
    ReferenceEstimate(poser, frame.depth, ref_joints, ref_points);
    ExpectBitEqual(joints, ref_joints, frame.name);
    ExpectBitEqual(points, ref_points, frame.name);
    poser.ProcessPatch(frame.depth, plain_joints, plain_points);
    poser.LocalizePose(plain_joints, plain_points);
    ExpectBitEqual(joints, plain_joints, frame.name);
    // The detailed estimate holds the same joints before localization.
    PoseEstimate detail;
    poser.EstimateDetailed(frame.depth, &detail);
    EXPECT_EQ(detail.pixel_count, static_cast<int>(points.size()));
    for (int j = 0; j < kJointNum; ++j) {
      // Split ends and settling are off by default, so subtracting joint 0 must reproduce
      // Estimate's joints exactly.
      EXPECT_TRUE(BitEqual(detail.joints[j] - detail.joints[0], joints[j])) << frame.name << " joint " << j;
      EXPECT_GE(detail.support[j], 0.0f);
      EXPECT_LE(detail.support[j], 1.0f);
    }
  }
}

// Probes far outside the image (offsets beyond 16 bits, up to the largest a
// test file holds) read as background on the fast path too.
TEST(Poser, FarProbesMatchTheReference) {
  cv::RNG rng(77);
  const int test_count = 120;
  std::vector<Test_*> tests = model_testing::MakeRandomTests(test_count, 30, rng);
  // Since i / 3 is even exactly when i is, dx1 receives the entries at even positions (639, 32767,
  // 40000, 2147483647) and dy2 the negative ones.
  const int far[] = {639, -640, 32767, -32768, 40000, -100000, 2147483647, -2147483647};
  for (int i = 0; i < test_count; i += 3) {
    // The cast relies on every third random test being a TestA.
    TestA* test = static_cast<TestA*>(tests[i]);
    (i % 2 == 0 ? test->dx1 : test->dy2) = far[(i / 3) % 8];
  }
  RegForest* forest = model_testing::MakeRandomForest(3, 12, 6, test_count, 15.0f, rng);
  Poser poser(forest, tests, 0.3f);
  for (const cv::Mat& depth : {model_testing::MakeMouseFrame(2000, 800), model_testing::MakeMouseFrame(800, 760, 5, 5)}) {
    std::vector<Ogre::Vector3> joints, points, ref_joints, ref_points;
    poser.Estimate(depth, joints, points);
    ReferenceEstimate(poser, depth, ref_joints, ref_points);
    ExpectBitEqual(joints, ref_joints, "far probes");
    ExpectBitEqual(points, ref_points, "far probes");
  }
}

// The frame size and forest of the speed target: 3 trees of depth 20 and
// about 7,500 votes per joint, where the joint searches run their longest.
TEST(Poser, ProductionPathMatchesTheReferenceOnADeepForest) {
  cv::RNG rng(4242);
  const int test_count = 2000;
  std::vector<Test_*> tests = model_testing::MakeRandomTests(test_count, 30, rng);
  RegForest* forest = model_testing::MakeRandomForest(3, 20, 14, test_count, 15.0f, rng);
  Poser poser(forest, tests, 0.1f);
  const cv::Mat frames[] = {model_testing::MakeMouseFrame(2500, 800), model_testing::MakeMouseFrame(2200, 760, 150, 400)};
  for (const cv::Mat& depth : frames) {
    std::vector<Ogre::Vector3> joints, points, ref_joints, ref_points;
    poser.Estimate(depth, joints, points);
    ReferenceEstimate(poser, depth, ref_joints, ref_points);
    ExpectBitEqual(joints, ref_joints, "deep forest");
    ExpectBitEqual(points, ref_points, "deep forest");
  }
}

TEST(Poser, LoadsTestsAndForestFromTheConfiguration) {
  // The sub-number 4 becomes part of the file names: tree_4_0.bin and tree_4_1.bin.
  testing_util::LoadTestConfig({{"tree_num", "2"}, {"test_sub_num", "4"}});
  model_testing::WriteText(Config()->btests_fpath, "A 0 0 1 0\n");
  for (int t = 0; t < 2; ++t) {
    TreeFileBuilder()
        .Header(20, 10, 3)
        .Split(1, 0)
        .Leaf(Ogre::Vector3(0, 0, 1), 1)
        .Leaf(Ogre::Vector3(0, 0, 2), 1)
        .WriteTo(Utility::AddToStr(Config()->tree_fpath.c_str(), 4, t));
  }
  testing::internal::CaptureStdout();
  Poser poser;
  const std::string out = testing::internal::GetCapturedStdout();
  // Position 0 means the tests are reported before anything else is printed.
  EXPECT_EQ(out.find("Reading: " + Config()->btests_fpath), 0u) << out;
  EXPECT_NE(out.find("tree_4_1.bin (MaxLevel: 20"), std::string::npos) << out;
  EXPECT_EQ(poser.forest->trees.size(), 2u);
  EXPECT_EQ(poser.tests.size(), 1u);
  // Compares addresses: the matrix wraps the constant array instead of copying it.
  EXPECT_EQ(poser.intrinsics.ptr<double>(), kIntrinsicMat);
}

// The tests file holds one entry, so index 0 is the only valid one and the split names index 1.
// EXPECT_EXIT runs the constructor in a child process and matches its stderr, so the exit does not
// end the test run.
TEST(Poser, ASplitNamingAMissingTestRejectsTheForestAtLoad) {
  testing_util::LoadTestConfig({{"tree_num", "1"}});
  model_testing::WriteText(Config()->btests_fpath, "A 0 0 1 0\n");
  TreeFileBuilder()
      .Header(20, 10, 3)
      .Split(1, 1)
      .Leaf(Ogre::Vector3(0, 0, 1), 1)
      .Leaf(Ogre::Vector3(0, 0, 2), 1)
      .WriteTo(Utility::AddToStr(Config()->tree_fpath.c_str(), 0, 0));
  EXPECT_EXIT(Poser(), testing::ExitedWithCode(3), "tree_0_0.bin: split record 0: test index 1 is outside");
}

TEST(Poser, HelpersOnPixels) {
  cv::Mat image(4, 5, CV_16UC1, cv::Scalar(0));
  // cv::Point is (column, row) while at() takes (row, column), so Point(1, 2) is read back as
  // at(2, 1). Point(4, 3) is the last pixel of the image.
  Poser::SetContourPixels(image, {cv::Point(1, 2), cv::Point(4, 3)}, 77);
  EXPECT_EQ(image.at<uint16_t>(2, 1), 77);
  EXPECT_EQ(image.at<uint16_t>(3, 4), 77);
  EXPECT_EQ(cv::countNonZero(image), 2);
}

}  // namespace
