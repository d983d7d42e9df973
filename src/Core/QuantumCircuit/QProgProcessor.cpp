#include "Core/QuantumCircuit/QProgProcessor.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// Per stored operation of `circuit`, whether a daggered run covers it. The
// runs of `dagger_marks` are consecutive from operation 0; after `clear()`
// they may reach past the last operation and are cut there.
std::vector<char> dagger_runs(const QCircuit& circuit) {
    const size_t n = circuit.operations.size();
    std::vector<char> flags(n, 0);
    size_t start = 0;
    for (const auto& [length, flag] : circuit.dagger_marks) {
        if (start >= n) break;
        const size_t end = std::min(n, start + length);
        if (flag) std::fill(flags.begin() + static_cast<long>(start), flags.begin() + static_cast<long>(end), 1);
        start = end;
    }
    return flags;
}

// Appends the qubits of the control marks covering stored operation `k`, in
// mark order.
void append_mark_controls(const QCircuit& circuit, size_t k, std::vector<size_t>& controls) {
    for (const auto& mark : circuit.control_marks)
        if (mark.begin <= k && k < mark.end) controls.insert(controls.end(), mark.qubits.begin(), mark.qubits.end());
}

bool is_identity_read_out(const std::vector<std::vector<double>>& rows) {
    return rows.size() == 2 && rows[0].size() == 2 && rows[1].size() == 2 && rows[0][0] == 1.0 &&
           rows[0][1] == 0.0 && rows[1][0] == 0.0 && rows[1][1] == 1.0;
}

// The measurement records grow in steps to twice their entries (at least
// kFirstRecords): each step asks for the lists' new buffers and for the
// hash containers' bucket arrays and the nodes of the entries up to the
// next step, then reserves them, so that the inserts in between take
// nothing that was not asked for.
constexpr size_t kFirstRecords = 64;

size_t next_step(size_t entries) { return std::max(kFirstRecords, 2 * entries); }

template <typename Hashed>
bool hash_full(const Hashed& h) {
    return static_cast<double>(h.size() + 1) > h.max_load_factor() * static_cast<double>(h.bucket_count());
}

// What reserving `entries` in `h` takes beside what it holds: a bucket array
// (the next prime of the allocator's table, at most 1.25 times the entries
// beyond the smallest) and a node (the value, the link and a cached hash)
// per entry not held yet.
template <typename Hashed>
size_t hash_step_bytes(const Hashed& h, size_t entries) {
    const size_t buckets = Utils::heap_block(Utils::bytes_of(entries / 4 * 5 + 16, sizeof(void*)));
    const size_t node = Utils::heap_block(sizeof(typename Hashed::value_type) + 2 * sizeof(void*));
    return Utils::bytes_sum(buckets, Utils::bytes_of(entries - h.size(), node));
}

size_t read_out_bytes(const std::vector<std::vector<double>>& rows) {
    size_t bytes = Utils::heap_block(Utils::bytes_of(rows.size(), sizeof(std::vector<double>)));
    for (const auto& row : rows)
        bytes = Utils::bytes_sum(bytes, Utils::heap_block(Utils::bytes_of(row.size(), sizeof(double))));
    return bytes;
}

}  // namespace

void QProgProcessor::process_gate(const QGate&) { VELTRA_THROW("must be implemented by subclass."); }

void QProgProcessor::process_karus(const Karus&) { VELTRA_THROW("must be implemented by subclass."); }

void QProgProcessor::process_measure(const QMeasure&) { VELTRA_THROW("must be implemented by subclass."); }

std::vector<bool> QProgProcessor::get_cbit_vals(std::vector<size_t>&) {
    VELTRA_THROW("must be implemented by subclass.");
}

void QProgProcessor::process_circuit(const QCircuit& circuit) {
    TraversalInfo& info = m_traversal_info;
    const bool outer_dagger = info.is_dagger;
    const size_t outer_controls = info.controls.size();
    const auto& ops = circuit.operations;
    const size_t n = ops.size();

    // Stored order is the order of effect. A circuit that takes effect
    // daggered as a whole (its enclosing level says so) runs back to front
    // with every operation's own flag toggled.
    const std::vector<char> runs = circuit.dagger_marks.empty() ? std::vector<char>() : dagger_runs(circuit);
    const bool marked = !circuit.control_marks.empty();
    for (size_t t = 0; t < n; ++t) {
        const size_t k = outer_dagger ? n - 1 - t : t;
        info.is_dagger = outer_dagger != (!runs.empty() && runs[k] != 0);
        if (marked) {
            info.controls.resize(outer_controls);
            append_mark_controls(circuit, k, info.controls);
        }
        if (const auto* gate = std::get_if<QGate>(&ops[k]))
            process_gate(*gate);
        else
            process_circuit(std::get<QCircuit>(ops[k]));
    }
    info.is_dagger = outer_dagger;
    info.controls.resize(outer_controls);
}

void QProgProcessor::process_program(const QProg& prog) {
    switch (prog.type) {
    case QIF:
        process_qif_prog(prog);
        break;
    case QWHILE:
        process_qwhile_prog(prog);
        break;
    default:
        // The stored list: circuits are entered with their marks here, which
        // gives the gates that the program's expanded operation list holds.
        process_operations(prog.operation_list, false);
        break;
    }
}

bool QProgProcessor::condition_holds(std::vector<size_t> cbits) {
    const std::vector<bool> values = get_cbit_vals(cbits);
    return std::all_of(values.begin(), values.end(), [](bool v) { return v; });
}

void QProgProcessor::process_qif_prog(const QProg& prog) {
    const auto& conditions = prog.branch_exps();
    for (size_t n = 0; n < conditions.size(); ++n) {
        if (conditions[n].is_else || condition_holds(conditions[n].cbits)) {
            process_program(std::get<QProg>(prog.operation_list.at(n)));
            return;
        }
    }
}

void QProgProcessor::process_qwhile_prog(const QProg& prog) {
    if (prog.operation_list.empty()) return;
    // A loop program made by hand without a condition has nothing to decide by.
    if (!prog.loop_condition)
        throw std::runtime_error("The prog is not loop qprog. Shouldn't process it as qwhile without a condition.");
    const auto& cbits = prog.loop_condition->cbits;
    if (!condition_holds(cbits)) return;
    size_t passes_left = max_loop_times;
    while (true) {
        process_program(std::get<QProg>(prog.operation_list[0]));
        if (--passes_left == 0)
            throw std::runtime_error("Warrning: The loop body of qwhile node has been processed max_loop_times(" +
                                     std::to_string(max_loop_times) + ").");
        if (!condition_holds(cbits)) return;
    }
}

void QProgProcessor::pre_process_gate(const QGate& gate) {
    const TraversalInfo& info = m_traversal_info;
    if (info.measured.empty()) return;
    auto measured = [&](size_t q) { return info.measured.count(q) != 0; };
    // The gate's qubits() holds its own controls and its targets.
    const std::vector<size_t> own = gate.qubits();
    if (std::any_of(own.begin(), own.end(), measured) ||
        std::any_of(info.controls.begin(), info.controls.end(), measured))
        m_traversal_info.optimize_measure = false;
}

void QProgProcessor::pre_process_circuit(const QCircuit& circuit) {
    TraversalInfo& info = m_traversal_info;
    const size_t outer_controls = info.controls.size();
    const auto& ops = circuit.operations;
    const bool marked = !circuit.control_marks.empty();
    // The dagger flag is irrelevant here: only which qubits are touched counts.
    for (size_t k = 0; k < ops.size() && info.optimize_measure; ++k) {
        if (marked) {
            info.controls.resize(outer_controls);
            append_mark_controls(circuit, k, info.controls);
        }
        if (const auto* gate = std::get_if<QGate>(&ops[k]))
            pre_process_gate(*gate);
        else
            pre_process_circuit(std::get<QCircuit>(ops[k]));
    }
    info.controls.resize(outer_controls);
}

void QProgProcessor::pre_process_program(const QProg& prog) {
    if (prog.type == NORMAL) pre_process_operations(prog.operation_list);
}

void QProgProcessor::pre_process_measure(const QMeasure& measure) {
    TraversalInfo& info = m_traversal_info;
    const size_t q = measure.get_qubit();
    const size_t c = measure.get_cbit().index;
    const auto& rows = measure.get_read_out_probs();
    const bool identity = is_identity_read_out(rows);
    const auto slot = info.measure_slot.find(c);
    const bool new_bit = slot == info.measure_slot.end();
    const bool new_qubit = info.measured.count(q) == 0;

    size_t bytes = identity ? 0 : read_out_bytes(rows);
    size_t records = 0, qubits = 0;
    if (new_bit && (info.measure_cbits.size() == info.measure_cbits.capacity() || hash_full(info.measure_slot))) {
        records = next_step(info.measure_cbits.size());
        const size_t lists = Utils::bytes_sum(
            2 * Utils::heap_block(Utils::bytes_of(records, sizeof(size_t))),
            Utils::heap_block(Utils::bytes_of(records, sizeof(std::vector<std::vector<double>>))));
        bytes = Utils::bytes_sum(bytes, Utils::bytes_sum(lists, hash_step_bytes(info.measure_slot, records)));
    }
    if (new_qubit && hash_full(info.measured)) {
        qubits = next_step(info.measured.size());
        bytes = Utils::bytes_sum(bytes, hash_step_bytes(info.measured, qubits));
    }
    if (bytes != 0)
        Utils::require_memory(bytes, [&] {
            return fmt::format("Not enough memory for the records of the measurements ({} classical bits and {} "
                               "qubits so far) at qubit {} into classical bit {}",
                               info.measure_cbits.size(), info.measured.size(), q, c);
        });
    if (records != 0) {
        info.measure_qubits.reserve(records);
        info.measure_cbits.reserve(records);
        info.measure_read_out.reserve(records);
        info.measure_slot.reserve(records);
    }
    if (qubits != 0) info.measured.reserve(qubits);

    if (new_qubit) info.measured.insert(q);
    std::vector<std::vector<double>> read_out = identity ? std::vector<std::vector<double>>() : rows;
    if (!new_bit) {
        info.measure_qubits[slot->second] = q;
        info.measure_read_out[slot->second] = std::move(read_out);
        return;
    }
    info.measure_slot.emplace(c, info.measure_cbits.size());
    info.measure_qubits.push_back(q);
    info.measure_cbits.push_back(c);
    info.measure_read_out.push_back(std::move(read_out));
}

void QProgProcessor::reset_traversal() {
    m_traversal_info.is_dagger = false;
    m_traversal_info.controls.clear();
    m_traversal_info.optimize_measure = true;
    m_traversal_info.measure_qubits.clear();
    m_traversal_info.measure_cbits.clear();
    m_traversal_info.measure_read_out.clear();
    // Fresh hash containers: clear() would keep a bucket array sized for the
    // last run's records while their nodes, asked for then, are gone.
    m_traversal_info.measure_slot = {};
    m_traversal_info.measured = {};
}

}  // namespace Veltra3
