#include "Transpiler/LayoutPass.h"

#include <unordered_map>

#include "Transpiler/SabrePreLayout.h"

namespace Veltra3 {

LayoutPass::LayoutPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void LayoutPass::operate(DAGQCircuit& dag, const TranspilationParameter& param) const {
    if (!dag.mapping.empty() || param.chip_topology.node_set.empty()) return;
    // Distance 1 without minimisation: the interaction graph as it is, no
    // extra edges; routing starts from its own layouts when this fails.
    SabrePreLayout search(param.chip_topology, 1, false);
    std::unordered_map<int, int> layout = search.run(dag);
    if (!layout.empty()) dag.layout_done = true;
    dag.mapping = std::move(layout);
}

DAGQCircuit LayoutPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    return dag;
}

}  // namespace Veltra3
