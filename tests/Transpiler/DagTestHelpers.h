#pragma once
// Small dependency graphs for the transpiler tests: a gate list appended in
// order and built, and the three-qubit gate the graph keeps as a barrier-like node.
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"

namespace veltra_test {

inline Veltra3::DAGQCircuit graph_of(const std::vector<Veltra3::QGate>& gates) {
    Veltra3::DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    dag.build();
    return dag;
}

inline Veltra3::QGate toffoli(size_t a, size_t b, size_t c) {
    return Veltra3::QGate(Veltra3::GateType::TOFFOLI, {a, b, c}, {});
}

}  // namespace veltra_test
