/*
 * Checks the one-letter Pauli type and the packed key against hand-worked values. Letter products
 * are held against 2 x 2 matrices, so the code numbering and the phase are tested together. The
 * key tests read the raw words, where each qubit takes two bits and 32 qubits fill a word, and
 * follow keys through inserting, trimming and widening again. Each test builds its own objects,
 * but the order of the inserts and trims within one matters.
 */
#include <gtest/gtest.h>

#include <complex>
#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "PauliOperator/BasePauli.h"
#include "PauliOperator/KeyType.h"
#include "TestSupport.h"

using namespace Veltra3::HamiltonianPauli;
using cd = std::complex<double>;

// Every letter product against the textbook matrices: P_a P_b = phase P_c.
TEST(BasePauli, ProductTableMatchesMatrices) {
    const char* letters = "IXYZ";
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            cd phase(1.0, 0.0);
            const BasePauli c = BasePauli(a).multiply(BasePauli(b), phase);
            const Eigen::MatrixXcd lhs = veltra_test::pauli_string_matrix(std::string(1, letters[a]), 1) *
                                         veltra_test::pauli_string_matrix(std::string(1, letters[b]), 1);
            const Eigen::MatrixXcd rhs = phase * veltra_test::pauli_string_matrix(std::string(1, letters[c.code()]), 1);
            EXPECT_TRUE(lhs.isApprox(rhs, 1e-15)) << letters[a] << letters[b];
            // With I, X, Y, Z coded 0 to 3 the product's letter is the XOR of the codes: X times Y
            // is 1 ^ 2 = 3, which is Z, and equal letters give 0, which is I.
            EXPECT_EQ(c.code(), a ^ b);
        }
    }
    // Starting from 2 shows that the product multiplies into the phase and does not overwrite it:
    // XY = iZ turns 2 into 2i.
    cd phase(2.0, 0.0);
    BasePauli x(1);
    x.update_by_multiply(BasePauli(2), phase);
    EXPECT_TRUE(x.is_Z());
    EXPECT_EQ(phase, cd(0.0, 2.0));
    phase = 1.0;
    EXPECT_TRUE(BasePauli(2).multiply(BasePauli(1), phase).is_Z());
    EXPECT_EQ(phase, cd(0.0, -1.0));
}

TEST(BasePauli, TextConstructor) {
    EXPECT_TRUE(BasePauli(std::string("Y")).is_Y());
    EXPECT_EQ(BasePauli(std::string("Z")).to_string(), "Z");
    for (const std::string bad : {"x", "XY", ""}) {
        try {
            BasePauli p{bad};
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "\nError.\n\t<Code Pos>BasePauli\n\t<Request>pauli char must be \"X\" or \"Y\" or \"Z\" or "
                      "\"I\"\n\t<Problem>Here,the char is " +
                          bad + "\n");
        }
    }
    const PauliWithQbit y(BasePauli(2), 3);
    EXPECT_EQ(y.pauli_char(), 'Y');
    EXPECT_EQ(y.qbit(), 3u);
    EXPECT_TRUE(y.is_Y());
    const Veltra3::QGate gate = y.to_qgate();
    EXPECT_EQ(gate.gate_type(), Veltra3::GateType::Y);
    EXPECT_EQ(gate.qubits(), std::vector<size_t>{3});
    EXPECT_EQ(PauliWithQbit(BasePauli(0), 1).to_qgate().gate_type(), Veltra3::GateType::I);
    EXPECT_THROW(PauliWithQbit(BasePauli(4), 1).to_qgate(), std::runtime_error);
}

TEST(KeyType, PackingUsesAllBitsOfEveryWord) {
    KeyType k;
    // Qubit 15 owns bits 30 and 31, and code 2 sets the upper one. Qubit 16 then starts at bit 32
    // of the same word.
    k.insert(15, 2);
    EXPECT_EQ(k.words(), std::vector<uint64_t>{uint64_t{1} << 31});
    KeyType k2;
    k2.insert(16, 1);
    EXPECT_EQ(k2.words(), std::vector<uint64_t>{uint64_t{1} << 32});
    KeyType k3;
    k3.insert(31, 3);
    EXPECT_EQ(k3.words(), std::vector<uint64_t>{uint64_t{3} << 62});
    EXPECT_EQ(k3.code_at(31), 3);
    // Reading a qubit past the stored words gives 0, the code of I, and does not fail.
    EXPECT_EQ(k3.code_at(32), 0);
    k3.insert(33, 1);
    EXPECT_EQ(k3.words(), (std::vector<uint64_t>{uint64_t{3} << 62, uint64_t{1} << 2}));
}

TEST(KeyType, IdentityInsertsWidenAndClear) {
    KeyType wide;
    // Qubit 40 lies in word 40 / 32 = 1, so even an identity there makes the key two words long.
    wide.insert(40, 0);
    EXPECT_EQ(wide.words(), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(wide.word_count(), 2u);
    EXPECT_EQ(wide.highest_position(), 40u);

    KeyType cleared;
    cleared.insert(5, 1);
    cleared.insert(5, 0);
    EXPECT_EQ(cleared.words(), std::vector<uint64_t>{0});
    EXPECT_EQ(cleared.highest_position(), 5u);

    KeyType x0, x0_i40;
    x0.insert(0, 1);
    x0_i40.insert(0, 1);
    x0_i40.insert(40, 0);
    // Equality takes in the number of words, so {1} and {1, 0} differ although both stand for X on
    // qubit 0.
    EXPECT_FALSE(x0.is_equal_with(x0_i40));
    KeyType other_x0;
    other_x0.insert(0, 1);
    other_x0.insert(3, 0);  // highest position differs, words agree
    EXPECT_TRUE(x0.is_equal_with(other_x0));
}

TEST(KeyType, TrimDropsTrailingZeroWords) {
    KeyType x0, x0_i40;
    x0.insert(0, 1);
    x0_i40.insert(0, 1);
    x0_i40.insert(40, 0);
    x0_i40.trim();
    EXPECT_TRUE(x0.is_equal_with(x0_i40));
    // Trimming shortens the words but leaves the highest position, so 41 entries are still listed.
    EXPECT_EQ(x0_i40.highest_position(), 40u);
    EXPECT_EQ(x0_i40.to_pauli_strs().size(), 41u);

    KeyType empty;
    empty.trim();
    EXPECT_EQ(empty.words(), std::vector<uint64_t>{0});

    // Four words (stored apart from the inline ones, which keep stale
    // codes) trimmed back to one, then widened again: the old codes of
    // qubits 40 and 100 must not come back.
    KeyType k;
    for (size_t q : {0, 40, 100}) k.insert(q, 1);
    k.insert(40, 0);
    k.insert(100, 0);
    EXPECT_EQ(k.word_count(), 4u);
    k.trim();
    EXPECT_EQ(k.words(), std::vector<uint64_t>{1});
    k.insert(33, 2);
    EXPECT_EQ(k.words(), (std::vector<uint64_t>{1, uint64_t{2} << 2}));
    k.insert(70, 3);
    EXPECT_EQ(k.words(), (std::vector<uint64_t>{1, uint64_t{2} << 2, uint64_t{3} << 12}));
    KeyType three;
    // Qubits 64 and 65 fill the low four bits of word 2, 3 + 12 = 15. The zero words below it must
    // survive the trim, since they hold the places of lower qubits.
    for (size_t q : {64, 65}) three.insert(q, 3);
    three.insert(130, 0);
    three.trim();
    EXPECT_EQ(three.words(), (std::vector<uint64_t>{0, 0, 15}));
}

TEST(KeyType, ToPauliStrs) {
    KeyType k;
    EXPECT_TRUE(k.to_pauli_strs().empty());
    k.insert(0, 1);
    k.insert(2, 3);
    EXPECT_EQ(k.to_pauli_strs(), (std::vector<std::string>{"1", "0", "3"}));
}
