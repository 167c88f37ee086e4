// First: the intrinsics without their false warnings (see the header).
#include "model/simd.h"

#include "estimation/vote_writer.h"


static_assert(kTopJointNum <= 16, "a leaf's votes fit one row of sixteen lanes");

// The form is settled once, here. Weights force the plain form because the held rows have no place
// for them.
VoteWriter::VoteWriter(float* const* x, float* const* y, float* const* z, float* const* weight, size_t* counts,
                       bool wide)
    : x_(x), y_(y), z_(z), weight_(weight), counts_(counts), wide_(wide && weight == nullptr && WideAvailable()) {}

bool VoteWriter::WideAvailable() { return __builtin_cpu_supports("avx512f"); }

void VoteWriter::AddPlainly(float px, float py, float pz, const FlatForest::Leaf& leaf) {
  // Each round clears the lowest set bit, so joints come in ascending order: mask 0b1001 visits
  // joint 0, then joint 3.
  for (uint32_t mask = leaf.top_mask; mask != 0; mask &= mask - 1) {
    const int k = __builtin_ctz(mask);
    const size_t n = counts_[k]++;
    x_[k][n] = px + leaf.x[k];
    y_[k][n] = py + leaf.y[k];
    z_[k][n] = pz + leaf.z[k];
    if (weight_ != nullptr) weight_[k][n] = leaf.weight[k];
  }
}

__attribute__((target("avx512f"))) void VoteWriter::Add(float px, float py, float pz,
                                                        const FlatForest::Leaf& leaf) {
  if (!wide_) {
    AddPlainly(px, py, pz, leaf);
    return;
  }
  // The masked loads read only the leaf's first kTopJointNum floats and zero the other lanes.
  // Offsets of votes that are not kept are added too; the mask stored with the row drops them in
  // FlushRows.
  constexpr __mmask16 kJoints = static_cast<__mmask16>((1u << kTopJointNum) - 1u);
  const size_t r = rows_;
  _mm512_store_ps(row_x_[r], _mm512_add_ps(_mm512_set1_ps(px), _mm512_maskz_loadu_ps(kJoints, leaf.x)));
  _mm512_store_ps(row_y_[r], _mm512_add_ps(_mm512_set1_ps(py), _mm512_maskz_loadu_ps(kJoints, leaf.y)));
  _mm512_store_ps(row_z_[r], _mm512_add_ps(_mm512_set1_ps(pz), _mm512_maskz_loadu_ps(kJoints, leaf.z)));
  row_mask_[r] = leaf.top_mask;
  // Flushing as soon as the block is full keeps rows_ below kRows between calls, so the next row
  // index is in range.
  if (++rows_ == kRows) FlushRows();
}

void VoteWriter::Flush() {
  // On the wide path the arrays and counts lag behind Add until this runs. A second call, such as
  // the destructor's, finds no rows and does nothing.
  if (rows_ > 0) FlushRows();
}

namespace {

// The first kTopJointNum columns of the sixteen rows m[0 .. 15]: lane r of
// out[k] is m[r][k].
__attribute__((target("avx512f"), always_inline)) inline void Columns(const float (*m)[16], __m512* out) {
  // A transpose in three stages: rows are interleaved in pairs, then in fours, and last whole
  // 128-bit lanes are moved to join the row groups.
  __m512 a[16], b[16];
  for (int i = 0; i < 16; i += 2) {
    // In each 128-bit lane l, columns 4l .. 4l + 3 of rows i and i + 1 interleaved.
    b[i] = _mm512_unpacklo_ps(_mm512_load_ps(m[i]), _mm512_load_ps(m[i + 1]));
    b[i + 1] = _mm512_unpackhi_ps(_mm512_load_ps(m[i]), _mm512_load_ps(m[i + 1]));
  }
  for (int q = 0; q < 4; ++q) {
    // a[4q + c], lane l: column 4l + c of rows 4q .. 4q + 3.
    const __m512d lo01 = _mm512_castps_pd(b[4 * q]), lo23 = _mm512_castps_pd(b[4 * q + 2]);
    const __m512d hi01 = _mm512_castps_pd(b[4 * q + 1]), hi23 = _mm512_castps_pd(b[4 * q + 3]);
    a[4 * q + 0] = _mm512_castpd_ps(_mm512_unpacklo_pd(lo01, lo23));
    a[4 * q + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(lo01, lo23));
    a[4 * q + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(hi01, hi23));
    a[4 * q + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(hi01, hi23));
  }
  for (int c = 0; c < 4; ++c) {
    // The four row groups of columns c, 4 + c, 8 + c (and 12 + c) brought together.
    const __m512 even01 = _mm512_shuffle_f32x4(a[c], a[4 + c], _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 odd01 = _mm512_shuffle_f32x4(a[c], a[4 + c], _MM_SHUFFLE(3, 1, 3, 1));
    const __m512 even23 = _mm512_shuffle_f32x4(a[8 + c], a[12 + c], _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 odd23 = _mm512_shuffle_f32x4(a[8 + c], a[12 + c], _MM_SHUFFLE(3, 1, 3, 1));
    // even01 holds lanes 0 and 2 of a[c], then of a[4 + c]. Taking lanes 0 and 2 of even01 and
    // even23 thus gives column c for rows 0 to 15, and lanes 1 and 3 give column 8 + c.
    out[c] = _mm512_shuffle_f32x4(even01, even23, _MM_SHUFFLE(2, 0, 2, 0));
    out[4 + c] = _mm512_shuffle_f32x4(odd01, odd23, _MM_SHUFFLE(2, 0, 2, 0));
    out[8 + c] = _mm512_shuffle_f32x4(even01, even23, _MM_SHUFFLE(3, 1, 3, 1));
    if (12 + c < kTopJointNum) out[12 + c] = _mm512_shuffle_f32x4(odd01, odd23, _MM_SHUFFLE(3, 1, 3, 1));
  }
}

// Appends the lanes `keep` selects, in lane order, at out (sixteen floats
// are written whatever the count).
__attribute__((target("avx512f"), always_inline)) inline void Append(__mmask16 keep, __m512 values, float* out) {
  // Compressing packs the kept lanes to the front: keep 0b101 puts lanes 0 and 2 into out[0] and
  // out[1]. The zeros behind them lie past the count, so the next append overwrites them, and at
  // the array's end they need the kPad room.
  _mm512_storeu_ps(out, keep == 0xFFFF ? values : _mm512_maskz_compress_ps(keep, values));
}

}  // namespace

__attribute__((target("avx512f"))) void VoteWriter::FlushRows() {
  __m512 columns_x[16], columns_y[16], columns_z[16];
  Columns(row_x_, columns_x);
  Columns(row_y_, columns_y);
  Columns(row_z_, columns_z);
  const __m512i masks = _mm512_load_si512(row_mask_);
  // In a partial block the rows from rows_ on may still hold leaves of an earlier block; with 3
  // rows held, the mask 0b111 shuts those out.
  const __mmask16 rows = static_cast<__mmask16>(rows_ == kRows ? 0xFFFFu : (1u << rows_) - 1u);
  for (int k = 0; k < kTopJointNum; ++k) {
    // Bit r is set when leaf r keeps its vote for joint k, so lane order is leaf order.
    const __mmask16 keep = _mm512_test_epi32_mask(masks, _mm512_set1_epi32(1 << k)) & rows;
    const size_t n = counts_[k];
    Append(keep, columns_x[k], x_[k] + n);
    Append(keep, columns_y[k], y_[k] + n);
    Append(keep, columns_z[k], z_[k] + n);
    // Advanced after all three appends, so a vote's x, y and z share one index.
    counts_[k] = n + static_cast<size_t>(__builtin_popcount(keep));
  }
  rows_ = 0;
}
