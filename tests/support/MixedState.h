#pragma once
// Exact reference for noisy programs: for every string of classical bits,
// the unnormalised density matrix of the runs that wrote it (its trace is the
// string's probability). Qubit q is bit q; operators come from the dense
// helpers of TestSupport.h, never from the library's engines or noise code.
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>

namespace Veltra3 {
class QProg;
}

namespace veltra_test {

class MixedState {
public:
    // |0...0><0...0| on `qubits` qubits with every classical bit 0.
    MixedState(size_t qubits, size_t cbits);

    size_t qubits() const { return m_qubits; }

    // rho -> U rho U^dagger for a 2^n x 2^n operator U.
    void apply(const Eigen::MatrixXcd& full);
    // The same for a 2^t x 2^t operator with bit s of its index on
    // targets[s], acting where every control reads 1, never embedded.
    void apply(const Eigen::MatrixXcd& op, const std::vector<size_t>& targets, const std::vector<size_t>& controls);
    // rho -> sum_k K rho K^dagger; each K is 2^t x 2^t with bit s of its
    // index on targets[s].
    void channel(const std::vector<Eigen::MatrixXcd>& kraus, const std::vector<size_t>& targets);
    // Projective measurement of `qubit` into classical bit `cbit`, the value
    // reported for true outcome b being r with probability read_out(b, r).
    void measure(size_t qubit, size_t cbit, const Eigen::Matrix2d& read_out = Eigen::Matrix2d::Identity());

    // Probability of each classical string (highest bit first); strings
    // below 1e-15 are left out.
    std::map<std::string, double> distribution() const;

    // Moves the strings on which every listed bit reads 1 into a state of
    // their own (an empty list takes them all), and adds another state's
    // strings back in.
    MixedState take_where_set(const std::vector<size_t>& bits);
    void merge(MixedState&& other);
    bool empty() const { return m_branches.empty(); }

private:
    size_t m_qubits;
    std::map<std::string, Eigen::MatrixXcd> m_branches;  // key: bit c at index c
};

// The outcome distribution of a program (gates, circuits, Kraus nodes,
// measurements with their read-out matrices, branches and loops) on
// `qubits` qubits from |0...0>, every classical bit 0. A Kraus operator's
// index bit j is the j-th smallest qubit of its node, its entries stored
// column by column. A condition holds when every bit it lists is set (an
// empty list and an else always hold). A loop runs at most `loop_cap`
// passes and then lets the program go on, as BranchingSimulator.h does.
std::map<std::string, double> mixed_distribution(const Veltra3::QProg& prog, size_t qubits, size_t cbits,
                                                 size_t loop_cap = 3);

// Empty when the counts of `shots` independent shots agree with the exact
// distribution: every count lies within the deviation that a binomial count
// exceeds with probability below 1e-10 (Bernstein's inequality), and no
// outcome of probability 0 was seen. Otherwise a message naming each
// outcome beyond its bound. Outcomes missing from `counts` count 0; outcomes
// absent from `exact` have probability 0.
std::string compare_counts(const std::map<std::string, double>& exact,
                           const std::unordered_map<std::string, size_t>& counts, size_t shots);

}  // namespace veltra_test
