/*
 * Turns a Pauli operator into a dense complex matrix, applies it to a state vector and reorders
 * matrices by reversed qubit order. The matrix is the sum of the transposes of the terms' circuit
 * unitaries, and the evolution transposes it back before multiplying, so the two functions must
 * keep the same convention. The evolution also prints its operands to standard output.
 */
#include "PauliOperator/PauliMatrix.h"

#include <cmath>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "QuantumInformation/Unitary.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

Eigen::MatrixXcd transPauliOperatorToMatrix(const PauliOperator& op) {
    const size_t span = op.max_qbit_idx();
    // The result, a term's unitary and its copy live at once; each term's
    // letter map and circuit besides (the maps are asked for where they
    // are made).
    const size_t qubits = span == SIZE_MAX ? SIZE_MAX : span + 1;
    // A matrix on q qubits has 2^(2q) entries of 16 bytes: 3 qubits need 64 entries, or 1024
    // bytes, and three such matrices are asked for.
    const size_t matrix = Utils::bytes_of_power(qubits > SIZE_MAX / 2 ? SIZE_MAX : 2 * qubits, sizeof(std::complex<double>));
    Utils::require_memory(Utils::bytes_of(matrix, 3), [qubits] {
        return "Not enough memory for the matrix of a Pauli operator on " + std::to_string(qubits) + " qubits";
    });
    const auto dim = static_cast<Eigen::Index>(std::pow(2.0, static_cast<double>(span + 1)));
    Eigen::MatrixXcd result = Eigen::MatrixXcd::Zero(dim, dim);
    for (const auto& [letters, coef] : op.veltra2_QHamiltonian()) {
        QCircuit circuit;
        for (size_t q = 0; q <= span; ++q) {
            const auto it = letters.find(q);
            const char letter = it == letters.end() ? 'I' : it->second;
            switch (letter) {
                case 'Y': circuit << Y(q); break;
                case 'Z': circuit << Z(q); break;
                case 'X': circuit << X(q); break;
                default: circuit << I(q); break;
            }
        }
        const Eigen::MatrixXcd m = QuantumInformation::Unitary(circuit, QuantumInformation::State::Closed).to_eigen();
        result += coef * m.transpose();
    }
    return result;
}

std::vector<std::complex<double>> evolve_state_by_pauli_operator_v1(const std::vector<std::complex<double>>& state,
                                                                    const PauliOperator& op) {
    const size_t span = op.max_qbit_idx();
    // The bound on span comes first, so the shift stays within range and the matrix within 2^30
    // rows. An operator on qubits 0 to 2 needs exactly 8 amplitudes.
    if (span >= 30 || state.size() != (size_t{1} << (span + 1)))
        throw std::runtime_error("evolve_state_by_pauli_operator_v1: a state of " + std::to_string(state.size()) +
                                 " amplitudes does not fit an operator on qubits 0.." + std::to_string(span));
    const Eigen::MatrixXcd mat = transPauliOperatorToMatrix(op);
    const Eigen::VectorXcd v = Eigen::Map<const Eigen::VectorXcd>(state.data(), static_cast<Eigen::Index>(state.size()));

    std::cout << "pauli_operator:\n" << op.to_string_without_I(false) << "\n";
    std::cout << "state:\n";
    for (const auto& a : state) std::cout << a << ",";
    std::cout << "\n";
    std::cout << "mat:\n" << mat << "\n";
    std::cout << "mat.T:\n" << mat.transpose() << "\n";
    std::cout << "vec:" << v << "\n";

    // This undoes the transpose taken term by term, so the state is multiplied by the weighted sum
    // of the unitaries themselves.
    const Eigen::VectorXcd r = mat.transpose() * v;
    return std::vector<std::complex<double>>(r.data(), r.data() + r.size());
}

namespace {

template <typename Matrix>
Matrix reverse_order(const Matrix& src) {
    const Eigen::Index rows = src.rows();
    size_t bits = 0;
    if (rows >= 2 && src.cols() == rows) bits = static_cast<size_t>(std::log2(static_cast<double>(rows)));
    // The logarithm is cut to a whole number, so shifting back exposes other sizes: 6 rows give 2
    // bits, and 4 is not 6. A non-square or one-row matrix keeps bits at 0 and is refused here
    // too.
    if (bits < 1 || bits > 8 || (Eigen::Index{1} << bits) != rows || src.cols() != rows)
        throw std::runtime_error(
            "<Code Pos>Veltra3::reverse_qbit_order\n"
            "<Requirement>The input matrix src'shape should be (2^N,2^N),where N>=1 and N<=sizeof(size_t) \n"
            "<Problem>The input matrix src'shape isn't (2^N,2^N).\n");
    auto rev = [bits](Eigen::Index i) {
        Eigen::Index r = 0;
        // Bit b moves to bits - 1 - b: with 3 bits, index 3 (011) becomes 6 (110). The mapping is
        // its own inverse, so reversing twice gives back the source.
        for (size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        return r;
    };
    Matrix out(rows, rows);
    for (Eigen::Index c = 0; c < rows; ++c)
        for (Eigen::Index r = 0; r < rows; ++r) out(r, c) = src(rev(r), rev(c));
    return out;
}

}  // namespace

Eigen::MatrixXcd reverse_qbit_order(const Eigen::MatrixXcd& src) { return reverse_order(src); }
Eigen::MatrixXd reverse_qbit_order(const Eigen::MatrixXd& src) { return reverse_order(src); }

}  // namespace Veltra3
