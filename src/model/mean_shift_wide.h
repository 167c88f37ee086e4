// The per-step kernels of the joint search on AVX-512, sixteen votes per
// turn: packing a window's neighbours, their kernel weights, and a bound that
// settles most narrowing steps without exact sums. Every value the search
// keeps is computed with the same single operations as the plain search (no
// fused multiply-add, explicit round-to-nearest), so the results are the same
// bits; only the bound works from approximations, and allows for them.
#ifndef MOUSE_POSE_MODEL_MEAN_SHIFT_WIDE_H_
#define MOUSE_POSE_MODEL_MEAN_SHIFT_WIDE_H_

#include <cstddef>

namespace mean_shift_wide {

// Room the output arrays need beyond their count: writes go sixteen at a time.
constexpr size_t kPad = 16;

// True when the processor has AVX-512.
bool Available();

// Copies the candidates whose squared distance from (ex, ey, ez), computed as
// (dx*dx + dy*dy) + dz*dz, is below h into nx, ny, nz (with the distance in
// nd), in candidate order; returns how many.
size_t CollectNeighbours(const float* x, const float* y, const float* z, size_t count, float ex, float ey,
                         float ez, float h, float* nx, float* ny, float* nz, float* nd);

// The same packing when the candidates' squared distances d are known (est
// has not moved since they were computed): keeps those with d below h. May
// run in place (the outputs being the inputs).
size_t FilterNeighbours(const float* x, const float* y, const float* z, const float* d, size_t count, float h,
                        float* nx, float* ny, float* nz, float* nd);

// How many of the squared distances d[0 .. count) are below h.
size_t CountInside(const float* d, size_t count, float h);

// The functions below take `count` candidates with their squared distances
// d from est; those with d below h are the step's neighbours, the others
// play no part.

// The exact sums of a step: with w = expf(-d / h) for the neighbours, the
// float sums of w * x, w * y and w * z taken left to right in candidate
// order, as the plain search adds them, and the weight total in double (for
// up to 2^28 weights in [e^-1, 1] it is exact whatever the order, so it
// equals the left-to-right total). Candidates outside the window add +0,
// which leaves a sum that started at +0 as it was.
struct ExactSums {
  float x, y, z;
  double total;
};
ExactSums WeightedSums(const float* x, const float* y, const float* z, const float* d, size_t count, float h);

// True when the step at (ex, ey, ez) with window h certainly narrows the
// window, i.e. the shift it computes in single precision is certainly
// shorter than 1. Works from approximate weights and bounds every rounding of
// the exact computation (weights, left-to-right sums, mean, shift, length);
// false when that cannot be shown. Also counts the neighbours into
// *neighbours.
bool ShiftSurelyShort(const float* x, const float* y, const float* z, const float* d, size_t count, float h,
                      float ex, float ey, float ez, size_t* neighbours);

// The bound for two windows around the same est at once, h and h_next (the
// window a narrowing step leads to), from one pass over the candidates: each
// result is the one ShiftSurelyShort gives for its window.
struct BoundResult {
  bool surely_short;
  size_t neighbours;
};
void ShiftSurelyShortTwice(const float* x, const float* y, const float* z, const float* d, size_t count, float h,
                           float h_next, float ex, float ey, float ez, BoundResult* now, BoundResult* next);

}  // namespace mean_shift_wide

#endif  // MOUSE_POSE_MODEL_MEAN_SHIFT_WIDE_H_
