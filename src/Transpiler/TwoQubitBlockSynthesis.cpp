#include "Transpiler/TwoQubitBlockSynthesis.h"

#include <algorithm>
#include <array>
#include <complex>
#include <exception>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Transpiler/OptimizationPass.h"
#include "Utils/MemoryCheck.h"
#include "Utils/TensorProduct.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace {

constexpr double singular_value_floor = 1e-6;
constexpr double negligible_entry = 1e-10;
// Up to this many blocks run on the calling thread; beyond, four workers.
constexpr size_t sequential_block_limit = 999;
constexpr size_t worker_count = 4;

Eigen::Matrix2cd block_of(const Eigen::Matrix4cd& U, int i, int j) { return U.block<2, 2>(2 * i, 2 * j); }

}  // namespace

bool is_tensor_product(const Eigen::Matrix4cd& U) {
    // For U = A (x) B, block (i, j) is A(i, j) B, so column k = 2i + j of R is
    // A(i, j) vec(B): R = vec(B) vec(A)^T has rank one.
    Eigen::Matrix4cd R;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const Eigen::Matrix2cd b = block_of(U, i, j);
            R.col(2 * i + j) << b(0, 0), b(0, 1), b(1, 0), b(1, 1);
        }
    const Eigen::JacobiSVD<Eigen::Matrix4cd> svd(R);
    const auto& values = svd.singularValues();
    return (values.array() > singular_value_floor).count() == 1;
}

void decomposeTensorProduct(const Eigen::Matrix4cd& U, Eigen::Matrix2cd& A, Eigen::Matrix2cd& B) {
    // det(A(i, j) B) = A(i, j)^2 det B: with det B = 1 each A(i, j) is a
    // square root of its block's determinant, right up to its sign.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) A(i, j) = std::sqrt(block_of(U, i, j).determinant());
    const bool first_block = std::norm(U(0, 0)) > negligible_entry || std::norm(U(0, 1)) > negligible_entry;
    B = first_block ? Eigen::Matrix2cd(block_of(U, 0, 0) / A(0, 0)) : Eigen::Matrix2cd(block_of(U, 0, 1) / A(0, 1));
    // Each sign is the one whose product lies nearer the block; on an exact
    // product this is the relative 1e-10 agreement test, and on a product
    // that is only nearly one it still picks the right root.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const Eigen::Matrix2cd block = block_of(U, i, j);
            if ((block + A(i, j) * B).squaredNorm() < (block - A(i, j) * B).squaredNorm()) A(i, j) = -A(i, j);
        }
}

void task(DAGQCircuit& dag, const Block2q& block, int index, std::vector<QCircuit>& results,
          std::vector<char>& changed) {
    size_t two_qubit = 0;
    for (size_t node : block.block_nodes) {
        const QGate& gate = dag.node_index[node]->gate;
        if (detail::stays_unfused(gate)) return;
        if (gate.qubits_num() == 2) ++two_qubit;
    }
    if (two_qubit < 2) return;

    const size_t s0 = std::min(block.block_qubits.at(0), block.block_qubits.at(1));
    const size_t s1 = std::max(block.block_qubits.at(0), block.block_qubits.at(1));
    const Eigen::Matrix2cd I2 = Eigen::Matrix2cd::Identity();
    Eigen::Matrix4cd U = Eigen::Matrix4cd::Identity();
    for (size_t node : block.block_nodes) {
        const QGate& gate = dag.node_index[node]->gate;
        const auto qubits = gate.qubits();
        if (qubits.size() == 1) {
            const Eigen::Matrix2cd m = gate.matrix(true);
            if (qubits[0] == s0)
                U = Utils::tensor_product(I2, m) * U;
            else if (qubits[0] == s1)
                U = Utils::tensor_product(m, I2) * U;
            else
                throw std::runtime_error("unitary_synthesis error");
        } else {
            const bool on_pair = qubits.size() == 2 && std::min(qubits[0], qubits[1]) == s0 &&
                                 std::max(qubits[0], qubits[1]) == s1;
            if (!on_pair) throw std::runtime_error("unitary_synthesis error");
            U = Eigen::Matrix4cd(gate.matrix(true)) * U;
        }
    }

    QCircuit& out = results[static_cast<size_t>(index)];
    if (is_tensor_product(U)) {
        Eigen::Matrix2cd A, B;
        decomposeTensorProduct(U, A, B);
        if (!detail::is_identity_up_to_phase(A)) out << unitary_to_u4_gate(s1, A);
        if (!detail::is_identity_up_to_phase(B)) out << unitary_to_u4_gate(s0, B);
    } else {
        out << QOracle({s0, s1}, Eigen::MatrixXcd(U));
    }
    changed[static_cast<size_t>(index)] = 1;
}

bool OptimizationPass::unitary_synthesis(DAGQCircuit& dag) const {
    const std::vector<Block2q> blocks = dag.collect_2q_blocks();
    const size_t n = blocks.size();
    // Per block its flag and its result: one ORACLE with its 4 x 4 matrix,
    // or two U4 gates at most.
    Utils::require_memory(
        Utils::bytes_of(n, 1 + sizeof(QCircuit) + 2 * detail::PROGRAM_GATE_BYTES +
                               detail::heap_block(16 * sizeof(std::complex<double>))),
        [n] { return fmt::format("unitary_synthesis: the results of {} two-qubit blocks", n); });
    std::vector<QCircuit> results(n);
    std::vector<char> changed(n, 0);

    if (n <= sequential_block_limit) {
        for (size_t i = 0; i < n; ++i) task(dag, blocks[i], static_cast<int>(i), results, changed);
    } else {
        // Worker t takes [t q, (t + 1) q) and, when it exists, block 4 q + t.
        // Each block's result and flag have one writer; the graph and the
        // block list are only read until every worker has been joined.
        const size_t q = n / worker_count;
        std::array<std::exception_ptr, worker_count> failures;
        auto worker = [&](std::vector<int> indices, size_t t) {
            try {
                for (int i : indices) task(dag, blocks[static_cast<size_t>(i)], i, results, changed);
            } catch (...) {
                failures[t] = std::current_exception();
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(worker_count);
        try {
            for (size_t t = 0; t < worker_count; ++t) {
                std::vector<int> indices;
                for (size_t i = t * q; i < (t + 1) * q; ++i) indices.push_back(static_cast<int>(i));
                if (worker_count * q + t < n) indices.push_back(static_cast<int>(worker_count * q + t));
                threads.emplace_back(worker, std::move(indices), t);
            }
        } catch (...) {
            for (auto& th : threads) th.join();
            throw;
        }
        for (auto& th : threads) th.join();
        for (const auto& failure : failures)
            if (failure) std::rethrow_exception(failure);
    }

    if (std::find(changed.begin(), changed.end(), 1) == changed.end()) return false;

    std::map<size_t, std::vector<QGate>> replacements;
    std::vector<size_t> removals;
    for (size_t i = 0; i < n; ++i) {
        if (!changed[i]) continue;
        const auto& nodes = blocks[i].block_nodes;
        // The anchor is the block's last two-qubit node in block order; the
        // replacement goes right after it before the block is removed.
        size_t anchor = nodes.front();
        for (size_t node : nodes)
            if (dag.node_index[node]->gate.qubits_num() == 2) anchor = node;
        results[i].append_gate_operations(replacements[anchor], false);
        removals.insert(removals.end(), nodes.begin(), nodes.end());
    }
    dag.batch_insert(replacements);
    dag.remove_vertexs_need_build(removals);
    dag.build();
    dag.reallocate_index();
    return true;
}

}  // namespace Veltra3
