#include "estimation/flat_forest.h"

#include <cassert>
#include <climits>
#include <algorithm>

namespace {

// A probe offset as stored in a split: any offset of 32767 or more pixels
// lands outside every image, so clamping keeps the probe's answer.
int16_t ClampOffset(int32_t offset) {
  return static_cast<int16_t>(std::max<int32_t>(-32767, std::min<int32_t>(32767, offset)));
}

}  // namespace

void FlatForest::Build(const RegForest& forest, const std::vector<Test_*>& tests, float vote_weight_min) {
  nodes_.clear();
  roots_.clear();
  leaves_.clear();
  int64_t margin = 0;
  const int* top_joints = GetTopJoints();
  for (const Tree* tree : forest.trees) {
    assert(tree->root != nullptr);
    // Depth first, the two children of a split side by side: every subtree
    // below a pair of siblings is one contiguous block, so the last levels of
    // a descent share cache lines.
    roots_.push_back(static_cast<int32_t>(nodes_.size()));
    nodes_.push_back(Split{});
    std::vector<std::pair<const Node_*, size_t>> pending{{tree->root, nodes_.size() - 1}};
    while (!pending.empty()) {
      const Node_* node = pending.back().first;
      const size_t at = pending.back().second;
      pending.pop_back();
      Split flat{};
      if (node->left != nullptr || node->right != nullptr) {
        const Node* split = dynamic_cast<const Node*>(node);
        assert(split != nullptr && node->left != nullptr && node->right != nullptr);
        const TestA* test = dynamic_cast<const TestA*>(tests.at(split->test_idx));
        assert(test != nullptr);
        flat.dx1 = ClampOffset(test->dx1);
        flat.dy1 = ClampOffset(test->dy1);
        flat.dx2 = ClampOffset(test->dx2);
        flat.dy2 = ClampOffset(test->dy2);
        for (int64_t offset : {int64_t{test->dx1}, int64_t{test->dy1}, int64_t{test->dx2}, int64_t{test->dy2}}) {
          margin = std::max<int64_t>(margin, offset < 0 ? -offset : offset);
        }
        flat.child = static_cast<int32_t>(nodes_.size());
        nodes_.push_back(Split{});
        nodes_.push_back(Split{});
        pending.emplace_back(node->right, static_cast<size_t>(flat.child) + 1);
        pending.emplace_back(node->left, static_cast<size_t>(flat.child));
      } else {
        const LeafOJR* leaf = dynamic_cast<const LeafOJR*>(node);
        assert(leaf != nullptr);
        Leaf out{};
        for (int j = 0; j < kJointNum; ++j) {
          if (!(leaf->votes[j].weight < vote_weight_min)) out.joint_mask |= 1u << j;
        }
        for (int k = 0; k < kTopJointNum; ++k) {
          const Vote& vote = leaf->votes[top_joints[k]];
          out.x[k] = vote.position.x;
          out.y[k] = vote.position.y;
          out.z[k] = vote.position.z;
          out.weight[k] = vote.weight;
          if (out.joint_mask & (1u << top_joints[k])) out.top_mask |= 1u << k;
        }
        flat.child = ~static_cast<int32_t>(leaves_.size());
        leaves_.push_back(out);
      }
      nodes_[at] = flat;
    }
  }
  margin_ = static_cast<int>(std::min<int64_t>(margin, INT_MAX / 2));
}
