// The per-step kernels of the joint search on AVX-512: collecting a window's
// neighbours and making their summands, sixteen votes per turn. Every value
// is computed with the same single operations as the plain search (no fused
// multiply-add, explicit round-to-nearest), so the results are the same bits.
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

// For n neighbours: the kernel weights w = expf(-d / h) and the summands
// w * x, w * y, w * z (into tx, ty, tz); returns the weight total. The total
// of up to 2^28 weights in [e^-1, 1] is exact in double whatever the order,
// so it equals the left-to-right total.
double Summands(const float* nx, const float* ny, const float* nz, const float* nd, size_t n, float h,
                float* arg, float* w, float* tx, float* ty, float* tz);

// True when the step at (ex, ey, ez) with window h over these n neighbours
// (n >= 9) certainly narrows the window, i.e. the shift the step computes in
// single precision is certainly shorter than 1. Works from approximate
// weights and bounds every rounding of the exact computation (weights,
// left-to-right sums, mean, shift, length); false when that cannot be shown.
bool ShiftSurelyShort(const float* nx, const float* ny, const float* nz, const float* nd, size_t n, float h,
                      float ex, float ey, float ez);

}  // namespace mean_shift_wide

#endif  // MOUSE_POSE_MODEL_MEAN_SHIFT_WIDE_H_
