#pragma once
// The dense 3- to 5-qubit block kernel and its driver, written once for any
// register family. Included only by translation units built for one family
// (CPUAvx2_avx2.cpp, CPUAvx512_avx512.cpp), each after defining its lane
// types; everything here has internal linkage, so no copy built with one
// family's instructions can stand in for another's at link time.
//
// A lane type `Ln` provides, for its element type T (double or float):
//   T, reg, index                    element, register and lane-index types
//   bits, width                      log2 of the lanes, lanes (W = 2^bits)
//   rows                             output groups accumulated together
//   offset(p), lane(o)               lane p holds the group's amplitude at
//                                    offset(p); lane(o) is the inverse; both
//                                    are permutations of the lane number's
//                                    bits, so they commute with XOR
//   loadu(p), storeu(p, x)           one register: the 2^(bits-1) amplitudes
//                                    at p as they lie in memory
//   split(a, b, re, im)              registers a (the group's first half) and
//                                    b (its second half) into a register of
//                                    real and one of imaginary parts
//   join(re, im, a, b)               the exact inverse of split
//   broadcast(p), load_aligned(p)    a scalar to every lane; W scalars
//   xor_index(m), permute(x, i)      the index that sends lane p ^ m to lane
//                                    p; x permuted by it
//   zero(), add, fmadd (a b + c), fnmadd (c - a b)
//
// Algorithm of one kernel call (C targets below L = bits, g = 2^(K-C)
// groups): input group h holds, in the lane with offset o, local index
// (h << C) | loc(o) of the block that o's non-target bits select, loc(o)
// being the target bits of o packed into C bits. For every d in [0, 2^C) the
// copy X(h, d) = group h with lanes XOR-ed by the offset mask of d holds in
// lane o the local index (h << C) | (loc(o) ^ d) of the same block, so
//   out(r, o) = sum over h, d of  A(r, h, d)[o] * X(h, d)[o],
//   A(r, h, d)[o] = M[(r << C) | loc(o)][(h << C) | (loc(o) ^ d)],
// in every lane at once: 4^K / 2^C complex multiply-adds per call, all lanes
// useful. With C = 0 the coefficient is the matrix entry broadcast; with
// C > 0 the driver builds the per-lane table A once per gate.
//
// Every input copy is staged before any output is written (the gate works in
// place); the outputs are then made `rows` groups at a time, each input copy
// loaded once per chunk of rows and the coefficients streamed, so the
// accumulators stay in registers whatever K is.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "RegisterPieces.h"

namespace {
namespace dense_blocks {

// Base index of block `i`: a zero bit inserted at each ascending target.
template <int K>
inline long block_base(const size_t* t, long i) {
    auto x = static_cast<unsigned long>(i);
    for (int s = 0; s < K; ++s) {
        const unsigned long low = (1UL << t[s]) - 1;
        x = (x & low) | ((x >> t[s]) << (t[s] + 1));
    }
    return static_cast<long>(x);
}

// Packs the bits of `offset` at the low targets t_0..t_(C-1) into bits
// 0..C-1.
template <int C>
inline int local_low_bits(int offset, const size_t* t) {
    int u = 0;
    for (int i = 0; i < C; ++i) u |= ((offset >> t[i]) & 1) << i;
    return u;
}

// The lane permutations of the copies: index[d] (d = 1 .. 2^C - 1) sends
// lane p ^ lane(offset mask of d) to lane p. The same for every call of a
// gate, so drivers make them once.
template <typename Ln, int C>
inline void xor_indices(const size_t* t, typename Ln::index* index) {
    int lane_mask[C > 0 ? C : 1];
    for (int i = 0; i < C; ++i) lane_mask[i] = Ln::lane(1 << t[i]);
    for (int d = 1; d < (1 << C); ++d) {
        int m = 0;
        for (int i = 0; i < C; ++i) m ^= ((d >> i) & 1) ? lane_mask[i] : 0;
        index[d] = Ln::xor_index(m);
    }
}

// Offsets of a call's input groups from its base: group h at the sum of
// 2^(t_(C+i)) over the set bits i of h.
template <int K, int C>
inline void group_offsets(const size_t* t, long* start) {
    start[0] = 0;
    for (int h = 1; h < (1 << (K - C)); ++h) start[h] = start[h & (h - 1)] + (1L << t[C + __builtin_ctz(h)]);
}

// Where a call's groups lie: group h's two registers at `at + start[h]` and
// W/2 amplitudes further on.
template <typename Ln>
struct Contiguous {
    using amp = std::complex<typename Ln::T>;
    amp* at;
    void load(long start, typename Ln::reg& a, typename Ln::reg& b) const {
        a = Ln::loadu(at + start);
        b = Ln::loadu(at + start + Ln::width / 2);
    }
    void store(long start, typename Ln::reg a, typename Ln::reg b) const {
        Ln::storeu(at + start, a);
        Ln::storeu(at + start + Ln::width / 2, b);
    }
};

// The last call of a run walked from its first register boundary (see
// RegisterPieces.h): group h is the W - s amplitudes at `tail + start[h]`
// followed by the s at `head + start[h]`, s = 16 HP / sizeof(amp) < W/2, so
// its first register lies wholly in the tail.
template <typename Ln, int HP>
struct HeadAndTail {
    using amp = std::complex<typename Ln::T>;
    static constexpr int bytes = static_cast<int>(sizeof(amp)) * Ln::width / 2;
    amp* tail;
    amp* head;
    void load(long start, typename Ln::reg& a, typename Ln::reg& b) const {
        a = Ln::loadu(tail + start);
        b = register_pieces::load<bytes, HP, typename Ln::reg>(tail + start + Ln::width / 2, head + start);
    }
    void store(long start, typename Ln::reg a, typename Ln::reg b) const {
        Ln::storeu(tail + start, a);
        register_pieces::store<bytes, HP>(tail + start + Ln::width / 2, head + start, b);
    }
};

// One kernel call: the 2^(L-C) blocks that share one base, their groups
// placed by `groups_at` (Contiguous or HeadAndTail). `coef` is the
// interleaved row-major matrix when C = 0, else the lane table of
// build_lane_table; `start` holds group_offsets. The targets are ascending
// and the C smallest lie below L. Always inlined: with three call sites in
// run_blocks the compiler kept it out of line, and whole circuits ran about
// 5 % slower.
template <typename Ln, int K, int C, typename Groups>
__attribute__((always_inline)) inline void block_kernel(const typename Ln::T* coef, const long* start,
                                                        const Groups& groups_at, const typename Ln::index* index) {
    using T = typename Ln::T;
    using reg = typename Ln::reg;
    constexpr int groups = 1 << (K - C);
    constexpr int copies = 1 << C;
    constexpr int inputs = groups * copies;
    // Rows per chunk and partial sums per row: rows * parts accumulator pairs
    // keep enough independent fused chains in flight when groups are few.
    constexpr int rows = groups < Ln::rows ? groups : Ln::rows;
    constexpr int parts = Ln::rows / rows;
    static_assert(inputs % parts == 0);
    constexpr int W = Ln::width;

    reg xr[inputs];
    reg xi[inputs];
    for (int h = 0; h < groups; ++h) {
        reg a, b;
        groups_at.load(start[h], a, b);
        Ln::split(a, b, xr[h * copies], xi[h * copies]);
    }
    if constexpr (C > 0) {
        for (int d = 1; d < copies; ++d)
            for (int h = 0; h < groups; ++h) {
                xr[h * copies + d] = Ln::permute(xr[h * copies], index[d]);
                xi[h * copies + d] = Ln::permute(xi[h * copies], index[d]);
            }
    }

    for (int r0 = 0; r0 < groups; r0 += rows) {
        reg ar[parts][rows];
        reg ai[parts][rows];
#pragma GCC unroll 8
        for (int p = 0; p < parts; ++p)
#pragma GCC unroll 8
            for (int j = 0; j < rows; ++j) ar[p][j] = ai[p][j] = Ln::zero();
#pragma GCC unroll 2
        for (int x0 = 0; x0 < inputs; x0 += parts) {
#pragma GCC unroll 8
            for (int p = 0; p < parts; ++p) {
                const reg vr = xr[x0 + p];
                const reg vi = xi[x0 + p];
#pragma GCC unroll 8
                for (int j = 0; j < rows; ++j) {
                    reg cr;
                    reg ci;
                    if constexpr (C == 0) {
                        const T* e = coef + 2 * ((r0 + j) * inputs + x0 + p);
                        cr = Ln::broadcast(e);
                        ci = Ln::broadcast(e + 1);
                    } else {
                        const T* e = coef + 2 * W * ((r0 + j) * inputs + x0 + p);
                        cr = Ln::load_aligned(e);
                        ci = Ln::load_aligned(e + W);
                    }
                    ar[p][j] = Ln::fnmadd(ci, vi, Ln::fmadd(cr, vr, ar[p][j]));
                    ai[p][j] = Ln::fmadd(ci, vr, Ln::fmadd(cr, vi, ai[p][j]));
                }
            }
        }
#pragma GCC unroll 8
        for (int p = 1; p < parts; ++p)
#pragma GCC unroll 8
            for (int j = 0; j < rows; ++j) {
                ar[0][j] = Ln::add(ar[0][j], ar[p][j]);
                ai[0][j] = Ln::add(ai[0][j], ai[p][j]);
            }
#pragma GCC unroll 8
        for (int j = 0; j < rows; ++j) {
            reg a, b;
            Ln::join(ar[0][j], ai[0][j], a, b);
            groups_at.store(start[r0 + j], a, b);
        }
    }
}

// Per-lane coefficients A(r, h, d) (see the top of this file), stored as
// [r][h * 2^C + d] -> W real parts, then W imaginary parts.
template <typename Ln, int K, int C>
void build_lane_table(const typename Ln::T* matrix, const size_t* t, typename Ln::T* table) {
    constexpr int W = Ln::width;
    constexpr int D = 1 << K;
    constexpr int groups = 1 << (K - C);
    constexpr int copies = 1 << C;
    for (int r = 0; r < groups; ++r)
        for (int h = 0; h < groups; ++h)
            for (int d = 0; d < copies; ++d) {
                typename Ln::T* e = table + 2 * W * ((r * groups + h) * copies + d);
                for (int p = 0; p < W; ++p) {
                    const int u = local_low_bits<C>(Ln::offset(p), t);
                    const int row = (r << C) | u;
                    const int col = (h << C) | (u ^ d);
                    e[p] = matrix[2 * (row * D + col)];
                    e[W + p] = matrix[2 * (row * D + col) + 1];
                }
            }
}

// Every kernel call over the state: one work item per call, the thread count
// decided by the amplitudes visited; each part of the loop makes the lane
// permutations once. Calls whose base misses a control bit of `mask` (all at
// L or above) are skipped.
//
// With no target below L (C = 0) every lane meets the same arithmetic, so a
// group may be any W consecutive amplitudes of a run: the 2^(t_0 - L)
// consecutive calls below the lowest target, contiguous in every group. With
// no controls either, a part walks each run from its first register boundary
// (RegisterPieces.h), the run's head and tail in its last call.
template <typename Ln, int K, int C>
void run_blocks(const typename Ln::T* coef, const size_t* t, long blocks, unsigned long mask,
                std::complex<typename Ln::T>* state) {
    using amp = std::complex<typename Ln::T>;
    constexpr long per_call = 1L << (Ln::bits - C);
    constexpr long W = Ln::width;
    constexpr int bytes = static_cast<int>(sizeof(amp)) * Ln::width / 2;
    long start[1 << (K - C)];
    group_offsets<K, C>(t, start);
    // Calls per run; each call reads two registers per group.
    constexpr long min_calls = register_pieces::kMinShiftedRegisters / 2;
    const long run = 1L << (t[0] >= static_cast<size_t>(Ln::bits) ? t[0] - static_cast<size_t>(Ln::bits) : 0);
    const int hp = C == 0 && mask == 0 && run >= min_calls ? register_pieces::head_pieces(state, bytes) : 0;
    register_pieces::with_head_pieces<bytes>(hp, [&](auto head_pieces) {
        constexpr int HP = decltype(head_pieces)::value;
        Veltra3::parallel_ranges(
            blocks / per_call, _omp_thread_num(static_cast<size_t>(blocks) << K), [&](int, long begin, long end) {
                typename Ln::index index[1 << C];
                xor_indices<Ln, C>(t, index);
                if constexpr (HP == 0) {
                    for (long w = begin; w < end; ++w) {
                        const long base = block_base<K>(t, per_call * w);
                        if ((static_cast<unsigned long>(base) & mask) == mask)
                            block_kernel<Ln, K, C>(coef, start, Contiguous<Ln>{state + base}, index);
                    }
                } else {
                    // Amplitudes before the first register boundary of a run.
                    constexpr long h = HP * 16 / static_cast<long>(sizeof(amp));
                    for (long w = begin; w < end;) {
                        const long stop = std::min(end, (w | (run - 1)) + 1);
                        const long count = stop - w;
                        amp* const base = state + block_base<K>(t, per_call * w);
                        w = stop;
                        if (count < min_calls) {
                            for (long k = 0; k < count; ++k)
                                block_kernel<Ln, K, C>(coef, start, Contiguous<Ln>{base + k * W}, index);
                            continue;
                        }
                        for (long k = 0; k + 1 < count; ++k)
                            block_kernel<Ln, K, C>(coef, start, Contiguous<Ln>{base + h + k * W}, index);
                        block_kernel<Ln, K, C>(coef, start, HeadAndTail<Ln, HP>{base + count * W - (W - h), base},
                                               index);
                    }
                }
            });
    });
}

template <typename Ln, int K, int C>
void dispatch_low(const typename Ln::T* local, const size_t* t, long blocks, unsigned long mask,
                  std::complex<typename Ln::T>* state) {
    if constexpr (C == 0) {
        run_blocks<Ln, K, 0>(local, t, blocks, mask, state);
    } else {
        constexpr int W = Ln::width;
        // 4^K / 2^C coefficient vectors of W complex lanes: 2^(2K - C + 7)
        // bytes whatever the family, at most 64 KiB (K = 5, C = 1).
        alignas(64) typename Ln::T table[2 * W * (1 << (2 * K - C))];
        build_lane_table<Ln, K, C>(local, t, table);
        run_blocks<Ln, K, C>(table, t, blocks, mask, state);
    }
}

// One block at a time, each checked against the whole control mask. Used
// only when a control sits below L, where one kernel call would span blocks
// with different control bits.
template <typename T, int K>
void run_single_blocks(const T* local, const size_t* t, long blocks, unsigned long mask, std::complex<T>* state) {
    constexpr int D = 1 << K;
    T* amp = reinterpret_cast<T*>(state);
    Veltra3::parallel_for(blocks, _omp_thread_num(static_cast<size_t>(blocks) << K), [&](long b) {
        const long base = block_base<K>(t, b);
        if ((static_cast<unsigned long>(base) & mask) != mask) return;
        long idx[D];
        T vr[D];
        T vi[D];
        for (int j = 0; j < D; ++j) {
            long x = base;
            for (int i = 0; i < K; ++i) x += ((j >> i) & 1) ? (1L << t[i]) : 0;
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

// The driver: sorts `targets` ascending in place, converts the row-major
// matrix to T and applies it to every block of the n-qubit state whose base
// has every leading entry of `qubits` (beyond the K targets) set.
template <typename Ln, int K>
void apply_dense(std::complex<typename Ln::T>* state, std::vector<size_t>& targets,
                 const std::vector<std::complex<double>>& matrix, size_t n, const std::vector<size_t>& qubits) {
    using T = typename Ln::T;
    constexpr int L = Ln::bits;
    constexpr int D = 1 << K;
    const long blocks = 1L << (n - K);

    size_t* t = targets.data();
    for (int i = 1; i < K; ++i)
        for (int j = i; j > 0 && t[j - 1] > t[j]; --j) {
            const size_t s = t[j];
            t[j] = t[j - 1];
            t[j - 1] = s;
        }

    alignas(64) T local[2 * D * D];
    const std::complex<double>* m = matrix.data();
    for (int i = 0; i < D * D; ++i) {
        local[2 * i] = static_cast<T>(m[i].real());
        local[2 * i + 1] = static_cast<T>(m[i].imag());
    }

    unsigned long mask = 0;
    const size_t nq = qubits.size();
    if (nq > static_cast<size_t>(K))
        for (size_t i = 0; i + K < nq; ++i) mask |= 1UL << qubits.data()[i];

    if ((mask & ((1UL << L) - 1)) != 0 || n < static_cast<size_t>(L)) {
        run_single_blocks<T, K>(local, t, blocks, mask, state);
        return;
    }

    int low = 0;
    for (int i = 0; i < K; ++i) low += t[i] < static_cast<size_t>(L) ? 1 : 0;

    switch (low) {
    case 0: dispatch_low<Ln, K, 0>(local, t, blocks, mask, state); break;
    case 1: dispatch_low<Ln, K, 1>(local, t, blocks, mask, state); break;
    case 2: dispatch_low<Ln, K, 2>(local, t, blocks, mask, state); break;
    case 3:
        if constexpr (L >= 3) dispatch_low<Ln, K, 3>(local, t, blocks, mask, state);
        break;
    default:
        if constexpr (L >= 4 && K >= 4) dispatch_low<Ln, K, 4>(local, t, blocks, mask, state);
        break;
    }
}

}  // namespace dense_blocks
}  // namespace

// A family's raw-amplitude driver `Entry` (DenseBlockDrivers.h) over the
// lane types `Lanes<T>` of the including unit, the three driver members of
// its class (CPUAvx2, CPUAvx512) that call it, and their instantiations.
#define VELTRA_DENSE_BLOCK_DRIVERS(Class, Entry)                                                                   \
    namespace dense_block_drivers {                                                                                \
    template <typename T>                                                                                          \
    static void entry_of_unit(std::complex<T>* state, std::vector<size_t>& targets,                                \
                              const std::vector<std::complex<double>>& matrix, size_t n,                           \
                              const std::vector<size_t>& qubits) {                                                 \
        switch (targets.size()) {                                                                                  \
            case 3: dense_blocks::apply_dense<Lanes<T>, 3>(state, targets, matrix, n, qubits); break;              \
            case 4: dense_blocks::apply_dense<Lanes<T>, 4>(state, targets, matrix, n, qubits); break;              \
            default: dense_blocks::apply_dense<Lanes<T>, 5>(state, targets, matrix, n, qubits); break;             \
        }                                                                                                          \
    }                                                                                                              \
    template <>                                                                                                    \
    void Entry<double>(std::complex<double>* state, std::vector<size_t>& targets,                                  \
                       const std::vector<std::complex<double>>& matrix, size_t n, const std::vector<size_t>& qubits) { \
        entry_of_unit(state, targets, matrix, n, qubits);                                                          \
    }                                                                                                              \
    template <>                                                                                                    \
    void Entry<float>(std::complex<float>* state, std::vector<size_t>& targets,                                    \
                      const std::vector<std::complex<double>>& matrix, size_t n, const std::vector<size_t>& qubits) { \
        entry_of_unit(state, targets, matrix, n, qubits);                                                          \
    }                                                                                                              \
    }                                                                                                              \
    template <typename V, typename T>                                                                              \
    void Class<V, T>::_three_qubit_gate_simd(V& state, std::vector<size_t>& targets,                               \
                                             std::vector<std::complex<double>>& matrix, bool, size_t n,            \
                                             std::vector<size_t>& qubits) {                                        \
        dense_blocks::apply_dense<Lanes<T>, 3>(state.data(), targets, matrix, n, qubits);                         \
    }                                                                                                              \
    template <typename V, typename T>                                                                              \
    void Class<V, T>::_four_qubit_gate_simd(V& state, std::vector<size_t>& targets,                                \
                                            std::vector<std::complex<double>>& matrix, bool, size_t n,             \
                                            std::vector<size_t>& qubits) {                                         \
        dense_blocks::apply_dense<Lanes<T>, 4>(state.data(), targets, matrix, n, qubits);                         \
    }                                                                                                              \
    template <typename V, typename T>                                                                              \
    void Class<V, T>::_five_qubit_gate_simd(V& state, std::vector<size_t>& targets,                                \
                                            std::vector<std::complex<double>>& matrix, bool, size_t n,             \
                                            std::vector<size_t>& qubits) {                                         \
        dense_blocks::apply_dense<Lanes<T>, 5>(state.data(), targets, matrix, n, qubits);                         \
    }                                                                                                              \
    VELTRA_DENSE_BLOCK_DRIVER_MEMBERS(Class, std::vector<std::complex<double>>, double)                             \
    VELTRA_DENSE_BLOCK_DRIVER_MEMBERS(Class, std::vector<std::complex<float>>, float)

// Members one by one: instantiating the whole class would also emit its
// inline members here, built with this unit's instructions.
#define VELTRA_DENSE_BLOCK_DRIVER_MEMBERS(Class, V, T)                                                              \
    template void Class<V, T>::_three_qubit_gate_simd(V&, std::vector<size_t>&, std::vector<std::complex<double>>&, \
                                                      bool, size_t, std::vector<size_t>&);                          \
    template void Class<V, T>::_four_qubit_gate_simd(V&, std::vector<size_t>&, std::vector<std::complex<double>>&,  \
                                                     bool, size_t, std::vector<size_t>&);                           \
    template void Class<V, T>::_five_qubit_gate_simd(V&, std::vector<size_t>&, std::vector<std::complex<double>>&,  \
                                                     bool, size_t, std::vector<size_t>&);
