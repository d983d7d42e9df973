// AVX2/FMA bodies of the dense 3- to 5-qubit gate drivers.
//
// This whole unit is compiled with -mavx2 -mfma and entered only after the
// run-time CPU check. Any inline function or template it shares with portable
// units could be emitted here as a weak AVX2 copy that the linker might pick
// for everyone, so this unit keeps its helpers in an anonymous namespace and
// avoids out-of-line library templates (no std::sort, no vector growth).
//
// Lane layout. A group of 2^L amplitudes is loaded as two 256-bit halves and
// split into a real and an imaginary register with in-lane shuffles only.
// That leaves physical lane p holding the amplitude at offset sigma(p) of the
// group, where sigma swaps two bits of the lane number (bits 0 and 1 for
// double, 1 and 2 for float); the store shuffles invert it exactly. sigma is
// a bit permutation, so it commutes with XOR: XOR-ing offsets by m is
// XOR-ing lanes by sigma(m).
//
// The kernel and driver themselves are DenseBlockKernel.h, shared with the
// AVX-512 family.
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "Core/QuantumMachine/CPUQVM/DenseBlockDrivers.h"
#include "Core/QuantumMachine/CPUQVM/DenseBlockKernel.h"

namespace {

template <typename T>
struct Lanes;

template <>
struct Lanes<double> {
    using T = double;
    using reg = __m256d;
    using index = __m256i;
    static constexpr int bits = 2;
    static constexpr int width = 4;
    // Eight accumulators, two inputs and two coefficients in 16 registers.
    static constexpr int rows = 4;
    static constexpr int sigma(int p) { return ((p & 1) << 1) | ((p >> 1) & 1); }
    static constexpr int offset(int p) { return sigma(p); }
    static constexpr int lane(int o) { return sigma(o); }

    static reg loadu(const std::complex<double>* p) { return _mm256_loadu_pd(reinterpret_cast<const double*>(p)); }
    static void storeu(std::complex<double>* p, reg x) { _mm256_storeu_pd(reinterpret_cast<double*>(p), x); }
    // a: amplitudes 0, 1 of the group; b: amplitudes 2, 3.
    static void split(reg a, reg b, reg& re, reg& im) {
        re = _mm256_unpacklo_pd(a, b);
        im = _mm256_unpackhi_pd(a, b);
    }
    static void join(reg re, reg im, reg& a, reg& b) {
        a = _mm256_unpacklo_pd(re, im);
        b = _mm256_unpackhi_pd(re, im);
    }
    static reg broadcast(const double* p) { return _mm256_broadcast_sd(p); }
    static reg load_aligned(const double* p) { return _mm256_load_pd(p); }
    // Index vector for permutevar8x32 that sends lane p to lane p ^ m.
    static __m256i xor_index(int m) {
        alignas(32) static const int32_t table[4][8] = {{0, 1, 2, 3, 4, 5, 6, 7},
                                                        {2, 3, 0, 1, 6, 7, 4, 5},
                                                        {4, 5, 6, 7, 0, 1, 2, 3},
                                                        {6, 7, 4, 5, 2, 3, 0, 1}};
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(table[m]));
    }
    static reg permute(reg x, __m256i index) {
        return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(x), index));
    }
    static reg zero() { return _mm256_setzero_pd(); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg fmadd(reg a, reg b, reg c) { return _mm256_fmadd_pd(a, b, c); }
    static reg fnmadd(reg a, reg b, reg c) { return _mm256_fnmadd_pd(a, b, c); }
};

template <>
struct Lanes<float> {
    using T = float;
    using reg = __m256;
    using index = __m256i;
    static constexpr int bits = 3;
    static constexpr int width = 8;
    static constexpr int rows = 4;
    static constexpr int sigma(int p) { return (p & 1) | ((p & 2) << 1) | ((p & 4) >> 1); }
    static constexpr int offset(int p) { return sigma(p); }
    static constexpr int lane(int o) { return sigma(o); }

    static reg loadu(const std::complex<float>* p) { return _mm256_loadu_ps(reinterpret_cast<const float*>(p)); }
    static void storeu(std::complex<float>* p, reg x) { _mm256_storeu_ps(reinterpret_cast<float*>(p), x); }
    // a: amplitudes 0..3 of the group; b: amplitudes 4..7.
    static void split(reg a, reg b, reg& re, reg& im) {
        re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void join(reg re, reg im, reg& a, reg& b) {
        a = _mm256_unpacklo_ps(re, im);
        b = _mm256_unpackhi_ps(re, im);
    }
    static reg broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static reg load_aligned(const float* p) { return _mm256_load_ps(p); }
    static __m256i xor_index(int m) {
        alignas(32) static const int32_t table[8][8] = {
            {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 3, 2, 5, 4, 7, 6}, {2, 3, 0, 1, 6, 7, 4, 5},
            {3, 2, 1, 0, 7, 6, 5, 4}, {4, 5, 6, 7, 0, 1, 2, 3}, {5, 4, 7, 6, 1, 0, 3, 2},
            {6, 7, 4, 5, 2, 3, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(table[m]));
    }
    static reg permute(reg x, __m256i index) { return _mm256_permutevar8x32_ps(x, index); }
    static reg zero() { return _mm256_setzero_ps(); }
    static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    static reg fmadd(reg a, reg b, reg c) { return _mm256_fmadd_ps(a, b, c); }
    static reg fnmadd(reg a, reg b, reg c) { return _mm256_fnmadd_ps(a, b, c); }
};

// One call of the block kernel, as the public block-kernel members make it.
template <typename Ln, int K, int C>
void run_one_call(const typename Ln::T* matrix, const std::vector<size_t>& targets, long base,
                  std::complex<typename Ln::T>* state) {
    typename Ln::index index[1 << C];
    dense_blocks::xor_indices<Ln, C>(targets.data(), index);
    long start[1 << (K - C)];
    dense_blocks::group_offsets<K, C>(targets.data(), start);
    dense_blocks::block_kernel<Ln, K, C>(matrix, start, dense_blocks::Contiguous<Ln>{state + base}, index);
}

}  // namespace

template <int K>
void _qoracle_internal_calc1_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag) {
    run_one_call<Lanes<double>, K, 2>(matrix, targets, base, real.state);
}
template <int K>
void _qoracle_internal_calc2_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag) {
    run_one_call<Lanes<double>, K, 1>(matrix, targets, base, real.state);
}
template <int K>
void _qoracle_internal_calc3_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag) {
    run_one_call<Lanes<double>, K, 0>(matrix, targets, base, real.state);
}
template <int K>
void _qoracle_internal_calc1_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    run_one_call<Lanes<float>, K, 3>(matrix, targets, base, real.state);
}
template <int K>
void _qoracle_internal_calc2_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    run_one_call<Lanes<float>, K, 2>(matrix, targets, base, real.state);
}
template <int K>
void _qoracle_internal_calc3_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    run_one_call<Lanes<float>, K, 1>(matrix, targets, base, real.state);
}
template <int K>
void _qoracle_internal_calc4_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    run_one_call<Lanes<float>, K, 0>(matrix, targets, base, real.state);
}

#define VELTRA_INSTANTIATE_BLOCK_KERNELS(K)                                                                     \
    template void _qoracle_internal_calc1_double<K>(const double*, std::vector<size_t>&, long,                 \
                                                    RealStat<double>&, ImagStat<double>&);                     \
    template void _qoracle_internal_calc2_double<K>(const double*, std::vector<size_t>&, long,                 \
                                                    RealStat<double>&, ImagStat<double>&);                     \
    template void _qoracle_internal_calc3_double<K>(const double*, std::vector<size_t>&, long,                 \
                                                    RealStat<double>&, ImagStat<double>&);                     \
    template void _qoracle_internal_calc1_float<K>(const float*, std::vector<size_t>&, long, RealStat<float>&, \
                                                   ImagStat<float>&);                                          \
    template void _qoracle_internal_calc2_float<K>(const float*, std::vector<size_t>&, long, RealStat<float>&, \
                                                   ImagStat<float>&);                                          \
    template void _qoracle_internal_calc3_float<K>(const float*, std::vector<size_t>&, long, RealStat<float>&, \
                                                   ImagStat<float>&);                                          \
    template void _qoracle_internal_calc4_float<K>(const float*, std::vector<size_t>&, long, RealStat<float>&, \
                                                   ImagStat<float>&);
VELTRA_INSTANTIATE_BLOCK_KERNELS(3)
VELTRA_INSTANTIATE_BLOCK_KERNELS(4)
VELTRA_INSTANTIATE_BLOCK_KERNELS(5)
#undef VELTRA_INSTANTIATE_BLOCK_KERNELS

namespace Veltra3 {

VELTRA_DENSE_BLOCK_DRIVERS(CPUAvx2, avx2)

}  // namespace Veltra3
