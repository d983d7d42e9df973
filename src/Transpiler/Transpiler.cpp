#include "Transpiler/Transpiler.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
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

}  // namespace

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

namespace {

TranspilationParameter decompose_parameter(int level, const std::vector<GateType>& kinds) {
    return TranspilationParameter({}, "default", "default", "decay", "default", "default", "default", level, kinds);
}

}  // namespace

QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates) {
    const std::vector<GateType> kinds = detail::basic_gate_types(basic_gates);
    if (matrix.rows() != matrix.cols()) throw std::runtime_error("decompose: The matrix must be a square matrix.");
    const auto dimension = static_cast<size_t>(matrix.rows());
    if (!std::has_single_bit(dimension))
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

}  // namespace Veltra3
