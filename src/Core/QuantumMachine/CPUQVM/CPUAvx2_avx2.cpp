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
// Algorithm of one kernel call (c targets below L, g = 2^(k-c) groups):
// input group h holds, in the lane with offset o, local index
// (h << c) | loc(o) of the block that o's non-target bits select, loc(o)
// being the target bits of o packed into c bits. For every d in [0, 2^c) the
// copy X(h, d) = group h with lanes XOR-ed by the offset mask of d holds in
// lane o the local index (h << c) | (loc(o) ^ d) of the same block, so
//   out(r, o) = sum over h, d of  A(r, h, d)[o] * X(h, d)[o],
//   A(r, h, d)[o] = M[(r << c) | loc(o)][(h << c) | (loc(o) ^ d)],
// in every lane at once: 4^k / 2^c complex multiply-adds per call, all lanes
// useful. With c = 0 the coefficient is the matrix entry broadcast; with
// c > 0 the driver builds the per-lane table A once per gate.
#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

namespace {

template <typename T>
struct Lanes;

template <>
struct Lanes<double> {
    using reg = __m256d;
    static constexpr int bits = 2;
    static constexpr int width = 4;
    static constexpr int sigma(int p) { return ((p & 1) << 1) | ((p >> 1) & 1); }

    // lo: amplitudes 0, 1 of the group; hi: amplitudes 2, 3.
    static void load(const std::complex<double>* lo, const std::complex<double>* hi, reg& re, reg& im) {
        const reg a = _mm256_loadu_pd(reinterpret_cast<const double*>(lo));
        const reg b = _mm256_loadu_pd(reinterpret_cast<const double*>(hi));
        re = _mm256_unpacklo_pd(a, b);
        im = _mm256_unpackhi_pd(a, b);
    }
    static void store(std::complex<double>* lo, std::complex<double>* hi, reg re, reg im) {
        _mm256_storeu_pd(reinterpret_cast<double*>(lo), _mm256_unpacklo_pd(re, im));
        _mm256_storeu_pd(reinterpret_cast<double*>(hi), _mm256_unpackhi_pd(re, im));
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
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg fmadd(reg a, reg b, reg c) { return _mm256_fmadd_pd(a, b, c); }
    static reg fnmadd(reg a, reg b, reg c) { return _mm256_fnmadd_pd(a, b, c); }
};

template <>
struct Lanes<float> {
    using reg = __m256;
    static constexpr int bits = 3;
    static constexpr int width = 8;
    static constexpr int sigma(int p) { return (p & 1) | ((p & 2) << 1) | ((p & 4) >> 1); }

    // lo: amplitudes 0..3 of the group; hi: amplitudes 4..7.
    static void load(const std::complex<float>* lo, const std::complex<float>* hi, reg& re, reg& im) {
        const reg a = _mm256_loadu_ps(reinterpret_cast<const float*>(lo));
        const reg b = _mm256_loadu_ps(reinterpret_cast<const float*>(hi));
        re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void store(std::complex<float>* lo, std::complex<float>* hi, reg re, reg im) {
        _mm256_storeu_ps(reinterpret_cast<float*>(lo), _mm256_unpacklo_ps(re, im));
        _mm256_storeu_ps(reinterpret_cast<float*>(hi), _mm256_unpackhi_ps(re, im));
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
    static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
    static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    static reg fmadd(reg a, reg b, reg c) { return _mm256_fmadd_ps(a, b, c); }
    static reg fnmadd(reg a, reg b, reg c) { return _mm256_fnmadd_ps(a, b, c); }
};

// Packs the bits of `offset` at the low target positions t_0..t_(C-1) into
// bits 0..C-1.
template <int C>
inline int local_low_bits(int offset, const size_t* targets) {
    int u = 0;
    for (int i = 0; i < C; ++i) u |= ((offset >> targets[i]) & 1) << i;
    return u;
}

// One kernel call: the s = 2^(L-C) blocks starting at `base`. `coef` is the
// interleaved row-major matrix when C = 0, else the lane table of
// build_lane_table. The targets are ascending and the C smallest lie below L.
template <typename T, int K, int C>
inline void block_kernel(const T* coef, const std::vector<size_t>& targets, long base, RealStat<T>& real,
                         ImagStat<T>& imag) {
    using Ln = Lanes<T>;
    using reg = typename Ln::reg;
    constexpr int W = Ln::width;
    constexpr int groups = 1 << (K - C);
    constexpr int copies = 1 << C;
    constexpr int inputs = groups * copies;
    // Output groups accumulated together, and partial sums per output: eight
    // accumulators, two inputs and two coefficients fit in the 16 registers.
    constexpr int rows = groups < 4 ? groups : 4;
    constexpr int parts = 4 / rows;
    const size_t* t = targets.data();

    long start[groups];
    start[0] = base;
    for (int h = 1; h < groups; ++h) start[h] = start[h & (h - 1)] + (1L << t[C + __builtin_ctz(h)]);

    reg xr[inputs];
    reg xi[inputs];
    __m256i index[copies];
    if constexpr (C > 0) {
        int lane_mask[C];
        for (int i = 0; i < C; ++i) lane_mask[i] = Ln::sigma(1 << t[i]);
        for (int d = 0; d < copies; ++d) {
            int m = 0;
            for (int i = 0; i < C; ++i) m ^= ((d >> i) & 1) ? lane_mask[i] : 0;
            index[d] = Ln::xor_index(m);
        }
    }
    // Every input is read before any output is written.
    for (int h = 0; h < groups; ++h) {
        Ln::load(real.state + start[h], imag.state + start[h] + W / 2, xr[h * copies], xi[h * copies]);
        for (int d = 1; d < copies; ++d) {
            xr[h * copies + d] = Ln::permute(xr[h * copies], index[d]);
            xi[h * copies + d] = Ln::permute(xi[h * copies], index[d]);
        }
    }

    // Coefficient of output group r and input copy x, broadcast or per lane.
    auto coefficient = [coef](int r, int x, reg& cr, reg& ci) {
        if constexpr (C == 0) {
            const T* e = coef + 2 * (r * inputs + x);
            cr = Ln::broadcast(e);
            ci = Ln::broadcast(e + 1);
        } else {
            const T* e = coef + 2 * W * (r * inputs + x);
            cr = Ln::load_aligned(e);
            ci = Ln::load_aligned(e + W);
        }
    };

    for (int r0 = 0; r0 < groups; r0 += rows) {
        // Partial sums per output: input x goes to sum x % parts, so that
        // eight independent fused chains are in flight whatever `rows` is.
        reg ar[parts][rows];
        reg ai[parts][rows];
#pragma GCC unroll 4
        for (int x = 0; x < parts; ++x) {
#pragma GCC unroll 4
            for (int j = 0; j < rows; ++j) {
                reg cr;
                reg ci;
                coefficient(r0 + j, x, cr, ci);
                ar[x][j] = Ln::fnmadd(ci, xi[x], Ln::mul(cr, xr[x]));
                ai[x][j] = Ln::fmadd(cr, xi[x], Ln::mul(ci, xr[x]));
            }
        }
#pragma GCC unroll 2
        for (int x0 = parts; x0 < inputs; x0 += parts) {
#pragma GCC unroll 4
            for (int p = 0; p < parts; ++p) {
                const reg vr = xr[x0 + p];
                const reg vi = xi[x0 + p];
#pragma GCC unroll 4
                for (int j = 0; j < rows; ++j) {
                    reg cr;
                    reg ci;
                    coefficient(r0 + j, x0 + p, cr, ci);
                    ar[p][j] = Ln::fnmadd(ci, vi, Ln::fmadd(cr, vr, ar[p][j]));
                    ai[p][j] = Ln::fmadd(cr, vi, Ln::fmadd(ci, vr, ai[p][j]));
                }
            }
        }
#pragma GCC unroll 4
        for (int p = 1; p < parts; ++p)
#pragma GCC unroll 4
            for (int j = 0; j < rows; ++j) {
                ar[0][j] = Ln::add(ar[0][j], ar[p][j]);
                ai[0][j] = Ln::add(ai[0][j], ai[p][j]);
            }
#pragma GCC unroll 4
        for (int j = 0; j < rows; ++j)
            Ln::store(real.state + start[r0 + j], imag.state + start[r0 + j] + W / 2, ar[0][j], ai[0][j]);
    }
}

// Per-lane coefficients A(r, h, d) (see the top of this file), stored as
// [r][h * 2^C + d] -> W real parts, then W imaginary parts.
template <typename T, int K, int C>
void build_lane_table(const T* matrix, const size_t* targets, T* table) {
    using Ln = Lanes<T>;
    constexpr int W = Ln::width;
    constexpr int D = 1 << K;
    constexpr int groups = 1 << (K - C);
    constexpr int copies = 1 << C;
    for (int r = 0; r < groups; ++r)
        for (int h = 0; h < groups; ++h)
            for (int d = 0; d < copies; ++d) {
                T* e = table + 2 * W * ((r * groups + h) * copies + d);
                for (int p = 0; p < W; ++p) {
                    const int u = local_low_bits<C>(Ln::sigma(p), targets);
                    const int row = (r << C) | u;
                    const int col = (h << C) | (u ^ d);
                    e[p] = matrix[2 * (row * D + col)];
                    e[W + p] = matrix[2 * (row * D + col) + 1];
                }
            }
}

// Runs `kernel` over all blocks: one work item per kernel call, the thread
// count decided by the number of blocks.
template <typename T, int K, int C, auto kernel>
void run_blocks(const T* coef, std::vector<size_t>& targets, long blocks, unsigned long mask, RealStat<T>& real,
                ImagStat<T>& imag) {
    constexpr long per_call = 1L << (Lanes<T>::bits - C);
    Veltra3::parallel_for(blocks / per_call, _omp_thread_num(static_cast<size_t>(blocks) << K), [&](long w) {
        const long base = _insert(targets, K, per_call * w);
        if ((static_cast<unsigned long>(base) & mask) == mask) kernel(coef, targets, base, real, imag);
    });
}

}  // namespace

template <int K>
void _qoracle_internal_calc1_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag) {
    block_kernel<double, K, 2>(matrix, targets, base, real, imag);
}
template <int K>
void _qoracle_internal_calc2_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag) {
    block_kernel<double, K, 1>(matrix, targets, base, real, imag);
}
template <int K>
void _qoracle_internal_calc3_double(const double* matrix, std::vector<size_t>& targets, long base,
                                    RealStat<double>& real, ImagStat<double>& imag) {
    block_kernel<double, K, 0>(matrix, targets, base, real, imag);
}
template <int K>
void _qoracle_internal_calc1_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    block_kernel<float, K, 3>(matrix, targets, base, real, imag);
}
template <int K>
void _qoracle_internal_calc2_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    block_kernel<float, K, 2>(matrix, targets, base, real, imag);
}
template <int K>
void _qoracle_internal_calc3_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    block_kernel<float, K, 1>(matrix, targets, base, real, imag);
}
template <int K>
void _qoracle_internal_calc4_float(const float* matrix, std::vector<size_t>& targets, long base,
                                   RealStat<float>& real, ImagStat<float>& imag) {
    block_kernel<float, K, 0>(matrix, targets, base, real, imag);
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

namespace {

// The kernel family of one precision, by the number of targets below L.
template <typename T, int K, int C>
constexpr auto family_member() {
    if constexpr (std::is_same_v<T, double>) {
        if constexpr (C == 2) return &_qoracle_internal_calc1_double<K>;
        else if constexpr (C == 1) return &_qoracle_internal_calc2_double<K>;
        else return &_qoracle_internal_calc3_double<K>;
    } else {
        if constexpr (C == 3) return &_qoracle_internal_calc1_float<K>;
        else if constexpr (C == 2) return &_qoracle_internal_calc2_float<K>;
        else if constexpr (C == 1) return &_qoracle_internal_calc3_float<K>;
        else return &_qoracle_internal_calc4_float<K>;
    }
}

template <typename T, int K, int C>
void dispatch_low(const T* local, std::vector<size_t>& targets, long blocks, unsigned long mask, RealStat<T>& real,
                  ImagStat<T>& imag) {
    if constexpr (C == 0) {
        run_blocks<T, K, 0, family_member<T, K, 0>()>(local, targets, blocks, mask, real, imag);
    } else {
        constexpr int W = Lanes<T>::width;
        // 4^K / 2^C coefficient vectors of W complex lanes: at most 32 KiB.
        alignas(32) T table[2 * W * (1 << (2 * K - C))];
        build_lane_table<T, K, C>(local, targets.data(), table);
        run_blocks<T, K, C, family_member<T, K, C>()>(table, targets, blocks, mask, real, imag);
    }
}

// One block at a time, each checked against the whole control mask. Used
// only when a control sits below L, where one kernel call would span blocks
// with different control bits.
template <typename T, int K>
void run_single_blocks(const T* local, std::vector<size_t>& targets, long blocks, unsigned long mask,
                       std::complex<T>* state) {
    constexpr int D = 1 << K;
    T* amp = reinterpret_cast<T*>(state);
    Veltra3::parallel_for(blocks, _omp_thread_num(static_cast<size_t>(blocks) << K), [&](long b) {
        const long base = _insert(targets, K, b);
        if ((static_cast<unsigned long>(base) & mask) != mask) return;
        long idx[D];
        T vr[D];
        T vi[D];
        for (int j = 0; j < D; ++j) {
            long x = base;
            for (int i = 0; i < K; ++i) x += ((j >> i) & 1) ? (1L << targets.data()[i]) : 0;
            idx[j] = x;
            vr[j] = amp[2 * x];
            vi[j] = amp[2 * x + 1];
        }
        for (int r = 0; r < D; ++r) {
            T re = 0;
            T im = 0;
            for (int c = 0; c < D; ++c) {
                const T mr = local[2 * (r * D + c)];
                const T mi = local[2 * (r * D + c) + 1];
                re += mr * vr[c] - mi * vi[c];
                im += mr * vi[c] + mi * vr[c];
            }
            amp[2 * idx[r]] = re;
            amp[2 * idx[r] + 1] = im;
        }
    });
}

template <typename T, int K>
void apply_dense(std::complex<T>* state, std::vector<size_t>& targets, const std::vector<std::complex<double>>& matrix,
                 size_t n, const std::vector<size_t>& qubits) {
    constexpr int L = Lanes<T>::bits;
    constexpr int D = 1 << K;
    const long blocks = 1L << (n - K);

    size_t* t = targets.data();
    for (int i = 1; i < K; ++i)
        for (int j = i; j > 0 && t[j - 1] > t[j]; --j) {
            const size_t s = t[j];
            t[j] = t[j - 1];
            t[j - 1] = s;
        }

    RealStat<T> real{state};
    ImagStat<T> imag{state};

    alignas(32) T local[2 * D * D];
    const std::complex<double>* m = matrix.data();
    for (int i = 0; i < D * D; ++i) {
        local[2 * i] = static_cast<T>(m[i].real());
        local[2 * i + 1] = static_cast<T>(m[i].imag());
    }

    unsigned long mask = 0;
    const size_t nq = qubits.size();
    if (nq > static_cast<size_t>(K))
        for (size_t i = 0; i + K < nq; ++i) mask |= 1UL << qubits.data()[i];

    if ((mask & ((1UL << L) - 1)) != 0) {
        run_single_blocks<T, K>(local, targets, blocks, mask, state);
        return;
    }

    int low = 0;
    for (int i = 0; i < K; ++i) low += t[i] < static_cast<size_t>(L) ? 1 : 0;

    switch (low) {
    case 0: dispatch_low<T, K, 0>(local, targets, blocks, mask, real, imag); break;
    case 1: dispatch_low<T, K, 1>(local, targets, blocks, mask, real, imag); break;
    case 2: dispatch_low<T, K, 2>(local, targets, blocks, mask, real, imag); break;
    default:
        if constexpr (L == 3) dispatch_low<T, K, 3>(local, targets, blocks, mask, real, imag);
        break;
    }
}

}  // namespace

namespace Veltra3 {

template <typename V, typename T>
void CPUAvx2<V, T>::_three_qubit_gate_simd(V& state, std::vector<size_t>& targets,
                                           std::vector<std::complex<double>>& matrix, bool, size_t n,
                                           std::vector<size_t>& qubits) {
    apply_dense<T, 3>(state.data(), targets, matrix, n, qubits);
}

template <typename V, typename T>
void CPUAvx2<V, T>::_four_qubit_gate_simd(V& state, std::vector<size_t>& targets,
                                          std::vector<std::complex<double>>& matrix, bool, size_t n,
                                          std::vector<size_t>& qubits) {
    apply_dense<T, 4>(state.data(), targets, matrix, n, qubits);
}

template <typename V, typename T>
void CPUAvx2<V, T>::_five_qubit_gate_simd(V& state, std::vector<size_t>& targets,
                                          std::vector<std::complex<double>>& matrix, bool, size_t n,
                                          std::vector<size_t>& qubits) {
    apply_dense<T, 5>(state.data(), targets, matrix, n, qubits);
}

#define VELTRA_INSTANTIATE_DRIVERS(V, T)                                                                        \
    template void CPUAvx2<V, T>::_three_qubit_gate_simd(V&, std::vector<size_t>&,                               \
                                                        std::vector<std::complex<double>>&, bool, size_t,       \
                                                        std::vector<size_t>&);                                  \
    template void CPUAvx2<V, T>::_four_qubit_gate_simd(V&, std::vector<size_t>&,                                \
                                                       std::vector<std::complex<double>>&, bool, size_t,        \
                                                       std::vector<size_t>&);                                   \
    template void CPUAvx2<V, T>::_five_qubit_gate_simd(V&, std::vector<size_t>&,                                \
                                                       std::vector<std::complex<double>>&, bool, size_t,        \
                                                       std::vector<size_t>&);
VELTRA_INSTANTIATE_DRIVERS(std::vector<std::complex<double>>, double)
VELTRA_INSTANTIATE_DRIVERS(std::vector<std::complex<float>>, float)
#undef VELTRA_INSTANTIATE_DRIVERS

}  // namespace Veltra3
