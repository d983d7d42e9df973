/*
 * Checks the tensor operations of the matrix-product-state engine: gates on slices, scaling by
 * bond values, contraction, the SVD split of a two-site block and the row-major matrix products.
 * Inputs are either 1x1 slices, whose results can be worked by hand, or seeded random slices,
 * whose results are compared with plain Eigen expressions or loops. A two-site block holds its
 * slices at index 2a + b, a being the left site; the gate, contraction and split tests all rest on
 * that order. Refused input must raise an exact message and leave the outputs as they were. Where
 * work is spread over threads, results are compared exactly between one thread and three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"
#include "Core/QuantumMachine/MPSQVM/MPSTensor.h"
#include "RankDeficientBlock.h"
#include "TestSupport.h"

using namespace Veltra3;
using cd = std::complex<double>;

namespace {

// With 1x1 slices a tensor is a plain list of amplitudes, so matrix products reduce to products of
// numbers.
MPSMatrix scalar(cd v) {
    MPSMatrix m(1, 1);
    m(0, 0) = v;
    return m;
}

// Random draws from the C library's rand, so seeding here makes the matrix depend on shape and
// seed alone. The seed is process-wide state: the call restarts the sequence for whatever else
// uses rand.
MPSMatrix random_matrix(Eigen::Index r, Eigen::Index c, unsigned seed) {
    std::srand(seed);
    return MPSMatrix::Random(r, c);
}

// Slice s is drawn from seed + s, so tensors meant to be independent need seeds at least a slice
// count apart: seeds 21 and 23 with two slices each use 21, 22 and 23, 24.
MPS_Tensor random_tensor(size_t slices, Eigen::Index r, Eigen::Index c, unsigned seed) {
    MPS_Tensor t;
    for (size_t s = 0; s < slices; ++s) t.slices.push_back(random_matrix(r, c, seed + static_cast<unsigned>(s)));
    return t;
}

// The four 1x1 slices of a two-site block, index 2a + b.
MPS_Tensor block(cd t00, cd t01, cd t10, cd t11) {
    MPS_Tensor t;
    t.slices = {scalar(t00), scalar(t01), scalar(t10), scalar(t11)};
    return t;
}

// The counts and shapes are compared first because Eigen requires equal sizes for the entry
// comparison and the difference. A tolerance of 0 asks for equal entries; any other bounds the
// largest absolute difference of an entry.
bool same(const MPS_Tensor& a, const MPS_Tensor& b, double tol = 0.0) {
    if (a.slices.size() != b.slices.size()) return false;
    for (size_t s = 0; s < a.slices.size(); ++s) {
        if (a.slices[s].rows() != b.slices[s].rows() || a.slices[s].cols() != b.slices[s].cols()) return false;
        if (tol == 0.0 ? a.slices[s] != b.slices[s] : (a.slices[s] - b.slices[s]).cwiseAbs().maxCoeff() > tol)
            return false;
    }
    return true;
}

}  // namespace

// Both matrices count as the identity although one is off by 1e-13 in two entries. Multiplying by
// it would shift entries of order 1 by about 1e-13, which the exact comparison would show, so the
// tensor has to be left alone.
TEST(MPSTensor, IdentityWithinPrecisionLeavesTheTensorBitForBit) {
    const MPS_Tensor original = random_tensor(4, 2, 3, 1);
    MPSMatrix near = MPSMatrix::Identity(4, 4);
    near(0, 1) = 1e-13;
    near(2, 2) += 1e-13;
    // Identity is an expression type; wrapping it in MPSMatrix gives both list elements one type,
    // which the braced list needs.
    for (const MPSMatrix& m : {MPSMatrix(MPSMatrix::Identity(4, 4)), near}) {
        MPS_Tensor t = original;
        t.apply_matrix(m, false);
        EXPECT_TRUE(same(t, original));
        t.apply_matrix(m, true);
        EXPECT_TRUE(same(t, original));
    }
}

// The permutation exchanging indices 2 and 3 flips b where a = 1 (a the
// left site); reversed, it flips a where b = 1.
TEST(MPSTensor, ApplyMatrixReadsTheLeftSiteAsHighBitUnlessReversed) {
    MPSMatrix swap23 = MPSMatrix::Identity(4, 4);
    swap23(2, 2) = swap23(3, 3) = 0.0;
    swap23(2, 3) = swap23(3, 2) = 1.0;
    // Slice 2 holds the amplitude; the matrix sends index 2 to 3, so it ends in slice 3.
    MPS_Tensor t = block(0, 0, 1, 0);  // a = 1, b = 0
    t.apply_matrix(swap23, false);
    EXPECT_TRUE(same(t, block(0, 0, 0, 1)));
    // Reversed, the matrix index is read as 2b + a: slice 1 (a = 0, b = 1) is index 2, goes to
    // index 3, and so ends at a = b = 1, slice 3 again. Without the reversal index 1 would stay
    // where it is.
    t = block(0, 1, 0, 0);  // a = 0, b = 1
    t.apply_matrix(swap23, true);
    EXPECT_TRUE(same(t, block(0, 0, 0, 1)));
}

// New slice 1 still needs old slice 0, so an update that overwrote slice 0 before reading it would
// fail. The untouched t0 supplies the expected sums.
TEST(MPSTensor, ApplyMatrixOnSlicesIsTheLinearCombination) {
    const MPS_Tensor t0 = random_tensor(2, 3, 2, 5);
    const MPSMatrix m = random_matrix(2, 2, 9);
    MPS_Tensor t = t0;
    t.apply_matrix(m, false);
    for (int i = 0; i < 2; ++i)
        EXPECT_LT((t.slices[i] - (m(i, 0) * t0.slices[0] + m(i, 1) * t0.slices[1])).norm(), 1e-14);
}

TEST(MPSTensor, PauliKindsOnBasisSites) {
    struct Case {
        GateType kind;
        cd in0, in1, out0, out1;
    };
    const cd i(0, 1);
    // Amplitudes of 0 and 1 before and after the gate. Y is given on both basis states because its
    // signs differ: (1, 0) becomes (0, i) and (0, 1) becomes (-i, 0).
    const Case cases[] = {
        {GateType::I, 1, 0, 1, 0},  {GateType::X, 1, 0, 0, 1},  {GateType::Y, 1, 0, 0, i},
        {GateType::Y, 0, 1, -i, 0}, {GateType::Z, 0, 1, 0, -1}, {GateType::Z, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        MPS_Tensor t(scalar(c.in0), scalar(c.in1));
        t.apply_pauli(c.kind);
        EXPECT_EQ(t.slices[0](0, 0), c.out0) << static_cast<int>(c.kind);
        EXPECT_EQ(t.slices[1](0, 0), c.out1) << static_cast<int>(c.kind);
    }
    // Two different nonzero amplitudes, so that a refused gate that had already exchanged or
    // scaled the slices would be noticed below.
    MPS_Tensor t(scalar(1), scalar(2));
    try {
        t.apply_pauli(GateType::H);
        FAIL() << "H accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "illegal gate for contract_with_self");
    }
    EXPECT_EQ(t.slices[0](0, 0), cd(1));
    EXPECT_EQ(t.slices[1](0, 0), cd(2));
}

TEST(MPSTensor, ScalingByBondValues) {
    const MPS_Tensor t0 = random_tensor(2, 3, 2, 11);
    MPS_Tensor t = t0;
    // The single bond value does not match the two columns, so this passes only if a bond of one
    // value 1.0 is treated as nothing to do.
    t.handle_gamma_by_lambda(Eigen::VectorXd::Constant(1, 1.0), true, true);  // trivial bond, any shape
    EXPECT_TRUE(same(t, t0));

    // A bond of one value other than 1 must still scale: 3 * 2 = 6.
    MPS_Tensor one(scalar(3), scalar(4));
    one.handle_gamma_by_lambda(Eigen::VectorXd::Constant(1, 2.0), false, true);
    EXPECT_EQ(one.slices[0](0, 0), cd(6));

    // The first flag picks the side, false for rows (left bond) and true for columns (right bond);
    // the second multiplies when true and divides when false. The lengths 3 and 2 match the 3x2
    // slices, so a mixed-up side cannot fit.
    const Eigen::VectorXd rows = Eigen::Vector3d(0.5, 0.25, 2.0), cols = Eigen::Vector2d(0.7, 0.3);
    t.handle_gamma_by_lambda(rows, false, true);
    t.handle_gamma_by_lambda(cols, true, true);
    for (int s = 0; s < 2; ++s)
        EXPECT_LT((t.slices[s] - rows.cast<cd>().asDiagonal() * t0.slices[s] * cols.cast<cd>().asDiagonal()).norm(),
                  1e-14);
    // Division undoes the scaling, up to rounding. Row and column scalings commute, so the order
    // of the two calls does not matter; the bond values must be nonzero.
    t.handle_gamma_by_lambda(cols, true, false);
    t.handle_gamma_by_lambda(rows, false, false);
    EXPECT_TRUE(same(t, t0, 1e-14));
}

TEST(MPSTensor, ContractOfProductSitesFollowsTwoAPlusB) {
    const MPS_Tensor zero(scalar(1), scalar(0)), one(scalar(0), scalar(1));
    // Left site 0 and right site 1 give index 2 * 0 + 1 = 1, so the amplitude must land in slice 1
    // and not in slice 2.
    EXPECT_TRUE(same(MPS_Tensor::contract(zero, Eigen::VectorXd::Constant(1, 1.0), one), block(0, 1, 0, 0)));

    const MPS_Tensor l = random_tensor(2, 1, 3, 21), r = random_tensor(2, 3, 2, 23);
    const Eigen::VectorXd lam = Eigen::Vector3d(0.8, 0.5, 0.1);
    const MPS_Tensor t = MPS_Tensor::contract(l, lam, r);
    ASSERT_EQ(t.slices.size(), 4U);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            EXPECT_LT((t.slices[2 * a + b] - l.slices[a] * lam.cast<cd>().asDiagonal() * r.slices[b]).norm(), 1e-14);
}

TEST(MPSTensor, DecomposeSplitsAndContractRebuilds) {
    const double s = 1.0 / std::sqrt(2.0);
    MPS_Tensor left, right;
    Eigen::VectorXd lam;
    // As the matrix [[1, 0], [0, 0]] this block has singular values 1 and 0; the zero one must be
    // dropped, leaving a bond of one.
    MPS_Tensor::decompose(block(1, 0, 0, 0), left, lam, right);
    ASSERT_EQ(lam.size(), 1);
    EXPECT_NEAR(lam(0), 1.0, 1e-15);

    // The matrix is s times the identity, so both singular values equal s, about 0.707, and
    // neither may be dropped.
    MPS_Tensor::decompose(block(s, 0, 0, s), left, lam, right);
    ASSERT_EQ(lam.size(), 2);
    EXPECT_NEAR(lam(0), s, 1e-15);
    EXPECT_NEAR(lam(1), s, 1e-15);

    const MPS_Tensor b = random_tensor(4, 3, 2, 31);
    MPS_Tensor::decompose(b, left, lam, right);
    EXPECT_EQ(lam.size(), 4);  // min(2*3, 2*2), none dropped
    EXPECT_TRUE(same(MPS_Tensor::contract(left, lam, right), b, 1e-13));
}

// The four slices of the split matrix [[T0, T1], [T2, T3]].
MPS_Tensor quarters(const Eigen::MatrixXcd& m) {
    // Rows and columns must be even in number. Site a picks the upper or lower half of the rows
    // and site b the left or right half of the columns, which gives the 2a + b order of the
    // slices.
    const Eigen::Index r = m.rows() / 2, c = m.cols() / 2;
    MPS_Tensor t;
    t.slices = {m.topLeftCorner(r, c), m.topRightCorner(r, c), m.bottomLeftCorner(r, c), m.bottomRightCorner(r, c)};
    return t;
}

// A block of rank 8 met in a random circuit, on which a divide-and-conquer
// SVD once returned wrong factors, and random blocks of the shapes of the
// engine's two-site splits (outer bonds 1 to 128, equal or not), of every
// rank: the pair rebuilds the block, and exactly the rank is kept.
TEST(MPSTensor, DecomposeRebuildsRankDeficientBlocks) {
    struct Case {
        Eigen::MatrixXcd m;
        Eigen::Index rank;
        std::string what;
    };
    std::vector<Case> cases = {{veltra_test::rank_deficient_block(), 8, "saved block"}};
    std::mt19937 rng(2024);
    std::normal_distribution<double> g;
    auto gaussian = [&](Eigen::Index r, Eigen::Index c) {
        return Eigen::MatrixXcd::NullaryExpr(r, c, [&] { return cd(g(rng), g(rng)); });
    };
    const Eigen::Index bonds[][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 16}, {16, 1}, {4, 8}, {8, 8}, {32, 16}, {128, 128}};
    for (const auto& b : bonds) {
        // The split matrix is 2 b0 by 2 b1, so its full rank is twice the smaller bond: bonds 4
        // and 8 give an 8 x 16 matrix and ranks 1, 4 and 8.
        const Eigen::Index k = 2 * std::min(b[0], b[1]);
        for (Eigen::Index rank : {Eigen::Index{1}, k / 2, k}) {
            // A product through an inner dimension of `rank` cannot exceed that rank, and with
            // Gaussian factors it reaches it with probability one.
            Eigen::MatrixXcd m = gaussian(2 * b[0], rank) * gaussian(rank, 2 * b[1]);
            // Unit norm puts blocks of every size on one scale against an absolute cut on singular
            // values (1e-09 in the messages of the failure test below). Rounding residue near
            // 1e-16 then falls under the cut and is not counted as rank.
            cases.push_back({m / m.norm(), rank, std::to_string(b[0]) + "x" + std::to_string(b[1]) + " rank " +
                                                     std::to_string(rank)});
        }
    }
    for (const Case& c : cases) {
        const MPS_Tensor t = quarters(c.m);
        MPS_Tensor left, right;
        Eigen::VectorXd lam;
        MPS_Tensor::decompose(t, left, lam, right);
        EXPECT_EQ(lam.size(), c.rank) << c.what;
        EXPECT_TRUE(same(MPS_Tensor::contract(left, lam, right), t, 1e-12)) << c.what;
        // The two left slices are stacked into the 2r-row factor of the split. The comma
        // initializer puts the second below the first because the first already fills the width.
        const MPSMatrix u = [&] {
            MPSMatrix x(2 * left.slices[0].rows(), left.slices[0].cols());
            x << left.slices[0], left.slices[1];
            return x;
        }();
        // Rebuilding the block does not prove this: scale could move between the factors and the
        // bond values with the product unchanged. The left factor must have orthonormal columns of
        // its own.
        EXPECT_LT((u.adjoint() * u - MPSMatrix::Identity(u.cols(), u.cols())).norm(), 1e-12) << c.what;
    }
}

// A block without a usable split fails with the reason, the block's shape
// and the routines tried in the exception alone: nothing reaches the
// process's error stream.
TEST(MPSTensor, DecomposeOfNothingFailsAndChangesNothing) {
    // Recognisable old outputs, so that a failed split that had written to any of them would be
    // caught.
    MPS_Tensor left(scalar(5), scalar(6)), right(scalar(7), scalar(8));
    Eigen::VectorXd lam = Eigen::VectorXd::Constant(1, 0.5);
    const MPS_Tensor left0 = left, right0 = right;
    struct Case {
        MPS_Tensor block;
        const char* message;
    };
    // The second block has both singular values at 1e-10, nonzero yet below the cut. In the last,
    // four equal entries v have the singular value 2v = 3e308, above the largest double of about
    // 1.8e308, though each entry is finite.
    const Case cases[] = {
        {block(0, 0, 0, 0),
         "svd  error: the 2 x 2 block has no singular value above 1e-09 (the largest is 0; factors by LAPACK "
         "zgesdd)"},
        {block(1e-10, 0, 0, 1e-10),
         "svd  error: the 2 x 2 block has no singular value above 1e-09 (the largest is 1e-10; factors by LAPACK "
         "zgesdd)"},
        {block(std::nan(""), 1, 0, 0), "svd  error: the 2 x 2 block has a non-finite entry; no SVD routine was tried"},
        // Singular values beyond the largest double: no routine can give them.
        {block(1.5e308, 1.5e308, 1.5e308, 1.5e308),
         "svd  error: no sound factors of the 2 x 2 block from LAPACK zgesdd, LAPACK zgesvd, Eigen's two-sided "
         "Jacobi SVD"},
    };
    for (const Case& c : cases) {
        // Googletest allows one stderr capture at a time, so each round must reach
        // GetCapturedStderr. ADD_FAILURE, unlike FAIL, does not return from the test and so lets
        // the round end its capture.
        testing::internal::CaptureStderr();
        try {
            MPS_Tensor::decompose(c.block, left, lam, right);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.message;
        EXPECT_TRUE(same(left, left0));
        EXPECT_TRUE(same(right, right0));
        EXPECT_EQ(lam(0), 0.5);
    }
}

TEST(MPSTensor, ContractTwoDimensionsChecksAndSums) {
    const MPS_Tensor a = random_tensor(2, 3, 4, 41), b = random_tensor(2, 4, 2, 43);
    const MPS_Tensor four = random_tensor(4, 4, 2, 47), narrow = random_tensor(4, 3, 2, 53);
    MPSMatrix out = MPSMatrix::Constant(1, 1, 9.0);
    struct Case {
        const MPS_Tensor* left;
        const MPS_Tensor* right;
        const char* message;
    };
    // The narrow tensor differs from `a` both in slice count (4 against 2) and in rows (3 against
    // 4 columns), and the message expected is the one about columns: that mismatch takes
    // precedence.
    for (const Case& c : {Case{&a, &four, "left_size != right_size"}, Case{&a, &narrow, "left_columns != right_rows"},
                          Case{&b, &a, "left_columns != right_rows"}}) {
        try {
            MPS_Tensor::contract_2_dimensions(*c.left, *c.right, out);
            FAIL() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(out.size(), 1);
    }
    // The result is the sum over slices of left times right, and `out` changes from 1x1 to 3x2.
    MPS_Tensor::contract_2_dimensions(a, b, out);
    EXPECT_LT((out - (a.slices[0] * b.slices[0] + a.slices[1] * b.slices[1])).norm(), 1e-13);
}

// Rows are split over the team, but each entry is summed in one fixed order.
TEST(MPSTensor, ContractTwoDimensionsIsTheSameForEveryThreadCount) {
    // 97 rows do not divide evenly by three threads, so the parts differ in size. A sum whose
    // order depended on the split could differ in its last bits and fail the exact comparison.
    const MPS_Tensor a = random_tensor(2, 97, 64, 61), b = random_tensor(2, 64, 80, 67);
    MPSMatrix one, many;
    {
        const veltra_test::OmpThreads threads(1);
        MPS_Tensor::contract_2_dimensions(a, b, one);
    }
    {
        const veltra_test::OmpThreads threads(3);
        MPS_Tensor::contract_2_dimensions(a, b, many);
    }
    EXPECT_TRUE(one == many);
}

// Row-major C = A B (or C += A B) on sub-blocks with rows further apart than
// their width, both sides of the BLAS bound and empty sides among them, sum
// by sum against a plain triple loop; the room between and after the rows of
// C stays as it was.
TEST(MPSTensor, RowProductsMatchPlainSumsOnStridedBlocks) {
    std::mt19937 rng(83);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto entry = [&] { return cd(u(rng), u(rng)); };
    const Eigen::Index sizes[] = {0, 1, 2, 7, 16, 33};
    for (int round = 0; round < 60; ++round) {
        const Eigen::Index m = sizes[rng() % 6], n = sizes[rng() % 6], k = sizes[rng() % 6];
        // Each row stride exceeds the row width by 0 to 2 entries, so both tight and padded rows
        // occur.
        const Eigen::Index lda = k + static_cast<Eigen::Index>(rng() % 3), ldb = n + static_cast<Eigen::Index>(rng() % 3),
                           ldc = n + static_cast<Eigen::Index>(rng() % 3);
        const bool accumulate = rng() % 2 == 1;
        // The extra entries keep the vectors nonempty when a side is 0, and those of `c` also
        // stand as guards after the last row.
        std::vector<cd> a(static_cast<size_t>(m * lda + 1)), b(static_cast<size_t>(k * ldb + 1)),
            c(static_cast<size_t>(m * ldc + 3));
        for (cd& x : a) x = entry();
        for (cd& x : b) x = entry();
        for (cd& x : c) x = entry();
        // Starting from a copy of `c` keeps the old values for accumulation and for the entries
        // that must stay untouched.
        std::vector<cd> expect = c;
        for (Eigen::Index i = 0; i < m; ++i)
            for (Eigen::Index j = 0; j < n; ++j) {
                // With k = 0 the inner loop adds nothing: a plain product must then write zeros,
                // and an accumulating one must leave C as it is.
                cd sum = accumulate ? expect[static_cast<size_t>(i * ldc + j)] : cd(0.0);
                for (Eigen::Index l = 0; l < k; ++l)
                    sum += a[static_cast<size_t>(i * lda + l)] * b[static_cast<size_t>(l * ldb + j)];
                expect[static_cast<size_t>(i * ldc + j)] = sum;
            }
        detail::gemm_rows(m, n, k, a.data(), lda, b.data(), ldb, accumulate, c.data(), ldc);
        const std::string what = std::to_string(m) + " x " + std::to_string(k) + " x " + std::to_string(n) +
                                 (accumulate ? " accumulated" : "") + ", round " + std::to_string(round);
        for (size_t e = 0; e < c.size(); ++e) {
            const auto x = static_cast<Eigen::Index>(e);
            // Entry x lies in row x / ldc and column x % ldc; the test of ldc comes first to avoid
            // dividing by zero. With m = 1, n = 2, ldc = 4, entries 0 and 1 are the block, 2 and 3
            // padding, 4 to 6 guards. The tolerance uses k + 1 so that it stays above zero when k
            // = 0.
            if (ldc > 0 && x / ldc < m && x % ldc < n)
                EXPECT_LT(std::abs(c[e] - expect[e]), 1e-12 * static_cast<double>(k + 1)) << what << " at " << e;
            else
                EXPECT_EQ(c[e], expect[e]) << what << " outside the block at " << e;
        }
    }
}

// A product large enough to be spread by row blocks: the same bits on one
// thread and on three, and the product of the plain Eigen expression.
TEST(MPSTensor, SpreadProductIsTheSameForEveryThreadCount) {
    const MPSMatrix a = random_matrix(520, 256, 89), b = random_matrix(256, 512, 97);
    // 520 * 256 * 512 is about 68 million multiplications. Should the threshold be raised above
    // that, the test stops here instead of comparing two runs that were not spread.
    ASSERT_GE(static_cast<std::int64_t>(a.rows()) * a.cols() * b.cols(), detail::kMPSProductParallelWork);
    MPSMatrix one, many;
    {
        const veltra_test::OmpThreads threads(1);
        detail::product(a, b, one);
    }
    {
        const veltra_test::OmpThreads threads(3);
        detail::product(a, b, many);
    }
    EXPECT_TRUE(one == many);
    const MPSMatrix expect = a * b;
    // The plain expression may add the 256 terms of an entry in another order, so it is matched to
    // a tolerance, unlike the two thread counts.
    EXPECT_LT((one - expect).cwiseAbs().maxCoeff(), 1e-11);
}
