#include "Transpiler/Transpiler.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "ControlFlowRouting.h"
#include "Core/QuantumMachine/SimulationTranspiler.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationParameter.h"

namespace Veltra3 {

namespace detail {

std::vector<GateType> basic_gate_types(const std::vector<std::string>& names) {
    std::vector<GateType> kinds;
    kinds.reserve(names.size());
    for (const std::string& name : names) {
        const auto found = gate_name_to_type.find(name);
        if (found == gate_name_to_type.end()) throw std::runtime_error(name + " not supported by the basic_gates");
        kinds.push_back(found->second);
    }
    return kinds;
}

std::string routing_method_for(int optimization_level) {
    return static_cast<unsigned>(optimization_level) >= 2u ? "decay" : "default";
}

}  // namespace detail

namespace {

// Every number that occurs in an edge list.
std::set<int> topology_nodes(const std::vector<std::vector<int>>& topology) {
    std::set<int> nodes;
    for (const auto& edge : topology) nodes.insert(edge.begin(), edge.end());
    return nodes;
}

bool holds_routing_pass(const TranspilationPassList& passes) {
    return std::any_of(passes.begin(), passes.end(),
                       [](const auto& pass) { return dynamic_cast<RoutingPass*>(&pass.get()) != nullptr; });
}

// Serialises runs that write a routing pass's skip flag. Recursive, so that a
// pass may itself run a transpiler on its thread.
std::unique_lock<std::recursive_mutex> lock_shared_passes(const TranspilationPassList& passes) {
    static std::recursive_mutex shared_passes;
    if (!holds_routing_pass(passes)) return {};
    return std::unique_lock<std::recursive_mutex>(shared_passes);
}

void set_skip_routing(const TranspilationPassList& passes, bool skip) {
    for (const auto& pass : passes)
        if (auto* routing = dynamic_cast<RoutingPass*>(&pass.get())) routing->skip_routing = skip;
}

// A program the dependency graph holds whole: gates and measurements
// without read-out error only, at any depth of plain sub-programs. The graph
// has no place for Kraus nodes, branches, loops or read-out errors.
bool fits_one_graph(const QProg& prog) {
    if (prog.type != NORMAL || prog.control_flow) return false;
    for (const QProgOperation& op : prog.operation_list) {
        if (const auto* p = std::get_if<QProg>(&op)) {
            if (!fits_one_graph(*p)) return false;
        } else if (!std::holds_alternative<QCircuit>(op) && !joins_a_run(op)) {
            return false;
        }
    }
    return true;
}

// A program the graph cannot hold whole, rebuilt as a plain program: each
// run of gates and plain measurements becomes `run` of it (appended as a
// sub-program); Kraus nodes, measurements with read-out error and branch
// and loop programs (flattened) stay as they are between the runs. A branch
// or loop program given as a whole is the only element of the result.
QProg by_runs(const QProg& prog, const std::function<QProg(const QProg&)>& run) {
    QProg out;
    if (prog.type != NORMAL) {
        out << prog.flatten();
        return out;
    }
    QProg pending;
    auto flush = [&] {
        if (pending.operation_list.empty()) return;
        out << run(pending);
        pending = QProg();
    };
    for (QProgOperation& op : prog.flatten_operations()) {
        if (joins_a_run(op)) {
            pending << std::move(op);
            continue;
        }
        flush();
        out << std::move(op);
    }
    flush();
    return out;
}

// The node gates, with one-control gates rewritten to their controlled
// kinds, and what the translation needs to know of them.
struct TranslationInput {
    std::vector<QGate> gates;
    std::unordered_set<GateType> kinds;
    size_t max_qubit = 0;
    size_t wide_kinds = 0;  // gates of a kind above CZ
};

// Takes the gates out of the graph's nodes, which keep moved-from gates.
TranslationInput translation_input(DAGQCircuit& dag, const BasicTranslationPass& translation) {
    TranslationInput in;
    in.gates.reserve(dag.node_list.size());
    for (DAGNode& node : dag.node_list) in.gates.push_back(std::move(node.gate));
    for (QGate& gate : in.gates) {
        translation.handle_control(gate);
        in.kinds.insert(gate.gate_type());
        for (const size_t q : gate.controls_view()) in.max_qubit = std::max(in.max_qubit, q);
        for (const size_t q : gate.targets_view()) in.max_qubit = std::max(in.max_qubit, q);
        if (static_cast<int>(gate.gate_type()) > static_cast<int>(GateType::CZ)) ++in.wide_kinds;
    }
    return in;
}

// The graph's gates translated into `kinds` by a pass of the call's own (no
// basis: the graph as a program); with a chip, by its RPHI form with the
// chip's CZ compensation. With a basis the graph's gates are taken over:
// the graph is the caller's scratch and is not read again.
QProg translated(DAGQCircuit& dag, int level, const std::vector<GateType>& kinds, const ChipBackend* chip = nullptr) {
    if (kinds.empty()) return dag.to_qprog();
    const BasicTranslationPass translation("default", 1);
    TranslationInput in = translation_input(dag, translation);
    QProg out;
    if (chip)
        translation.merage_and_translation(in.gates, out, in.kinds, in.max_qubit, in.wide_kinds, level, kinds,
                                           chip->compensation_angles, !chip->compensation_angles.empty());
    else
        translation.merage_and_translation(in.gates, out, in.kinds, in.max_qubit, in.wide_kinds, level, kinds);
    return out;
}

// The graph form with the routing method of `level` and every other method
// "default", as the main and chip forms run it.
void transpile_at_level(Transpiler& transpiler, DAGQCircuit& dag, const std::vector<std::vector<int>>& topology,
                        int level, const std::vector<GateType>& basic_gates) {
    transpiler.transpile(dag, topology, "default", "default", detail::routing_method_for(level), "default", "default",
                         "default", level, basic_gates);
}

}  // namespace

Transpiler::Transpiler() : passes(DefaultTranspilationPasses().get_transpilation_passes()) {}

Transpiler::Transpiler(const TranspilationPassList& passes) : passes(passes) {}

void Transpiler::transpile(DAGQCircuit& dag, std::vector<std::vector<int>> topology, std::string init_method,
                           std::string layout_method, std::string routing_method, std::string translation_method,
                           std::string optimization_method, std::string scheduling_method, int optimization_level,
                           std::vector<GateType> basic_gates) {
    const bool skip = topology.empty();
    const TranspilationParameter parameter(std::move(topology), init_method, layout_method, routing_method,
                                           translation_method, optimization_method, scheduling_method,
                                           optimization_level, basic_gates);
    const auto lock = lock_shared_passes(passes);
    set_skip_routing(passes, skip);
    for (const auto& pass : passes) pass.get().operate(dag, parameter);
}

DAGQCircuit Transpiler::transpile(const QCircuit& circuit, std::vector<std::vector<int>> topology,
                                  std::string init_method, std::string layout_method, std::string routing_method,
                                  std::string translation_method, std::string optimization_method,
                                  std::string scheduling_method, int optimization_level,
                                  std::vector<GateType> basic_gates) {
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    transpile(dag, std::move(topology), std::move(init_method), std::move(layout_method), std::move(routing_method),
              std::move(translation_method), std::move(optimization_method), std::move(scheduling_method),
              optimization_level, std::move(basic_gates));
    return dag;
}

QProg Transpiler::transpile(const QProg& prog, std::vector<std::vector<int>> topology, std::string init_method,
                            std::string layout_method, std::string routing_method, std::string translation_method,
                            std::string optimization_method, std::string scheduling_method, int optimization_level,
                            std::vector<GateType> basic_gates) {
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    transpile(dag, std::move(topology), std::move(init_method), std::move(layout_method), std::move(routing_method),
              std::move(translation_method), std::move(optimization_method), std::move(scheduling_method),
              optimization_level, std::move(basic_gates));
    return dag.to_qprog();
}

QProg Transpiler::transpile(const QProg& prog, const std::vector<std::vector<int>>& topology,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level,
                            const std::vector<std::string>& basic_gates) {
    const std::vector<GateType> kinds = detail::basic_gate_types(basic_gates);
    DAGQCircuit dag;
    if (!init_mapping.empty()) {
        const std::vector<size_t> used = prog.qubits();
        if (init_mapping.size() != used.size())
            throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
        const std::set<int> nodes = topology_nodes(topology);
        for (const auto& [logical, physical] : init_mapping) {
            if (!nodes.count(physical))
                throw std::runtime_error("The physical qubit " + std::to_string(physical) +
                                         " in init_mapping  are not in the chip_topology");
            if (logical < 0 || std::find(used.begin(), used.end(), static_cast<size_t>(logical)) == used.end())
                throw std::runtime_error("The logic qubit " + std::to_string(logical) + " in init_mapping are not in the prog");
        }
        dag.mapping = init_mapping;
    }

    if (!fits_one_graph(prog)) {
        auto run_passes = [&](DAGQCircuit& run) {
            transpile(run, topology, "default", "default", "default", "default", "default", "default",
                      optimization_level, kinds);
        };
        // With a chip, the runs are routed one after another from where the
        // previous one left the qubits, and the elements between them follow.
        if (!topology.empty() && holds_routing_pass(passes))
            return route_with_control_flow(prog, dag, topology, run_passes);
        return by_runs(prog, [&](const QProg& run) {
            dag.from_qprog(run, false, false);
            run_passes(dag);
            return dag.to_qprog();
        });
    }

    dag.from_qprog(prog, false, false);
    transpile_at_level(*this, dag, topology, optimization_level, kinds);
    return translated(dag, optimization_level, kinds);
}

QProg Transpiler::transpile(const QProg& prog, const ChipBackend& backend,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level) {
    const std::vector<GateType> kinds = detail::basic_gate_types(backend.basic_gates);
    DAGQCircuit dag;
    dag.from_qprog(prog, false, false);
    if (!init_mapping.empty()) {
        if (init_mapping.size() != prog.qubits_num())
            throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
        const std::set<int> nodes = topology_nodes(backend.topology);
        for (const auto& [logical, physical] : init_mapping)
            if (!nodes.count(logical) || !nodes.count(physical))
                throw std::runtime_error("The qubits in init_mapping  are not in the chip_topology");
        dag.mapping = init_mapping;
    }
    transpile_at_level(*this, dag, backend.topology, optimization_level, kinds);
    return translated(dag, optimization_level, kinds, &backend);
}

namespace {

TranspilationParameter decompose_parameter(int level, const std::vector<GateType>& kinds) {
    return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", level, kinds);
}

}  // namespace

QProg decompose(const QProg& prog, std::vector<std::string> basic_gates) {
    const std::vector<GateType> kinds = detail::basic_gate_types(basic_gates);
    const TranspilationParameter parameter = decompose_parameter(1, kinds);
    const InitPass unroll("default", 1);
    const BasicTranslationPass translation("default", 1);
    auto unrolled_and_translated = [&](const QProg& part) {
        DAGQCircuit dag;
        dag.from_qprog(part, false, false);
        unroll.operate(dag, parameter);
        translation.operate(dag, parameter);
        return dag.to_qprog();
    };
    // The graph has no place for branches, loops, Kraus nodes or read-out
    // errors: such a program is decomposed run by run around them.
    return fits_one_graph(prog) ? unrolled_and_translated(prog) : by_runs(prog, unrolled_and_translated);
}

QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates) {
    const std::vector<GateType> kinds = detail::basic_gate_types(basic_gates);
    const TranspilationParameter parameter = decompose_parameter(2, kinds);
    const InitPass unroll("default", 1);
    const OptimizationPass optimization("pre", 2);
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    unroll.operate(dag, parameter);
    optimization.operate(dag, parameter);
    return translated(dag, 2, kinds).to_circuit();
}

QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates) {
    const std::vector<GateType> kinds = detail::basic_gate_types(basic_gates);
    if (matrix.rows() != matrix.cols()) throw std::runtime_error("decompose: The matrix must be a square matrix.");
    const auto dimension = static_cast<size_t>(matrix.rows());
    if (dimension < 2 || !std::has_single_bit(dimension))
        throw std::runtime_error("decompose: Matrix dimension must be a positive power of 2.");
    const auto n = static_cast<size_t>(std::countr_zero(dimension));
    if (qubits.empty()) {
        for (size_t q = 0; q < n; ++q) qubits.push_back(q);
    } else if (qubits.size() != n) {
        throw std::runtime_error("decompose: The number of qubits: " + std::to_string(qubits.size()) +
                                 ",but the number corresponding to the matrix is " + std::to_string(n));
    } else if (n > 2) {
        std::sort(qubits.begin(), qubits.end());
    }
    const TranspilationParameter parameter = decompose_parameter(1, kinds);
    QSDecomposition synthesis;
    synthesis.decomposer = &TwoQubitBasisDecomposer::getInstance();
    const QCircuit circuit = synthesis.synthesize_qcircuit(matrix, qubits, DecompositionMode::QSD, true);
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    const BasicTranslationPass translation("default", 1);
    translation.operate(dag, parameter);
    return dag.circuit();
}

namespace {

// The simulator's large-program preparation: level 2 without chip or basis,
// so only unrolling and optimisation act; qubits and effect stay.
QProg transpile_for_simulation(const QProg& program) { return Transpiler().transpile(program, {}, {}, 2, {}); }

const bool simulation_transpiler_installed = [] {
    install_simulation_transpiler(transpile_for_simulation);
    return true;
}();

}  // namespace

}  // namespace Veltra3
