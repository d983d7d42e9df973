#pragma once
// Dense forms of Pauli operators, for small operators and checks; the
// library's own paths use the matrix-free action (PauliStateAction.h).
#include <complex>
#include <vector>

#include <Eigen/Dense>

#include "PauliOperator/PauliOperator.h"

namespace Veltra3 {

// The TRANSPOSE of the operator's matrix, 2^(s+1) x 2^(s+1) for the span s:
// the sum over terms of coef * M^T, M being the unitary of the term's gate
// circuit (entry (r, c) = amplitude r of the circuit on basis state c,
// qubit q = bit q). X and Z are symmetric and Y^T = -Y, so entry (0, 1) of
// the single term Y0 is +i. The empty operator gives the 2 x 2 zero matrix.
Eigen::MatrixXcd transPauliOperatorToMatrix(const PauliOperator& op);

// op * state through the dense matrix above (transposed back), after
// writing the operator, the state, the matrix, its transpose and the state
// as a column to std::cout. A state of other than 2^(s+1) amplitudes is
// refused with std::runtime_error before anything is written.
std::vector<std::complex<double>> evolve_state_by_pauli_operator_v1(const std::vector<std::complex<double>>& state,
                                                                    const PauliOperator& op);

// The matrix with its qubits renumbered in reverse (qubit j becomes qubit
// N-1-j): result(r, c) = src(rev(r), rev(c)) with rev reversing N bits.
// Shapes other than 2^N x 2^N with 1 <= N <= 8 are refused with
// std::runtime_error.
Eigen::MatrixXcd reverse_qbit_order(const Eigen::MatrixXcd& src);
Eigen::MatrixXd reverse_qbit_order(const Eigen::MatrixXd& src);

}  // namespace Veltra3
