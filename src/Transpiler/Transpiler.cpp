#include "Transpiler/Transpiler.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "ControlFlowRouting.h"
#include "ControlFlowTranslation.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/DefaultTranspilationPasses.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/InitPass.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationParameter.h"
#include "Utils/ForkRenewal.h"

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
// pass may itself run a transpiler on its thread. A forked child renews it:
// the flags it guards are whole at any moment, and every run sets them
// before its passes read them.
constinit std::recursive_mutex g_shared_passes;
[[maybe_unused]] const bool g_shared_passes_renewed = detail::renew_in_forked_child<g_shared_passes>();

std::unique_lock<std::recursive_mutex> lock_shared_passes(const TranspilationPassList& passes) {
    if (!holds_routing_pass(passes)) return {};
    return std::unique_lock<std::recursive_mutex>(g_shared_passes);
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

using ProgramRun = std::function<QProg(const QProg&)>;

QProg by_runs(const QProg& prog, const ProgramRun& run);

// A branch or loop program with every body rebuilt by by_runs; a body that
// fails is named in the refusal.
QProg bodies_by_runs(QProg control, const ProgramRun& run) {
    for (size_t i = 0; i < control.operation_list.size(); ++i) {
        QProg& body = std::get<QProg>(control.operation_list[i]);
        const bool control_flow = body.control_flow;
        try {
            body = by_runs(body, run);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(fmt::format("Transpiler: cannot transpile body {} of the {} program {}: {}", i,
                                                 control.type == QIF ? "branch" : "loop", control.name, e.what()));
        }
        body.control_flow = control_flow;
    }
    control.invalidate_caches();
    return control;
}

// A program the graph cannot hold whole, rebuilt as a plain program: each
// run of gates and plain measurements becomes `run` of it (appended as a
// sub-program), at the top and in every body; Kraus nodes, measurements
// with read-out error and branch and loop programs (flattened) stay where
// they are between the runs. A branch or loop program given as a whole is
// the only element of the result.
QProg by_runs(const QProg& prog, const ProgramRun& run) {
    QProg out;
    if (prog.type != NORMAL) {
        out << bodies_by_runs(prog.flatten(), run);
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
        if (auto* p = std::get_if<QProg>(&op); p != nullptr && (p->type == QIF || p->type == QWHILE))
            out << bodies_by_runs(std::move(*p), run);
        else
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

// Takes the gates out of the graph, which is left empty.
TranslationInput translation_input(DAGQCircuit& dag, const BasicTranslationPass& translation) {
    TranslationInput in;
    in.gates = dag.take_gates();
    for (QGate& gate : in.gates) {
        translation.handle_control(gate);
        in.kinds.insert(gate.gate_type());
        for (const size_t q : gate.controls_view()) in.max_qubit = std::max(in.max_qubit, q);
        for (const size_t q : gate.targets_view()) in.max_qubit = std::max(in.max_qubit, q);
        if (static_cast<int>(gate.gate_type()) > static_cast<int>(GateType::CZ)) ++in.wide_kinds;
    }
    return in;
}

// The graph's gates translated into `kinds` (not empty) by `translation`
// and appended to `out`; with a chip, by its RPHI form with the chip's CZ
// compensation, in `frame` when one is given (see the frame form of
// merage_and_translation). The graph's gates are taken over: the graph is
// the caller's scratch and is not read again.
void translate_into(QProg& out, const BasicTranslationPass& translation, DAGQCircuit& dag, int level,
                    const std::vector<GateType>& kinds, const ChipBackend* chip = nullptr,
                    std::vector<double>* frame = nullptr) {
    TranslationInput in = translation_input(dag, translation);
    if (chip == nullptr)
        translation.merage_and_translation(in.gates, out, in.kinds, in.max_qubit, in.wide_kinds, level, kinds);
    else if (frame == nullptr)
        translation.merage_and_translation(in.gates, out, in.kinds, in.max_qubit, in.wide_kinds, level, kinds,
                                           chip->compensation_angles, !chip->compensation_angles.empty());
    else
        translation.merage_and_translation(in.gates, out, in.kinds, in.max_qubit, in.wide_kinds, level, kinds,
                                           chip->compensation_angles, !chip->compensation_angles.empty(), *frame);
}

// The graph as a program, translated into `kinds` when there are any.
QProg translated(DAGQCircuit& dag, int level, const std::vector<GateType>& kinds,
                 const ChipBackend* chip = nullptr) {
    if (kinds.empty()) return dag.to_qprog();
    QProg out;
    translate_into(out, BasicTranslationPass("default", 1), dag, level, kinds, chip);
    return out;
}

bool holds_kind(const std::vector<GateType>& kinds, GateType kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The runs of `prog` transpiled by `run_passes` on `dag`: routed one after
// another from the layout in `dag.mapping` when there is a topology and a
// routing pass to route them, otherwise each on its own.
QProg transpiled_by_runs(const QProg& prog, DAGQCircuit& dag, const std::vector<std::vector<int>>& topology,
                         const TranspilationPassList& passes, const RunTranspiler& run_passes) {
    if (!topology.empty() && holds_routing_pass(passes)) return route_with_control_flow(prog, dag, topology, run_passes);
    return by_runs(prog, [&](const QProg& run) {
        dag.from_qprog(run, false, false);
        run_passes(dag);
        return dag.to_qprog();
    });
}

// The main and chip forms for a program one graph cannot hold: its runs
// through the passes with every method "default", then every run and body
// translated into `kinds` (with a chip: in one phase frame when the chip's
// gates are RPHI and CZ).
QProg transpile_with_kept_elements(Transpiler& transpiler, const QProg& prog, DAGQCircuit& dag,
                                   const std::vector<std::vector<int>>& topology, int level,
                                   const std::vector<GateType>& kinds, const ChipBackend* chip) {
    const QProg transpiled = transpiled_by_runs(prog, dag, topology, transpiler.passes, [&](DAGQCircuit& run) {
        transpiler.transpile(run, topology, "default", "default", "default", "default", "default", "default", level,
                             kinds);
    });
    if (kinds.empty()) return transpiled;
    const bool chip_mode = chip && holds_kind(kinds, GateType::RPHI) && holds_kind(kinds, GateType::CZ);
    const BasicTranslationPass translation("default", 1);
    return translate_with_control_flow(
        transpiled,
        [&](DAGQCircuit& run, QProg& out, std::vector<double>* frame) {
            translate_into(out, translation, run, level, kinds, chip, frame);
        },
        chip_mode ? &kinds : nullptr);
}

// The parameter of the passes that run without a chip: decomposition and
// the method form's translation.
TranspilationParameter parameter_without_chip(int level, const std::vector<GateType>& kinds) {
    return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", level, kinds);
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
    auto run_passes = [&](DAGQCircuit& run) {
        transpile(run, topology, init_method, layout_method, routing_method, translation_method, optimization_method,
                  scheduling_method, optimization_level, basic_gates);
    };
    // Gates already in the basis have no rule to apply: after a pass list
    // that translates, this step changes nothing.
    std::optional<BasicTranslationPass> translation;
    if (!basic_gates.empty()) translation.emplace("default", 1);
    auto translate = [&](DAGQCircuit& run) {
        if (translation) translation->operate(run, parameter_without_chip(optimization_level, basic_gates));
    };
    DAGQCircuit dag;
    if (!fits_one_graph(prog)) {
        const QProg transpiled = transpiled_by_runs(prog, dag, topology, passes, run_passes);
        if (basic_gates.empty()) return transpiled;
        return translate_with_control_flow(
            transpiled,
            [&](DAGQCircuit& run, QProg& out, std::vector<double>*) {
                translate(run);
                for (QProgOperation& op : run.to_qprog().operation_list) out << std::move(op);
            },
            nullptr);
    }
    dag.from_qprog(prog, false, false);
    run_passes(dag);
    translate(dag);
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

    if (!fits_one_graph(prog))
        return transpile_with_kept_elements(*this, prog, dag, topology, optimization_level, kinds, nullptr);

    dag.from_qprog(prog, false, false);
    transpile_at_level(*this, dag, topology, optimization_level, kinds);
    return translated(dag, optimization_level, kinds);
}

QProg Transpiler::transpile(const QProg& prog, const ChipBackend& backend,
                            const std::unordered_map<int, int>& init_mapping, const int& optimization_level) {
    const std::vector<GateType> kinds = detail::basic_gate_types(backend.basic_gates);
    const bool one_graph = fits_one_graph(prog);
    DAGQCircuit dag;
    if (one_graph) dag.from_qprog(prog, false, false);
    if (!init_mapping.empty()) {
        if (init_mapping.size() != prog.qubits_num())
            throw std::runtime_error("Error: init_mapping.size() != prog.qubits_num()");
        const std::set<int> nodes = topology_nodes(backend.topology);
        for (const auto& [logical, physical] : init_mapping)
            if (!nodes.count(logical) || !nodes.count(physical))
                throw std::runtime_error("The qubits in init_mapping  are not in the chip_topology");
        dag.mapping = init_mapping;
    }
    if (!one_graph)
        return transpile_with_kept_elements(*this, prog, dag, backend.topology, optimization_level, kinds, &backend);
    transpile_at_level(*this, dag, backend.topology, optimization_level, kinds);
    return translated(dag, optimization_level, kinds, &backend);
}

QProg decompose(const QProg& prog, std::vector<std::string> basic_gates) {
    const std::vector<GateType> kinds = detail::basic_gate_types(basic_gates);
    const TranspilationParameter parameter = parameter_without_chip(1, kinds);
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
    const TranspilationParameter parameter = parameter_without_chip(2, kinds);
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
    const TranspilationParameter parameter = parameter_without_chip(1, kinds);
    QSDecomposition synthesis;
    synthesis.decomposer = &TwoQubitBasisDecomposer::getInstance();
    const QCircuit circuit = synthesis.synthesize_qcircuit(matrix, qubits, DecompositionMode::QSD, true);
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    const BasicTranslationPass translation("default", 1);
    translation.operate(dag, parameter);
    return dag.circuit();
}

}  // namespace Veltra3
