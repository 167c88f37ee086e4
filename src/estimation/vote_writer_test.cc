/*
 * Compares the two forms of VoteWriter with each other on random leaves, and checks the appended
 * sums, order and weights against values worked out by hand. Both tests go through Write, which
 * sets up fresh arrays, feeds one writer leaf by leaf and returns the arrays with their counts.
 */
#include "estimation/vote_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

namespace {

// The votes of `leaves` (one pixel position each) as a writer appends them.
struct Written {
  std::vector<float> x[kTopJointNum], y[kTopJointNum], z[kTopJointNum], weight[kTopJointNum];
  size_t counts[kTopJointNum] = {0};
};

Written Write(const std::vector<FlatForest::Leaf>& leaves, const std::vector<cv::Point3f>& pixels, bool wide,
              bool weights = false) {
  Written out;
  float* x[kTopJointNum];
  float* y[kTopJointNum];
  float* z[kTopJointNum];
  float* weight[kTopJointNum];
  for (int k = 0; k < kTopJointNum; ++k) {
    for (std::vector<float>* v : {&out.x[k], &out.y[k], &out.z[k], &out.weight[k]}) {
      // Room for the case where every leaf keeps its vote for the joint, plus the padding that
      // sixteen-wide stores may run into.
      v->assign(leaves.size() + VoteWriter::kPad, -1.0f);
    }
    x[k] = out.x[k].data();
    y[k] = out.y[k].data();
    z[k] = out.z[k].data();
    weight[k] = out.weight[k].data();
  }
  VoteWriter writer(x, y, z, weights ? weight : nullptr, out.counts, wide);
  for (size_t i = 0; i < leaves.size(); ++i) writer.Add(pixels[i].x, pixels[i].y, pixels[i].z, leaves[i]);
  // The writer's destructor runs only after the return value is formed, so relying on it could
  // return counts that miss the leaves still held.
  writer.Flush();
  return out;
}

// Sixteen leaves at a time with all votes kept, some kept partly and some
// with none; counts around the blocks of sixteen.
TEST(VoteWriter, WideFormWritesWhatThePlainOneWrites) {
  if (!VoteWriter::WideAvailable()) GTEST_SKIP() << "no AVX-512 on this processor";
  // A fixed seed makes the leaves the same on each run.
  cv::RNG rng(5);
  // 15 ends in a partial block, 16 fills one exactly, 17 leaves one leaf over, and 333 makes 20
  // blocks and 13 leaves.
  for (size_t count : {1, 15, 16, 17, 40, 333}) {
    std::vector<FlatForest::Leaf> leaves(count);
    std::vector<cv::Point3f> pixels(count);
    for (size_t i = 0; i < count; ++i) {
      FlatForest::Leaf& leaf = leaves[i];
      for (int k = 0; k < kTopJointNum; ++k) {
        leaf.x[k] = static_cast<float>(rng.uniform(-40.0, 40.0));
        leaf.y[k] = static_cast<float>(rng.uniform(-40.0, 40.0));
        leaf.z[k] = static_cast<float>(rng.uniform(-40.0, 40.0));
      }
      // The upper bound is exclusive, so kinds 0 to 3 come up: about a quarter of the leaves keep
      // nothing, a quarter a random subset, and half keep all votes.
      const int kind = rng.uniform(0, 4);
      leaf.top_mask = kind == 0 ? 0u : kind == 1 ? static_cast<uint32_t>(rng.uniform(0, 1 << kTopJointNum))
                                                 : (1u << kTopJointNum) - 1u;
      pixels[i] = cv::Point3f(static_cast<float>(rng.uniform(-60.0, 60.0)), static_cast<float>(rng.uniform(-900.0, -700.0)),
                              static_cast<float>(rng.uniform(-60.0, 60.0)));
    }
    const Written plain = Write(leaves, pixels, false);
    const Written wide = Write(leaves, pixels, true);
    for (int k = 0; k < kTopJointNum; ++k) {
      ASSERT_EQ(wide.counts[k], plain.counts[k]) << count << " leaves, joint " << k;
      // Only the counted votes are compared: past them the wide form may have stored zeros where
      // the plain one leaves the -1 fill. The comparison is bit for bit, with no tolerance.
      const size_t bytes = plain.counts[k] * sizeof(float);
      EXPECT_EQ(std::memcmp(wide.x[k].data(), plain.x[k].data(), bytes), 0) << count << " leaves, joint " << k;
      EXPECT_EQ(std::memcmp(wide.y[k].data(), plain.y[k].data(), bytes), 0) << count << " leaves, joint " << k;
      EXPECT_EQ(std::memcmp(wide.z[k].data(), plain.z[k].data(), bytes), 0) << count << " leaves, joint " << k;
    }
  }
}

// Pixel plus offset for each kept vote, in leaf order, with its weight when
// weights are kept (which the wide form leaves to the plain one).
TEST(VoteWriter, AppendsKeptVotesInOrderWithTheirWeights) {
  // Value initialisation zeroes the offsets not set below, which is why y[0][0] comes out as the
  // pixel's own 20.
  FlatForest::Leaf first{}, second{};
  first.x[0] = 1.0f;
  first.x[3] = 2.0f;
  first.weight[0] = 0.5f;
  first.weight[3] = 0.25f;
  first.top_mask = (1u << 0) | (1u << 3);
  second.x[3] = 5.0f;
  second.weight[3] = 0.75f;
  // Only joint 3 is kept here, so the two joints' counts part: 1 for joint 0 and 2 for joint 3.
  second.top_mask = 1u << 3;
  const Written out = Write({first, second}, {cv::Point3f(10, 20, 30), cv::Point3f(100, 200, 300)}, true, true);
  EXPECT_EQ(out.counts[0], 1u);
  EXPECT_EQ(out.counts[3], 2u);
  EXPECT_EQ(out.counts[1], 0u);
  EXPECT_EQ(out.x[0][0], 11.0f);
  EXPECT_EQ(out.y[0][0], 20.0f);
  EXPECT_EQ(out.x[3][0], 12.0f);
  // The second leaf's vote follows the first in the joint's array: 100 + 5 after 10 + 2.
  EXPECT_EQ(out.x[3][1], 105.0f);
  EXPECT_EQ(out.z[3][1], 300.0f);
  EXPECT_EQ(out.weight[0][0], 0.5f);
  EXPECT_EQ(out.weight[3][0], 0.25f);
  EXPECT_EQ(out.weight[3][1], 0.75f);
}

}  // namespace
