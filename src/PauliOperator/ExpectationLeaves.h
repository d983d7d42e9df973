#pragma once
// The leaf sums of the blocked expectation value (GroupedExpectation.cpp):
// the terms of one flip mask F over one pair of state segments, in a
// portable build and in AVX2 and AVX-512 builds chosen at run time.
//
// A term P = c (-1)^popcount(i & Z) |i ^ F><i| (c = (-i)^y) contributes
//     sum_i s(i) Re(c x_i),  x_i = conj(a_i) a_(i ^ F),  s(i) = (-1)^popcount(i & Z).
// Summing over every i ("full" form) visits each pair twice; summing over the
// pairs' lower index e only ("pair" form) weighs x_e by
//     (1 + sigma) Re(c) Re(x) + (sigma - 1) Im(c) Im(x),  sigma = (-1)^popcount(F & Z),
// the two halves of the pair together. A segment is 2^m consecutive
// amplitudes, m = LeafPlan::segment_bits. Leaf (x, y) sums over e in segment
// x whose partner e ^ F lies in segment y: for x != y ("cross") every e of
// segment x, in the pair form; for x == y ("self", F below the segment
// size) the pairs' lower halves in the pair form, or, when F = 0 or both
// amplitudes of every pair share one register, every e in the full form.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Veltra3::detail {

// Amplitudes per chunk: an index's offset below kLeafChunk takes its sign
// from a sign pattern, its bits above from the parity of the chunk's first
// index (chunks start at multiples of their length).
inline constexpr size_t kLeafChunk = 32;

// The sign pattern of a phase mask below kLeafChunk: (s(o), s(o)) for the
// offsets o < kLeafChunk in its first 2 kLeafChunk doubles and (s(o), -s(o))
// in the next 2 kLeafChunk, s(o) = (-1)^popcount(o & phase). With amplitudes
// e and p in registers as (re, im) lanes, e * p times the first half holds
// s Re(conj(e) p) as the sum of each amplitude's two lanes; e times p with
// its parts exchanged, times the second half, holds s Im(conj(e) p).
const double* leaf_sign_pattern(uint64_t phase);

// One term: its phase mask and its weights of Re x and Im x in each form.
struct LeafTerm {
    uint64_t phase = 0;
    double pair_re = 0.0, pair_im = 0.0;
    double full_re = 0.0, full_im = 0.0;  // self groups only
};

// The terms of one flip mask.
struct LeafGroup {
    uint64_t flip = 0;
    unsigned high = 0;  // highest bit of flip (0 without one)
    // Whether any term has a non-zero weight of Re x (re) or Im x (im), in
    // the pair form and in the full form.
    bool pair_re = false, pair_im = false, full_re = false, full_im = false;
    uint32_t first = 0, count = 0;  // its terms in LeafPlan::terms
};

struct LeafPlan {
    unsigned segment_bits = 0;
    std::vector<LeafGroup> groups;
    std::vector<LeafTerm> terms;
};

// Segments x and y (indices of segments) and the groups summed on them,
// item_groups[first .. first + count).
struct LeafItem {
    uint64_t x = 0, y = 0;
    uint32_t first = 0, count = 0;
};

// Sum over the items [first, last) of their groups' leaf sums on `state`.
using LeafSums = double (*)(const LeafPlan& plan, const std::complex<double>* state, const LeafItem* first,
                            const LeafItem* last, const uint32_t* item_groups);

// Amplitudes per register of each build; the wider builds need segments of
// at least that many amplitudes.
inline constexpr size_t kPortableLeafWidth = 1, kAvx2LeafWidth = 2, kAvx512LeafWidth = 4;
double portable_leaf_sums(const LeafPlan&, const std::complex<double>*, const LeafItem*, const LeafItem*,
                          const uint32_t*);
double avx2_leaf_sums(const LeafPlan&, const std::complex<double>*, const LeafItem*, const LeafItem*,
                      const uint32_t*);
double avx512_leaf_sums(const LeafPlan&, const std::complex<double>*, const LeafItem*, const LeafItem*,
                        const uint32_t*);

}  // namespace Veltra3::detail
