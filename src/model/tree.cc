/*
 * Owns and links the nodes of plain trees and reads the list of binary tests. A tree's nodes have
 * one owner at a time: the `nodes` array while it is filled, then the links that start at `root`,
 * so `root` must be set before the array is emptied. A LoadFailure holds the reason for a
 * rejection until Report() ends the process.
 */
#include "model/tree.h"

#include <cassert>
#include <cstdarg>
#include <iostream>
#include <utility>

#include "util/check.h"
#include "util/config.h"
#include "util/utility.h"

Tree::~Tree() {
  // While the array is filled it holds every node; afterwards the nodes are
  // reached from root (iteratively, so a deep tree cannot exhaust the stack).
  if (!nodes.empty()) {
    for (Node_* node : nodes) delete node;
    // Once the array is linked, root and the child links point at these same nodes, so walking
    // them as well would delete them twice.
    return;
  }
  std::vector<Node_*> pending;
  if (root != nullptr) pending.push_back(root);
  while (!pending.empty()) {
    Node_* node = pending.back();
    pending.pop_back();
    if (node->left != nullptr) pending.push_back(node->left);
    if (node->right != nullptr) pending.push_back(node->right);
    delete node;
  }
}

void Tree::Read(const char*) { assert(false && "This virtual method should never be called!"); }

Node_* Tree::VecToListRec(int index) {
  // Pre-order with an explicit stack: the left subtree is linked completely
  // before the right one, as a recursive descent would.
  Node_* top = nodes.at(index);
  std::vector<Node_*> pending{top};
  while (!pending.empty()) {
    Node_* node = pending.back();
    pending.pop_back();
    if (!node->HasChildren()) continue;
    node->left = nodes.at(node->child_idx);
    node->right = nodes.at(node->child_idx + 1);
    // The right child goes in first so that the left one is popped first: with child_idx 5, node 6
    // waits until everything below node 5 is linked.
    pending.push_back(node->right);
    pending.push_back(node->left);
  }
  return top;
}

Forest::~Forest() {
  for (Tree* tree : trees) delete tree;
}

void Forest::Read(const char* name_format, int count) {
  for (int i = 0; i < count; ++i) {
    char name[128];
    snprintf(name, sizeof(name), name_format, i);
    trees.push_back(new Tree(Config()->level_max, Config()->leaf_sample_min));
    trees[i]->Read(name);
  }
}

void TreeData::LoadTest(std::vector<Test_*>& tests) { LoadTest(Config()->btests_fpath, tests); }

void TreeData::LoadTest(const std::string& path, std::vector<Test_*>& tests) {
  std::cout << "Reading: " << path << std::endl;
  std::ifstream f(path);
  Utility_Check(f.good());
  int line_number = 0;
  while (f.good()) {
    Test_* test = Test_::load(f, path.c_str(), ++line_number);
    if (test == nullptr) break;
    tests.push_back(test);
  }
  f.close();
}

// Keeps the cond_ pointer itself, so that text must outlive this object, as a string literal does.
void LoadFailure::Set(Kind kind_, const char* cond_, std::string message_) {
  kind = kind_;
  cond = cond_;
  message = std::move(message_);
}

void LoadFailure::Report(const char* file, int line, const char* operation) const {
  assert(failed());
  if (kind == Kind::kUtilityCheck) {
    fflush(stdout);
    fprintf(stderr, "%s\n", message.c_str());
    Utility::UtilityCheckFailed(cond, file, line);
  }
  // The message goes through "%s" so that a percent sign in it, say from a file name, is not taken
  // as a format.
  Utility::CheckFailed(cond, file, operation, "%s", message.c_str());
}
