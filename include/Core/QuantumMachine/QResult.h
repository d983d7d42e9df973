#pragma once
// The record of one run of a virtual machine: outcome counts, the last
// value of every measured classical bit and the amplitudes left by the run.
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace Veltra3 {

// Outcome strings hold one character per classical bit in `cbit_values`,
// '1' for true, the highest classical-bit index first: {0: 1, 1: 0, 2: 0}
// gives "001", {0: 0, 3: 1} gives "10". Read as a base-2 number, bit i of
// an outcome is the i-th smallest classical bit.
//
// The machine that owns the record resets it at the start of a run
// (`reset`), the adapter writes `cbit_values` while it measures, and every
// shot adds its outcome with `store_measure_result`.
class QResult {
public:
    // Outcomes recorded since the last reset.
    size_t shots = 0;
    // The qubits of the last run, 0 .. n-1.
    std::vector<size_t> qubits;
    // The amplitudes left by the last run (or its last shot), qubit q being
    // bit q of the index; always double precision.
    std::vector<std::complex<double>> state;
    // Last value of every classical bit measured since the last reset.
    std::map<size_t, bool> cbit_values;
    std::unordered_map<std::string, size_t> counts;

    // Start of a run on n qubits: the qubit list becomes 0 .. n-1, the shot
    // count, the classical-bit values and the counts are cleared; the state
    // stays until the run replaces it.
    void reset(size_t qubits_num);

    // Records one outcome from the classical-bit values.
    void store_measure_result();
    // Records the current outcome `times` times over (one string built). An
    // outcome not yet counted asks the memory check for its entry first
    // (Utils::MemoryLimitError, the record unchanged).
    void store_measure_result(size_t times);
    // The outcome string of the current classical-bit values.
    std::string outcome() const;

    // With counts: entry v is the frequency of the outcome whose string
    // reads v in base 2; the table has 2^L entries for the longest outcome
    // string L, and `qubit_list` is not read. A string that is not a base-2
    // number fails as std::stoull does (the empty outcome: invalid_argument).
    // Without counts: the marginal of the stored state (see below). A table
    // beyond the memory available is refused (Utils::MemoryLimitError).
    std::vector<double> get_prob_list(const std::vector<size_t>& qubit_list) const;
    // With counts: every outcome string with its frequency (the copy asked
    // of the memory check first). Without counts:
    // the marginal of the stored state keyed by the outcome written in base 2
    // with one digit per listed qubit, the last listed qubit first; an empty
    // list stands for the run's qubit list. The table over the listed qubits
    // and the keys of their outcomes are asked of the memory check before
    // either is built (Utils::MemoryLimitError).
    std::map<std::string, double> get_prob_dict(const std::vector<size_t>& qubit_list) const;

    // Marginal of the stored state over `qubit_list`: entry e adds |a_i|^2
    // over the amplitudes i in which listed qubit j reads bit j of e. The list
    // may be in any order and may repeat a qubit; an empty list stands for
    // every qubit in ascending order. Every listed qubit must be below the
    // stored state's qubit count ("qubits_list arg error."); a record without
    // a state is refused, and a table beyond the memory available
    // (Utils::require_memory) too. Unlike get_prob_list, no count of listed
    // qubits is refused beyond what the memory check refuses.
    std::vector<double> state_marginal(const std::vector<size_t>& qubit_list) const;

    // log2 of the stored state's length, after refusing an empty state and
    // any listed qubit at or beyond it (the error line names `function`).
    size_t checked_qubit_count(const std::vector<size_t>& qubit_list, const char* function) const;
};

}  // namespace Veltra3
