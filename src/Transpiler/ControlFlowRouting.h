#pragma once
// Routing onto a chip of a program that one dependency graph cannot hold:
// one that holds branches, loops, Kraus nodes or measurements with read-out
// error, or that is a branch or loop program itself.
#include <functional>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Transpiler/DAGQCircuit.h"

namespace Veltra3 {

// Whether an element of a flattened program joins a run of the dependency
// graph: a gate, or a measurement without read-out error. Everything else
// (Kraus nodes, measurements with read-out error, branch and loop programs)
// is kept between the runs.
bool joins_a_run(const QProgOperation& op);

// Transpiles one run in place: on entry the graph holds the run and, as its
// mapping, the layout the run starts from (empty: the passes choose one);
// on return it holds the routed gates on physical qubits and, as its
// mapping, the layout they end in.
using RunTranspiler = std::function<void(DAGQCircuit&)>;

// `prog` cut at its kept elements, each run between them transpiled by
// `run` on `dag`, starting from the layout the previous run or element left
// (the first from `dag.mapping`, the caller's initial mapping). A kept
// element acts on the physical qubits where its logical qubits sit at its
// place; the body of a branch or loop is routed the same way from the
// layout at its entry and brought back to that layout by SWAP gates at its
// end, so that every path leaves the qubits where the next run expects
// them. Qubits no run has placed yet take free nodes, those of the largest
// connected part of the chip first. Each run becomes a sub-program of the
// result, or of the routed body it belongs to.
//
// Refusals (std::runtime_error): more program qubits than chip nodes ("Your
// circuit contains {} qubits that exceed the topology's range {}"), and a
// body whose routing fails, named with its index, its program's kind and
// name, followed by the reason ("Transpiler: cannot route body 0 of the
// loop program <name>: <reason>").
QProg route_with_control_flow(const QProg& prog, DAGQCircuit& dag, const std::vector<std::vector<int>>& topology,
                              const RunTranspiler& run);

}  // namespace Veltra3
