#pragma once
// Exact outcome distribution of a program with mid-circuit measurements,
// read-out errors, Kraus nodes, branches and loops, from the dense
// reference helpers: every measurement outcome, reported value and Kraus
// operator is a branch of its own, carried as an unnormalised state whose
// squared norm is the branch's probability.
#include <cstddef>
#include <map>
#include <string>

namespace Veltra3 {
class QProg;
}

namespace veltra_test {

// Probability of each string of the classical bits 0 .. cbits-1 (highest
// bit first) after `prog` on `qubits` qubits from |0...0>. A loop runs at
// most `loop_cap` passes and then lets the program go on, so that two
// programs compared under one cap see the same truncation. Branches below
// 1e-15 are dropped. Conditions read as the engines read them: every bit
// of the list set (an empty list and an else always hold).
std::map<std::string, double> outcome_distribution(const Veltra3::QProg& prog, size_t qubits, size_t cbits,
                                                   size_t loop_cap = 3);

// Largest difference of probability over the strings of either map.
double distribution_distance(const std::map<std::string, double>& a, const std::map<std::string, double>& b);

}  // namespace veltra_test
