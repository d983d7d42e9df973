// The flat entries of BasicTranslationPass: translation of a gate list into
// a program with one-qubit runs merged, translation of a graph's multi-qubit
// gates into a program, and merging of a flat program's one-qubit runs.
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "MergingTranslation.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

constexpr size_t FLAT_CHUNKS = 20;

// Returns an index, not a count: an empty list gives 0, just like a list that touches only qubit
// 0.
size_t largest_qubit(const std::vector<QGate>& gates) {
    size_t largest = 0;
    for (const QGate& gate : gates)
        for (size_t q : gate.qubits()) largest = std::max(largest, q);
    return largest;
}

}  // namespace

// Level 0 translates gate by gate, and other levels also merge one-qubit runs. With an empty basis
// the gates are copied to the end of out as they are, whatever the level.
void BasicTranslationPass::merage_and_translation(std::vector<QGate>& gates, QProg& out, GateKindSet& kinds,
                                                  size_t max_qubit, size_t wide_count, const int& level,
                                                  const std::vector<GateType>& basis) const {
    const bool merge = level != 0;
    if (basis.empty()) {
        Utils::require_memory(Utils::bytes_of(gates.size(), detail::PROGRAM_GATE_BYTES), [&gates] {
            return fmt::format("merage_and_translation: a program of {} gates", gates.size());
        });
        detail::reserve_more(out, gates.size());
        for (const QGate& gate : gates) out << gate;
        return;
    }
    const std::vector<size_t> chunks = detail::plan_merging_chunks(gates.size(), wide_count, FLAT_CHUNKS);
    // Without merging, the chunk count is passed as 0.
    const size_t width =
        detail::check_flat_input(gates, max_qubit, merge ? chunks.size() : 0, "merage_and_translation");

    // A copy, so the caller's basis does not gain the four kinds added below. They have to count
    // as reached already, since they have no row in the standard library.
    std::vector<GateType> working = basis;
    working.insert(working.end(), {GateType::Measure, GateType::BARRIER, GateType::ECHO, GateType::IDLE});
    // Merging introduces U4 even when the input has none, so the search needs a chain for it. The
    // caller's set keeps the extra kind.
    if (merge) kinds.insert(GateType::U4);
    const RuleChainMap chains = m_library.basic_search(kinds, std::move(working));

    // The options hold the address of chains, which must therefore outlive the merging call.
    const detail::MergeOptions options{&chains, merge, detail::SingleQubitForm::Chain, width};
    detail::merge_in_chunks(
        gates, options, chunks, [&out](QGate&& gate) { detail::append_as_measurement(out, std::move(gate)); },
        [&out](size_t total) { detail::reserve_more(out, total); });
}

// An empty basis returns at once and leaves out unchanged. Otherwise Measure and BARRIER are added
// to the caller's own vector and remain there after the call.
void BasicTranslationPass::operate(DAGQCircuit& dag, QProg& out, std::vector<GateType>& basis) const {
    if (basis.empty()) return;
    basis.push_back(GateType::Measure);
    basis.push_back(GateType::BARRIER);

    std::vector<QGate> gates = dag.gate_list();
    GateKindSet kinds = normalise(gates);
    detail::check_flat_input(gates, largest_qubit(gates), 0, "BasicTranslationPass::operate");
    const RuleChainMap chains = m_library.basic_search(std::move(kinds), basis);
    // One-qubit gates and measurements pass untranslated. The whole output
    // is made before `out` is touched, so a failing rule appends nothing.
    std::vector<const QGate*> sources;
    sources.reserve(gates.size());
    // These pointers refer to elements of gates, so that vector must not grow or be moved while
    // they are in use.
    for (const QGate& gate : gates) sources.push_back(&gate);
    std::vector<std::list<DAGNode>> parts = detail::translate_to_nodes(
        sources, chains, [](detail::ChainCache& cache, const QGate& gate, std::vector<QGate>& list) {
            if (gate.qubits_num() == 1 || gate.gate_type() == GateType::Measure)
                list.push_back(gate);
            else
                cache.translate(gate, list);
        });
    // The exact total is needed before the first append, both for the memory check and to reserve
    // once.
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    // The gates move on with their own lists.
    Utils::require_memory(Utils::bytes_of(total, sizeof(QProgOperation)), [total] {
        return fmt::format("BasicTranslationPass::operate: a program of {} gates", total);
    });
    detail::reserve_more(out, total);
    for (auto& part : parts)
        for (DAGNode& node : part) detail::append_as_measurement(out, std::move(node.gate));
}

void BasicTranslationPass::optimization_q1_gate(QProg& prog, const std::vector<GateType>& basis) const {
    // Sub-circuits are opened into their gates (daggers and controls
    // applied); what cannot be merged is refused before anything changes.
    // The opened list, and the merged one, which takes its elements over.
    size_t count = 0;
    for (const QProgOperation& op : prog.operation_list) {
        const auto* circuit = std::get_if<QCircuit>(&op);
        // A sub-circuit counts with all its gates: one gate, a circuit of five and a measurement
        // make 7.
        count += circuit ? circuit->gate_count() : 1;
    }
    Utils::require_memory(Utils::bytes_of(count, detail::PROGRAM_GATE_BYTES + sizeof(QProgOperation)), [count] {
        return fmt::format("optimization_q1_gate: the merged list of {} operations", count);
    });
    std::vector<QProgOperation> operations;
    operations.reserve(prog.operation_list.size());
    for (size_t i = 0; i < prog.operation_list.size(); ++i) {
        const QProgOperation& op = prog.operation_list[i];
        if (const auto* circuit = std::get_if<QCircuit>(&op)) {
            circuit->append_gate_operations(operations);
        } else if (std::holds_alternative<Karus>(op)) {
            throw std::runtime_error(fmt::format(
                "optimization_q1_gate: operation {} of the program is a Kraus node, which has no gate to merge", i));
        } else if (std::holds_alternative<QProg>(op)) {
            throw std::runtime_error(fmt::format(
                "optimization_q1_gate: operation {} of the program is a sub-program; flatten the program first", i));
        } else {
            operations.push_back(op);
        }
    }
    const RuleChainMap chains = m_library.basic_search(GateKindSet{GateType::U4}, basis);

    // Highest qubit index plus one, since the merging state is indexed by qubit: a gate on qubit 4
    // alone gives 5. Measured qubits count too because they are flushed below.
    size_t width = 0;
    for (const QProgOperation& op : operations) {
        if (const auto* gate = std::get_if<QGate>(&op))
            for (size_t q : gate->qubits()) width = std::max(width, q + 1);
        else if (const auto* measure = std::get_if<QMeasure>(&op))
            width = std::max(width, measure->get_qubit() + 1);
    }
    // One 2x2 complex matrix and one byte per qubit, that is 64 + 1 = 65 bytes.
    Utils::require_memory(Utils::bytes_of(width, sizeof(Eigen::Matrix2cd) + 1),
                          fmt::format("optimization_q1_gate: the merging state of {} qubits", width));

    // The new list is built aside and replaces the old one only when every
    // run was translated.
    std::vector<QProgOperation> result;
    result.reserve(operations.size());
    // Merged gates and the operations copied through go to the same list, so the order of flushing
    // and appending decides the order of the program.
    const detail::GateSink append = [&result](QGate&& gate) { result.emplace_back(std::move(gate)); };
    const detail::MergeOptions options{&chains, true, detail::SingleQubitForm::Chain, width};
    detail::RunMerger runs(options, append);
    for (QProgOperation& op : operations) {
        if (auto* gate = std::get_if<QGate>(&op)) {
            // BARRIER, Measure, ECHO and IDLE have no matrix to merge.
            if (gate->qubits_num() == 1 && static_cast<int>(gate->gate_type()) <= detail::LAST_TRANSLATED_KIND) {
                runs.accumulate(*gate);
                continue;
            }
            // The pending runs on these qubits must be written before the gate itself. For H and T
            // on qubit 0 followed by CNOT on 0 and 1, the merged run comes first and the CNOT
            // second; runs on other qubits stay open.
            for (size_t q : gate->qubits()) runs.flush(q, false);
        } else if (const auto* measure = std::get_if<QMeasure>(&op)) {
            // A measurement ends the run on its qubit, as gates before and after it must not be
            // merged.
            runs.flush(measure->get_qubit(), false);
        }
        result.push_back(std::move(op));
    }
    // Runs that no later operation closed are still pending; without this call trailing one-qubit
    // gates would be lost.
    runs.flush_remaining();
    prog.operation_list = std::move(result);
    // The list was replaced directly, so anything cached from the old one no longer applies.
    prog.invalidate_caches();
}

}  // namespace Veltra3
