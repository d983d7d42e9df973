/*
 * Scheduling here changes no gate order: a graph is left untouched, and a circuit is merely loaded
 * into a new graph.
 */
#include "Transpiler/SchedulingPass.h"

namespace Veltra3 {

SchedulingPass::SchedulingPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void SchedulingPass::operate(DAGQCircuit&, const TranspilationParameter&) const {}

DAGQCircuit SchedulingPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
    DAGQCircuit dag;
    dag.from_circuit(circuit, false);
    return dag;
}

}  // namespace Veltra3
