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
    // The default list: unrolling, pre-layout optimisation, layout, routing,
    // post-routing optimisation.
    Transpiler();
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
    // The graph form on `from_qprog(prog, false, false)`, back as a program;
    // no initial mapping. With basic gates the result is then translated
    // into them as by BasicTranslationPass::operate, which leaves gates
    // already in the basis as they are (a pass list that translates has
    // nothing left for this step), or the call is refused. A program one
    // graph cannot hold is cut at its kept elements as in the main form,
    // with the given methods for every run.
    QProg transpile(const QProg& prog, std::vector<std::vector<int>> topology, std::string init_method,
                    std::string layout_method, std::string routing_method, std::string translation_method,
                    std::string optimization_method, std::string scheduling_method, int optimization_level,
                    std::vector<GateType> basic_gates);

    // Main form. Checks, in this order: the basic gate names, then the
    // initial mapping (as many entries as the program has distinct qubits;
    // per entry, the physical qubit a topology node, then the logical qubit
    // one of the program's). Routing uses "decay" from level 2 on.
    //
    // A program that holds only gates, circuits, measurements without
    // read-out error and plain sub-programs runs as one graph and is then
    // translated into the basic gates (none: no translation). Any other
    // program (a branch or loop program, or one holding control flow, a
    // Kraus node or a measurement with read-out error) is cut at those kept
    // elements: each run between them and in every body goes through the
    // passes on its own, with every method "default", and the elements are
    // kept, branch and loop programs in flattened form. Without a topology
    // (or without a routing pass) the elements act where they are. With
    // one, each run is routed from where the previous one left the qubits,
    // each element acts on the physical qubits where its logical ones sit at
    // its place, and the body of every branch and loop is routed from the
    // layout at its entry and brought back to it by SWAP gates at its end; a
    // body that cannot be routed is refused with a message naming it. Then
    // every run, at the top and in the bodies, SWAP gates included, is
    // translated into the basic gates as the whole graph would be; a body
    // that cannot be is refused with a message naming it.
    QProg transpile(const QProg& prog, const std::vector<std::vector<int>>& topology,
                    const std::unordered_map<int, int>& init_mapping, const int& optimization_level,
                    const std::vector<std::string>& basic_gates);
    // Chip form: topology, basic gates and CZ compensation angles from the
    // chip. The initial mapping needs `prog.qubits_num()` entries, each of
    // whose qubits is a node of the chip. Programs are cut, routed and
    // translated as in the main form; with RPHI and CZ among the chip's
    // gates the runs are translated in one phase frame that runs through the
    // whole program, carried out by gates where it meets a Kraus node and
    // brought back at the end of every body.
    QProg transpile(const QProg& prog, const ChipBackend& backend, const std::unordered_map<int, int>& init_mapping,
                    const int& optimization_level);

    TranspilationPassList passes;
};

// Unrolled (gates on three or more qubits) and translated; level 1. A
// program holding branches, loops, Kraus nodes or measurements with read-out
// error is decomposed run by run between them and in every body, as the
// main form cuts it.
QProg decompose(const QProg& prog, std::vector<std::string> basic_gates);
// Unrolled, optimised at level 2 and translated with single-qubit merging.
QCircuit decompose(const QCircuit& circuit, std::vector<std::string> basic_gates);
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
