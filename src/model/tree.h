// The plain tree and forest classes and the loader of the binary-test list.
// Nodes form a binary tree: `left` is taken when a node's test answers 1,
// `right` when it answers 0. The regression-forest kinds derive from these
// (model/reg_tree.h).
#ifndef MOUSE_POSE_MODEL_TREE_H_
#define MOUSE_POSE_MODEL_TREE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/bin_test.h"

// Node kinds as stored (one byte) in tree files.
enum class NodeType : char {
  Split = 0,
  Leaf = 1,
  LeafOJR = 2,
  LeafPbl = 3,
  LeafReg = 4,
  Invalid = 5,  // first value out of range; never stored
};

class Node_ {
 public:
  Node_() = default;
  virtual ~Node_() {}
  virtual void Write(FILE*) {}
  virtual void Read(FILE*) {}

  // A node has children while its child index is set or a child is linked.
  bool HasChildren() const { return child_idx != -1 || left != nullptr || right != nullptr; }

  int32_t child_idx = -1;  // index of the left child while a tree is loaded; -1 after
  Node_* left = nullptr;   // taken when the test answers 1
  Node_* right = nullptr;  // taken when the test answers 0
};

class Tree {
 public:
  Tree(int max_level_, int leaf_elem_min_) : max_level(max_level_), leaf_elem_min(leaf_elem_min_) {}
  // Destroys every node reachable from root (and any node still in `nodes`).
  virtual ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Plain trees cannot read themselves; only derived kinds can.
  virtual void Read(const char* path);

  // Links the node array into pointer links from `index` down and returns the
  // node at index. The array must hold a valid tree (checked when it is read).
  Node_* VecToListRec(int index);

  std::vector<Node_*> nodes;
  int32_t max_level;
  int32_t leaf_elem_min;
  Node_* root = nullptr;
};

class Forest {
 public:
  Forest() = default;
  virtual ~Forest();
  Forest(const Forest&) = delete;
  Forest& operator=(const Forest&) = delete;

  // Makes plain trees and asks them to read themselves, which they cannot.
  virtual void Read(const char* name_format, int count);

  std::vector<Tree*> trees;
};

class TreeData {
 public:
  // Appends every test of the configured binary-test file to tests. Loading
  // ends at the end of the file or at the first line that holds no test.
  static void LoadTest(std::vector<Test_*>& tests);
  // The same for an explicit path.
  static void LoadTest(const std::string& path, std::vector<Test_*>& tests);
};

// A reason to reject a tree or test file, found without stopping the program,
// so a fuzzer or a tool can examine files; Report() then stops as the system
// does for every broken input.
struct LoadFailure {
  enum class Kind { kNone, kUtilityCheck, kCheckCond };

  bool failed() const { return kind != Kind::kNone; }
  void Set(Kind kind_, const char* cond_, std::string message_);
  // Prints the diagnostic and ends the process.
  [[noreturn]] void Report(const char* file, int line, const char* operation) const;

  Kind kind = Kind::kNone;
  const char* cond = "";
  std::string message;  // names the file and the record
};

#endif  // MOUSE_POSE_MODEL_TREE_H_
