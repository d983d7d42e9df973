#include "Core/QuantumMachine/CPUQVM/LargeProgram.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QProgBlockCollection.h"
#include "Utils/LayerUtils.h"

namespace Veltra3 {

namespace {

struct Parts {
    std::vector<QGate> gates;
    std::vector<QMeasure> measures;
};

// Whether a gate can enter the regrouped program; barriers, ECHO and IDLE
// (which leave the state alone, and vanish) always can.
bool regroupable_gate(GateType kind, size_t qubits) {
    return kind >= GateType::BARRIER || (qubits <= 5 && !is_projector(kind));
}

// Whether the program's list, read in place in the order of its flat copy,
// may be regrouped: gates that fit, measurements with no later gate on
// their qubits (barriers included, as they are among the program's gates),
// plain sub-programs that do the same; nothing else.
bool regroupable_list(const std::vector<QProgOperation>& list, std::unordered_set<size_t>& measured) {
    auto after_measure = [&](const std::vector<size_t>& qubits) {
        return !measured.empty() &&
               std::any_of(qubits.begin(), qubits.end(), [&](size_t q) { return measured.count(q) != 0; });
    };
    for (const QProgOperation& op : list) {
        if (const auto* gate = std::get_if<QGate>(&op)) {
            if (gate->gate_type() >= GateType::BARRIER) continue;
            if (!regroupable_gate(gate->gate_type(), gate->qubits_num()) || after_measure(gate->qubits())) return false;
        } else if (const auto* circuit = std::get_if<QCircuit>(&op)) {
            bool fits = true;
            circuit->for_each_gate([&](const QCircuit::MarkedGate& g) {
                if (!fits || g.gate.gate_type() >= GateType::BARRIER) return;
                fits = regroupable_gate(g.gate.gate_type(), g.qubits_num()) && !after_measure(g.gate.qubits()) &&
                       !after_measure(g.added_controls);
            });
            if (!fits) return false;
        } else if (const auto* measure = std::get_if<QMeasure>(&op)) {
            measured.insert(measure->get_qubit());
        } else if (const auto* sub = std::get_if<QProg>(&op)) {
            if (sub->type != NORMAL || !regroupable_list(sub->operation_list, measured)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The gates and measurements of a program that may be regrouped (see the
// header), or nothing (no copy made). Regrouping keeps the gates only and
// puts every measurement last, which keeps the effect of a plain program
// whose measured qubits see no later gate.
std::optional<Parts> regroupable(const QProg& program) {
    if (program.type != NORMAL || program.control_flow) return std::nullopt;
    std::unordered_set<size_t> measured;
    if (!regroupable_list(program.operation_list, measured)) return std::nullopt;
    std::vector<QProgOperation> ops = program.flatten_operations();
    size_t gates = 0, measures = 0;
    for (const QProgOperation& op : ops) {
        gates += std::holds_alternative<QGate>(op) ? 1 : 0;
        measures += std::holds_alternative<QMeasure>(op) ? 1 : 0;
    }
    OperationHandler::require_copy(
        Utils::bytes_sum(Utils::bytes_of(gates, sizeof(QGate)), Utils::bytes_of(measures, sizeof(QMeasure))),
        "prepare_large_program", gates + measures, "gates and measurements to regroup");
    Parts parts;
    parts.gates.reserve(gates);
    parts.measures.reserve(measures);
    for (QProgOperation& op : ops) {
        if (auto* gate = std::get_if<QGate>(&op)) {
            if (gate->gate_type() < GateType::BARRIER) parts.gates.push_back(std::move(*gate));
        } else {
            parts.measures.push_back(std::move(std::get<QMeasure>(op)));
        }
    }
    return parts;
}

// The same for a circuit: its gates with their marks applied, copied only
// once every gate is known to fit.
std::optional<Parts> regroupable(const QCircuit& circuit) {
    bool fits = true;
    circuit.for_each_gate([&](const QCircuit::MarkedGate& g) {
        fits = fits && regroupable_gate(g.gate.gate_type(), g.qubits_num());
    });
    if (!fits) return std::nullopt;
    Parts parts;
    parts.gates = circuit.gate_operations(false);
    std::erase_if(parts.gates, [](const QGate& g) { return g.gate_type() >= GateType::BARRIER; });
    return parts;
}

// The gates in stages: a gate of three or more qubits opens the stage one
// above the latest stage on its qubits, and a gate of one or two qubits
// joins the latest stage on its qubits. Along each qubit stages never go
// down, and a wide gate's stage is above that of every earlier gate on its
// qubits; so the wide gates opening a stage act on disjoint qubits, and
// emitting stage by stage (its wide gates, then its small gates in blocks)
// keeps every qubit's sequence of gates.
//
// The working lists, asked for first: per gate its qubit list, its qubits in
// the slot table, its stage, its place in a stage's list and in the result
// (lists grown by doubling, and at most one block per gate); per
// measurement its place in the result. The blocks ask for themselves.
QProg regroup(const QuantumRegister* keep, Parts parts, const std::function<int(double share)>& width_for) {
    constexpr size_t kBytesPerGate = sizeof(std::vector<size_t>) + Utils::heap_block(5 * sizeof(size_t)) +
                                     2 * 5 * sizeof(size_t) + sizeof(size_t) + 2 * sizeof(QGate) +
                                     2 * sizeof(QProgOperation);
    OperationHandler::require_copy(Utils::bytes_sum(Utils::bytes_of(parts.gates.size(), kBytesPerGate),
                                                    Utils::bytes_of(parts.measures.size(), 2 * sizeof(QProgOperation))),
                                   "prepare_large_program", parts.gates.size(), "gates in stages");
    std::vector<std::vector<size_t>> qubits;
    qubits.reserve(parts.gates.size());
    for (const QGate& gate : parts.gates) qubits.push_back(gate.qubits());
    const Utils::QubitSlots<size_t> slots(qubits);
    std::vector<size_t> stage_on(slots.size(), 0);
    std::vector<std::vector<QGate>> small(1), wide(1);
    size_t small_count = 0;
    size_t singles = 0;
    for (size_t g = 0; g < parts.gates.size(); ++g) {
        size_t stage = 0;
        for (const size_t q : qubits[g]) stage = std::max(stage, stage_on[slots(q)]);
        if (qubits[g].size() > 2) {
            if (++stage == wide.size()) {
                wide.emplace_back();
                small.emplace_back();
            }
            wide[stage].push_back(std::move(parts.gates[g]));
        } else {
            ++small_count;
            singles += qubits[g].size() == 1 ? 1 : 0;
            small[stage].push_back(std::move(parts.gates[g]));
        }
        for (const size_t q : qubits[g]) stage_on[slots(q)] = stage;
    }
    const int width =
        width_for(small_count == 0 ? 0.0 : static_cast<double>(singles) / static_cast<double>(small_count));

    // The input's register, so that idle qubits stay (its cache refreshed
    // by the caller), then rebuilt over the new operations (the list only
    // grows).
    QProg result;
    if (keep != nullptr) {
        result.qubit_register = *keep;
        result.invalidate_caches();
    }
    for (size_t s = 0; s < small.size(); ++s) {
        for (QGate& gate : wide[s]) result << std::move(gate);
        if (!small[s].empty())
            for (QGate& block : collect_gate_blocks(small[s], width)) result << std::move(block);
    }
    for (QMeasure& measure : parts.measures) result << std::move(measure);
    return result;
}

}  // namespace

namespace detail {

std::optional<QProg> regrouped_program(const QProg& program, const std::function<int(double share)>& width_for) {
    std::optional<Parts> parts = regroupable(program);
    if (!parts) return std::nullopt;
    (void)program.qubits_num();
    return regroup(&program.qubit_register, std::move(*parts), width_for);
}

std::optional<QProg> regrouped_circuit(const QCircuit& circuit, const std::function<int(double share)>& width_for) {
    std::optional<Parts> parts = regroupable(circuit);
    if (!parts) return std::nullopt;
    return regroup(nullptr, std::move(*parts), width_for);
}

}  // namespace detail

QProg prepare_large_program(const QProg& program, int block_qubits) {
    if (block_qubits < 2 || block_qubits > 5)
        throw std::runtime_error("prepare_large_program: blocks of " + std::to_string(block_qubits) +
                                 " qubits; the width must be 2 to 5");
    std::optional<QProg> regrouped = detail::regrouped_program(program, [=](double) { return block_qubits; });
    if (regrouped) return std::move(*regrouped);
    OperationHandler::require_copy(OperationHandler::heap_bytes(program), "prepare_large_program",
                                   program.operation_list.size(), "operations in a copy of the program");
    return program;
}

}  // namespace Veltra3
