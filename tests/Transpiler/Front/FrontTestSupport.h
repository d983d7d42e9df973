#pragma once
// Shared pieces of the front-end tests: the dense unitary of a gate list and
// a pass that records what a run handed it.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "TestSupport.h"
#include "Transpiler/RoutingPass.h"
#include "Transpiler/TranspilationPass.h"

namespace front_test {

using namespace Veltra3;

// The 2^n x 2^n unitary of `gates` in time order (qubit q = bit q), each
// gate's full matrix embedded by the dense reference helper.
inline Eigen::MatrixXcd gates_unitary(const std::vector<QGate>& gates, size_t n) {
    const auto dim = static_cast<Eigen::Index>(size_t{1} << n);
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(dim, dim);
    for (const QGate& gate : gates) {
        std::vector<size_t> qubits = gate.qubits();
        std::sort(qubits.begin(), qubits.end());
        u = veltra_test::embed(gate.matrix(true), qubits, n) * u;
    }
    return u;
}

// Records, each time it runs, the routing flag of `watched` (when given),
// the level and the routing method it was handed, and the graph's size.
class ProbePass : public TranspilationPass {
public:
    explicit ProbePass(const RoutingPass* watched = nullptr) : TranspilationPass("probe", 0), watched(watched) {}

    void operate(DAGQCircuit& dag, const TranspilationParameter& param) const override {
        seen.push_back({watched ? watched->skip_routing : false, param.optimization_level, param.routing_method,
                        dag.get_num_gates(), param.chip_topology.node_set.size()});
    }
    DAGQCircuit operate(const QCircuit&, const TranspilationParameter&) const override { return {}; }

    struct Seen {
        bool skip;
        int level;
        std::string routing_method;
        size_t gates;
        size_t nodes;
    };
    const RoutingPass* watched;
    mutable std::vector<Seen> seen;
};

}  // namespace front_test
