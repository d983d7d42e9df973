#pragma once
// The layout pass: when no placement was given, embeds the circuit's
// two-qubit interaction graph unchanged into the chip's coupling graph.
#include <string>

#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

class LayoutPass : public TranspilationPass {
public:
    LayoutPass(const std::string& name, int option);

    // Leaves the graph alone when it already holds a mapping or the run has
    // no topology. Otherwise searches an exact embedding (no extra edges);
    // the result, empty when none was found, becomes the graph's mapping,
    // and a found one sets `layout_done`. The gates are never changed.
    void operate(DAGQCircuit& dag, const TranspilationParameter& param) const override;
    // A new graph of the circuit (`from_circuit(circuit, false)`); no layout.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;
};

}  // namespace Veltra3
