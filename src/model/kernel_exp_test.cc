#include "model/kernel_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Every float argument the joint search can pass, -sq / h with 0 <= sq < h,
// lies in (-1, 0]: all of them, bit for bit against the library.
TEST(KernelExp, BatchEqualsTheLibraryOnEveryArgumentOfTheSearch) {
  const uint32_t first = 0x80000000u;  // -0
  const uint32_t last = 0xBF800000u;   // -1
  constexpr size_t kChunk = 1 << 16;
  std::vector<float> args(kChunk), got(kChunk);
  size_t mismatches = 0;
  for (uint64_t bits = first; bits <= last; bits += kChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, last - bits + 1));
    for (size_t i = 0; i < n; ++i) {
      const uint32_t b = static_cast<uint32_t>(bits + i);
      std::memcpy(&args[i], &b, 4);
    }
    kernel_exp::ExpBatch(args.data(), got.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const float want = expf(args[i]);
      mismatches += std::memcmp(&want, &got[i], 4) != 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  RecordProperty("vector_path", kernel_exp::VectorPathActive() ? "on" : "off");
}

TEST(KernelExp, ArgumentsOutsideTheTableRangeStillMatch) {
  const std::vector<float> args = {0.5f, 1.0f, -88.0f, -100.0f, -1e30f, INFINITY, -INFINITY, NAN, 3.0f, -87.5f};
  std::vector<float> got(args.size());
  kernel_exp::ExpBatch(args.data(), got.data(), args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const float want = expf(args[i]);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got[i]));
    } else {
      EXPECT_EQ(std::memcmp(&want, &got[i], 4), 0) << args[i];
    }
  }
}

}  // namespace
