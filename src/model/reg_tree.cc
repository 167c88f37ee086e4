/*
 * Loads, checks, links and saves the trees of a forest, and turns weighted votes into joint
 * positions by mean-shift. Loading runs in a fixed order: header, records, child index ranges,
 * tree shape, the test check when known_tests is set, and last Link, which leaves the tree
 * reachable through pointers from root. Later stages index with values that earlier ones have
 * checked, so the order matters. The load stages describe a failure in a LoadFailure and return
 * false; Read and Read2 do the reporting. ComputeSpineJointsWeighted works apart from the files:
 * it runs ModifiedMS on the votes of one joint after another and uses joints already found to
 * reweight the votes of later ones.
 */
#include "model/reg_tree.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>

#include "util/check.h"
#include "util/config.h"

namespace {


// Squared distance (d.x*d.x + d.y*d.y) + d.z*d.z with d = a - b, in single precision.
inline float SquaredDistance(const Ogre::Vector3& a, const Ogre::Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  // Float addition is not associative, so the grouping is part of the result: another order can
  // change the last bits and put a vote on the other side of a window limit.
  return (dx * dx + dy * dy) + dz * dz;
}

// Gives 0 for the zero vector, so callers that normalise test for length > 0 before they divide.
inline float Length(const Ogre::Vector3& v) { return std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z); }

}  // namespace

// ---- nodes ----

void Node::Write(FILE* file) {
  // The record is 9 bytes: the type byte and two 4-byte integers in the machine's own byte order.
  // child_idx goes out as it stands, which is -1 once Link has run; OJRTree::Write therefore
  // numbers the children itself.
  const uint8_t type = static_cast<uint8_t>(NodeType::Split);
  fwrite(&type, 1, 1, file);
  fwrite(&child_idx, 4, 1, file);
  fwrite(&test_idx, 4, 1, file);
}

// Expects the type byte to be consumed already, since ReadRecords needs it to pick the class. A
// failure is only handed back through failed_cond, so that the caller can add the path and record
// number; failed_cond is left alone on success.
bool Node::ReadRecord(FILE* file, const char** failed_cond) {
  size_t ret = fread(&child_idx, 4, 1, file);
  if (ret == 1) ret = fread(&test_idx, 4, 1, file);
  if (ret != 1) {
    *failed_cond = "1 == ret";
    return false;
  }
  return true;
}

void Node::Read(FILE* file) {
  const char* cond = "";
  if (!ReadRecord(file, &cond)) Utility::CheckFailed(cond, __FILE__, "Node::Read", "split record cut short");
}

// The list must match the one the indices were made for. CheckTests finds a bad index at load
// time; without that check, at() throws here, in the middle of an evaluation.
char Node::test(Patch& patch, const std::vector<Test_*>& tests, float scale) {
  return tests.at(test_idx)->testReg(patch, scale);
}

LeafOJR::LeafOJR() {
  for (Vote& vote : votes) vote = Vote{Ogre::Vector3::ZERO, 0.0f};
}

void LeafOJR::Write(FILE* file) {
  const uint8_t type = static_cast<uint8_t>(NodeType::LeafOJR);
  fwrite(&type, 1, 1, file);
  fwrite(&child_idx, 4, 1, file);
  // The votes are written as they lie in memory, so the file format depends on the layout of Vote
  // and on kJointNum. Changing either makes existing tree files unreadable.
  fwrite(votes, sizeof(Vote), kJointNum, file);
}

bool LeafOJR::ReadRecord(FILE* file, const char** failed_cond) {
  if (fread(&child_idx, 4, 1, file) != 1) {
    *failed_cond = "1 == ret";
    return false;
  }
  if (fread(votes, sizeof(Vote), kJointNum, file) != static_cast<size_t>(kJointNum)) {
    *failed_cond = "26 == ret";
    return false;
  }
  return true;
}

void LeafOJR::Read(FILE* file) {
  const char* cond = "";
  if (!ReadRecord(file, &cond)) Utility::CheckFailed(cond, __FILE__, "LeafOJR::Read", "leaf record cut short");
}

// ---- tree files ----

void OJRTree::Read(const char* path) {
  FILE* file = fopen(path, "rb");
  Utility::CheckFilePtr(file);
  LoadFailure failure;
  const bool ok = ReadFrom(file, path, &failure);
  // Closed before the report, so the file is released whatever Report does.
  fclose(file);
  if (!ok) failure.Report(__FILE__, __LINE__, "OJRTree::Read");
}

bool OJRTree::ReadFrom(FILE* file, const char* path, LoadFailure* failure) {
  int32_t node_count = 0;
  // The && chain stops at the first stage that fails. CheckChildIndices has to come before
  // KeepTreeShapedRecords, which uses child indices as subscripts without testing them.
  return ReadHeader(file, path, &node_count, failure) && ReadRecords(file, path, node_count, failure) &&
         CheckChildIndices(path, failure) && KeepTreeShapedRecords(path, failure);
}

bool OJRTree::ReadHeader(FILE* file, const char* path, int32_t* node_count_out, LoadFailure* failure) {
  using Kind = LoadFailure::Kind;
  int32_t header[3];
  if (fread(header, 4, 3, file) != 3) {
    failure->Set(Kind::kCheckCond, "header_fields == 3",
                 Utility::AddToStr("%s: the tree file is shorter than its 12-byte header", path));
    return false;
  }
  max_level = header[0];
  leaf_elem_min = header[1];
  const int32_t node_count = header[2];
  *node_count_out = node_count;
  progress = Utility::Percent(node_count / 2, 10000, "%.2f%%");
  printf("Reading tree: %s (MaxLevel: %d LeafElemMin: %d Nodes: %d)\n", path, max_level, leaf_elem_min,
         node_count);
  fflush(stdout);
  // Has to be refused before ReadRecords sizes the array: a negative count would turn into a huge
  // unsigned size there.
  if (node_count <= 0) {
    failure->Set(Kind::kCheckCond, "node_count > 0",
                 Utility::AddToStr("%s: the header announces %d node records; a tree needs a root", path,
                                   node_count));
    return false;
  }
  // Refuse a header that announces more records than the file can hold (each
  // needs at least its type byte) before allocating anything for them. A
  // smaller excess is found record by record, as a missing type byte or a
  // record cut short.
  const long here = ftell(file);
  // On a stream that cannot seek, ftell or fseek fails and this early test is skipped. Otherwise
  // the position is put back, because ReadRecords carries on right after the header. With 100
  // bytes left, a count of 101 is refused and a count of 100 goes on to the record checks.
  if (here >= 0 && fseek(file, 0, SEEK_END) == 0) {
    const long end = ftell(file);
    fseek(file, here, SEEK_SET);
    const long bytes_left = end - here;
    if (node_count > bytes_left) {
      failure->Set(Kind::kCheckCond, "node_count <= bytes_left",
                   Utility::AddToStr("%s: the header announces %d node records, but only %ld bytes follow it",
                                     path, node_count, bytes_left));
      return false;
    }
  }
  return true;
}

bool OJRTree::ReadRecords(FILE* file, const char* path, int32_t node_count, LoadFailure* failure) {
  using Kind = LoadFailure::Kind;
  nodes.assign(node_count, nullptr);
  for (int32_t i = 0; i < node_count; ++i) {
    uint8_t node_type = 0;
    const size_t res = fread(&node_type, 1, 1, file);
    if (res != 1) {
      failure->Set(Kind::kUtilityCheck, "res == 1",
                   Utility::AddToStr("%s: node record %d of %d: the file ends before its type byte", path,
                                     i, node_count));
      return false;
    }
    // Two separate refusals: a value above LeafReg is no known node type, while a known type other
    // than Split and LeafOJR passes here and is turned down in the last branch below.
    if (node_type > static_cast<uint8_t>(NodeType::LeafReg)) {
      failure->Set(Kind::kCheckCond,
                   "node_type >= (char) NodeType::Split && node_type < (char) NodeType::Invalid",
                   Utility::AddToStr("%s: node record %d: node type %u is out of range", path, i, node_type));
      return false;
    }
    const char* cond = "";
    if (node_type == static_cast<uint8_t>(NodeType::Split)) {
      Node* node = new Node();
      // Stored before its fields are read, so that a record cut short is still held by nodes when
      // this returns false.
      nodes[i] = node;
      if (!node->ReadRecord(file, &cond)) {
        failure->Set(Kind::kCheckCond, cond,
                     Utility::AddToStr("%s: split record %d is cut short", path, i));
        return false;
      }
    } else if (node_type == static_cast<uint8_t>(NodeType::LeafOJR)) {
      LeafOJR* leaf = new LeafOJR();
      nodes[i] = leaf;
      if (!leaf->ReadRecord(file, &cond)) {
        failure->Set(Kind::kCheckCond, cond, Utility::AddToStr("%s: leaf record %d is cut short", path, i));
        return false;
      }
    } else {
      failure->Set(Kind::kCheckCond,
                   "node_type == (char) NodeType::Split || node_type == (char) NodeType::LeafOJR",
                   Utility::AddToStr("%s: node record %d: node kind %u is not used in this system's trees",
                                     path, i, node_type));
      return false;
    }
  }

  return true;
}

bool OJRTree::CheckChildIndices(const char* path, LoadFailure* failure) const {
  using Kind = LoadFailure::Kind;
  const int32_t node_count = static_cast<int32_t>(nodes.size());
  // Child indices: a split names two records inside the array, a leaf none.
  for (int32_t i = 0; i < node_count; ++i) {
    const Node_* node = nodes[i];
    if (dynamic_cast<const Node*>(node) != nullptr) {
      if (node->child_idx == -1) {
        failure->Set(Kind::kCheckCond, "split->child_idx != -1",
                     Utility::AddToStr("%s: split record %d has no children (child index -1)", path, i));
        return false;
      }
      // The second child is implied as child_idx + 1, hence the limit of node_count - 1. With 5
      // records, index 3 is accepted (children 3 and 4) and index 4 is refused, as its partner
      // would be record 5. A link back to record 0 passes here and is caught by
      // KeepTreeShapedRecords.
      if (node->child_idx < 0 || node->child_idx >= node_count - 1) {
        failure->Set(Kind::kCheckCond, "child_idx >= 0 && child_idx + 1 < node_count",
                     Utility::AddToStr("%s: split record %d: child index %d (and the one after it) must lie "
                                       "in 0..%d",
                                       path, i, node->child_idx, node_count - 1));
        return false;
      }
    } else if (node->child_idx != -1) {
      failure->Set(Kind::kCheckCond, "leaf->child_idx == -1",
                   Utility::AddToStr("%s: leaf record %d has child index %d instead of -1", path, i,
                                     node->child_idx));
      return false;
    }
  }

  return true;
}

bool OJRTree::KeepTreeShapedRecords(const char* path, LoadFailure* failure) {
  using Kind = LoadFailure::Kind;
  const int32_t node_count = static_cast<int32_t>(nodes.size());
  // The links must form a tree: every record is reached at most once from the
  // root (this also rules out cycles).
  std::vector<char> reached(node_count, 0);
  std::vector<int32_t> pending{0};
  // The root counts as reached from the start, so a split that names record 0 as a child is
  // reported as a second visit.
  reached[0] = 1;
  while (!pending.empty()) {
    const int32_t i = pending.back();
    pending.pop_back();
    const Node_* node = nodes[i];
    if (node->child_idx == -1) continue;
    for (int32_t child : {node->child_idx, node->child_idx + 1}) {
      if (reached[child]) {
        failure->Set(Kind::kCheckCond, "!reached[child]",
                     Utility::AddToStr("%s: record %d is reached a second time (from split record %d): the "
                                       "links do not form a tree",
                                       path, child, i));
        return false;
      }
      reached[child] = 1;
      pending.push_back(child);
    }
  }
  // Records no link reaches are not part of the tree.
  for (int32_t i = 0; i < node_count; ++i) {
    if (!reached[i]) {
      // Link empties the array without deleting anything, so an unlinked record has to be freed
      // here. The slot becomes null, which CheckTests and Link both allow for.
      delete nodes[i];
      nodes[i] = nullptr;
    }
  }
  return true;
}

// Must run before Link, which empties nodes; after that the loop would have nothing to look at and
// would return true. Freed records are null, and dynamic_cast of null gives null, so they are
// skipped along with the leaves.
bool OJRTree::CheckTests(const std::vector<Test_*>& tests, const char* path, LoadFailure* failure) const {
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node* split = dynamic_cast<const Node*>(nodes[i]);
    if (split == nullptr) continue;
    const int32_t test_idx = split->test_idx;
    if (test_idx < 0 || static_cast<size_t>(test_idx) >= tests.size()) {
      failure->Set(LoadFailure::Kind::kCheckCond, "test_idx >= 0 && test_idx < tests.size()",
                   Utility::AddToStr("%s: split record %zu: test index %d is outside the %zu loaded tests",
                                     path, i, test_idx, tests.size()));
      return false;
    }
    if (dynamic_cast<const TestA*>(tests[test_idx]) == nullptr) {
      failure->Set(LoadFailure::Kind::kCheckCond, "dynamic_cast<TestA*>(tests[test_idx]) != nullptr",
                   Utility::AddToStr("%s: split record %zu: test %d is not a depth-comparison test (kind A)",
                                     path, i, test_idx));
      return false;
    }
  }
  return true;
}

void OJRTree::Link() {
  root = VecToListRec(0);
  // The indices lose their meaning once the array is gone. Clearing the array of raw pointers
  // deletes no node; the nodes live on, reached from root.
  for (Node_* node : nodes) {
    if (node != nullptr) node->child_idx = -1;
  }
  nodes.clear();
}

bool OJRTree::Write(const char* path) const {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  const bool ok = Write(file);
  // fclose comes first in the condition so that the file is closed even after a failed write. Its
  // result counts too, since buffered data may only reach the disk, and fail, at that point.
  return fclose(file) == 0 && ok;
}

bool OJRTree::Write(FILE* file) const {
  assert(root != nullptr);
  // Breadth first: the children of each split get the next two record numbers.
  std::vector<const Node_*> order{root};
  // Goes by index because the loop appends to the vector it walks, which would invalidate
  // iterators.
  for (size_t k = 0; k < order.size(); ++k) {
    const Node_* node = order[k];
    if (node->left != nullptr || node->right != nullptr) {
      assert(node->left != nullptr && node->right != nullptr);
      order.push_back(node->left);
      order.push_back(node->right);
    }
  }
  const int32_t header[3] = {max_level, leaf_elem_min, static_cast<int32_t>(order.size())};
  bool ok = fwrite(header, 4, 3, file) == 3;
  // This pass meets the splits in the order in which the first pass queued their children, so
  // counting up by two gives the right numbers. If the root and its left child are splits, the
  // order is root, left, right, then the left child's two: the root gets 1 and the left child gets
  // 3.
  int32_t next_child = 1;
  for (const Node_* node : order) {
    if (const Node* split = dynamic_cast<const Node*>(node)) {
      const uint8_t type = static_cast<uint8_t>(NodeType::Split);
      ok = ok && fwrite(&type, 1, 1, file) == 1;
      ok = ok && fwrite(&next_child, 4, 1, file) == 1;
      ok = ok && fwrite(&split->test_idx, 4, 1, file) == 1;
      next_child += 2;
    } else {
      const LeafOJR* leaf = dynamic_cast<const LeafOJR*>(node);
      assert(leaf != nullptr);
      const uint8_t type = static_cast<uint8_t>(NodeType::LeafOJR);
      const int32_t no_child = -1;
      ok = ok && fwrite(&type, 1, 1, file) == 1;
      ok = ok && fwrite(&no_child, 4, 1, file) == 1;
      ok = ok && fwrite(leaf->votes, sizeof(Vote), kJointNum, file) == static_cast<size_t>(kJointNum);
    }
  }
  return ok;
}

// ---- forest ----

void RegForest::Read2(TreeType type, int sub, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string& name_template =
        type == TreeType::Regular ? Config()->tree_fpath : Config()->perturb_tree_fpath;
    const std::string name = Utility::AddToStr(name_template.c_str(), sub, i);
    const int level_max = Config()->level_max;
    // The shift is only valid for 0 to 30 in a 32-bit int, so other levels fall back to INT_MAX. A
    // level_max of 10 gives 1024. ReadHeader sets progress anew from the file's node count.
    const int leaves = level_max >= 0 && level_max < 31 ? 1 << level_max : INT_MAX;
    OJRTree* tree = new OJRTree(level_max, Config()->leaf_sample_min, Utility::Percent(leaves, 10000, "%.2f%%"));
    tree->Read(name.c_str());
    if (known_tests != nullptr) {
      LoadFailure failure;
      if (!tree->CheckTests(*known_tests, name.c_str(), &failure)) {
        failure.Report(__FILE__, __LINE__, "RegForest::Read2");
      }
    }
    tree->Link();
    trees.push_back(tree);
  }
}

// ---- weighted mean-shift ----
// Loops that pass through the same (mean, bandwidth, depth) states as the
// self-calling formulation, one neighbour list at a time.

void WeiMeanshift::ModifiedMS(const VoteVec& votes, Ogre::Vector3& mean, float bandwidth, int depth) {
  // mean is both the starting point and the result. bandwidth is a squared length, compared with
  // squared distances: 40000 means a radius of 200. While moves are long the window keeps its size
  // and follows the votes; after a short move, or when depth runs out, it narrows around the same
  // mean. Ends when the window is empty or bandwidth is 9 or less, with mean at the last accepted
  // position. No votes leave mean as it was.
  if (votes.empty()) return;
  std::vector<const Vote*> neighbours;
  neighbours.reserve(votes.size());
  for (;;) {
    neighbours.clear();
    for (const Vote& vote : votes) {
      if (SquaredDistance(mean, vote.position) < bandwidth) neighbours.push_back(&vote);
    }
    if (neighbours.empty()) return;
    float den_tor = 0.0f;
    Ogre::Vector3 sum = Ogre::Vector3::ZERO;
    for (const Vote* vote : neighbours) {
      const float w = std::exp(-SquaredDistance(mean, vote->position) / bandwidth) * vote->weight;
      den_tor += w;
      sum += vote->position * w;
    }
    // The exponential stays above e^-1 inside the window, but the votes' own weights may all be
    // zero, and the division below needs a nonzero total.
    CHECK_COND(0 != den_tor);
    const float inv = 1.0f / den_tor;
    const Ogre::Vector3 m(sum.x * inv, sum.y * inv, sum.z * inv);
    if (bandwidth <= 9) return;
    const float shift = std::sqrt(SquaredDistance(m, mean));
    // The short step m is dropped, not taken. Each narrowing multiplies by 0.9 and allows 100 new
    // moves, so a start at 40000 passes the limit of 9 after 80 narrowings: about 9.7 after 79 and
    // 8.7 after 80.
    if (shift < 1 || depth == 0) {
      bandwidth = bandwidth * 0.9f;
      depth = 100;
    } else {
      mean = m;
      depth = depth - 1;
    }
  }
}

// Keeps the bandwidth fixed, unlike ModifiedMS. It stops once the squared shift is under 0.001, a
// move of about 0.03, and depth is the number of moves allowed; the step computed in the last pass
// is not applied.
void WeiMeanshift::StdModifiedMS(const VoteVec& votes, Ogre::Vector3& mean, float bandwidth, int depth) {
  if (votes.empty()) return;
  std::vector<const Vote*> neighbours;
  neighbours.reserve(votes.size());
  for (;;) {
    neighbours.clear();
    for (const Vote& vote : votes) {
      if (SquaredDistance(mean, vote.position) < bandwidth) neighbours.push_back(&vote);
    }
    if (neighbours.empty()) return;
    float den_tor = 0.0f;
    Ogre::Vector3 sum = Ogre::Vector3::ZERO;
    for (const Vote* vote : neighbours) {
      const float w = std::exp(-SquaredDistance(mean, vote->position) / bandwidth) * vote->weight;
      den_tor += w;
      sum += vote->position * w;
    }
    CHECK_COND(den_tor != 0);
    const float inv = 1.0f / den_tor;
    const Ogre::Vector3 m(sum.x * inv, sum.y * inv, sum.z * inv);
    if (SquaredDistance(mean, m) < 0.001f) return;
    if (depth == 0) return;
    mean = m;
    depth = depth - 1;
  }
}

void WeiMeanshift::StandardMS(const VoteVec& votes, Ogre::Vector3& mode, float bandwidth) {
  if (votes.empty()) return;
  std::vector<char> visited(votes.size(), 0);
  float best_score = 0.0f;
  Ogre::Vector3 best = Ogre::Vector3::ZERO;
  // Climbs from each vote not yet covered by an earlier climb and keeps the end point with the
  // best score. On equal scores the earlier start wins, because the comparison is strict.
  for (size_t i = 0; i < votes.size(); ++i) {
    if (visited[i]) continue;
    Ogre::Vector3 m = votes[i].position;
    int passes_left = 30;
    float score = 0.0f;
    for (;;) {
      float den_tor = 0.0f;
      Ogre::Vector3 sum = Ogre::Vector3::ZERO;
      score = 0.0f;
      for (size_t j = 0; j < votes.size(); ++j) {
        const float s = SquaredDistance(m, votes[j].position);
        // Marks votes along the whole path, not just at its end, and only rules them out as later
        // starts; they still count in all sums. With a bandwidth of 40000 this covers votes within
        // about 141 of the current point.
        if (s < 0.5f * bandwidth) visited[j] = 1;
        if (s < bandwidth) {
          const float w = std::exp(-s / bandwidth) * votes[j].weight;
          den_tor += w;
          sum += votes[j].position * w;
          // The score ignores the vote's weight and rewards closeness: with a bandwidth of 40000,
          // a vote at distance 100 adds 30000. It is reset on each pass, so it belongs to the
          // window of the last one.
          score += bandwidth - s;
        }
      }
      CHECK_COND(0 != den_tor);
      const float inv = 1.0f / den_tor;
      const Ogre::Vector3 next(sum.x * inv, sum.y * inv, sum.z * inv);
      if (SquaredDistance(m, next) < 0.001f) {
        m = next;
        break;
      }
      if (--passes_left == 0) break;
      m = next;
    }
    if (score > best_score) {
      best_score = score;
      best = m;
    }
  }
  mode = best;
}

// ---- spine joints ----

std::vector<Ogre::Vector3> OJRTree::ComputeSpineJointsWeighted(std::vector<VoteVec>& votes) {
  // A joint keeps ZERO if it has no votes, or if it comes after joint 4 and fewer than five of its
  // votes lie near the parent. The order in top_joints must put parents before children, and
  // joints 1 and 2 before 3, since result is read as it fills up.
  std::vector<Ogre::Vector3> result(kJointNum, Ogre::Vector3::ZERO);
  Ogre::Vector3 spine_dir(0.0f, 0.0f, 0.0f);
  const int* top_joints = GetTopJoints();
  const float vote_weight_min = Config()->vote_weight_min;
  for (int k = 0; k < kTopJointNum; ++k) {
    const int e = top_joints[k];
    VoteVec& v = votes.at(e);
    if (v.empty()) continue;
    // If joint 3 has no votes this is never reached and spine_dir stays zero; the dot product
    // below is then 0 and no vote is marked down for its side.
    if (e == 3) {
      spine_dir = result[2] - result[1];
      const float length = Length(spine_dir);
      if (length > 0) spine_dir = spine_dir * (1.0f / length);
    }
    Ogre::Vector3 m = v[0].position;
    if (e <= 4) {
      WeiMeanshift::ModifiedMS(v, m, 40000, 100);
      result[e] = m;
      continue;
    }
    const Ogre::Vector3 parent = result[Config()->connect_before.at(e)];
    VoteVec kept;
    int near_count = 0;
    // Taken by reference, so the caller's weights are changed, and the list is replaced by the
    // surviving votes at the end. A second call on the same lists would reduce the weights again.
    for (Vote& r : v) {
      if (e <= 9) {
        Ogre::Vector3 u = parent - r.position;
        const float length = Length(u);
        if (length > 0) u = u * (1.0f / length);
        // u points from the vote to the parent, so a negative product means that the vote lies
        // beyond the parent in the direction from joint 1 to joint 2.
        if ((u.x * spine_dir.x + u.y * spine_dir.y) + u.z * spine_dir.z < 0) r.weight /= 100;
      }
      const float d = Length(r.position - parent);
      if (d > 22) {
        // The divisor is d + 78, which makes a sharp step at the limit: a vote at 22 keeps its
        // weight, one at 23 is divided by 101 and one at 122 by 200.
        r.weight /= (d + 100) - 22;
      } else {
        // The last near vote becomes the starting point; with none, the first vote of the list
        // serves. Near votes are counted before the weight test, so one that is then dropped still
        // counts towards the five.
        m = r.position;
        ++near_count;
      }
      if (r.weight >= vote_weight_min) kept.push_back(r);
    }
    WeiMeanshift::ModifiedMS(kept, m, 40000, 100);
    v = std::move(kept);
    if (near_count >= 5) result[e] = m;
  }
  return result;
}
