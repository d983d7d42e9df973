#pragma once
// Bodies of the leaf sums (ExpectationLeaves.h) for one register width.
// Included only by the leaf files, which define VELTRA_KERNEL_ISA (the inline
// namespace that keeps their copies of these templates apart) and
// VELTRA_LEAF_BYTES (the register size).
//
// A register holds V = VELTRA_LEAF_BYTES / 16 consecutive amplitudes, real
// and imaginary parts interleaved as in memory, starting at a multiple of V.
// The partner of the register at offset j is at j ^ F_out (F's bits from
// log2 V up) with its lanes permuted by F_in (F's bits below log2 V).
// Nothing here calls a standard-library function that the linker could take
// from a copy built for a wider register.
#include <complex>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ExpectationLeaves.h"

#ifndef VELTRA_LEAF_BYTES
#error "leaf files define VELTRA_LEAF_BYTES"
#endif

namespace Veltra3::detail {
inline namespace VELTRA_KERNEL_ISA {
namespace expectation_leaf {

using cd = std::complex<double>;
typedef double vec __attribute__((vector_size(VELTRA_LEAF_BYTES)));
typedef long long lanes __attribute__((vector_size(VELTRA_LEAF_BYTES)));

constexpr int kDoubles = VELTRA_LEAF_BYTES / 8;
constexpr size_t V = kDoubles / 2;
constexpr unsigned kLowBits = __builtin_ctz(V);
static_assert(kLeafChunk % V == 0, "a sign table covers whole registers");

template <typename F, size_t... K>
constexpr lanes lanes_of(F f, std::index_sequence<K...>) {
    return lanes{f(static_cast<long long>(K))...};
}

inline vec load(const void* p) {
    vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Real and imaginary parts of every amplitude exchanged.
inline vec swap_parts(vec v) {
    constexpr lanes mask = lanes_of([](long long k) { return k ^ 1; }, std::make_index_sequence<kDoubles>());
    return __builtin_shuffle(v, mask);
}

// Amplitude k of the result is amplitude k ^ FIn of v.
template <unsigned FIn>
inline vec permute(vec v) {
    if constexpr (FIn == 0) {
        return v;
    } else {
        constexpr lanes mask = lanes_of([](long long k) { return (((k >> 1) ^ FIn) << 1) | (k & 1); },
                                        std::make_index_sequence<kDoubles>());
        return __builtin_shuffle(v, mask);
    }
}

inline double lane_sum(vec v) {
    double s = 0.0;
    for (int k = 0; k < kDoubles; ++k) s += v[k];
    return s;
}

// (-1)^popcount(x) as a double.
inline double parity_sign(uint64_t x) { return 1.0 - 2.0 * static_cast<double>(__builtin_parityll(x)); }

// The offsets of e summed on a segment: blocks of `block` amplitudes starting
// at multiples of `stride`, below `count`.
struct Range {
    size_t count, block, stride;
};

// Where one group is summed: e at e_seg[j], its partner at p_seg[j ^ f_lo],
// j running over `range`; the signs read the index base + j.
struct Leaf {
    const cd* e_seg;
    const cd* p_seg;
    uint64_t base;
    Range range;
    uint64_t f_out;
};

// The sign pattern of the term's phase bits inside a chunk.
inline const double* pattern_of(const LeafTerm& term) { return leaf_sign_pattern(term.phase & (kLeafChunk - 1)); }

// One term: its products are summed into a register per part per chunk,
// which then takes the chunk's sign; the weights come last.
template <unsigned FIn, bool Re, bool Im>
double one_term(const Leaf& leaf, const LeafTerm& term, bool full) {
    const double* const sa = pattern_of(term);
    const double* const sb = sa + 2 * kLeafChunk;
    const size_t chunk = leaf.range.block < kLeafChunk ? leaf.range.block : kLeafChunk;
    vec acc_re{}, acc_im{};
    for (size_t b0 = 0; b0 < leaf.range.count; b0 += leaf.range.stride)
        for (size_t c0 = b0; c0 < b0 + leaf.range.block; c0 += chunk) {
            vec re{}, im{};
            for (size_t o = 0; o < chunk; o += V) {
                const vec e = load(leaf.e_seg + c0 + o);
                const vec p = permute<FIn>(load(leaf.p_seg + ((c0 + o) ^ leaf.f_out)));
                if constexpr (Re) re += load(sa + 2 * o) * (e * p);
                if constexpr (Im) im += load(sb + 2 * o) * (e * swap_parts(p));
            }
            const double s = parity_sign((leaf.base + c0) & term.phase);
            if constexpr (Re) acc_re += s * re;
            if constexpr (Im) acc_im += s * im;
        }
    return (full ? term.full_re : term.pair_re) * lane_sum(acc_re) +
           (full ? term.full_im : term.pair_im) * lane_sum(acc_im);
}

// Several terms: the products of a chunk are kept and every term weighs them
// with its own pattern, sign and weights.
template <unsigned FIn, bool Re, bool Im>
double many_terms(const Leaf& leaf, const LeafTerm* terms, uint32_t count, bool full) {
    constexpr size_t kRegisters = kLeafChunk / V;
    vec rr[kRegisters], ri[kRegisters];
    const size_t chunk = leaf.range.block < kLeafChunk ? leaf.range.block : kLeafChunk;
    vec acc{};
    for (size_t b0 = 0; b0 < leaf.range.count; b0 += leaf.range.stride)
        for (size_t c0 = b0; c0 < b0 + leaf.range.block; c0 += chunk) {
            for (size_t o = 0; o < chunk; o += V) {
                const vec e = load(leaf.e_seg + c0 + o);
                const vec p = permute<FIn>(load(leaf.p_seg + ((c0 + o) ^ leaf.f_out)));
                if constexpr (Re) rr[o / V] = e * p;
                if constexpr (Im) ri[o / V] = e * swap_parts(p);
            }
            for (uint32_t t = 0; t < count; ++t) {
                const double* const sa = pattern_of(terms[t]);
                const double* const sb = sa + 2 * kLeafChunk;
                vec re{}, im{};
                for (size_t o = 0; o < chunk; o += V) {
                    if constexpr (Re) re += load(sa + 2 * o) * rr[o / V];
                    if constexpr (Im) im += load(sb + 2 * o) * ri[o / V];
                }
                const double s = parity_sign((leaf.base + c0) & terms[t].phase);
                const double wa = full ? terms[t].full_re : terms[t].pair_re;
                const double wb = full ? terms[t].full_im : terms[t].pair_im;
                acc += (s * wa) * re + (s * wb) * im;
            }
        }
    return lane_sum(acc);
}

template <unsigned FIn, bool Re, bool Im>
double terms_sum(const Leaf& leaf, const LeafTerm* terms, uint32_t count, bool full) {
    return count == 1 ? one_term<FIn, Re, Im>(leaf, terms[0], full)
                      : many_terms<FIn, Re, Im>(leaf, terms, count, full);
}

// Only the products a group weighs: a term has c = (-i)^y real or imaginary,
// so one of its two weights is 0, and a group of one term needs one product.
template <unsigned FIn>
double parts_sum(const Leaf& leaf, const LeafTerm* terms, uint32_t count, bool full, bool re, bool im) {
    if (re && im) return terms_sum<FIn, true, true>(leaf, terms, count, full);
    if (re) return terms_sum<FIn, true, false>(leaf, terms, count, full);
    if (im) return terms_sum<FIn, false, true>(leaf, terms, count, full);
    return 0.0;
}

// The instance whose lane permutation is F_in = f_in.
template <size_t... F>
double lanes_sum(unsigned f_in, const Leaf& leaf, const LeafTerm* terms, uint32_t count, bool full, bool re, bool im,
                 std::index_sequence<F...>) {
    double s = 0.0;
    ((f_in == F ? (s = parts_sum<F>(leaf, terms, count, full, re, im), true) : false) || ...);
    return s;
}

// The leaf sum of group g on the item's segments.
inline double group_sum(const LeafPlan& plan, const cd* state, const LeafItem& item, const LeafGroup& g) {
    const unsigned m = plan.segment_bits;
    const size_t segment = size_t{1} << m;
    const uint64_t f_low = g.flip & (segment - 1);
    Leaf leaf{state + (item.x << m), state + (item.y << m), item.x << m, Range{segment, segment, segment},
              f_low & ~uint64_t{V - 1}};
    bool full = false;
    if (item.x == item.y) {
        if (g.flip == 0 || g.high < kLowBits)
            full = true;  // both amplitudes of a pair in one register: every e, full form
        else
            leaf.range = Range{segment, size_t{1} << g.high, size_t{2} << g.high};
    }
    return lanes_sum(static_cast<unsigned>(f_low & (V - 1)), leaf, plan.terms.data() + g.first, g.count, full,
                     full ? g.full_re : g.pair_re, full ? g.full_im : g.pair_im, std::make_index_sequence<V>());
}

inline double items_sum(const LeafPlan& plan, const cd* state, const LeafItem* first, const LeafItem* last,
                        const uint32_t* item_groups) {
    double sum = 0.0;
    for (const LeafItem* item = first; item != last; ++item)
        for (uint32_t k = 0; k < item->count; ++k)
            sum += group_sum(plan, state, *item, plan.groups[item_groups[item->first + k]]);
    return sum;
}

}  // namespace expectation_leaf
}  // namespace VELTRA_KERNEL_ISA
}  // namespace Veltra3::detail
