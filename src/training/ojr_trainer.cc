/*
 * Grows a regression tree level by level, turns each leaf's samples into joint votes, writes the
 * tree to disk and walks it for a pixel. The builder keeps one permutation of sample indices, and
 * each pending node owns a contiguous slice of it. Nodes of a level run in parallel, each
 * reordering just its own slice and returning a result. A serial pass then appends child records
 * and queues the next level, so record numbers do not depend on thread timing. Those numbers also
 * seed the random draws, which makes them part of the tree's reproducibility.
 */
#include "training/ojr_trainer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <numeric>

#include <tbb/parallel_for.h>

#include "util/check.h"

namespace Training {

namespace {

// Per top-view joint: the offset sums and the number of offsets that count.
constexpr int kStatWidth = 4 * kTopJointNum;

// A node waiting to be processed. Slices of one level never overlap, which is what lets
// ProcessNode reorder them concurrently without a lock.
struct NodeWork {
  int node;
  int begin;  // range of the sample order array
  int end;
  int level;
};

// What ProcessNode hands back to the serial pass: test_idx and mid count when split is true, leaf
// when it is false.
struct NodeResult {
  bool split = false;
  int test_idx = 0;
  int mid = 0;  // samples [begin, mid) go left (test answers 1)
  TrainedNode leaf;
};

// Sum over joints of |sum|^2 / count: the part of the summed squared deviations
// that a split can change (the rest is the same for every split).
double SpreadGain(const float* stats) {
  double gain = 0;
  // Example for one joint: offsets 10 and -10 along x sum to 0 and give a gain of 0; split into
  // two children they give 100 + 100 = 200.
  for (int j = 0; j < kTopJointNum; ++j) {
    const float* s = stats + 4 * j;
    // A joint without counted offsets adds nothing, and skipping it avoids a division by zero.
    if (s[3] > 0) {
      gain += (static_cast<double>(s[0]) * s[0] + static_cast<double>(s[1]) * s[1] +
               static_cast<double>(s[2]) * s[2]) / s[3];
    }
  }
  return gain;
}

class TreeBuilder {
 public:
  // Holds references to all three arguments, so they must outlive the builder. lambda needs one
  // entry per top-view joint because it is indexed by joint below.
  TreeBuilder(const TrainSet& set, const std::vector<PixelTest>& tests, const OjrTrainOptions& options)
      : set_(set), tests_(tests), options_(options) {
    assert(static_cast<int>(options.lambda.size()) == kTopJointNum);
    for (int j = 0; j < kTopJointNum; ++j) lambda_sq_[j] = options.lambda[j] * options.lambda[j];
  }

  TrainedTree Build(const ProgressFn& progress) {
    TrainedTree tree;
    tree.max_level = options_.level_max;
    tree.leaf_elem_min = options_.leaf_sample_min;
    const int total = static_cast<int>(set_.samples.size());
    order_.resize(total);
    // Starts as the identity. Later steps only permute it within slices, so every sample stays in
    // exactly one node of the frontier or one leaf.
    std::iota(order_.begin(), order_.end(), 0);

    tree.nodes.emplace_back();
    std::vector<NodeWork> level{{0, 0, total, 0}};
    long settled = 0;
    while (!level.empty()) {
      std::vector<NodeResult> results(level.size());
      // Each task writes its own slot of results and its own slice of order_. tree.nodes is left
      // alone here, since growing it could move the records.
      tbb::parallel_for(size_t{0}, level.size(), [&](size_t k) { results[k] = ProcessNode(level[k]); });
      std::vector<NodeWork> next;
      for (size_t k = 0; k < level.size(); ++k) {
        const NodeWork& w = level[k];
        const NodeResult& r = results[k];
        if (r.split) {
          // Taken before the two records are appended, so it is the index of the first. With only
          // the root present, the children become records 1 and 2.
          const int left = static_cast<int>(tree.nodes.size());
          tree.nodes[w.node].leaf = false;
          tree.nodes[w.node].child_idx = left;
          tree.nodes[w.node].test_idx = r.test_idx;
          tree.nodes[w.node].sample_num = w.end - w.begin;
          tree.nodes.emplace_back();
          tree.nodes.emplace_back();
          // The left child takes the samples answering 1. A root of 40 samples with mid 20 queues
          // slices [0, 20) and [20, 40).
          next.push_back({left, w.begin, r.mid, w.level + 1});
          next.push_back({left + 1, r.mid, w.end, w.level + 1});
        } else {
          tree.nodes[w.node] = r.leaf;
          settled += w.end - w.begin;
        }
      }
      level.swap(next);
      // An empty set makes the root a leaf and reports 1.0 instead of dividing by zero.
      if (progress) progress(total > 0 ? static_cast<double>(settled) / total : 1.0);
    }
    return tree;
  }

 private:
  // Compares squared lengths, so no root is needed; an offset exactly lambda long still counts.
  // ChooseSplit and MakeLeaf share this rule, so an offset that cannot vote cannot influence a
  // split either.
  bool Counts(const TrainSample& s, int j) const { return s.offsets[j].squaredLength() <= lambda_sq_[j]; }

  NodeResult ProcessNode(const NodeWork& w) {
    NodeResult result;
    const int n = w.end - w.begin;
    // Below twice the minimum, no split could satisfy both sides: with a minimum of 10, a node of
    // 19 becomes a leaf at once. The n >= 2 test covers a minimum of zero.
    if (w.level < options_.level_max && n >= 2 * options_.leaf_sample_min && n >= 2) {
      Rng rng(MixSeed(options_.seed, static_cast<uint64_t>(w.node)));
      int test_idx = 0;
      if (ChooseSplit(w, rng, &test_idx)) {
        int* first = order_.data() + w.begin;
        const cv::Mat* images = set_.images.data();
        const PixelTest& t = tests_[test_idx];
        // Stability keeps sample indices ascending inside each child's slice, as they were in the
        // parent's.
        int* mid = std::stable_partition(first, order_.data() + w.end, [&](int i) {
          const TrainSample& s = set_.samples[i];
          return Answer(t, images[s.image], s.row, s.col);
        });
        const int left_num = static_cast<int>(mid - first);
        // ChooseSplit may have judged only a subset, so the real counts are checked on the whole
        // node. If they fail, the node becomes a leaf; its slice is reordered but holds the same
        // samples.
        if (left_num >= options_.leaf_sample_min && n - left_num >= options_.leaf_sample_min &&
            left_num > 0 && left_num < n) {
          result.split = true;
          result.test_idx = test_idx;
          result.mid = w.begin + left_num;
          return result;
        }
      }
    }
    MakeLeaf(w, &result.leaf);
    return result;
  }

  // Picks the candidate test with the largest spread reduction; false when
  // none reduces the spread while leaving enough samples on both sides.
  bool ChooseSplit(const NodeWork& w, Rng& rng, int* best_test) {
    const int n = w.end - w.begin;
    const int test_num = static_cast<int>(tests_.size());
    if (test_num == 0) return false;

    // Samples that score the candidates.
    std::vector<int> eval(order_.begin() + w.begin, order_.begin() + w.end);
    // At least one sample is scored even if split_sample_max is zero or negative.
    const int m = std::min(n, std::max(1, options_.split_sample_max));
    if (m < n) {
      // Partial Fisher-Yates shuffle: step i swaps a pick into place i, so the first m entries are
      // distinct samples. It works on a copy, leaving order_ untouched.
      for (int i = 0; i < m; ++i) std::swap(eval[i], eval[i + rng.Below(n - i)]);
      eval.resize(m);
    }
    // One flat row per scored sample, computed once so that each candidate only adds floats.
    // Joints whose offset does not count stay zero, including the count in their fourth slot.
    std::vector<float> rows(static_cast<size_t>(m) * kStatWidth, 0.0f);
    float parent[kStatWidth] = {};
    for (int i = 0; i < m; ++i) {
      const TrainSample& s = set_.samples[eval[i]];
      float* row = &rows[static_cast<size_t>(i) * kStatWidth];
      for (int j = 0; j < kTopJointNum; ++j) {
        if (!Counts(s, j)) continue;
        row[4 * j] = s.offsets[j].x;
        row[4 * j + 1] = s.offsets[j].y;
        row[4 * j + 2] = s.offsets[j].z;
        row[4 * j + 3] = 1.0f;
      }
      for (int k = 0; k < kStatWidth; ++k) parent[k] += row[k];
    }
    const double parent_gain = SpreadGain(parent);

    // Candidate tests: a random subset, distinct.
    const int cand_num = std::min(test_num, std::max(1, options_.candidate_num));
    std::vector<int> cand(test_num);
    std::iota(cand.begin(), cand.end(), 0);
    // Same partial shuffle over test indices. When cand_num equals test_num it merely reorders
    // them and every test is scored.
    for (int i = 0; i < cand_num; ++i) std::swap(cand[i], cand[i + rng.Below(test_num - i)]);
    cand.resize(cand_num);

    // Scales the leaf minimum to the scored subset, rounding up: a minimum of 10 with 4000 of 8000
    // samples scored requires 5 on each side.
    const int side_min = std::max(1, static_cast<int>(std::ceil(
        static_cast<double>(options_.leaf_sample_min) * m / n)));
    std::vector<double> gains(cand_num);
    auto score = [&](int c) {
      const PixelTest& t = tests_[cand[c]];
      float left[kStatWidth] = {};
      int left_num = 0;
      for (int i = 0; i < m; ++i) {
        const TrainSample& s = set_.samples[eval[i]];
        if (!Answer(t, set_.images[s.image], s.row, s.col)) continue;
        ++left_num;
        const float* row = &rows[static_cast<size_t>(i) * kStatWidth];
        for (int k = 0; k < kStatWidth; ++k) left[k] += row[k];
      }
      // Real gains are sums of squares over positive counts, so -1 can mark a rejected candidate.
      if (left_num < side_min || m - left_num < side_min) {
        gains[c] = -1.0;
        return;
      }
      float right[kStatWidth];
      // Subtracting from the parent sums saves a second pass over the samples.
      for (int k = 0; k < kStatWidth; ++k) right[k] = parent[k] - left[k];
      gains[c] = SpreadGain(left) + SpreadGain(right);
    };
    // 4000 samples by 200 candidates is 800000 and runs in parallel; 500 by 200 is 100000 and
    // stays serial. Both paths fill the same slots of gains, so the choice does not alter the
    // result.
    if (static_cast<long>(m) * cand_num > 200000) {
      tbb::parallel_for(0, cand_num, score);
    } else {
      for (int c = 0; c < cand_num; ++c) score(c);
    }

    int best = -1;
    // Runs serially after scoring. Equal gains go to the lower index in tests_, not to the earlier
    // place in the shuffled list.
    for (int c = 0; c < cand_num; ++c) {
      if (gains[c] < 0) continue;
      if (best < 0 || gains[c] > gains[best] || (gains[c] == gains[best] && cand[c] < cand[best])) best = c;
    }
    // A split must make the children tighter than the parent, by more than rounding.
    if (best < 0 || gains[best] <= parent_gain * (1.0 + 1e-6) + 1e-6) return false;
    *best_test = cand[best];
    return true;
  }

  // Fills the votes from the node's slice. The full n is passed as the denominator, so samples
  // whose offset is too long lower the weight: 20 agreeing out of 40 give half of vote_weight_max.
  void MakeLeaf(const NodeWork& w, TrainedNode* leaf) {
    const int n = w.end - w.begin;
    leaf->leaf = true;
    leaf->child_idx = -1;
    leaf->sample_num = n;
    // Maps the compact joint index used by offsets to the slot in votes; slots not listed keep
    // their default zero vote.
    const int* top = GetTopJoints();
    std::vector<Ogre::Vector3> offsets;
    offsets.reserve(n);
    for (int j = 0; j < kTopJointNum; ++j) {
      offsets.clear();
      for (int i = w.begin; i < w.end; ++i) {
        const TrainSample& s = set_.samples[order_[i]];
        if (Counts(s, j)) offsets.push_back(s.offsets[j]);
      }
      leaf->votes[top[j]] = FindLeafVote(offsets, n, options_.mshift_bandwidth_sq, options_.vote_weight_max);
    }
  }

  const TrainSet& set_;
  const std::vector<PixelTest>& tests_;
  const OjrTrainOptions& options_;
  float lambda_sq_[kTopJointNum];
  std::vector<int> order_;
};

}  // namespace

int TrainedTree::LeafNum() const {
  int count = 0;
  for (const TrainedNode& node : nodes) count += node.leaf ? 1 : 0;
  return count;
}

// One forward pass suffices because Build appends children after their parent, so a node's level
// is known before it is visited.
int TrainedTree::Depth() const {
  if (nodes.empty()) return 0;
  std::vector<int> level(nodes.size(), 0);
  int depth = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {  // children always come after their parent
    depth = std::max(depth, level[i]);
    if (!nodes[i].leaf) level[nodes[i].child_idx] = level[nodes[i].child_idx + 1] = level[i] + 1;
  }
  return depth;
}

LeafVote FindLeafVote(const std::vector<Ogre::Vector3>& offsets, int sample_num, float bandwidth_sq,
                      float weight_max) {
  LeafVote vote;
  const int n = static_cast<int>(offsets.size());
  // Also protects the read of offsets[0] below.
  if (n == 0 || sample_num <= 0) return vote;
  assert(bandwidth_sq > 0);
  const float inv_h = 1.0f / bandwidth_sq;

  // Mean-shift from up to kStarts samples spread over the list; the mode with
  // the highest kernel density wins (the first one on a tie).
  constexpr int kStarts = 16;
  constexpr int kStepMax = 50;
  const int starts = std::min(n, kStarts);
  float best_density = -1.0f;
  Ogre::Vector3 best = offsets[0];
  for (int s = 0; s < starts; ++s) {
    // Spreads the starts evenly: 40 offsets give indices 0, 2, 5, 7 and so on. With 16 or fewer,
    // each offset is a start.
    Ogre::Vector3 m = offsets[static_cast<size_t>(s) * n / starts];
    float density = 0.0f;
    for (int step = 0; step < kStepMax; ++step) {
      Ogre::Vector3 sum = Ogre::Vector3::ZERO;
      density = 0.0f;
      for (const Ogre::Vector3& o : offsets) {
        // With a bandwidth of 100, an offset 10 away weighs exp(-1), about 0.37, and one 50 away
        // next to nothing.
        const float w = std::exp(-(o - m).squaredLength() * inv_h);
        sum += w * o;
        density += w;
      }
      if (density <= 0.0f) break;
      const Ogre::Vector3 next = sum / density;
      const float shift = (next - m).squaredLength();
      m = next;
      // The shift is squared, so this stops at moves shorter than 0.01. The density kept is the
      // one measured just before that last move.
      if (shift < 1e-4f) break;
    }
    if (density > best_density) {
      best_density = density;
      best = m;
    }
  }

  int agree = 0;
  for (const Ogre::Vector3& o : offsets) agree += (o - best).squaredLength() <= bandwidth_sq ? 1 : 0;
  vote.offset = best;
  // Taking the larger count keeps the share at or below 1 even if sample_num is smaller than the
  // list.
  vote.weight = weight_max * static_cast<float>(agree) / static_cast<float>(std::max(sample_num, n));
  return vote;
}

TrainedTree TrainOjrTree(const TrainSet& set, const std::vector<PixelTest>& tests,
                         const OjrTrainOptions& options, const ProgressFn& progress) {
  assert(std::all_of(set.samples.begin(), set.samples.end(), [&](const TrainSample& s) {
    return s.image >= 0 && s.image < static_cast<int>(set.images.size());
  }));
  TreeBuilder builder(set, tests, options);
  return builder.Build(progress);
}

void WriteTreeFile(const TrainedTree& tree, const std::string& path) {
  // Written beside the target and renamed when complete, so an interrupted
  // run never leaves a tree file that looks finished.
  const std::string partial = path + ".partial";
  FILE* file = fopen(partial.c_str(), "wb");
  CHECK_COND_MSG(file != nullptr, "cannot write the tree file %s", path.c_str());
  const int32_t header[3] = {tree.max_level, tree.leaf_elem_min, static_cast<int32_t>(tree.nodes.size())};
  fwrite(header, sizeof(int32_t), 3, file);
  for (const TrainedNode& node : tree.nodes) {
    // A split record takes 9 bytes and a leaf 421, so records must be read in sequence; child
    // indices are record numbers, not byte positions.
    const uint8_t type = node.leaf ? 2 : 0;
    fwrite(&type, 1, 1, file);
    const int32_t child = node.leaf ? -1 : node.child_idx;
    fwrite(&child, sizeof(int32_t), 1, file);
    if (!node.leaf) {
      const int32_t test = node.test_idx;
      fwrite(&test, sizeof(int32_t), 1, file);
      continue;
    }
    for (const LeafVote& v : node.votes) {
      const float record[4] = {v.offset.x, v.offset.y, v.offset.z, v.weight};
      fwrite(record, sizeof(float), 4, file);
    }
  }
  // The error flag must be read before fclose ends the stream. It covers all the unchecked writes
  // above, while fclose reports a failed final flush.
  const bool ok = ferror(file) == 0;
  CHECK_COND_MSG(fclose(file) == 0 && ok, "error writing the tree file %s", path.c_str());
  CHECK_COND_MSG(rename(partial.c_str(), path.c_str()) == 0, "cannot write the tree file %s", path.c_str());
}

// Needs a non-empty tree and the same tests, in the same order, as in training, because nodes
// store only test indices. The returned reference points into tree.
const TrainedNode& DescendTree(const TrainedTree& tree, const std::vector<PixelTest>& tests,
                               const cv::Mat& depth, int row, int col) {
  const TrainedNode* node = &tree.nodes[0];
  while (!node->leaf) {
    const bool left = Answer(tests[node->test_idx], depth, row, col);
    node = &tree.nodes[node->child_idx + (left ? 0 : 1)];
  }
  return *node;
}

}  // namespace Training
