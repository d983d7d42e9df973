/*
 * Checks how QProgNodeCollector turns gate names, measurements, barriers, blocks, branches and
 * loops into a list of program nodes. A test first sets the qubit and classical bit totals,
 * because the add calls check indices against them, then adds items and reads them back through
 * get_nodes(), which exposes the live list. Composite gates are multiplied out into one matrix and
 * compared, up to a global phase, with a reference built separately from small matrices. Refused
 * calls run through failure(), which turns the exception into text, and the tests then look at
 * what the list and the open blocks still hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "Compiler/BuildQProg.h"
#include "TestSupport.h"

using Veltra3::GateType;
using Veltra3::QCircuit;
using Veltra3::QGate;
using VeltraCompiler::ProgNode;
using VeltraCompiler::QProgNodeCollector;
using cd = std::complex<double>;

namespace {

// SimpleEntries compares angles such as -kPi / 2 with ==, so the literal needs enough digits to
// round to the double nearest to pi.
constexpr double kPi = 3.141592653589793;

// Copies the gates out in list order. std::get throws if a node holds a circuit, measurement or
// record, so an unexpected node fails the test instead of being skipped.
std::vector<QGate> gates_of(const std::vector<ProgNode>& nodes) {
    std::vector<QGate> gates;
    for (const auto& node : nodes) gates.push_back(std::get<QGate>(node));
    return gates;
}

// Runs f and returns the what() text of a standard exception. The marker for a normal return
// matches no expected message, so a call that wrongly succeeds fails the comparison; exceptions
// not derived from std::exception pass through.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// U equals R up to one global phase.
::testing::AssertionResult equal_up_to_phase(const Eigen::MatrixXcd& u, const Eigen::MatrixXcd& r) {
    // The phase is read at the largest entry of r. In a unitary that entry is never close to zero,
    // so the division is well conditioned; a fixed position such as (0, 0) would divide by zero
    // for X.
    Eigen::Index i = 0, j = 0;
    r.cwiseAbs().maxCoeff(&i, &j);
    const cd phase = u(i, j) / r(i, j);
    // Without this check a scaled matrix would pass: for u = 2r the ratio is 2 and the deviation
    // below would be 0.
    if (std::abs(std::abs(phase) - 1.0) > 1e-12) return ::testing::AssertionFailure() << "phase " << phase;
    const double err = (u - phase * r).cwiseAbs().maxCoeff();
    if (err > 1e-12) return ::testing::AssertionFailure() << "deviation " << err << "\n" << u << "\n\n" << r;
    return ::testing::AssertionSuccess();
}

// Entries are given row by row, so c is the lower left one, the amplitude that takes |0> to |1>.
Eigen::Matrix2cd m2(cd a, cd b, cd c, cd d) {
    Eigen::Matrix2cd m;
    m << a, b, c, d;
    return m;
}

const cd I1(0, 1);

Eigen::Matrix2cd pauli_x() { return m2(0, 1, 1, 0); }
// Squaring this gives X: the diagonal is 0.25 * (2i - 2i) = 0 and the off-diagonal is 0.25 * 2 *
// (1 + i)(1 - i) = 1.
Eigen::Matrix2cd sqrt_x() { return 0.5 * m2(1.0 + I1, 1.0 - I1, 1.0 - I1, 1.0 + I1); }
Eigen::Matrix2cd hadamard() { return m2(1, 1, 1, -1) / std::sqrt(2.0); }
// The upper left entry is kept real. That choice matters once the gate is controlled, because a
// global phase of the inner gate then becomes a relative phase that equal_up_to_phase does not
// forgive.
Eigen::Matrix2cd u3(double t, double p, double l) {
    return m2(std::cos(t / 2), -std::exp(I1 * l) * std::sin(t / 2), std::exp(I1 * p) * std::sin(t / 2),
              std::exp(I1 * (p + l)) * std::cos(t / 2));
}

// X on `target` when every control reads 1, as a permutation.
Eigen::MatrixXcd mcx(const std::vector<size_t>& controls, size_t target, size_t n) {
    return veltra_test::embed_controlled(pauli_x(), {target}, controls, n);
}

}  // namespace

// The supported names and the creator table must stay in step: both spellings of barrier are
// supported but have no creator, hence 138 - 2 = 136. A gate added to one table alone breaks a
// count or the loop over the names.
TEST(QProgNodeCollector, NameTables) {
    QProgNodeCollector b;
    EXPECT_EQ(b.m_supported_gates.size(), 138u);
    EXPECT_EQ(b.m_gate_creators.size(), 136u);
    for (const auto& name : b.m_supported_gates)
        EXPECT_EQ(b.m_gate_creators.count(name), name == "BARRIER" || name == "barrier" ? 0u : 1u) << name;
    // Lookup is by exact spelling: CX and cx are both entries but Cx is not, RPhi and RPHI are but
    // rphi is not, and a trailing blank makes a name unknown.
    for (const char* name : {"H", "h", "CX", "cx", "Sdg", "xx_plus_yy", "RPhi", "RPHI", "CR", "cr", "SQISWAP", "ECHO",
                             "IDLE", "c4x", "Tdg", "id", "u0"})
        EXPECT_TRUE(b.is_supported(name)) << name;
    for (const char* name : {"NOT", "ISWAPTHETA", "MS", "Cx", "Rphi", "rphi", "sqiswap", "echo", "CU1 "})
        EXPECT_FALSE(b.is_supported(name)) << name;
    const auto reserved = QProgNodeCollector::reserved_custom_gate_names();
    // The nine names checked below are supported but not reserved, which fits 138 - 9 = 129. The
    // assertion stops the test here on a wrong size, before back() could read an empty list.
    ASSERT_EQ(reserved.size(), 129u);
    EXPECT_EQ(reserved.back(), "Tdg");
    const std::set<std::string_view> reserved_set(reserved.begin(), reserved.end());
    for (const char* extra : {"RPhi", "RPHI", "BARRIER", "barrier", "CR", "cr", "SQISWAP", "ECHO", "IDLE"})
        EXPECT_EQ(reserved_set.count(extra), 0u) << extra;

    // Refilling keeps the same keys and behaviour.
    b.prepare_create_gate_fun();
    EXPECT_EQ(b.m_gate_creators.size(), 136u);
}

// Names that yield exactly one gate. The rows cover aliases (cx and cnot both give CNOT), names
// that map to another gate with a fixed angle (SDG gives P at -pi/2), and surplus input, which is
// ignored: H on {3, 5} acts on 3, and CR with {0.3, 9.0} keeps 0.3. IDLE cuts 2.7 down to 2.0. For
// controlled entries the target comes last, so CRZ on {2, 0} is RZ on 0 controlled by 2.
TEST(QProgNodeCollector, SimpleEntries) {
    struct Case {
        const char* key;
        std::vector<size_t> qubits;
        std::vector<double> params;
        std::string made;  // describe() of the gate
        GateType kind;
        std::vector<double> expected_params;
    };
    const std::vector<Case> cases = {
        {"H", {3, 5}, {}, "H(3)", GateType::H, {}},
        {"h", {0}, {}, "H(0)", GateType::H, {}},
        {"CX", {0, 1}, {}, "CNOT(0,1)", GateType::CNOT, {}},
        {"cx", {1, 0}, {}, "CNOT(1,0)", GateType::CNOT, {}},
        {"cnot", {0, 1}, {}, "CNOT(0,1)", GateType::CNOT, {}},
        {"U0", {2}, {}, "I(2)", GateType::I, {}},
        {"id", {1}, {}, "I(1)", GateType::I, {}},
        {"SDG", {0}, {1.0}, "P(0)", GateType::P, {-kPi / 2}},
        {"Sdg", {0}, {}, "P(0)", GateType::P, {-kPi / 2}},
        {"CR", {0, 1}, {0.3, 9.0}, "CP(0,1)", GateType::CP, {0.3}},
        {"cphase", {0, 1}, {0.3}, "CP(0,1)", GateType::CP, {0.3}},
        {"CU1", {0, 1}, {0.3}, "CP(0,1)", GateType::CP, {0.3}},
        {"RPhi", {0}, {0.1, 0.2, 0.3}, "RPHI(0)", GateType::RPHI, {0.1, 0.2}},
        {"RPHI", {0}, {0.1, 0.2}, "RPHI(0)", GateType::RPHI, {0.1, 0.2}},
        {"RX", {0}, {0.1, 0.2}, "RX(0)", GateType::RX, {0.1}},
        {"phase", {1}, {0.7}, "P(1)", GateType::P, {0.7}},
        {"ECHO", {0}, {}, "ECHO(0)", GateType::ECHO, {0.0}},
        {"IDLE", {0}, {2.7}, "IDLE(0)", GateType::IDLE, {2.0}},
        {"crx", {0, 1}, {0.5}, "RX(1)c[0]", GateType::RX, {0.5}},
        {"CRZ", {2, 0}, {0.5}, "RZ(0)c[2]", GateType::RZ, {0.5}},
        {"ccx", {0, 1, 2}, {}, "X(2)c[0,1]", GateType::X, {}},
        {"u4", {0}, {1, 2, 3, 4}, "U4(0)", GateType::U4, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // A new collector for each row keeps earlier gates out of the list, so index 0 is this
        // row's gate. Six qubits cover the largest index in the table, the 5 in the first row.
        QProgNodeCollector b;
        b.set_qbit_total(6);
        b.add_qgate(c.key, c.qubits, c.params);
        ASSERT_EQ(b.get_nodes().size(), 1u) << c.key;
        const QGate g = std::get<QGate>(b.get_nodes()[0]);
        EXPECT_EQ(veltra_test::describe(g), c.made) << c.key;
        EXPECT_EQ(g.gate_type(), c.kind) << c.key;
        EXPECT_EQ(g.parameters(), c.expected_params) << c.key;
    }
}

// Refusals come in three kinds: an unknown name, a qubit index out of range, and a failure while
// the gate is being created. The last kind puts a common prefix before the text of its cause.
TEST(QProgNodeCollector, AddQgateRefusals) {
    QProgNodeCollector b;
    b.set_qbit_total(2);
    for (const char* name : {"NOT", "ISWAPTHETA", "MS", "Cx"})
        EXPECT_EQ(failure([&] { b.add_qgate(name, {0}, {}); }),
                  std::string("BuildQProg | QProgNodeCollector | add_qgate |") + name +
                      " is not supported by QGate. exit.\n");
    // With two qubits the valid indices are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(failure([&] { b.add_qgate("H", {2}, {}); }), "too little qubits is allocated");
    // An index written -1 is refused, not dropped.
    EXPECT_EQ(failure([&] { b.add_qgate("H", {std::numeric_limits<size_t>::max(), 1}, {}); }),
              "too little qubits is allocated");
    EXPECT_TRUE(b.get_nodes().empty());

    const std::string prefix = "BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate";
    // BARRIER passes the name check but has no creator, so it fails at creation and not as an
    // unsupported name.
    const std::string barrier = failure([&] { b.add_qgate("BARRIER", {0}, {}); });
    // rfind with position 0 matches only at the start, so this is a prefix test. The size check
    // after it makes sure that a cause follows the prefix.
    EXPECT_EQ(barrier.rfind(prefix, 0), 0u) << barrier;
    EXPECT_GT(barrier.size(), prefix.size());
    // Too short lists append nothing, for simple and composite entries alike.
    for (const auto& [name, qubits, params] : std::vector<std::tuple<const char*, std::vector<size_t>, std::vector<double>>>{
             {"CU3", {0, 1}, {0.1, 0.2}}, {"DCX", {0}, {}}, {"H", {}, {}}, {"RX", {0}, {}}, {"CNOT", {0}, {}},
             {"SX", {}, {}}, {"R", {0}, {0.1}}, {"C4X", {0, 1}, {}}, {"ECR", {0}, {}}}) {
        // Structured bindings cannot portably be captured by a plain [&] before C++20, so they are
        // rebound through init captures.
        const std::string text = failure([&, &name = name, &qubits = qubits, &params = params] {
            b.add_qgate(name, qubits, params);
        });
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << name << ": " << text;
        EXPECT_TRUE(b.get_nodes().empty()) << name;
    }
    b.set_qbit_total(3);
    {
        veltra_test::CaptureStderr quiet;
        EXPECT_EQ(failure([&] { b.add_qgate("TOFFOLI", {0, 1, 0}, {}); }),
                  prefix + "You have set same control and target qubit 0");
        EXPECT_TRUE(b.get_nodes().empty());
        // CSWAP's first step stays when its TOFFOLI step fails.
        EXPECT_EQ(failure([&] { b.add_qgate("CSWAP", {0, 1, 0}, {}); }),
                  prefix + "You have set same control and target qubit 0");
    }
    // Composites are not rolled back: the steps made before the failing one remain in the list.
    // Code that catches the error and goes on must expect such a partial sequence.
    EXPECT_EQ(veltra_test::describe(gates_of(b.get_nodes())), std::vector<std::string>{"CNOT(0,1)"});
}

// Each composite against the gate it names, built from textbook matrices.
TEST(QProgNodeCollector, CompositesMatchTheirUnitaries) {
    using veltra_test::embed;
    using veltra_test::embed_controlled;
    // Three unequal angles, one of them negative, so that swapped parameters or a lost sign change
    // the matrix.
    const double t = 0.83, p = -0.41, l = 1.37;
    const Eigen::MatrixXcd x = pauli_x(), h = hadamard(), sx = sqrt_x();
    // This is H times S-dagger, the product of applying S-dagger first and H second; the w row
    // uses its adjoint.
    const Eigen::MatrixXcd v = m2(1, -I1, 1, I1) / std::sqrt(2.0);
    // A rotation by t about an axis in the XY plane at angle p from X; with p = 0 it reduces to
    // RX(t).
    const Eigen::MatrixXcd r = m2(std::cos(t / 2), -I1 * std::exp(-I1 * p) * std::sin(t / 2),
                                  -I1 * std::exp(I1 * p) * std::sin(t / 2), std::cos(t / 2));
    const double c = std::cos(t / 2), s = std::sin(t / 2);
    // Both start as the identity because each mixes just two basis states: minus couples indices 0
    // and 3 (both qubits equal), plus couples 1 and 2 (qubits different). The column is the input
    // state and the row the output, so minus(3, 0) is the amplitude from |00> to |11>.
    Eigen::MatrixXcd minus = Eigen::MatrixXcd::Identity(4, 4), plus = Eigen::MatrixXcd::Identity(4, 4);
    minus(0, 0) = minus(3, 3) = c;
    minus(3, 0) = -I1 * s * std::exp(I1 * p);
    minus(0, 3) = -I1 * s * std::exp(-I1 * p);
    plus(1, 1) = plus(2, 2) = c;
    plus(2, 1) = -I1 * s * std::exp(-I1 * p);  // |a=1,b=0> -> |a=0,b=1>
    plus(1, 2) = -I1 * s * std::exp(I1 * p);
    Eigen::MatrixXcd dcx = Eigen::MatrixXcd::Zero(4, 4);  // (a, b) -> (b, a xor b), a = bit 0
    // For a = 1, b = 0 the column is 1 and the row is 0 | (1 << 1) = 2, the state a = 0, b = 1.
    for (int a = 0; a < 2; ++a)
        for (int b2 = 0; b2 < 2; ++b2) dcx((b2) | ((a ^ b2) << 1), a | (b2 << 1)) = 1;
    Eigen::MatrixXcd cswap = Eigen::MatrixXcd::Zero(8, 8);
    for (int i = 0; i < 8; ++i) {
        const int a = i & 1, b1 = (i >> 1) & 1, c1 = (i >> 2) & 1;
        // Bit 0 is the control and bits 1 and 2 trade places when it is set: 3 (binary 011) goes
        // to 1 | 0 | 4 = 5 (binary 101), while even indices stay where they are.
        cswap(a ? (a | (c1 << 1) | (b1 << 2)) : i, i) = 1;
    }
    // The two Pauli strings anticommute and each squares to the identity, so their difference
    // squares to 2 and dividing by sqrt(2) makes the result unitary.
    const Eigen::MatrixXcd ecr = (veltra_test::pauli_string_matrix("XI", 2) - veltra_test::pauli_string_matrix("YX", 2)) /
                                 std::sqrt(2.0);

    struct Case {
        const char* key;
        std::vector<size_t> qubits;
        std::vector<double> params;
        size_t n;
        Eigen::MatrixXcd reference;
        // The exact number of gates emitted. It pins the decomposition itself, which a correct
        // matrix alone would not: a longer sequence with the same effect fails here.
        size_t count;
    };
    // Reversed and shuffled qubit lists check that roles follow list position and not index order:
    // c4x on {4, 2, 0, 1, 3} must use 3 as its target and the other four as controls. Tdg carries
    // a surplus parameter that must have no effect.
    const std::vector<Case> cases = {
        {"SX", {0}, {}, 1, sx, 3},
        {"sxdg", {0}, {}, 1, Eigen::MatrixXcd(sx.adjoint()), 3},
        {"V", {0}, {}, 1, v, 2},
        {"w", {0}, {}, 1, Eigen::MatrixXcd(v.adjoint()), 2},
        {"Tdg", {0}, {5.0}, 1, m2(1, 0, 0, std::exp(-I1 * (kPi / 4))), 1},
        {"R", {0}, {t, p}, 1, r, 1},
        {"DCX", {0, 1}, {}, 2, dcx, 2},
        {"CSX", {0, 1}, {}, 2, embed_controlled(sx, {1}, {0}, 2), 3},
        {"CS", {0, 1}, {}, 2, embed_controlled(m2(1, 0, 0, I1), {1}, {0}, 2), 1},
        {"CSdg", {1, 0}, {}, 2, embed_controlled(m2(1, 0, 0, -I1), {0}, {1}, 2), 1},
        {"cy", {0, 1}, {}, 2, embed_controlled(m2(0, -I1, I1, 0), {1}, {0}, 2), 3},
        {"CH", {1, 0}, {}, 2, embed_controlled(h, {0}, {1}, 2), 11},
        {"ECR", {0, 1}, {}, 2, ecr, 3},
        {"cu3", {0, 1}, {t, p, l}, 2, embed_controlled(u3(t, p, l), {1}, {0}, 2), 6},
        {"XXMinusYY", {0, 1}, {t, p}, 2, minus, 18},
        {"xx_plus_yy", {0, 1}, {t, p}, 2, plus, 18},
        {"CCZ", {0, 1, 2}, {}, 3, embed_controlled(m2(1, 0, 0, -1), {2}, {0, 1}, 3), 3},
        {"CSWAP", {0, 1, 2}, {}, 3, cswap, 3},
        {"C3X", {0, 1, 2, 3}, {}, 4, mcx({0, 1, 2}, 3, 4), 31},
        {"c3sqrtx", {0, 1, 2, 3}, {}, 4, embed_controlled(sx, {3}, {0, 1, 2}, 4), 27},
        {"C4X", {0, 1, 2, 3, 4}, {}, 5, mcx({0, 1, 2, 3}, 4, 5), 95},
        {"c4x", {4, 2, 0, 1, 3}, {}, 5, mcx({4, 2, 0, 1}, 3, 5), 95},
    };
    for (const auto& c : cases) {
        QProgNodeCollector b;
        b.set_qbit_total(c.n);
        b.add_qgate(c.key, c.qubits, c.params);
        const auto gates = gates_of(b.get_nodes());
        // A wrong count does not end the case, so the matrix comparison still runs and shows
        // whether the effect changed as well.
        EXPECT_EQ(gates.size(), c.count) << c.key;
        EXPECT_TRUE(equal_up_to_phase(veltra_test::sequence_unitary(gates, c.n), c.reference)) << c.key;
    }
    (void)embed;
}

// The relative-phase Toffolis differ from the Toffoli by a diagonal of phases only.
TEST(QProgNodeCollector, RelativePhaseToffolis) {
    for (const auto& [key, n, count] : std::vector<std::tuple<const char*, size_t, size_t>>{{"RCCX", 3, 9}, {"rc3x", 4, 18}}) {
        QProgNodeCollector b;
        b.set_qbit_total(n);
        std::vector<size_t> qubits(n);
        for (size_t i = 0; i < n; ++i) qubits[i] = i;
        b.add_qgate(key, qubits, {});
        const auto gates = gates_of(b.get_nodes());
        EXPECT_EQ(gates.size(), count) << key;
        // Dropping the last entry, the target, leaves the controls for mcx: for n = 3 the list {0,
        // 1, 2} becomes {0, 1} with target 2.
        qubits.pop_back();
        // If the sequence equals D times the Toffoli permutation, multiplying by the adjoint of
        // that permutation leaves D. The loops then require modulus 1 on the diagonal and 0
        // elsewhere, whatever the phases are.
        const Eigen::MatrixXcd d = veltra_test::sequence_unitary(gates, n) * mcx(qubits, n - 1, n).adjoint();
        for (Eigen::Index i = 0; i < d.rows(); ++i)
            for (Eigen::Index j = 0; j < d.cols(); ++j)
                EXPECT_NEAR(std::abs(d(i, j)), i == j ? 1.0 : 0.0, 1e-12) << key << " " << i << "," << j;
    }
}

// Looks at single gates inside the sequences, since a matrix comparison cannot tell apart two
// orders or angle splits with the same product.
TEST(QProgNodeCollector, CompositeFirstGates) {
    QProgNodeCollector b;
    b.set_qbit_total(5);
    b.add_qgate("SX", {2, 3}, {});
    EXPECT_EQ(veltra_test::describe(gates_of(b.get_nodes())), (std::vector<std::string>{"P(2)", "H(2)", "P(2)"}));
    // get_nodes() gives access to the collector's own list, so clearing it here lets the next
    // composite start from an empty one.
    b.get_nodes().clear();
    b.add_qgate("XXPlusYY", {0, 1}, {0.5, 0.25});
    auto gates = gates_of(b.get_nodes());
    EXPECT_EQ(veltra_test::describe(gates.front()), "RZ(1)");
    EXPECT_EQ(gates.front().parameters(), std::vector<double>{0.25});
    // The second parameter, 0.25, opens the sequence as an RZ angle and returns negated in the
    // last gate.
    EXPECT_EQ(gates.back().parameters(), std::vector<double>{-0.25});
    b.get_nodes().clear();
    b.add_qgate("C4X", {0, 1, 2, 3, 4}, {});
    EXPECT_EQ(veltra_test::describe(std::get<QGate>(b.get_nodes().front())), "H(4)");
}

TEST(QProgNodeCollector, MeasureBarrierReset) {
    QProgNodeCollector b;
    b.set_qbit_total(3);
    b.set_cbit_total(1);
    // The arguments are qubit, then classical bit. With one classical bit only index 0 is valid,
    // and the two limits are reported with different texts.
    EXPECT_EQ(failure([&] { b.add_measure_literal(0, 1); }), "add_measure_literal too little cbits is allocated");
    EXPECT_EQ(failure([&] { b.add_measure_literal(7, 0); }), "add_measure_literal too little qubits is allocated");
    b.add_measure_literal(2, 0);
    ASSERT_EQ(b.get_nodes().size(), 1u);
    // This refers into the node list, so it is read before the next add, which may move the
    // elements.
    const auto& m = std::get<Veltra3::QMeasure>(b.get_nodes()[0]);
    EXPECT_EQ(m.get_qubit(), 2u);
    EXPECT_EQ(m.get_cbit().index, 0u);

    b.add_barrier_all_qbit();
    // A literal barrier keeps its qubits as given, in order and with repeats: {2, 0, 2} is neither
    // sorted nor reduced.
    b.add_barrier_literal({2, 0, 2});
    // One bad index refuses the whole barrier. The size of 3 checked next is the measurement and
    // the two accepted barriers.
    EXPECT_EQ(failure([&] { b.add_barrier_literal({0, 3}); }), "too little qubits is allocated");
    ASSERT_EQ(b.get_nodes().size(), 3u);
    EXPECT_EQ(std::get<QGate>(b.get_nodes()[1]).target_qubits(), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(std::get<QGate>(b.get_nodes()[2]).target_qubits(), (std::vector<size_t>{2, 0, 2}));
    EXPECT_EQ(std::get<QGate>(b.get_nodes()[2]).gate_type(), GateType::BARRIER);
    // Over no qubits a barrier would order nothing and could not be written
    // back as text: none is made.
    b.set_qbit_total(0);
    b.add_barrier_all_qbit();
    EXPECT_EQ(b.get_nodes().size(), 3u);

    const std::string warning =
        "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
        "future.Now, it doesn't work.Exit.\n";
    // The message must arrive twice, as the exception text and on stderr, so the capture has to be
    // in place before the call.
    veltra_test::CaptureStderr err;
    EXPECT_EQ(failure([&] { b.add_reset_literal(0); }), warning);
    EXPECT_EQ(err.text(), warning);
}

// Blocks collect nodes that closing folds into one circuit, with optional controls and dagger.
// open_block_count() includes the top level, so it is 1 when no block is open.
TEST(QProgNodeCollector, Blocks) {
    QProgNodeCollector b;
    b.set_qbit_total(4);
    // An empty block closes without a circuit: it would act on nothing, and
    // its text (no lines) would not read back as one.
    b.start_add_block_qprog_nodes();
    b.end_add_block_qprog_nodes({1}, true);
    EXPECT_EQ(b.open_block_count(), 1u);
    EXPECT_TRUE(b.get_nodes().empty());

    // Dagger: the circuit's effect is the inverse of H then CNOT.
    b.start_add_block_qprog_nodes();
    b.add_qgate("H", {0}, {});
    b.add_qgate("CNOT", {0, 1}, {});
    b.end_add_block_qprog_nodes({}, true);
    ASSERT_EQ(b.get_nodes().size(), 1u);
    const auto daggered = std::get<QCircuit>(b.get_nodes()[0]).gate_operations();
    // Matrix products apply from right to left: H on the right acts first, then CNOT. The adjoint
    // used below therefore undoes CNOT first and H second.
    const Eigen::MatrixXcd forward = veltra_test::embed_controlled(pauli_x(), {1}, {0}, 2) *
                                     veltra_test::embed(hadamard(), {0}, 2);
    EXPECT_TRUE(equal_up_to_phase(veltra_test::sequence_unitary(daggered, 2), forward.adjoint()));
    b.get_nodes().clear();

    // Nested: the inner block takes the control, the outer one the dagger.
    b.start_add_block_qprog_nodes();
    // With two blocks open, the first close puts its circuit into the outer block, so the count
    // drops to 2 and not to 1.
    b.start_add_block_qprog_nodes();
    b.add_qgate("S", {0}, {});
    b.end_add_block_qprog_nodes({3}, false);
    EXPECT_EQ(b.open_block_count(), 2u);
    b.end_add_block_qprog_nodes({}, true);
    ASSERT_EQ(b.get_nodes().size(), 1u);
    const auto& outer = std::get<QCircuit>(b.get_nodes()[0]);
    // The inner circuit is stored as one nested operation with its own control. gate_operations()
    // is what expands it and applies the outer dagger, turning the controlled S into a controlled
    // S-dagger.
    ASSERT_EQ(outer.operations.size(), 1u);
    EXPECT_EQ(std::get<QCircuit>(outer.operations[0]).control_qubits(), std::vector<size_t>{3});
    EXPECT_TRUE(equal_up_to_phase(veltra_test::sequence_unitary(outer.gate_operations(), 4),
                                  veltra_test::embed_controlled(m2(1, 0, 0, -I1), {0}, {3}, 4)));
    b.get_nodes().clear();

    // Controls come before the dagger: a control that the circuit uses is refused.
    b.start_add_block_qprog_nodes();
    b.add_qgate("X", {1}, {});
    // Taken before the refused close so that the test can show that the failure leaves both this
    // count and the open block as they were.
    const size_t taken = b.nodes_taken();
    EXPECT_THROW(b.end_add_block_qprog_nodes({1}, true), std::runtime_error);
    EXPECT_EQ(b.open_block_count(), 2u);
    EXPECT_EQ(b.nodes_taken(), taken);
    EXPECT_EQ(failure([&] { b.end_add_block_qprog_nodes({4}, false); }), "too little qubits is allocated");
    // The same block closes with control 0 after two refusals, so a failed close can be retried
    // with other controls and loses no gates.
    b.end_add_block_qprog_nodes({0}, true);
    EXPECT_EQ(std::get<QCircuit>(b.get_nodes()[0]).control_qubits(), std::vector<size_t>{0});
    b.get_nodes().clear();

    // Measurements, branches and loops cannot be closed into a circuit.
    const std::string block_error =
        "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n";
    b.set_cbit_total(1);
    b.start_add_block_qprog_nodes();
    b.add_measure_literal(0, 0);
    EXPECT_EQ(failure([&] { b.end_add_block_qprog_nodes({}, false); }), block_error);
    // The refused close leaves the block open: the top level and this block make 2.
    EXPECT_EQ(b.open_block_count(), 2u);
    b.pop_nodes();
    b.add_qwhile_literal(Veltra3::QWhileNode{{0}, {}});
    EXPECT_EQ(failure([&] { b.end_add_block_qprog_nodes({}, true); }), block_error);
    b.pop_nodes();
    b.add_qif_literal(Veltra3::QIFNode{1, {0}, {}, {}});
    EXPECT_EQ(failure([&] { b.end_add_block_qprog_nodes({}, true); }), block_error);
}

// Records are stored behind shared pointers, one separate object for each add, and their condition
// bits are checked against the classical bit total, including those of the attached branches.
TEST(QProgNodeCollector, BranchAndLoopRecords) {
    QProgNodeCollector b;
    b.set_cbit_total(2);
    Veltra3::QIFNode head{1, {0, 1}, {}, {}};
    head.branches.push_back(Veltra3::QIFNode{3, {1}, {}, {}});
    b.add_qif_literal(head);
    b.add_qif_literal(head);
    // Changes the caller's record after both adds; the stored one must still read {0, 1}, which
    // shows that it is a copy.
    head.cbits = {0};
    auto& nodes = b.get_nodes();
    ASSERT_EQ(nodes.size(), 2u);
    const auto first = std::get<std::shared_ptr<Veltra3::QIFNode>>(nodes[0]);
    const auto second = std::get<std::shared_ptr<Veltra3::QIFNode>>(nodes[1]);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->cbits, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(first->branches.at(0).cbits, std::vector<size_t>{1});

    // The head now uses bit 0 and its first branch bit 1, both valid with two bits. Only the new
    // branch's bit 2 is out of range, so the refusal proves that the check goes through the
    // branches.
    head.branches.push_back(Veltra3::QIFNode{3, {2}, {}, {}});
    EXPECT_EQ(failure([&] { b.add_qif_literal(head); }), "add_qif_literal too little cbits is allocated");
    EXPECT_EQ(failure([&] { b.add_qwhile_literal(Veltra3::QWhileNode{{2}, {}}); }),
              "add_qwhile_literal too little cbits is allocated");
    // The refused records were not appended; nodes is a reference to the live list and so shows
    // its current size.
    EXPECT_EQ(nodes.size(), 2u);
}

// This lookup has its own set of names, apart from the gate table: rphi is known here though
// is_supported refuses it, and h gives GATE_NOP though it is a supported gate. A GATE_NOP result
// therefore does not mean that add_qgate would refuse the name.
TEST(QProgNodeCollector, GateTypeByName) {
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("rphi"), GateType::RPHI);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("CRZ"), 50);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("RZ"), GateType::GATE_NOP);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("h"), GateType::GATE_NOP);
    EXPECT_EQ(QProgNodeCollector::get_gate_type_by_name("IDLE"), GateType::IDLE);
}
