#pragma once
// The transpiler's entry points: runs an ordered list of passes over a
// program, circuit or dependency graph and, in the main and chip forms,
// translates the result into a basic gate set; and `decompose`, which
// rewrites a program, circuit or unitary into a basic gate set without a chip.
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/ChipBackend.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

using TranspilationPassList = std::vector<std::reference_wrapper<TranspilationPass>>;

// Runs that share pass objects (every default transpiler shares the
// process-wide default passes) are serialised: a run writes the routing
// pass's skip flag before the passes read it. Runs whose list holds no
// routing pass take no lock.
class Transpiler {
public:
    explicit Transpiler(const TranspilationPassList& passes);

    // Graph form: every routing pass skips exactly when `topology` is empty,
    // then each pass runs on `dag` in list order. A pass that throws may
    // leave the graph partly transformed.
    void transpile(DAGQCircuit& dag, std::vector<std::vector<int>> topology, std::string init_method,
                   std::string layout_method, std::string routing_method, std::string translation_method,
                   std::string optimization_method, std::string scheduling_method, int optimization_level,
                   std::vector<GateType> basic_gates);
    // The graph of `circuit` (`from_circuit(circuit, false)`) after the graph form.
    DAGQCircuit transpile(const QCircuit& circuit, std::vector<std::vector<int>> topology, std::string init_method,
                          std::string layout_method, std::string routing_method, std::string translation_method,
                          std::string optimization_method, std::string scheduling_method, int optimization_level,
                          std::vector<GateType> basic_gates);
    // The graph form on `from_qprog(prog, false, false)`, back as a program.
    // Neither an initial mapping nor basis translation.
    QProg transpile(const QProg& prog, std::vector<std::vector<int>> topology, std::string init_method,
                    std::string layout_method, std::string routing_method, std::string translation_method,
                    std::string optimization_method, std::string scheduling_method, int optimization_level,
                    std::vector<GateType> basic_gates);

    TranspilationPassList passes;
};

// Synthesised by the quantum Shannon decomposition, then translated. With no
// qubits given, 0 .. n-1 for a 2^n x 2^n matrix; one or two given qubits keep
// the caller's order (the first is bit 0 of the matrix index), more are
// sorted ascending.
QCircuit decompose(const Eigen::MatrixXcd& matrix, std::vector<size_t> qubits,
                   const std::vector<std::string>& basic_gates);

namespace detail {

// The kinds of `names` in order, duplicates kept; the first unknown name
// throws std::runtime_error "<name> not supported by the basic_gates".
std::vector<GateType> basic_gate_types(const std::vector<std::string>& names);

// The routing method of the main and chip forms: "decay" when the level,
// read as unsigned, is 2 or more.
std::string routing_method_for(int optimization_level);

}  // namespace detail

}  // namespace Veltra3
