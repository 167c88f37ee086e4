/*
 * Exercises the loading, linking and writing of regression trees through small files assembled
 * byte by byte with TreeFileBuilder. Good files go through Read and then Link, after which the
 * tests walk from the root and compare votes, test indices and header values. The writer is
 * compared byte for byte with a built file and then read back. Broken files sit in a table, each
 * row with the exit status and the message expected when the load stops the program in a child
 * process. The forest tests load a test configuration first, because the file names come from its
 * templates.
 */
#include "model/reg_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "model/forest_testing.h"
#include "util/config.h"
#include "util/test_config.h"

namespace {

using model_testing::TreeFileBuilder;

// The depth of 15 differs from the 20 in most test headers, so a max_level of 20 after a load must
// have come from the file.
std::unique_ptr<OJRTree> NewTree() {
  return std::unique_ptr<OJRTree>(new OJRTree(15, 10, Utility::Percent(1, 10000, "%.2f%%")));
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened yields
// an empty string, so it shows up as a mismatch rather than an error here.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Loads and links a tree file as the forest does.
std::unique_ptr<OJRTree> LoadTree(const std::string& path) {
  // CheckTests is not called here, so the test indices in these files can be arbitrary numbers
  // with no test list behind them.
  auto tree = NewTree();
  tree->Read(path.c_str());
  tree->Link();
  return tree;
}

// The node must be a leaf: for a split the cast gives null and the access crashes. Check the shape
// of the tree first where it is in doubt.
Vote VoteOf(const Node_* node, int joint) { return dynamic_cast<const LeafOJR*>(node)->votes[joint]; }

TEST(RegTree, SingleLeafFileIsTheRoot) {
  const std::string path = testing_util::MakeTempDir() + "/tree.bin";
  TreeFileBuilder().Header(20, 10, 1).Leaf(Ogre::Vector3(1, 2, 3), 0.5f).WriteTo(path);
  auto tree = LoadTree(path);
  ASSERT_NE(tree->root, nullptr);
  EXPECT_FALSE(tree->root->HasChildren());
  // Joint 25 is the last of the 26, so this also shows that the whole vote array was read.
  EXPECT_EQ(VoteOf(tree->root, 25).position, Ogre::Vector3(1, 2, 3));
  EXPECT_TRUE(tree->nodes.empty());
}

TEST(RegTree, SplitLinksLeftToItsChildIndexAndRightToTheNext) {
  const std::string path = testing_util::MakeTempDir() + "/tree.bin";
  TreeFileBuilder()
      .Header(20, 10, 3)
      .Split(1, 7)
      .Leaf(Ogre::Vector3(1, 0, 0), 1.0f)
      .Leaf(Ogre::Vector3(2, 0, 0), 1.0f)
      .WriteTo(path);
  // Capturing has to start before the load, since the line is printed while the file is read.
  testing::internal::CaptureStdout();
  auto tree = LoadTree(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Reading tree: " + path + " (MaxLevel: 20 LeafElemMin: 10 Nodes: 3)\n");
  EXPECT_EQ(tree->max_level, 20);  // the header replaces the configured 15
  EXPECT_EQ(tree->progress.total, 1);
  const Node* split = dynamic_cast<const Node*>(tree->root);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->test_idx, 7);
  EXPECT_EQ(split->child_idx, -1);  // reset after linking
  EXPECT_EQ(VoteOf(split->left, 0).position.x, 1.0f);
  EXPECT_EQ(VoteOf(split->right, 0).position.x, 2.0f);
}

TEST(RegTree, WriterProducesTheStatedLayoutAndReadsBack) {
  const std::string dir = testing_util::MakeTempDir();
  // Write a hand-built tree: root split (test 4) with a leaf on the left and a
  // split (test 9) with two leaves on the right.
  OJRTree tree(20, 10, Utility::Percent(1, 10000, "%.2f%%"));
  Node* root = new Node();
  root->test_idx = 4;
  Node* inner = new Node();
  inner->test_idx = 9;
  LeafOJR* leaves[3] = {new LeafOJR(), new LeafOJR(), new LeafOJR()};
  for (int i = 0; i < 3; ++i) {
    // x tells the leaf, y and z tell the joint, and the weight again tells the leaf, so a swapped
    // leaf, joint or coordinate changes the bytes. Leaf 2, joint 25 holds (2, 25, -25) with weight
    // 0.5.
    for (int j = 0; j < kJointNum; ++j) leaves[i]->votes[j] = Vote{Ogre::Vector3(i, j, -j), 0.25f * i};
  }
  root->left = leaves[0];
  root->right = inner;
  inner->left = leaves[1];
  inner->right = leaves[2];
  tree.root = root;
  const std::string path = dir + "/tree.bin";
  // No child_idx was set on the hand-built nodes, so the writer has to derive the indices from the
  // left and right links.
  ASSERT_TRUE(tree.Write(path.c_str()));

  TreeFileBuilder expected;
  // The root is record 0 and its children are 1 and 2; the inner split is record 2 and its
  // children are 3 and 4. Each split stores only the left index, hence 1 and 3.
  expected.Header(20, 10, 5).Split(1, 4).Leaf(leaves[0]->votes).Split(3, 9).Leaf(leaves[1]->votes).Leaf(
      leaves[2]->votes);
  EXPECT_EQ(ReadBytes(path), expected.bytes());
  // A leaf takes 1 + 4 + 26 x 16 = 421 bytes, which makes 1293 bytes for the file.
  EXPECT_EQ(ReadBytes(path).size(), 12u + 9 + 421 + 9 + 421 + 421);

  auto back = LoadTree(path);
  const Node* back_root = dynamic_cast<const Node*>(back->root);
  ASSERT_NE(back_root, nullptr);
  EXPECT_EQ(back_root->test_idx, 4);
  EXPECT_EQ(VoteOf(back_root->left, 7).position, Ogre::Vector3(0, 7, -7));
  const Node* back_inner = dynamic_cast<const Node*>(back_root->right);
  ASSERT_NE(back_inner, nullptr);
  EXPECT_EQ(back_inner->test_idx, 9);
  EXPECT_EQ(VoteOf(back_inner->right, 25).position, Ogre::Vector3(2, 25, -25));
  EXPECT_EQ(VoteOf(back_inner->right, 25).weight, 0.5f);
  // A second write of the read tree gives the same bytes.
  ASSERT_TRUE(back->Write((dir + "/again.bin").c_str()));
  EXPECT_EQ(ReadBytes(dir + "/again.bin"), expected.bytes());
}

TEST(RegTree, NodeRecordWritersMatchTheFormat) {
  const std::string path = testing_util::MakeTempDir() + "/records.bin";
  FILE* file = fopen(path.c_str(), "wb");
  Node split;
  // A single node writes its stored child_idx as it stands, unlike the tree writer, which numbers
  // the records itself.
  split.child_idx = 3;
  split.test_idx = 11;
  split.Write(file);
  LeafOJR leaf;
  leaf.votes[2] = Vote{Ogre::Vector3(1, 2, 3), 4};
  leaf.Write(file);
  // Closing flushes the buffered records; reading the file back earlier could miss them.
  fclose(file);
  TreeFileBuilder expected;
  expected.Split(3, 11).Leaf(leaf.votes);
  EXPECT_EQ(ReadBytes(path), expected.bytes());
}

struct Rejection {
  const char* name;
  TreeFileBuilder file;
  // 255 for the missing type byte, 3 for the other rows.
  int status;
  // Parentheses of the quoted conditions must be escaped, and the pattern may match anywhere in
  // the output.
  const char* message;  // regular expression on standard error
};

// The parameter is an index into Rejections(), which builds the list anew on each call, so the
// rows must come out in the same order every time.
class RegTreeRejection : public testing::TestWithParam<int> {};

std::vector<Rejection> Rejections() {
  const Ogre::Vector3 o(0, 0, 0);
  std::vector<Rejection> r;
  r.push_back({"short header", TreeFileBuilder().Int(20).Int(10), 3, "shorter than its 12-byte header"});
  r.push_back({"no records", TreeFileBuilder().Header(20, 10, 0), 3, "node_count > 0.*announces 0"});
  r.push_back({"negative count", TreeFileBuilder().Header(20, 10, -4).Leaf(o, 1), 3, "node_count > 0"});
  r.push_back({"count beyond the file", TreeFileBuilder().Header(20, 10, 1000000000).Leaf(o, 1), 3,
               "announces 1000000000 node records, but only 421 bytes"});
  // The two records present are complete, so the shortage appears only when record 2, counted from
  // 0, is due.
  r.push_back({"missing type byte", TreeFileBuilder().Header(20, 10, 3).Split(1, 0).Leaf(o, 1), 255,
               "node record 2 of 3: the file ends before its type byte"});
  // These kinds lie inside the enum's range but are neither split nor leaf, so they pass the range
  // check and fail the next one.
  for (uint8_t kind : {1, 3, 4}) {
    r.push_back({"unused kind", TreeFileBuilder().Header(20, 10, 1).Byte(kind).Int(-1), 3,
                 "node_type == \\(char\\) NodeType::Split.*node kind [134]"});
  }
  for (uint8_t kind : {5, 255}) {
    r.push_back({"kind out of range", TreeFileBuilder().Header(20, 10, 1).Byte(kind).Int(-1), 3,
                 "node_type >= \\(char\\) NodeType::Split && node_type < \\(char\\) NodeType::Invalid"});
  }
  r.push_back({"split cut short", TreeFileBuilder().Header(20, 10, 1).Byte(0).Int(1), 3,
               "1 == ret.*split record 0 is cut short"});
  r.push_back({"leaf without child index", TreeFileBuilder().Header(20, 10, 1).Byte(2).Byte(0), 3,
               "1 == ret.*leaf record 0 is cut short"});
  TreeFileBuilder ten_votes;
  ten_votes.Header(20, 10, 1).Byte(2).Int(-1);
  // 40 zero words are 160 bytes, or 10 votes of 16 bytes.
  for (int i = 0; i < 40; ++i) ten_votes.Int(0);
  r.push_back({"leaf with 10 of its 26 votes", ten_votes, 3, "26 == ret"});
  r.push_back({"split without children", TreeFileBuilder().Header(20, 10, 3).Split(-1, 0).Leaf(o, 1).Leaf(o, 1), 3,
               "split record 0 has no children"});
  // The left child 2 is the last record, but the right child would be 3, outside 0 to 2.
  r.push_back({"right child outside", TreeFileBuilder().Header(20, 10, 3).Split(2, 0).Leaf(o, 1).Leaf(o, 1), 3,
               "split record 0: child index 2"});
  r.push_back({"negative child", TreeFileBuilder().Header(20, 10, 3).Split(-5, 0).Leaf(o, 1).Leaf(o, 1), 3,
               "split record 0: child index -5"});
  r.push_back({"leaf with a child", TreeFileBuilder().Header(20, 10, 3).Split(1, 0).Leaf(o, 1, 1).Leaf(o, 1), 3,
               "leaf record 1 has child index 1"});
  // The indices here and in the next row are in range, so only the walk from the root can find the
  // fault.
  r.push_back({"cycle to the root", TreeFileBuilder().Header(20, 10, 3).Split(1, 0).Split(0, 0).Leaf(o, 1), 3,
               "record 0 is reached a second time"});
  r.push_back({"shared subtree",
               TreeFileBuilder().Header(20, 10, 5).Split(1, 0).Split(3, 0).Split(3, 0).Leaf(o, 1).Leaf(o, 1), 3,
               "record 3 is reached a second time"});
  return r;
}

TEST_P(RegTreeRejection, BrokenFileStopsNamingFileAndRecord) {
  const Rejection r = Rejections()[GetParam()];
  const std::string path = testing_util::MakeTempDir() + "/broken_tree.bin";
  r.file.WriteTo(path);
  EXPECT_EXIT(
      {
        auto tree = NewTree();
        tree->Read(path.c_str());
      },
      testing::ExitedWithCode(r.status), r.message)
      << r.name;
  // Each EXPECT_EXIT takes one pattern, so the load runs a second time to look for the file name.
  if (r.status == 3) {
    // Every checked rejection names the file.
    EXPECT_EXIT(NewTree()->Read(path.c_str()), testing::ExitedWithCode(3), "broken_tree.bin") << r.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFaults, RegTreeRejection, testing::Range(0, static_cast<int>(Rejections().size())));

TEST(RegTree, MissingFileStopsWithFilePointerCheck) {
  EXPECT_EXIT(NewTree()->Read("/nonexistent/tree.bin"), testing::ExitedWithCode(3),
              "Invalid file pointer! File could not opened!");
}

TEST(RegTree, UnreachedRecordsAreDropped) {
  const std::string path = testing_util::MakeTempDir() + "/tree.bin";
  // Record 1 is never linked: the split's children are records 2 and 3.
  TreeFileBuilder()
      .Header(20, 10, 4)
      .Split(2, 0)
      .Leaf(Ogre::Vector3(9, 9, 9), 1)
      .Leaf(Ogre::Vector3(1, 1, 1), 1)
      .Leaf(Ogre::Vector3(2, 2, 2), 1)
      .WriteTo(path);
  auto tree = LoadTree(path);
  // Dropping record 1 must not shift the others: the split still gets records 2 and 3, not the
  // vote at 9.
  EXPECT_EQ(VoteOf(tree->root->left, 0).position, Ogre::Vector3(1, 1, 1));
  EXPECT_EQ(VoteOf(tree->root->right, 0).position, Ogre::Vector3(2, 2, 2));
}

class RegForestTest : public testing::Test {
 protected:
  // The headers below use depths 11 to 13, so max_level tells which file a tree came from.
  void SetUp() override { testing_util::LoadTestConfig({{"level_max", "15"}}); }
  std::string TreePath(int sub, int index) { return Utility::AddToStr(Config()->tree_fpath.c_str(), sub, index); }
};

TEST_F(RegForestTest, Read2FormatsSubThenIndexAndKeepsOrder) {
  TreeFileBuilder().Header(11, 10, 1).Leaf(Ogre::Vector3(0, 0, 0), 1).WriteTo(TreePath(3, 0));
  TreeFileBuilder().Header(12, 10, 1).Leaf(Ogre::Vector3(0, 0, 0), 1).WriteTo(TreePath(3, 1));
  RegForest forest;
  testing::internal::CaptureStdout();
  forest.Read2(TreeType::Regular, 3, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(forest.trees.size(), 2u);
  EXPECT_EQ(forest.trees[0]->max_level, 11);
  EXPECT_EQ(forest.trees[1]->max_level, 12);
  EXPECT_NE(out.find("tree_3_0.bin (MaxLevel: 11"), std::string::npos) << out;
  EXPECT_LT(out.find("tree_3_0.bin"), out.find("tree_3_1.bin"));
}

TEST_F(RegForestTest, Read2WithNoTreesOpensNothing) {
  RegForest forest;
  forest.Read2(TreeType::Regular, 0, 0);
  // A negative count acts like zero. This test writes no tree files, and opening a missing one
  // would stop the program.
  forest.Read2(TreeType::Regular, 0, -2);
  EXPECT_TRUE(forest.trees.empty());
}

TEST_F(RegForestTest, PerturbedTypeReadsThePerturbedNames) {
  TreeFileBuilder().Header(13, 10, 1).Leaf(Ogre::Vector3(0, 0, 0), 1).WriteTo(
      Utility::AddToStr(Config()->perturb_tree_fpath.c_str(), 0, 0));
  RegForest forest;
  forest.Read2(TreeType::Perturbed, 0, 1);
  ASSERT_EQ(forest.trees.size(), 1u);
  EXPECT_EQ(forest.trees[0]->max_level, 13);
}

TEST_F(RegForestTest, SplitTestsAreCheckedAgainstTheLoadedList) {
  TreeFileBuilder tree;
  // The split asks test 2, so a list needs at least three entries, with kind A at index 2.
  tree.Header(20, 10, 3).Split(1, 2).Leaf(Ogre::Vector3(0, 0, 0), 1).Leaf(Ogre::Vector3(0, 0, 0), 1);
  tree.WriteTo(TreePath(0, 0));
  struct Case {
    std::vector<Test_*> tests;
    const char* message;
  };
  Case cases[] = {
      {{new TestA(), new TestA()}, "test index 2 is outside the 2 loaded tests"},
      {{new TestA(), new TestA(), new TestB()}, "test 2 is not a depth-comparison test"},
  };
  for (Case& c : cases) {
    RegForest forest;
    // Set before Read2, which checks each tree before linking it. The forest holds only a pointer,
    // so the list must outlive the load.
    forest.known_tests = &c.tests;
    EXPECT_EXIT(forest.Read2(TreeType::Regular, 0, 1), testing::ExitedWithCode(3), c.message);
    for (Test_* test : c.tests) delete test;
  }
}

TEST(RegTreeDeath, PlainTreesCannotReadThemselves) {
  Tree tree(1, 1);
  EXPECT_DEATH(tree.Read("x"), "This virtual method should never be called!");
  // The plain forest makes plain trees, so it ends the same way at its first.
  testing_util::LoadTestConfig();
  Forest forest;
  EXPECT_DEATH(forest.Read("tree_%d.bin", 2), "This virtual method should never be called!");
}

}  // namespace
