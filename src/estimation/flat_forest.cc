#include "estimation/flat_forest.h"

#include <cassert>
#include <climits>
#include <algorithm>

void FlatForest::Build(const RegForest& forest, const std::vector<Test_*>& tests, float vote_weight_min) {
  nodes_.clear();
  roots_.clear();
  leaves_.clear();
  int64_t margin = 0;
  const int* top_joints = GetTopJoints();
  for (const Tree* tree : forest.trees) {
    assert(tree->root != nullptr);
    // Breadth first, so the children of a split are adjacent entries.
    std::vector<const Node_*> order{tree->root};
    const size_t first = nodes_.size();
    roots_.push_back(static_cast<int32_t>(first));
    for (size_t k = 0; k < order.size(); ++k) {
      const Node_* node = order[k];
      Split flat{0, 0, 0, 0, 0};
      if (node->left != nullptr || node->right != nullptr) {
        const Node* split = dynamic_cast<const Node*>(node);
        assert(split != nullptr && node->left != nullptr && node->right != nullptr);
        const TestA* test = dynamic_cast<const TestA*>(tests.at(split->test_idx));
        assert(test != nullptr);
        flat.dx1 = test->dx1;
        flat.dy1 = test->dy1;
        flat.dx2 = test->dx2;
        flat.dy2 = test->dy2;
        for (int64_t offset : {int64_t{test->dx1}, int64_t{test->dy1}, int64_t{test->dx2}, int64_t{test->dy2}}) {
          margin = std::max<int64_t>(margin, offset < 0 ? -offset : offset);
        }
        flat.child = static_cast<int32_t>(first + order.size());
        order.push_back(node->left);
        order.push_back(node->right);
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
      nodes_.push_back(flat);
    }
  }
  margin_ = static_cast<int>(std::min<int64_t>(margin, INT_MAX / 2));
}
