// Kernel weights of the joint search, many at a time: expf(x) for a batch of
// arguments, bit-identical to the C library's expf. The library computes expf
// in double precision from a 32-entry table of 2^(i/32) and a cubic
// polynomial, then rounds once to float; the batch form runs the same steps
// four (AVX2) or eight (AVX-512) lanes at a time. A fast form is used only
// after it has been checked against the library's expf on this machine;
// otherwise the batch simply calls expf.
#ifndef MOUSE_POSE_MODEL_KERNEL_EXP_H_
#define MOUSE_POSE_MODEL_KERNEL_EXP_H_

#include <cstddef>

namespace kernel_exp {

// out[i] = expf(x[i]) for i < n.
void ExpBatch(const float* x, float* out, size_t n);

// The ways ExpBatch can run: the library call per value, or the table
// method four (AVX2) or eight (AVX-512) lanes at a time.
enum class ExpPath { kLibrary, kAvx2, kAvx512 };

// True when this processor has the path and it agreed with the library.
bool PathAvailable(ExpPath path);
// The path ExpBatch takes: the widest available one.
ExpPath ActivePath();
// ExpBatch on a given available path (tests compare them all).
void ExpBatchOn(ExpPath path, const float* x, float* out, size_t n);

// The scalar form of the table method, for arguments in (-88, 0].
float ExpTableMethod(float x);

// True when the batch form uses the vector path (checked and supported).
bool VectorPathActive();

}  // namespace kernel_exp

#endif  // MOUSE_POSE_MODEL_KERNEL_EXP_H_
