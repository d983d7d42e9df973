/*
 * Rewrites a circuit graph so that its gates use a chosen basis. The pass first turns controlled
 * gates into two-qubit kinds, collects the kinds that occur, and asks the equivalence library for
 * a rule chain for them. The gates are then split into consecutive chunks, and each chunk is
 * translated by its own task into its own node list. The lists are joined in chunk order, so
 * program order survives the parallel run. The graph is read throughout and replaced only in the
 * last step, because the gate pointers used by the tasks refer into it.
 */
#include "Transpiler/BasicTranslationPass.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "MergingTranslation.h"

namespace Veltra3 {

const std::set<GateType> support_set{GateType::X,  GateType::Y,  GateType::Z,  GateType::H, GateType::P,
                                     GateType::RX, GateType::RY, GateType::RZ, GateType::U1};
const std::set<GateType> merge_set{GateType::X1, GateType::Y1, GateType::Z1, GateType::P,
                                   GateType::RX, GateType::RY, GateType::RZ, GateType::U1};

namespace detail {

namespace {
// Shared by the whole process and atomic, so one thread may switch it while others plan chunks.
// When set, planning yields a single chunk, which run_chunk_tasks executes on the calling thread.
std::atomic<bool> force_inline{false};
}  // namespace

void set_force_inline_translation(bool force) { force_inline.store(force); }
bool force_inline_translation() { return force_inline.load(); }

// Splits n gates into consecutive chunk sizes that add up to n. The size is n / chunks rounded up
// and the last chunk takes the remainder: 10 gates in 4 chunks give 3, 3, 3, 1. Trailing chunks
// can be empty, as 5 gates in 4 chunks give 2, 2, 1, 0. For n = 0 the result is one chunk of size
// 0, not an empty list.
std::vector<size_t> plan_translation_chunks(size_t n, size_t limit, size_t chunks) {
    if (n <= limit || chunks <= 1 || force_inline_translation()) return {n};
    const size_t size = (n + chunks - 1) / chunks;
    std::vector<size_t> sizes;
    size_t left = n;
    for (size_t i = 0; i + 1 < chunks; ++i) {
        const size_t take = std::min(size, left);
        sizes.push_back(take);
        left -= take;
    }
    sizes.push_back(left);
    return sizes;
}

// Running sum of the sizes before each chunk: 3, 3, 3, 1 gives 0, 3, 6, 9.
std::vector<size_t> chunk_begins(const std::vector<size_t>& chunk_sizes) {
    std::vector<size_t> begins;
    begins.reserve(chunk_sizes.size());
    size_t begin = 0;
    for (size_t size : chunk_sizes) {
        begins.push_back(begin);
        begin += size;
    }
    return begins;
}

// Runs task(0) to task(count - 1) and returns once they have all finished. A single task runs on
// the calling thread, with no thread started. Several tasks run concurrently, so they must not
// write to shared data without their own locking.
void run_chunk_tasks(size_t count, const std::function<void(size_t)>& task) {
    if (count <= 1) {
        if (count == 1) task(0);
        return;
    }
    // Futures from std::async wait for their task when destroyed, so even
    // when starting a later task fails, no task outlives this call.
    std::vector<std::future<void>> tasks;
    tasks.reserve(count);
    for (size_t i = 0; i < count; ++i) tasks.push_back(std::async(std::launch::async, task, i));
    // Every task is waited for before anything is rethrown.
    std::exception_ptr first_error;
    for (auto& t : tasks) {
        try {
            t.get();
        } catch (...) {
            // Kept by task index, not by time: if tasks 1 and 3 both fail, the error of task 1 is
            // reported even when task 3 failed earlier.
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
}

std::vector<std::list<DAGNode>> translate_to_nodes(const std::vector<const QGate*>& gates, const RuleChainMap& chains,
                                                   const CachedTranslator& translate) {
    const std::vector<size_t> sizes = plan_translation_chunks(gates.size());
    const std::vector<size_t> begins = chunk_begins(sizes);
    // Sized before any task starts, so the outer vector never reallocates while tasks hold
    // references into it.
    std::vector<std::list<DAGNode>> parts(sizes.size());
    // Each task reads gates[begin, begin + size) and writes only its own list.
    run_chunk_tasks(sizes.size(), [&](size_t c) {
        // One cache for each task; what the tasks share is the constant chain map.
        ChainCache cache(&chains);
        std::vector<QGate> out;
        GrowthCheck growth(GRAPH_NODE_BYTES,
                           fmt::format("translate_to_nodes: the nodes of chunk {} of {}", c + 1, sizes.size()),
                           sizes.size());
        for (size_t k = begins[c]; k < begins[c] + sizes[c]; ++k) {
            // The buffer is reused to save allocations, and its gates were moved from, so it has
            // to be emptied before the next gate.
            out.clear();
            translate(cache, *gates[k], out);
            for (QGate& gate : out) {
                growth.next();
                parts[c].emplace_back(0, std::move(gate));
            }
        }
    });
    return parts;
}

void translate_through_chain(const QGate& gate, const RuleChainMap& chains, std::vector<QGate>& out) {
    ChainCache(&chains).translate(gate, out);
}

}  // namespace detail

BasicTranslationPass::BasicTranslationPass(const std::string& name, int option)
    : TranspilationPass(name, option), m_library(EquivalenceLibrary::get_std_library()) {}

// Folds the control of a singly controlled gate into its kind, for instance a controlled X into
// CNOT, so the rule search can work on kinds alone. Gates without controls return untouched, and
// more than one target is refused.
void BasicTranslationPass::handle_control(QGate& gate) const {
    const std::vector<size_t> controls = gate.control_qubits();
    if (controls.empty()) return;
    const std::vector<size_t> targets = gate.target_qubits();
    if (gate.qubits_num() > 2 || targets.size() != 1)
        throw std::runtime_error("BasicTranslationPass only supports one and two qubit gates. The " + gate.name() +
                                 " gate has " + std::to_string(gate.qubits_num()) + " qubits.");
    const size_t control = controls[0];
    const size_t target = targets[0];
    // Builds a new gate with the control as first qubit and the target as second. The dagger mark
    // is copied before the old gate is overwritten, otherwise the inverse would be lost.
    auto replace = [&](GateType kind, const std::vector<double>& parameters) {
        QGate made = QGateImplementation::getInstance().implement(kind, {control, target}, {}, parameters);
        made.set_dagger(gate.is_dagger());
        gate = std::move(made);
    };
    const int kind = gate.gate_type();
    switch (kind) {
        case GateType::X:
            replace(GateType::CNOT, {});
            return;
        case GateType::Z:
            replace(GateType::CZ, {});
            return;
        case GateType::P:
            replace(GateType::CP, {gate.parameters().at(0)});
            return;
        case GateType::U4:
            replace(GateType::CU, gate.parameters());
            return;
        case GateType::Y:
            gate.set_gate_type(GateType::CY);
            return;
        default:
            break;
    }
    // X1..S and the gap 14 move to 41..47, RX..U3 to 48..54.
    if (kind >= GateType::X1 && kind <= 14)
        gate.set_gate_type(static_cast<GateType>(kind + 33));
    else if (kind >= GateType::RX && kind <= GateType::U3)
        gate.set_gate_type(static_cast<GateType>(kind + 32));
}

void BasicTranslationPass::operate(DAGQCircuit& dag, const TranspilationParameter& parameter) const {
    std::vector<GateType> basis = parameter.basic_gates;
    if (basis.empty()) return;
    // Counting these two as basis kinds makes the search accept them as they are instead of
    // looking for rules.
    basis.push_back(GateType::Measure);
    basis.push_back(GateType::BARRIER);

    // Everything is computed before the graph is touched, so a failure in
    // the search, a rule or a chunk task leaves it as it was.
    std::vector<const QGate*> gates;
    // A deque keeps its elements in place as it grows, which a vector does not; `gates` holds
    // pointers into it, so it must also outlive the translation.
    std::deque<QGate> own;
    GateKindSet kinds;
    normalised_gates(dag, gates, own, kinds);
    const RuleChainMap chains = m_library.basic_search(std::move(kinds), std::move(basis));
    std::vector<std::list<DAGNode>> parts = detail::translate_to_nodes(
        gates, chains, [](detail::ChainCache& cache, const QGate& gate, std::vector<QGate>& out) {
            cache.translate(gate, out);
        });
    dag.refill(parts);
}

// Rewrites the gates in place and returns the kinds found afterwards, which are the kinds a rule
// search has to start from.
GateKindSet BasicTranslationPass::normalise(std::vector<QGate>& gates) const {
    GateKindSet kinds;
    for (QGate& gate : gates) {
        handle_control(gate);
        kinds.insert(gate.gate_type());
    }
    return kinds;
}

// The counterpart of normalise for a constant graph: uncontrolled gates are referenced where they
// are, and only controlled ones are copied into `own` and rewritten there. The pointers in `gates`
// stay valid as long as both the graph nodes and `own` do.
void BasicTranslationPass::normalised_gates(const DAGQCircuit& dag, std::vector<const QGate*>& gates,
                                            std::deque<QGate>& own, GateKindSet& kinds) const {
    gates.reserve(dag.node_list.size());
    for (const DAGNode& node : dag.node_list) {
        const QGate* gate = &node.gate;
        // handle_control leaves a gate without controls as it is.
        if (!gate->controls_view().empty()) {
            QGate& copy = own.emplace_back(*gate);
            handle_control(copy);
            gate = &copy;
        }
        gates.push_back(gate);
        kinds.insert(gate->gate_type());
    }
}

DAGQCircuit BasicTranslationPass::operate(const QCircuit&, const TranspilationParameter&) const {
    throw std::runtime_error("DAGQCircuit BasicTranslationPass::operate() has been deprecated");
}

}  // namespace Veltra3
