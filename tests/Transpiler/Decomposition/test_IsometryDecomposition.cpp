/*
 * Checks that a 2^n x 2^m matrix with orthonormal columns becomes a circuit that sends basis state
 * j to column j, in both schemes. The inputs are the left columns of seeded random unitaries, and
 * the circuit is multiplied out to a full matrix whose matching columns are compared up to one
 * phase. Other tests cover the refusals with their exact messages. The last ones call the internal
 * steps directly: the 2x2 reduction, the column reduction, which changes its working matrix in
 * place, and the completion to a square unitary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "TestSupport.h"
#include "Transpiler/Decomposition/IsometryDecomposition.h"

namespace {

using namespace Veltra3;
using cd = std::complex<double>;
using veltra_test::circuit_unitary;
using veltra_test::distance_up_to_phase;

// Columns of a unitary are orthonormal, so the result is a valid input. With m = 0 it is one
// column, a plain state; with m = n it is the whole unitary.
Eigen::MatrixXcd random_isometry(size_t n, size_t m, unsigned seed) {
    return veltra_test::random_unitary(size_t{1} << n, seed).leftCols(Eigen::Index{1} << m);
}

std::vector<size_t> first_qubits(size_t n) {
    std::vector<size_t> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = i;
    return q;
}

}  // namespace

TEST(IsometryDecomposition, MapsBasisStatesToTheColumns) {
    for (IsoScheme scheme : {IsoScheme::CCD, IsoScheme::KNILL})
        for (size_t n = 1; n <= 4; ++n)
            for (size_t m = 0; m <= n; ++m) {
                // Since m is at most 4, the seed 10 n + m differs for each pair of sizes, and both
                // schemes get the same matrix for a pair.
                const Eigen::MatrixXcd v = random_isometry(n, m, static_cast<unsigned>(10 * n + m));
                const QCircuit circuit = isometry_decomposition(v, first_qubits(n), scheme);
                // One common phase for all columns.
                EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, n).leftCols(v.cols()), v), 1e-9)
                    << "scheme " << static_cast<int>(scheme) << " n " << n << " m " << m;
            }
}

TEST(IsometryDecomposition, AnyListOfDistinctQubits) {
    // Row bit j belongs to qubits[j], also when the list is neither 0 .. n-1 nor sorted.
    const std::vector<size_t> qubits = {4, 1, 3};
    const Eigen::MatrixXcd v = random_isometry(3, 1, 77);
    Eigen::MatrixXcd full = Eigen::MatrixXcd::Identity(8, 8);
    for (IsoScheme scheme : {IsoScheme::CCD, IsoScheme::KNILL}) {
        const QCircuit circuit = isometry_decomposition(v, qubits, scheme);
        // The register needs five qubits because the highest listed one is 4; qubits 0 and 2 are
        // idle.
        const Eigen::MatrixXcd u = circuit_unitary(circuit, 5);
        // Columns |j> placed on the listed qubits, the others 0.
        Eigen::MatrixXcd image(32, 2), expected = Eigen::MatrixXcd::Zero(32, 2);
        for (Eigen::Index j = 0; j < 2; ++j) {
            size_t in = 0;
            for (size_t b = 0; b < 3; ++b) in |= ((static_cast<size_t>(j) >> b) & 1) << qubits[b];
            image.col(j) = u.col(static_cast<Eigen::Index>(in));
            for (Eigen::Index r = 0; r < 8; ++r) {
                size_t out = 0;
                for (size_t b = 0; b < 3; ++b) out |= ((static_cast<size_t>(r) >> b) & 1) << qubits[b];
                // Rows with qubit 0 or 2 set stay zero in the expected matrix, so a circuit that
                // disturbs an idle qubit fails the comparison.
                expected(static_cast<Eigen::Index>(out), j) = v(r, j);
            }
        }
        EXPECT_LT(distance_up_to_phase(image, expected), 1e-9) << static_cast<int>(scheme);
    }
}

TEST(IsometryDecomposition, StatePreparationCounts) {
    // One column: at most 2^n CNOTs, and no closing diagonal.
    for (size_t n = 2; n <= 4; ++n) {
        const Eigen::MatrixXcd v = random_isometry(n, 0, static_cast<unsigned>(n));
        const QCircuit circuit = isometry_decomposition(v, first_qubits(n), IsoScheme::CCD);
        EXPECT_LE(circuit.gate_operations(true).size(), size_t{1} << n) << n;
    }
}

TEST(IsometryDecomposition, RefusedInput) {
    const Eigen::MatrixXcd v = random_isometry(2, 1, 3);
    // Set up before the first refused call, because the unknown scheme is reported on stderr as
    // well as by the exception.
    veltra_test::CaptureStderr capture;
    try {
        isometry_decomposition(v, {0, 1}, static_cast<IsoScheme>(2));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // The quotation marks are part of the message: 11 characters of text and two quotes make
        // the 13 checked next.
        EXPECT_STREQ(e.what(), "\"type error!\"");
        EXPECT_EQ(std::string(e.what()).size(), 13u);
    }
    EXPECT_NE(capture.text().find(" decompose type error!\n"), std::string::npos) << capture.text();

    struct Case { Eigen::MatrixXcd matrix; std::vector<size_t> qubits; const char* message; };
    // The shape cases differ in what is wrong: 6 rows and 3 columns are not powers of two, 2x4 has
    // more columns than rows, and 0 is no power of two either. Both schemes must give the same
    // messages.
    const std::vector<Case> cases = {
        {v, {0, 1, 2}, "isometry_decomposition: 3 qubits for a matrix of 4 rows, need 2"},
        {v, {0}, "isometry_decomposition: 1 qubits for a matrix of 4 rows, need 2"},
        {v, {5, 5}, "isometry_decomposition: qubit 5 is listed twice"},
        {Eigen::MatrixXcd::Identity(6, 2), {0, 1, 2}, "isometry_decomposition: a 6x2 matrix is not 2^n x 2^m with m <= n"},
        {Eigen::MatrixXcd::Identity(4, 3), {0, 1}, "isometry_decomposition: a 4x3 matrix is not 2^n x 2^m with m <= n"},
        {Eigen::MatrixXcd::Identity(2, 4), {0}, "isometry_decomposition: a 2x4 matrix is not 2^n x 2^m with m <= n"},
        {Eigen::MatrixXcd(0, 0), {}, "isometry_decomposition: a 0x0 matrix is not 2^n x 2^m with m <= n"},
    };
    for (IsoScheme scheme : {IsoScheme::CCD, IsoScheme::KNILL})
        for (const Case& c : cases) {
            try {
                isometry_decomposition(c.matrix, c.qubits, scheme);
                ADD_FAILURE() << c.message;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }

    IsometryDecomposition iso;
    Eigen::MatrixXcd w = v;
    QCircuit outside;
    outside << X(7);
    // Qubit 7 is not in the list, so the gate has no row bit to act on. The next call has no gates
    // at all, and is refused because three qubits need 8 rows while w has 4.
    EXPECT_THROW(iso._update_isometry(outside, {0, 1}, w), std::invalid_argument);
    EXPECT_THROW(iso._update_isometry(QCircuit(), {0, 1, 2}, w), std::invalid_argument);
}

// CCD would reduce columns that are not orthonormal into a circuit of some
// other matrix; it refuses them naming the largest entry of V^H V - I and the
// tolerance (1e-6 * sqrt(rows / 2)). KNILL's refusal comes from the Shannon
// decomposition of the completion.
TEST(IsometryDecomposition, ColumnsThatAreNotOrthonormalAreRefused) {
    const Eigen::MatrixXcd v = random_isometry(2, 1, 5);
    // The columns are e0 and (e0 + e1)/sqrt(2). Both have length 1, so the error is their inner
    // product, 0.707, off the diagonal.
    Eigen::MatrixXcd skew = Eigen::MatrixXcd::Zero(4, 2);
    skew(0, 0) = 1;
    skew(0, 1) = skew(1, 1) = std::sqrt(0.5);
    Eigen::MatrixXcd with_nan = v;
    // A NaN compares false with any tolerance, so a plain "error > tolerance" test would let it
    // through. The message must name it as nan.
    with_nan(2, 1) = cd(std::nan(""), 0);
    struct Case { Eigen::MatrixXcd matrix; std::vector<size_t> qubits; const char* message; };
    // The other numbers follow from squared lengths: 1.00001^2 - 1 is about 2e-05 and 2^2 - 1 is
    // 3. The tolerance grows with the rows: sqrt(4 / 2) gives 1.41e-06, sqrt(16 / 2) gives
    // 2.83e-06.
    const std::vector<Case> cases = {
        {skew, {0, 1},
         "isometry_decomposition: the columns of the matrix are not orthonormal: the largest entry of V^H V - I is "
         "0.707, above the tolerance 1.41e-06"},
        {v * 1.00001, {0, 1},
         "isometry_decomposition: the columns of the matrix are not orthonormal: the largest entry of V^H V - I is "
         "2e-05, above the tolerance 1.41e-06"},
        {2.0 * random_isometry(4, 0, 6), {0, 1, 2, 3},
         "isometry_decomposition: the columns of the matrix are not orthonormal: the largest entry of V^H V - I is "
         "3, above the tolerance 2.83e-06"},
        {with_nan, {0, 1},
         "isometry_decomposition: the columns of the matrix are not orthonormal: the largest entry of V^H V - I is "
         "nan, above the tolerance 1.41e-06"},
    };
    for (const Case& c : cases) {
        try {
            isometry_decomposition(c.matrix, c.qubits, IsoScheme::CCD);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The exception type separates the two refusals, as std::invalid_argument does not derive from
    // std::runtime_error.
    EXPECT_THROW(isometry_decomposition(skew, {0, 1}, IsoScheme::KNILL), std::runtime_error);

    // Within the tolerance the columns pass and give their circuit.
    const Eigen::MatrixXcd near = v * (1 + 1e-7);
    const QCircuit circuit = isometry_decomposition(near, {0, 1}, IsoScheme::CCD);
    EXPECT_LT(distance_up_to_phase(circuit_unitary(circuit, 2).leftCols(2), v), 1e-6);
}

TEST(IsometryDecomposition, ColumnSteps) {
    IsometryDecomposition iso;
    // The column has length of about 1.4e-07 and counts as zero: the step gives exactly the
    // identity instead of dividing by a tiny norm.
    EXPECT_EQ(iso._unitary(Eigen::MatrixXcd::Constant(2, 1, 1e-7), 0), Eigen::Matrix2cd::Identity());
    Eigen::MatrixXcd e1(2, 1);
    e1 << 0, 1;
    Eigen::Matrix2cd expected;
    expected << 0, 1, -1, 0;
    // This matrix sends (0, 1) to (1, 0), moving the weight to row 0 as b = 0 asks.
    EXPECT_EQ(iso._unitary(e1, 0), expected);
    Eigen::MatrixXcd x(2, 1);
    x << cd(0.3, 0.4), cd(-0.5, 0.2);
    for (int b : {0, 1}) {
        const Eigen::Matrix2cd u = iso._unitary(x, b);
        EXPECT_TRUE(u.isUnitary(1e-12));
        Eigen::Vector2cd image = u * x;
        // The step clears the row other than b and leaves the whole length in row b as a positive
        // real number, here sqrt(0.25 + 0.29), about 0.735.
        EXPECT_NEAR(std::abs(image(1 - b)), 0.0, 1e-15);
        EXPECT_NEAR(image(b).real(), x.norm(), 1e-15);
    }

    // Column 0 needs no multi-controlled step; column 1 one for every s >= 1.
    const size_t n = 3;
    const std::vector<size_t> r = {2, 1, 0};
    Eigen::MatrixXcd w = random_isometry(n, 2, 5);
    // The call reduces w in place, so column 1 must follow column 0 on the same matrix.
    EXPECT_EQ(iso._decompose_column(r, n, 0, w).operations.size(), n);
    EXPECT_EQ(iso._decompose_column(r, n, 1, w).operations.size(), n + (n - 1));
    // After a column is reduced it is a multiple of its basis state.
    for (Eigen::Index row = 0; row < 8; ++row)
        if (row != 1) EXPECT_NEAR(std::abs(w(row, 1)), 0.0, 1e-10) << row;

    // k = 3 at s = 2 (n = 3): two controls, the list I, I, I, U.
    const QCircuit mc = iso._mc_gate(Eigen::Matrix2cd(veltra_test::random_unitary(2, 1)), r, {1, 2}, 0, "011");
    size_t u4 = 0;
    for (const QGate& g : mc.gate_operations()) u4 += g.gate_type() == GateType::U4;
    // Two controls select among four 2x2 gates, and each of them becomes one U4, the three
    // identities included.
    EXPECT_EQ(u4, 4u);
    for (const QGate& g : mc.gate_operations()) EXPECT_EQ(g.qubits().back(), 2u) << "target R[0] = q2";
}

TEST(UnitaryExtension, CompletesIsometries) {
    IsometryDecomposition iso;
    const Eigen::MatrixXcd u = veltra_test::random_unitary(4, 8);
    // A square input has nothing to complete and comes back bit for bit.
    EXPECT_EQ(iso._extend_to_unitary(u, 4, 4), u);

    Eigen::MatrixXcd column(2, 1);
    // For (1, i) the product without conjugation is 1 + i*i = 0, so a completion that forgets to
    // conjugate would take the column for orthogonal to itself.
    column << cd(1, 0), cd(0, 1);
    column /= std::sqrt(2.0);
    Eigen::MatrixXcd real_column(2, 1);
    real_column << 0.6, 0.8;
    for (const Eigen::MatrixXcd& v : {column, real_column, random_isometry(3, 1, 2), random_isometry(4, 2, 3),
                                      random_isometry(4, 0, 4)}) {
        const auto d = static_cast<unsigned long>(v.rows()), e = static_cast<unsigned long>(v.cols());
        const Eigen::MatrixXcd full = iso._extend_to_unitary(v, d, e);
        EXPECT_TRUE(full.isUnitary(1e-12)) << d << "x" << e;
        EXPECT_EQ(full.leftCols(v.cols()), v) << "copied, not recomputed";
    }
}
