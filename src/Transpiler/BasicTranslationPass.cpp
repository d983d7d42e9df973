#include "Transpiler/BasicTranslationPass.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace Veltra3 {

const std::set<GateType> support_set{GateType::X,  GateType::Y,  GateType::Z,  GateType::H, GateType::P,
                                     GateType::RX, GateType::RY, GateType::RZ, GateType::U1};
const std::set<GateType> merge_set{GateType::X1, GateType::Y1, GateType::Z1, GateType::P,
                                   GateType::RX, GateType::RY, GateType::RZ, GateType::U1};

namespace detail {

namespace {
std::atomic<bool> force_inline{false};
// Output room per input gate; most rules emit at most seven gates, and the
// lists grow past this when they must.
constexpr size_t RESERVE_PER_GATE = 4;
}  // namespace

void set_force_inline_translation(bool force) { force_inline.store(force); }
bool force_inline_translation() { return force_inline.load(); }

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
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
}

std::vector<QGate> translate_in_chunks(const std::vector<QGate>& gates, const GateTranslator& translate,
                                       const std::vector<size_t>& chunk_sizes) {
    // Reads gates[begin, begin + size) only; `gates` is not written while
    // the tasks run.
    auto run_chunk = [&gates, &translate](size_t begin, size_t size) {
        std::vector<QGate> out;
        out.reserve(RESERVE_PER_GATE * size);
        for (size_t k = begin; k < begin + size; ++k) translate(gates[k], out);
        return out;
    };
    if (chunk_sizes.size() <= 1) return run_chunk(0, gates.size());

    const std::vector<size_t> begins = chunk_begins(chunk_sizes);
    std::vector<std::vector<QGate>> results(chunk_sizes.size());
    run_chunk_tasks(chunk_sizes.size(), [&](size_t i) { results[i] = run_chunk(begins[i], chunk_sizes[i]); });

    size_t total = 0;
    for (const auto& part : results) total += part.size();
    std::vector<QGate> out;
    out.reserve(total);
    for (auto& part : results) std::move(part.begin(), part.end(), std::back_inserter(out));
    return out;
}

void translate_through_chain(const QGate& gate, const RuleChainMap& chains, std::vector<QGate>& out) {
    const auto chain = chains.find(gate.gate_type());
    if (chain == chains.end() || chain->second.empty()) {
        out.push_back(gate);
        return;
    }
    std::vector<QGate> list{gate};
    for (const ChainStep& step : chain->second) list = step(list);
    if (gate.is_dagger()) {
        for (QGate& g : list) g.dagger_in_place();
        std::reverse(list.begin(), list.end());
    }
    std::move(list.begin(), list.end(), std::back_inserter(out));
}

void refill_graph(DAGQCircuit& dag, const std::vector<QGate>& gates) {
    dag.clear();
    dag.node_index.reserve(gates.size());
    for (const QGate& gate : gates) dag.append(gate);
}

}  // namespace detail

BasicTranslationPass::BasicTranslationPass(const std::string& name, int option)
    : TranspilationPass(name, option), m_library(EquivalenceLibrary::get_std_library()) {}

void BasicTranslationPass::handle_control(QGate& gate) const {
    const std::vector<size_t> controls = gate.control_qubits();
    if (controls.empty()) return;
    const std::vector<size_t> targets = gate.target_qubits();
    if (gate.qubits_num() > 2 || targets.size() != 1)
        throw std::runtime_error("BasicTranslationPass only supports one and two qubit gates.");
    const size_t control = controls[0];
    const size_t target = targets[0];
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
    basis.push_back(GateType::Measure);
    basis.push_back(GateType::BARRIER);

    // Everything is computed before the graph is touched, so a failure in
    // the search, a rule or a chunk task leaves it as it was.
    std::vector<QGate> gates = dag.gate_list();
    const RuleChainMap chains = m_library.basic_search(normalise(gates), std::move(basis));
    const std::vector<QGate> translated = detail::translate_in_chunks(
        gates, [&chains](const QGate& gate, std::vector<QGate>& out) { detail::translate_through_chain(gate, chains, out); },
        detail::plan_translation_chunks(gates.size()));
    detail::refill_graph(dag, translated);
}

GateKindSet BasicTranslationPass::normalise(std::vector<QGate>& gates) const {
    GateKindSet kinds;
    for (QGate& gate : gates) {
        handle_control(gate);
        kinds.insert(gate.gate_type());
    }
    return kinds;
}

DAGQCircuit BasicTranslationPass::operate(const QCircuit&, const TranspilationParameter&) const {
    throw std::runtime_error("DAGQCircuit BasicTranslationPass::operate() has been deprecated");
}

}  // namespace Veltra3
