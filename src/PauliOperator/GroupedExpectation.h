#pragma once
// Exact expectation values of Pauli sums on a state vector. Terms with equal
// flip masks (equal X/Y qubits) pair the same amplitudes and are summed
// together; the pairs of every mask are visited segment pair by segment pair
// in an order that keeps the segments a stretch of work reads within a cache
// level (GroupedExpectation.cpp), the sums running in the leaf builds of
// ExpectationLeaves.h.
#include <complex>
#include <cstddef>
#include <vector>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3::detail {

// Sum over the terms of Re(coef) * Re(<state|P|state>); a term without
// letters adds Re(coef). Assumes a state of 2^n amplitudes (n < 63) and
// every letter below n (callers check). The leaves run on up to `threads`
// threads, by the rule of ThreadTeam.h.
double grouped_expectation(const std::vector<std::complex<double>>& state, const PauliOperator& op, int threads);

// How the sum is cut: leaf segments of 2^segment_bits amplitudes (at most
// the state), and batches of groups whose walks list at most
// leaves_per_batch leaves (at least one group a batch). By default segments
// of 64 KiB, so that a leaf's two segments sit in the level-2 cache with
// room to spare and a leaf sum is long enough to hide the cost of starting
// it, and lists of at most 12 MiB, so that operators of many terms on large
// states are summed in batches of groups, each with its own walk.
struct ExpectationBlocking {
    unsigned segment_bits = 12;
    size_t leaves_per_batch = size_t{1} << 19;
};

// The same with other blocking, for tests that reach every kind of leaf and
// several batches on small states.
double grouped_expectation(const std::vector<std::complex<double>>& state, const PauliOperator& op, int threads,
                           const ExpectationBlocking& blocking);

}  // namespace Veltra3::detail
