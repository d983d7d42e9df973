/*
 * Compares the library's gate matrices with independently built textbook ones. get_unitary_matrix
 * gives a kind's canonical matrix from its parameters alone, while get_unitary_matrix_order also
 * reads the gate's targets and rearranges the matrix so that the lowest qubit is the lowest index
 * bit. The loops are driven by gate_kind_table, whose matrix flag decides whether a kind is
 * compared or must be refused. Small hand-written matrices at the end pin the bit order without
 * help from the embedding functions.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrix.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "GateTestHelpers.h"
#include "TextbookGates.h"

using namespace Veltra3;
using gate_test::near;

namespace {

// Returns a pointer into the table held by textbook::kinds(), or null when the name has no entry.
// Callers assert on null before they dereference it.
const textbook::Kind* textbook_kind(const GateKindInfo& k) {
    const auto it = textbook::kinds().find(std::string(k.name));
    return it == textbook::kinds().end() ? nullptr : &it->second;
}

}  // namespace

// Runs in both directions: a table kind with a matrix must have a textbook form, and a textbook
// name must map to a kind flagged with a matrix. The second loop indexes the table by kind number,
// so a table entry has to sit at its own number.
TEST(GateUnitaryMatrix, EveryKindMatchesItsTextbookForm) {
    for (const auto& k : gate_kind_table) {
        if (!k.matrix) continue;
        const auto* ref = textbook_kind(k);
        ASSERT_NE(ref, nullptr) << "no textbook form for " << k.name;
        ASSERT_GE(k.qubits, 1) << k.name;
        for (const auto& p : gate_test::angle_sets(k.params)) {
            const Eigen::MatrixXcd m = get_unitary_matrix(static_cast<GateType>(k.number), p);
            EXPECT_EQ(m.rows(), 1 << k.qubits) << k.name;
            // Kinds without parameters yield an empty p, so the failure text prints 0 rather than
            // read p[0].
            EXPECT_TRUE(near(m, textbook::canonical(*ref, p))) << k.name << " p0=" << (p.empty() ? 0.0 : p[0]);
        }
    }
    // The kinds with a textbook form and the kinds with a matrix are the same set.
    for (const auto& [name, kind] : textbook::kinds())
        EXPECT_TRUE(gate_kind_table[static_cast<size_t>(gate_name_to_type.at(name))].matrix) << name;
}

// A tolerance of 0 asks for equality to the last bit, so this test notices a constant that is
// recomputed another way even when the change is only rounding.
TEST(GateUnitaryMatrix, FixedValuesAndAliases) {
    const auto& c = get_const_unitary_data();
    // T carries sin(pi/4) as a double, one ulp below the other entries.
    EXPECT_EQ(c.T(1, 1), std::complex<double>(0.7071067811865476, 0.7071067811865475));
    EXPECT_EQ(c.T_DAGGER(1, 1), std::complex<double>(0.7071067811865476, -0.7071067811865475));
    EXPECT_EQ(c.H(0, 0), std::complex<double>(0.7071067811865476, 0));
    EXPECT_TRUE(near(c.S_DAGGER, c.S.adjoint(), 0));
    // The diagonal is 1, 1, 1, 0: only index 3, where both bits are set, is projected out.
    EXPECT_TRUE(near(GateUnitaryMatrix::P00(), Eigen::Vector4cd(1, 1, 1, 0).asDiagonal().toDenseMatrix(), 0));
    // Comparing addresses shows that the accessor hands out the shared constant and not a copy.
    EXPECT_EQ(&GateUnitaryMatrix::TOFFOLI(), &c.TOFFOLI);
    for (double x : {0.3, -2.0, 7.5}) {
        EXPECT_TRUE(near(GateUnitaryMatrix::P(x), GateUnitaryMatrix::U1(x), 0));
        // U2 is U3 with its first angle fixed at pi/2, written here as the literal double.
        EXPECT_TRUE(near(GateUnitaryMatrix::U2(x, 1.1), GateUnitaryMatrix::U3(1.5707963267948966, x, 1.1), 0));
    }
    // Entry k holds k with two bits exchanged. In swap_4 that turns 1 (01) into 2 (10); in
    // swap_bits_0_2 it turns 3 (011) into 6 (110) and leaves 2 (010) alone.
    EXPECT_EQ(SingletonPermutation::get_instance().swap_4, (std::vector<std::int32_t>{0, 2, 1, 3}));
    EXPECT_EQ(SingletonPermutation::get_instance().swap_bits_0_2, (std::vector<std::int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
}

TEST(GateUnitaryMatrix, KindsWithoutMatrixAreRefused) {
    // These two are tried in addition to the kinds that the table flags as having no matrix.
    std::vector<int> kinds = {59, -1};
    for (const auto& k : gate_kind_table)
        if (!k.matrix) kinds.push_back(k.number);
    // ORACLE must be in the list: its matrix belongs to the single gate, so the kind number alone
    // cannot produce one. The assertion keeps the loop from silently losing that case.
    ASSERT_NE(std::find(kinds.begin(), kinds.end(), static_cast<int>(GateType::ORACLE)), kinds.end());
    for (int kind : kinds) {
        const std::string message = "invalid gate type : " + std::to_string(kind);
        gate_test::expect_refusal([&] { get_unitary_matrix(static_cast<GateType>(kind), {1, 2, 3, 4}); }, message,
                                  "GateUnitaryMatrix.cpp", "get_unitary_matrix");
        // An ORACLE gate does have an ordered form, taken from its own matrix and tested below.
        // Numbers outside the table are tried on get_unitary_matrix alone.
        if (kind == GateType::ORACLE || kind < 0 || kind >= GATE_TYPE_COUNT) continue;
        // Built through setters because the QGate constructor throws for kinds without a name. Two
        // targets and four parameters are supplied so that the refusal concerns the kind and not a
        // short list.
        QGate gate;
        gate.set_gate_type(static_cast<GateType>(kind));
        gate.set_target_qubits({0, 1});
        gate_test::expect_refusal([&] { get_unitary_matrix_order(gate, {1, 2, 3, 4}); }, message,
                                  "GateUnitaryMatrix.cpp", "get_unitary_matrix_order");
    }
    // Too few parameters or targets would read past the list; these refusals
    // write no error-stream line.
    gate_test::expect_refusal([] { get_unitary_matrix(GateType::U4, {1, 2}); }, "gate U4 takes 4 parameters, got 2");
    gate_test::expect_refusal([] { get_unitary_matrix_order(QGate(GateType::SWAP, {3}, {}), {}); },
                              "gate SWAP needs 2 targets, has 1");
}

// The ascending-order matrix, placed on the sorted targets, must act as the
// textbook gate on the targets in their given roles.
TEST(GateUnitaryMatrix, AscendingOrderActsOnTheRightQubits) {
    // Covers neighbours, gaps and both directions. No qubit exceeds 3, which is why four qubits
    // are enough for the embeddings.
    const std::vector<std::vector<size_t>> pairs = {{0, 1}, {1, 0}, {3, 1}, {1, 3}, {0, 2}};
    const std::vector<std::vector<size_t>> triples = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0},
                                                      {2, 0, 1}, {2, 1, 0}, {3, 0, 2}};
    for (const auto& k : gate_kind_table) {
        // A single target has no order to rearrange, so one-qubit kinds are left out.
        if (!k.matrix || k.qubits < 2) continue;
        const auto* ref = textbook_kind(k);
        ASSERT_NE(ref, nullptr) << k.name;
        for (const auto& targets : k.qubits == 2 ? pairs : triples) {
            for (const auto& p : gate_test::angle_sets(k.params, 11)) {
                const QGate gate(static_cast<GateType>(k.number), targets, p);
                const Eigen::MatrixXcd ordered = get_unitary_matrix_order(gate, p);
                // For targets {3, 1} the ordered matrix has qubit 1 as bit 0 and qubit 3 as bit 1,
                // so it is embedded on {1, 3}. The reference receives the unsorted list because
                // there the position decides the role.
                EXPECT_TRUE(near(veltra_test::embed(ordered, gate_test::sorted(targets), 4),
                                 textbook::full(*ref, p, targets, {}, 4)))
                    << k.name << " on " << targets[0] << "," << targets[1];
            }
        }
    }
}

TEST(GateUnitaryMatrix, OracleInAscendingOrder) {
    const std::vector<std::vector<size_t>> orders = {{0, 1}, {1, 0}, {2, 0}, {0, 1, 2}, {2, 0, 1}, {1, 3, 0}};
    unsigned seed = 1;
    for (const auto& targets : orders) {
        const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << targets.size(), seed++);
        const QGate gate = QOracle(targets, u);
        const Eigen::MatrixXcd ordered = get_unitary_matrix_order(gate, {});
        // The first listed target is the lowest bit of u. CNOT and TOFFOLI differ: their canonical
        // matrices have the first listed qubit as the highest bit.
        EXPECT_TRUE(near(veltra_test::embed(ordered, gate_test::sorted(targets), 4), veltra_test::embed(u, targets, 4)))
            << targets.size() << " targets, first " << targets[0];
    }
}

TEST(GateUnitaryMatrix, KnownOrderedForms) {
    Eigen::MatrixXcd cnot_low(4, 4);
    // Control on bit 0 and target on bit 1: indices 1 (01) and 3 (11) trade places, 0 and 2 stay.
    cnot_low << 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0;
    EXPECT_TRUE(near(get_unitary_matrix_order(CNOT(0, 1), {}), cnot_low, 0));
    EXPECT_TRUE(near(get_unitary_matrix_order(CNOT(1, 0), {}), GateUnitaryMatrix::CNOT(), 0));
    EXPECT_TRUE(near(get_unitary_matrix(GateType::CNOT, {}), GateUnitaryMatrix::CNOT(), 0));

    Eigen::MatrixXcd rzx = GateUnitaryMatrix::RZX(0.7);
    // The canonical RZX matrix already fits ascending targets, whereas the canonical CNOT fits the
    // descending pair (1, 0).
    EXPECT_TRUE(near(get_unitary_matrix_order(RZX(1, 3, 0.7), {0.7}), rzx, 0));
    // Indices 1 and 2 differ by an exchange of the two bits. Rows and columns must both move;
    // moving only one would give a different operator, not the same one relabelled.
    rzx.row(1).swap(rzx.row(2));
    rzx.col(1).swap(rzx.col(2));
    EXPECT_TRUE(near(get_unitary_matrix_order(RZX(3, 1, 0.7), {0.7}), rzx, 0));

    // TOFFOLI lists its controls first and its target last. In ascending
    // order, controls 0, 1 and target 2 exchange indices 3 and 7; controls
    // 2, 0 and target 1 exchange 5 and 7.
    auto exchange = [](Eigen::Index a, Eigen::Index b) {
        Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(8, 8);
        m(a, a) = m(b, b) = 0;
        m(a, b) = m(b, a) = 1;
        return m;
    };
    EXPECT_TRUE(near(get_unitary_matrix_order(QGate(GateType::TOFFOLI, {0, 1, 2}, {}), {}), exchange(3, 7), 0));
    EXPECT_TRUE(near(get_unitary_matrix_order(QGate(GateType::TOFFOLI, {2, 0, 1}, {}), {}), exchange(5, 7), 0));
    // Controls 2 and 1 with target 0 flip bit 0 when bits 1 and 2 are set, so 6 and 7 trade
    // places, which is also the canonical form.
    EXPECT_TRUE(near(get_unitary_matrix_order(QGate(GateType::TOFFOLI, {2, 1, 0}, {}), {}), exchange(6, 7), 0));
    EXPECT_TRUE(near(get_unitary_matrix(GateType::TOFFOLI, {}), exchange(6, 7), 0));
}
