// First: the intrinsics without their false warnings (see the header).
#include "model/simd.h"

#include "model/kernel_exp.h"


#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/kernel_exp_avx512.h"

namespace kernel_exp {
namespace {

// Copying the bytes is the defined way to see the bits of a double; a pointer cast would break the
// aliasing rules.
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

// The table of TableBits.
struct Table {
  Table() {
    for (int i = 0; i < kTableSize; ++i) {
      const double value = static_cast<double>(exp2l(static_cast<long double>(i) / kTableSize));
      // Entry i holds the bits of 2^(i / kTableSize) less i at the position where the lookup later
      // adds the whole index. That addition restores i and carries the rest into the exponent. In
      // a table of 32, index 37 picks entry 5 and adds 37 - 5 = 32 units, which raises the
      // exponent by one.
      bits[i] = AsBits(value) - (static_cast<uint64_t>(i) << (52 - kTableBits));
    }
  }
  uint64_t bits[kTableSize];
};

const Table& GetTable() {
  // Built on first use; the language makes this initialisation run once even when several threads
  // arrive together.
  static const Table table;
  return table;
}

// Arguments the table method covers exactly as the library does.
inline bool InRange(float x) { return x <= 0.0f && x > -88.0f; }

// Takes the steps of ExpTableMethod on four floats widened to double. It may run only on a
// processor with AVX2 and FMA, which PathAvailable checks first.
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
    // The integer must be taken while the shift is still in kd, because the next step removes it
    // and leaves only the rounded value.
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
        // x is read again after out was stored, so the two arrays must not overlap.
        if (!(mask & (1 << lane))) out[i + lane] = expf(x[i + lane]);
      }
    }
  }
  // The last one to three values go through the scalar form, which has to give the same bits, or a
  // result would depend on its position in the batch.
  for (; i < n; ++i) out[i] = InRange(x[i]) ? ExpTableMethod(x[i]) : expf(x[i]);
}

// The same steps eight lanes at a time (ExpAvx512).
__attribute__((target("avx512f"))) void ExpBatchAvx512(const float* x, float* out, size_t n) {
  const ExpAvx512 exp;
  const __m256 low = _mm256_set1_ps(-88.0f);
  const __m256 zero = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 xf = _mm256_loadu_ps(x + i);
    // Lanes outside (-88, 0] (or NaN) take the library call below.
    const int ok = _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(xf, zero, _CMP_LE_OQ),
                                                    _mm256_cmp_ps(xf, low, _CMP_GT_OQ)));
    _mm256_storeu_ps(out + i, exp.Exp8(xf));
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
    // The fixed seed and the unsigned wrap-around give the same arguments on every run.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, so unit lies in [0, 1). One argument in four then
    // spreads over (-87, 0] and the others stay in (-1, 0].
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
    // Comparing bits means that one difference in the last place rejects the batch form.
    if (std::memcmp(&want, &got[i], 4) != 0 || std::memcmp(&want, &scalar, 4) != 0) return false;
  }
  return true;
}

}  // namespace

const uint64_t* TableBits() { return GetTable().bits; }

// Splits exp(x) into 2^(k/N) from the table and a polynomial for the small rest r, where N is
// kTableSize and k the integer nearest to z. With N = 32 and x = -1, z is about -46.17, so k = -46
// and r is about -0.17; -46 = -2 * 32 + 18 picks entry 18 and an exponent of -2. Callers must keep
// x within the range InRange accepts.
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
  // Both answers are worked out once, on the first call for any path. The processor checks must
  // stand first: && then keeps BatchAgrees from executing instructions the processor lacks.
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
  // The widest usable form wins, and the choice then holds for the life of the process.
  static const ExpPath active = PathAvailable(ExpPath::kAvx512) ? ExpPath::kAvx512
                                : PathAvailable(ExpPath::kAvx2) ? ExpPath::kAvx2
                                                                : ExpPath::kLibrary;
  return active;
}

bool VectorPathActive() { return ActivePath() != ExpPath::kLibrary; }

void ExpBatchOn(ExpPath path, const float* x, float* out, size_t n) {
  // An unavailable path quietly becomes the library loop, so a caller who wants to measure one
  // form must ask PathAvailable first.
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
