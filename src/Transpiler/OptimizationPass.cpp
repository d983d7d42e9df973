#include "Transpiler/OptimizationPass.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include <Eigen/Dense>

#include <fmt/format.h>

#include "MergingTranslation.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NumberUtils.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace {

constexpr int last_ordinary_kind = 54;
// Products closer to the identity than this (up to phase) are dropped.
constexpr double identity_tolerance = 1e-12;

using RemovalSet = std::set<size_t, std::greater<>>;

// Removes the marked nodes, largest index first, each with the repair of
// edges that remove_vertex makes.
void remove_marked(DAGQCircuit& dag, const RemovalSet& marked) {
    for (size_t index : marked) dag.remove_vertex(index);
}

// Cuts each chain into groups of neighbours with equal qubit lists and calls
// `group` with every group, members in chain order.
template <typename Group>
void for_each_group(DAGQCircuit& dag, GateType kind, const Group& group) {
    for (const auto& run : dag.collect_runs(std::set<GateType>{kind})) {
        size_t begin = 0;
        for (size_t i = 1; i <= run.size(); ++i) {
            if (i < run.size() &&
                dag.node_index[run[i]]->gate.qubits() == dag.node_index[run[i - 1]]->gate.qubits())
                continue;
            group(run.begin() + static_cast<std::ptrdiff_t>(begin), run.begin() + static_cast<std::ptrdiff_t>(i));
            begin = i;
        }
    }
}

void cancel_pairs(DAGQCircuit& dag, GateType kind) {
    RemovalSet marked;
    for_each_group(dag, kind, [&](auto first, auto last) {
        // An odd group keeps its earliest member.
        if ((last - first) % 2 != 0) ++first;
        for (auto it = first; it != last; ++it) marked.insert(static_cast<size_t>(*it));
    });
    remove_marked(dag, marked);
}

double signed_angle(const QGate& gate) {
    const double angle = gate.parameters().at(0);
    return gate.is_dagger() ? -angle : angle;
}

void merge_rotations(DAGQCircuit& dag, GateType kind) {
    RemovalSet marked;
    for_each_group(dag, kind, [&](auto first, auto last) {
        if (last - first < 2) return;
        QGate& head = dag.node_index[*first]->gate;
        double sum = signed_angle(head);
        for (auto it = first + 1; it != last; ++it) {
            sum += signed_angle(dag.node_index[*it]->gate);
            marked.insert(static_cast<size_t>(*it));
        }
        head.set_parameters({sum});
        head.set_dagger(false);
    });
    if (!marked.empty()) dag.circuit_stale = true;
    remove_marked(dag, marked);
}

// Single-qubit fusion over `count` gates, visited in order by
// `for_each_gate(visit)`, whose qubits are all at most `max_qubit`. The
// accumulator of qubit q is the product of its pending gates, latest on the
// left.
template <typename ForEachGate>
std::vector<QGate> fuse_single_qubit_runs(const ForEachGate& for_each_gate, size_t count, size_t max_qubit,
                                          bool drop_identities) {
    require_qubit_table(max_qubit, sizeof(Eigen::Matrix2cd) + 1, "OptimizationPass: the single-qubit product of each qubit");
    Utils::require_memory(Utils::bytes_of(count, detail::LIST_GATE_BYTES),
                          [count] { return fmt::format("OptimizationPass: the fused list of {} gates", count); });
    std::vector<Eigen::Matrix2cd> acc(max_qubit + 1, Eigen::Matrix2cd::Identity());
    std::vector<char> pending(max_qubit + 1, 0);
    std::vector<QGate> out;
    out.reserve(count);
    auto flush = [&](size_t q) {
        if (!pending[q]) return;
        if (!drop_identities || !detail::is_identity_up_to_phase(acc[q]))
            out.push_back(unitary_to_u4_gate(q, acc[q]));
        acc[q].setIdentity();
        pending[q] = 0;
    };
    for_each_gate([&](const QGate& gate) {
        if (gate.qubits_num() == 1 && !detail::stays_unfused(gate)) {
            const size_t q = gate.controls_view().empty() ? gate.targets_view()[0] : gate.controls_view()[0];
            acc[q] = detail::one_qubit_matrix(gate) * acc[q];
            pending[q] = 1;
            return;
        }
        for (size_t q : gate.controls_view()) flush(q);
        for (size_t q : gate.targets_view()) flush(q);
        out.push_back(gate);
    });
    for (size_t q = 0; q <= max_qubit; ++q) flush(q);
    return out;
}

// Visits the node gates of `dag` in list order, where they are.
auto node_gates(const DAGQCircuit& dag) {
    return [&dag](const auto& visit) {
        for (const DAGNode& node : dag.node_list) visit(node.gate);
    };
}

// The largest qubit of the node gates, 0 for none.
size_t largest_node_qubit(const DAGQCircuit& dag) {
    size_t largest = 0;
    for (const DAGNode& node : dag.node_list) {
        for (size_t q : node.gate.controls_view()) largest = std::max(largest, q);
        for (size_t q : node.gate.targets_view()) largest = std::max(largest, q);
    }
    return largest;
}

// Replaces the node list by `gates` (indices 0.., no edges), taking them
// over; the new nodes reuse the memory the old ones leave.
void replace_nodes(DAGQCircuit& dag, std::vector<QGate>&& gates) {
    dag.clear();
    dag.node_index.reserve(gates.size());
    for (QGate& g : gates) dag.append(std::move(g));
}

}  // namespace

namespace detail {

bool stays_unfused(const QGate& gate) {
    const GateType kind = gate.gate_type();
    return static_cast<int>(kind) > last_ordinary_kind || is_projector(kind);
}

bool is_identity_up_to_phase(const Eigen::MatrixXcd& m) {
    return Utils::matrix_distance_squared(m, Eigen::MatrixXcd::Identity(m.rows(), m.cols())) < identity_tolerance;
}

}  // namespace detail

OptimizationPass::OptimizationPass(const std::string& name, int value)
    : TranspilationPass(name, value), pre(name == "pre") {}

void OptimizationPass::operate(DAGQCircuit& dag, const TranspilationParameter& param) const {
    switch (param.optimization_level) {
        case 0:
            return;
        case 1:
            remove_cx(dag);
            merge_q1_gate(dag);
            return;
        case 2:
            if (!pre) {
                if (dag.layout_done && dag.mapping.empty()) return;
                dag.build();
            }
            while (unitary_synthesis(dag)) {
            }
            return;
        default:
            throw std::runtime_error("optimization_level only supports 0,1,2");
    }
}

DAGQCircuit OptimizationPass::operate(const QCircuit&, const TranspilationParameter&) const {
    throw std::runtime_error(
        "OptimizationPass::operate(const QCircuit& circuit, const TranspilationParameter& param) is an "
        "unimplemented function");
}

void OptimizationPass::remove_cx(DAGQCircuit& dag) const { cancel_pairs(dag, GateType::CNOT); }

void OptimizationPass::remove_h(DAGQCircuit& dag) const { cancel_pairs(dag, GateType::H); }

void OptimizationPass::merge_rz(DAGQCircuit& dag) const { merge_rotations(dag, GateType::RZ); }

void OptimizationPass::merge_ry(DAGQCircuit& dag) const { merge_rotations(dag, GateType::RY); }

void OptimizationPass::merge_rx(DAGQCircuit& dag) const { merge_rotations(dag, GateType::RX); }

void OptimizationPass::merge_q1_gate(DAGQCircuit& dag) const {
    if (dag.node_list.empty()) return;
    replace_nodes(dag, fuse_single_qubit_runs(node_gates(dag), dag.node_list.size(), largest_node_qubit(dag), true));
}

std::vector<QGate> OptimizationPass::merge_q1_gate(std::vector<QGate>& gates, size_t max_qubit) const {
    for (const QGate& g : gates)
        for (size_t q : g.qubits())
            if (q > max_qubit)
                throw std::out_of_range("merge_q1_gate: gate " + g.name() + " acts on qubit " + std::to_string(q) +
                                        ", beyond max_qubit " + std::to_string(max_qubit));
    const auto list_gates = [&gates](const auto& visit) {
        for (const QGate& gate : gates) visit(gate);
    };
    return fuse_single_qubit_runs(list_gates, gates.size(), max_qubit, false);
}

void OptimizationPass::decompose_oracle(DAGQCircuit& dag) const {
    if (dag.node_list.empty()) return;
    const TwoQubitBasisDecomposer& decomposer = TwoQubitBasisDecomposer::getInstance();
    std::vector<QGate> out;
    out.reserve(dag.node_list.size());
    detail::GrowthCheck growth(detail::LIST_GATE_BYTES, "decompose_oracle: the gates of the graph");
    for (const DAGNode& node : dag.node_list) {
        const QGate& gate = node.gate;
        if (gate.gate_type() != GateType::ORACLE) {
            growth.next();
            out.push_back(gate);
            continue;
        }
        // Without controls the stored matrix is taken over the gate's own
        // qubit order (target k = bit k), adjointed for a dagger mark; with
        // controls, the full matrix over the qubits in ascending order.
        Eigen::MatrixXcd matrix;
        std::vector<size_t> qubits;
        if (gate.control_qubits().empty()) {
            matrix = gate.matrix(false);
            if (gate.is_dagger()) matrix.adjointInPlace();
            qubits = gate.qubits();
        } else {
            matrix = gate.matrix(true);
            qubits = gate.qubits();
            std::sort(qubits.begin(), qubits.end());
        }
        // A one-qubit oracle is the U4 gate of its matrix.
        if (matrix.rows() == 2) {
            growth.next();
            out.push_back(unitary_to_u4_gate(qubits[0], matrix));
            continue;
        }
        for (QGate& g : decomposer.decompose(matrix, qubits).gate_operations(false)) {
            growth.next();
            out.push_back(std::move(g));
        }
    }
    replace_nodes(dag, std::move(out));
}

}  // namespace Veltra3
