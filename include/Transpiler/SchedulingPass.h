#pragma once
// The placeholder scheduling pass: its graph operation leaves the graph as it is.
#include <string>

#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

class SchedulingPass : public TranspilationPass {
public:
    SchedulingPass(const std::string& name, int option);

    // Returns at once; the parameter is not read.
    void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const override;
    // A new graph of the circuit (`from_circuit(circuit, false)`), without edges.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

}  // namespace Veltra3
