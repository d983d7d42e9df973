/*
 * Simulates small circuits and compares the resulting amplitudes with vectors obtained from dense
 * matrix products or by hand. A test typically loads a state through init_state, sends a circuit,
 * gate or measurement to the machine, and reads amplitudes() back. Refused input is checked from
 * two sides: the error text, and the state or result it leaves behind. Measurements take one of
 * two routes, recorded for later or collapsed at once, chosen by set_optimize_status here and by
 * control_flow in the last test. Qubit 0 is the lowest bit of an amplitude's index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../QuantumCircuit/CircuitTestHelpers.h"
#include "AdapterTestUtil.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "ErrorText.h"
#include "MemoryRoom.h"

using namespace Veltra3;
using namespace adapter_test;
using Mat = Eigen::MatrixXcd;

namespace {

using veltra_test::error_of;

// The gates' full matrices (controls and daggers folded in) applied in order.
Vec reference(const QCircuit& circuit, const Vec& psi, size_t n) {
    // Works on a copy because callers compare against psi again afterwards. Each matrix multiplies
    // from the left, so the first gate in the list acts first.
    Vec out = psi;
    for (const auto& g : circuit.gate_operations()) out = veltra_test::full_matrix(g, n) * out;
    return out;
}

// Every kind the engines take, on unsorted and reversed qubit pairs, with own
// controls, inside daggered and controlled sub-circuits.
QCircuit mixed_circuit() {
    QCircuit singles;
    singles << H(0) << T(1) << S(2) << RX(3, 0.3) << RY(0, -1.1) << RZ(1, 0.7) << U3(2, 0.4, 1.2, -0.5)
            << U4(3, 0.2, 0.9, 1.7, -0.3) << P(0, 0.8) << X1(1) << Y1(2) << Z1(3) << RPHI(0, 0.6, 1.3) << U1(1, 0.5)
            << U2(2, 0.1, 0.2) << X(3) << Y(0) << Z(1) << I(2);
    // Pairs appear in both orders, such as (2, 0) and (0, 2), so an engine that sorts its qubits
    // without also permuting the matrix gives a wrong state.
    QCircuit pairs;
    pairs << CNOT(2, 0) << CZ(1, 3) << CU(3, 1, 0.3, 0.5, 0.7, 0.9) << CP(0, 2, 0.4) << RZX(2, 0, 0.6) << RXX(1, 3, 0.2)
          << RYY(3, 0, 0.9) << RZZ(0, 1, 1.4) << ISWAP(3, 2) << SQISWAP(1, 0) << SWAP(0, 3) << MS(2, 1);
    QCircuit many;
    many << QGate(GateType::TOFFOLI, {3, 0, 2}, {}) << X(0).control({1, 3}) << RZX(3, 1, 0.4).control({0})
         << CU(2, 0, 0.1, 0.2, 0.3, 0.4).control({1}) << QOracle({2, 0, 3}, veltra_test::random_unitary(8, 7))
         << QOracle({3, 1}, veltra_test::random_unitary(4, 8));
    // The inner gates use qubits 1 to 3 only, which leaves qubit 0 free as the control; a control
    // that is also a target would be refused.
    QCircuit controlled_inner;
    controlled_inner << RY(1, 0.3) << CNOT(3, 2) << QOracle({3, 2, 1}, veltra_test::random_unitary(8, 9));
    controlled_inner.control_in_place({0});

    QCircuit c;
    // The double dagger must give singles back in its first order, while the single daggers must
    // both reverse the gate order and invert each gate.
    c << singles << pairs.dagger() << many << controlled_inner.dagger() << S(1).dagger() << singles.dagger().dagger();
    return c;
}

// Largest accepted error of one amplitude. The float bound, 3e-5, is about 250 times the float
// epsilon of 1.2e-7, which leaves room for rounding to build up over a long circuit.
template <typename T>
constexpr double tolerance() {
    return std::is_same_v<T, double> ? 1e-12 : 3e-5;
}

// Empty fixture: it only carries the precision, so each TYPED_TEST below runs once with double and
// once with float.
template <typename T>
class Adapter : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Adapter, Precisions);

}  // namespace

TYPED_TEST(Adapter, GatesMatchTheDenseReference) {
    const QCircuit c = mixed_circuit();
    const Vec psi = veltra_test::random_state(4, 3);
    TestMachine<TypeParam> m;
    m.init_state(to_std(psi));
    m.process_circuit(c);
    EXPECT_LT((m.amplitudes() - reference(c, psi, 4)).cwiseAbs().maxCoeff(), tolerance<TypeParam>());

    // The same circuit daggered undoes it.
    m.process_circuit(c.dagger());
    // The machine carries on from the state the first pass left, so the rounding of both passes
    // has to fit in one tolerance.
    EXPECT_LT((m.amplitudes() - psi).cwiseAbs().maxCoeff(), tolerance<TypeParam>());
}

// An oracle's matrix has bit k on its k-th listed target, whatever order the
// targets are listed in; checked against the matrix itself, embedded
// independently of the gate's own conversions.
TYPED_TEST(Adapter, OracleBitsFollowTheListedTargets) {
    // With targets {2, 0, 3}, bit 0 of the matrix index is qubit 2, bit 1 is qubit 0 and bit 2 is
    // qubit 3. Column 1 is therefore the input with only qubit 2 set, and column 4 the one with
    // only qubit 3 set.
    const Mat u3 = veltra_test::random_unitary(8, 21);
    const Mat u2 = veltra_test::random_unitary(4, 22);
    const Vec psi = veltra_test::random_state(5, 4);
    QCircuit under_control;
    under_control << QOracle({4, 0, 2}, u3);
    under_control.control_in_place({3});
    QCircuit c;
    c << QOracle({2, 0, 3}, u3) << QOracle({3, 1}, u2) << QOracle({1, 4}, u2).dagger() << under_control;

    TestMachine<TypeParam> m;
    m.init_state(to_std(psi));
    m.process_circuit(c);
    // The steps repeat the order of c. The daggered oracle becomes the adjoint on the same target
    // list, and the last step passes its control, qubit 3, separately from the targets.
    Vec want = veltra_test::apply_embedded(psi, u3, {2, 0, 3}, {});
    want = veltra_test::apply_embedded(want, u2, {3, 1}, {});
    want = veltra_test::apply_embedded(want, u2.adjoint(), {1, 4}, {});
    want = veltra_test::apply_embedded(want, u3, {4, 0, 2}, {3});
    EXPECT_LT((m.amplitudes() - want).cwiseAbs().maxCoeff(), tolerance<TypeParam>());
}

TEST(QuantumState, KindsFromBarrierUpAreSkipped) {
    TestMachine<double> m;
    const Vec psi = veltra_test::random_state(2, 5);
    m.init_state(to_std(psi));
    QCircuit c;
    // The qubits named here lie outside the two-qubit state, so handling any of these entries as a
    // gate would address amplitudes that do not exist. The comparison below is exact because no
    // arithmetic may touch the state.
    c << QGate(GateType::BARRIER, {7, 9}, {}) << ECHO(12, 1.0) << IDLE(30, 4) << QGate(GateType::Measure, {40}, {});
    m.process_circuit(c);
    EXPECT_EQ(m.amplitudes(), psi);
}

TEST(QuantumState, ControlsMergeAndRepeatsAreRefused) {
    const Vec psi = veltra_test::random_state(3, 6);
    // X(1) with its own control 0 inside a circuit controlled by 0: one control.
    QCircuit merged;
    merged << X(1).control({0});
    // The mark names control 0 twice on top of the gate's own, yet one control must result: among
    // eight amplitudes only 1 and 3, and 5 and 7, change places.
    merged.control_marks.push_back({0, 1, {0, 0}});
    TestMachine<double> m;
    m.init_state(to_std(psi));
    m.process_circuit(merged);
    Mat x(2, 2);
    x << 0, 1, 1, 0;
    EXPECT_LT((m.amplitudes() - veltra_test::apply_embedded(psi, x, {1}, {0})).cwiseAbs().maxCoeff(), 1e-12);

    // CNOT lists qubit 0 among its own qubits instead of adding it through control(), so a mark
    // with the same qubit is refused here, where the X above merged it.
    QCircuit cnot_under_its_control;
    cnot_under_its_control << CNOT(0, 1);
    cnot_under_its_control.control_marks.push_back({0, 1, {0}});
    QCircuit target_under_its_control;
    target_under_its_control << X(1);
    target_under_its_control.control_marks.push_back({0, 1, {1}});
    QCircuit target_twice;
    target_twice << QGate(GateType::SWAP, {1, 1}, {});
    for (const QCircuit* c : {&cnot_under_its_control, &target_under_its_control, &target_twice}) {
        TestMachine<double> r;
        r.init_state(to_std(psi));
        veltra_test::CaptureStderr capture;
        EXPECT_EQ(error_of([&] { r.process_circuit(*c); }), "Repeated qubit positions found.");
        EXPECT_NE(capture.text().find(" process_gate Repeated qubit positions found."), std::string::npos);
        // Exact equality shows that the refusal comes before any amplitude is changed.
        EXPECT_EQ(r.amplitudes(), psi);
    }
}

TEST(QuantumState, MeasurementsAndClassicalBits) {
    // Deferral on: only recorded.
    TestMachine<double> m;
    m.start(2);
    m.reset_traversal();
    m.process_gate(X(1));
    m.process_measure(QMeasure(1, 4));
    // The two lists run in parallel: the qubit at one position is read into the classical bit at
    // the same position of the other.
    EXPECT_EQ(m.m_traversal_info.measure_qubits, (std::vector<size_t>{1}));
    EXPECT_EQ(m.m_traversal_info.measure_cbits, (std::vector<size_t>{4}));
    EXPECT_TRUE(m.result().cbit_values.empty());
    EXPECT_EQ(m.amplitudes(), (Vec(4) << 0, 0, 1, 0).finished());

    // Deferral off: collapses and stores what the read-out matrix says.
    struct Case {
        const char* name;
        // Rows are indexed by the true outcome and columns by the value read, so each row holds
        // probabilities that sum to 1.
        std::vector<std::vector<double>> read_out;
        bool stored;
    };
    // The qubit is in |1>, so only row 1 counts. Its entries are 0 or 1 in each case, which makes
    // the stored bit certain; using row 0 of the second case would give a random bit instead.
    const std::vector<Case> cases = {
        {"identity", {{1, 0}, {0, 1}}, true},
        {"row (0, 1) for outcome 1", {{0.5, 0.5}, {0, 1}}, true},
        {"always reads 0", {{1, 0}, {1, 0}}, false},
    };
    for (const auto& c : cases) {
        TestMachine<double> r;
        r.state().init_state(1, {0.0, 1.0});
        r.set_optimize_status(false);
        QMeasure measure(0, 2);
        measure.set_read_out_error(c.read_out);
        r.process_measure(measure);
        // Bit 0 was never written and must read as false. Asking for 2 before 0 also checks that
        // the answers follow the order of the request.
        std::vector<size_t> bits{2, 0};
        EXPECT_EQ(r.get_cbit_vals(bits), (std::vector<bool>{c.stored, false})) << c.name;
        // A read-out error alters only the stored bit: the state stays |1> even when 0 is
        // recorded.
        EXPECT_LT((r.amplitudes() - (Vec(2) << 0, 1).finished()).norm(), 1e-12) << c.name;
    }
}

TEST(QuantumState, ReadOutMatricesAreCheckedBeforeAnyDraw) {
    // The defects in turn: a missing row, a row of the wrong length, a sum of 0.9, a negative
    // entry although 1.5 - 0.5 = 1, a row of zeros, and a NaN, which makes ordinary comparisons
    // false and so slips past a check that only looks for a deviation that is too large.
    const std::vector<std::vector<std::vector<double>>> bad = {
        {{1, 0}},
        {{1, 0}, {0, 1, 0}},
        {{0.5, 0.4}, {0, 1}},
        {{1.5, -0.5}, {0, 1}},
        {{0, 0}, {0, 1}},
        {{std::nan(""), 1}, {0, 1}},
    };
    for (const auto& rows : bad) {
        for (const bool deferred : {true, false}) {
            TestMachine<double> m;
            // An equal superposition reveals a premature collapse, since that would leave (1, 0)
            // or (0, 1).
            m.state().init_state(1, {std::sqrt(0.5), std::sqrt(0.5)});
            m.reset_traversal();
            m.set_optimize_status(deferred);
            QMeasure measure(0, 0);
            measure.set_read_out_error(rows);
            veltra_test::CaptureStderr capture;
            const std::string message = error_of([&] { m.process_measure(measure); });
            EXPECT_NE(message.find("read-out error of the measurement of qubit 0"), std::string::npos) << message;
            EXPECT_EQ(capture.text(), "") << message;
            EXPECT_LT((m.amplitudes() - (Vec(2) << std::sqrt(0.5), std::sqrt(0.5)).finished()).norm(), 1e-15);
            EXPECT_TRUE(m.m_traversal_info.measure_qubits.empty());
        }
    }
}

TEST(QuantumState, InitialStates) {
    TestMachine<double> m;
    m.start(2);
    // A single amplitude does not shrink the register to zero qubits; the two from start stay.
    m.init_state({1.0});
    EXPECT_EQ(m.state().qubits_num(), 2u);

    const Vec psi = veltra_test::random_state(3, 8);
    m.init_state(to_std(psi));
    EXPECT_EQ(m.state().qubits_num(), 3u);
    // Moves the state away from psi, so that the reload below has something to undo.
    m.process_gate(H(2));
    m.state().init_state();  // every later run starts from the held state
    EXPECT_LT((m.amplitudes() - psi).norm(), 1e-12);

    // Six is not a power of two, so no number of qubits fits. The size is not the earlier one
    // after the refusal: three qubits before the call, two after.
    EXPECT_EQ(error_of([&] { m.init_state(std::vector<cd>(6, 0.4)); }), "Error: init_state size.");
    EXPECT_EQ(m.state().qubits_num(), 2u);
}

// The float machine widens its final state into the result, a copy asked of
// the memory check before it is made, in deferred and shot-by-shot runs. A
// later run reuses the room of the float state and of the result's previous
// copy.
TEST(QuantumState, WidenedFinalStateIsAskedOfTheMemoryCheck) {
    using veltra_test::memory_refusal;
    for (const bool per_shot : {false, true}) {
        QProg p;
        p << H(0) << CNOT(0, 9) << QMeasure(9, 0);
        p.control_flow = per_shot;
        CPUQVM<float> vm;
        {
            // Ten qubits take 1024 * 8 = 8192 bytes in float, which fits in 12288, but 1024 * 16 =
            // 16384 in double, which does not. Only the widened copy can be what is refused.
            const veltra_test::MemoryRoom room(12 << 10);
            EXPECT_EQ(memory_refusal([&] { vm.run(p, 3); }),
                      "Not enough memory for the result's copy of a state of 10 qubits in double precision: "
                      "16384 bytes needed, 12288 bytes available")
                << per_shot;
            EXPECT_TRUE(vm.result().state.empty());
        }
        // Runs outside the limit's block, so that both the float state and the result's copy get
        // their room.
        vm.run(p, 3);
        // 4096 bytes would hold neither buffer, so this run passes only if both are reused.
        const veltra_test::MemoryRoom room(4 << 10);
        EXPECT_EQ(memory_refusal([&] { vm.run(p, 3); }), "accepted") << per_shot;
        EXPECT_EQ(vm.result().state.size(), 1024u);
        EXPECT_EQ(vm.result().shots, 3u);
    }
}
