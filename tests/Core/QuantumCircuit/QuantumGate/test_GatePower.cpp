#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "GateTestHelpers.h"
#include "TextbookGates.h"

using namespace Veltra3;
using gate_test::near;

TEST(GatePower, OneTargetGatesBecomeU4) {
    const QGate half = X(2).power(0.5);
    EXPECT_EQ(half.gate_type(), GateType::U4);
    EXPECT_EQ(half.target_qubits(), std::vector<size_t>{2});
    EXPECT_TRUE(near(half.matrix(false) * half.matrix(false), textbook::pauli_x(), 1e-14));

    EXPECT_TRUE(near(T(0).power(1).matrix(false), textbook::phase_gate(textbook::pi / 4), 1e-14));

    // The dagger flag and the controls are not part of the powered matrix.
    const QGate squared = S(1).dagger().control({0, 3}).power(2);
    EXPECT_TRUE(near(squared.matrix(false), textbook::pauli_z(), 1e-14));
    EXPECT_TRUE(squared.control_qubits().empty());
    EXPECT_FALSE(squared.is_dagger());

    // For |x| < pi the principal power of RX(x) is RX(e x).
    for (double x : {0.3, -1.2, 2.9})
        for (double e : {0.5, -1.0, 1.75, 0.0})
            EXPECT_TRUE(near(RX(0, x).power(e).matrix(false), textbook::rx(e * x), 1e-13)) << x << " " << e;

    // A random unitary's square root squares back to it.
    const Eigen::MatrixXcd u = veltra_test::random_unitary(2, 77);
    const QGate root = QOracle({1}, u).power(0.5);
    EXPECT_TRUE(near(root.matrix(false) * root.matrix(false), u, 1e-13));
}

TEST(GatePower, OtherGatesAreUnchangedOrRefused) {
    const QGate swap = SWAP(0, 1).power(0.5);
    EXPECT_EQ(swap.gate_type(), GateType::SWAP);
    EXPECT_EQ(swap.target_qubits(), (std::vector<size_t>{0, 1}));
    EXPECT_EQ(QGate().power(2).gate_type(), GateType::GATE_UNDEFINED);

    gate_test::expect_refusal([] { (void)ECHO(0, 1).power(2); }, "QGate::matrix() error gate identifier : 57",
                              "QGate.cpp", "matrix_not_expanded");
}

// Equal or nearly equal eigenvalues: the power stays exact.
TEST(GatePower, RepeatedEigenvaluesGiveExactPowers) {
    EXPECT_TRUE(near(RX(0, 2e-11).power(0.5).matrix(false), textbook::rx(1e-11), 1e-15));
    for (double x : {2 * textbook::pi, 2 * textbook::pi - 1e-9, 1e-13}) {
        const Eigen::MatrixXcd u = RPHI(0, x, 0.7).matrix(false);
        const Eigen::MatrixXcd r = RPHI(0, x, 0.7).power(0.25).matrix(false);
        EXPECT_TRUE(near(r * r * r * r, u, 1e-14)) << x;
    }
}
