// Program oracles and block collection.
#include <algorithm>
#include <complex>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "CircuitTestHelpers.h"
#include "Core/QuantumCircuit/QProg.h"
#include "TestSupport.h"

using namespace Veltra3;
using veltra_test::describe;
using veltra_test::error_of;
using veltra_test::full_matrix;
using veltra_test::sequence_unitary;

namespace {

// The oracle's operator on the listed qubits, local bit p = p-th smallest.
Eigen::MatrixXcd local_matrix(const QGate& g) { return g.matrix(true); }

// A random program of one- and two-qubit gates (asymmetric kinds, daggers
// and one-qubit gates with a control included).
QProg random_program(size_t n, size_t gates, std::mt19937& rng) {
    // The bounds are inclusive, so qubits run from 0 to n - 1.
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    QProg p;
    for (size_t g = 0; g < gates; ++g) {
        const size_t a = qubit(rng);
        // The redraw below ends only if another qubit exists, so n must be at least 2; with n = 1,
        // b would stay equal to a for ever.
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        QGate gate;
        switch (rng() % 9) {
            case 0: gate = H(a); break;
            case 1: gate = RY(a, angle(rng)); break;
            case 2: gate = T(a); break;
            case 3: gate = CNOT(a, b); break;
            // C++ leaves the order of these four draws open, so the same seed may give other
            // angles under another compiler. The trial compares a program with its own blocks, so
            // the check does not depend on them.
            case 4: gate = CU(a, b, angle(rng), angle(rng), angle(rng), angle(rng)); break;
            case 5: gate = RZX(a, b, angle(rng)); break;
            case 6: gate = CZ(a, b); break;
            case 7: gate = RX(a, angle(rng)).control(std::vector<size_t>{b}); break;
            default: gate = ISWAP(a, b); break;
        }
        if (rng() % 4 == 0) gate.dagger_in_place();
        p << gate;
    }
    return p;
}

// Applies the gates in list order to one state vector, so a 10-qubit program needs 1024 amplitudes
// instead of a 1024 by 1024 matrix.
Eigen::VectorXcd apply_all(const std::vector<QGate>& gates, Eigen::VectorXcd psi) {
    for (const QGate& g : gates) {
        std::vector<size_t> qs = g.qubits();
        // Sorted to agree with the gate matrix, whose local bit p belongs to the p-th smallest
        // qubit. Unsorted, a gate such as CNOT(7, 3) would have its control and target bits
        // swapped.
        std::sort(qs.begin(), qs.end());
        psi = veltra_test::apply_embedded(psi, g.matrix(true), qs);
    }
    return psi;
}

}  // namespace

TEST(ProgramOracle, OneQubitGivesU4WithTheSameMatrix) {
    const QProg p;
    std::vector<QGate> gates{H(5)};
    std::vector<size_t> qubits{5};
    // A list of one qubit gives a plain U4 gate instead of an ORACLE, so callers must not expect
    // oracle_matrix to be the way in for such a result.
    const QGate u4 = p.generate_operation_oracle(gates, qubits);
    EXPECT_EQ(u4.gate_type(), GateType::U4);
    EXPECT_EQ(u4.target_qubits(), std::vector<size_t>{5});
    EXPECT_LT((u4.matrix(true) - H(5).matrix(true)).norm(), 1e-14);
}

TEST(ProgramOracle, QubitsSortedAndSmallestIsBitZero) {
    const QProg p;
    // The gates name the two qubits in both orders and are mostly asymmetric, so a mix-up of bit
    // positions changes the product.
    std::vector<QGate> gates{H(7), CNOT(7, 3), RZX(3, 7, 0.7), RY(3, 0.2).control(std::vector<size_t>{7})};
    std::vector<size_t> qubits{7, 3};
    const QGate oracle = p.generate_operation_oracle(gates, qubits);
    // The call sorts the caller's own vector: {7, 3} went in and {3, 7} is left behind.
    EXPECT_EQ(qubits, (std::vector<size_t>{3, 7}));
    EXPECT_EQ(oracle.gate_type(), GateType::ORACLE);
    EXPECT_EQ(oracle.target_qubits(), (std::vector<size_t>{3, 7}));
    // Local positions: qubit 3 -> bit 0, qubit 7 -> bit 1; rebuild on a
    // 2-qubit register with the same roles.
    std::vector<QGate> local{H(1), CNOT(1, 0), RZX(0, 1, 0.7), RY(0, 0.2).control(std::vector<size_t>{1})};
    EXPECT_LT((oracle.oracle_matrix() - sequence_unitary(local, 2)).norm(), 1e-13);

    // The control follows the gate's qubit order, not the positions.
    std::vector<QGate> lower{CNOT(3, 7)}, higher{CNOT(7, 3)};
    std::vector<size_t> q1{3, 7}, q2{3, 7};
    // Qubit 3 is the smaller one and becomes bit 0, so CNOT(3, 7) is CNOT(0, 1) locally; the line
    // below has the control on bit 1.
    EXPECT_LT((p.generate_operation_oracle(lower, q1).oracle_matrix() - sequence_unitary({CNOT(0, 1)}, 2)).norm(), 1e-15);
    EXPECT_LT((p.generate_operation_oracle(higher, q2).oracle_matrix() - sequence_unitary({CNOT(1, 0)}, 2)).norm(), 1e-15);

    // With no gates the columns stay the basis states, which gives the 4 by 4 identity for two
    // qubits.
    std::vector<QGate> none;
    std::vector<size_t> two{0, 1};
    EXPECT_LT((p.generate_operation_oracle(none, two).oracle_matrix() - Eigen::MatrixXcd::Identity(4, 4)).norm(), 0.0 + 1e-15);
}

TEST(ProgramOracle, Refusals) {
    const QProg p;
    std::unordered_map<int, int> positions{{0, 0}, {1, 1}};
    std::vector<std::complex<double>> eight(8);
    // Two qubits need 2^2 = 4 amplitudes, so a state of eight is refused.
    EXPECT_EQ(error_of([&] { p.get_circuit_state(eight, {H(0)}, {0, 1}, positions); }),
              "init_state.size() != std::pow(2, qubits.size())");
    // The list of three qubits is acceptable in itself; the refusal comes from a single gate that
    // spans three.
    std::vector<QGate> toffoli{QGate(GateType::TOFFOLI, {0, 1, 2}, {})};
    std::vector<size_t> three{0, 1, 2};
    EXPECT_EQ(error_of([&] { p.generate_operation_oracle(toffoli, three); }),
              "get_circuit_state not support circuits with more than two qubits");

    std::vector<QGate> h{H(2)};
    std::vector<size_t> twice{2, 2};
    // The capture has to exist before the call, because the message is expected both in the
    // exception and on stderr.
    veltra_test::CaptureStderr err;
    EXPECT_EQ(error_of([&] { p.generate_operation_oracle(h, twice); }), "the QOracle qubit_vector has duplicate members");
    EXPECT_NE(err.text().find("the QOracle qubit_vector has duplicate members"), std::string::npos);

    // A gate outside the list is refused before any column is built.
    std::vector<QGate> outside{CNOT(0, 4)};
    std::vector<size_t> list{0, 1};
    EXPECT_NE(error_of([&] { p.generate_operation_oracle(outside, list); }).find("qubit 4"), std::string::npos);
}

TEST(BlockCollection, ExamplesOfLayersAndJoins) {
    QProg five;
    // The five gates share a layer, but a block holds at most four qubits: 0 to 3 fill an oracle
    // and qubit 4 is left alone as a U4.
    for (size_t q = 0; q < 5; ++q) five << H(q);
    const auto gates = five.collect_nq_blocks(4).gate_operations(false);
    ASSERT_EQ(gates.size(), 2u);
    EXPECT_EQ(gates[0].gate_type(), GateType::ORACLE);
    EXPECT_EQ(gates[0].target_qubits(), (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(gates[1].gate_type(), GateType::U4);
    EXPECT_EQ(gates[1].target_qubits(), std::vector<size_t>{4});

    QProg cnots;
    // Both gates use the same pair, so they fit one block. They do not commute, so the matrix also
    // shows that CNOT(0, 1) is applied first.
    cnots << CNOT(0, 1) << CNOT(1, 0);
    const auto one = cnots.collect_nq_blocks(4).gate_operations(false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].target_qubits(), (std::vector<size_t>{0, 1}));
    EXPECT_LT((one[0].oracle_matrix() - sequence_unitary({CNOT(0, 1), CNOT(1, 0)}, 2)).norm(), 1e-15);
}

TEST(BlockCollection, MeasurementsComeLastAndNonUnitaryKindsVanish) {
    QProg p;
    p << H(0) << QMeasure(Qubit(0), CBit(0)) << X(1) << QGate(GateType::BARRIER, {0, 1}, {}) << ECHO(1, 0.5)
      << QMeasure(Qubit(1), CBit(1));
    const QProg r = p.collect_nq_blocks(4);
    // H(0) and X(1) share the first layer and so one block.
    ASSERT_EQ(r.operation_list.size(), 3u);
    EXPECT_EQ(std::get<QGate>(r.operation_list[0]).target_qubits(), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(std::get<QMeasure>(r.operation_list[1]).get_qubit(), 0u);
    EXPECT_EQ(std::get<QMeasure>(r.operation_list[2]).get_qubit(), 1u);

    QProg only;
    only << QGate(GateType::BARRIER, {0, 1}, {}) << IDLE(0, 3) << QMeasure(Qubit(0), CBit(0));
    const QProg m = only.collect_nq_blocks(4);
    ASSERT_EQ(m.operation_list.size(), 1u);
    // Just the measurement can remain here, so 3 is the position of QMeasure in the operation
    // variant.
    EXPECT_EQ(m.operation_list[0].index(), 3u);

    QProg toffoli;
    // Three qubits would fit a block of four, yet the gate is refused for its own width, even
    // after gates that are accepted.
    toffoli << H(0) << CNOT(0, 1) << QGate(GateType::TOFFOLI, {0, 1, 2}, {});
    EXPECT_EQ(error_of([&] { toffoli.collect_nq_blocks(4); }),
              "QProg::collect_nq_blocks not support circuits with more than two qubits");
}

TEST(BlockCollection, RandomProgramsKeepEveryGateAndTheirUnitary) {
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 1000; ++trial) {
        // The register has 6 to 10 qubits and the program 10 to 59 gates; trial 7, for example,
        // uses 6 + 7 % 5 = 8 qubits.
        const size_t n = 6 + static_cast<size_t>(trial % 5);
        const QProg p = random_program(n, 10 + rng() % 50, rng);
        const QProg blocks = p.collect_nq_blocks(4);
        const auto out = blocks.gate_operations(false);
        for (const QGate& g : out) ASSERT_LE(g.qubits_num(), 4u) << "trial " << trial << " " << describe(g);
        // Seeding the state with the trial number makes it repeatable. A lost or misordered gate
        // would almost surely show on a random state, where a basis state could hide a wrong
        // phase.
        const Eigen::VectorXcd psi = veltra_test::random_state(n, static_cast<unsigned>(trial));
        ASSERT_LT((apply_all(out, psi) - apply_all(p.gate_operations(false), psi)).norm(), 1e-10) << "trial " << trial;
    }
}

TEST(BlockCollection, AJoinThatWouldCloseACycleOpensABlockInstead) {
    // Following the join rules alone, CNOT(6,7) joins a block that already
    // waits for the block holding its predecessor CNOT(2,7): neither block
    // could be emitted and their gates would be lost.
    QProg p;
    // The order and the qubits of these gates set up the cycle, so changing one of them may leave
    // the test passing without reaching that case.
    p << H(5) << CNOT(8, 2) << CNOT(1, 3) << H(1) << CNOT(2, 3) << CNOT(2, 7) << H(1) << CNOT(4, 3) << H(1)
      << CNOT(6, 7);
    const auto out = p.collect_nq_blocks(4).gate_operations(false);
    // Nine qubits are needed because the highest index in the program is 8.
    const Eigen::VectorXcd psi = veltra_test::random_state(9, 5);
    EXPECT_LT((apply_all(out, psi) - apply_all(p.gate_operations(false), psi)).norm(), 1e-12);
}
