// AVX-512 bodies of the dense 3- to 5-qubit gate drivers (kernel and driver
// in DenseBlockKernel.h). This unit is compiled with the AVX-512 flags and
// entered only after the run-time CPU check; its helpers stay in an
// anonymous namespace (see CPUAvx2_avx2.cpp for why).
//
// Lane layout. A group of 2^L amplitudes is loaded as two 512-bit halves
// (lo: offsets 0 .. 2^(L-1) - 1, hi: the rest) and split into a real and an
// imaginary register by in-lane unpacks and shuffles, which work on each
// 128-bit quarter:
//   double (L = 3): lane p holds offset (p >> 1) | (p & 1) << 2;
//   float  (L = 4): lane p = 4 q + j holds offset
//                   (j & 1) | q << 1 | (j >> 1) << 3.
// The store's unpacks invert this exactly. Both maps permute the bits of the
// lane number, so XOR-ing offsets by m is XOR-ing lanes by lane(m).
#include "Core/QuantumMachine/CPUQVM/CPUAvx512.h"

// GCC 12's unmasked 512-bit unpacks and permutes pass a deliberately
// undefined source register to their masked builtins, which
// -Wuninitialized and -Wmaybe-uninitialized report once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>

#include "Core/QuantumMachine/CPUQVM/DenseBlockDrivers.h"
#include "Core/QuantumMachine/CPUQVM/DenseBlockKernel.h"

namespace {

template <typename T>
struct Lanes;

template <>
struct Lanes<double> {
    using T = double;
    using reg = __m512d;
    using index = __m512i;
    static constexpr int bits = 3;
    static constexpr int width = 8;
    // Sixteen accumulators, two inputs and two coefficients of 32 registers.
    static constexpr int rows = 8;
    static constexpr int offset(int p) { return (p >> 1) | ((p & 1) << 2); }
    static constexpr int lane(int o) { return ((o & 3) << 1) | ((o >> 2) & 1); }

    static reg loadu(const std::complex<double>* p) { return _mm512_loadu_pd(reinterpret_cast<const double*>(p)); }
    static void storeu(std::complex<double>* p, reg x) { _mm512_storeu_pd(reinterpret_cast<double*>(p), x); }
    static void split(reg a, reg b, reg& re, reg& im) {
        re = _mm512_unpacklo_pd(a, b);
        im = _mm512_unpackhi_pd(a, b);
    }
    static void join(reg re, reg im, reg& a, reg& b) {
        a = _mm512_unpacklo_pd(re, im);
        b = _mm512_unpackhi_pd(re, im);
    }
    static reg broadcast(const double* p) { return _mm512_set1_pd(*p); }
    static reg load_aligned(const double* p) { return _mm512_load_pd(p); }
    static index xor_index(int m) {
        return _mm512_xor_si512(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(m));
    }
    static reg permute(reg x, index i) { return _mm512_permutexvar_pd(i, x); }
    static reg zero() { return _mm512_setzero_pd(); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg fmadd(reg a, reg b, reg c) { return _mm512_fmadd_pd(a, b, c); }
    static reg fnmadd(reg a, reg b, reg c) { return _mm512_fnmadd_pd(a, b, c); }
};

template <>
struct Lanes<float> {
    using T = float;
    using reg = __m512;
    using index = __m512i;
    static constexpr int bits = 4;
    static constexpr int width = 16;
    static constexpr int rows = 8;
    static constexpr int offset(int p) { return (p & 1) | (((p >> 2) & 3) << 1) | (((p >> 1) & 1) << 3); }
    static constexpr int lane(int o) { return (o & 1) | (((o >> 3) & 1) << 1) | (((o >> 1) & 3) << 2); }

    static reg loadu(const std::complex<float>* p) { return _mm512_loadu_ps(reinterpret_cast<const float*>(p)); }
    static void storeu(std::complex<float>* p, reg x) { _mm512_storeu_ps(reinterpret_cast<float*>(p), x); }
    static void split(reg a, reg b, reg& re, reg& im) {
        re = _mm512_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm512_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void join(reg re, reg im, reg& a, reg& b) {
        a = _mm512_unpacklo_ps(re, im);
        b = _mm512_unpackhi_ps(re, im);
    }
    static reg broadcast(const float* p) { return _mm512_set1_ps(*p); }
    static reg load_aligned(const float* p) { return _mm512_load_ps(p); }
    static index xor_index(int m) {
        return _mm512_xor_si512(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                _mm512_set1_epi32(m));
    }
    static reg permute(reg x, index i) { return _mm512_permutexvar_ps(i, x); }
    static reg zero() { return _mm512_setzero_ps(); }
    static reg add(reg a, reg b) { return _mm512_add_ps(a, b); }
    static reg fmadd(reg a, reg b, reg c) { return _mm512_fmadd_ps(a, b, c); }
    static reg fnmadd(reg a, reg b, reg c) { return _mm512_fnmadd_ps(a, b, c); }
};

static_assert(Lanes<double>::lane(Lanes<double>::offset(5)) == 5 && Lanes<double>::offset(Lanes<double>::lane(6)) == 6);
static_assert(Lanes<float>::lane(Lanes<float>::offset(13)) == 13 && Lanes<float>::offset(Lanes<float>::lane(6)) == 6);

}  // namespace

namespace Veltra3 {

VELTRA_DENSE_BLOCK_DRIVERS(CPUAvx512, avx512)

}  // namespace Veltra3
