/*
 * Multiplies Pauli operators by table lookup and turns a Pauli on a qubit into its gate. Codes 0
 * to 3 mean I, X, Y, Z and index the names and both tables, so all three must keep one order.
 */
#include "PauliOperator/BasePauli.h"

#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3::HamiltonianPauli {

const std::string BasePauli::name[4] = {"I", "X", "Y", "Z"};

// Row is the left factor, column the right; each entry is row XOR column.
const int BasePauli::m_mul_type_result_table[4][4] = {
    {0, 1, 2, 3},
    {1, 0, 3, 2},
    {2, 3, 0, 1},
    {3, 2, 1, 0},
};

// Order matters here: X times Y reads i at [1][2], Y times X reads -i at [2][1].
const std::complex<double> BasePauli::m_mul_coef_result_table[4][4] = {
    {{1, 0}, {1, 0}, {1, 0}, {1, 0}},
    {{1, 0}, {1, 0}, {0, 1}, {0, -1}},
    {{1, 0}, {0, -1}, {1, 0}, {0, 1}},
    {{1, 0}, {0, 1}, {0, -1}, {1, 0}},
};

BasePauli::BasePauli(const std::string& text) {
    for (int code = 0; code < 4; ++code) {
        if (text == name[code]) {
            m_type = code;
            return;
        }
    }
    throw std::runtime_error(std::string("\nError.\n") + "\t<Code Pos>BasePauli\n" +
                             "\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or \"I\"\n" +
                             "\t<Problem>Here,the char is " + text + "\n");
}

BasePauli BasePauli::multiply(const BasePauli& other, std::complex<double>& phase) const {
    // Multiplied in, not assigned, so phase gathers the factors of a chain of products.
    phase *= m_mul_coef_result_table[m_type][other.m_type];
    return BasePauli(m_mul_type_result_table[m_type][other.m_type]);
}

void BasePauli::update_by_multiply(const BasePauli& other, std::complex<double>& phase) {
    // Must precede the type update: for X times Y, the new type Z would read -i instead of i.
    phase *= m_mul_coef_result_table[m_type][other.m_type];
    m_type = m_mul_type_result_table[m_type][other.m_type];
}

QGate PauliWithQbit::to_qgate() const {
    switch (m_pauli.code()) {
        case BasePauli::PAULI_I: return Veltra3::I(m_qbit);
        case BasePauli::PAULI_X: return Veltra3::X(m_qbit);
        case BasePauli::PAULI_Y: return Veltra3::Y(m_qbit);
        case BasePauli::PAULI_Z: return Veltra3::Z(m_qbit);
        default: throw std::runtime_error("Error in PauliTerm::to_qgate");
    }
}

}  // namespace Veltra3::HamiltonianPauli
