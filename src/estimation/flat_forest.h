// A contiguous copy of a loaded regression forest for the per-frame descent:
// split nodes hold their depth-comparison offsets inline (no virtual call, no
// pointer chasing) in 12 bytes, the two children of a split are adjacent and
// every subtree is one block (depth-first order), and each leaf
// keeps only what the estimate reads: the offsets of the top-view joints and
// which votes reach vote_weight_min.
#ifndef MOUSE_POSE_ESTIMATION_FLAT_FOREST_H_
#define MOUSE_POSE_ESTIMATION_FLAT_FOREST_H_

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "model/bin_test.h"
#include "model/reg_tree.h"
#include "skeleton/mouse.h"

class FlatForest {
 public:
  struct Split {
    // Probe offsets, clamped to 16 bits (beyond that a probe is outside any
    // image either way).
    int16_t dx1, dy1, dx2, dy2;
    // >= 0: index of the left child (the right one follows it);
    // < 0: this entry is a leaf, ~child indexes `leaves`.
    int32_t child;
  };
  static_assert(sizeof(Split) == 12, "five splits per cache line, nearly");
  struct Leaf {
    float x[kTopJointNum];
    float y[kTopJointNum];
    float z[kTopJointNum];
    float weight[kTopJointNum];
    uint32_t top_mask;    // bit k: the vote of top-view joint k is kept
    uint32_t joint_mask;  // bit j: the vote of joint j is kept
  };

  // Copies the forest. Split nodes must name TestA entries of tests.
  void Build(const RegForest& forest, const std::vector<Test_*>& tests, float vote_weight_min);

  // The leaf that `tree` routes the pixel (row, col) of depth to. Probes
  // outside the image read kBkgDepth.
  const Leaf& Descend(size_t tree, const cv::Mat& depth, int row, int col) const {
    const uint16_t* here = depth.ptr<uint16_t>(row) + col;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(depth.step[0] / sizeof(uint16_t));
    const Split* node = &nodes_[roots_[tree]];
    if (row >= margin_ && col >= margin_ && row < depth.rows - margin_ && col < depth.cols - margin_) {
      // Every probe of this pixel lies inside the image.
      while (node->child >= 0) {
        const uint16_t d1 = here[node->dy1 * stride + node->dx1];
        const uint16_t d2 = here[node->dy2 * stride + node->dx2];
        node = &nodes_[node->child + (d1 > d2 ? 0 : 1)];
      }
    } else {
      while (node->child >= 0) {
        const uint16_t d1 = ReadDepthProbe(depth, int64_t{row} + node->dy1, int64_t{col} + node->dx1);
        const uint16_t d2 = ReadDepthProbe(depth, int64_t{row} + node->dy2, int64_t{col} + node->dx2);
        node = &nodes_[node->child + (d1 > d2 ? 0 : 1)];
      }
    }
    return leaves_[~node->child];
  }

  // The leaves of every tree for several pixels (row[i], col[i]), into
  // leaves[i * tree_count() + tree]: the same leaves as Descend, with all the
  // descents interleaved so their memory reads overlap. At most
  // kMaxInterleaved descents (pixels x trees) at a time.
  void DescendMany(const cv::Mat& depth, const int* row, const int* col, size_t pixels,
                   const Leaf** leaves) const {
    const size_t trees = roots_.size();
    const ptrdiff_t stride = static_cast<ptrdiff_t>(depth.step[0] / sizeof(uint16_t));
    const Split* node[kMaxInterleaved];
    const uint16_t* here[kMaxInterleaved];
    size_t slot[kMaxInterleaved];
    size_t walks = 0;
    for (size_t i = 0; i < pixels; ++i) {
      if (row[i] < margin_ || col[i] < margin_ || row[i] >= depth.rows - margin_ || col[i] >= depth.cols - margin_) {
        // Near the border the probes are checked one by one.
        for (size_t t = 0; t < trees; ++t) leaves[i * trees + t] = &Descend(t, depth, row[i], col[i]);
        continue;
      }
      const uint16_t* pixel = depth.ptr<uint16_t>(row[i]) + col[i];
      for (size_t t = 0; t < trees; ++t) {
        node[walks] = &nodes_[roots_[t]];
        here[walks] = pixel;
        slot[walks] = i * trees + t;
        ++walks;
      }
    }
    for (bool moving = true; moving;) {
      moving = false;
      for (size_t w = 0; w < walks; ++w) {
        const Split* n = node[w];
        if (n->child < 0) continue;
        const uint16_t d1 = here[w][n->dy1 * stride + n->dx1];
        const uint16_t d2 = here[w][n->dy2 * stride + n->dx2];
        node[w] = &nodes_[n->child + (d1 > d2 ? 0 : 1)];
        // Read in the next pass, after the other walks: start fetching it now.
        __builtin_prefetch(node[w]);
        moving = true;
      }
    }
    for (size_t w = 0; w < walks; ++w) {
      const Leaf* leaf = &leaves_[~node[w]->child];
      // The caller reads the votes next: start fetching them.
      for (size_t line = 0; line < sizeof(Leaf); line += 64) {
        __builtin_prefetch(reinterpret_cast<const char*>(leaf) + line);
      }
      leaves[slot[w]] = leaf;
    }
  }

  size_t tree_count() const { return roots_.size(); }

  // Descents DescendMany takes at a time.
  static constexpr size_t kMaxInterleaved = 48;

 private:
  std::vector<Split> nodes_;
  std::vector<int32_t> roots_;
  std::vector<Leaf> leaves_;
  // Largest probe offset of any split; pixels at least this far from every
  // border take the unchecked descent.
  int margin_ = 0;
};

#endif  // MOUSE_POSE_ESTIMATION_FLAT_FOREST_H_
