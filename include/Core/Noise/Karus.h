#pragma once
// A program node carrying one set of Kraus operators and their qubits.
#include <complex>
#include <cstddef>
#include <vector>

namespace Veltra3 {

// Each Kraus matrix is a flat vector of d*d entries (d = 2^k for k qubits)
// stored column by column: entry (r, c) at index c*d + r, the transpose of
// the row-major layout of gate matrices. Index bit j stands for the j-th
// smallest of the node's qubits, whatever order it lists them in. The
// operators keep their order. Nothing is validated; only qubit renumbering
// changes a node after construction.
class Karus {
public:
    using Matrix = std::vector<std::complex<double>>;

    Karus(const std::vector<size_t>& qubits, const std::vector<Matrix>& matrices);

    std::vector<size_t> qubits() const { return m_qubits; }
    size_t qubit_count() const { return m_qubits.size(); }
    const std::vector<Matrix>& karus_matrices() const { return m_matrices; }

    // Replaces the listed qubits, in list order, by `qubits` (as many). When
    // they sort in another order than the ones they replace, the index bits
    // of every operator move with them, so that each operator acts on the
    // new qubits as it acted on the old ones. A node naming a qubit twice,
    // and operators without 4^k entries, keep their entries.
    void renumber_qubits(std::vector<size_t> qubits);

private:
    std::vector<size_t> m_qubits;
    std::vector<Matrix> m_matrices;
};

}  // namespace Veltra3
