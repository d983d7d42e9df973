#pragma once
// Exact expectation values of Pauli sums: one pass over the state per group
// of terms with equal flip masks (equal X/Y positions), since every term of
// a group pairs the same amplitudes.
#include <complex>
#include <vector>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3::detail {

// Sum over the terms of Re(coef) * Re(<state|P|state>); a term without
// letters adds Re(coef). Assumes a state of 2^n amplitudes (n < 63) and
// every letter below n (callers check). The pass of a group runs on up to
// `threads` threads, by the rule of ThreadTeam.h.
double grouped_expectation(const std::vector<std::complex<double>>& state, const PauliOperator& op, int threads);

}  // namespace Veltra3::detail
