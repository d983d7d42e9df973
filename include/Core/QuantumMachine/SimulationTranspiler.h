#pragma once
// Where the transpiler plugs into the CPU virtual machine.
//
// Before a large program is simulated (more than 10 qubits in `run`; in
// `evolve`, when the cost model of CPUQVM.cpp predicts that regrouping
// pays), the machine hands it to the installed function, which returns a
// program acting on the same qubits with the same effect on every state
// (level 2, no topology, no basis restriction). Until the transpiler's translation unit installs one,
// the program passes through unchanged.

namespace Veltra3 {

class QProg;

using SimulationTranspiler = QProg (*)(const QProg&);

void install_simulation_transpiler(SimulationTranspiler transpiler);
// The installed function, or nullptr.
SimulationTranspiler simulation_transpiler();

}  // namespace Veltra3
