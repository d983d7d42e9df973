#pragma once
// The optimisation pass: simplifies a gate dependency graph between the other
// passes of a transpiler run, by the run's optimisation level.
//   level 0: nothing;
//   level 1: cancel adjacent equal CNOT pairs, then fuse every single-qubit
//            run into one U4 gate;
//   level 2: re-synthesise two-qubit blocks until nothing changes.
// The other members are rewrites that no level calls but that may be called
// directly. Every member is const and the object holds only its name, so one
// instance serves any number of runs, also on several threads at once.
//
// Matrices of two-qubit gates are taken in the basis of their two qubits in
// ascending order, the larger qubit being the more significant index bit;
// equality ignores a global phase (Utils::matrix_distance_squared).
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Transpiler/TranspilationPass.h"

namespace Veltra3 {

class OptimizationPass : public TranspilationPass {
public:
    // `pre` is true exactly when `name` is "pre".
    OptimizationPass(const std::string& name, int value);

    // The programme of param.optimization_level, in place. A level other than
    // 0, 1, 2 throws std::runtime_error before the graph is touched.
    //   level 1 needs current edges for the CNOT cancellation and leaves the
    //   graph without edges (the fusion rebuilds the node list);
    //   level 2, "pre": the edges are used as they are on entry;
    //   level 2, other names: nothing when the layout pass set layout_done
    //   and the mapping is empty, else build() first.
    void operate(DAGQCircuit& dag, const TranspilationParameter& param) const override;
    // Always throws std::runtime_error.
    DAGQCircuit operate(const QCircuit& circuit, const TranspilationParameter& param) const override;

    // Pair cancellation along chains of CNOT (resp. H) gates whose only
    // successor is the next member: neighbours with equal qubit lists form a
    // group; an even group goes, an odd one keeps its earliest member. Needs
    // current edges; surviving nodes keep their indices.
    void remove_cx(DAGQCircuit& dag) const;
    void remove_h(DAGQCircuit& dag) const;

    // Along chains of one rotation kind, neighbours with equal qubit lists
    // merge into the earliest one, whose angle becomes the signed sum (a
    // daggered rotation counts as minus its angle; the result carries no
    // dagger mark). The sum is not reduced, and a zero sum stays as a gate.
    void merge_rz(DAGQCircuit& dag) const;
    void merge_ry(DAGQCircuit& dag) const;
    void merge_rx(DAGQCircuit& dag) const;

    // Fuses every single-qubit run into one exact U4 gate, flushed before the
    // next other gate on its qubit (or at the end, in ascending qubit order).
    // Gates of kinds above 54 (BARRIER, Measure, ECHO, IDLE) and projectors
    // are never fused: they flush their qubits and stay as they are.
    // Graph form: products equal to the identity up to phase are dropped; the
    // node list is rebuilt (indices 0.., no edges) and replaced only once the
    // whole list was made, so a failure leaves the graph as it was.
    void merge_q1_gate(DAGQCircuit& dag) const;
    // List form: every product is emitted. `max_qubit` is the largest qubit of
    // `gates`; a gate on a larger qubit is refused with std::out_of_range.
    std::vector<QGate> merge_q1_gate(std::vector<QGate>& gates, size_t max_qubit) const;

    // Replaces every ORACLE gate by U4 and CZ gates of the shared two-qubit
    // decomposer, dagger mark applied. The node list is rebuilt (indices 0..,
    // no edges) and replaced only on success.
    void decompose_oracle(DAGQCircuit& dag) const;

    // Re-synthesises every block of gates on one qubit pair that holds at
    // least two two-qubit gates: a tensor product becomes at most two U4
    // gates, anything else one ORACLE. True when a block was replaced; then
    // the edges are current and the indices renumbered 0... More than 999
    // blocks run on four worker threads with the same outcome.
    bool unitary_synthesis(DAGQCircuit& dag) const;

    // Whether the gates of nodes a and b commute (products in both orders
    // equal up to a global phase, so X and Z count as commuting). `wire` is
    // not read. A gate of three or more qubits sharing a qubit with the other
    // is refused with std::runtime_error.
    bool check_commutation(DAGQCircuit& dag, int a, int b, int wire) const;
    // Removes pairs of equal gates that are separated on their wires only by
    // gates commuting with every gate of the group between them. Self-inverse
    // kinds cancel in pairs; T, S, P and kind 14 only with an exact inverse.
    // True when a node was removed (then the edges are rebuilt; indices stay).
    bool commutation_cancel(DAGQCircuit& dag) const;

    bool pre;
};

namespace detail {

// Gates that keep their own node in fusion and block re-synthesis: the kinds
// above 54, which have no matrix, and the projectors, whose matrices are not
// unitary.
bool stays_unfused(const QGate& gate);

// Whether a square matrix is the identity up to a global phase (distance
// below 1e-12); such products and factors are dropped.
bool is_identity_up_to_phase(const Eigen::MatrixXcd& m);

}  // namespace detail

}  // namespace Veltra3
