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

// The same steps eight lanes at a time, with the multiply-adds written out
// as the AVX2 form compiles them (and the library computes them): kd and r
// from one fused x * 32/ln2 each, the polynomial by fused steps. The 32-entry
// table sits in four registers.
__attribute__((target("avx512f"))) void ExpBatchAvx512(const float* x, float* out, size_t n) {
  const long long* tab = reinterpret_cast<const long long*>(GetTable().bits);
  const __m512i tab0 = _mm512_loadu_si512(tab), tab1 = _mm512_loadu_si512(tab + 8);
  const __m512i tab2 = _mm512_loadu_si512(tab + 16), tab3 = _mm512_loadu_si512(tab + 24);
  const __m512d inv_ln2n = _mm512_set1_pd(kInvLn2N);
  const __m512d shift = _mm512_set1_pd(kShift);
  const __m512d c0 = _mm512_set1_pd(kPoly0);
  const __m512d c1 = _mm512_set1_pd(kPoly1);
  const __m512d c2 = _mm512_set1_pd(kPoly2);
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512i bit4 = _mm512_set1_epi64(16);
  const __m256 low = _mm256_set1_ps(-88.0f);
  const __m256 zero = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 xf = _mm256_loadu_ps(x + i);
    // Lanes outside (-88, 0] (or NaN) take the library call below.
    const int ok = _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(xf, zero, _CMP_LE_OQ),
                                                    _mm256_cmp_ps(xf, low, _CMP_GT_OQ)));
    const __m512d xd = _mm512_cvtps_pd(xf);
    const __m512d kd = _mm512_fmadd_pd(xd, inv_ln2n, shift);
    const __m512i ki = _mm512_castpd_si512(kd);
    const __m512d r = _mm512_fmsub_pd(xd, inv_ln2n, _mm512_sub_pd(kd, shift));
    const __m512i low_half = _mm512_permutex2var_epi64(tab0, ki, tab1);
    const __m512i high_half = _mm512_permutex2var_epi64(tab2, ki, tab3);
    const __m512i entry = _mm512_mask_blend_epi64(_mm512_test_epi64_mask(ki, bit4), low_half, high_half);
    const __m512d s = _mm512_castsi512_pd(_mm512_add_epi64(entry, _mm512_slli_epi64(ki, 52 - kTableBits)));
    const __m512d p = _mm512_fmadd_pd(c0, r, c1);
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_fmadd_pd(c2, r, one);
    y = _mm512_fmadd_pd(p, r2, y);
    y = _mm512_mul_pd(y, s);
    _mm256_storeu_ps(out + i, _mm512_cvtpd_ps(y));
    if (ok != 0xFF) {
      for (int lane = 0; lane < 8; ++lane) {
        if (!(ok & (1 << lane))) out[i + lane] = expf(x[i + lane]);
      }
    }
  }
  for (; i < n; ++i) out[i] = InRange(x[i]) ? ExpTableMethod(x[i]) : expf(x[i]);
}

// Compares a batch form with the library (and the scalar table method) on a
// spread of arguments, including the ends of the range and every table entry.
bool BatchAgrees(void (*batch)(const float*, float*, size_t)) {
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
  batch(args.data(), got.data(), kSamples);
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

bool PathAvailable(ExpPath path) {
  static const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && BatchAgrees(ExpBatchAvx2);
  static const bool avx512 = __builtin_cpu_supports("avx512f") && BatchAgrees(ExpBatchAvx512);
  switch (path) {
    case ExpPath::kLibrary:
      return true;
    case ExpPath::kAvx2:
      return avx2;
    case ExpPath::kAvx512:
      return avx512;
  }
  return false;
}

ExpPath ActivePath() {
  static const ExpPath active = PathAvailable(ExpPath::kAvx512) ? ExpPath::kAvx512
                                : PathAvailable(ExpPath::kAvx2) ? ExpPath::kAvx2
                                                                : ExpPath::kLibrary;
  return active;
}

bool VectorPathActive() { return ActivePath() != ExpPath::kLibrary; }

void ExpBatchOn(ExpPath path, const float* x, float* out, size_t n) {
  if (!PathAvailable(path)) path = ExpPath::kLibrary;
  switch (path) {
    case ExpPath::kAvx512:
      ExpBatchAvx512(x, out, n);
      return;
    case ExpPath::kAvx2:
      ExpBatchAvx2(x, out, n);
      return;
    case ExpPath::kLibrary:
      break;
  }
  for (size_t i = 0; i < n; ++i) out[i] = expf(x[i]);
}

void ExpBatch(const float* x, float* out, size_t n) { ExpBatchOn(ActivePath(), x, out, n); }

}  // namespace kernel_exp
