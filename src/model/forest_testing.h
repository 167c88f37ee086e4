// Test and benchmark support for the pose model: hand-built tree files,
// random tests and forests, a synthetic mouse frame, realistic vote sets, and
// the literal self-calling mean-shift that the production loop must match bit
// for bit.
#ifndef MOUSE_POSE_MODEL_FOREST_TESTING_H_
#define MOUSE_POSE_MODEL_FOREST_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "model/bin_test.h"
#include "model/mean_shift.h"
#include "model/reg_tree.h"
#include "model/vote.h"

namespace model_testing {

// Builds the bytes of a tree file record by record.
class TreeFileBuilder {
 public:
  TreeFileBuilder& Header(int32_t max_level, int32_t leaf_elem_min, int32_t node_count);
  TreeFileBuilder& Split(int32_t child_idx, int32_t test_idx);
  // A leaf whose every joint votes `offset` with `weight`.
  TreeFileBuilder& Leaf(const Ogre::Vector3& offset, float weight, int32_t child_idx = -1);
  TreeFileBuilder& Leaf(const Vote (&votes)[kJointNum], int32_t child_idx = -1);
  TreeFileBuilder& Byte(uint8_t value);
  TreeFileBuilder& Int(int32_t value);
  const std::string& bytes() const { return bytes_; }
  // Writes the bytes to path; returns path.
  std::string WriteTo(const std::string& path) const;

 private:
  std::string bytes_;
};

// Writes text to path.
void WriteText(const std::string& path, const std::string& text);

// `count` TestA tests with offsets uniform in [-max_offset, max_offset].
std::vector<Test_*> MakeRandomTests(int count, int max_offset, cv::RNG& rng);

// A random tree: every branch splits down to `full_levels`, then splits with
// probability 0.6 per level down to `max_level`. Leaf votes for joint j are
// a per-joint base offset plus noise (sd `spread` mm), weights in 0..1.
OJRTree* MakeRandomTree(int max_level, int full_levels, int test_count, float spread, cv::RNG& rng);
RegForest* MakeRandomForest(int trees, int max_level, int full_levels, int test_count, float spread,
                            cv::RNG& rng);

// A 480 x 640 frame of kBkgDepth holding an elliptic mouse of about `pixels`
// pixels at about `depth_mm`, centred at (cx, cy).
cv::Mat MakeMouseFrame(int pixels, int depth_mm, int cx = 320, int cy = 240);

// Voted positions of one joint: a dense cluster around `centre` plus
// scattered votes over a mouse-sized box.
std::vector<Ogre::Vector3> MakeRealisticVotes(size_t count, const Ogre::Vector3& centre, cv::RNG& rng);
// Positions uniform in a box of the given half size around `centre`.
std::vector<Ogre::Vector3> MakeUniformVotes(size_t count, const Ogre::Vector3& centre, float half_size,
                                            cv::RNG& rng);

// The joint search written exactly as the self-calling original: each call
// collects its neighbours into a fresh list, averages them, then either
// returns, narrows the window (recursing with depth 100) or moves (recursing
// with depth - 1).
// When trace is set, every call appends the state it was entered with.
void LiteralMeanshiftDo(float h, std::vector<Ogre::Vector3>& pts, Ogre::Vector3& est, int depth,
                        std::vector<MeanshiftStep>* trace = nullptr);

// True when the two vectors are equal bit for bit.
bool BitEqual(const Ogre::Vector3& a, const Ogre::Vector3& b);

}  // namespace model_testing

#endif  // MOUSE_POSE_MODEL_FOREST_TESTING_H_
