#pragma once
// The unrolling pass: every gate on three or more qubits, controls included,
// becomes one- and two-qubit gates with the same unitary (global phase
// included), because the edge builder of the dependency graph and every
// later pass handle only those. A BARRIER of any width stays as it is.
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

class InitPass : public TranspilationPass {
public:
    InitPass(const std::string& name, int option);

    // unroll_quantum_circuit(graph); the parameter is not read.
    void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
    // A new graph (no edges) from the circuit form's result; the parameter
    // is not read.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

// Graph form: the replacements of all nodes are computed first and applied
// in one batch, so an exception leaves the graph as it was. Afterwards the
// nodes are numbered 0..n-1 in list order and every edge is rebuilt, also
// when nothing was replaced.
void unroll_quantum_circuit(DAGQCircuit& circuit);

// Circuit form: the flat gate list with every gate on three or more qubits
// replaced (Toffoli without added controls by the 15-gate network, ORACLE by
// the Shannon decomposition of its full matrix, every other kind by the
// linear-depth decomposition). The result keeps the input's name and
// register but none of its dagger or control marks: the gates come from
// gate_operations(), which has applied them already.
QCircuit unroll_quantum_circuit(const QCircuit& circuit);

}  // namespace Veltra3
