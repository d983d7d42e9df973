/*
 * Checks that two-qubit unitaries are rewritten as CZ gates with single-qubit gates around them,
 * using no more CZ gates than the target's class needs. A target matrix goes to the shared
 * decomposer, the returned circuit is multiplied back into a matrix, and the two are compared
 * entry by entry, so a wrong global phase fails just as a wrong gate does. Other tests go beneath
 * the circuit to the coordinates, the constant tables and the factor lists from which it is
 * assembled. The last one compares results from eight threads with a serial run on the same
 * instance.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "TwoQubitTestMatrices.h"

using namespace Veltra3;
using namespace two_qubit_test;

namespace {

// Returns a reference to the one shared instance, so the tests also show that earlier calls leave
// nothing behind that changes later results.
const TwoQubitBasisDecomposer& decomposer() { return TwoQubitBasisDecomposer::getInstance(); }

struct GateCounts {
    int cz = 0, u4 = 0, other = 0;
};
// Sorts the gates in one pass. Whatever is neither CZ nor U4 lands in other, which
// expect_reproduced requires to be zero.
GateCounts count_gates(const QCircuit& circuit) {
    GateCounts n;
    for (const auto& g : circuit.gate_operations()) {
        if (g.gate_type() == GateType::CZ) ++n.cz;
        else if (g.gate_type() == GateType::U4) ++n.u4;
        else ++n.other;
    }
    return n;
}

// Decomposes on qubits (0, 1) and checks the circuit against the target
// entry by entry, global phase included.
GateCounts expect_reproduced(const Eigen::Matrix4cd& target, const std::string& what, double tolerance = 1e-12) {
    // qubits[0] = 0 is the low bit of the matrix index, so the circuit matrix can be compared with
    // the target without permuting rows.
    const QCircuit circuit = decomposer().decompose(target, {0, 1});
    EXPECT_LT(max_entry_error(circuit_unitary(circuit, 2), target), tolerance) << what;
    const GateCounts n = count_gates(circuit);
    EXPECT_EQ(n.other, 0) << what;
    // With k CZ gates there are k + 1 layers of two single-qubit factors, hence at most 2k + 2 U4
    // gates: 2 for a local target, 8 for three CZ. Fewer is fine, because factors that are the
    // identity are dropped.
    EXPECT_LE(n.u4, 2 * n.cz + 2) << what;
    return n;
}

using FactorList = TwoQubitBasisDecomposer::FactorList;

// e^(i phase) (F_(2k+1) (x) F_(2k)) CZ ... CZ (F_1 (x) F_0).
Eigen::Matrix4cd factor_product(const FactorList& f, double phase) {
    // The pair at the front of the list acts first, so it is the rightmost matrix; later layers
    // multiply from the left. Even slots belong to the low qubit, which is the right operand of
    // kron.
    Eigen::Matrix4cd u = kron(f[1], f[0]);
    for (size_t i = 2; i < f.size(); i += 2) u = kron(f[i + 1], f[i]) * cz() * u;
    return std::exp(I1 * phase) * u;
}

// Flattens a circuit to gate type, qubits and parameters, which compare with ==. Parameters are
// kept as raw doubles, so two lists are equal only if each angle matches exactly.
std::vector<std::tuple<int, std::vector<size_t>, std::vector<double>>> gate_list(const QCircuit& circuit) {
    std::vector<std::tuple<int, std::vector<size_t>, std::vector<double>>> out;
    for (const auto& g : circuit.gate_operations())
        out.emplace_back(static_cast<int>(g.gate_type()), g.qubits(), g.parameters());
    return out;
}

}  // namespace

TEST(TwoQubitBasisDecomposer, RefusesBadShapesAndQubits) {
    // Only the shapes of these matrices are used; their entries are uninitialised and must not be
    // read. Identities of the same shape are passed instead, so that the size is the only reason
    // to refuse them.
    for (const auto& m : {Eigen::MatrixXcd(2, 2), Eigen::MatrixXcd(4, 2), Eigen::MatrixXcd(8, 8)}) {
        try {
            decomposer().decompose(Eigen::MatrixXcd::Identity(m.rows(), m.cols()), {0, 1});
            ADD_FAILURE() << m.rows() << "x" << m.cols() << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Expected a 4x4 matrix for target.");
        }
        const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(m.rows(), m.cols());
        EXPECT_THROW(decomposer().weyl_coordinates(id), std::invalid_argument) << m.rows() << "x" << m.cols();
        EXPECT_THROW(decomposer().num_basis_gates(id), std::invalid_argument) << m.rows() << "x" << m.cols();
    }
    const Eigen::MatrixXcd u = cz();
    // Too few qubits and a repeated qubit are refused. A list longer than two is not an error:
    // QubitsAreTakenInTheGivenOrder passes {0, 1, 2}.
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, std::vector<size_t>{0}, std::vector<size_t>{2, 2}})
        EXPECT_THROW(decomposer().decompose(u, qubits), std::invalid_argument) << qubits.size();
}

// Non-finite or non-unitary input is refused rather than synthesised into garbage.
TEST(TwoQubitBasisDecomposer, RefusesMatricesWithoutAWeylDecomposition) {
    Eigen::MatrixXcd nan_entry = Eigen::MatrixXcd::Identity(4, 4);
    nan_entry(1, 2) = std::numeric_limits<double>::quiet_NaN();
    Eigen::MatrixXcd not_unitary = veltra_test::random_unitary(4, 31);
    not_unitary(3, 0) += 0.4;
    // Bad values raise runtime_error while bad shapes raise invalid_argument. Neither type derives
    // from the other, so callers can tell the two cases apart.
    for (const auto& m : {nan_entry, not_unitary})
        EXPECT_THROW(decomposer().decompose(m, {0, 1}), std::runtime_error);
}

TEST(TwoQubitBasisDecomposer, HaarRandomUnitariesWithThreeCz) {
    for (unsigned seed = 0; seed < 1000; ++seed) {
        const Eigen::Matrix4cd u = veltra_test::random_unitary(4, seed + 5000);
        const GateCounts n = expect_reproduced(u, "seed " + std::to_string(seed));
        // Two CZ gates suffice only when the third Weyl coordinate is zero, which a Haar-random
        // matrix meets with probability zero, so three is expected for each seed.
        EXPECT_EQ(n.cz, 3) << seed;
        EXPECT_EQ(decomposer().num_basis_gates(u), 3) << seed;
        const auto [a, b, c] = decomposer().weyl_coordinates(u);
        // The chamber is pi/4 >= a >= b >= |c|. The 1e-13 slack absorbs rounding for points that
        // lie on a face.
        EXPECT_LE(a, pi / 4 + 1e-13) << seed;
        EXPECT_GE(a + 1e-13, b) << seed;
        EXPECT_GE(b + 1e-13, std::abs(c)) << seed;
    }
}

TEST(TwoQubitBasisDecomposer, CzCountByClass) {
    // The count depends on the Weyl coordinates alone: none for (0, 0, 0), one for (pi/4, 0, 0),
    // two for any other point with c = 0, and three otherwise. So RZZ(0.3) needs two although it
    // is a weaker interaction than CZ, and Ud(0.3, 0.3, 0.3) needs three.
    struct Case { const char* name; Eigen::Matrix4cd gate; int count; };
    const double q = pi / 4;
    const Case cases[] = {
        {"identity", Eigen::Matrix4cd::Identity(), 0},
        {"CNOT", cnot_control_high(), 1},
        {"CNOT control low", cnot_control_low(), 1},
        {"CZ", cz(), 1},
        {"MS", ms(), 1},
        {"iSWAP", iswap(), 2},
        {"sqrt iSWAP", sqiswap(), 2},
        {"RZZ(0.3)", rzz(0.3), 2},
        {"CRZ(0.8)", crz(0.8), 2},
        {"CRZ(-2.5)", crz(-2.5), 2},
        {"SWAP", swap(), 3},
        {"Ud(pi/4, pi/4, -pi/4)", canonical(q, q, -q), 3},
        {"partial SWAP", canonical(0.3, 0.3, 0.3), 3},
        {"fSim", canonical(0.6, 0.3, -0.3), 3},
        {"Haar", veltra_test::random_unitary(4, 77), 3},
    };
    for (const auto& c : cases) {
        for (unsigned seed : {0u, 10u, 20u}) {
            const std::string what = std::string(c.name) + " seed " + std::to_string(seed);
            // Local gates on either side leave the coordinates alone, so the count must stay that
            // of the bare gate.
            const Eigen::Matrix4cd u = dressed(c.gate, seed);
            EXPECT_EQ(expect_reproduced(u, what).cz, c.count) << what;
            EXPECT_EQ(decomposer().num_basis_gates(u), c.count) << what;
        }
        // The bare gate is tried as well, because its exact zeros and repeated entries are lost
        // once random local gates are multiplied in.
        EXPECT_EQ(expect_reproduced(c.gate, c.name).cz, c.count) << c.name << " undressed";
    }
}

TEST(TwoQubitBasisDecomposer, WeylCoordinatesOfTextbookGates) {
    struct Case { const char* name; Eigen::Matrix4cd gate; std::array<double, 3> expected; };
    const double q = pi / 4;
    const Case cases[] = {
        {"identity", Eigen::Matrix4cd::Identity(), {0, 0, 0}},
        {"CZ", cz(), {q, 0, 0}},
        {"CNOT", cnot_control_high(), {q, 0, 0}},
        {"iSWAP", iswap(), {q, q, 0}},
        {"SWAP", swap(), {q, q, q}},
        {"Ud(0.3, 0.2, -0.1)", canonical(0.3, 0.2, -0.1), {0.3, 0.2, -0.1}},
        {"dressed Ud(0.3, 0.2, -0.1)", dressed(canonical(0.3, 0.2, -0.1), 4), {0.3, 0.2, -0.1}},
    };
    for (const auto& c : cases) {
        const auto w = decomposer().weyl_coordinates(c.gate);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], c.expected[k], 1e-12) << c.name << " coordinate " << k;
    }
    // Matched by position to the first five cases above, so inserting or reordering cases there
    // means changing this list too.
    const int expected_counts[] = {0, 1, 1, 2, 3};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(decomposer().num_basis_gates(cases[i].gate), expected_counts[i]) << cases[i].name;
}

// Factors equal to e^(i t) I are left out; their phase must stay in the circuit.
TEST(TwoQubitBasisDecomposer, LeftOutFactorsKeepTheirPhase) {
    const Eigen::Matrix4cd id = Eigen::Matrix4cd::Identity();
    // Only here can the circuit be empty: there is neither a gate nor a phase to carry.
    EXPECT_TRUE(decomposer().decompose(Eigen::MatrixXcd(id), {0, 1}).gate_operations().empty());

    // max_u4 is an upper bound, in places tighter than the one in expect_reproduced. A bare phase
    // needs one U4 to hold it, where the general bound for zero CZ would allow two; plain CZ may
    // use 2 of the 4 slots.
    struct Case { const char* name; Eigen::Matrix4cd u; int max_u4; };
    const Case cases[] = {
        {"global phase only", std::exp(I1 * 0.7) * id, 1},
        {"-I", -id, 1},
        {"phase times R on the first qubit", std::exp(I1 * 0.4) * kron(pauli('I'), random_local(3)), 1},
        {"phase times L on the second qubit", std::exp(I1 * -1.3) * kron(random_local(4), pauli('I')), 1},
        {"phase times CZ", std::exp(I1 * 0.9) * cz(), 4},
        {"CZ", cz(), 2},
        {"phase times iSWAP", std::exp(I1 * 2.1) * iswap(), 6},
        {"phase times SWAP", std::exp(I1 * -0.5) * swap(), 8},
        {"phase times CNOT", std::exp(I1 * 1.7) * cnot_control_high(), 4},
    };
    for (const auto& c : cases) {
        // The entrywise comparison is what catches a lost phase: an empty circuit for -I would be
        // off by 2 on the diagonal.
        const GateCounts n = expect_reproduced(c.u, c.name);
        EXPECT_LE(n.u4, c.max_u4) << c.name;
    }
}

TEST(TwoQubitBasisDecomposer, QubitsAreTakenInTheGivenOrder) {
    const Eigen::Matrix4cd u = veltra_test::random_unitary(4, 21);
    const Eigen::MatrixXcd target = u;
    // qubits[0] is bit 0 of the matrix index wherever it sits in the register.
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{1, 0}, std::vector<size_t>{2, 0},
                                              std::vector<size_t>{0, 2}, std::vector<size_t>{0, 1, 2}}) {
        // The three-qubit register leaves a spare qubit. For {2, 0}, qubit 2 supplies bit 0 of the
        // matrix index and qubit 0 supplies bit 1; for {0, 1, 2} the third entry is ignored.
        const QCircuit circuit = decomposer().decompose(target, qubits);
        const std::vector<size_t> pair = {qubits[0], qubits[1]};
        EXPECT_LT(max_entry_error(circuit_unitary(circuit, 3), veltra_test::embed(target, pair, 3)), 1e-12)
            << qubits[0] << "," << qubits[1];
        // The matrix comparison would miss gates that cancel on the spare qubit, so the qubits of
        // each gate are checked too.
        for (const auto& g : circuit.gate_operations())
            for (size_t q : g.qubits()) EXPECT_TRUE(q == qubits[0] || q == qubits[1]);
    }
}

TEST(TwoQubitBasisDecomposer, BasisAndFixedTables) {
    const auto& d = decomposer();
    EXPECT_NEAR(d.basis.a, pi / 4, 1e-15);
    // Exact zeros, not near ones: CZ lies in a family whose b and c are snapped to 0.
    EXPECT_EQ(d.basis.b, 0.0);
    EXPECT_EQ(d.basis.c, 0.0);
    EXPECT_TRUE(d.supercontrolled);

    const double s = 0.7071067811865475;
    const auto C = TwoQubitBasisDecomposer::fixed_matrices(0.0);
    Eigen::Matrix2cd c5, c8, c10;
    c5 << s * (1.0 + I1), 0, 0, s * (1.0 - I1);
    c8 << 0, 1, -1, 0;
    c10 << I1, 0, 0, -I1;
    // Tables count from C1 but the array from 0, so C[4] is C5. Doubles near 0.707 are about
    // 1.1e-16 apart, so this bound leaves no room for even one step of rounding in those entries.
    EXPECT_LT(max_entry_error(C[4], c5), 1e-16);
    EXPECT_LT(max_entry_error(C[7], c8), 1e-16);
    EXPECT_LT(max_entry_error(C[9], c10), 1e-16);
    for (int k = 0; k < 11; ++k)
        EXPECT_LT(max_entry_error(C[k] * C[k].adjoint(), Eigen::Matrix2cd::Identity()), 1e-15) << "C" << k + 1;

    // Entries that the two tables share hold equal values.
    EXPECT_EQ(d.t3_2lb, d.t2_1lb);
    EXPECT_EQ(d.t3_2rb, d.t2_1rb);
    EXPECT_EQ(d.t3_3l, d.t2_2l);
    EXPECT_EQ(d.t3_3r, d.t2_2r);
}

// The factor lists reproduce the target with phase T.phase - k B.phase, and
// the two-CZ list with an extra pi; the count is the first best fidelity.
TEST(TwoQubitBasisDecomposer, FactorListsAndAssemblyPhase) {
    const auto& d = decomposer();
    struct Case { const char* name; Eigen::Matrix4cd u; int k; };
    const Case cases[] = {
        {"local", kron(random_local(1), random_local(2)), 0},
        {"CZ class", dressed(cz(), 5), 1},
        {"iSWAP class", dressed(iswap(), 6), 2},
        {"RZZ class", dressed(rzz(1.1), 7), 2},
        {"Haar", veltra_test::random_unitary(4, 8), 3},
    };
    for (const auto& c : cases) {
        const TwoQubitWeylDecomposition T(c.u, 1e-15);
        const auto tr = d.traces(T);
        // Entry k is the overlap with the best k-CZ circuit, at most 4 for a 4x4 unitary. Three CZ
        // always reach 4, while two reach 4 cos(c): 4 when c = 0, but about 3.82 for c = 0.3.
        EXPECT_EQ(tr[3], cd(4.0, 0.0)) << c.name;
        EXPECT_EQ(tr[2], cd(4.0 * std::cos(T.c), 0.0)) << c.name;
        // The array index is the number of CZ gates, so lists[c.k] is the list for that case.
        const FactorList lists[] = {d.decomp0(T, 1e-15), d.decomp1(T), d.decomp2_supercontrolled(T),
                                    d.decomp3_supercontrolled(T)};
        const FactorList& f = lists[c.k];
        // This must stop the test on failure, since factor_product indexes the list in pairs.
        ASSERT_EQ(f.size(), size_t(2 * (c.k + 1))) << c.name;
        // Each CZ brings in the basis gate's own global phase, so k of them are taken off the
        // target's.
        const double phase = T.global_phase - c.k * d.basis.global_phase;
        const Eigen::Matrix4cd product = factor_product(f, phase);
        // The extra pi of the two-CZ list is a factor e^(i pi) = -1, so its product is compared
        // with -u.
        const Eigen::Matrix4cd expected = c.k == 2 ? Eigen::Matrix4cd(-c.u) : c.u;
        EXPECT_LT(max_entry_error(product, expected), 1e-12) << c.name;
        // Three CZ gates reproduce every target.
        EXPECT_LT(max_entry_error(factor_product(lists[3], T.global_phase - 3 * d.basis.global_phase), c.u), 1e-12)
            << c.name;
        // Slot 5 is the high-qubit factor of the third layer. It comes straight from the constant
        // table, whatever the target is.
        EXPECT_EQ(lists[3][5], d.t3_1l) << c.name;
        EXPECT_EQ(count_gates(d.decompose(c.u, {0, 1})).cz, c.k) << c.name;
    }
    const TwoQubitWeylDecomposition T(veltra_test::random_unitary(4, 9), 1e-15);
    // The second argument of decomp0 does not alter the factors here, even between 1e-15 and 0.5.
    const FactorList f1 = d.decomp0(T, 1e-15), f2 = d.decomp0(T, 0.5);
    EXPECT_EQ(f1[0], f2[0]);
    EXPECT_EQ(f1[1], f2[1]);
}

TEST(TwoQubitBasisDecomposer, SharedInstanceGivesIdenticalCircuitsOnThreads) {
    std::vector<Eigen::MatrixXcd> targets;
    for (unsigned seed = 0; seed < 12; ++seed) {
        // Random targets are mixed with CNOT, SWAP and iSWAP classes so that circuits with one,
        // two and three CZ gates are all produced concurrently.
        targets.push_back(veltra_test::random_unitary(4, seed + 300));
        targets.push_back(dressed(cnot_control_high(), seed));
        targets.push_back(dressed(swap(), seed));
        targets.push_back(dressed(iswap(), seed));
    }
    std::vector<decltype(gate_list(QCircuit()))> serial;
    for (const auto& t : targets) serial.push_back(gate_list(decomposer().decompose(t, {0, 1})));

    constexpr int threads = 8;
    // Sized before the threads start, so the outer vector never reallocates. Each thread appends
    // only to its own results[i], which is why no lock is needed.
    std::vector<std::vector<decltype(gate_list(QCircuit()))>> results(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            for (int rep = 0; rep < 3; ++rep)
                for (const auto& t : targets)
                    results[i].push_back(gate_list(TwoQubitBasisDecomposer::getInstance().decompose(t, {0, 1})));
        });
    // Joining comes before any result is read, and before the locals captured by reference go out
    // of scope.
    for (auto& th : pool) th.join();
    for (int i = 0; i < threads; ++i) {
        ASSERT_EQ(results[i].size(), 3 * targets.size());
        // Each thread walks the 48 targets three times, so call j used target j % 48; call 50 is
        // compared with serial[2].
        for (size_t j = 0; j < results[i].size(); ++j)
            EXPECT_EQ(results[i][j], serial[j % targets.size()]) << "thread " << i << " call " << j;
    }
}
