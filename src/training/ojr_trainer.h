// Trains one offset-joint-regression tree from a TrainSet and writes it in the
// tree file format the estimator loads.
//
// A split node takes, from a random subset of the shared tests, the one whose
// answer best reduces the spread of the samples' offsets to the top-view joints
// (sum over joints of the squared deviations from the child means; offsets
// longer than the joint's lambda take no part). A node becomes a leaf at
// level_max, when no split leaves leaf_sample_min samples on each side, or when
// no split reduces the spread. A leaf stores, per top-view joint, the mode of
// its samples' offsets (mean-shift, Gaussian kernel of squared bandwidth
// mshift_bandwidth_sq) and as weight vote_weight_max times the share of its
// samples whose offset lies within the bandwidth of that mode; the other joints
// get a zero vote of weight 0, which the estimator drops.
//
// The tree is grown level by level; the nodes of a level, and the candidate
// tests of a large node, are scored in parallel (TBB). Every random choice of a
// node comes from a generator seeded with (seed, node number), and ties go to
// the lower test index, so the tree is the same for any number of threads.
#ifndef MOUSE_POSE_TRAINING_OJR_TRAINER_H_
#define MOUSE_POSE_TRAINING_OJR_TRAINER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "training/train_set.h"

namespace Training {

struct OjrTrainOptions {
  int level_max = 20;
  int leaf_sample_min = 10;
  float vote_weight_max = 1.0f;
  float mshift_bandwidth_sq = 100.0f;
  // Longest offset (mm) that counts, per top-view joint in GetTopJoints order.
  std::vector<float> lambda = std::vector<float>(kTopJointNum, 60.0f);
  int candidate_num = 200;      // tests scored per split node
  int split_sample_max = 4000;  // samples that score a split (a random subset of larger nodes)
  uint64_t seed = 1;
};

// A vote of a leaf: offset from the pixel to the joint (training frame) and weight.
struct LeafVote {
  Ogre::Vector3 offset = Ogre::Vector3::ZERO;
  float weight = 0.0f;
};

// A node record as it goes to the file: a split names its left child's record
// (the right child is the next record) and its test; a leaf has 26 votes.
struct TrainedNode {
  bool leaf = true;
  int child_idx = -1;
  int test_idx = 0;
  int sample_num = 0;  // samples that reached the node (not stored in the file)
  LeafVote votes[kJointNum];
};

struct TrainedTree {
  int max_level = 0;
  int leaf_elem_min = 0;
  std::vector<TrainedNode> nodes;  // record 0 is the root; children in pairs

  int LeafNum() const;
  int Depth() const;  // deepest level reached (root = 0)
};

// Called after every level with the share (0..1) of samples settled in leaves.
using ProgressFn = std::function<void(double)>;

TrainedTree TrainOjrTree(const TrainSet& set, const std::vector<PixelTest>& tests,
                         const OjrTrainOptions& options, const ProgressFn& progress = nullptr);

// The leaf vote of one joint: the densest mean-shift mode of offsets and its
// weight, weight_max times the share of sample_num within the bandwidth of the
// mode. No offsets: a zero vote of weight 0.
LeafVote FindLeafVote(const std::vector<Ogre::Vector3>& offsets, int sample_num, float bandwidth_sq,
                      float weight_max);

// Writes the tree in the tree file format (little-endian header of max level,
// leaf minimum and record count, then the records). Checked failure naming the
// path when it cannot be written. The file appears only once complete.
void WriteTreeFile(const TrainedTree& tree, const std::string& path);

// Descends the tree from the root the way the estimator does (left when the
// test answers 1) and returns the leaf reached.
const TrainedNode& DescendTree(const TrainedTree& tree, const std::vector<PixelTest>& tests,
                               const cv::Mat& depth, int row, int col);

}  // namespace Training

#endif  // MOUSE_POSE_TRAINING_OJR_TRAINER_H_
