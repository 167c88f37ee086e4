// The AVX-512 steps of the batched expf, for kernels that compute kernel
// weights on the way instead of in a separate pass. Only code compiled for
// AVX-512 includes this, and only after kernel_exp::PathAvailable(kAvx512)
// has confirmed that these steps agree with the library on this machine.
#ifndef MOUSE_POSE_MODEL_KERNEL_EXP_AVX512_H_
#define MOUSE_POSE_MODEL_KERNEL_EXP_AVX512_H_

#include "model/simd.h"

#include <cstdint>

namespace kernel_exp {

constexpr int kTableBits = 5;
constexpr int kTableSize = 1 << kTableBits;
constexpr double kShift = 0x1.8p+52;                          // rounds to an integer in the last bits
constexpr double kInvLn2N = 0x1.71547652b82fep+0 * kTableSize;  // 32 / ln 2
constexpr double kPoly0 = 0x1.c6af84b912394p-5 / (kTableSize * kTableSize * kTableSize);
constexpr double kPoly1 = 0x1.ebfce50fac4f3p-3 / (kTableSize * kTableSize);
constexpr double kPoly2 = 0x1.62e42ff0c52d6p-1 / kTableSize;

// tab[i] = bits(2^(i/32)) - (i << 47): adding k << 47 to the entry of k % 32
// gives the bits of 2^(k/32).
const uint64_t* TableBits();

// The table and constants, held in registers across a loop.
struct ExpAvx512 {
  __attribute__((target("avx512f"), always_inline)) ExpAvx512() {
    const long long* tab = reinterpret_cast<const long long*>(TableBits());
    tab0 = _mm512_loadu_si512(tab);
    tab1 = _mm512_loadu_si512(tab + 8);
    tab2 = _mm512_loadu_si512(tab + 16);
    tab3 = _mm512_loadu_si512(tab + 24);
  }

  // expf of eight arguments in (-88, 0], as the library computes it: kd and
  // r from one fused x * 32/ln2 each, the polynomial by fused steps, one
  // rounding to float at the end.
  __attribute__((target("avx512f"), always_inline)) __m256 Exp8(__m256 xf) const {
    const __m512d xd = _mm512_cvtps_pd(xf);
    const __m512d inv_ln2n = _mm512_set1_pd(kInvLn2N);
    const __m512d shift = _mm512_set1_pd(kShift);
    const __m512d kd = _mm512_fmadd_pd(xd, inv_ln2n, shift);
    const __m512i ki = _mm512_castpd_si512(kd);
    const __m512d r = _mm512_fmsub_pd(xd, inv_ln2n, _mm512_sub_pd(kd, shift));
    const __m512i low_half = _mm512_permutex2var_epi64(tab0, ki, tab1);
    const __m512i high_half = _mm512_permutex2var_epi64(tab2, ki, tab3);
    const __m512i entry =
        _mm512_mask_blend_epi64(_mm512_test_epi64_mask(ki, _mm512_set1_epi64(16)), low_half, high_half);
    const __m512d s = _mm512_castsi512_pd(_mm512_add_epi64(entry, _mm512_slli_epi64(ki, 52 - kTableBits)));
    const __m512d p = _mm512_fmadd_pd(_mm512_set1_pd(kPoly0), r, _mm512_set1_pd(kPoly1));
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_fmadd_pd(_mm512_set1_pd(kPoly2), r, _mm512_set1_pd(1.0));
    y = _mm512_fmadd_pd(p, r2, y);
    y = _mm512_mul_pd(y, s);
    return _mm512_cvtpd_ps(y);
  }

  // The same for sixteen arguments.
  __attribute__((target("avx512f"), always_inline)) __m512 Exp16(__m512 x) const {
    const __m256 low = Exp8(_mm512_castps512_ps256(x));
    const __m256 high = Exp8(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)));
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
  }

  __m512i tab0, tab1, tab2, tab3;
};

}  // namespace kernel_exp

#endif  // MOUSE_POSE_MODEL_KERNEL_EXP_AVX512_H_
