// libFuzzer target for the two model loaders: the binary-test file parser and
// the tree file reader (with its structural and test-list checks, linking, the
// writer round trip and a descent). The first input byte picks the loader.
// Built only with -DMP_BUILD_FUZZERS=ON and clang; run e.g.
//   ./loaders_fuzzer -max_total_time=300 -close_fd_mask=1
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "estimation/flat_forest.h"
#include "model/bin_test.h"
#include "model/reg_tree.h"

namespace {

void FuzzTestFile(const uint8_t* data, size_t size) {
  // As the loader reads it: lines of at most 1023 characters, up to the first
  // line without a test.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, std::min<size_t>(end - start, 1023));
    line = line.substr(0, strnlen(line.c_str(), line.size()));
    Test_* test = nullptr;
    const Test_::LineKind kind = Test_::Parse(line, &test);
    if (kind != Test_::LineKind::kTest) {
      if (test != nullptr) __builtin_trap();
      break;
    }
    cv::Mat depth(8, 8, CV_16UC1, cv::Scalar(700));
    if (TestA* a = dynamic_cast<TestA*>(test)) a->testReg(MatPatch{&depth, 3, 4});
    delete test;
    start = end + 1;
  }
}

void FuzzTreeFile(const uint8_t* data, size_t size) {
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return;
  OJRTree tree(20, 10, Utility::Percent(1, 10000, "%.2f%%"));
  LoadFailure failure;
  const bool ok = tree.ReadFrom(file, "fuzz.bin", &failure);
  fclose(file);
  if (!ok) {
    if (!failure.failed()) __builtin_trap();
    return;
  }
  std::vector<Test_*> tests = {new TestA(1, 0, -1, 0), new TestA(0, 2, 0, -2), new TestB(0, 0, 1),
                               new TestA(40, -40, -40, 40)};
  if (tree.CheckTests(tests, "fuzz.bin", &failure)) {
    tree.Link();
    // The writer reproduces a tree the reader accepts again.
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!tree.Write(out)) __builtin_trap();
    fclose(out);
    FILE* again = fmemopen(buffer, length, "rb");
    OJRTree copy(20, 10, Utility::Percent(1, 10000, "%.2f%%"));
    LoadFailure copy_failure;
    if (!copy.ReadFrom(again, "copy.bin", &copy_failure)) __builtin_trap();
    fclose(again);
    free(buffer);
    // Every pixel of a small frame reaches a leaf.
    RegForest forest;
    forest.trees.push_back(new OJRTree(20, 10, Utility::Percent(1, 10000, "%.2f%%")));
    std::swap(forest.trees[0]->root, tree.root);
    FlatForest flat;
    flat.Build(forest, tests, 0.1f);
    cv::Mat depth(6, 7, CV_16UC1);
    for (int i = 0; i < depth.rows * depth.cols; ++i) depth.at<uint16_t>(i / 7, i % 7) = static_cast<uint16_t>(600 + 37 * i % 90);
    for (int r = 0; r < depth.rows; ++r) {
      for (int c = 0; c < depth.cols; ++c) flat.Descend(0, depth, r, c);
    }
  }
  for (Test_* test : tests) delete test;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzTreeFile(data + 1, size - 1);
  } else {
    FuzzTestFile(data + 1, size - 1);
  }
  return 0;
}
