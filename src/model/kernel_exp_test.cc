#include "model/kernel_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kernel_exp::ExpPath;

const char* PathName(ExpPath path) {
  return path == ExpPath::kAvx512 ? "AVX-512" : path == ExpPath::kAvx2 ? "AVX2" : "library";
}

// The vector paths this processor has. A path the processor has must also
// have passed the start-up comparison with the library: one that failed it
// would silently fall back to the library call, and the test says so.
std::vector<ExpPath> VectorPaths() {
  std::vector<ExpPath> paths;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) paths.push_back(ExpPath::kAvx2);
  if (__builtin_cpu_supports("avx512f")) paths.push_back(ExpPath::kAvx512);
  for (ExpPath path : paths) {
    EXPECT_TRUE(kernel_exp::PathAvailable(path)) << PathName(path) << " is on the processor but disagreed";
  }
  return paths;
}

TEST(KernelExp, TheWidestPathThisProcessorHasIsTheActiveOne) {
  const std::vector<ExpPath> paths = VectorPaths();
  EXPECT_EQ(kernel_exp::ActivePath(), paths.empty() ? ExpPath::kLibrary : paths.back());
  EXPECT_EQ(kernel_exp::VectorPathActive(), !paths.empty());
}

// Every float argument the joint search can pass, -sq / h with 0 <= sq < h,
// lies in (-1, 0]: all of them, bit for bit against the library, on every
// vector path (odd batch lengths leave tails to the scalar table method).
TEST(KernelExp, BatchEqualsTheLibraryOnEveryArgumentOfTheSearch) {
  const std::vector<ExpPath> paths = VectorPaths();
  if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
  const uint32_t first = 0x80000000u;  // -0
  const uint32_t last = 0xBF800000u;   // -1
  constexpr size_t kChunk = (1 << 16) + 5;
  std::vector<float> args(kChunk), want(kChunk), got(kChunk);
  size_t mismatches[3] = {0, 0, 0};
  for (uint64_t bits = first; bits <= last; bits += kChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, last - bits + 1));
    for (size_t i = 0; i < n; ++i) {
      const uint32_t b = static_cast<uint32_t>(bits + i);
      std::memcpy(&args[i], &b, 4);
      want[i] = expf(args[i]);
    }
    for (ExpPath path : paths) {
      kernel_exp::ExpBatchOn(path, args.data(), got.data(), n);
      mismatches[static_cast<int>(path)] += std::memcmp(want.data(), got.data(), n * 4) != 0 ? 1 : 0;
    }
  }
  for (ExpPath path : paths) EXPECT_EQ(mismatches[static_cast<int>(path)], 0u) << PathName(path);
  RecordProperty("vector_path", PathName(kernel_exp::ActivePath()));
}

// Arguments beyond (-88, 0] (and NaN) leave the table method for the library
// call, lane by lane, among lanes that stay on the table.
TEST(KernelExp, ArgumentsOutsideTheTableRangeStillMatch) {
  const std::vector<ExpPath> paths = VectorPaths();
  if (paths.empty()) GTEST_SKIP() << "no vector path on this processor";
  const std::vector<float> args = {0.5f, 1.0f, -88.0f, -100.0f, -1e30f, INFINITY, -INFINITY, NAN, 3.0f, -87.5f,
                                   -0.25f};
  std::vector<float> got(args.size());
  for (ExpPath path : paths) {
    kernel_exp::ExpBatchOn(path, args.data(), got.data(), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const float want = expf(args[i]);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got[i])) << PathName(path);
      } else {
        EXPECT_EQ(std::memcmp(&want, &got[i], 4), 0) << PathName(path) << ": " << args[i];
      }
    }
  }
}

}  // namespace
