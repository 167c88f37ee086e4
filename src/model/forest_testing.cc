/*
 * Makes inputs for exercising the pose model: tree-file bytes, random forests, a depth frame and
 * vote clouds, plus a recursive mean-shift to compare results against. The random makers draw from
 * the caller's cv::RNG and advance it, so their data depend on its state and on the order of
 * earlier calls. Tests, trees and forests are allocated here and handed out as raw pointers.
 */
#include "model/forest_testing.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "model/depth_image.h"

namespace model_testing {

// node_count is written as given and not derived from the records that follow, so the caller must
// count them, or can make the two disagree on purpose.
TreeFileBuilder& TreeFileBuilder::Header(int32_t max_level, int32_t leaf_elem_min, int32_t node_count) {
  return Int(max_level).Int(leaf_elem_min).Int(node_count);
}

// A split record takes 9 bytes: kind byte 0 and two 32-bit integers, with no padding between them.
TreeFileBuilder& TreeFileBuilder::Split(int32_t child_idx, int32_t test_idx) {
  return Byte(0).Int(child_idx).Int(test_idx);
}

TreeFileBuilder& TreeFileBuilder::Leaf(const Ogre::Vector3& offset, float weight, int32_t child_idx) {
  Vote votes[kJointNum];
  for (Vote& vote : votes) vote = Vote{offset, weight};
  return Leaf(votes, child_idx);
}

// Kind byte 2 and the child index are followed by the votes as raw memory, so the record takes 5 +
// sizeof(votes) bytes and any change to the layout of Vote changes the file format.
TreeFileBuilder& TreeFileBuilder::Leaf(const Vote (&votes)[kJointNum], int32_t child_idx) {
  Byte(2).Int(child_idx);
  bytes_.append(reinterpret_cast<const char*>(votes), sizeof(votes));
  return *this;
}

TreeFileBuilder& TreeFileBuilder::Byte(uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

TreeFileBuilder& TreeFileBuilder::Int(int32_t value) {
  bytes_.append(reinterpret_cast<const char*>(&value), 4);
  return *this;
}

std::string TreeFileBuilder::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<Test_*> MakeRandomTests(int count, int max_offset, cv::RNG& rng) {
  std::vector<Test_*> tests;
  for (int i = 0; i < count; ++i) {
    // The upper bound of uniform is exclusive for integers, hence the + 1.
    tests.push_back(new TestA(rng.uniform(-max_offset, max_offset + 1), rng.uniform(-max_offset, max_offset + 1),
                              rng.uniform(-max_offset, max_offset + 1), rng.uniform(-max_offset, max_offset + 1)));
  }
  return tests;
}

namespace {

// A plausible offset from a body pixel to joint j: joints spread along the
// body axis, ears and hips to the sides, all a little above the surface.
Ogre::Vector3 BaseOffset(int joint) {
  // The remainders scatter neighbouring joint numbers over -50..50 along the body and -12..12
  // across it. Joint 1 gives 37 % 11 = 4, so along = -10, and 13 % 5 = 3, so side = 6.
  const float along = static_cast<float>((joint * 37) % 11) * 10.0f - 50.0f;
  const float side = static_cast<float>((joint * 13) % 5) * 6.0f - 12.0f;
  return Ogre::Vector3(along, 15.0f, side);
}

}  // namespace

// Grows the tree from a stack of empty child slots instead of by recursion. Each slot taken off
// gets a leaf or a split node, and a split pushes its own two slots, so no child pointer is left
// unset once the stack is empty.
OJRTree* MakeRandomTree(int max_level, int full_levels, int test_count, float spread, cv::RNG& rng) {
  OJRTree* tree = new OJRTree(max_level, 10, Utility::Percent(1, 10000, "%.2f%%"));
  // slot is the address of the pointer to fill. It points into the tree and not into the vector,
  // so it stays valid when the vector grows.
  struct Pending {
    Node_** slot;
    int level;
  };
  std::vector<Pending> pending{{&tree->root, 0}};
  while (!pending.empty()) {
    Pending item = pending.back();
    pending.pop_back();
    // With full_levels 2 and max_level 4, levels 0 and 1 split, levels 2 and 3 split by chance,
    // and level 4 is a leaf. A full_levels above max_level would take the tree past max_level.
    const bool split =
        item.level < full_levels || (item.level < max_level && rng.uniform(0.0, 1.0) < 0.6);
    if (split) {
      Node* node = new Node();
      // The index lies in 0..test_count - 1, so the list used with this tree must hold at least
      // test_count tests.
      node->test_idx = rng.uniform(0, test_count);
      *item.slot = node;
      pending.push_back({&node->left, item.level + 1});
      pending.push_back({&node->right, item.level + 1});
    } else {
      LeafOJR* leaf = new LeafOJR();
      for (int j = 0; j < kJointNum; ++j) {
        const Ogre::Vector3 base = BaseOffset(j);
        leaf->votes[j].position = Ogre::Vector3(base.x + static_cast<float>(rng.gaussian(spread)),
                                                base.y + static_cast<float>(rng.gaussian(spread)),
                                                base.z + static_cast<float>(rng.gaussian(spread)));
        leaf->votes[j].weight = static_cast<float>(rng.uniform(0.0, 1.0));
      }
      *item.slot = leaf;
    }
  }
  return tree;
}

RegForest* MakeRandomForest(int trees, int max_level, int full_levels, int test_count, float spread,
                            cv::RNG& rng) {
  RegForest* forest = new RegForest();
  for (int t = 0; t < trees; ++t) forest->trees.push_back(MakeRandomTree(max_level, full_levels, test_count, spread, rng));
  return forest;
}

cv::Mat MakeMouseFrame(int pixels, int depth_mm, int cx, int cy) {
  cv::Mat frame(480, 640, CV_16UC1, cv::Scalar(kBkgDepth));
  // An ellipse with axes 2.5 : 1 covers pi * a * b pixels.
  const double b = std::sqrt(pixels / (M_PI * 2.5));
  // For 1000 pixels, b is about 11.3 and a about 28.2.
  const double a = 2.5 * b;
  for (int r = 0; r < frame.rows; ++r) {
    for (int c = 0; c < frame.cols; ++c) {
      const double u = (c - cx) / a, v = (r - cy) / b;
      const double q = u * u + v * v;
      // q is 0 at the centre and 1 on the rim, so the back bulges 25 mm towards the camera:
      // depth_mm 700 gives 675 in the middle and 700 at the edge. An ellipse reaching past the
      // frame is cut off there and covers fewer pixels.
      if (q <= 1.0) frame.at<uint16_t>(r, c) = static_cast<uint16_t>(depth_mm - 25.0 * (1.0 - q));
    }
  }
  return frame;
}

std::vector<Ogre::Vector3> MakeRealisticVotes(size_t count, const Ogre::Vector3& centre, cv::RNG& rng) {
  std::vector<Ogre::Vector3> votes;
  votes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // The choice is made per vote, so about 70% fall in the cluster; the rest spread over a box of
    // 140 x 60 x 80.
    if (rng.uniform(0.0, 1.0) < 0.7) {
      votes.emplace_back(centre.x + static_cast<float>(rng.gaussian(8.0)),
                         centre.y + static_cast<float>(rng.gaussian(6.0)),
                         centre.z + static_cast<float>(rng.gaussian(8.0)));
    } else {
      votes.emplace_back(centre.x + static_cast<float>(rng.uniform(-70.0, 70.0)),
                         centre.y + static_cast<float>(rng.uniform(-30.0, 30.0)),
                         centre.z + static_cast<float>(rng.uniform(-40.0, 40.0)));
    }
  }
  return votes;
}

std::vector<Ogre::Vector3> MakeUniformVotes(size_t count, const Ogre::Vector3& centre, float half_size,
                                            cv::RNG& rng) {
  std::vector<Ogre::Vector3> votes;
  votes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    votes.emplace_back(centre.x + static_cast<float>(rng.uniform(-half_size, half_size)),
                       centre.y + static_cast<float>(rng.uniform(-half_size, half_size)),
                       centre.z + static_cast<float>(rng.uniform(-half_size, half_size)));
  }
  return votes;
}

// h is compared with squared distances, so 49 means a radius of 7. est is both the start and the
// result, and it stays as it was when no point lies within the window.
void LiteralMeanshiftDo(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth,
                        std::vector<MeanshiftStep>* trace) {
  if (pts.empty()) return;
  if (trace != nullptr) trace->push_back(MeanshiftStep{est, h, depth});
  std::vector<const Ogre::Vector3*> neighbours;
  for (const Ogre::Vector3& p : pts) {
    const Ogre::Vector3 d = est - p;
    // The grouping and the float type fix the rounding. Adding the squares in another order could
    // change the last bit and break a bit-for-bit comparison.
    const float sq = (d.x * d.x + d.y * d.y) + d.z * d.z;
    if (sq < h) neighbours.push_back(&p);
  }
  if (neighbours.empty()) return;
  Ogre::Vector3 sum(0.0f, 0.0f, 0.0f);
  double total = 0.0;
  for (const Ogre::Vector3* p : neighbours) {
    const Ogre::Vector3 d = est - *p;
    const float sq = (d.x * d.x + d.y * d.y) + d.z * d.z;
    const float w = expf(-sq / h);
    sum += *p * w;
    // The weights add up in double while the weighted points add up in float; both precisions
    // affect the final bits.
    total += w;
  }
  Ogre::Vector3 mean = sum;
  if (total != 0) mean = sum * (1.0f / static_cast<float>(total));
  const Ogre::Vector3 shift = mean - est;
  // This check comes before the move, so the shift just computed is dropped and est keeps the
  // value this call was entered with.
  if (neighbours.size() <= 8 || h <= 49) return;
  if (std::sqrt((shift.x * shift.x + shift.y * shift.y) + shift.z * shift.z) < 1.0f || depth == 0) {
    // A settled or exhausted search narrows the window without applying the last shift and gets
    // 100 new moves. Narrowing ends the recursion even if enough neighbours remain: from h = 100,
    // seven steps give about 47.8, below the limit of 49.
    LiteralMeanshiftDo(static_cast<float>(h * 0.9), pts, est, 100, trace);
  } else {
    est = est + shift;
    LiteralMeanshiftDo(h, pts, est, depth - 1, trace);
  }
}

// Comparing the 12 bytes of three floats tells 0 from -0 and lets identical NaNs match, unlike ==.
bool BitEqual(const Ogre::Vector3& a, const Ogre::Vector3& b) { return std::memcmp(a.ptr(), b.ptr(), 12) == 0; }

}  // namespace model_testing
