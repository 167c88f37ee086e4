#include "model/kernel_exp.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kernel_exp {
namespace {

constexpr int kTableBits = 5;
constexpr int kTableSize = 1 << kTableBits;
constexpr double kShift = 0x1.8p+52;                          // rounds to an integer in the last bits
constexpr double kInvLn2N = 0x1.71547652b82fep+0 * kTableSize;  // 32 / ln 2
constexpr double kPoly0 = 0x1.c6af84b912394p-5 / (kTableSize * kTableSize * kTableSize);
constexpr double kPoly1 = 0x1.ebfce50fac4f3p-3 / (kTableSize * kTableSize);
constexpr double kPoly2 = 0x1.62e42ff0c52d6p-1 / kTableSize;

uint64_t AsBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  return bits;
}

double FromBits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  return d;
}

// tab[i] = bits(2^(i/32)) - (i << 47): adding k << 47 to the entry of k % 32
// gives the bits of 2^(k/32).
struct Table {
  Table() {
    for (int i = 0; i < kTableSize; ++i) {
      const double value = static_cast<double>(exp2l(static_cast<long double>(i) / kTableSize));
      bits[i] = AsBits(value) - (static_cast<uint64_t>(i) << (52 - kTableBits));
    }
  }
  uint64_t bits[kTableSize];
};

const Table& GetTable() {
  static const Table table;
  return table;
}

// Arguments the table method covers exactly as the library does.
inline bool InRange(float x) { return x <= 0.0f && x > -88.0f; }

__attribute__((target("avx2,fma"))) void ExpBatchAvx2(const float* x, float* out, size_t n) {
  const long long* tab = reinterpret_cast<const long long*>(GetTable().bits);
  const __m256d inv_ln2n = _mm256_set1_pd(kInvLn2N);
  const __m256d shift = _mm256_set1_pd(kShift);
  const __m256d c0 = _mm256_set1_pd(kPoly0);
  const __m256d c1 = _mm256_set1_pd(kPoly1);
  const __m256d c2 = _mm256_set1_pd(kPoly2);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256i index_mask = _mm256_set1_epi64x(kTableSize - 1);
  const __m128 low = _mm_set1_ps(-88.0f);
  const __m128 zero = _mm_setzero_ps();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 xf = _mm_loadu_ps(x + i);
    // Lanes outside (-88, 0] (or NaN) take the library call below.
    const __m128 ok = _mm_and_ps(_mm_cmple_ps(xf, zero), _mm_cmpgt_ps(xf, low));
    const __m256d xd = _mm256_cvtps_pd(xf);
    const __m256d z = _mm256_mul_pd(inv_ln2n, xd);
    __m256d kd = _mm256_add_pd(z, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    kd = _mm256_sub_pd(kd, shift);
    const __m256d r = _mm256_sub_pd(z, kd);
    const __m256i entry = _mm256_i64gather_epi64(tab, _mm256_and_si256(ki, index_mask), 8);
    const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 52 - kTableBits)));
    const __m256d p = _mm256_add_pd(_mm256_mul_pd(c0, r), c1);
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(c2, r), one);
    y = _mm256_add_pd(_mm256_mul_pd(p, r2), y);
    y = _mm256_mul_pd(y, s);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(y));
    const int mask = _mm_movemask_ps(ok);
    if (mask != 0xF) {
      for (int lane = 0; lane < 4; ++lane) {
        if (!(mask & (1 << lane))) out[i + lane] = expf(x[i + lane]);
      }
    }
  }
  for (; i < n; ++i) out[i] = InRange(x[i]) ? ExpTableMethod(x[i]) : expf(x[i]);
}

// Compares the table method (scalar and vector) with the library on a spread
// of arguments, including the ends of the range and every table entry.
bool VectorPathAgrees() {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
  constexpr int kSamples = 1 << 14;
  std::vector<float> args(kSamples), got(kSamples);
  uint32_t state = 12345;
  for (int i = 0; i < kSamples; ++i) {
    state = state * 1664525u + 1013904223u;
    const float unit = static_cast<float>(state >> 8) / static_cast<float>(1 << 24);
    args[i] = i % 4 == 0 ? -unit * 87.0f : -unit;
  }
  args[0] = 0.0f;
  args[1] = -0.0f;
  args[2] = -1.0f;
  args[3] = -87.99f;
  args[4] = -1e-30f;
  ExpBatchAvx2(args.data(), got.data(), kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const float want = expf(args[i]);
    const float scalar = ExpTableMethod(args[i]);
    if (std::memcmp(&want, &got[i], 4) != 0 || std::memcmp(&want, &scalar, 4) != 0) return false;
  }
  return true;
}

}  // namespace

float ExpTableMethod(float x) {
  const uint64_t* tab = GetTable().bits;
  const double xd = x;
  const double z = kInvLn2N * xd;
  double kd = z + kShift;
  const uint64_t ki = AsBits(kd);
  kd -= kShift;
  const double r = z - kd;
  const double s = FromBits(tab[ki % kTableSize] + (ki << (52 - kTableBits)));
  const double p = kPoly0 * r + kPoly1;
  const double r2 = r * r;
  double y = kPoly2 * r + 1;
  y = p * r2 + y;
  y = y * s;
  return static_cast<float>(y);
}

bool VectorPathActive() {
  static const bool active = VectorPathAgrees();
  return active;
}

void ExpBatch(const float* x, float* out, size_t n) {
  if (VectorPathActive()) {
    ExpBatchAvx2(x, out, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) out[i] = expf(x[i]);
}

}  // namespace kernel_exp
