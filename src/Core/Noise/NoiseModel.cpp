#include "Core/Noise/NoiseModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Utils/NameGenerator.h"

namespace Veltra3 {

bool is_single_gate(GateType kind) { return (kind >= GateType::I && kind <= GateType::S) || (kind >= GateType::P && kind <= GateType::U4); }

bool is_double_gate(GateType kind) { return kind >= GateType::CNOT && kind <= GateType::SWAP; }

namespace {

bool contains(const std::vector<size_t>& values, size_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

void require_qubits(const char* function, GateType kind, const std::vector<size_t>& qubits, size_t needed) {
    if (qubits.size() < needed)
        throw std::runtime_error(fmt::format("{}: gate kind {} needs {} qubit(s), got {}.", function,
                                             static_cast<int>(kind), needed, qubits.size()));
}

// Every pair (qubits[a], qubits[b]), a < b, as (smaller, larger), unique and
// ascending by first then second qubit.
std::vector<std::pair<int, int>> ordered_pairs(const std::vector<size_t>& qubits) {
    std::vector<std::pair<int, int>> pairs;
    for (size_t a = 0; a < qubits.size(); ++a)
        for (size_t b = a + 1; b < qubits.size(); ++b) {
            const auto lo = static_cast<int>(std::min(qubits[a], qubits[b]));
            const auto hi = static_cast<int>(std::max(qubits[a], qubits[b]));
            pairs.emplace_back(lo, hi);
        }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

}  // namespace

bool NoiseModel::is_enabled() const {
    return !m_single_gate_errors.empty() || !m_double_gate_errors.empty() || !m_read_out_errors.empty();
}

bool NoiseModel::check(GateType kind, std::vector<size_t> qubits) const {
    if (is_single_gate(kind)) {
        const auto it = m_single_gate_qubits.find(kind);
        if (it == m_single_gate_qubits.end()) return false;
        if (it->second.empty()) return true;
        require_qubits("check", kind, qubits, 1);
        return contains(it->second, qubits[0]);
    }
    const auto it = m_double_gate_qubits.find(kind);
    if (it == m_double_gate_qubits.end()) return false;
    if (it->second.empty()) return true;
    require_qubits("check", kind, qubits, 2);
    return contains(it->second, qubits[0]) && contains(it->second, qubits[1]);
}

std::vector<QuantumError> NoiseModel::get_quantum_error(GateType kind, const std::vector<size_t>& qubits) const {
    return quantum_errors(kind, qubits);
}

const std::vector<QuantumError>& NoiseModel::quantum_errors(GateType kind, const std::vector<size_t>& qubits) const {
    if (is_single_gate(kind)) {
        require_qubits("get_quantum_error", kind, qubits, 1);
        const auto q = static_cast<int>(qubits[0]);
        for (const auto& [k, qubit, errors] : m_single_gate_errors)
            if (k == kind && (qubit == -1 || qubit == q)) return errors;
    } else {
        require_qubits("get_quantum_error", kind, qubits, 2);
        const auto a = static_cast<int>(qubits[0]);
        const auto b = static_cast<int>(qubits[1]);
        for (const auto& [k, first, second, errors] : m_double_gate_errors) {
            if (k != kind) continue;
            if ((first == -1 && second == -1) || (first == a && second == b) || (first == b && second == a))
                return errors;
        }
    }
    throw std::runtime_error("get_quantum_error");
}

void NoiseModel::add_quantum_error(const QuantumError& error, GateType kind, std::vector<size_t> qubits) {
    if (is_single_gate(kind)) {
        auto& noted = m_single_gate_qubits[kind];
        noted.insert(noted.end(), qubits.begin(), qubits.end());
        NoiseUtils::unique_vector(noted);
        set_single_gate_error(kind, error, std::vector<size_t>(noted));
        return;
    }
    if (is_double_gate(kind)) {
        if (qubits.size() == 1) throw std::runtime_error("double gate error at least 2 qubits.");
        // Refuse an error that cannot act on a pair before anything is noted,
        // so that a refused call never leaves noted qubits without an error.
        const QuantumError pair_error = error.tensor(error);
        auto& noted = m_double_gate_qubits[kind];
        if (qubits.empty()) {
            noted.clear();
        } else {
            noted.insert(noted.end(), qubits.begin(), qubits.end());
            NoiseUtils::unique_vector(noted);
        }
        const std::vector<size_t> pairs_of(noted);
        if (pairs_of.empty()) {
            update_error_tuple(kind, -1, -1, pair_error);
        } else {
            for (const auto& [first, second] : ordered_pairs(pairs_of))
                update_error_tuple(kind, first, second, pair_error);
        }
        return;
    }
    VELTRA_THROW("add_quantum_error gate type error.");
}

void NoiseModel::add_quantum_error(const QuantumError& error, std::vector<GateType> kinds,
                                   std::vector<size_t> qubits) {
    for (const auto kind : kinds) add_quantum_error(error, kind, qubits);
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, GateType kind) {
    add_quantum_error(error, kind, {});
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> kinds) {
    for (const auto kind : kinds) add_quantum_error(error, kind, {});
}

void NoiseModel::add_read_out_error(const std::vector<std::vector<double>>& matrix, int qubit) {
    if (matrix.size() != 2) VELTRA_THROW("add_read_out_error arg error.");
    for (const auto& row : matrix)
        if (row.size() != 2 || !(std::abs(row[0] + row[1] - 1.0) < 1e-6))
            VELTRA_THROW("single qubit read out arg error.");
    m_read_out_errors[qubit] = matrix;
}

void NoiseModel::add_all_qubit_read_out_error(const std::vector<std::vector<double>>& matrix) {
    add_read_out_error(matrix, -1);
}

void NoiseModel::set_single_gate_error(GateType kind, const QuantumError& error, const std::vector<size_t>& qubits) {
    if (!is_single_gate(kind)) throw std::runtime_error("set qubits error");
    if (qubits.empty()) {
        update_error_tuple(kind, -1, error);
        return;
    }
    for (const auto q : qubits) update_error_tuple(kind, static_cast<int>(q), error);
}

void NoiseModel::set_double_gate_error(GateType kind, const QuantumError& error, const std::vector<size_t>& qubits) {
    if (is_single_gate(kind)) throw std::runtime_error("set qubits error");
    const QuantumError pair_error = error.tensor(error);
    if (qubits.empty()) {
        update_error_tuple(kind, -1, -1, pair_error);
        return;
    }
    for (const auto& [first, second] : ordered_pairs(qubits)) update_error_tuple(kind, first, second, pair_error);
}

void NoiseModel::update_error_tuple(GateType kind, int qubit, const QuantumError& error) {
    if (!is_single_gate(kind)) throw std::runtime_error("update quantum error tuple error");
    for (auto& [k, q, errors] : m_single_gate_errors) {
        if (k == kind && (qubit == -1 || q == qubit)) {
            errors.push_back(error);
            return;
        }
    }
    m_single_gate_errors.emplace_back(kind, qubit, std::vector<QuantumError>{error});
}

void NoiseModel::update_error_tuple(GateType kind, int first, int second, const QuantumError& error) {
    if (is_single_gate(kind)) throw std::runtime_error("update quantum error tuple error");
    if (first == -1 && second == -1) {
        for (auto& [k, a, b, errors] : m_double_gate_errors) {
            if (k != kind) continue;
            errors.push_back(error);
            if (a == -1 && b == -1) return;
        }
        m_double_gate_errors.emplace_back(kind, -1, -1, std::vector<QuantumError>{error});
        return;
    }
    for (auto& [k, a, b, errors] : m_double_gate_errors) {
        if (k == kind && a == first && b == second) {
            errors.push_back(error);
            return;
        }
    }
    m_double_gate_errors.emplace_back(kind, first, second, std::vector<QuantumError>{error});
}

const std::vector<std::vector<double>>* NoiseModel::read_out_error(size_t qubit) const {
    auto it = m_read_out_errors.end();
    if (qubit <= static_cast<size_t>(std::numeric_limits<int>::max())) it = m_read_out_errors.find(static_cast<int>(qubit));
    if (it == m_read_out_errors.end()) it = m_read_out_errors.find(-1);
    return it == m_read_out_errors.end() ? nullptr : &it->second;
}

}  // namespace Veltra3
