// <immintrin.h> for the project's vector kernels, without GCC's false
// uninitialised-value warnings: its AVX-512 intrinsics start their results
// from a deliberately undefined vector (_mm512_undefined_*), which the
// compiler then reports wherever they are inlined. The warnings stay on for
// every other line; this header must come before anything else that pulls in
// the intrinsics, so each kernel source includes it first.
#ifndef MOUSE_POSE_MODEL_SIMD_H_
#define MOUSE_POSE_MODEL_SIMD_H_

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#endif  // MOUSE_POSE_MODEL_SIMD_H_
