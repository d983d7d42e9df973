#pragma once
// The abstract transpiler pass: rewrites a gate dependency graph in place
// under the settings of one run. Passes keep no state of a run, so one pass
// object serves any number of runs one after another.
#include <string>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"

namespace Veltra3 {

class TranspilationPass {
public:
    // Both are stored; no pass of the library reads `option` back.
    TranspilationPass(const std::string& name, int option);
    virtual ~TranspilationPass();

    // Rewrites the graph in place.
    virtual void operate(DAGQCircuit& circuit, const TranspilationParameter& param) const = 0;
    // Builds a new graph from a circuit.
    virtual DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const = 0;

    std::string name;
    int option;
};

}  // namespace Veltra3
