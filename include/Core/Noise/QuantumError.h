#pragma once
// One noise channel on one or two qubits, given either by Kraus operators or
// by a table of Pauli strings with their probabilities.
//
// Kraus operators are stored column by column: entry (r, c) of a d x d
// operator sits at flat index c*d + r (d = 2 for one qubit, 4 for two).
// Letter j of a Pauli string belongs to the j-th qubit of the list the error
// is applied to.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Noise/Karus.h"
#include "Core/Noise/NoiseUtils.h"
#include "Core/QuantumCircuit/QCircuit.h"

namespace Veltra3 {

enum NoiseOpType : std::int32_t {
    KARUS_OPERATOR_TYPE = 1,  // the error is its Kraus set
    PAULI_OPERATOR_TYPE = 2,  // the error is its Pauli table
};

class QuantumError {
public:
    // Table kind. Throws "quantum error ops is empty." on an empty table and
    // "quantum error ops in [X, Y, Z, I]" on any other character; a table
    // whose strings differ in length, whose probabilities are negative or
    // not finite, or do not add up to 1, is refused too. The qubit count is
    // the length of the strings. The Kraus set starts empty.
    explicit QuantumError(const NoiseUtils::PauliTable& table);

    // Kraus kind. Throws "karus matrices is empty" / "matrices param error"
    // (unequal sizes). Two qubits when every matrix has 16 entries, one with
    // 4; other sizes, and sets whose sum of K^dagger K is not the identity
    // (within a tolerance relative to that sum), are refused with the
    // deviation in the message.
    explicit QuantumError(const NoiseUtils::MatrixSet& matrices);

    // Copies of a caller's operator set (the constructors, set_karus_matrices,
    // the accessors that return copies, error_karus) and products of sets
    // are asked of the memory check first (Utils::MemoryLimitError naming
    // the set, the error unchanged).

    size_t qubit_num() const { return m_qubit_num; }
    // What a copy of this error takes on the heap (its Kraus set and table).
    size_t heap_bytes() const;
    NoiseOpType error_type() const { return m_error_type; }
    const NoiseUtils::PauliTable& pauli_table() const { return m_pauli_table; }

    // Replaces the Kraus set only (a table-kind error's equivalent Kraus set).
    void set_karus_matrices(const NoiseUtils::MatrixSet& matrices);
    NoiseUtils::MatrixSet karus_matrices() const;
    // The Kraus set where the error holds it, without a copy.
    const NoiseUtils::MatrixSet& karus_set() const { return m_karus_matrices; }
    NoiseUtils::MatrixSet one_qubit_karus_matrices() const;
    // Every K_i (x) K_j, reduced; "karus matrices size error" unless every
    // matrix has 4 entries.
    NoiseUtils::MatrixSet two_qubit_karus_matrices() const;

    // Draws one Pauli string (weights = table values / their sum) and returns
    // it as X, Y and Z gates, letter j on qubits[j]. On two qubits a one-qubit
    // error draws independent letters for both. Needs a Pauli table and one
    // or two qubits.
    QCircuit error_circuit(const std::vector<size_t>& qubits) const;
    // The refusals of error_circuit(qubits) that do not depend on the draw
    // (the error's kind and qubit count), with the same messages and error
    // lines; nothing is drawn or made.
    struct CheckOnly {};
    void error_circuit(const std::vector<size_t>& qubits, CheckOnly) const;
    // A Kraus node on the given qubits holding this error's Kraus set as is.
    Karus error_karus(const std::vector<size_t>& qubits) const;

    // Tensor product of two one-qubit errors of the same kind, this error's
    // letter / matrix first (the more significant half of a Kraus index).
    QuantumError tensor(const QuantumError& other) const;
    void tensor_inplace();
    // Kraus error of other_i * self_j (as operators: `other` acts first).
    // Both errors must act on one qubit: an error of two qubits (or of any
    // count but one) on either side is refused with std::runtime_error
    // "expand qubit num error".
    QuantumError expand(const QuantumError& other) const;
    // Kraus error of self_i * other_j (as operators: this error acts first).
    QuantumError compose(const QuantumError& other) const;
    // Both replace the error by the Kraus error of its products K_i * K_j.
    void expand_inplace();
    void compose_inplace();

private:
    size_t m_qubit_num = 0;
    NoiseOpType m_error_type = KARUS_OPERATOR_TYPE;
    NoiseUtils::MatrixSet m_karus_matrices;
    NoiseUtils::PauliTable m_pauli_table;
};

}  // namespace Veltra3
