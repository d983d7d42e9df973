/*
 * Checks that unitary_synthesis replaces gates on one qubit pair by an oracle, by single-qubit
 * matrices or by nothing, while the circuit keeps its unitary. Most tests build a graph from a
 * gate list, run the pass on it and compare the described gates, and often the matrices, with the
 * input. The tensor product split and the per-block task are also called directly. The last two
 * tests use chains of more than 999 blocks to bring in the worker threads, once to compare them
 * with single-block runs and once to provoke a failure.
 */
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OptimizationTestHelpers.h"
#include "Transpiler/OptimizationPass.h"
#include "Transpiler/TwoQubitBlockSynthesis.h"
#include "Utils/TensorProduct.h"

using namespace Veltra3;
using veltra_test::describe;
using veltra_test::graph_of;
using veltra_test::unitary_distance;

namespace {

using Names = std::vector<std::string>;
using cd = std::complex<double>;

const OptimizationPass pass("post", 0);

Eigen::Matrix2cd random_2x2(unsigned seed) { return veltra_test::random_unitary(2, seed); }

// A 4 x 4 matrix from its rows.
Eigen::Matrix4cd matrix4(std::initializer_list<std::initializer_list<cd>> rows) {
    // Entries are placed by counting, so callers must give exactly four rows of four; a fifth
    // would index outside the matrix.
    Eigen::Matrix4cd m;
    int r = 0;
    for (const auto& row : rows) {
        int c = 0;
        for (cd x : row) m(r, c++) = x;
        ++r;
    }
    return m;
}

// The k-th block of a chain of blocks on qubits (0, 1) separated by
// barriers: random single-qubit gates around two CNOT or CZ gates, so that
// every block holds two two-qubit gates and is replaced.
std::vector<QGate> block_gates(size_t k) {
    // k % 97 keeps the angle between 0.1 and 1.06. Together with the k % 3 and k % 5 choices
    // below, the pattern repeats only after 97 * 15 = 1455 blocks, so no two blocks of a
    // 1003-block chain are alike. For k = 15 the angle is 0.25 and the block has six gates, CZ and
    // H included.
    const double a = 0.1 + 0.01 * static_cast<double>(k % 97);
    std::vector<QGate> gates = {RX(0, a), CNOT(0, 1), RY(1, 2 * a), RZ(0, -a)};
    if (k % 3 == 0) gates.push_back(CZ(1, 0));
    else gates.push_back(CNOT(1, 0));
    if (k % 5 == 0) gates.push_back(H(1));
    return gates;
}

}  // namespace

TEST(TwoQubitBlockSynthesis, Blocks) {
    // `changed` is the expected return value, and `result` the expected gates in order, as
    // describe prints them.
    struct Case {
        std::string label;
        std::vector<QGate> gates;
        bool changed;
        Names result;
    };
    // X on the target commutes with the CNOTs, which cancel and leave one factor on qubit 1; Z on
    // the target becomes Z on both qubits and leaves two. H on the target gives no product, so an
    // oracle stands where the last CNOT was, between the two X(2).
    const std::vector<Case> cases = {
        {"CNOT pair vanishes", {CNOT(0, 1), CNOT(0, 1)}, true, {}},
        {"not a tensor product: one oracle in place of the last CNOT",
         {CNOT(0, 1), X(2), H(1), CNOT(0, 1), X(2)}, true, {"X(2)", "ORACLE(0,1)", "X(2)"}},
        {"swap network", {CNOT(0, 1), CNOT(1, 0), CNOT(0, 1)}, true, {"ORACLE(0,1)"}},
        {"descending pair", {CNOT(3, 1), H(3), CNOT(3, 1)}, true, {"ORACLE(1,3)"}},
        {"tensor product with one factor", {CNOT(0, 1), X(1), CNOT(0, 1)}, true, {"U4(1)"}},
        {"tensor product with two factors", {CNOT(0, 1), Z(1), CNOT(0, 1)}, true, {"U4(1)", "U4(0)"}},
        {"one two-qubit gate", {H(0), CNOT(0, 1), X(1), T(0)}, false, {"H(0)", "CNOT(0,1)", "X(1)", "T(0)"}},
        {"measurement splits the block", {CNOT(0, 1), QGate(GateType::Measure, {1}, {0.0}), CNOT(0, 1)}, false,
         {"CNOT(0,1)", "Measure(1)", "CNOT(0,1)"}},
        {"projector keeps its block", {CNOT(0, 1), QGate(GateType::P00, {0, 1}, {}), CNOT(0, 1)}, false,
         {"CNOT(0,1)", "P00(0,1)", "CNOT(0,1)"}},
        {"two pairs at once", {CZ(0, 1), CZ(2, 3), CZ(0, 1), CZ(2, 3)}, true, {}},
        {"empty graph", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DAGQCircuit dag = graph_of(c.gates);
        EXPECT_EQ(pass.unitary_synthesis(dag), c.changed);
        const auto out = dag.gate_list();
        EXPECT_EQ(describe(out), c.result);
        if (c.changed) {
            // Compared with the size of the new list, so an index left over from a removed gate
            // would show up here.
            EXPECT_EQ(veltra_test::node_indices(dag), veltra_test::first_indices(out.size()));
            // The edges are current: a second call finds nothing to do.
            EXPECT_FALSE(pass.unitary_synthesis(dag));
        }
        // Lists with a gate for which stays_unfused holds, and the empty list, skip the matrix
        // comparison. The others are compared on four qubits because the cases reach qubit 3.
        bool unitary = true;
        for (const auto& g : c.gates) unitary = unitary && !detail::stays_unfused(g);
        if (unitary && !c.gates.empty()) EXPECT_LT(unitary_distance(out, c.gates, 4), 1e-12);
    }

    // The swap network becomes an oracle equal to the textbook SWAP.
    DAGQCircuit dag = graph_of({CNOT(0, 1), CNOT(1, 0), CNOT(0, 1)});
    // The assertion ends the test before front() could read a CNOT that was never fused. SWAP
    // looks the same with its qubits exchanged, so the check does not depend on which qubit is the
    // low bit.
    ASSERT_TRUE(pass.unitary_synthesis(dag));
    const Eigen::Matrix4cd swap = matrix4({{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}});
    EXPECT_LT(Utils::matrix_distance_squared(dag.node_list.front().gate.matrix(true), swap), 1e-12);
}

TEST(TwoQubitBlockSynthesis, RepeatedCallsReachAFixedPoint) {
    // The first call fuses the first block; the resulting oracle and the
    // CZ after the barrier-free tail join in the next call.
    DAGQCircuit dag = graph_of({CNOT(0, 1), CNOT(1, 2), CNOT(0, 1), H(0), CNOT(1, 2), CZ(0, 1), CZ(0, 1)});
    const auto input = dag.gate_list();
    // The bound turns a pass that keeps reporting changes into a failure instead of an endless
    // loop; nine changing calls are allowed.
    int calls = 0;
    while (pass.unitary_synthesis(dag)) ASSERT_LT(++calls, 10);
    EXPECT_GE(calls, 1);
    EXPECT_LT(unitary_distance(dag.gate_list(), input, 3), 1e-10);
}

TEST(TwoQubitBlockSynthesis, TensorProducts) {
    const Eigen::Matrix2cd X2 = (Eigen::Matrix2cd() << 0, 1, 1, 0).finished();
    const Eigen::Matrix2cd Hd = (Eigen::Matrix2cd() << 1, 1, 1, -1).finished() / std::sqrt(2.0);
    // Exchanges basis states 1 and 3, so the control is the low bit of the index and the target
    // the high bit.
    const Eigen::Matrix4cd cnot = matrix4({{1, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}});
    struct Case {
        std::string label;
        Eigen::Matrix2cd a, b;
    };
    // With X2 as either factor the entry U(0, 0) = a(0, 0) * b(0, 0) is zero, so a split that
    // divided by that entry would fail on these cases.
    const std::vector<Case> products = {
        {"random factors", random_2x2(1), random_2x2(2)},
        {"zero top-left factor entry", X2, random_2x2(3)},
        {"zero entries in the right factor", random_2x2(4), X2},
        {"phases", cd(0, 1) * Hd, std::exp(cd(0, 0.3)) * Eigen::Matrix2cd::Identity()},
        {"identity", Eigen::Matrix2cd::Identity(), Eigen::Matrix2cd::Identity()},
    };
    for (const auto& c : products) {
        SCOPED_TRACE(c.label);
        const Eigen::Matrix4cd U = Utils::tensor_product(c.a, c.b);
        EXPECT_TRUE(is_tensor_product(U));
        Eigen::Matrix2cd A, B;
        decomposeTensorProduct(U, A, B);
        EXPECT_LT((Utils::tensor_product(A, B) - U).cwiseAbs().maxCoeff(), 1e-12);
        // Factors are fixed only up to a scalar moved from one to the other, so the test compares
        // products, not A with a. Determinant 1 pins B down to its sign: in the phases case b is
        // exp(0.3i) times the identity, so B must be plus or minus the identity and the phase
        // moves into A.
        EXPECT_NEAR(std::abs(B.determinant() - cd(1, 0)), 0.0, 1e-12);
    }

    EXPECT_FALSE(is_tensor_product(cnot));
    // SWAP sends product states to product states and is still no tensor product, unlike the
    // entangling CNOT above.
    EXPECT_FALSE(is_tensor_product(matrix4({{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}})));
    EXPECT_FALSE(is_tensor_product(veltra_test::random_unitary(4, 5)));

    // A product disturbed by far less than the rank test's tolerance is still
    // factored onto the nearby product, every sign included.
    for (unsigned seed = 10; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        const Eigen::Matrix4cd product = Utils::tensor_product(random_2x2(seed), random_2x2(seed + 100));
        // Equals exp(i * 1e-8 * ZZ), which is not itself a tensor product. Entries of a unitary
        // are at most 1 in size, so each entry moves by about 1e-8 at most.
        const Eigen::Matrix4cd nudge = Eigen::Matrix4cd(
            (Eigen::Vector4cd() << std::exp(cd(0, 1e-8)), std::exp(cd(0, -1e-8)), std::exp(cd(0, -1e-8)),
             std::exp(cd(0, 1e-8)))
                .finished()
                .asDiagonal());
        const Eigen::Matrix4cd U = nudge * product;
        ASSERT_TRUE(is_tensor_product(U));
        Eigen::Matrix2cd A, B;
        decomposeTensorProduct(U, A, B);
        // The bound is a hundred times the nudge, yet a flipped sign would shift an entry by twice
        // its size and fail.
        EXPECT_LT((Utils::tensor_product(A, B) - U).cwiseAbs().maxCoeff(), 1e-6);
    }
}

TEST(TwoQubitBlockSynthesis, TaskWritesOnlyItsOwnSlot) {
    DAGQCircuit dag = graph_of({CNOT(0, 1), CNOT(0, 1), CZ(2, 3), H(2), CZ(2, 3), CZ(4, 5), X(4)});
    const auto blocks = dag.collect_2q_blocks();
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<QCircuit> results(3);
    // One char per block gives each task its own byte; std::vector<bool> packs flags together, so
    // parallel writes to neighbours would race.
    std::vector<char> changed(3, 0);
    for (int i = 0; i < 3; ++i) task(dag, blocks[static_cast<size_t>(i)], i, results, changed);
    EXPECT_EQ(changed, (std::vector<char>{1, 1, 0}));
    // Slots 0 and 2 are both empty for different reasons: block 0 reduced to the identity, block 2
    // was left alone. Only the changed flag tells them apart.
    EXPECT_TRUE(results[0].gate_operations().empty());
    EXPECT_EQ(describe(results[1].gate_operations()), (Names{"ORACLE(2,3)"}));
    EXPECT_TRUE(results[2].gate_operations().empty());
    EXPECT_EQ(dag.get_num_gates(), 7u);

    // A single-qubit gate off the block's pair is refused.
    Block2q stray{{0, 1}, {0, 1, 3}};
    // Gate 3 of the list is H(2), outside the pair (0, 1).
    EXPECT_EQ(veltra_test::error_of([&] { task(dag, stray, 0, results, changed); }), "unitary_synthesis error");
}

// Blocks on (0, 1) separated by barriers; above 999 blocks four workers run
// them. The outcome equals each block re-synthesised on its own graph.
TEST(TwoQubitBlockSynthesis, WorkersGiveTheSequentialResult) {
    // 1000 blocks divide evenly among four workers; 1003 leave a remainder of three.
    for (size_t count : {size_t{1000}, size_t{1003}}) {
        SCOPED_TRACE(count);
        std::vector<QGate> gates;
        Names expected;
        for (size_t k = 0; k < count; ++k) {
            const auto block = block_gates(k);
            gates.insert(gates.end(), block.begin(), block.end());
            // Without the barrier, neighbouring blocks on the same pair would join into one.
            gates.push_back(BARRIER({0, 1}));
            DAGQCircuit single = graph_of(block);
            ASSERT_TRUE(pass.unitary_synthesis(single));
            const auto alone = single.gate_list();
            if (k >= 998) EXPECT_LT(unitary_distance(alone, block, 2), 1e-12);
            for (const auto& n : describe(alone)) expected.push_back(n);
            expected.push_back("BARRIER(0,1)");
        }
        DAGQCircuit dag = graph_of(gates);
        ASSERT_EQ(dag.collect_2q_blocks().size(), count);
        ASSERT_TRUE(pass.unitary_synthesis(dag));
        const auto out = dag.gate_list();
        EXPECT_EQ(describe(out), expected);
        // Matrices of the last blocks (handed out one each to the workers)
        // equal those of the sequential runs.
        for (size_t k = count - 4; k < count; ++k) {
            DAGQCircuit single = graph_of(block_gates(k));
            pass.unitary_synthesis(single);
            const QGate& oracle = single.node_list.front().gate;
            // Each block shrinks to one gate followed by its barrier, so block k sits at index 2 *
            // k.
            const QGate& parallel = out[2 * k];
            EXPECT_EQ((oracle.matrix(true) - parallel.matrix(true)).cwiseAbs().maxCoeff(), 0.0);
        }
    }
}

TEST(TwoQubitBlockSynthesis, WorkerFailuresReachTheCaller) {
    // A gate without a matrix in block `bad` fails its task; whichever thread
    // runs it, the caller sees the error and the graph stays as it was.
    for (size_t count : {size_t{10}, size_t{1003}})
        for (size_t bad : {size_t{0}, count - 1}) {
            SCOPED_TRACE(std::to_string(count) + " blocks, failing block " + std::to_string(bad));
            std::vector<QGate> gates;
            for (size_t k = 0; k < count; ++k) {
                gates.push_back(CNOT(0, 1));
                // Sits between the two CNOTs, so it belongs to the block and not to a gap between
                // blocks.
                if (k == bad) gates.push_back(QGate(GateType::GATE_UNDEFINED, {1}, {}));
                gates.push_back(CNOT(0, 1));
                gates.push_back(BARRIER({0, 1}));
            }
            DAGQCircuit dag = graph_of(gates);
            veltra_test::CaptureStderr quiet;
            EXPECT_THROW(pass.unitary_synthesis(dag), std::runtime_error);
            // Blocks that succeeded must not be applied either: the graph keeps its full gate
            // list.
            EXPECT_EQ(dag.get_num_gates(), gates.size());
            EXPECT_EQ(describe(dag.gate_list()), describe(gates));
        }
}
