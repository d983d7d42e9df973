#pragma once
// Basis translation of a transpiled program that one dependency graph cannot
// hold: the runs between its kept elements (Kraus nodes, measurements with
// read-out error, branch and loop programs) are translated one by one, at
// the top and in every body, and the kept elements stay as they are.
#include <functional>
#include <vector>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/DAGQCircuit.h"

namespace Veltra3 {

// Appends the translation of one run, handed over as a graph that is the
// caller's scratch, to `out`. `frame` is the chip's phase frame (frame[q]:
// qubit q's axis phase) in which the run starts and, on return, ends; null
// without chip mode.
using RunTranslation = std::function<void(DAGQCircuit& run, QProg& out, std::vector<double>* frame)>;

// `prog` with every run of gates and plain measurements, in order, replaced
// by its translation; bodies of branches and loops are rebuilt the same way.
// A branch or loop program given whole comes back as the only element.
//
// With `chip_basis` (chip mode: the chip's basic gates, RPHI and CZ among
// them) one phase frame runs through the program in program order. A frame
// is a Z rotation not yet carried out, so it must be the same on every path
// that meets again and must not reach an element that does not commute with
// it:
// - measurements, with or without read-out error, commute with it;
// - before a Kraus node the frame of its qubits is carried out by gates and
//   set to 0;
// - a body starts in the frame at its entry and ends with gates that bring
//   the frame back to it, so that every arm of a branch, the path past it
//   and every pass of a loop leave the same frame behind.
// Carrying out a turn by angle a on qubit q takes RZ(q, a) when the basis
// holds RZ, and otherwise RPHI(q; pi, 0) followed by RPHI(q; pi, a / 2),
// which equals RZ(a) up to a global phase; turns within 1e-12 of a multiple
// of 2 pi are left out.
//
// A body whose translation fails is refused (std::runtime_error) with its
// index, its program's kind and name, and the reason: "Transpiler: cannot
// translate body 0 of the loop program <name>: <reason>".
QProg translate_with_control_flow(const QProg& prog, const RunTranslation& translate,
                                  const std::vector<GateType>* chip_basis);

}  // namespace Veltra3
