/*
 * Models a noise error on one or two qubits in one of two forms: a table of Pauli strings with
 * probabilities, or a set of Kraus matrices. The constructor fixes the form and validates the
 * data, and most methods then work on just one of the two. A Pauli error is used by drawing one
 * string at random and turning it into gates, with an engine shared by all errors; a Kraus error
 * hands out its matrices, bound to qubits if wanted. Combining two errors goes back through a
 * constructor, so the result is validated like fresh input.
 */
#include "Core/Noise/QuantumError.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/Noise/Karus.h"
#include "Core/QuantumMachine/RandomEngine19937.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

using NoiseUtils::MatrixSet;
using NoiseUtils::PauliTable;

namespace {

// A table that is not a probability distribution over strings of one length
// would be misread when drawn from: each probability must be finite and not
// negative, all of them must add up to 1, and every string must be as long
// as the first.
void check_pauli_table(const PauliTable& table) {
    // Reads the first entry, so the table must not be empty; the constructor refuses that case
    // before calling.
    const size_t length = table.begin()->first.size();
    double total = 0.0;
    for (const auto& [ops, prob] : table) {
        // The zero test is separate because an empty first string would match its own length and
        // pass.
        if (ops.size() != length || length == 0)
            throw std::runtime_error(fmt::format("quantum error: the Pauli string \"{}\" has {} letters where \"{}\" "
                                                 "has {}.",
                                                 ops, ops.size(), table.begin()->first, length));
        // Written as a negated condition so that NaN, which fails every comparison, is refused
        // too.
        if (!(prob >= 0.0 && std::isfinite(prob)))
            throw std::runtime_error(
                fmt::format("quantum error: probability {} of \"{}\" is not a finite non-negative number.", prob, ops));
        total += prob;
    }
    // The allowance grows with the number of entries, since each addition can round. A NaN total
    // would also end up here.
    if (!(std::abs(total - 1.0) <= NoiseUtils::tolerance * static_cast<double>(table.size())))
        throw std::runtime_error(
            fmt::format("quantum error: the probabilities of the Pauli table add up to {}, not 1.", total));
}

// A Kraus set describes a channel only when sum_i K_i^dagger K_i is the
// identity; otherwise every expectation value computed with it is wrong. The
// deviation is the largest entry modulus of (sum - identity), compared with
// the tolerance scaled by the size of the sum (its trace over the dimension,
// 1 for a channel).
void check_kraus_set(const MatrixSet& matrices) {
    // The loops below index every matrix by the size of the first, so the set must be non-empty
    // and of one size.
    const size_t entries = matrices.front().size();
    if (entries != 4 && entries != 16)
        throw std::runtime_error(
            fmt::format("quantum error: Kraus matrices have {} entries; a 2x2 matrix has 4, a 4x4 one 16.", entries));
    const size_t d = entries == 4 ? 2 : 4;
    std::vector<std::complex<double>> sum(entries, 0.0);
    double size = 0.0;
    for (const auto& k : matrices)
        for (size_t c = 0; c < d; ++c)
            for (size_t r = 0; r < d; ++r) {
                // (K^dagger K)(r, c) = sum_m conj(K(m, r)) K(m, c); entry (m, c) sits at c*d + m.
                std::complex<double> z = 0.0;
                // Column r starts at r*d, so both factors walk down a column. With K0 = diag(1,
                // sqrt(0.75)) and K1 holding only 0.5 in row 0, column 1, entry (1, 1) sums to
                // 0.75 + 0.25 = 1.
                for (size_t m = 0; m < d; ++m) z += std::conj(k[r * d + m]) * k[c * d + m];
                sum[c * d + r] += z;
                // Diagonal entries of K^dagger K are sums of squared moduli, so their real part is
                // the whole value.
                if (r == c) size += z.real();
            }
    double deviation = 0.0;
    for (size_t c = 0; c < d; ++c)
        for (size_t r = 0; r < d; ++r) {
            const double entry = std::abs(sum[c * d + r] - (r == c ? 1.0 : 0.0));
            // A NaN entry stays the deviation: no comparison would reject it.
            if (!(entry <= deviation) && !std::isnan(deviation)) deviation = entry;
        }
    // The lower bound of 1 keeps a set with a tiny sum from shrinking the allowance.
    const double allowed = NoiseUtils::tolerance * std::max(1.0, size / static_cast<double>(d));
    if (!(deviation <= allowed))
        throw std::runtime_error(fmt::format("quantum error: the Kraus matrices are not a channel: the sum of "
                                             "K^dagger K differs from the identity by {:.6g} (at most {:.3g} allowed).",
                                             deviation, allowed));
}

// Meant to run just before a set is copied, so that a copy too large for memory is refused with
// the caller's name in the message.
void require_copy(const MatrixSet& matrices, const char* who) {
    NoiseUtils::require_set_memory(NoiseUtils::matrix_set_bytes(matrices), who,
                                   "a copy of " + std::to_string(matrices.size()) + " Kraus matrices");
}

// The engine of error_circuit alone, made (and seeded from the clock) at
// load.
RandomEngine19937 g_error_engine;

}  // namespace

// A Kraus error has no Pauli table, which then counts as 0.
size_t QuantumError::heap_bytes() const {
    return Utils::bytes_sum(NoiseUtils::matrix_set_bytes(m_karus_matrices),
                            m_pauli_table.empty() ? 0 : NoiseUtils::pauli_table_bytes(m_pauli_table));
}

// The checks run from the cheapest assumption up: non-empty first, because the later ones read the
// first entry, then the letters, then lengths and probabilities. Members are filled only once all
// have passed.
QuantumError::QuantumError(const PauliTable& table) {
    if (table.empty()) throw std::runtime_error("quantum error ops is empty.");
    for (const auto& [ops, prob] : table)
        for (char letter : ops)
            if (letter != 'X' && letter != 'Y' && letter != 'Z' && letter != 'I')
                VELTRA_THROW("quantum error ops in [X, Y, Z, I]");
    check_pauli_table(table);
    NoiseUtils::require_set_memory(NoiseUtils::pauli_table_bytes(table), "QuantumError",
                                   "a copy of " + std::to_string(table.size()) + " Pauli strings");
    // Any entry would do here, as check_pauli_table has made sure that all strings have the same
    // length.
    m_qubit_num = table.begin()->first.size();
    m_error_type = PAULI_OPERATOR_TYPE;
    m_pauli_table = table;
}

// The qubit count is worked out in the initializer list, so it is taken before the channel check
// in the body runs.
QuantumError::QuantumError(const MatrixSet& matrices)
    : m_qubit_num(NoiseUtils::get_karus_error_qubit_num(matrices)), m_error_type(KARUS_OPERATOR_TYPE) {
    check_kraus_set(matrices);
    require_copy(matrices, "QuantumError");
    m_karus_matrices = matrices;
}

void QuantumError::set_karus_matrices(const MatrixSet& matrices) {
    // Checked before the assignment, so an exception leaves the old matrices in place.
    require_copy(matrices, "set_karus_matrices");
    m_karus_matrices = matrices;
}

MatrixSet QuantumError::karus_matrices() const {
    require_copy(m_karus_matrices, "karus_matrices");
    return m_karus_matrices;
}

MatrixSet QuantumError::one_qubit_karus_matrices() const {
    require_copy(m_karus_matrices, "one_qubit_karus_matrices");
    return m_karus_matrices;
}

// The same one-qubit error on both qubits, made by tensoring the set with itself.
MatrixSet QuantumError::two_qubit_karus_matrices() const {
    return NoiseUtils::get_tensor_matrices(m_karus_matrices, m_karus_matrices);
}

// Runs the tests of the drawing overload without drawing, so a caller can validate qubits without
// advancing the random engine.
void QuantumError::error_circuit(const std::vector<size_t>& qubits, CheckOnly) const {
    if (m_error_type != PAULI_OPERATOR_TYPE)
        throw std::runtime_error("error_circuit: a Kraus error has no Pauli table to draw from.");
    if (qubits.size() == 1) {
        if (m_qubit_num != 1) VELTRA_THROW("single gate quantum error qubits != 1.");
    } else if (qubits.size() == 2) {
        // A one-letter table is accepted for two qubits because the drawing overload pairs it with
        // itself.
        if (m_qubit_num != 1 && m_qubit_num != 2) VELTRA_THROW("single gate quantum error qubits != 1.");
    } else {
        throw std::runtime_error(
            fmt::format("error_circuit: a Pauli error acts on 1 or 2 qubits, not {}.", qubits.size()));
    }
}

QCircuit QuantumError::error_circuit(const std::vector<size_t>& qubits) const {
    error_circuit(qubits, CheckOnly{});
    NoiseUtils::PauliTable pair_table;
    const NoiseUtils::PauliTable* table = &m_pauli_table;
    if (qubits.size() == 2 && m_qubit_num == 1) {
        // Independent letters on both qubits.
        pair_table = NoiseUtils::tensor_map(m_pauli_table, m_pauli_table);
        table = &pair_table;
    }

    // One walk fixes the order of both lists, so each string keeps its weight.
    std::vector<const std::string*> strings;
    std::vector<double> weights;
    strings.reserve(table->size());
    weights.reserve(table->size());
    double total = 0.0;
    for (const auto& [ops, prob] : *table) {
        if (!(prob >= 0.0 && std::isfinite(prob)))
            throw std::runtime_error(
                fmt::format("error_circuit: probability {} of \"{}\" is not a finite non-negative number.", prob, ops));
        strings.push_back(&ops);
        weights.push_back(prob);
        total += prob;
    }
    // std::discrete_distribution requires a positive sum of weights.
    if (!(total > 0.0)) throw std::runtime_error("error_circuit: every probability of the Pauli table is 0.");

    size_t index = 0;
    {
        // The distribution divides by the sum itself, so a total slightly off 1 needs no
        // rescaling. Weights {0.9, 0.1} give index 0 nine times in ten.
        std::discrete_distribution<size_t> distribution(weights.begin(), weights.end());
        index = distribution(g_error_engine);
    }
    const std::string& ops = *strings[index];
    // Protects qubits[j] below, where the letter at position j acts on the qubit at position j:
    // "XI" on {3, 5} puts X on qubit 3 and nothing on 5.
    if (ops.size() != qubits.size()) VELTRA_THROW("error_ops and qubits error.");

    QCircuit circuit;
    for (size_t j = 0; j < ops.size(); ++j) {
        switch (ops[j]) {
        case 'X': circuit << X(qubits[j]); break;
        case 'Y': circuit << Y(qubits[j]); break;
        case 'Z': circuit << Z(qubits[j]); break;
        default: break;  // 'I'
        }
    }
    return circuit;
}

Karus QuantumError::error_karus(const std::vector<size_t>& qubits) const {
    require_copy(m_karus_matrices, "error_karus");
    return Karus(qubits, m_karus_matrices);
}

// Joins two one-qubit errors of the same form into a two-qubit error of that form.
QuantumError QuantumError::tensor(const QuantumError& other) const {
    if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("tensor qubit num error");
    if (m_error_type != other.m_error_type) throw std::runtime_error("tensor error_type error");
    switch (m_error_type) {
    case PAULI_OPERATOR_TYPE:
        return QuantumError(NoiseUtils::tensor_map(m_pauli_table, other.m_pauli_table));
    case KARUS_OPERATOR_TYPE:
        return QuantumError(NoiseUtils::get_tensor_matrices(m_karus_matrices, other.m_karus_matrices));
    }
    // Reached only if the type holds neither of the two values, since both cases return.
    VELTRA_THROW("NoiseOpType error.");
}

// The new error is built completely before it is assigned, so an exception while building leaves
// this one unchanged.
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

// Passes the sets in the opposite order to compose. Matrix products do not commute in general, so
// swapping the arguments would change the result.
QuantumError QuantumError::expand(const QuantumError& other) const {
    if (m_qubit_num != 1 || other.m_qubit_num != 1) throw std::runtime_error("expand qubit num error");
    return QuantumError(NoiseUtils::get_compose_karus_matrices(other.m_karus_matrices, m_karus_matrices));
}

// Accepts any qubit count as long as both agree, and yields a Kraus error.
QuantumError QuantumError::compose(const QuantumError& other) const {
    if (m_qubit_num != other.m_qubit_num) throw std::runtime_error("compose qubit num error");
    return QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, other.m_karus_matrices));
}

void QuantumError::expand_inplace() {
    *this = QuantumError(NoiseUtils::get_compose_karus_matrices(m_karus_matrices, m_karus_matrices));
}

// With the same error on both sides the argument order that separates compose from expand makes no
// difference.
void QuantumError::compose_inplace() { expand_inplace(); }

}  // namespace Veltra3
