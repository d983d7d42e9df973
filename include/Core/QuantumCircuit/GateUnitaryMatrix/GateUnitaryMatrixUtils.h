#pragma once
// Conversions between dense gate matrices and row-major flat vectors, and the
// embedding of a gate matrix under control qubits.
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Dense>

namespace Veltra3 {
namespace GateUnitaryMatrixUtils {

// n x n matrix from n^2 row-major entries (entry r*n + c is element (r, c)).
Eigen::MatrixXcd vector_to_matrix(const std::vector<std::complex<double>>& flat);

// The elements of the transpose of `m` in its own storage order: row-major
// for a column-major matrix; for a row-major matrix this is column-major
// order, which the matrix-product-state engine relies on.
template <typename Matrix>
std::vector<std::complex<double>> matrix_to_vector_row_major(const Matrix& m) {
    const Matrix transposed = m.transpose();
    return std::vector<std::complex<double>>(transposed.data(), transposed.data() + transposed.size());
}

// The columns of a square row-major matrix one after another (the row-major
// form of its transpose). For a length that is not a perfect square the
// leading n^2 entries are filled and the rest stay 0.
std::vector<std::complex<double>> vectorize_matrix(const std::vector<std::complex<double>>& flat);

// diag(I, U): the control on the high bit of index 2*b1 + b0.
Eigen::Matrix4cd get_controlled_unitary(const Eigen::Matrix2cd& u);
// U on the high bit under a control on the low bit.
Eigen::Matrix4cd get_inverse_controlled_unitary(const Eigen::Matrix2cd& u);

// U (bit m = the m-th smallest target) embedded under all `controls`: bit i
// of the result's index belongs to the i-th smallest of controls and
// targets. Refuses a non-square U, a U that is not 2^t x 2^t, a qubit listed
// twice and 32 or more qubits.
Eigen::MatrixXcd get_multi_controlled_unitary(const Eigen::MatrixXcd& u, const std::vector<size_t>& controls,
                                              const std::vector<size_t>& targets);

}  // namespace GateUnitaryMatrixUtils
}  // namespace Veltra3

// Appends every variant of `pattern` in which the characters at `positions`
// (from `depth` on) take '0' and '1'; positions[depth] varies slowest.
void generateCombinations(const std::string& pattern, const std::vector<int>& positions, int depth,
                          std::vector<std::string>& out);
// Every pattern obtained by setting the '0' characters of `pattern` freely,
// in increasing numeric order (first character most significant).
std::vector<std::string> generateBinarySeries(const std::string& pattern);
