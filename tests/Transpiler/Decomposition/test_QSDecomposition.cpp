/*
 * Checks the synthesis of a unitary into a circuit in two modes, QSD and CSD, by multiplying the
 * circuit out and comparing it with the input matrix. Most tests go through one helper that builds
 * the synthesizer for a mode; the others call the demultiplexing steps and the cosine-sine split
 * directly. Further tests pin the nesting of the sub-circuits, bounds on two-qubit gates, the
 * order of the input checks and the exact error texts. Matrix index bit k belongs to the k-th
 * listed qubit unless keep_order is false, which reverses the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ErrorText.h"
#include "TestSupport.h"
#include "Transpiler/Decomposition/QSDecomposition.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using veltra_test::circuit_unitary;
using veltra_test::distance_up_to_phase;

size_t two_qubit_gates(const QCircuit& c) { return c.gate_operations(true).size(); }

using veltra_test::error_of;

QCircuit synthesize(const Eigen::MatrixXcd& u, const std::vector<size_t>& qubits, DecompositionMode mode,
                    bool keep_order = true) {
    // The mode is given twice, to the object and to the call, and the two are kept equal here. The
    // two-qubit decomposer is passed as a pointer to the shared instance, so the object does not
    // own it.
    QSDecomposition qsd{mode, &TwoQubitBasisDecomposer::getInstance()};
    return qsd.synthesize_qcircuit(u, qubits, mode, keep_order);
}

Eigen::MatrixXcd direct_sum(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(a.rows() + b.rows(), a.cols() + b.cols());
    m.topLeftCorner(a.rows(), a.cols()) = a;
    m.bottomRightCorner(b.rows(), b.cols()) = b;
    return m;
}

// at() and std::get throw on a bad index or on an entry that is a plain gate, so a changed nesting
// fails the test instead of reading the wrong thing.
const QCircuit& nested(const QCircuit& c, size_t index) { return std::get<QCircuit>(c.operations.at(index)); }

// Compares type, qubits and parameters in order. Parameters must be equal to the last bit, which
// suits circuits that come from the same computation but not ones that are merely equivalent.
bool same_gates(const QCircuit& a, const QCircuit& b) {
    const std::vector<QGate> x = a.gate_operations(), y = b.gate_operations();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i].gate_type() != y[i].gate_type() || x[i].qubits() != y[i].qubits() ||
            x[i].parameters() != y[i].parameters())
            return false;
    return true;
}

}  // namespace

TEST(QSDecomposition, ReproducesRandomUnitariesInBothModes) {
    struct Case { size_t n; DecompositionMode mode; };
    for (const Case& c : {Case{3, DecompositionMode::QSD}, Case{4, DecompositionMode::QSD},
                          Case{5, DecompositionMode::QSD}, Case{3, DecompositionMode::CSD},
                          Case{4, DecompositionMode::CSD}, Case{5, DecompositionMode::CSD}}) {
        // The seed depends on n alone, so both modes are tried on the same matrix.
        const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << c.n, 40 + static_cast<unsigned>(c.n));
        std::vector<size_t> qubits;
        for (size_t q = 0; q < c.n; ++q) qubits.push_back(q);
        const QCircuit circuit = synthesize(u, qubits, c.mode);
        EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, c.n), u), 1e-8)
            << "n " << c.n << " mode " << static_cast<int>(c.mode);
    }
}

// The synthesised circuit is the matrix itself, global phase included, in
// both modes: seeded random unitaries on one to five qubits, on qubits in
// no particular order.
TEST(QSDecomposition, BothModesKeepTheGlobalPhase) {
    for (DecompositionMode mode : {DecompositionMode::QSD, DecompositionMode::CSD})
        for (size_t n = 1; n <= 5; ++n)
            for (unsigned seed = 0; seed < (n < 5 ? 24u : 4u); ++seed) {
                const unsigned s = 1000 * static_cast<unsigned>(n) + seed;
                const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << n, s);
                std::vector<size_t> qubits;
                // The list is 0 followed by the rest in falling order: for n = 4 it is 0, 3, 2, 1.
                for (size_t q = 0; q < n; ++q) qubits.push_back((n - q) % n);
                const QCircuit circuit = synthesize(u, qubits, mode);
                const Eigen::MatrixXcd got = circuit_unitary(circuit, n);
                const Eigen::MatrixXcd expected = veltra_test::embed(u, qubits, n);
                // A plain entrywise difference, not the distance up to phase, so a circuit off by
                // a factor such as -1 or i fails.
                EXPECT_LT((got - expected).cwiseAbs().maxCoeff(), 1e-9)
                    << "seed " << s << " n " << n << " mode " << static_cast<int>(mode);
            }
}

TEST(QSDecomposition, QubitListOrderAndPlacement) {
    // q[k] is bit k of the matrix index, on any qubit numbers.
    const Eigen::MatrixXcd u = veltra_test::random_unitary(8, 5);
    // Bit 0 sits on qubit 3, bit 1 on qubit 0 and bit 2 on qubit 2. The comparison runs on four
    // qubits, so qubit 1 must be left alone.
    const std::vector<size_t> qubits = {3, 0, 2};
    const QCircuit circuit = synthesize(u, qubits, DecompositionMode::QSD);
    EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, 4), veltra_test::embed(u, qubits, 4)), 1e-8);
    // The circuit claims the listed qubits only, not 0 .. n-1.
    std::vector<size_t> used = circuit.qubits();
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<size_t>{0, 2, 3}));
    // The identity leads to no gates, yet the circuit must still report both listed qubits.
    QCircuit on_high = synthesize(Eigen::MatrixXcd::Identity(4, 4), {5, 6}, DecompositionMode::QSD);
    used = on_high.qubits();
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<size_t>{5, 6}));

    // keep_order false on (a, b, c) is keep_order true on (c, b, a).
    for (DecompositionMode mode : {DecompositionMode::QSD, DecompositionMode::CSD})
        EXPECT_TRUE(same_gates(synthesize(u, {1, 4, 2}, mode, false), synthesize(u, {2, 4, 1}, mode, true)));
}

TEST(QSDecomposition, SmallAndTrivialMatrices) {
    for (size_t n : {1, 2, 3, 4}) {
        const auto d = Eigen::Index{1} << n;
        std::vector<size_t> qubits;
        for (size_t q = 0; q < n; ++q) qubits.push_back(q);
        EXPECT_TRUE(synthesize(Eigen::MatrixXcd::Identity(d, d), qubits, DecompositionMode::QSD).gate_operations().empty())
            << n;
    }
    const Eigen::MatrixXcd u2 = veltra_test::random_unitary(2, 1);
    const std::vector<QGate> one = synthesize(u2, {3}, DecompositionMode::CSD).gate_operations();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].gate_type(), GateType::U4);
    // The single U4 has to hold the matrix with its phase, as no other gate could supply it.
    EXPECT_LT((one[0].matrix(false) - u2).cwiseAbs().maxCoeff(), 1e-12);

    const Eigen::MatrixXcd u4 = veltra_test::random_unitary(4, 2);
    const QCircuit two = synthesize(u4, {0, 1}, DecompositionMode::CSD);
    ASSERT_EQ(two.operations.size(), 1u);
    // On two qubits the mode makes no difference to the method: the result is the basis
    // decomposer's circuit, wrapped as one nested entry.
    EXPECT_TRUE(same_gates(nested(two, 0), TwoQubitBasisDecomposer::getInstance().decompose(u4, {0, 1})));

    // A bare phase on no qubit has no gate to carry it.
    Eigen::MatrixXcd phase(1, 1);
    phase(0, 0) = std::polar(1.0, 0.3);
    EXPECT_TRUE(synthesize(phase, {}, DecompositionMode::QSD).operations.empty());
}

TEST(QSDecomposition, TwoQubitGateCountsOfTheBasicConstruction) {
    struct Case { size_t n, most; };
    // The bounds fit a recursion with four blocks one qubit smaller and three multiplexed
    // rotations of 2^(n-1) CNOTs, starting from 3 CNOTs on two qubits: 4 * 3 + 3 * 4 = 24, then 4
    // * 24 + 3 * 8 = 120.
    for (const Case& c : {Case{3, 24}, Case{4, 120}}) {
        const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << c.n, 7);
        std::vector<size_t> qubits;
        for (size_t q = 0; q < c.n; ++q) qubits.push_back(q);
        EXPECT_LE(two_qubit_gates(synthesize(u, qubits, DecompositionMode::QSD)), c.most) << c.n;
    }
}

TEST(QSDecomposition, BlockDiagonalInputSkipsTheSplit) {
    // The first block acts when qubit 2, the highest index bit, is 0, and the second when it is 1.
    // No cosine-sine split is needed for this form.
    const Eigen::MatrixXcd u = direct_sum(veltra_test::random_unitary(4, 3), veltra_test::random_unitary(4, 4));
    const QCircuit circuit = synthesize(u, {0, 1, 2}, DecompositionMode::QSD);
    // The result is the Shannon step itself: W, the multiplexed RZ, V.
    ASSERT_EQ(circuit.operations.size(), 3u);
    for (const auto& op : nested(circuit, 1).gate_operations())
        EXPECT_TRUE(op.gate_type() == GateType::RZ || op.gate_type() == GateType::CNOT);
    EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, 3), u), 1e-10);
}

TEST(QSDecomposition, ShannonStepOnSelfAdjointProducts) {
    QSDecomposition qsd{DecompositionMode::QSD, &TwoQubitBasisDecomposer::getInstance()};
    const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(4, 4);
    struct Case { Eigen::MatrixXcd u1; double angle; };
    for (const Case& c : {Case{id, 0.0}, Case{-id, -M_PI}}) {
        const QCircuit step = qsd._qs_demultiplex({c.u1, id}, {0, 1, 2});
        ASSERT_EQ(step.operations.size(), 3u);
        // The multiplexed RZ with every angle equal: only its first Gray-code
        // rotation survives, with that angle.
        std::vector<double> rotations;
        for (const QGate& g : nested(step, 1).gate_operations())
            if (g.gate_type() == GateType::RZ) rotations.push_back(g.parameters()[0]);
        // A rotation by zero is left out altogether, so equal blocks leave no RZ.
        if (c.angle == 0.0) {
            EXPECT_TRUE(rotations.empty());
        } else {
            ASSERT_EQ(rotations.size(), 1u);
            EXPECT_NEAR(rotations[0], c.angle, 1e-12);
        }
        EXPECT_LT(distance_up_to_phase(circuit_unitary(step, 3), direct_sum(c.u1, id)), 1e-12);
    }
    // One block is too few and three are too many. The trailing blank belongs to the message.
    EXPECT_EQ(error_of([&] { qsd._qs_demultiplex({id}, {0, 1, 2}); }), "um_vec size != 2 ");
    EXPECT_EQ(error_of([&] { qsd._qs_demultiplex({id, id, id}, {0, 1, 2}); }), "um_vec size != 2 ");
}

TEST(QSDecomposition, RefusalsInOrder) {
    const Eigen::MatrixXcd u8 = veltra_test::random_unitary(8, 9);
    const auto mode1 = static_cast<DecompositionMode>(1);
    struct Case { std::function<void()> call; const char* message; };
    // A case with several faults shows which check comes first: the first one has a bad mode, a
    // repeated qubit and a wrong size, and the mode is reported. Its matrix is uninitialised, so
    // the outcome must not depend on the entries. The 4x2 matrix fits two qubits by its rows and
    // is refused as not unitary.
    const std::vector<Case> cases = {
        {[&] { synthesize(Eigen::MatrixXcd(6, 6), {0, 0}, mode1); }, "supports qsd or csd"},
        {[&] { synthesize(u8, {1, 2, 1}, DecompositionMode::QSD); }, "input repeated qubits, need check"},
        {[&] { synthesize(u8, {0, 1}, DecompositionMode::QSD); }, "matrix dim not matching qubits size"},
        {[&] { synthesize(Eigen::MatrixXcd::Identity(6, 6), {0, 1}, DecompositionMode::QSD); },
         "matrix dim need 2**qnum"},
        {[&] { synthesize(Eigen::MatrixXcd::Identity(4, 2), {0, 1}, DecompositionMode::QSD); },
         "is not a unitary matrix"},
        {[&] { synthesize(2.0 * Eigen::MatrixXcd::Identity(4, 4), {0, 1}, DecompositionMode::CSD); },
         "is not a unitary matrix"},
        {[&] { synthesize(Eigen::MatrixXcd(0, 0), {}, DecompositionMode::QSD); }, "matrix dim not matching qubits size"},
        {[&] { synthesize(Eigen::MatrixXcd(0, 0), {0, 1}, DecompositionMode::CSD); },
         "matrix dim not matching qubits size"},
    };
    // The calls are stored as lambdas and run here, so a refusal is caught by error_of and not
    // thrown while the table is built.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.message);
}

TEST(QSDecomposition, EmptyBlockListIsRefusedInCsdMode) {
    QSDecomposition qsd{DecompositionMode::CSD, &TwoQubitBasisDecomposer::getInstance()};
    EXPECT_EQ(error_of([&] { qsd._demultiplex({}, {0, 1}); }), "_demultiplex: no block to demultiplex");
    // The message names _demultiplex although the call is to _cs_demultiplex; both entry points
    // refuse an empty list with the same text.
    EXPECT_EQ(error_of([&] { qsd._cs_demultiplex({}, {0, 1}); }), "_demultiplex: no block to demultiplex");
    const Eigen::MatrixXcd one = Eigen::MatrixXcd::Identity(1, 1);
    // Splitting halves the rows of a block, which a 1x1 block does not allow.
    EXPECT_EQ(error_of([&] { qsd._demultiplex({one, one}, {0}); }), "_demultiplex: blocks of 1 rows cannot be split");
}

TEST(CosineSineDecomposition, ReconstructsWithOrderedAngles) {
    QSDecomposition qsd{DecompositionMode::CSD, &TwoQubitBasisDecomposer::getInstance()};
    for (unsigned seed : {1u, 2u, 3u}) {
        const Eigen::MatrixXcd u = veltra_test::random_unitary(8, seed);
        // The four factors are passed in already sized to half of u, while theta starts empty and
        // must come back with one angle per row of a block.
        Eigen::MatrixXcd L0(4, 4), L1(4, 4), R0(4, 4), R1(4, 4);
        std::vector<double> theta;
        qsd._cosine_sine_decomposition(u, L0, L1, theta, R0, R1);
        ASSERT_EQ(theta.size(), 4u);
        Eigen::MatrixXcd core(8, 8);
        Eigen::MatrixXcd c = Eigen::MatrixXcd::Zero(4, 4), s = Eigen::MatrixXcd::Zero(4, 4);
        for (size_t i = 0; i < 4; ++i) {
            // Between 0 and pi/2 both sine and cosine are non-negative, so any sign or phase has
            // to sit in the four unitary factors.
            EXPECT_GE(theta[i], 0.0);
            EXPECT_LE(theta[i], M_PI / 2);
            // Growing cosines mean falling angles. The 1e-12 leaves room for rounding when two
            // neighbours are nearly equal.
            if (i > 0) EXPECT_LE(std::cos(theta[i - 1]), std::cos(theta[i]) + 1e-12) << "cosines increase";
            c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) = std::cos(theta[i]);
            s(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(i)) = std::sin(theta[i]);
        }
        // The minus sign sits in the upper right, so that block of u is -L0 S R1 and the
        // lower-right one is L1 C R1.
        core << c, -s, s, c;
        for (const Eigen::MatrixXcd* f : {&L0, &L1, &R0, &R1}) EXPECT_TRUE(f->isUnitary(1e-10)) << seed;
        EXPECT_LT((direct_sum(L0, L1) * core * direct_sum(R0, R1) - u).cwiseAbs().maxCoeff(), 1e-10) << seed;
    }
}

TEST(CosineSineDecomposition, IdentitySwapAndEqualWeights) {
    QSDecomposition qsd{DecompositionMode::CSD, &TwoQubitBasisDecomposer::getInstance()};
    const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(4, 4);
    const Eigen::MatrixXcd z = Eigen::MatrixXcd::Zero(4, 4);
    Eigen::MatrixXcd L0(4, 4), L1(4, 4), R0(4, 4), R1(4, 4);
    std::vector<double> theta;

    // A block-diagonal input: C = I, S = 0, L1 = I and R1 = u11.
    const Eigen::MatrixXcd u11 = veltra_test::random_unitary(4, 12);
    qsd._cosine_sine_decomposition(direct_sum(id, u11), L0, L1, theta, R0, R1);
    // Compared exactly: cosines of a block-diagonal input must give angles of precisely zero, with
    // no rounding residue.
    EXPECT_EQ(theta, std::vector<double>(4, 0.0));
    EXPECT_LT((L1 - id).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_LT((R1 - u11).cwiseAbs().maxCoeff(), 1e-15);

    // The block swap: C = 0, S = I, every row of R1 from the upper-right block.
    Eigen::MatrixXcd swap(8, 8);
    swap << z, id, id, z;
    // The angle list is emptied before each reuse, so the checks below see the angles of one call.
    theta.clear();
    qsd._cosine_sine_decomposition(swap, L0, L1, theta, R0, R1);
    for (double t : theta) EXPECT_NEAR(t, M_PI / 2, 1e-15);
    EXPECT_LT((-L0 * R1 - id).cwiseAbs().maxCoeff(), 1e-14);

    // s = c exactly: the row comes from the lower-right block. The blocks
    // here disagree by 0.5% (within the 0.01 check), which shows the source.
    const double h = std::sqrt(0.5);
    Eigen::MatrixXcd tie(2, 2);
    tie << h, -h, h, h * 1.005;
    Eigen::MatrixXcd l0(1, 1), l1(1, 1), r0(1, 1), r1(1, 1);
    theta.clear();
    qsd._cosine_sine_decomposition(tie, l0, l1, theta, r0, r1);
    ASSERT_EQ(theta.size(), 1u);
    EXPECT_EQ(theta[0], M_PI / 4);
    // The lower-right entry 1.005 h divided by the cosine h gives 1.005. A row taken from the
    // upper-right block would have modulus 1.
    EXPECT_NEAR(std::abs(r1(0, 0)), 1.005, 1e-12);

    veltra_test::CaptureStderr capture;
    Eigen::MatrixXcd broken(2, 2);
    // The lower-right entry gives R1 a modulus of 0.9 / 0.707, about 1.27. The upper-right block
    // would then be rebuilt with modulus 0.9 instead of 0.707, an error of about 0.19, far above
    // 0.01.
    broken << h, -h, h, 0.9;
    theta.clear();
    EXPECT_EQ(error_of([&] { qsd._cosine_sine_decomposition(broken, l0, l1, theta, r0, r1); }), "csd fail!");
    EXPECT_NE(capture.text().find(" _cosine_sine_decomposition csd fail!\n"), std::string::npos) << capture.text();
}

TEST(CosineSineDecomposition, CsdModeNestingOnThreeQubits) {
    const Eigen::MatrixXcd u = veltra_test::random_unitary(8, 21);
    const QCircuit circuit = synthesize(u, {0, 1, 2}, DecompositionMode::CSD);
    // The top split is on qubit 2. Entries 0 and 2 hold the right and left pairs of 4x4 blocks,
    // which are split again on qubit 1, leaving 2x2 blocks on qubit 0.
    ASSERT_EQ(circuit.operations.size(), 3u);
    for (size_t side : {0, 2}) {
        // _cs_demultiplex of two 4x4 blocks: right list, RY core, left list.
        const QCircuit& demux = nested(circuit, side);
        ASSERT_EQ(demux.operations.size(), 3u);
        for (const QGate& g : nested(demux, 1).gate_operations()) {
            EXPECT_EQ(g.qubits().back(), 1u) << "the RY core acts on q1";
            if (g.gate_type() == GateType::CNOT) EXPECT_NE(g.qubits()[0], 1u);
        }
        std::vector<size_t> ry_controls;
        for (const QGate& g : nested(demux, 1).gate_operations())
            if (g.gate_type() == GateType::CNOT) ry_controls.push_back(g.qubits()[0]);
        // Two control qubits mean four angles and a CNOT after each. The controls follow a closed
        // Gray-code cycle, so each control occurs twice and its flips of the target cancel.
        EXPECT_EQ(ry_controls, (std::vector<size_t>{0, 2, 0, 2}));
        for (size_t outer : {0, 2}) {
            std::vector<size_t> uc_controls;
            for (const QGate& g : nested(demux, outer).gate_operations()) {
                if (g.gate_type() == GateType::U4) EXPECT_EQ(g.qubits(), (std::vector<size_t>{0}));
                // Keeps CNOTs that target qubit 0, because the trailing diagonal brings CNOTs of
                // its own.
                if (g.gate_type() == GateType::CNOT && g.qubits()[1] == 0) uc_controls.push_back(g.qubits()[0]);
            }
            // The uniformly controlled gate's own CNOTs come first, then its diagonal's.
            ASSERT_GE(uc_controls.size(), 3u);
            // Four 2x2 gates selected by qubits 1 and 2 need a CNOT between neighbours, three in
            // all, in Gray-code order.
            EXPECT_EQ(std::vector<size_t>(uc_controls.begin(), uc_controls.begin() + 3), (std::vector<size_t>{1, 2, 1}));
        }
    }
    EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, 3), u), 1e-10);
}
