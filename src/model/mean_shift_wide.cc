// First: the intrinsics without their false warnings (see the header).
#include "model/simd.h"

#include "model/mean_shift_wide.h"


#include <cmath>

#include "model/kernel_exp.h"
#include "model/kernel_exp_avx512.h"

namespace mean_shift_wide {
namespace {

constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

__mmask16 TailMask(size_t len) { return static_cast<__mmask16>(len >= 16 ? 0xFFFFu : (1u << len) - 1u); }

// Stores the lanes of (x, y, z, d) that `inside` selects, in lane order, at
// nx, ny, nz, nd; returns how many. Writes sixteen values whatever the count
// (the arrays have kPad to spare). No branch on the mask: runs of votes
// inside and outside a window alternate too irregularly for the branch
// predictor, and a mispredicted turn costs more than packing one.
__attribute__((target("avx512f"), always_inline)) inline size_t Pack(__mmask16 inside, __m512 x, __m512 y,
                                                                      __m512 z, __m512 d, float* nx, float* ny,
                                                                      float* nz, float* nd) {
  _mm512_storeu_ps(nx, _mm512_maskz_compress_ps(inside, x));
  _mm512_storeu_ps(ny, _mm512_maskz_compress_ps(inside, y));
  _mm512_storeu_ps(nz, _mm512_maskz_compress_ps(inside, z));
  _mm512_storeu_ps(nd, _mm512_maskz_compress_ps(inside, d));
  return static_cast<size_t>(__builtin_popcount(inside));
}

}  // namespace

bool Available() { return __builtin_cpu_supports("avx512f"); }

__attribute__((target("avx512f"))) size_t CollectNeighbours(const float* x, const float* y, const float* z,
                                                            size_t count, float ex, float ey, float ez,
                                                            float h, float* nx, float* ny, float* nz,
                                                            float* nd) {
  const __m512 exv = _mm512_set1_ps(ex), eyv = _mm512_set1_ps(ey), ezv = _mm512_set1_ps(ez);
  const __m512 hv = _mm512_set1_ps(h);
  size_t n = 0;
  for (size_t i = 0; i < count; i += 16) {
    const __mmask16 valid = TailMask(count - i);
    const __m512 px = _mm512_maskz_loadu_ps(valid, x + i);
    const __m512 py = _mm512_maskz_loadu_ps(valid, y + i);
    const __m512 pz = _mm512_maskz_loadu_ps(valid, z + i);
    const __m512 dx = _mm512_sub_round_ps(exv, px, kNearest);
    const __m512 dy = _mm512_sub_round_ps(eyv, py, kNearest);
    const __m512 dz = _mm512_sub_round_ps(ezv, pz, kNearest);
    const __m512 xy = _mm512_add_round_ps(_mm512_mul_round_ps(dx, dx, kNearest),
                                          _mm512_mul_round_ps(dy, dy, kNearest), kNearest);
    const __m512 d = _mm512_add_round_ps(xy, _mm512_mul_round_ps(dz, dz, kNearest), kNearest);
    const __mmask16 inside = _mm512_cmp_ps_mask(d, hv, _CMP_LT_OQ) & valid;
    n += Pack(inside, px, py, pz, d, nx + n, ny + n, nz + n, nd + n);
  }
  return n;
}

__attribute__((target("avx512f"))) size_t FilterNeighbours(const float* x, const float* y, const float* z,
                                                           const float* dist, size_t count, float h, float* nx,
                                                           float* ny, float* nz, float* nd) {
  const __m512 hv = _mm512_set1_ps(h);
  size_t n = 0;
  for (size_t i = 0; i < count; i += 16) {
    const __mmask16 valid = TailMask(count - i);
    const __m512 d = _mm512_maskz_loadu_ps(valid, dist + i);
    const __mmask16 inside = _mm512_cmp_ps_mask(d, hv, _CMP_LT_OQ) & valid;
    n += Pack(inside, _mm512_maskz_loadu_ps(valid, x + i), _mm512_maskz_loadu_ps(valid, y + i),
              _mm512_maskz_loadu_ps(valid, z + i), d, nx + n, ny + n, nz + n, nd + n);
  }
  return n;
}

__attribute__((target("avx512f"))) size_t CountInside(const float* dist, size_t count, float h) {
  const __m512 hv = _mm512_set1_ps(h);
  size_t n = 0;
  for (size_t i = 0; i < count; i += 16) {
    const __mmask16 valid = TailMask(count - i);
    n += static_cast<size_t>(
        __builtin_popcount(_mm512_cmp_ps_mask(_mm512_maskz_loadu_ps(valid, dist + i), hv, _CMP_LT_OQ) & valid));
  }
  return n;
}

namespace {

// The summands of one turn of sixteen candidates, as (x, y, z, 0) records:
// candidate 4 * j + k at records[k][j].
struct Summands {
  alignas(64) float records[4][16];
};

// The summands of candidates [i, i + 16) into out, their weights added to
// the totals (eight lanes each). The weight is expf of -d / h rounded once
// (the plain search's argument); outside the window, or past the end, the
// summands are +0.
__attribute__((target("avx512f"), always_inline)) inline void MakeSummands(
    const float* x, const float* y, const float* z, const float* dist, size_t i, size_t count, __m512 hv,
    const kernel_exp::ExpAvx512& exp, Summands* out, __m512d* total_lo, __m512d* total_hi) {
  const __mmask16 valid = TailMask(count - i);
  const __m512 d = _mm512_maskz_loadu_ps(valid, dist + i);
  const __mmask16 inside = _mm512_cmp_ps_mask(d, hv, _CMP_LT_OQ) & valid;
  const __m512 negated = _mm512_castsi512_ps(
      _mm512_xor_si512(_mm512_castps_si512(d), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
  // Outside the window the argument is 0, in range for the table method.
  const __m512 w = _mm512_maskz_mov_ps(inside, exp.Exp16(_mm512_maskz_div_round_ps(inside, negated, hv, kNearest)));
  *total_lo = _mm512_add_pd(*total_lo, _mm512_cvtps_pd(_mm512_castps512_ps256(w)));
  *total_hi = _mm512_add_pd(*total_hi,
                            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(w), 1))));
  const __m512 px = _mm512_maskz_mul_round_ps(inside, w, _mm512_maskz_loadu_ps(valid, x + i), kNearest);
  const __m512 py = _mm512_maskz_mul_round_ps(inside, w, _mm512_maskz_loadu_ps(valid, y + i), kNearest);
  const __m512 pz = _mm512_maskz_mul_round_ps(inside, w, _mm512_maskz_loadu_ps(valid, z + i), kNearest);
  // Within each 128-bit lane j: candidates 4j .. 4j + 3 turned into records.
  const __m512 xy_low = _mm512_unpacklo_ps(px, py);    // x0 y0 x1 y1
  const __m512 xy_high = _mm512_unpackhi_ps(px, py);   // x2 y2 x3 y3
  const __m512 z_low = _mm512_unpacklo_ps(pz, _mm512_setzero_ps());   // z0 0 z1 0
  const __m512 z_high = _mm512_unpackhi_ps(pz, _mm512_setzero_ps());  // z2 0 z3 0
  _mm512_store_ps(out->records[0], _mm512_shuffle_ps(xy_low, z_low, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm512_store_ps(out->records[1], _mm512_shuffle_ps(xy_low, z_low, _MM_SHUFFLE(3, 2, 3, 2)));
  _mm512_store_ps(out->records[2], _mm512_shuffle_ps(xy_high, z_high, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm512_store_ps(out->records[3], _mm512_shuffle_ps(xy_high, z_high, _MM_SHUFFLE(3, 2, 3, 2)));
}

// The plain form, where the vector expf is not confirmed on this machine.
ExactSums WeightedSumsPlainly(const float* x, const float* y, const float* z, const float* d, size_t count,
                              float h) {
  ExactSums sums{0.0f, 0.0f, 0.0f, 0.0};
  for (size_t i = 0; i < count; ++i) {
    if (!(d[i] < h)) continue;
    const float w = expf(-d[i] / h);
    sums.x += w * x[i];
    sums.y += w * y[i];
    sums.z += w * z[i];
    sums.total += w;
  }
  return sums;
}

}  // namespace

// The adds of the sums wait on each other (two cycles each) and leave the
// vector units idle; so while the loop adds up one turn of sixteen summands
// it makes those of a later turn in vector arithmetic, and the processor runs
// the two side by side. The adds come first in each pass, so they are not
// kept waiting behind the vector work.
__attribute__((target("avx512f"))) ExactSums WeightedSums(const float* x, const float* y, const float* z,
                                                          const float* d, size_t count, float h) {
  static const bool vector_exp = kernel_exp::PathAvailable(kernel_exp::ExpPath::kAvx512);
  if (!vector_exp) return WeightedSumsPlainly(x, y, z, d, count, h);
  ExactSums sums{0.0f, 0.0f, 0.0f, 0.0};
  if (count == 0) return sums;
  const kernel_exp::ExpAvx512 exp;
  const __m512 hv = _mm512_set1_ps(h);
  __m512d total_lo = _mm512_setzero_pd(), total_hi = _mm512_setzero_pd();
  // Summands are made kAhead turns before they are added: stores that
  // recent cannot hand their values straight to the loads of the adds.
  constexpr size_t kAhead = 2;
  Summands turns[kAhead + 1];
  for (size_t t = 0; t < kAhead && t * 16 < count; ++t) {
    MakeSummands(x, y, z, d, t * 16, count, hv, exp, &turns[t], &total_lo, &total_hi);
  }
  // The three sums side by side in one register, each lane adding in
  // candidate order: one dependent add per candidate instead of three.
  __m128 sum = _mm_setzero_ps();
  size_t turn = 0;
  for (size_t i = 0; i < count; i += 16) {
    const Summands& s = turns[turn];
    // Past the end the summands are +0, and adding them changes nothing.
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) sum = _mm_add_ps(sum, _mm_load_ps(s.records[k] + 4 * j));
    }
    const size_t ahead = i + kAhead * 16;
    if (ahead < count) {
      MakeSummands(x, y, z, d, ahead, count, hv, exp, &turns[(turn + kAhead) % (kAhead + 1)], &total_lo, &total_hi);
    }
    turn = turn == kAhead ? 0 : turn + 1;
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, sum);
  sums.x = lanes[0];
  sums.y = lanes[1];
  sums.z = lanes[2];
  sums.total = _mm512_reduce_add_pd(_mm512_add_pd(total_lo, total_hi));
  return sums;
}

namespace {

// exp(-d / h) for 0 <= d < h within a relative 5e-6 (the bound below allows
// for that): e^-1/2 times the Taylor polynomial of degree 6 of e^y about 0,
// y = 1/2 - d / h in [-1/2, 1/2]; its remainder is below
// e^1/2 * (1/2)^7 / 5040 = 2.6e-6 relative, and the float evaluation (one
// rounding per step, coefficients included) adds less than 2e-6. (A degree
// lower, the looser bound leaves several times more steps undecided.)
__attribute__((target("avx512f"), always_inline)) inline __m512 KernelWeight(__m512 d, __m512 neg_inv_h) {
  const float c = 0.60653065971263342f;  // e^-1/2
  const __m512 y = _mm512_fmadd_ps(d, neg_inv_h, _mm512_set1_ps(0.5f));
  __m512 p = _mm512_set1_ps(c / 720.0f);
  p = _mm512_fmadd_ps(p, y, _mm512_set1_ps(c / 120.0f));
  p = _mm512_fmadd_ps(p, y, _mm512_set1_ps(c / 24.0f));
  p = _mm512_fmadd_ps(p, y, _mm512_set1_ps(c / 6.0f));
  p = _mm512_fmadd_ps(p, y, _mm512_set1_ps(c / 2.0f));
  p = _mm512_fmadd_ps(p, y, _mm512_set1_ps(c));
  return _mm512_fmadd_ps(p, y, _mm512_set1_ps(c));
}

// The bound's approximate sums for one window, added up.
struct BoundSums {
  double weight;    // weight total
  double running;   // the running weight totals after every turn, summed
  double offset[3]; // weighted offsets from est
  size_t inside;    // neighbours
};

// The bound's running sums for one window h.
struct WindowSums {
  __attribute__((target("avx512f"), always_inline)) explicit WindowSums(float h)
      : hv(_mm512_set1_ps(h)), neg_inv_h(_mm512_set1_ps(-1.0f / h)), total(_mm512_setzero_ps()),
        running(_mm512_setzero_ps()), off_x(_mm512_setzero_ps()), off_y(_mm512_setzero_ps()),
        off_z(_mm512_setzero_ps()) {}

  // One turn of sixteen candidates: squared distances d, offsets from est.
  __attribute__((target("avx512f"), always_inline)) void Add(__mmask16 valid, __m512 d, __m512 ox, __m512 oy,
                                                            __m512 oz) {
    const __mmask16 in = _mm512_cmp_ps_mask(d, hv, _CMP_LT_OQ) & valid;
    inside += static_cast<size_t>(__builtin_popcount(in));
    // Lanes outside the window compute a meaningless weight and add nothing.
    const __m512 w = KernelWeight(d, neg_inv_h);
    total = _mm512_mask_add_ps(total, in, total, w);
    running = _mm512_add_ps(running, total);
    off_x = _mm512_mask3_fmadd_ps(w, ox, off_x, in);
    off_y = _mm512_mask3_fmadd_ps(w, oy, off_y, in);
    off_z = _mm512_mask3_fmadd_ps(w, oz, off_z, in);
  }

  __attribute__((target("avx512f"), always_inline)) BoundSums Result() const {
    return BoundSums{_mm512_reduce_add_ps(total),
                     _mm512_reduce_add_ps(running),
                     {_mm512_reduce_add_ps(off_x), _mm512_reduce_add_ps(off_y), _mm512_reduce_add_ps(off_z)},
                     inside};
  }

  __m512 hv, neg_inv_h, total, running, off_x, off_y, off_z;
  size_t inside = 0;
};

// One pass over the candidates for every window given.
template <typename... Windows>
__attribute__((target("avx512f"), always_inline)) inline void SumForBound(const float* nx, const float* ny,
                                                                          const float* nz, const float* nd,
                                                                          size_t n, float ex, float ey, float ez,
                                                                          Windows&... windows) {
  const __m512 exv = _mm512_set1_ps(ex), eyv = _mm512_set1_ps(ey), ezv = _mm512_set1_ps(ez);
  for (size_t i = 0; i < n; i += 16) {
    const __mmask16 valid = TailMask(n - i);
    const __m512 d = _mm512_maskz_loadu_ps(valid, nd + i);
    const __m512 ox = _mm512_sub_ps(_mm512_maskz_loadu_ps(valid, nx + i), exv);
    const __m512 oy = _mm512_sub_ps(_mm512_maskz_loadu_ps(valid, ny + i), eyv);
    const __m512 oz = _mm512_sub_ps(_mm512_maskz_loadu_ps(valid, nz + i), ezv);
    (windows.Add(valid, d, ox, oy, oz), ...);
  }
}

// Whether the approximate sums over n candidates show that the exact step at
// (ex, ey, ez) with window h certainly narrows.
bool SurelyShort(const BoundSums& sums, size_t n, float h, float ex, float ey, float ez) {
  const double u = std::ldexp(1.0, -24);
  const double count = static_cast<double>(n);
  const double weight = sums.weight;
  if (!(weight > 0.0)) return false;  // no candidate in the window
  // Largest offset of a neighbour from est in any coordinate.
  const double reach = std::sqrt(static_cast<double>(h)) * 1.0001 + 1e-6;
  // Rounding of these float sums (16 lanes, then across the lanes) and the
  // approximate weights (relative 5e-6), in the approximate shift.
  const double own = 2.0 * (count / 16.0 + 10.0) * u * reach * 1.02 + 1.01e-5 * reach;
  // Weights times how many additions of the left-to-right sums each summand
  // takes part in: the additions from index k on number n - k, and
  // sum_k w_k (n - k) = sum_k (total of w_0 .. w_k), where each such total is
  // at most the total at the end of its turn of sixteen (the first addition,
  // to 0, is exact, and so are those of zeros for candidates outside).
  const double gamma = count * u / (1.0 - count * u);
  const double carried = 16.0 * (1.0 + gamma) * sums.running;
  const double carried_share = (1.0 + gamma) * carried / weight;
  const float est[3] = {ex, ey, ez};
  double bound_sq = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double shift = sums.offset[c] / weight;
    // The exact step, relative to its weight total: the summands w * p round
    // once each, the left-to-right float sum at every addition (u times the
    // running sum, itself at most the magnitudes summed so far); every
    // position lies within reach of est. 5% covers the approximate weights
    // and the float sums here.
    const double magnitude = std::fabs(static_cast<double>(est[c])) + reach;
    const double rounding = 1.05 * u * magnitude * (1.0 + carried_share);
    // Then 1 / total, the mean and the shift each round once more.
    const double mean_error = rounding + 3.01 * u * (magnitude + rounding);
    const double error = 1.01 * (own + mean_error + u * (reach + mean_error));
    const double upper = std::fabs(shift) + error;
    bound_sq += upper * upper;
  }
  // The float length rounds by a relative 3u at most.
  return std::sqrt(bound_sq) * (1.0 + 1e-6) < 1.0;
}

// Beyond this many candidates the float sums of the bound lose the precision
// it assumes.
bool BoundApplies(size_t n, float h) { return n <= (size_t{1} << 20) && h > 0.0f && std::isfinite(h); }

}  // namespace

__attribute__((target("avx512f"))) bool ShiftSurelyShort(const float* nx, const float* ny, const float* nz,
                                                         const float* nd, size_t n, float h, float ex, float ey,
                                                         float ez, size_t* neighbours) {
  if (!BoundApplies(n, h)) {
    *neighbours = CountInside(nd, n, h);
    return false;
  }
  WindowSums window(h);
  SumForBound(nx, ny, nz, nd, n, ex, ey, ez, window);
  const BoundSums sums = window.Result();
  *neighbours = sums.inside;
  return SurelyShort(sums, n, h, ex, ey, ez);
}

__attribute__((target("avx512f"))) void ShiftSurelyShortTwice(const float* nx, const float* ny, const float* nz,
                                                              const float* nd, size_t n, float h, float h_next,
                                                              float ex, float ey, float ez, BoundResult* now,
                                                              BoundResult* next) {
  if (!BoundApplies(n, h) || !BoundApplies(n, h_next)) {
    now->neighbours = CountInside(nd, n, h);
    next->neighbours = CountInside(nd, n, h_next);
    now->surely_short = next->surely_short = false;
    return;
  }
  WindowSums window(h), next_window(h_next);
  SumForBound(nx, ny, nz, nd, n, ex, ey, ez, window, next_window);
  const BoundSums sums = window.Result(), next_sums = next_window.Result();
  now->neighbours = sums.inside;
  now->surely_short = SurelyShort(sums, n, h, ex, ey, ez);
  next->neighbours = next_sums.inside;
  next->surely_short = SurelyShort(next_sums, n, h_next, ex, ey, ez);
}

}  // namespace mean_shift_wide
