#pragma once
// The Pauli expansion of a real 2^n x 2^n matrix as an operator builds it:
// MatrixToPauli's terms pushed one by one into an empty operator, merged as
// they come, without the list of terms in between.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

namespace Veltra3::HamiltonianPauli::detail {

// A Pauli string on qubits 0..n-1 in symplectic form: qubit q carries X
// where bit q of x alone is set, Z where bit q of z alone is, Y where both
// are.
struct MatrixTerm {
    size_t index = 0;
    uint64_t x = 0;
    uint64_t z = 0;
    std::complex<double> coef;
};

struct MatrixExpansion {
    size_t qubits = 0;
    // The stored terms, ascending by index.
    std::vector<MatrixTerm> terms;
    // What the pushes leave: the last index taken and the freed ones, the
    // next to be reused at the back.
    size_t counter = 0;
    std::vector<size_t> free_indices;
};

// The outcome of pushing, for each off-diagonal pair (a, b), a < b, in
// order and then for the diagonal, the weighted terms of MatrixToPauli into
// an empty PauliOperator: the same sums in the same order (so the same
// coefficients to the last bit), the same terms dropped when a sum reaches
// zero, the same indices taken and freed. It runs in O(p 2^n + 4^n) for p
// pairs with a non-zero entry, with memory of the order of the strings
// that occur (24 bytes each), asked for first. `m` must be square with a
// power-of-two size (1 included); entries are read in place.
MatrixExpansion expand_matrix(const Eigen::MatrixXd& m);

// The number of (term, weight) entries MatrixToPauli lists for `m`;
// `patterns` := the number of X patterns among them.
size_t matrix_to_pauli_entries(const Eigen::MatrixXd& m, size_t& patterns);

// The sums of MatrixToPauli's diagonal step: v_t = sum_j s_t(j) m(j, j), in
// order of j, for t = 0 .. N-1.
std::vector<double> diagonal_sums(const Eigen::MatrixXd& m);

}  // namespace Veltra3::HamiltonianPauli::detail
