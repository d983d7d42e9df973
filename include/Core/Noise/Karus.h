#pragma once
// A program node carrying one set of Kraus operators and their qubits.
#include <complex>
#include <cstddef>
#include <vector>

namespace Veltra3 {

struct OperationHandler;

// Each Kraus matrix is a flat vector of d*d entries (d = 2^k for k qubits)
// stored column by column: entry (r, c) at index c*d + r, the transpose of
// the row-major layout of gate matrices. The operators keep their order.
// Nothing is validated; only qubit renumbering changes a node after
// construction.
class Karus {
public:
    using Matrix = std::vector<std::complex<double>>;

    Karus(const std::vector<size_t>& qubits, const std::vector<Matrix>& matrices);

    std::vector<size_t> qubits() const { return m_qubits; }
    const std::vector<Matrix>& karus_matrices() const { return m_matrices; }

private:
    friend struct OperationHandler;
    std::vector<size_t> m_qubits;
    std::vector<Matrix> m_matrices;
};

}  // namespace Veltra3
