#include "Core/Noise/QuantumError.h"

#include <stdexcept>

#include "Utils/NameGenerator.h"

namespace Veltra3 {

using NoiseUtils::MatrixSet;
using NoiseUtils::PauliTable;

QuantumError::QuantumError(const PauliTable& table) {
    if (table.empty()) throw std::runtime_error("quantum error ops is empty.");
    for (const auto& [ops, prob] : table)
        for (char letter : ops)
            if (letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'I')
                VELTRA_THROW("quantum error ops in [X, Y, Z, I]");
    m_qubit_num = table.begin()->first.size();
    m_error_type = PAULI_OPERATOR_TYPE;
    m_pauli_table = table;
}

QuantumError::QuantumError(const MatrixSet& matrices)
    : m_qubit_num(NoiseUtils::get_karus_error_qubit_num(matrices)),
      m_error_type(KARUS_OPERATOR_TYPE),
      m_karus_matrices(matrices) {}

void QuantumError::set_karus_matrices(const MatrixSet& matrices) { m_karus_matrices = matrices; }

MatrixSet QuantumError::karus_matrices() const { return m_karus_matrices; }

MatrixSet QuantumError::one_qubit_karus_matrices() const { return m_karus_matrices; }

MatrixSet QuantumError::two_qubit_karus_matrices() const {
    return NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices);
}

QuantumError QuantumError::tensor(const QuantumError& other) const {
    if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("tensor qubit num error");
    if (m_error_type != other.m_error_type) throw std::runtime_error("tensor error_type error");
    switch (m_error_type) {
    case PAULI_OPERATOR_TYPE:
        return QuantumError(NoiseUtils::tensor_map(m_pauli_table, other.m_pauli_table));
    case KARUS_OPERATOR_TYPE:
        return QuantumError(NoiseUtils::get_tensor_matrices(m_karus_matrices, other.m_karus_matrices));
    }
    VELTRA_THROW("NoiseOpType error.");
}

void QuantumError::tensor_inplace() {
    switch (m_error_type) {
    case PAULI_OPERATOR_TYPE:
        *this = QuantumError(NoiseUtils::tensor_map(m_pauli_table, m_pauli_table));
        return;
    case KARUS_OPERATOR_TYPE:
        *this = QuantumError(NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices));
        return;
    }
    VELTRA_THROW("NoiseOpType error.");
}

QuantumError QuantumError::expand(const QuantumError& other) const {
    if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("expand qubit num error");
    return QuantumError(NoiseUtils::get_compose_karus_matrices(other.m_karus_matrices, m_karus_matrices));
}

QuantumError QuantumError::compose(const QuantumError& other) const {
    if (m_qubit_num != other.m_qubit_num) throw std::runtime_error("compose qubit num error");
    return QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, other.m_karus_matrices));
}

void QuantumError::expand_inplace() {
    *this = QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, m_karus_matrices));
}

void QuantumError::compose_inplace() { expand_inplace(); }

}  // namespace Veltra3
