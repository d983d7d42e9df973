// The bytes of copies of gates, circuits and programs, counted where they
// are stored, and the gate counts and depth read the same way.
#include "Core/QuantumCircuit/OperationHandler.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace Veltra3 {

namespace {

// A copied list: capacity equal to its length.
size_t list_bytes(size_t count, size_t element_size) {
    return Utils::heap_block(Utils::bytes_of(count, element_size));
}

template <typename T>
size_t list_bytes(const std::vector<T>& list) {
    return list_bytes(list.size(), sizeof(T));
}

size_t string_bytes(const std::string& text) { return Utils::string_block(text.size()); }

// The caches are read as a copy reads them (another thread may be
// refreshing them).
size_t register_bytes(const QuantumRegister& reg) {
    return detail::read_cache(reg.cache_valid,
                              [&] { return Utils::bytes_sum(string_bytes(reg.name), list_bytes(reg.qubits)); });
}

size_t bit_cache_bytes(const BitCache& cache) {
    return detail::read_cache(cache.cache_valid, [&] { return list_bytes(cache.bits); });
}

size_t condition_bytes(const CBitConditionExpression& condition) { return list_bytes(condition.cbits); }

// A hash set of numbers: its bucket array and one node (link and value)
// per entry.
size_t hash_set_bytes(const std::unordered_set<size_t>& set) {
    return Utils::bytes_sum(list_bytes(set.bucket_count(), sizeof(void*)),
                            Utils::bytes_of(set.size(), Utils::heap_block(2 * sizeof(void*))));
}

// The gate heap with `controls` controls, the rest as `gate` holds it. Its
// name is its kind's, which fits in place.
size_t gate_bytes(const QGate& gate, size_t controls) {
    const Eigen::MatrixXcd& matrix = gate.oracle_matrix();
    size_t bytes = list_bytes(gate.targets_view());
    bytes = Utils::bytes_sum(bytes, list_bytes(controls, sizeof(size_t)));
    bytes = Utils::bytes_sum(bytes, list_bytes(gate.reserved_view()));
    bytes = Utils::bytes_sum(bytes, list_bytes(gate.parameters_view()));
    return Utils::bytes_sum(bytes, list_bytes(static_cast<size_t>(matrix.size()), sizeof(std::complex<double>)));
}

// Room for one level per qubit: a table for the usual small numbers, a
// hash map beyond it, so that the memory follows the qubits used.
class QubitLevels {
public:
    size_t& operator[](size_t q) {
        if (q >= kDense) return m_sparse[q];
        if (q >= m_dense.size()) m_dense.resize(std::min(kDense, std::max(q + 1, 2 * m_dense.size())), 0);
        return m_dense[q];
    }

private:
    static constexpr size_t kDense = size_t{1} << 16;
    std::vector<size_t> m_dense;
    std::unordered_map<size_t, size_t> m_sparse;
};

template <typename ForEach>
std::unordered_map<std::string, int> count_in_place(const ForEach& for_each, bool only_two_qubit) {
    std::unordered_map<std::string, int> counts;
    std::string key;
    for_each([&](const QCircuit::MarkedGate& g) {
        const size_t controls = g.controls_num();
        if (only_two_qubit && g.gate.targets_view().size() + controls != 2) return;
        key.assign(controls, 'C');
        key += g.gate.name();
        ++counts[key];
    });
    return counts;
}

// Each gate sits one level above the highest level reached so far on any
// of its qubits; a qubit the marks add twice changes nothing.
template <typename ForEach>
size_t depth_in_place(const ForEach& for_each, bool only_two_qubit) {
    QubitLevels level;
    size_t depth = 0;
    for_each([&](const QCircuit::MarkedGate& g) {
        if (only_two_qubit && g.qubits_num() != 2) return;
        const auto& own = g.gate.controls_view();
        const auto& targets = g.gate.targets_view();
        size_t c = 0;
        for (const size_t q : own) c = std::max(c, level[q]);
        for (const size_t q : g.added_controls) c = std::max(c, level[q]);
        for (const size_t q : targets) c = std::max(c, level[q]);
        for (const size_t q : own) level[q] = c + 1;
        for (const size_t q : g.added_controls) level[q] = c + 1;
        for (const size_t q : targets) level[q] = c + 1;
        depth = std::max(depth, c + 1);
    });
    return depth;
}

// A marker that expand_into makes for `branch`: get_prog's program, the
// room it reserves given back. QIF and QELSEIF (`condition` given) carry
// their condition, a one-entry hash set and an empty body.
// The set's buckets do not depend on the value it holds.
const size_t kOneEntrySetBytes = hash_set_bytes(std::unordered_set<size_t>{0});

size_t marker_bytes(const QProg& branch, const CBitConditionExpression* condition) {
    const size_t qubits = branch.qubits().size();
    // The register's generated name, "QuantumRegister<n>".
    size_t bytes = Utils::bytes_sum(Utils::heap_block(32), list_bytes(qubits, sizeof(size_t)));
    if (condition != nullptr) {
        bytes = Utils::bytes_sum(bytes, list_bytes(1, sizeof(CBitConditionExpression)));
        bytes = Utils::bytes_sum(bytes, condition_bytes(*condition));
        bytes = Utils::bytes_sum(bytes, kOneEntrySetBytes);
        bytes = Utils::bytes_sum(bytes, list_bytes(1, sizeof(QProgOperation)));
        bytes = Utils::bytes_sum(bytes, Utils::heap_block(32));
    }
    return bytes;
}

}  // namespace

OperationHandler::CopySize OperationHandler::gate_copy_size(const QCircuit& circuit, bool only_two_qubit,
                                                            size_t slot) {
    CopySize size;
    circuit.for_each_gate([&](const QCircuit::MarkedGate& g) {
        if (!only_two_qubit || g.qubits_num() == 2) size.add(slot, heap_bytes(g));
    });
    return size;
}

size_t OperationHandler::heap_bytes(const QGate& gate) { return gate_bytes(gate, gate.controls_view().size()); }

size_t OperationHandler::heap_bytes(const QCircuit::MarkedGate& gate) {
    // add_distinct_controls_in_place reserves room for every added control.
    const size_t own = gate.gate.controls_view().size();
    return gate_bytes(gate.gate, gate.added_controls.empty() ? own : own + gate.added_controls.size());
}

size_t OperationHandler::heap_bytes(const QMeasure& measure) {
    size_t bytes = string_bytes(measure.name());
    bytes = Utils::bytes_sum(bytes, list_bytes(measure.targets_view()));
    bytes = Utils::bytes_sum(bytes, list_bytes(measure.controls_view()));
    bytes = Utils::bytes_sum(bytes, list_bytes(measure.reserved_view()));
    const auto& rows = measure.get_read_out_probs();
    bytes = Utils::bytes_sum(bytes, list_bytes(rows));
    for (const auto& row : rows) bytes = Utils::bytes_sum(bytes, list_bytes(row));
    return bytes;
}

size_t OperationHandler::heap_bytes(const Karus& kraus) {
    size_t bytes = list_bytes(kraus.qubit_count(), sizeof(size_t));
    const auto& matrices = kraus.karus_matrices();
    bytes = Utils::bytes_sum(bytes, list_bytes(matrices));
    for (const auto& m : matrices) bytes = Utils::bytes_sum(bytes, list_bytes(m));
    return bytes;
}

size_t OperationHandler::heap_bytes(const QCircuit& circuit) {
    size_t bytes = Utils::bytes_sum(list_bytes(circuit.dagger_marks), register_bytes(circuit.qubit_register));
    bytes = Utils::bytes_sum(bytes, string_bytes(circuit.name));
    bytes = Utils::bytes_sum(bytes, list_bytes(circuit.control_marks));
    for (const auto& mark : circuit.control_marks) bytes = Utils::bytes_sum(bytes, list_bytes(mark.qubits));
    bytes = Utils::bytes_sum(bytes, list_bytes(circuit.operations));
    for (const auto& element : circuit.operations) bytes = Utils::bytes_sum(bytes, heap_bytes(element));
    return bytes;
}

size_t OperationHandler::heap_bytes(const QProg& prog) {
    size_t bytes = Utils::bytes_sum(own_heap_bytes(prog), list_bytes(prog.operation_list));
    for (const auto& element : prog.operation_list) bytes = Utils::bytes_sum(bytes, heap_bytes(element));
    return bytes;
}

size_t OperationHandler::own_heap_bytes(const QProg& prog) {
    size_t bytes = Utils::bytes_sum(register_bytes(prog.qubit_register), bit_cache_bytes(prog.cbit_cache));
    bytes = Utils::bytes_sum(bytes, string_bytes(prog.name));
    if (prog.branch_data) {
        bytes = Utils::bytes_sum(bytes, list_bytes(prog.branch_data->conditions));
        for (const auto& c : prog.branch_data->conditions) bytes = Utils::bytes_sum(bytes, condition_bytes(c));
        if (prog.branch_data->condition_hashes)
            bytes = Utils::bytes_sum(bytes, hash_set_bytes(*prog.branch_data->condition_hashes));
    }
    if (prog.loop_condition) bytes = Utils::bytes_sum(bytes, condition_bytes(*prog.loop_condition));
    return bytes;
}

void OperationHandler::require_copy(size_t bytes, const char* who, size_t count, const char* things) {
    Utils::require_memory(bytes, [&] { return fmt::format("{}: {} {}", who, count, things); });
}

void OperationHandler::require_copy(size_t bytes, const char* who, const std::function<size_t()>& count,
                                    const char* things) {
    Utils::require_memory(bytes, [&] { return fmt::format("{}: {} {}", who, count(), things); });
}

std::unordered_map<std::string, int> OperationHandler::count_ops_of(const QCircuit& circuit, bool only_two_qubit) {
    return count_in_place([&](const auto& visit) { circuit.for_each_gate(visit); }, only_two_qubit);
}

std::unordered_map<std::string, int> OperationHandler::count_ops_of(const QProg& prog, bool only_two_qubit) {
    return count_in_place([&](const auto& visit) { for_each_gate(prog.operation_list, visit); }, only_two_qubit);
}

size_t OperationHandler::depth_of(const QCircuit& circuit, bool only_two_qubit) {
    return depth_in_place([&](const auto& visit) { circuit.for_each_gate(visit); }, only_two_qubit);
}

size_t OperationHandler::depth_of(const QProg& prog, bool only_two_qubit) {
    return depth_in_place([&](const auto& visit) { for_each_gate(prog.operation_list, visit); }, only_two_qubit);
}

void OperationHandler::expand_operations_size(const QProg& prog, const std::map<std::string, int>& options,
                                              CopySize& size) {
    if (prog.type != NORMAL) return expand_size(prog.operation_list, options, size);
    constexpr size_t slot = sizeof(QProgOperation);
    // operations(): circuits become their gates and plain programs are
    // spliced in; expand_into keeps gates and measurements of that list,
    // opens branch programs and drops the rest.
    for (const auto& element : prog.operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element)) {
            size.add(gate_copy_size(*c, false, slot));
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            if (p->type == NORMAL)
                expand_operations_size(*p, options, size);
            else if (p->type == QIF)
                expand_branch_size(*p, options, size);
        } else if (const auto* g = std::get_if<QGate>(&element)) {
            size.add(slot, heap_bytes(*g));
        } else if (const auto* m = std::get_if<QMeasure>(&element)) {
            size.add(slot, heap_bytes(*m));
        }
    }
}

void OperationHandler::expand_branch_size(const QProg& branch, const std::map<std::string, int>& options,
                                          CopySize& size) {
    constexpr size_t slot = sizeof(QProgOperation);
    const auto& conditions = branch.branch_exps();
    for (size_t i = 0; i < conditions.size(); ++i) {
        const bool carries = i == 0 || !conditions[i].is_else;
        size.add(slot, marker_bytes(branch, carries ? &conditions[i] : nullptr));
        const auto* body = std::get_if<QProg>(&branch.operation_list.at(i));
        if (body == nullptr) throw UnexpectedIndex{};
        expand_operations_size(*body, options, size);
    }
    size.add(slot, marker_bytes(branch, nullptr));
}

void OperationHandler::require_layers(const std::vector<QProgOperation>& flat) {
    // Per element: its qubit list; three words per qubit for the sorted
    // qubit table (grown by doubling) and the last layer per qubit; its
    // index in a layer, its slot in the layers taken over, and at most one
    // new layer of each kind.
    size_t bytes = 0;
    for (const auto& element : flat) {
        // The sizes of the lists layers_of_operation makes: a gate's
        // qubits() (controls and targets) and its controls again.
        const size_t qubits = std::visit(
            [](const auto& op) -> size_t {
                using T = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<T, QGate>)
                    return op.targets_view().size() + 2 * op.controls_view().size();
                else if constexpr (std::is_same_v<T, QMeasure>)
                    return 1;
                else if constexpr (std::is_same_v<T, QCircuit>)
                    return op.qubits().size() + op.control_qubits().size();
                else
                    return op.qubits().size();
            },
            element);
        const size_t list = sizeof(std::vector<size_t>) + list_bytes(qubits, sizeof(size_t));
        const size_t layering = 3 * sizeof(size_t) * qubits + sizeof(size_t);
        const size_t placed = sizeof(QProgOperation) + 2 * (sizeof(std::vector<size_t>) + Utils::heap_block(1));
        bytes = Utils::bytes_sum(bytes, list + layering + placed);
    }
    require_copy(bytes, "OperationHandler::layers_of_operation", flat.size(), "operations in layers");
}

}  // namespace Veltra3
