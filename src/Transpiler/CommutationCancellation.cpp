#include "Transpiler/CommutationCancellation.h"

#include <algorithm>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>

#include "Transpiler/OptimizationPass.h"
#include "Utils/NumberUtils.h"
#include "Utils/TensorProduct.h"

namespace Veltra3 {

namespace {

// Products in both orders closer than this (up to phase) commute.
constexpr double commutation_tolerance = 1e-8;
// The unnamed kind between S and P.
constexpr int unnamed_phase_kind = 14;

bool is_cancellation_kind(GateType kind) {
    switch (static_cast<int>(kind)) {
        case GateType::X:
        case GateType::Y:
        case GateType::Z:
        case GateType::H:
        case GateType::T:
        case GateType::S:
        case unnamed_phase_kind:
        case GateType::P:
        case GateType::RX:
        case GateType::RY:
        case GateType::RZ:
        case GateType::U1:
        case GateType::CNOT:
        case GateType::CZ:
            return true;
        default:
            return false;
    }
}

bool is_rotation_kind(GateType kind) {
    return kind == GateType::RX || kind == GateType::RY || kind == GateType::RZ || kind == GateType::U1;
}

// Kinds whose every gate is its own inverse (controls and dagger marks keep
// that); the other cancellation kinds pair only with an exact inverse.
bool is_self_inverse_kind(GateType kind) {
    return kind == GateType::X || kind == GateType::Y || kind == GateType::Z || kind == GateType::H ||
           kind == GateType::CNOT || kind == GateType::CZ;
}

// Matrices of the graph's gates (controls folded in, dagger applied), each
// computed on first use.
class MatrixCache {
public:
    explicit MatrixCache(DAGQCircuit& dag) : m_dag(dag), m_matrices(dag.next_index) {}
    const Eigen::MatrixXcd& operator()(int node) {
        auto& slot = m_matrices.at(static_cast<size_t>(node));
        if (!slot) slot = gate(node).matrix(true);
        return *slot;
    }
    const QGate& gate(int node) const { return m_dag.node_index.at(static_cast<size_t>(node))->gate; }

private:
    DAGQCircuit& m_dag;
    std::vector<std::optional<Eigen::MatrixXcd>> m_matrices;
};

bool products_agree(const Eigen::MatrixXcd& x, const Eigen::MatrixXcd& y) {
    return Utils::matrix_distance_squared(x * y, y * x) < commutation_tolerance;
}

// The single-qubit matrix `m` on `qubit` in the basis of the pair `pair`
// (ascending; the larger qubit is the more significant bit).
Eigen::MatrixXcd embed_in_pair(const Eigen::MatrixXcd& m, size_t qubit, std::vector<size_t> pair) {
    std::sort(pair.begin(), pair.end());
    const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
    const Eigen::Matrix2cd m2 = m;
    return qubit == pair[0] ? Utils::tensor_product(I2, m2) : Utils::tensor_product(m2, I2);
}

bool commute(MatrixCache& matrices, int a, int b) {
    const QGate& A = matrices.gate(a);
    const QGate& B = matrices.gate(b);
    const auto qa = A.qubits();
    const auto qb = B.qubits();
    bool shared = false;
    for (size_t q : qa)
        if (std::find(qb.begin(), qb.end(), q) != qb.end()) shared = true;
    if (!shared) return true;
    if (qa.size() == 2 && qb.size() == 2) {
        for (size_t q : qa)
            if (std::find(qb.begin(), qb.end(), q) == qb.end()) return false;
        return products_agree(matrices(a), matrices(b));
    }
    if (qa.size() == 2 && qb.size() == 1) return products_agree(matrices(a), embed_in_pair(matrices(b), qb[0], qa));
    if (qa.size() == 1 && qb.size() == 2) return products_agree(embed_in_pair(matrices(a), qa[0], qb), matrices(b));
    if (qa.size() == 1 && qb.size() == 1) return products_agree(matrices(a), matrices(b));
    throw std::runtime_error("OptimizationPass::check_commutation only supports single and double gate");
}

// Marks every node of one key's list that can go: a self-inverse kind in
// pairs (an odd list keeps its first entry); the other kinds pair each entry
// with the earliest unpaired entry before it that is its exact inverse.
// Entries of one key are on the same qubits and in the same groups, so they
// commute with each other and with every gate between them.
void mark_cancelling(MatrixCache& matrices, const std::vector<int>& nodes, std::vector<size_t>& marked) {
    if (is_self_inverse_kind(matrices.gate(nodes.front()).gate_type())) {
        for (size_t i = nodes.size() % 2; i < nodes.size(); ++i) marked.push_back(static_cast<size_t>(nodes[i]));
        return;
    }
    std::vector<char> paired(nodes.size(), 0);
    for (size_t j = 1; j < nodes.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            if (paired[i]) continue;
            if (!detail::is_identity_up_to_phase(matrices(nodes[j]) * matrices(nodes[i]))) continue;
            paired[i] = paired[j] = 1;
            marked.push_back(static_cast<size_t>(nodes[i]));
            marked.push_back(static_cast<size_t>(nodes[j]));
            break;
        }
}

}  // namespace

std::string block_index_map_key(std::string name, int node, int wire) {
    return name + std::to_string(node) + "qubit_wire" + std::to_string(wire);
}

std::string cancellation_map_key(QGate& gate, int, int group, int other) {
    std::string key = gate.name();
    // Appended piece by piece: GCC 12 warns (-Wstringop-overflow, a false
    // positive) on `"q" + std::to_string(q)`.
    for (size_t q : gate.qubits()) {
        key += 'q';
        key += std::to_string(q);
    }
    return key + "," + std::to_string(group) + "," + std::to_string(other);
}

bool OptimizationPass::check_commutation(DAGQCircuit& dag, int a, int b, int) const {
    MatrixCache matrices(dag);
    return commute(matrices, a, b);
}

bool OptimizationPass::commutation_cancel(DAGQCircuit& dag) const {
    MatrixCache matrices(dag);
    const std::vector<std::list<int>> wires = dag.to_qubits_dag();

    // Grouping: a gate joins the wire's current group only when it commutes
    // with every member, so a group's members commute pairwise.
    std::vector<std::vector<std::vector<int>>> groups(wires.size());
    std::unordered_map<std::string, int> group_of;
    for (size_t w = 0; w < wires.size(); ++w) {
        std::vector<int> current;
        for (int node : wires[w]) {
            const QGate& gate = matrices.gate(node);
            if (!is_cancellation_kind(gate.gate_type())) {
                groups[w].push_back(std::move(current));
                current.clear();
                continue;
            }
            const bool joins = std::all_of(current.begin(), current.end(),
                                           [&](int member) { return commute(matrices, member, node); });
            if (!joins) {
                groups[w].push_back(std::move(current));
                current.clear();
            }
            current.push_back(node);
            group_of[block_index_map_key(gate.name(), node, static_cast<int>(w))] = static_cast<int>(groups[w].size());
        }
        if (!current.empty()) groups[w].push_back(std::move(current));
    }

    // Keying: a two-qubit gate is keyed once, from its first qubit's wire,
    // with its groups on both wires.
    std::unordered_map<std::string, std::vector<int>> cancellation;
    for (size_t w = 0; w < groups.size(); ++w)
        for (size_t k = 0; k < groups[w].size(); ++k)
            for (int node : groups[w][k]) {
                QGate gate = matrices.gate(node);
                const auto qubits = gate.qubits();
                std::string key;
                if (qubits.size() == 1) {
                    key = cancellation_map_key(gate, node, static_cast<int>(k), -1);
                } else if (qubits.size() == 2) {
                    if (qubits[0] != w) continue;
                    const auto found =
                        group_of.find(block_index_map_key(gate.name(), node, static_cast<int>(qubits[1])));
                    const int other = found == group_of.end() ? 0 : found->second;
                    key = cancellation_map_key(gate, node, static_cast<int>(k), other);
                } else {
                    throw std::runtime_error("commutation_cancel: only support 1q_gate and 2q_gate");
                }
                if (is_rotation_kind(gate.gate_type())) continue;
                cancellation[key].push_back(node);
            }

    std::vector<size_t> marked;
    for (const auto& [key, nodes] : cancellation) mark_cancelling(matrices, nodes, marked);
    if (marked.empty()) return false;
    dag.remove_vertexs_need_build(marked);
    dag.build();
    return true;
}

}  // namespace Veltra3
