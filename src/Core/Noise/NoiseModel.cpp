/*
 * Stores the errors a noise model gives to gate kinds and qubits, plus read-out matrices, and
 * answers lookups on them. Adding an error merges its qubits into the list noted for the gate
 * kind, then appends copies of the error to tuples of kind and qubit, or of kind and qubit pair.
 * check answers from the noted lists while quantum_errors searches the tuples, so the two have to
 * stay in step. A -1 in a tuple or as a read-out key stands for all qubits, as an empty noted list
 * does. Copies of an error are asked of the memory check before they are stored.
 */
#include "Core/Noise/NoiseModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

// Both tests compare positions in the GateType enum, so reordering it or inserting a kind inside a
// range changes which table a gate is looked up in.
bool is_single_gate(GateType kind) { return (kind >= GateType::I && kind <= GateType::S) || (kind >= GateType::P && kind <= GateType::U4); }

bool is_double_gate(GateType kind) { return kind >= GateType::CNOT && kind <= GateType::SWAP; }

namespace {

bool contains(const std::vector<size_t>& values, size_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Only too few qubits are refused; callers read the first `needed` entries and ignore the rest.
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
    // Sorting brings equal pairs together, which std::unique needs. Qubits {2, 0, 1} yield (0,2),
    // (1,2), (0,1) and leave here as (0,1), (0,2), (1,2).
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Refuses `copies` copies of `error`, each in a cell of an error list,
// unless the memory check grants them (Utils::MemoryLimitError).
void require_error_copies(const QuantumError& error, size_t copies, const char* who) {
    // A copy costs the object itself, which sits in the list's buffer, plus the heap memory it
    // owns.
    const size_t each = Utils::bytes_sum(sizeof(QuantumError), error.heap_bytes());
    Utils::require_memory(Utils::bytes_of(copies, each), [&] {
        return fmt::format("{}: {} {} of an error of {} Kraus matrices and {} Pauli strings", who, copies,
                           copies == 1 ? "copy" : "copies", error.karus_set().size(), error.pauli_table().size());
    });
}

// The qubits noted for a kind merged with `qubits`, sorted and unique,
// asked of the memory check first.
std::vector<size_t> merged_qubits(const std::map<GateType, std::vector<size_t>>& noted, GateType kind,
                                  const std::vector<size_t>& qubits) {
    const auto it = noted.find(kind);
    const size_t held = it == noted.end() ? 0 : it->second.size();
    // The sum of both sizes is an upper bound, because duplicates are dropped only after the two
    // lists have been joined.
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(Utils::bytes_sum(held, qubits.size()), sizeof(size_t))),
                          [&] { return fmt::format("add_quantum_error: a list of {} qubits", held + qubits.size()); });
    std::vector<size_t> merged;
    merged.reserve(held + qubits.size());
    if (it != noted.end()) merged = it->second;
    merged.insert(merged.end(), qubits.begin(), qubits.end());
    // Noted {0, 2} merged with {2, 1} becomes {0, 2, 2, 1} and then {0, 1, 2}.
    NoiseUtils::unique_vector(merged);
    return merged;
}

}  // namespace

bool NoiseModel::is_enabled() const {
    return !m_single_gate_errors.empty() || !m_double_gate_errors.empty() || !m_read_out_errors.empty();
}

// Tells whether a gate on these qubits has noise noted. A kind that was never noted gives false,
// while a kind noted with an empty list gives true for all qubits. The qubit count is tested only
// after both cases, so a short `qubits` throws just when its entries are about to be read.
bool NoiseModel::check(GateType kind, const std::vector<size_t>& qubits) const {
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
    // Both qubits have to be in the list, in either order. add_quantum_error stores a tuple for
    // each pair of the merged list, so two different noted qubits also have a tuple to find.
    return contains(it->second, qubits[0]) && contains(it->second, qubits[1]);
}

// Returns a copy the caller owns. Its full size, the list's buffer plus what each error holds on
// the heap, is added up and asked for first; quantum_errors gives the same list by reference
// without that cost.
std::vector<QuantumError> NoiseModel::get_quantum_error(GateType kind, const std::vector<size_t>& qubits) const {
    const std::vector<QuantumError>& errors = quantum_errors(kind, qubits);
    size_t bytes = Utils::heap_block(Utils::bytes_of(errors.size(), sizeof(QuantumError)));
    for (const auto& e : errors) bytes = Utils::bytes_sum(bytes, e.heap_bytes());
    Utils::require_memory(bytes, [&] { return fmt::format("get_quantum_error: a copy of {} errors", errors.size()); });
    return errors;
}

// Returns a reference into the model, so it must not be held across calls that add errors. Tuples
// are searched in the order they were added and the first match wins, whether it names the qubits
// or is a -1 entry. Finding nothing throws, so callers should ask check first.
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
            // Pairs are stored with the smaller qubit first, but a gate may name them the other
            // way round: a CNOT on (3, 1) has to find the tuple (1, 3).
            if ((first == -1 && second == -1) || (first == a && second == b) || (first == b && second == a))
                return errors;
        }
    }
    throw std::runtime_error("get_quantum_error");
}

void NoiseModel::add_quantum_error(const QuantumError& error, GateType kind, std::vector<size_t> qubits) {
    // Every copy of the caller's error is asked for before anything is
    // noted, so that a refused call leaves the model as it was.
    if (is_single_gate(kind)) {
        std::vector<size_t> noted = merged_qubits(m_single_gate_qubits, kind, qubits);
        require_error_copies(error, std::max<size_t>(1, noted.size()), "add_quantum_error");
        // `stored` refers to the list inside the map, which set_single_gate_error reads but does
        // not change.
        const std::vector<size_t>& stored = m_single_gate_qubits[kind] = std::move(noted);
        set_single_gate_error(kind, error, stored);
        return;
    }
    if (is_double_gate(kind)) {
        if (qubits.size() == 1) throw std::runtime_error("double gate error at least 2 qubits.");
        // Refuse an error that cannot act on a pair before anything is noted,
        // so that a refused call never leaves noted qubits without an error.
        const QuantumError pair_error = error.tensor(error);
        // An empty `qubits` replaces the noted list with an empty one, even if pairs were noted
        // before, so that check then accepts all pairs of this kind.
        std::vector<size_t> noted = qubits.empty() ? std::vector<size_t>()
                                                   : merged_qubits(m_double_gate_qubits, kind, qubits);
        // n qubits form n(n-1)/2 pairs, so 4 qubits need 4 * 3 / 2 = 6 copies. The inner condition
        // keeps the subtraction from wrapping at n = 0, where the max below still asks for the
        // single copy of the -1 tuple.
        const size_t pairs = noted.size() * (noted.size() - (noted.empty() ? 0 : 1)) / 2;
        require_error_copies(pair_error, std::max<size_t>(1, pairs), "add_quantum_error");
        const std::vector<size_t>& stored = m_double_gate_qubits[kind] = std::move(noted);
        if (stored.empty()) {
            update_error_tuple(kind, -1, -1, pair_error);
        } else {
            for (const auto& [first, second] : ordered_pairs(stored))
                update_error_tuple(kind, first, second, pair_error);
        }
        return;
    }
    // Reached by kinds outside both the single and the double ranges.
    VELTRA_THROW("add_quantum_error gate type error.");
}

void NoiseModel::add_quantum_error(const QuantumError& error, std::vector<GateType> kinds,
                                   std::vector<size_t> qubits) {
    // Kinds are added one after another, so if one throws, those before it stay in the model.
    for (const auto kind : kinds) add_quantum_error(error, kind, qubits);
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, GateType kind) {
    add_quantum_error(error, kind, {});
}

void NoiseModel::add_all_qubit_quantum_error(const QuantumError& error, std::vector<GateType> kinds) {
    for (const auto kind : kinds) add_quantum_error(error, kind, {});
}

// Takes a 2 x 2 matrix whose rows each sum to 1 within 1e-6, such as {0.9, 0.1}. The comparison is
// negated so that a NaN entry fails it too. Setting a qubit again replaces its matrix, whereas
// gate errors accumulate.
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

// Adds the error to the tuples without noting the qubits. check reads only the noted lists, so a
// direct caller gets an error that quantum_errors finds but check does not report unless the kind
// was noted otherwise.
void NoiseModel::set_single_gate_error(GateType kind, const QuantumError& error, const std::vector<size_t>& qubits) {
    if (!is_single_gate(kind)) throw std::runtime_error("set qubits error");
    require_error_copies(error, std::max<size_t>(1, qubits.size()), "set_single_gate_error");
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
    // All pairs are formed and their copies granted together, so the memory check cannot refuse
    // halfway and leave some pairs updated.
    const auto pairs = ordered_pairs(qubits);
    require_error_copies(pair_error, pairs.size(), "set_double_gate_error");
    for (const auto& [first, second] : pairs) update_error_tuple(kind, first, second, pair_error);
}

void NoiseModel::update_error_tuple(GateType kind, int qubit, const QuantumError& error) {
    if (!is_single_gate(kind)) throw std::runtime_error("update quantum error tuple error");
    require_error_copies(error, 1, "update_error_tuple");
    for (auto& [k, q, errors] : m_single_gate_errors) {
        if (k == kind && (qubit == -1 || q == qubit)) {
            errors.push_back(error);
            return;
        }
    }
    std::vector<QuantumError> errors;
    errors.reserve(1);
    errors.push_back(error);
    // New tuples go to the end, behind those that quantum_errors tries first. The list is moved
    // in, so the error is copied just once, as was asked for above.
    m_single_gate_errors.emplace_back(kind, qubit, std::move(errors));
}

void NoiseModel::update_error_tuple(GateType kind, int first, int second, const QuantumError& error) {
    if (is_single_gate(kind)) throw std::runtime_error("update quantum error tuple error");
    auto fresh_list = [&] {
        std::vector<QuantumError> errors;
        errors.reserve(1);
        errors.push_back(error);
        return errors;
    };
    // An error for all pairs must also reach pairs that have their own tuple, since quantum_errors
    // stops at the first match and would not go on to the -1 tuple. Tuples behind the -1 tuple are
    // skipped, because lookups of this kind never get past it.
    if (first == -1 && second == -1) {
        // One copy for every tuple of the kind up to the first of all pairs,
        // or one more for a new tuple.
        size_t copies = 0;
        bool found = false;
        for (const auto& [k, a, b, errors] : m_double_gate_errors) {
            if (k != kind) continue;
            ++copies;
            if (a == -1 && b == -1) {
                found = true;
                break;
            }
        }
        // With tuples (0,1) and (1,2) and no -1 tuple, 2 + 1 = 3 copies are needed. With (0,1)
        // followed by (-1,-1), the count is 2 and nothing is added.
        require_error_copies(error, copies + (found ? 0 : 1), "update_error_tuple");
        for (auto& [k, a, b, errors] : m_double_gate_errors) {
            if (k != kind) continue;
            errors.push_back(error);
            if (a == -1 && b == -1) return;
        }
        m_double_gate_errors.emplace_back(kind, -1, -1, fresh_list());
        return;
    }
    require_error_copies(error, 1, "update_error_tuple");
    for (auto& [k, a, b, errors] : m_double_gate_errors) {
        // Compares the pair in the given order only. The callers here take pairs from
        // ordered_pairs, smaller qubit first, so one pair does not end up in two tuples.
        if (k == kind && a == first && b == second) {
            errors.push_back(error);
            return;
        }
    }
    m_double_gate_errors.emplace_back(kind, first, second, fresh_list());
}

// A matrix set for the qubit itself takes precedence over the one stored under -1; nullptr means
// that neither exists. The result points into the model.
const std::vector<std::vector<double>>* NoiseModel::read_out_error(size_t qubit) const {
    auto it = m_read_out_errors.end();
    // The range test comes before the cast, since a larger index could turn into a negative key or
    // that of another qubit.
    if (qubit <= static_cast<size_t>(std::numeric_limits<int>::max())) it = m_read_out_errors.find(static_cast<int>(qubit));
    if (it == m_read_out_errors.end()) it = m_read_out_errors.find(-1);
    return it == m_read_out_errors.end() ? nullptr : &it->second;
}

}  // namespace Veltra3
