/*
 * Checks tree training on a tiny problem with a known answer and on random synthetic frames. The
 * fixture supplies two groups of samples that a single test separates, so node numbers, votes and
 * file bytes can be worked out by hand. The random problems check what cannot be listed by hand:
 * equal results for different thread counts, leaf sizes and prediction error. FindLeafVote is also
 * tested alone on two clusters.
 */
#include "training/ojr_trainer.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>

#include "util/test_config.h"

namespace Training {
namespace {

// Two kinds of frame, told apart only by a raised pixel 5 columns right of the
// sampled pixel. Kind A pixels lie 10 mm left of every joint, kind B 10 mm right.
// Test 1 is the only one that sees the difference: the best split.
class KnownSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat a(21, 21, CV_16UC1, cv::Scalar(800));
    // Row 10, column 15: five columns right of the pixel at (10, 10) that every sample uses.
    a.at<uint16_t>(10, 15) = 900;
    cv::Mat b(21, 21, CV_16UC1, cv::Scalar(800));
    set_.images = {a, b};
    AddSamples(0, Ogre::Vector3(10, 0, 0), 20);
    AddSamples(1, Ogre::Vector3(-10, 0, 0), 20);
    // The first and third tests answer alike on both kinds, so they send all samples to one side
    // and are rejected.
    tests_ = {{-5, 0, 0, 0}, {5, 0, 0, 0}, {0, 0, -5, 0}};
    options_.leaf_sample_min = 5;
    // As many candidates as tests, so all are scored and the outcome does not hinge on the random
    // draw.
    options_.candidate_num = 3;
  }

  // Samples of one image share pixel and offset, so no test can divide them further.
  void AddSamples(int image, const Ogre::Vector3& offset, int count) {
    for (int i = 0; i < count; ++i) {
      TrainSample s;
      s.image = image;
      s.row = 10;
      s.col = 10;
      for (auto& o : s.offsets) o = offset;
      set_.samples.push_back(s);
    }
  }

  TrainSet set_;
  std::vector<PixelTest> tests_;
  OjrTrainOptions options_;
};

// Per joint, the root's offsets cancel to a gain of 0, while the split gives 200 * 200 / 20 = 2000
// on each side. Both children then stay leaves because every test leaves one side empty, hence
// three records.
TEST_F(KnownSplitTest, RootTakesTheTestThatSeparatesTheOffsets) {
  const TrainedTree tree = TrainOjrTree(set_, tests_, options_);
  ASSERT_EQ(tree.nodes.size(), 3u);
  EXPECT_FALSE(tree.nodes[0].leaf);
  EXPECT_EQ(tree.nodes[0].test_idx, 1);
  EXPECT_EQ(tree.nodes[0].child_idx, 1);
  // Test answers 1 on kind A: its samples go left, to record 1.
  const int* top = GetTopJoints();
  for (int j = 0; j < kTopJointNum; ++j) {
    const LeafVote& left = tree.nodes[1].votes[top[j]];
    const LeafVote& right = tree.nodes[2].votes[top[j]];
    EXPECT_NEAR(left.offset.x, 10.0f, 1e-4);
    EXPECT_NEAR(right.offset.x, -10.0f, 1e-4);
    EXPECT_FLOAT_EQ(left.weight, 1.0f);
    EXPECT_FLOAT_EQ(right.weight, 1.0f);
  }
  // Joints the estimator does not estimate get no vote.
  EXPECT_EQ(tree.nodes[1].votes[9].weight, 0.0f);
  EXPECT_EQ(tree.nodes[1].votes[24].weight, 0.0f);
  EXPECT_EQ(tree.Depth(), 1);
  EXPECT_EQ(tree.LeafNum(), 2);
  // Compares addresses, so it checks which record was reached and not just equal contents.
  EXPECT_EQ(&DescendTree(tree, tests_, set_.images[0], 10, 10), &tree.nodes[1]);
  EXPECT_EQ(&DescendTree(tree, tests_, set_.images[1], 10, 10), &tree.nodes[2]);
}

TEST_F(KnownSplitTest, OffsetsBeyondLambdaNeitherSplitNorVote) {
  // Kind B pixels are far from every joint: beyond lambda they do not count,
  // so nothing is left to separate and the root stays a leaf whose vote is kind
  // A's offset, agreed on by half of its samples.
  for (TrainSample& s : set_.samples) {
    if (s.image == 1) {
      for (auto& o : s.offsets) o = Ogre::Vector3(-500, 0, 0);
    }
  }
  // The split would gain nothing: each joint has 20 counted offsets summing to 200, giving 2000
  // for the root and 2000 + 0 for the children. The gain must exceed the root's, so no split is
  // made.
  const TrainedTree tree = TrainOjrTree(set_, tests_, options_);
  ASSERT_EQ(tree.nodes.size(), 1u);
  EXPECT_NEAR(tree.nodes[0].votes[0].offset.x, 10.0f, 1e-4);
  EXPECT_FLOAT_EQ(tree.nodes[0].votes[0].weight, 0.5f);
}

TEST_F(KnownSplitTest, StopRulesMakeLeaves) {
  struct Case {
    const char* what;
    int level_max;
    int leaf_sample_min;
  };
  // The first case fails the level check at once, as 0 is not below 0. The second needs 2 * 21 =
  // 42 samples and the root has 40.
  const Case cases[] = {
      {"no level below the root", 0, 5},
      {"children would hold fewer than leaf_sample_min", 20, 21},
  };
  for (const Case& c : cases) {
    options_.level_max = c.level_max;
    options_.leaf_sample_min = c.leaf_sample_min;
    const TrainedTree tree = TrainOjrTree(set_, tests_, options_);
    EXPECT_EQ(tree.nodes.size(), 1u) << c.what;
    EXPECT_TRUE(tree.nodes[0].leaf) << c.what;
    EXPECT_EQ(tree.nodes[0].sample_num, 40) << c.what;
  }
}

TEST_F(KnownSplitTest, WritesTheTreeFileFormat) {
  const TrainedTree tree = TrainOjrTree(set_, tests_, options_);
  const std::string path = testing_util::MakeTempDir() + "/tree.bin";
  WriteTreeFile(tree, path);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Header of 12 bytes, one split of 9 and two leaves of 421. A leaf is a type byte, a 4-byte
  // child index and 26 votes of 16 bytes.
  ASSERT_EQ(bytes.size(), 12u + 9u + 2u * 421u);
  // Copies the bytes because fields follow a one-byte type and so sit at unaligned positions such
  // as 13.
  auto int_at = [&](size_t at) {
    int32_t v;
    memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto float_at = [&](size_t at) {
    float v;
    memcpy(&v, &bytes[at], 4);
    return v;
  };
  EXPECT_EQ(int_at(0), options_.level_max);
  EXPECT_EQ(int_at(4), options_.leaf_sample_min);
  EXPECT_EQ(int_at(8), 3);
  // The root record starts right after the header: type at 12, child at 13, test at 17. The first
  // leaf follows at 21, with its votes from 26.
  EXPECT_EQ(bytes[12], 0);
  EXPECT_EQ(int_at(13), 1);  // left child record
  EXPECT_EQ(int_at(17), 1);  // test index
  EXPECT_EQ(bytes[21], 2);
  EXPECT_EQ(int_at(22), -1);
  EXPECT_NEAR(float_at(26), 10.0f, 1e-4);       // joint 0 x
  EXPECT_FLOAT_EQ(float_at(26 + 12), 1.0f);     // joint 0 weight
  // Each vote is x, y, z and weight, so joint 9's weight lies at 26 + 144 + 12 = 182.
  EXPECT_FLOAT_EQ(float_at(26 + 16 * 9 + 12), 0.0f);  // joint 9 weight
}

TEST(FindLeafVoteTest, DensestModeAndShareOfAgreeingSamples) {
  std::vector<Ogre::Vector3> offsets;
  for (int i = 0; i < 6; ++i) offsets.emplace_back(20.0f + 0.2f * i, 0, 0);   // tight cluster
  for (int i = 0; i < 3; ++i) offsets.emplace_back(-30.0f, 5.0f * i, 0);      // looser, smaller
  // The list holds 9 offsets but sample_num is 12, as if three samples had none that counted. The
  // share is therefore 6 / 12, and the weight 0.8 * 0.5 = 0.4.
  const LeafVote vote = FindLeafVote(offsets, 12, 100.0f, 0.8f);
  // The tight cluster runs from 20 to 21, so its mode is near 20.5; the other, about 50 away, has
  // practically no pull at this bandwidth.
  EXPECT_NEAR(vote.offset.x, 20.5f, 0.1f);
  EXPECT_NEAR(vote.offset.y, 0.0f, 0.1f);
  EXPECT_FLOAT_EQ(vote.weight, 0.8f * 6 / 12);

  const LeafVote none = FindLeafVote({}, 12, 100.0f, 1.0f);
  EXPECT_EQ(none.weight, 0.0f);
  EXPECT_EQ(none.offset, Ogre::Vector3::ZERO);
}

// A random problem big enough to use parallel scoring at the root.
TrainSet MakeRandomSet(int image_num, int samples_per_image, uint64_t seed) {
  // All draws come from this one generator in a fixed order, so adding or moving a draw changes
  // every later frame and sample.
  Rng rng(seed);
  TrainSet set;
  for (int i = 0; i < image_num; ++i) {
    cv::Mat img(60, 60, CV_16UC1, cv::Scalar(kBkgDepth));
    const int cx = rng.Between(25, 35), cy = rng.Between(25, 35);
    cv::ellipse(img, cv::Point(cx, cy), cv::Size(12, 6), rng.Between(0, 179), 0, 360, cv::Scalar(780), -1);
    cv::circle(img, cv::Point(cx + rng.Between(-8, 8), cy + rng.Between(-4, 4)), 3, cv::Scalar(770), -1);
    set.images.push_back(img);
    for (int k = 0; k < samples_per_image; ++k) {
      TrainSample s;
      s.image = i;
      s.row = rng.Between(20, 40);
      s.col = rng.Between(20, 40);
      for (int j = 0; j < kTopJointNum; ++j) {
        // The target is the vector from the pixel to the ellipse centre, shifted by j along x, so
        // it can be learned from the depth around the pixel. With cx 30, column 24 and j 2, x is
        // 8.
        s.offsets[j] = Ogre::Vector3(static_cast<float>(cx - s.col + j), static_cast<float>(cy - s.row), 0);
      }
      set.samples.push_back(s);
    }
  }
  return set;
}

TEST(TrainOjrTreeTest, SameSeedSameTreeForAnyThreadCount) {
  // The root has 40 * 200 = 8000 samples, of which 3000 are scored against 100 candidates. That
  // product, 300000, passes the 200000 limit for parallel scoring.
  const TrainSet set = MakeRandomSet(40, 200, 7);
  const std::vector<PixelTest> tests = MakeRandomTests(300, 20, 3);
  OjrTrainOptions options;
  options.candidate_num = 100;
  options.split_sample_max = 3000;
  options.seed = 11;
  // Captures options by reference, so the seed changed further down takes effect in the third
  // call.
  auto train = [&](int threads) {
    // The limit holds only while this object lives, so it ends when the lambda returns.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return TrainOjrTree(set, tests, options);
  };
  const TrainedTree one = train(1);
  const TrainedTree two = train(2);
  // Guards against a trivial match: the tree must have more than one split.
  ASSERT_GT(one.nodes.size(), 3u);
  ASSERT_EQ(one.nodes.size(), two.nodes.size());
  for (size_t i = 0; i < one.nodes.size(); ++i) {
    ASSERT_EQ(one.nodes[i].leaf, two.nodes[i].leaf) << i;
    ASSERT_EQ(one.nodes[i].test_idx, two.nodes[i].test_idx) << i;
    for (int j = 0; j < kJointNum; ++j) {
      // Exact equality is intended, with no tolerance: the thread count must not change even the
      // order of the float sums.
      ASSERT_EQ(one.nodes[i].votes[j].offset, two.nodes[i].votes[j].offset) << i;
      ASSERT_EQ(one.nodes[i].votes[j].weight, two.nodes[i].votes[j].weight) << i;
    }
  }
  // A different seed draws other candidates.
  options.seed = 12;
  const TrainedTree other = train(2);
  bool differs = other.nodes.size() != one.nodes.size();
  // Runs only while sizes match, so the index stays valid in both trees.
  for (size_t i = 0; !differs && i < one.nodes.size(); ++i) differs = one.nodes[i].test_idx != other.nodes[i].test_idx;
  EXPECT_TRUE(differs);
}

TEST(TrainOjrTreeTest, LeavesRespectSampleMinimumAndPredictTrainingOffsets) {
  const TrainSet set = MakeRandomSet(30, 150, 5);
  const std::vector<PixelTest> tests = MakeRandomTests(400, 24, 4);
  OjrTrainOptions options;
  options.leaf_sample_min = 8;
  options.level_max = 12;
  options.lambda.assign(kTopJointNum, 100.0f);
  const TrainedTree tree = TrainOjrTree(set, tests, options);
  EXPECT_LE(tree.Depth(), 12);
  for (const TrainedNode& node : tree.nodes) {
    if (node.leaf) {
      // Holds for each leaf because a split is accepted only if both children keep the minimum,
      // and the root starts with 4500 samples.
      EXPECT_GE(node.sample_num, 8);
    }
  }
  // The fitted tree predicts its own training offsets far better than their spread.
  double err = 0, spread = 0;
  for (const TrainSample& s : set.samples) {
    const TrainedNode& leaf = DescendTree(tree, tests, set.images[s.image], s.row, s.col);
    err += (leaf.votes[0].offset - s.offsets[0]).length();
    // The offset's length is the error of always predicting zero, which gives the baseline for the
    // comparison below.
    spread += s.offsets[0].length();
  }
  EXPECT_LT(err, 0.3 * spread);
}

}  // namespace
}  // namespace Training
