#include "Core/Noise/Karus.h"

namespace Veltra3 {

Karus::Karus(const std::vector<size_t>& qubits, const std::vector<Matrix>& matrices)
    : m_qubits(qubits), m_matrices(matrices) {}

}  // namespace Veltra3
