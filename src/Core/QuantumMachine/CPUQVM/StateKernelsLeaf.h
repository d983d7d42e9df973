#pragma once
// Bodies of the leaf kernels (StateKernelLeaves.h) for one register width.
// Included only by the leaf files, which define VELTRA_KERNEL_ISA (the inline
// namespace that keeps their copies of every inline function and template
// apart from the portable ones) and VELTRA_LEAF_BYTES (the register size),
// and which are compiled for their family without floating-point contraction.
//
// Lane layout. A register holds V = VELTRA_LEAF_BYTES / sizeof(complex<T>)
// consecutive amplitudes (re, im interleaved as in memory) starting at a
// multiple of V; L = log2 V. Lane k holds amplitude base + k. A qubit q < L
// is "low": both values of its bit lie in one register, and a kernel reaches
// the partner amplitude by permuting lanes. A qubit q >= L is "high": its two
// values lie in different registers, 2^q amplitudes apart.
//
// One item of a kernel is the set of registers that a gate mixes: one per
// value of the high targets (1, 2 or 4). Items are enumerated with the high
// targets and high controls fixed; low controls become a lane mask, and lanes
// outside it keep their input values. High controls whose fixed value would
// cut the walk into runs shorter than kMinShiftedRegisters registers (bits L
// and L + 1) are not fixed: the walk passes over every item and leaves alone
// those whose register index misses one of them (see run_items). A kernel
// with no low target or control treats every lane alike and may also take its
// registers from any V consecutive amplitudes of a run.
//
// Products follow the portable kernels exactly: m x = m.re * x + m.im' *
// swap(x), with m.re = (re, re) and m.im' = (-im, im) per amplitude and swap
// exchanging real and imaginary parts; row sums run over the matrix columns
// in ascending order.
#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__clang__) || defined(__AVX__)
#include <immintrin.h>
#endif

#include "RegisterPieces.h"
#include "StateKernelLeaves.h"
#include "StateKernels.h"

#ifndef VELTRA_LEAF_BYTES
#error "leaf files define VELTRA_LEAF_BYTES"
#endif

namespace Veltra3::state_kernels {
inline namespace VELTRA_KERNEL_ISA {
namespace leaf {

typedef double f64v __attribute__((vector_size(VELTRA_LEAF_BYTES)));
typedef float f32v __attribute__((vector_size(VELTRA_LEAF_BYTES)));
typedef long i64v __attribute__((vector_size(VELTRA_LEAF_BYTES)));
typedef int i32v __attribute__((vector_size(VELTRA_LEAF_BYTES)));

template <typename T>
struct Types;
template <>
struct Types<double> {
    using vec = f64v;
    using mask = i64v;
};
template <>
struct Types<float> {
    using vec = f32v;
    using mask = i32v;
};

template <typename T>
struct Reg {
    using vec = typename Types<T>::vec;
    using mvec = typename Types<T>::mask;
    using amp = std::complex<T>;
    static constexpr int S = VELTRA_LEAF_BYTES / static_cast<int>(sizeof(T));  // scalars
    static constexpr int V = S / 2;                                           // amplitudes
    static constexpr int L = __builtin_ctz(V);
    static constexpr int W = 2 * static_cast<int>(sizeof(T)) / 4;  // 32-bit words per amplitude

    static vec load(const amp* p) {
        vec v{};
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void store(amp* p, vec v) { std::memcpy(static_cast<void*>(p), &v, sizeof v); }
#if VELTRA_LEAF_BYTES == 32 && defined(__AVX__)
    // The amplitude at p in every lane: one broadcast load, no lane permute
    // (the compiler makes a generic splat a load and a permute). Only the
    // 256-bit family needs it: at 512 bits no column permute held a gate
    // above the memory floor.
    static constexpr bool kBroadcasts = true;
    static vec broadcast(const amp* p) {
        const void* const at = p;
        if constexpr (sizeof(amp) == 16)
            return (vec)_mm256_broadcast_pd(static_cast<const __m128d*>(at));
        else
            return (vec)_mm256_broadcast_sd(static_cast<const double*>(at));
    }
#else
    static constexpr bool kBroadcasts = false;
#endif

    template <size_t... I>
    static vec swap_parts(vec v, std::index_sequence<I...>) {
        return __builtin_shufflevector(v, v, static_cast<int>(I ^ 1)...);
    }
    // (re, im) -> (im, re) in every lane.
    static vec swap(vec v) { return swap_parts(v, std::make_index_sequence<S>{}); }

    // Lane k receives lane from[k] (indices in 32-bit words). clang has no
    // run-time form of the generic shuffle; it names the same word
    // permutation through the instruction's intrinsic.
    static vec permute(vec v, i32v index) {
#if defined(__clang__) && VELTRA_LEAF_BYTES == 64
        return (vec)_mm512_permutexvar_epi32((__m512i)index, (__m512i)v);
#elif defined(__clang__)
        return (vec)_mm256_permutevar8x32_epi32((__m256i)v, (__m256i)index);
#else
        return (vec)__builtin_shuffle((i32v)v, index);
#endif
    }
    template <typename F>
    static i32v lane_index(F from) {
        i32v index{};
        for (int k = 0; k < V; ++k)
            for (int w = 0; w < W; ++w) index[k * W + w] = from(k) * W + w;
        return index;
    }
    template <typename F>
    static mvec lane_mask(F keep) {
        mvec m{};
        for (int k = 0; k < V; ++k) m[2 * k] = m[2 * k + 1] = keep(k) ? -1 : 0;
        return m;
    }
    // value(k, part) for part 0 (real) and 1 (imaginary).
    template <typename F>
    static vec per_lane(F value) {
        vec v{};
        for (int k = 0; k < V; ++k) {
            v[2 * k] = value(k, 0);
            v[2 * k + 1] = value(k, 1);
        }
        return v;
    }
};

// A complex factor per lane, in the two registers of the product.
template <typename T>
struct Coef {
    using vec = typename Reg<T>::vec;
    vec re, im;
    Coef() = default;
    template <typename F>  // entry(k): the factor of lane k
    static Coef from(F entry) {
        Coef c;
        c.re = Reg<T>::per_lane([&](int k, int) { return entry(k).real(); });
        c.im = Reg<T>::per_lane([&](int k, int part) { return part ? entry(k).imag() : -entry(k).imag(); });
        return c;
    }
    static Coef uniform(std::complex<T> m) {
        return from([m](int) { return m; });
    }
    vec times(vec x, vec swapped_x) const { return re * x + im * swapped_x; }
};

// High control bits, from L up, that the walk tests rather than fixes: a
// fixed bit q leaves runs of 2^(q - L) registers, and runs shorter than
// kMinShiftedRegisters make an enumeration item by item.
constexpr int kPatternBits = __builtin_ctz(register_pieces::kMinShiftedRegisters);

// Where the registers of an item lie: the targets in matrix-bit order (target
// k is bit k of the local index) and the control mask.
template <int K>
struct Geometry {
    static constexpr int D = 1 << K;
    std::array<size_t, K> target{};
    std::array<bool, K> low{};
    int high_count = 0;
    long high_fixed = 0;   // high targets and the high controls outside `pattern`
    long high_set = 0;     // those controls
    long pattern = 0;      // controls at bits L and L + 1, in register units
    long low_controls = 0; // control bits below L, as lane bits
    long low_targets = 0;  // target bits below L, as lane bits
    std::array<long, D> offset{};  // register h: the high targets set per bit of h
    int registers = 1;

    Geometry(const std::array<size_t, K>& t, long mask, int lane_bits) : target(t) {
        const long low_range = (1L << lane_bits) - 1;
        std::array<long, K> high_bits{};
        for (int k = 0; k < K; ++k) {
            const long bit = 1L << t[static_cast<size_t>(k)];
            low[static_cast<size_t>(k)] = (bit & low_range) != 0;
            if (low[static_cast<size_t>(k)]) {
                low_targets |= bit;
            } else {
                high_bits[static_cast<size_t>(high_count++)] = bit;
                high_fixed |= bit;
            }
        }
        const long pattern_range = ((1L << kPatternBits) - 1) << lane_bits;
        high_fixed |= mask & ~low_range & ~pattern_range;
        high_set = mask & ~low_range & ~pattern_range;
        pattern = (mask & pattern_range) >> lane_bits;
        low_controls = mask & low_range;
        registers = 1 << high_count;
        for (int h = 1; h < registers; ++h)
            offset[static_cast<size_t>(h)] =
                offset[static_cast<size_t>(h & (h - 1))] | high_bits[static_cast<size_t>(__builtin_ctz(h))];
    }

    // The register of local index j: its bits at the high targets, packed.
    int register_index(int j) const {
        int h = 0, i = 0;
        for (int k = 0; k < K; ++k)
            if (!low[static_cast<size_t>(k)]) h |= ((j >> k) & 1) << i++;
        return h;
    }
    // The lane of local index j in the group of lane k (k's low target bits
    // replaced by j's).
    int lane_of(int j, int k_lane) const {
        int lane = k_lane & ~static_cast<int>(low_targets);
        for (int k = 0; k < K; ++k)
            if (low[static_cast<size_t>(k)]) lane |= ((j >> k) & 1) << target[static_cast<size_t>(k)];
        return lane;
    }
    // Local index of lane k of register h.
    int local_index(int h, int k_lane) const {
        int j = 0, i = 0;
        for (int k = 0; k < K; ++k) {
            if (low[static_cast<size_t>(k)])
                j |= ((k_lane >> target[static_cast<size_t>(k)]) & 1) << k;
            else
                j |= ((h >> i++) & 1) << k;
        }
        return j;
    }
};

// Distance at which each register stream is prefetched for writing. A pass
// over one or two streams leaves too few misses in flight for the memory
// system on one core; 2 KiB ahead made every one- and two-qubit kernel at
// n = 24 run at or above a plain streaming pass (1 KiB and 4 KiB were slower).
constexpr long kPrefetchBytes = 2048;

// How a walk meets the items. Items are the indices with every bit of
// `fixed` clear, then those of `set` (a subset of `fixed`) set, in register
// units; `pattern` holds further bits that an item's register index must have
// for the item to be changed (tested, not fixed); a change of a `split` bit
// ends a run (a bit that selects what the op does, see SelectingOp).
struct Walk {
    long fixed = 0, set = 0, pattern = 0, split = 0;
};

// Ops whose arithmetic depends on bits of the register index take it as a
// third argument: the index of the item's first register, whose `split` bits
// every register of the run shares.
template <typename Op, typename V>
concept SelectingOp = requires(const Op& op, const V* x, V* y) { op(x, y, 0L); };

template <typename Op, typename V>
__attribute__((always_inline)) inline void call_op(const Op& op, const V* x, V* y, long reg) {
    if constexpr (SelectingOp<Op, V>)
        op(x, y, reg);
    else
        op(x, y);
}

// Ops that read some columns straight from the item's amplitudes take its
// base and stream offsets as well.
template <typename Op, typename V, typename A, int G>
concept AddressedOp = requires(const Op& op, const V* x, V* y, const A* at, const std::array<long, G>& o) {
    op(x, y, at, o);
};

// op on the G registers at `at + o[g]` (one item, register index `reg`),
// lanes outside `keep` unchanged when Blend.
template <typename T, int G, bool Blend, typename Op>
__attribute__((always_inline)) inline void apply_item(std::complex<T>* const at, const std::array<long, G>& o,
                                                      const Op& op, typename Reg<T>::mvec keep, long reg) {
    using R = Reg<T>;
    // An addressed op reads its own columns; the registers are loaded only
    // for the lanes a blend keeps (loaded here, the compiler would make the
    // op's broadcasts permutes of them).
    constexpr bool addressed = AddressedOp<Op, typename R::vec, std::complex<T>, G>;
    typename R::vec x[G], y[G];
    for (int g = 0; g < G; ++g) {
        std::complex<T>* const p = at + o[static_cast<size_t>(g)];
        // An address past the state is harmless: a prefetch never faults.
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + kPrefetchBytes), 1);
        if constexpr (!addressed || Blend) x[g] = R::load(p);
    }
    if constexpr (addressed)
        op(x, y, at, o);
    else
        call_op(op, x, y, reg);
    for (int g = 0; g < G; ++g) {
        if constexpr (Blend) y[g] = keep ? y[g] : x[g];
        R::store(at + o[static_cast<size_t>(g)], y[g]);
    }
}

// op(x, y) on the G registers of every item of `walk`: x read, y written.
// Lanes outside `keep` (the low controls) keep x; where the walk has a
// pattern, every item of a run is read and written, and those that miss the
// pattern keep x in every lane (a register is never wholly skipped: at a
// 16-byte offset from the cache lines the neighbours of a changed register
// share its lines, and writing whole registers was faster than leaving gaps).
//
// Items come in runs of consecutive registers: `run` = 2^(q - L) items, q the
// lowest fixed or split bit, whose amplitudes are contiguous in each of the G
// streams (every stream offset is a multiple of 2^q, so all streams share the
// run's alignment). Each part of the loop takes its share run by run, finding a
// run's base once. Where bit L is fixed (runs of one item, e.g. a target at L),
// items lie 2^b registers apart, b the count of fixed bits from L up, in
// stretches that end at the next fixed or split bit; a part walks a stretch by
// pointer steps (making each index from the previous one put a chain of
// dependent integer steps into every item: a dense gate on targets 1 and 2 of
// double amplitudes in 512-bit registers ran a quarter slower than on 0 and
// 1). Other runs
// shorter than kMinShiftedRegisters go item by item, each index made from the
// previous one. When `uniform` (no target or control below L and no pattern, so
// every lane of every register meets the same arithmetic) any V consecutive
// amplitudes of a run form a valid register, and a run of at least
// kMinShiftedRegisters is walked from its first register boundary, its head and
// tail in one last register.
template <typename T, int G, bool Blend, typename Op>
void run_items(std::complex<T>* a, size_t n, const long* offsets, const Walk& walk, typename Reg<T>::mvec keep,
               bool uniform, int threads, const Op& op) {
    using R = Reg<T>;
    using vec = typename R::vec;
    const SubspaceIndex index(walk.fixed, walk.set);
    const long items = 1L << (static_cast<int>(n) - R::L - index.count);
    const long bounds = walk.fixed | walk.split;
    const long run = bounds ? 1L << __builtin_ctzl(static_cast<unsigned long>(bounds)) : items;
    const long fixed = walk.fixed, set = walk.set, pattern = walk.pattern;
    std::array<long, G> off{};
    for (int g = 0; g < G; ++g) off[static_cast<size_t>(g)] = offsets[g];
    if (pattern == 0 && (fixed & 1)) {
        // Bits 0 to b - 1 of the register index are fixed (split bits are
        // never fixed ones): consecutive items lie 2^b registers apart up to
        // the next fixed or split bit, `stretch` items.
        const int b = __builtin_ctzl(~static_cast<unsigned long>(fixed));
        const unsigned long above = static_cast<unsigned long>(bounds) >> b;
        const long stretch = above ? 1L << __builtin_ctzl(above) : items;
        parallel_ranges(items, threads, [&](int, long begin, long end) {
            const SubspaceIndex idx = index;
            const Op local = op;
            const std::array<long, G> o = off;
            const typename R::mvec m = keep;
            std::complex<T>* const amp = a;
            for (long i = begin; i < end;) {
                const long stop = std::min(end, (i | (stretch - 1)) + 1);
                const long reg = idx(i);
                std::complex<T>* p = amp + (reg << R::L);
                for (long k = 0; k < stop - i; ++k, p += R::V << b)
                    apply_item<T, G, Blend>(p, o, local, m, reg + (k << b));
                i = stop;
            }
        });
        return;
    }
    if (run < register_pieces::kMinShiftedRegisters) {
        parallel_ranges(items, threads, [&](int, long begin, long end) {
            const Op local = op;
            const std::array<long, G> o = off;
            const typename R::mvec m = keep;
            std::complex<T>* const amp = a;
            // The indices with every fixed bit clear in increasing order: the
            // next one sets the fixed bits, adds one and clears them again.
            long x = index(begin) & ~set;
            if (pattern == 0) {
                for (long i = begin; i < end; ++i, x = ((x | fixed) + 1) & ~fixed)
                    apply_item<T, G, Blend>(amp + ((x | set) << R::L), o, local, m, x | set);
                return;
            }
            const typename R::mvec none{};
            for (long i = begin; i < end; ++i, x = ((x | fixed) + 1) & ~fixed) {
                const long reg = x | set;
                apply_item<T, G, true>(amp + (reg << R::L), o, local, (reg & pattern) == pattern ? m : none, reg);
            }
        });
        return;
    }
    const int hp = uniform && !Blend && pattern == 0 ? register_pieces::head_pieces(a, VELTRA_LEAF_BYTES) : 0;
    register_pieces::with_head_pieces<VELTRA_LEAF_BYTES>(hp, [&](auto head_pieces) {
        constexpr int HP = decltype(head_pieces)::value;
        parallel_ranges(items, threads, [&](int, long begin, long end) {
            const SubspaceIndex idx = index;
            const Op local = op;
            const std::array<long, G> o = off;
            const typename R::mvec m = keep;
            const long run_mask = run - 1;
            std::complex<T>* const amp = a;
            for (long i = begin; i < end;) {
                const long stop = std::min(end, (i | run_mask) + 1);
                const long count = stop - i;
                const long reg = idx(i);
                std::complex<T>* const base = amp + (reg << R::L);
                i = stop;
                if (pattern != 0) {
                    const typename R::mvec none{};
                    for (long k = 0; k < count; ++k)
                        apply_item<T, G, true>(base + k * R::V, o, local, ((reg + k) & pattern) == pattern ? m : none,
                                               reg + k);
                    continue;
                }
                if (HP == 0 || count < register_pieces::kMinShiftedRegisters) {
                    for (long k = 0; k < count; ++k) apply_item<T, G, Blend>(base + k * R::V, o, local, m, reg + k);
                    continue;
                }
                if constexpr (HP > 0) {
                    // Amplitudes before the first register boundary of the run.
                    constexpr long h = HP * 16 / static_cast<long>(sizeof(std::complex<T>));
                    for (long k = 0; k + 1 < count; ++k)
                        apply_item<T, G, Blend>(base + h + k * R::V, o, local, m, reg + k);
                    std::complex<T>* const tail = base + count * R::V - (R::V - h);
                    vec x[G], y[G];
                    for (int g = 0; g < G; ++g)
                        x[g] = register_pieces::load<VELTRA_LEAF_BYTES, HP, vec>(tail + o[static_cast<size_t>(g)],
                                                                                base + o[static_cast<size_t>(g)]);
                    call_op(local, x, y, reg);
                    for (int g = 0; g < G; ++g)
                        register_pieces::store<VELTRA_LEAF_BYTES, HP>(tail + o[static_cast<size_t>(g)],
                                                                      base + o[static_cast<size_t>(g)], y[g]);
                }
            }
        });
    });
}

// The walk of a gate's items: its high targets and controls in register
// units, and `split` bits (register units) for ops that select by them.
template <int K>
Walk walk_of(const Geometry<K>& geo, int lane_bits, long split = 0) {
    return {geo.high_fixed >> lane_bits, geo.high_set >> lane_bits, geo.pattern, split};
}

// op on the G registers of each item at `offsets` from its base (by default
// the gate's: register h holds the high targets' values of h).
template <typename T, int K, int G, typename Op>
void run_gate(std::complex<T>* a, size_t n, const Geometry<K>& geo, int threads, const Op& op, long split = 0,
              const long* offsets = nullptr) {
    using R = Reg<T>;
    const Walk walk = walk_of(geo, R::L, split);
    const long* at = offsets ? offsets : geo.offset.data();
    const bool uniform = geo.low_targets == 0 && geo.low_controls == 0;
    if (geo.low_controls == 0) {
        run_items<T, G, false>(a, n, at, walk, ~typename R::mvec{}, uniform, threads, op);
    } else {
        const long c = geo.low_controls;
        const auto keep = R::lane_mask([c](int k) { return (k & c) == c; });
        run_items<T, G, true>(a, n, at, walk, keep, false, threads, op);
    }
}

// Register of local index j when the targets flagged in `low` (bit k:
// target k) lie inside a register: j's bits at the other targets, packed.
constexpr int register_of(int j, int k_count, int low) {
    int h = 0, i = 0;
    for (int k = 0; k < k_count; ++k)
        if (!((low >> k) & 1)) h |= ((j >> k) & 1) << i++;
    return h;
}

// Dense 2^K x 2^K matrix; bit k of Low is set when target k is low, so the
// register each column comes from is known at compile time. When the low
// targets fill a register's lane bits (C == L), column j is one amplitude in
// every lane, its lane known at compile time (Swapped: the low targets lie in
// the lane bits in descending order), and the op reads it with a broadcast
// load rather than permuting a register: on 256-bit registers the four
// lane-crossing permutes per register held such a gate to its arithmetic,
// above the memory floor.
template <typename T, int K, int Low, bool Swapped = false>
struct DenseOp {
    static constexpr int C = __builtin_popcount(Low);
    static constexpr int D = 1 << K;
    static constexpr int G = 1 << (K - C);
    using R = Reg<T>;
    using vec = typename R::vec;
    using amp = std::complex<T>;
    static constexpr bool kBroadcast = R::kBroadcasts && C == R::L;
    std::array<std::array<Coef<T>, D>, G> coef;
    std::array<i32v, D> index{};

    DenseOp(const Geometry<K>& geo, const amp* m) {
        for (int j = 0; j < D; ++j)
            index[static_cast<size_t>(j)] = R::lane_index([&](int k) { return geo.lane_of(j, k); });
        for (int r = 0; r < G; ++r)
            for (int j = 0; j < D; ++j)
                coef[static_cast<size_t>(r)][static_cast<size_t>(j)] =
                    Coef<T>::from([&](int k) { return m[geo.local_index(r, k) * D + j]; });
    }
    // The lane of column j when kBroadcast: j's low target bits in lane bit order.
    static constexpr int lane_of(int j) {
        int lane = 0, bit = 0;
        for (int k = 0; k < K; ++k)
            if ((Low >> k) & 1) lane |= ((j >> k) & 1) << bit++;
        return Swapped ? ((lane & 1) << 1) | (lane >> 1) : lane;
    }
    __attribute__((always_inline)) void rows(const vec* p, const vec* sp, vec* y) const {
        for (int r = 0; r < G; ++r) {
            const auto& row = coef[static_cast<size_t>(r)];
            vec acc = row[0].times(p[0], sp[0]);
            for (int j = 1; j < D; ++j) acc = acc + row[static_cast<size_t>(j)].times(p[j], sp[j]);
            y[r] = acc;
        }
    }
    __attribute__((always_inline)) void operator()(const vec* x, vec* y) const {
        vec p[D], sp[D];
#pragma GCC unroll 4
        for (int j = 0; j < D; ++j) {
            const vec v = x[register_of(j, K, Low)];
            p[j] = C > 0 ? R::permute(v, index[static_cast<size_t>(j)]) : v;
            sp[j] = R::swap(p[j]);
        }
        rows(p, sp, y);
    }
    __attribute__((always_inline)) void operator()(const vec*, vec* y, const amp* at,
                                                   const std::array<long, G>& o) const
        requires kBroadcast
    {
        vec p[D], sp[D];
        [&]<int... J>(std::integer_sequence<int, J...>) {
            ((p[J] = R::broadcast(at + o[static_cast<size_t>(register_of(J, K, Low))] + lane_of(J)),
              sp[J] = R::swap(p[J])),
             ...);
        }(std::make_integer_sequence<int, D>{});
        rows(p, sp, y);
    }
};

template <typename T, int K, int Low, bool Swapped = false>
void dense_with(std::complex<T>* a, size_t n, const Geometry<K>& geo, int threads, const std::complex<T>* m) {
    using Op = DenseOp<T, K, Low, Swapped>;
    run_gate<T, K, Op::G>(a, n, geo, threads, Op(geo, m));
}

template <typename T>
void matrix2(std::complex<T>* a, size_t n, size_t t, long mask, int threads, const std::complex<T>* m) {
    if (mask & (1L << t)) return;
    const Geometry<1> geo({t}, mask, Reg<T>::L);
    if (geo.low_targets)
        dense_with<T, 1, 1>(a, n, geo, threads, m);
    else
        dense_with<T, 1, 0>(a, n, geo, threads, m);
}

template <typename T>
void matrix4(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, int threads, const std::complex<T>* m) {
    if (mask & ((1L << qa) | (1L << qb))) return;
    const Geometry<2> geo({qa, qb}, mask, Reg<T>::L);
    switch ((geo.low[0] ? 1 : 0) | (geo.low[1] ? 2 : 0)) {
        case 0: dense_with<T, 2, 0>(a, n, geo, threads, m); break;
        case 1: dense_with<T, 2, 1>(a, n, geo, threads, m); break;
        case 2: dense_with<T, 2, 2>(a, n, geo, threads, m); break;
        default:
            if constexpr (Reg<T>::L == 2) {
                if (qa > qb)
                    dense_with<T, 2, 3, true>(a, n, geo, threads, m);
                else
                    dense_with<T, 2, 3>(a, n, geo, threads, m);
            } else if constexpr (Reg<T>::L > 2) {
                dense_with<T, 2, 3>(a, n, geo, threads, m);
            }
            break;
    }
}

// One-target kernels whose two forms differ: high (two registers x0, x1)
// and low (one register, the partner lanes reached by `partner`; `upper`
// selects the lanes whose target bit is set).
template <typename T, typename High, typename Low>
void one_target(std::complex<T>* a, size_t n, size_t t, long mask, int threads, High high, Low low) {
    using R = Reg<T>;
    if (mask & (1L << t)) return;
    const Geometry<1> geo({t}, mask, R::L);
    if (geo.low_targets) {
        const int bit = static_cast<int>(geo.low_targets);
        const i32v partner = R::lane_index([bit](int k) { return k ^ bit; });
        const auto upper = R::lane_mask([bit](int k) { return (k & bit) != 0; });
        run_gate<T, 1, 1>(a, n, geo, threads,
                          [=](const typename R::vec* x, typename R::vec* y) { y[0] = low(x[0], partner, upper); });
    } else {
        run_gate<T, 1, 2>(a, n, geo, threads, [=](const typename R::vec* x, typename R::vec* y) { high(x, y); });
    }
}

template <typename T>
void hadamard(std::complex<T>* a, size_t n, size_t t, long mask, int threads, T c) {
    using R = Reg<T>;
    using vec = typename R::vec;
    const vec k = R::per_lane([c](int, int) { return c; });
    const vec one = R::per_lane([](int, int) { return T(1); });
    one_target<T>(
        a, n, t, mask, threads,
        [k](const vec* x, vec* y) {
            y[0] = (x[0] + x[1]) * k;
            y[1] = (x[0] - x[1]) * k;
        },
        // Lower lane: x0 + x1 (the sum commutes exactly); upper: x0 - x1.
        [k, one](vec x, i32v partner, typename R::mvec upper) {
            const vec sign = upper ? -one : one;
            return (R::permute(x, partner) + sign * x) * k;
        });
}

template <typename T>
void exchange(std::complex<T>* a, size_t n, size_t t, long mask, int threads) {
    using R = Reg<T>;
    using vec = typename R::vec;
    one_target<T>(
        a, n, t, mask, threads,
        [](const vec* x, vec* y) {
            y[0] = x[1];
            y[1] = x[0];
        },
        [](vec x, i32v partner, typename R::mvec) { return R::permute(x, partner); });
}

template <typename T>
void pauli_y(std::complex<T>* a, size_t n, size_t t, long mask, int threads) {
    using R = Reg<T>;
    using vec = typename R::vec;
    // (im, -re) of the partner in the lower lane, (-im, re) in the upper one.
    const vec lower = R::per_lane([](int, int part) { return part ? T(-1) : T(1); });
    const vec upper_sign = -lower;
    one_target<T>(
        a, n, t, mask, threads,
        [=](const vec* x, vec* y) {
            y[0] = lower * R::swap(x[1]);
            y[1] = upper_sign * R::swap(x[0]);
        },
        [=](vec x, i32v partner, typename R::mvec upper) {
            return (upper ? upper_sign : lower) * R::swap(R::permute(x, partner));
        });
}

template <typename T>
void diagonal(std::complex<T>* a, size_t n, size_t t, long mask, int threads, std::complex<T> d0,
              std::complex<T> d1) {
    using R = Reg<T>;
    using vec = typename R::vec;
    if (mask & (1L << t)) return;
    const Geometry<1> geo({t}, mask, R::L);
    const auto c0 = Coef<T>::uniform(d0), c1 = Coef<T>::uniform(d1);
    if (geo.low_targets) {
        const long bit = geo.low_targets;
        const auto d = Coef<T>::from([=](int k) { return (k & bit) ? d1 : d0; });
        run_gate<T, 1, 1>(a, n, geo, threads, [d](const vec* x, vec* y) { y[0] = d.times(x[0], R::swap(x[0])); });
    } else if (t < static_cast<size_t>(R::L + kPatternBits)) {
        // The two values of the target bit in neighbouring registers: as pairs.
        run_gate<T, 1, 2>(a, n, geo, threads, [c0, c1](const vec* x, vec* y) {
            y[0] = c0.times(x[0], R::swap(x[0]));
            y[1] = c1.times(x[1], R::swap(x[1]));
        });
    } else {
        // No pairing: one pass in address order, the factor chosen per run
        // (at least kMinShiftedRegisters registers) by the target bit of its
        // register index.
        const long select = 1L << (t - R::L);
        run_gate<T, 0, 1>(
            a, n, Geometry<0>({}, mask, R::L), threads,
            [c0, c1, select](const vec* x, vec* y, long reg) {
                const Coef<T>& c = (reg & select) ? c1 : c0;
                y[0] = c.times(x[0], R::swap(x[0]));
            },
            select);
    }
}

template <typename T>
void scale(std::complex<T>* a, size_t n, long set, int threads, Scale op, std::complex<T> p) {
    using R = Reg<T>;
    using vec = typename R::vec;
    const Geometry<0> geo({}, set, R::L);
    const vec minus_re = R::per_lane([](int, int part) { return part ? T(1) : T(-1); });
    switch (op) {
        case Scale::Negate:
            run_gate<T, 0, 1>(a, n, geo, threads, [](const vec* x, vec* y) { y[0] = -x[0]; });
            break;
        case Scale::TimesI:
            run_gate<T, 0, 1>(a, n, geo, threads, [=](const vec* x, vec* y) { y[0] = minus_re * R::swap(x[0]); });
            break;
        case Scale::TimesMinusI:
            run_gate<T, 0, 1>(a, n, geo, threads, [=](const vec* x, vec* y) { y[0] = -minus_re * R::swap(x[0]); });
            break;
        case Scale::Phase: {
            const auto c = Coef<T>::uniform(p);
            run_gate<T, 0, 1>(a, n, geo, threads, [c](const vec* x, vec* y) { y[0] = c.times(x[0], R::swap(x[0])); });
            break;
        }
    }
}

// SparseRows on G registers with S terms per row. Slot s of output register
// g gathers, lane by lane, the column that the lane's row names: from
// register h through a lane permutation, chosen by a lane mask when the
// columns of one register's lanes lie in different registers.
template <typename T, int G, int S>
struct SparseOp {
    using R = Reg<T>;
    using vec = typename R::vec;
    using mvec = typename R::mvec;
    std::array<std::array<std::array<i32v, G>, S>, G> index{};
    std::array<std::array<std::array<mvec, G>, S>, G> from{};
    std::array<std::array<Coef<T>, S>, G> coef{};
    std::array<mvec, G> copy{};
    bool products = false;

    SparseOp(const Geometry<2>& geo, const SparseRows<T>& rows) {
        for (int r = 0; r < 4; ++r) products = products || rows.terms[r] > 0;
        for (int g = 0; g < G; ++g) {
            copy[static_cast<size_t>(g)] =
                R::lane_mask([&](int k) { return rows.terms[geo.local_index(g, k)] == 0; });
            for (int s = 0; s < S; ++s) {
                // Copy rows read their column in slot 0 and ignore the rest.
                auto column = [&](int k) {
                    const int r = geo.local_index(g, k);
                    return rows.col[r][rows.terms[r] == 0 ? 0 : s];
                };
                for (int h = 0; h < G; ++h) {
                    index[static_cast<size_t>(g)][static_cast<size_t>(s)][static_cast<size_t>(h)] =
                        R::lane_index([&](int k) { return geo.lane_of(column(k), k); });
                    from[static_cast<size_t>(g)][static_cast<size_t>(s)][static_cast<size_t>(h)] =
                        R::lane_mask([&](int k) { return geo.register_index(column(k)) == h; });
                }
                coef[static_cast<size_t>(g)][static_cast<size_t>(s)] = Coef<T>::from([&](int k) {
                    const int r = geo.local_index(g, k);
                    return rows.terms[r] == 0 ? std::complex<T>{} : rows.m[r][s];
                });
            }
        }
    }
    __attribute__((always_inline)) vec gather(const vec* x, int g, int s) const {
        const auto& idx = index[static_cast<size_t>(g)][static_cast<size_t>(s)];
        const auto& mask = from[static_cast<size_t>(g)][static_cast<size_t>(s)];
        vec v = R::permute(x[0], idx[0]);
        for (int h = 1; h < G; ++h) v = mask[static_cast<size_t>(h)] ? R::permute(x[h], idx[static_cast<size_t>(h)]) : v;
        return v;
    }
    __attribute__((always_inline)) void operator()(const vec* x, vec* y) const {
        for (int g = 0; g < G; ++g) {
            const vec first = gather(x, g, 0);
            if (!products) {
                y[g] = first;
                continue;
            }
            vec acc = coef[static_cast<size_t>(g)][0].times(first, R::swap(first));
            for (int s = 1; s < S; ++s) {
                const vec v = gather(x, g, s);
                acc = acc + coef[static_cast<size_t>(g)][static_cast<size_t>(s)].times(v, R::swap(v));
            }
            y[g] = copy[static_cast<size_t>(g)] ? first : acc;
        }
    }
};

// SparseRows with both targets high: register g holds local index First + g
// for the Rows local indices the op writes (all four, or the middle two),
// and every lane of it reads the same columns, so no lane is permuted or
// blended. Columns are read from x[column - First]: an op on fewer rows is
// given only the registers it reads and writes.
template <typename T, int S, int First = 0, int Rows = 4>
struct SparseHighOp {
    using R = Reg<T>;
    using vec = typename R::vec;
    std::array<std::array<int, S>, Rows> source{};
    std::array<std::array<Coef<T>, S>, Rows> coef{};
    std::array<bool, Rows> copy{};

    explicit SparseHighOp(const SparseRows<T>& rows) {
        for (int g = 0; g < Rows; ++g) {
            const int r = First + g;
            copy[static_cast<size_t>(g)] = rows.terms[r] == 0;
            for (int s = 0; s < S; ++s) {
                const int column = rows.col[r][rows.terms[r] == 0 ? 0 : s];
                source[static_cast<size_t>(g)][static_cast<size_t>(s)] = column - First;
                coef[static_cast<size_t>(g)][static_cast<size_t>(s)] = Coef<T>::uniform(rows.m[r][s]);
            }
        }
    }
    __attribute__((always_inline)) void operator()(const vec* x, vec* y) const {
        for (int g = 0; g < Rows; ++g) {
            const auto& src = source[static_cast<size_t>(g)];
            if (copy[static_cast<size_t>(g)]) {
                y[g] = x[src[0]];
                continue;
            }
            const auto& c = coef[static_cast<size_t>(g)];
            vec acc = c[0].times(x[src[0]], R::swap(x[src[0]]));
            for (int s = 1; s < S; ++s)
                acc = acc + c[static_cast<size_t>(s)].times(x[src[static_cast<size_t>(s)]],
                                                             R::swap(x[src[static_cast<size_t>(s)]]));
            y[g] = acc;
        }
    }
};

// Rows 0 and 3 copy themselves and rows 1 and 2 read only columns 1 and 2
// (SWAP, iSWAP, its square root): with both targets high only the registers
// of local indices 1 and 2 are read and written, half the state.
template <typename T>
bool only_middle_rows_move(const SparseRows<T>& rows) {
    bool fits = rows.terms[0] == 0 && rows.col[0][0] == 0 && rows.terms[3] == 0 && rows.col[3][0] == 3;
    for (int r = 1; r <= 2; ++r)
        for (int s = 0; s < std::max(1, rows.terms[r]); ++s)
            fits = fits && (rows.col[r][s] == 1 || rows.col[r][s] == 2);
    return fits;
}

template <typename T, int S>
using SparseMiddleOp = SparseHighOp<T, S, 1, 2>;

template <typename T, int G>
void sparse_with(std::complex<T>* a, size_t n, const Geometry<2>& geo, int threads, const SparseRows<T>& rows) {
    int terms = 1;
    for (int r = 0; r < 4; ++r) terms = std::max(terms, rows.terms[r]);
    if constexpr (G == 4) {
        if (only_middle_rows_move(rows)) {
            const long middle[2] = {geo.offset[1], geo.offset[2]};
            if (terms == 1)
                run_gate<T, 2, 2>(a, n, geo, threads, SparseMiddleOp<T, 1>(rows), 0, middle);
            else
                run_gate<T, 2, 2>(a, n, geo, threads, SparseMiddleOp<T, 2>(rows), 0, middle);
        } else if (terms == 1)
            run_gate<T, 2, G>(a, n, geo, threads, SparseHighOp<T, 1>(rows));
        else
            run_gate<T, 2, G>(a, n, geo, threads, SparseHighOp<T, 2>(rows));
    } else {
        if (terms == 1)
            run_gate<T, 2, G>(a, n, geo, threads, SparseOp<T, G, 1>(geo, rows));
        else
            run_gate<T, 2, G>(a, n, geo, threads, SparseOp<T, G, 2>(geo, rows));
    }
}

template <typename T>
void sparse4(std::complex<T>* a, size_t n, size_t qa, size_t qb, long mask, int threads, const SparseRows<T>& rows) {
    if (mask & ((1L << qa) | (1L << qb))) return;
    const Geometry<2> geo({qa, qb}, mask, Reg<T>::L);
    switch (geo.registers) {
        case 1: sparse_with<T, 1>(a, n, geo, threads, rows); break;
        case 2: sparse_with<T, 2>(a, n, geo, threads, rows); break;
        default: sparse_with<T, 4>(a, n, geo, threads, rows); break;
    }
}

template <typename T>
const LeafKernels<T>& table() {
    static const LeafKernels<T> kernels{Reg<T>::L,    &matrix2<T>, &matrix4<T>,  &hadamard<T>, &exchange<T>,
                                        &pauli_y<T>,  &diagonal<T>, &scale<T>,   &sparse4<T>};
    return kernels;
}

}  // namespace leaf
}  // namespace VELTRA_KERNEL_ISA
}  // namespace Veltra3::state_kernels

// The entry points of a leaf file (declared in StateKernelLeaves.h), e.g.
// VELTRA_LEAF_ENTRY_POINTS(avx2_kernels).
#define VELTRA_LEAF_ENTRY_POINTS(name)                                                                      \
    namespace Veltra3::state_kernels {                                                                      \
    template <>                                                                                             \
    const LeafKernels<double>& name<double>() {                                                             \
        return leaf::table<double>();                                                                       \
    }                                                                                                       \
    template <>                                                                                             \
    const LeafKernels<float>& name<float>() {                                                               \
        return leaf::table<float>();                                                                        \
    }                                                                                                       \
    }
