// The regression forest of the pose estimator: split nodes that route a pixel
// by a binary test, leaves that hold one vote per joint, the tree file format
// (one tree per file) and the weighted mean-shift over joint votes.
//
// Tree file, little-endian, no padding:
//   header: int32 max depth, int32 min elements per leaf, int32 N records
//   split record (9 bytes):   uint8 0, int32 left child record (right = +1), int32 test index
//   leaf record (421 bytes):  uint8 2, int32 -1, 26 x (float x, y, z, weight)
// Record 0 is the root. Files are untrusted: every structural fault (unknown
// kind, bad child index, a node reached twice, a bad test index) rejects the
// file at load time.
#ifndef MOUSE_POSE_MODEL_REG_TREE_H_
#define MOUSE_POSE_MODEL_REG_TREE_H_

#include <cstdio>
#include <vector>

#include <OgrePrerequisites.h>
#include <OgreVector.h>

#include "model/tree.h"
#include "model/vote.h"
#include "skeleton/mouse.h"
#include "util/utility.h"

// A split node: asks tests[test_idx].
class Node : public Node_ {
 public:
  Node() = default;
  ~Node() override {}
  void Write(FILE* file) override;
  void Read(FILE* file) override;
  virtual char test(Patch& patch, const std::vector<Test_*>& tests, float scale);
  virtual NodeType getType() { return NodeType::Split; }

  // Reads the record after its type byte; on a short record returns false and
  // names the failed condition.
  bool ReadRecord(FILE* file, const char** failed_cond);

  int32_t test_idx = 0;
};

// A leaf: one vote per joint, an offset from the pixel to the joint.
class LeafOJR : public Node_ {
 public:
  LeafOJR();
  ~LeafOJR() override {}
  void Write(FILE* file) override;
  void Read(FILE* file) override;

  bool ReadRecord(FILE* file, const char** failed_cond);

  Vote votes[kJointNum];
};

class OJRTree : public Tree {
 public:
  OJRTree(int max_level_, int leaf_elem_min_, const Utility::Percent& progress_)
      : Tree(max_level_, leaf_elem_min_), progress(progress_) {}
  ~OJRTree() override {}

  // Reads a tree file into `nodes`; a broken file stops the program.
  void Read(const char* path) override;

  // Reads and checks a tree file from an open stream without stopping the
  // program: on a fault fills *failure (naming path and record) and returns
  // false. On success `nodes` holds a valid tree ready for VecToListRec(0).
  bool ReadFrom(FILE* file, const char* path, LoadFailure* failure);

  // Checks every split node's test against the loaded list: the index must be
  // inside it and the test must be of kind A. Call before linking.
  bool CheckTests(const std::vector<Test_*>& tests, const char* path, LoadFailure* failure) const;

  // Links `nodes` into `root` and empties the array.
  void Link();

  // Writes the linked tree (root and its descendants) in the file format,
  // breadth first so that the two children of a split are adjacent records.
  // Returns false when the file cannot be written.
  bool Write(const char* path) const;
  bool Write(FILE* file) const;

  // Joint positions from the votes of the top-view joints by weighted
  // mean-shift; the votes of the joints after 4 are re-weighted relative to
  // their parent joint and the spine direction (and replaced by the kept ones).
  static std::vector<Ogre::Vector3> ComputeSpineJointsWeighted(std::vector<VoteVec>& votes);

  Utility::Percent progress;

 private:
  // The steps of ReadFrom, each filling *failure and returning false on a
  // fault. The 12-byte header (its node count into *node_count, checked
  // against the bytes left in the file).
  bool ReadHeader(FILE* file, const char* path, int32_t* node_count, LoadFailure* failure);
  // node_count records into `nodes` (owned by the tree from here on).
  bool ReadRecords(FILE* file, const char* path, int32_t node_count, LoadFailure* failure);
  // A split names two records inside the array, a leaf none.
  bool CheckChildIndices(const char* path, LoadFailure* failure) const;
  // The links from the root must form a tree; records they do not reach are
  // deleted.
  bool KeepTreeShapedRecords(const char* path, LoadFailure* failure);
};

enum class TreeType { Regular = 0, Perturbed = 1 };

class RegForest : public Forest {
 public:
  RegForest() = default;
  ~RegForest() override {}

  // Loads `count` trees named by the configured template formatted with
  // (sub, tree index) and appends them in that order.
  virtual void Read2(TreeType type, int sub, int count);

  // When set, every loaded tree's split nodes are checked against this list
  // before the tree is linked (the estimator sets its tests here).
  const std::vector<Test_*>* known_tests = nullptr;
};

// Weighted mean-shift over joint votes. Bandwidths are squared radii.
class WeiMeanshift {
 public:
  // Multi-start search; writes the mode of the best score into mode.
  static void StandardMS(const VoteVec& votes, Ogre::Vector3& mode, float bandwidth);
  // Shift from mean; the bandwidth shrinks by 10% whenever a move would be
  // shorter than 1 or `depth` moves are spent, down to 9.
  static void ModifiedMS(const VoteVec& votes, Ogre::Vector3& mean, float bandwidth, int depth);
  // Fixed-bandwidth shift from mean, at most `depth` moves.
  static void StdModifiedMS(const VoteVec& votes, Ogre::Vector3& mean, float bandwidth, int depth);
};

#endif  // MOUSE_POSE_MODEL_REG_TREE_H_
