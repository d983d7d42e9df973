#include "Core/QuantumMachine/CPUQVM/LargeProgram.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QProgBlockCollection.h"
#include "Utils/LayerUtils.h"

namespace Veltra3 {

namespace {

struct Parts {
    std::vector<QGate> gates;
    std::vector<QMeasure> measures;
};

// The gates and measurements of a program that may be regrouped (see the
// header), or nothing. Regrouping keeps the gates only and puts every
// measurement last, which keeps the effect of a plain program whose
// measured qubits see no later gate.
std::optional<Parts> regroupable(const QProg& program) {
    if (program.type != NORMAL || program.control_flow) return std::nullopt;
    Parts parts;
    std::unordered_set<size_t> measured;
    for (QProgOperation& op : program.flatten_operations()) {
        if (auto* gate = std::get_if<QGate>(&op)) {
            // Barriers, ECHO and IDLE leave the state alone.
            if (gate->gate_type() >= GateType::BARRIER) continue;
            if (gate->qubits_num() > 5 || is_projector(gate->gate_type())) return std::nullopt;
            if (!measured.empty())
                for (const size_t q : gate->qubits())
                    if (measured.count(q) != 0) return std::nullopt;
            parts.gates.push_back(std::move(*gate));
        } else if (auto* measure = std::get_if<QMeasure>(&op)) {
            measured.insert(measure->get_qubit());
            parts.measures.push_back(std::move(*measure));
        } else {
            return std::nullopt;
        }
    }
    return parts;
}

// The gates in stages: a gate of three or more qubits opens the stage one
// above the latest stage on its qubits, and a gate of one or two qubits
// joins the latest stage on its qubits. Along each qubit stages never go
// down, and a wide gate's stage is above that of every earlier gate on its
// qubits; so the wide gates opening a stage act on disjoint qubits, and
// emitting stage by stage (its wide gates, then its small gates in blocks)
// keeps every qubit's sequence of gates.
QProg regroup(const QProg& program, Parts parts, const std::function<int(double share)>& width_for) {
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

    // The input's register, so that idle qubits stay: its cache refreshed
    // first, then rebuilt over the new operations (the list only grows).
    (void)program.qubits_num();
    QProg result;
    result.qubit_register = program.qubit_register;
    result.invalidate_caches();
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

QProg prepare_large_program(const QProg& program, const std::function<int(double share)>& width_for) {
    std::optional<Parts> parts = regroupable(program);
    if (!parts) return program;
    return regroup(program, std::move(*parts), width_for);
}

}  // namespace detail

QProg prepare_large_program(const QProg& program, int block_qubits) {
    if (block_qubits < 2 || block_qubits > 5)
        throw std::runtime_error("prepare_large_program: blocks of " + std::to_string(block_qubits) +
                                 " qubits; the width must be 2 to 5");
    return detail::prepare_large_program(program, [=](double) { return block_qubits; });
}

}  // namespace Veltra3
