#pragma once
// Measurement of one qubit into one classical bit.
#include <cstddef>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/Operation.h"

namespace Veltra3 {

struct OperationHandler;

// A qubit index.
struct Qubit {
    size_t index = 0;
    constexpr Qubit() = default;
    constexpr Qubit(size_t q) : index(q) {}
};

// A classical bit: two words, of which the second is the bit index. The
// first word is 0 wherever this library makes a CBit; it is carried along
// unread. CBit{4} is bit 4, CBit{0, 4} the same with the first word given.
struct CBit {
    size_t reserved = 0;
    size_t index = 0;
    constexpr CBit() = default;
    constexpr CBit(size_t bit) : index(bit) {}
    constexpr CBit(size_t first_word, size_t bit) : reserved(first_word), index(bit) {}
};

// The Operation part stays as default-built (name "unknown", no qubit
// lists) apart from its kind, 1 for a measurement; the measured qubit lives
// in this class. `read_out_probs` row r gives the probabilities of reporting
// 0 and 1 when the measured value is r.
class QMeasure : public Operation {
public:
    QMeasure(Qubit qubit, CBit cbit);

    std::vector<size_t> qubits() const { return {m_qubit}; }
    size_t get_qubit() const { return m_qubit; }
    CBit get_cbit() const { return m_cbit; }
    const std::vector<std::vector<double>>& get_read_out_probs() const { return m_read_out_probs; }
    // Unchecked; a matrix that is not 2 x 2 fails where a simulator reads it.
    void set_read_out_error(const std::vector<std::vector<double>>& probs) { m_read_out_probs = probs; }

    // The TessarIR line "MEASURE q[<qubit>],c[<bit>]"; raises `max_qubit`
    // and `max_cbit` to the indices it writes. Defined with the text writer.
    std::string ir_str(size_t& max_qubit, size_t& max_cbit) const;

private:
    friend struct OperationHandler;
    size_t m_qubit;
    CBit m_cbit;
    std::vector<std::vector<double>> m_read_out_probs{{1.0, 0.0}, {0.0, 1.0}};
};

}  // namespace Veltra3
