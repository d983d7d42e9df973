#pragma once
// Gate fusion: runs of gates on a few common qubits become one gate that
// carries the product of their matrices, so that a simulator applies one
// dense 1- to 5-qubit matrix where it would have applied many small ones.
//
// A fused block's matrix is the product of its gates' full matrices (each
// gate's qubit order, controls and dagger included), later gates to the
// left. A block on one qubit becomes a U4 gate; a larger block an ORACLE
// gate on its qubits in ascending order (the smallest is index bit 0).
//
// A program keeps its measurements, Kraus nodes, branches and loops in
// place: the runs of gates between them are fused one by one (branch and
// loop bodies as programs of their own). Gates without a matrix (BARRIER,
// ECHO, IDLE, ...) end a run and stay as they are.
#include <array>
#include <cstddef>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

// The gate at an operation position of a program; a position holding
// anything else writes an error line and throws "get gate node ref error.".
template <typename Program>
QGate& gate_node_ref(Program& program, size_t position);

class TCircuitFusion {
public:
    // Cost of a gate left alone, and base of the cost of blocks of five qubits.
    double base_cost = 1.8;
    // Entry m-1, when positive, is the cost of a block on m qubits.
    std::array<double, 64> cost_override;

    explicit TCircuitFusion(double base = 1.8) : base_cost(base) { cost_override.fill(-1.0); }

    // In place. Programs of fewer than 18 qubits first merge the gates
    // around every uncontrolled one-qubit gate, then around every
    // uncontrolled two-qubit gate (moving gates only past gates on other
    // qubits); then every run is partitioned into consecutive blocks of at
    // most five qubits at the least estimated cost.
    void fusion(QProg& program);
    // The circuit becomes a new circuit (new name, no marks) of fused gates.
    void fusion(QCircuit& circuit);
    // The partition alone.
    void multi_bit_gate_fusion(QProg& program);

    // Merging around the uncontrolled gates of exactly n qubits. Merged
    // gates are left as GATE_NOP placeholders in place, the fused gate takes
    // the anchor's position; placeholders are dropped afterwards.
    template <typename Program>
    void fusion_gate(Program& program, size_t n, std::vector<size_t>& qubits);
    // Replaces the operations at `positions` by one fused gate inserted just
    // after the anchor; on return `anchor` is the fused gate's position.
    // An anchor at or past the end throws std::out_of_range
    // "Insert error : index out of range" before changing anything.
    template <typename Program>
    void generate_operation(Program& program, int& anchor, std::vector<int>& positions, std::vector<size_t>& qubits);

    // False when the gate lies wholly on the open qubits; otherwise removes
    // its qubits from the open set and returns true.
    bool exclude_escaped_qubits(std::vector<size_t>& open, const QGate& gate) const;
    void add_optimize_qubits(std::vector<size_t>& qubit_union, const QGate& gate) const;
    // Estimated cost of one block of gates from..to (an empty block: base_cost).
    double distance_cost(const std::vector<QGate>& gates, int from, int to) const;
    // The cost of a block on m qubits.
    double block_cost(size_t m) const;
    // Partitions the list and merges each block of two or more gates into
    // its last position (the others become GATE_NOP). True when a block was
    // chosen.
    bool aggreate(std::vector<QGate>& gates, std::vector<size_t>& qubits);
    void append_fusion_gate(std::vector<QGate>& gates, int last, std::vector<size_t>& block,
                            std::vector<size_t>& qubits);

    // The fused gate of the program's gates at `positions`.
    template <typename Program>
    QGate generate_fusion_gate(Program& program, std::vector<int>& positions, std::vector<size_t>& qubits);
    // The fused gate of a list of gates in program order.
    QGate generate_operation1(std::vector<QGate>& block, std::vector<size_t>& qubits);
    // Builders for blocks of one or two, and of three to five, qubits; the
    // gates' qubits are given by their local numbers in `local` order.
    QGate generate_operation_internal(const std::vector<QGate>& block, const std::vector<size_t>& local,
                                      std::vector<size_t>& qubits);
    QGate generate_oracle_gate(const std::vector<QGate>& block, const std::vector<size_t>& local,
                               std::vector<size_t>& qubits);

private:
    void fuse_operations(QProg& program, size_t qubits_num, bool pre_passes);
    void fuse_run(std::vector<QGate>& run, std::vector<QProgOperation>& out, std::vector<size_t>& qubits,
                  bool pre_passes);
};

extern template QGate& gate_node_ref<QProg>(QProg&, size_t);
extern template void TCircuitFusion::fusion_gate<QProg>(QProg&, size_t, std::vector<size_t>&);
extern template void TCircuitFusion::generate_operation<QProg>(QProg&, int&, std::vector<int>&, std::vector<size_t>&);
extern template QGate TCircuitFusion::generate_fusion_gate<QProg>(QProg&, std::vector<int>&, std::vector<size_t>&);

}  // namespace Veltra3
