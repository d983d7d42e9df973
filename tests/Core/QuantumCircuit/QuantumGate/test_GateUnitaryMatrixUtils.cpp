/*
 * Tests the helpers that reshape matrices and add controls to them. The flat forms fix which index
 * runs fastest, and the control helpers are compared exactly with embeddings built separately on
 * numbered qubits. The remaining tests fix the guards on mismatched, repeated or too many qubits
 * and the order in which bit strings are expanded.
 */
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/GateUnitaryMatrix/GateUnitaryMatrixUtils.h"
#include "GateTestHelpers.h"

using namespace Veltra3;
using namespace Veltra3::GateUnitaryMatrixUtils;
using gate_test::near;
using cd = std::complex<double>;

TEST(GateUnitaryMatrixUtils, FlatAndDenseForms) {
    // Four distinct entries make a transposed result visible: in row order, 2 lands at (0, 1) and
    // 3i at (1, 0).
    const std::vector<cd> flat = {1, 2, cd(0, 3), 4};
    Eigen::MatrixXcd m = vector_to_matrix(flat);
    EXPECT_EQ(m(0, 1), cd(2));
    EXPECT_EQ(m(1, 0), cd(0, 3));
    EXPECT_EQ(matrix_to_vector_row_major(m), flat);
    EXPECT_EQ(vector_to_matrix({}).size(), 0);

    // The column-major instance lists rows; the row-major one lists columns.
    Eigen::MatrixXcd a(2, 3);
    a << 1, 2, 3, 4, 5, 6;
    EXPECT_EQ(matrix_to_vector_row_major(a), (std::vector<cd>{1, 2, 3, 4, 5, 6}));
    // The same values in the other storage order. The helper's output follows the storage type of
    // its argument, so passing a row-major matrix changes the order of the list.
    const Eigen::Matrix<cd, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> b = a;
    EXPECT_EQ(matrix_to_vector_row_major(b), (std::vector<cd>{1, 4, 2, 5, 3, 6}));
    EXPECT_TRUE(matrix_to_vector_row_major(Eigen::MatrixXcd()).empty());

    // Transposes a flat square matrix: rows 1 2 and 3 4 come out as 1, 3, 2, 4.
    EXPECT_EQ(vectorize_matrix({1, 2, 3, 4}), (std::vector<cd>{1, 3, 2, 4}));
    // Five entries are not a square. The side used is 2, the output keeps the input's length, and
    // the surplus slot holds 0, not 5.
    EXPECT_EQ(vectorize_matrix({1, 2, 3, 4, 5}), (std::vector<cd>{1, 3, 2, 4, 0}));
    const Eigen::MatrixXcd u = veltra_test::random_unitary(8, 3);
    EXPECT_TRUE(near(vector_to_matrix(vectorize_matrix(matrix_to_vector_row_major(u))), u.transpose(), 0));
}

TEST(GateUnitaryMatrixUtils, OneControlEmbeddings) {
    const Eigen::Matrix2cd u = veltra_test::random_unitary(2, 5);
    // The control is qubit 1, so u fills the block of indices 2 and 3.
    const Eigen::MatrixXcd high = get_controlled_unitary(u);
    // The control is qubit 0, so u acts on indices 1 and 3, whose bit 0 is set.
    const Eigen::MatrixXcd low = get_inverse_controlled_unitary(u);
    // qubit 0 is bit 0, qubit 1 bit 1
    EXPECT_TRUE(near(high, veltra_test::embed_controlled(u, {0}, {1}, 2), 0));
    EXPECT_TRUE(near(low, veltra_test::embed_controlled(u, {1}, {0}, 2), 0));
}

TEST(GateUnitaryMatrixUtils, MultiControlledMatchesKroneckerEmbedding) {
    struct Case {
        std::vector<size_t> controls, targets;
    };
    // Only the qubit numbers matter, not the order they are listed in.
    const Case cases[] = {{{0}, {1}},       {{2}, {0}},       {{0}, {3, 1}},    {{0}, {1, 3}}, {{}, {2, 0}},
                          {{}, {0, 1, 2}},  {{4, 1}, {2}},    {{3}, {0, 2, 1}}, {{1, 0}, {3, 2}}};
    unsigned seed = 20;
    for (const auto& c : cases) {
        const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << c.targets.size(), seed++);
        const Eigen::MatrixXcd got = get_multi_controlled_unitary(u, c.controls, c.targets);
        std::vector<size_t> all(c.controls);
        all.insert(all.end(), c.targets.begin(), c.targets.end());
        // One more than the highest qubit. Controls {0} with targets {3, 1} give an 8 x 8 result
        // that is embedded in n = 4 qubits, with qubit 2 left idle.
        const size_t n = gate_test::sorted(all).back() + 1;
        // Checked before embedding, because embed is given the sorted qubit list and needs a
        // matrix of the matching size.
        ASSERT_EQ(got.rows(), Eigen::Index{1} << all.size());
        // Sorting the targets for the reference states the rule: bit 0 of u belongs to the
        // smallest target, whatever the listed order. An oracle gate instead follows its listed
        // order.
        EXPECT_TRUE(near(veltra_test::embed(got, gate_test::sorted(all), n),
                         veltra_test::embed_controlled(u, gate_test::sorted(c.targets), c.controls, n), 0))
            << "first target " << c.targets[0];
    }
}

TEST(GateUnitaryMatrixUtils, MultiControlledRefusals) {
    const std::string file = "GateUnitaryMatrixUtils.cpp", function = "get_multi_controlled_unitary";
    gate_test::expect_refusal([] { get_multi_controlled_unitary(Eigen::MatrixXcd::Identity(2, 4), {0}, {1}); },
                              "matrix U not square", file, function);
    // The guards on the callers' preconditions write no error-stream line.
    gate_test::expect_refusal([] { get_multi_controlled_unitary(Eigen::MatrixXcd::Identity(2, 2), {0}, {1, 2}); },
                              "matrix U is 2 x 2, not 2^2 for the targets");
    gate_test::expect_refusal([] { get_multi_controlled_unitary(Eigen::MatrixXcd::Identity(2, 2), {3, 1}, {1}); },
                              "qubit 1 listed twice among controls and targets");
    // Controls 1 to 31 plus target 0 make 32 qubits, one over the limit. A matrix with 2^32 rows
    // could not be allocated, so the refusal must come from the count.
    std::vector<size_t> many(31);
    for (size_t k = 0; k < many.size(); ++k) many[k] = k + 1;
    gate_test::expect_refusal([&] { get_multi_controlled_unitary(Eigen::MatrixXcd::Identity(2, 2), many, {0}); },
                              "get_multi_controlled_unitary: 32 qubits, at most 31 supported");
}

TEST(GateUnitaryMatrixUtils, BinarySeries) {
    // A 1 stays fixed and a 0 takes both values, so two zeros give 2^2 = 4 strings. The rightmost
    // zero changes fastest, which lists them in ascending order.
    EXPECT_EQ(generateBinarySeries("1010"), (std::vector<std::string>{"1010", "1011", "1110", "1111"}));
    EXPECT_EQ(generateBinarySeries("11"), (std::vector<std::string>{"11"}));
    EXPECT_EQ(generateBinarySeries("00"), (std::vector<std::string>{"00", "01", "10", "11"}));
    std::vector<std::string> out = {"keep"};
    // Positions are expanded in the order given, the last listed changing fastest: with {3, 1},
    // position 1 flips before position 3. Results are appended, so existing entries survive.
    generateCombinations("x0y0", {3, 1}, 0, out);
    EXPECT_EQ(out, (std::vector<std::string>{"keep", "x0y0", "x1y0", "x0y1", "x1y1"}));
}
