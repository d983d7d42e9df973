#pragma once
// Exact expectation values of Pauli sums on a state vector. Terms with equal
// flip masks (equal X/Y qubits) pair the same amplitudes and are summed
// together; the pairs of every mask are visited segment pair by segment pair
// in an order that keeps the segments a stretch of work reads within a cache
// level (GroupedExpectation.cpp), the sums running in the leaf builds of
// ExpectationLeaves.h.
#include <complex>
#include <vector>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3::detail {

// Sum over the terms of Re(coef) * Re(<state|P|state>); a term without
// letters adds Re(coef). Assumes a state of 2^n amplitudes (n < 63) and
// every letter below n (callers check). The leaves run on up to `threads`
// threads, by the rule of ThreadTeam.h.
double grouped_expectation(const std::vector<std::complex<double>>& state, const PauliOperator& op, int threads);

// The same with leaf segments of 2^segment_bits amplitudes (at most 2^n),
// for tests that reach every kind of leaf on small states.
double grouped_expectation(const std::vector<std::complex<double>>& state, const PauliOperator& op, int threads,
                           unsigned segment_bits);

}  // namespace Veltra3::detail
