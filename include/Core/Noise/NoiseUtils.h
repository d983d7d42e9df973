#pragma once
// Arithmetic of quantum errors: products and Kronecker products of flat
// matrices and of Kraus sets, reduction of a Kraus set, products of Pauli
// tables, tolerance checks and two list helpers of the noise model.
//
// A matrix is a flat vector of d*d entries read as a d x d array whose entry
// (r, c) sits at index r*d + c. Kraus operators are stored column by column
// (entry (r, c) of the operator at c*d + r), so for them the array product
// a*b holds the operator product b.a (b acting after a), while the array
// Kronecker product a (x) b holds the operator a (x) b.
#include <complex>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

namespace Veltra3 {
namespace NoiseUtils {

using Matrix = std::vector<std::complex<double>>;
using MatrixSet = std::vector<Matrix>;
// Pauli string (one letter of X, Y, Z, I per qubit) -> probability.
using PauliTable = std::unordered_map<std::string, double>;

// 2^-23: the tolerance of every comparison here, applied to real and
// imaginary parts separately or to |1 - sum|.
inline constexpr double tolerance = 1.1920928955078125e-07;

// Passes when the values, added in list order, sum to 1 within `tolerance`;
// an empty list fails. Throws std::runtime_error
// "The sum of probabilities is not equal to 1".
void assert_probs_equal_to_one(const std::vector<double>& probs);

// Same entry count and no real or imaginary part differing by more than
// `tolerance`. Two empty matrices are equal.
bool matrix_equal(const Matrix& a, const Matrix& b);

// Reduces a Kraus set in place, keeping relative order: drops zero matrices
// (every part within `tolerance` of 0), then merges matrices that are
// positive multiples of an earlier one into it with the combined weight, so
// that the sum of K^dagger K is unchanged. Matrices differing by another
// phase (e.g. -1) stay apart.
void optimize_karus_matrices(MatrixSet& matrices);

// result[k1 + k2] = p1 * p2 for every entry of `a` (outer) and of `b`
// (inner). A key formed twice keeps the value written last. The table is
// asked of the memory check first, as are the sets of the products below.
PauliTable tensor_map(const PauliTable& a, const PauliTable& b);

// 2 when every matrix has 16 entries, 1 for any other common size. Throws
// "karus matrices is empty" or "matrices param error" (sizes differ).
size_t get_karus_error_qubit_num(const MatrixSet& matrices);

// Every a_i * b_j, i outer. Both lists must sum to 1 and have equal lengths
// ("probs size error").
std::vector<double> get_tensor_probs(const std::vector<double>& a, const std::vector<double>& b);

// Array product of two d x d matrices. Throws std::runtime_error when the
// entry counts differ or are not a perfect square.
Matrix operator*(const Matrix& a, const Matrix& b);

// RX, RY, RZ and CP.
bool is_rotation_gate(GateType kind);

// Kronecker product a (x) b: entry (rA*dB + rB, cA*dB + cB) = a(rA, cA) * b(rB, cB),
// `a` forming the more significant half of each index. Throws
// std::runtime_error when an entry count is not a perfect square.
Matrix tensor(const Matrix& a, const Matrix& b);

// a_i * b_j for every i (outer) and j (inner), then reduced. When one set is
// empty the other is returned unchanged (not reduced).
MatrixSet get_compose_karus_matrices(const MatrixSet& a, const MatrixSet& b);

// a_i (x) b_j for every i (outer) and j (inner) of 2 x 2 matrices, then
// reduced. Throws "karus matrices size error" on a matrix without 4 entries.
MatrixSet get_tensor_matrices(const MatrixSet& a, const MatrixSet& b);

// Sorts ascending and removes repeats, in place.
void unique_vector(std::vector<size_t>& values);

// What a copy of a Kraus set, of `count` matrices of `entries` entries each,
// and of a Pauli table of `count` strings of `letters` letters take on the
// heap; SIZE_MAX when that does not fit.
size_t matrix_set_bytes(const MatrixSet& set);
size_t matrix_set_bytes(size_t count, size_t entries);
size_t pauli_table_bytes(const PauliTable& table);
size_t pauli_table_bytes(size_t count, size_t letters);
// Utils::require_memory(bytes, "<who>: <what>") for a copy or product of
// operator sets (Utils::MemoryLimitError).
void require_set_memory(size_t bytes, const char* who, const std::string& what);

}  // namespace NoiseUtils
}  // namespace Veltra3
