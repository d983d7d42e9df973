#pragma once
// Pre-translation of a dependency graph into a fixed set of 26 gate kinds.
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/DAGQCircuit.h"

namespace Veltra3 {

// CU, CZ, CP, ORACLE, CNOT, TOFFOLI, H, I, RX, RY, RZ, U1, U2, U3, U4, X, X1,
// Y, Y1, Z, Z1, S, P, T, Measure, BARRIER.
const std::vector<GateType>& pre_handle_basis();

// Rewrites every gate into pre_handle_basis() through the standard library.
// Gates of those kinds pass unchanged (controls and dagger flag kept);
// others are translated as gates without controls, then every resulting
// gate takes the original's controls, and a phase gate on the controls
// (P on the first, controlled by the rest) undoes the global phase the
// translation had, which the controls would make relative. Refills the graph (nodes 0..m-1, no
// edges); on any error the graph is left as it was.
void pre_handle(DAGQCircuit& circuit);

}  // namespace Veltra3
