/*
 * Tests gate building below the level of names: the factory singleton's implement, the free makers
 * such as H or CNOT, and the conversion of a 2x2 unitary into U4 or U3 angles. The factory tests
 * fix what is stored as given and what is refused. The makers are compared with the kind table, so
 * the two must change together. The conversions are checked first against known angles and then by
 * rebuilding random matrices from the angles they return.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "GateTestHelpers.h"
#include "TextbookGates.h"

using namespace Veltra3;
using gate_test::near;
using Qubits = std::vector<size_t>;
using Params = std::vector<double>;

namespace {
const double pi = std::acos(-1.0);

// Shortens the calls below. The qubit lists are taken by value and moved on, so a caller's own
// lists, such as those in the const cases, stay intact.
QGate implement(GateType kind, Qubits targets, Qubits controls, Params p = {}) {
    return QGateImplementation::getInstance().implement(kind, std::move(targets), std::move(controls), p);
}
}  // namespace

// Neither list lengths nor repeats within one list are checked: CU accepts the control 7 twice,
// and X accepts two equal targets or none. Only a qubit shared between the two lists is refused,
// as the next test shows.
TEST(GateFactory, StoresListsUnchecked) {
    EXPECT_EQ(&QGateImplementation::getInstance(), &QGateImplementation::getInstance());
    const QGate g = implement(GateType::CU, {4, 2}, {7, 7}, {1, 2, 3, 4});
    EXPECT_EQ(g.target_qubits(), (Qubits{4, 2}));
    EXPECT_EQ(g.control_qubits(), (Qubits{7, 7}));
    // The combined list puts controls before targets, and repeats are kept.
    EXPECT_EQ(g.qubits(), (Qubits{7, 7, 4, 2}));
    EXPECT_EQ(g.parameters(), (Params{1, 2, 3, 4}));
    EXPECT_EQ(implement(GateType::X, {1, 1}, {}).target_qubits(), (Qubits{1, 1}));
    EXPECT_TRUE(implement(GateType::X, {}, {}).qubits().empty());
}

TEST(GateFactory, Refusals) {
    struct Case {
        // Held as int so that a bare number such as 14 can stand beside the enumerators; it is
        // cast back to GateType at the call.
        int kind;
        Qubits targets, controls;
        std::string message;
    };
    // In the second row both qubits clash and the message names 0, the first target, not 1, the
    // first control. The last two rows have no clash and fail in a map lookup instead, so their
    // expected text is the standard library's own wording.
    const Case cases[] = {
        {GateType::CNOT, {0, 1}, {1, 5}, "You have set same control and target qubit 1"},
        {GateType::CNOT, {0, 1}, {1, 0}, "You have set same control and target qubit 0"},
        {GateType::X, {2}, {2}, "You have set same control and target qubit 2"},
        {14, {0}, {}, "map::at"},
        {GateType::CY, {0, 1}, {}, "map::at"},
    };
    for (const auto& c : cases)
        gate_test::expect_refusal([&] { implement(static_cast<GateType>(c.kind), c.targets, c.controls); },
                                  c.message, "QGate.h", "implement");
}

// Each row pairs a maker's result with what it should hold. SWAP(4, 4) shows that equal targets
// are accepted here too.
TEST(GateFactory, Makers) {
    struct Case {
        QGate gate;
        GateType kind;
        Qubits targets;
        Params params;
    };
    const Case cases[] = {
        {I(1), GateType::I, {1}, {}},
        {X(2), GateType::X, {2}, {}},
        {Y(3), GateType::Y, {3}, {}},
        {Z(4), GateType::Z, {4}, {}},
        {X1(5), GateType::X1, {5}, {}},
        {Y1(6), GateType::Y1, {6}, {}},
        {Z1(7), GateType::Z1, {7}, {}},
        {H(8), GateType::H, {8}, {}},
        {T(9), GateType::T, {9}, {}},
        {S(10), GateType::S, {10}, {}},
        {P(1, 0.5), GateType::P, {1}, {0.5}},
        {RX(1, 0.1), GateType::RX, {1}, {0.1}},
        {RY(1, 0.2), GateType::RY, {1}, {0.2}},
        {RZ(1, 0.3), GateType::RZ, {1}, {0.3}},
        {RPHI(1, 0.4, 0.5), GateType::RPHI, {1}, {0.4, 0.5}},
        {U1(1, 0.6), GateType::U1, {1}, {0.6}},
        {U2(1, 0.7, 0.8), GateType::U2, {1}, {0.7, 0.8}},
        {U3(1, 1, 2, 3), GateType::U3, {1}, {1, 2, 3}},
        {U4(1, 1, 2, 3, 4), GateType::U4, {1}, {1, 2, 3, 4}},
        {ECHO(1, 2.5), GateType::ECHO, {1}, {2.5}},
        {IDLE(1, 5), GateType::IDLE, {1}, {5.0}},
        {CNOT(3, 7), GateType::CNOT, {3, 7}, {}},
        {CZ(7, 3), GateType::CZ, {7, 3}, {}},
        {CU(0, 1, 1, 2, 3, 4), GateType::CU, {0, 1}, {1, 2, 3, 4}},
        {CP(0, 1, 0.9), GateType::CP, {0, 1}, {0.9}},
        {MS(2, 1), GateType::MS, {2, 1}, {}},
        {RYY(2, 1, 0.1), GateType::RYY, {2, 1}, {0.1}},
        {RXX(2, 1, 0.2), GateType::RXX, {2, 1}, {0.2}},
        {RZZ(2, 1, 0.3), GateType::RZZ, {2, 1}, {0.3}},
        {RZX(2, 1, 0.4), GateType::RZX, {2, 1}, {0.4}},
        {ISWAP(2, 1), GateType::ISWAP, {2, 1}, {}},
        {SQISWAP(2, 1), GateType::SQISWAP, {2, 1}, {}},
        {SWAP(2, 1), GateType::SWAP, {2, 1}, {}},
        {SWAP(4, 4), GateType::SWAP, {4, 4}, {}},
    };
    for (const auto& c : cases) {
        const auto& info = gate_kind_info(c.kind);
        EXPECT_EQ(c.gate.gate_type(), c.kind) << info.name;
        EXPECT_EQ(c.gate.name(), info.name);
        EXPECT_EQ(c.gate.target_qubits(), c.targets) << info.name;
        // Two-qubit makers store both qubits as targets, even for CNOT, where one of them acts as
        // the control.
        EXPECT_TRUE(c.gate.control_qubits().empty()) << info.name;
        EXPECT_EQ(c.gate.qubits(), c.targets) << info.name;
        EXPECT_EQ(c.gate.parameters(), c.params) << info.name;
        // Makers follow the kind table's counts.
        EXPECT_EQ(static_cast<int>(c.gate.target_qubits().size()), info.qubits) << info.name;
        EXPECT_EQ(static_cast<int>(c.gate.parameters().size()), info.params) << info.name;
    }
}

TEST(GateFactory, UnitaryToU4AndU3) {
    using M2 = Eigen::Matrix2cd;
    const std::complex<double> i1(0, 1);
    const double r = 1 / std::sqrt(2.0);
    M2 id = M2::Identity(), x, h, s;
    x << 0, 1, 1, 0;
    h << r, r, r, -r;
    s << 1, 0, 0, i1;
    struct Case {
        M2 u;
        Params u4, u3;
    };
    // The U4 numbers fit e^(i a) RZ(b) RY(c) RZ(d). For X, RZ(-pi) RY(pi) gives -i X and the phase
    // pi/2 multiplies it by i, leaving X. U3 has no phase parameter, so its angles for X yield -i
    // X.
    const Case cases[] = {
        {id, {0, 0, 0, 0}, {0, 0, 0}},
        {x, {pi / 2, -pi, pi, 0}, {pi, -pi / 2, pi / 2}},
        {h, {pi / 2, 0, pi / 2, pi}, {pi / 2, 0, pi}},
        {s, {pi / 4, 0, 0, pi / 2}, {0, pi / 4, pi / 4}},
    };
    for (const auto& c : cases) {
        const QGate g4 = unitary_to_u4_gate(3, c.u);
        const QGate g3 = unitary_to_u3_gate(3, c.u);
        EXPECT_EQ(g4.gate_type(), GateType::U4);
        EXPECT_EQ(g3.gate_type(), GateType::U3);
        EXPECT_EQ(g4.target_qubits(), Qubits{3});
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(g4.parameters()[k], c.u4[k], 1e-15) << k;
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(g3.parameters()[k], c.u3[k], 1e-15) << k;
    }

    // The seeds are fixed, so a failure can be repeated from the number printed.
    for (unsigned seed = 0; seed < 20; ++seed) {
        const M2 u = veltra_test::random_unitary(2, 100 + seed);
        const auto p4 = unitary_to_u4_gate(0, u).parameters();
        // U4 carries the global phase as a parameter, so the rebuilt matrix must equal u itself,
        // with no phase removed.
        EXPECT_TRUE(near(textbook::u4(p4[0], p4[1], p4[2], p4[3]), u, 1e-14)) << seed;
        const auto p3 = unitary_to_u3_gate(0, u).parameters();
        const Eigen::MatrixXcd v = textbook::u3(p3[0], p3[1], p3[2]);
        // Up to a global phase: v = e^(i a) u.
        const std::complex<double> ratio = (u.adjoint() * v).trace() / 2.0;
        // If v = e^(i a) u, then u^dagger v is e^(i a) times the identity; its trace is 2 e^(i a),
        // and half of that is the phase. For two unitaries the modulus falls below 1 when they
        // differ by more than a phase.
        EXPECT_NEAR(std::abs(ratio), 1.0, 1e-14) << seed;
        EXPECT_TRUE(near(v, ratio * u, 1e-14)) << seed;
    }
}
