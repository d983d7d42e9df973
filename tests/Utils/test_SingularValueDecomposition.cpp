#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/SVD>

#include "RankDeficientBlock.h"
#include "TestSupport.h"
#include "Utils/SingularValueDecomposition.h"

using Utils::SvdMethod;
using Utils::ThinSvd;
using Mat = Eigen::MatrixXcd;
using cd = std::complex<double>;

namespace {

const SvdMethod kMethods[] = {SvdMethod::DivideAndConquer, SvdMethod::QRIteration, SvdMethod::Jacobi};

const char* name(SvdMethod m) {
    switch (m) {
        case SvdMethod::DivideAndConquer: return "divide and conquer";
        case SvdMethod::QRIteration: return "QR iteration";
        case SvdMethod::Jacobi: return "Jacobi";
        default: return "failed";
    }
}

Mat gaussian(Eigen::Index rows, Eigen::Index cols, std::mt19937& rng) {
    std::normal_distribution<double> g;
    return Mat::NullaryExpr(rows, cols, [&] { return cd(g(rng), g(rng)); });
}

double rebuild_error(const Mat& a, const ThinSvd& f) {
    return (f.u * f.sigma.cast<cd>().asDiagonal() * f.v.adjoint() - a).norm();
}

double orthonormality_error(const Mat& q) {
    return (q.adjoint() * q - Mat::Identity(q.cols(), q.cols())).norm();
}

// Every property of a thin SVD, checked densely: rebuild, orthonormal
// factors, ordered non-negative values.
void expect_exact(const Mat& a, const ThinSvd& f, const std::string& what) {
    const Eigen::Index k = std::min(a.rows(), a.cols());
    ASSERT_EQ(f.u.rows(), a.rows()) << what;
    ASSERT_EQ(f.u.cols(), k) << what;
    ASSERT_EQ(f.v.rows(), a.cols()) << what;
    ASSERT_EQ(f.sigma.size(), k) << what;
    EXPECT_LT(rebuild_error(a, f), 1e-12 * std::max(1.0, a.norm())) << what;
    EXPECT_LT(orthonormality_error(f.u), 1e-12) << what;
    EXPECT_LT(orthonormality_error(f.v), 1e-12) << what;
    for (Eigen::Index i = 1; i < k; ++i) EXPECT_LE(f.sigma(i), f.sigma(i - 1)) << what;
    if (k > 0) EXPECT_GE(f.sigma(k - 1), 0.0) << what;
}

// U diag(s) V^H with Haar-like U, V and the given values.
Mat with_values(Eigen::Index rows, Eigen::Index cols, const Eigen::VectorXd& s, std::mt19937& rng) {
    const Mat u = Eigen::HouseholderQR<Mat>(gaussian(rows, rows, rng)).householderQ();
    const Mat v = Eigen::HouseholderQR<Mat>(gaussian(cols, cols, rng)).householderQ();
    return u.leftCols(s.size()) * s.cast<cd>().asDiagonal() * v.leftCols(s.size()).adjoint();
}

}  // namespace

TEST(SingularValueDecomposition, SavedRankDeficientBlockIsSplitExactlyByEveryRoutine) {
    const Mat a = veltra_test::rank_deficient_block();
    const double expected[] = {0.6747615, 0.4989489, 0.3821121, 0.2825508, 0.1849830, 0.1367847, 0.1047544, 0.0774601};
    Eigen::VectorXd first;
    for (SvdMethod m : kMethods) {
        ThinSvd f;
        ASSERT_EQ(Utils::thin_svd(a, f, m), m) << name(m);
        expect_exact(a, f, name(m));
        Utils::ThinSvdRows r;
        ASSERT_EQ(Utils::thin_svd(Utils::RowMatrixXcd(a), r, m), m) << name(m);
        expect_exact(a, ThinSvd{r.u, r.sigma, r.w.adjoint()}, std::string(name(m)) + " row-major");
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(f.sigma(i), expected[i], 1e-7) << name(m) << " value " << i;
        EXPECT_LT(f.sigma(8), 1e-12) << name(m);
        if (first.size() == 0) first = f.sigma;
        EXPECT_LT((f.sigma - first).cwiseAbs().maxCoeff(), 1e-14) << name(m);
    }
}

// The check must agree with the truth whatever a routine returns, the
// divide-and-conquer SVD of the Eigen release in use included (Eigen 3.4's
// rebuilds this block with an error near 0.1).
TEST(SingularValueDecomposition, CheckAgreesWithTheDenseTruth) {
    const Mat a = veltra_test::rank_deficient_block();
    const Eigen::BDCSVD<Mat> bdc(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const ThinSvd eigen_bdc{bdc.matrixU(), bdc.singularValues(), bdc.matrixV()};
    const bool right = rebuild_error(a, eigen_bdc) < 1e-10 && orthonormality_error(eigen_bdc.u) < 1e-10 &&
                       orthonormality_error(eigen_bdc.v) < 1e-10;
    EXPECT_EQ(Utils::svd_is_sound(a, eigen_bdc), right);

    ThinSvd good;
    ASSERT_EQ(Utils::thin_svd(a, good), SvdMethod::DivideAndConquer);
    EXPECT_TRUE(Utils::svd_is_sound(a, good));
    struct Fault {
        const char* what;
        void (*spoil)(ThinSvd&);
    };
    const Fault faults[] = {
        {"a value off by 1e-6", [](ThinSvd& f) { f.sigma(2) += 1e-6; }},
        {"two values exchanged", [](ThinSvd& f) { std::swap(f.sigma(0), f.sigma(1)); }},
        {"two left vectors exchanged", [](ThinSvd& f) { f.u.col(0).swap(f.u.col(1)); }},
        {"a right vector's phase", [](ThinSvd& f) { f.v.col(3) *= cd(0, 1); }},
        {"a left vector scaled", [](ThinSvd& f) { f.u.col(12) *= 1.001; }},
        {"a negative value", [](ThinSvd& f) { f.sigma(15) = -1e-20; }},
        {"a NaN", [](ThinSvd& f) { f.v(5, 5) = std::numeric_limits<double>::quiet_NaN(); }},
        {"a missing column", [](ThinSvd& f) { f.u.conservativeResize(16, 15); }},
    };
    for (const Fault& fault : faults) {
        ThinSvd f = good;
        fault.spoil(f);
        EXPECT_FALSE(Utils::svd_is_sound(a, f)) << fault.what;
    }
}

// Shapes of the engine's splits: two-site blocks 2Dl x 2Dr, the first step of
// a state-vector split (2 x 2^(n-1)) and the tall last steps; ranks from 1
// to full; repeated and clustered values.
TEST(SingularValueDecomposition, RandomRankDeficientBlocksOfEveryShape) {
    // The dense checks' products would open an OpenMP team each.
    const veltra_test::OmpThreads one_thread(1);
    struct Shape {
        Eigen::Index rows, cols;
    };
    const Shape shapes[] = {{2, 2},  {2, 4},  {4, 2},   {2, 64}, {64, 2},  {4, 16},   {16, 8},
                            {8, 32}, {32, 32}, {64, 16}, {16, 64}, {64, 64}, {128, 128}, {256, 128}};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        for (const Shape& s : shapes) {
            std::mt19937 rng(seed * 1000 + static_cast<unsigned>(s.rows * 3 + s.cols));
            const Eigen::Index k = std::min(s.rows, s.cols);
            std::vector<Mat> blocks;
            for (Eigen::Index rank : {Eigen::Index{1}, k / 2, k - 1, k})
                if (rank >= 1) blocks.push_back(gaussian(s.rows, rank, rng) * gaussian(rank, s.cols, rng) / double(k));
            Eigen::VectorXd repeated = Eigen::VectorXd::Constant(k, 0.5);
            repeated.tail(k / 2).setZero();
            blocks.push_back(with_values(s.rows, s.cols, repeated, rng));
            Eigen::VectorXd clustered(k);
            for (Eigen::Index i = 0; i < k; ++i) clustered(i) = i < k / 2 ? 1.0 - 1e-13 * double(i) : 1e-9 * double(k - i);
            blocks.push_back(with_values(s.rows, s.cols, clustered, rng));
            for (size_t b = 0; b < blocks.size(); ++b)
                for (SvdMethod m : kMethods) {
                    if (m == SvdMethod::Jacobi && k > 64) continue;  // seconds at this size
                    ThinSvd f;
                    const std::string what = std::string(name(m)) + " " + std::to_string(s.rows) + "x" +
                                             std::to_string(s.cols) + " block " + std::to_string(b) + " seed " +
                                             std::to_string(seed);
                    ASSERT_EQ(Utils::thin_svd(blocks[b], f, m), m) << what;
                    expect_exact(blocks[b], f, what);
                    Utils::ThinSvdRows r;
                    ASSERT_EQ(Utils::thin_svd(Utils::RowMatrixXcd(blocks[b]), r, m), m) << what << " row-major";
                    expect_exact(blocks[b], ThinSvd{r.u, r.sigma, r.w.adjoint()}, what + " row-major");
                }
        }
    }
}

TEST(SingularValueDecomposition, ZeroEmptyAndNonFiniteMatrices) {
    ThinSvd f;
    const Mat zero = Mat::Zero(6, 4);
    ASSERT_EQ(Utils::thin_svd(zero, f), SvdMethod::DivideAndConquer);
    expect_exact(zero, f, "zero");
    EXPECT_EQ(f.sigma.norm(), 0.0);
    Mat nan = Mat::Identity(3, 3);
    nan(1, 2) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Utils::thin_svd(nan, f), SvdMethod::Failed);
    ASSERT_NE(Utils::thin_svd(Mat(0, 3), f), SvdMethod::Failed);
    EXPECT_EQ(f.sigma.size(), 0);
    EXPECT_EQ(f.v.rows(), 3);
}

// The row-major entry on the same degenerate matrices: zero blocks of both
// orientations split exactly, a non-finite entry fails, empty ones give
// empty factors of the right shapes.
TEST(SingularValueDecomposition, RowMajorZeroEmptyAndNonFiniteMatrices) {
    Utils::ThinSvdRows r;
    for (const Mat& zero : {Mat(Mat::Zero(6, 4)), Mat(Mat::Zero(4, 6)), Mat(Mat::Zero(1, 1))}) {
        ASSERT_EQ(Utils::thin_svd(Utils::RowMatrixXcd(zero), r), SvdMethod::DivideAndConquer);
        expect_exact(zero, ThinSvd{r.u, r.sigma, r.w.adjoint()}, "row-major zero");
        EXPECT_EQ(r.sigma.norm(), 0.0);
    }
    Utils::RowMatrixXcd nan = Utils::RowMatrixXcd::Identity(3, 3);
    nan(2, 1) = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Utils::thin_svd(nan, r), SvdMethod::Failed);
    for (const auto& [rows, cols] : {std::pair<Eigen::Index, Eigen::Index>{0, 3}, {3, 0}, {0, 0}}) {
        ASSERT_NE(Utils::thin_svd(Utils::RowMatrixXcd(rows, cols), r), SvdMethod::Failed) << rows << " x " << cols;
        EXPECT_EQ(r.u.rows(), rows);
        EXPECT_EQ(r.u.cols(), 0);
        EXPECT_EQ(r.sigma.size(), 0);
        EXPECT_EQ(r.w.rows(), 0);
        EXPECT_EQ(r.w.cols(), cols);
    }
}

// Magnitudes from 1e-300 to 1e300, where the check once squared the entries
// out of range: every routine gives factors that rebuild the matrix, in
// both layouts, with the values of the matrix at magnitude 1 scaled. Seen
// at magnitude 1 (dividing by the magnitude rounds each entry once).
TEST(SingularValueDecomposition, MagnitudesFromTinyToHuge) {
    const double magnitudes[] = {1e-300, 1e-250, 1e-200, 1e-160, 1e-154, 1e-100, 1e-20, 1.0,
                                 1e20,   1e100,  1e154,  1e160,  1e200,  1e250,  1e300};
    for (unsigned seed = 1; seed <= 2; ++seed) {
        std::mt19937 rng(seed);
        const Mat blocks[] = {gaussian(6, 4, rng), gaussian(3, 8, rng) * 0.25,
                              gaussian(8, 2, rng) * gaussian(2, 8, rng)};  // rank 2 of 8
        for (size_t b = 0; b < std::size(blocks); ++b) {
            ThinSvd unit;
            ASSERT_EQ(Utils::thin_svd(blocks[b], unit), SvdMethod::DivideAndConquer);
            for (const double magnitude : magnitudes)
                for (SvdMethod m : kMethods) {
                    const Mat a = blocks[b] * magnitude;
                    const std::string what = std::string(name(m)) + " block " + std::to_string(b) + " at " +
                                             std::to_string(magnitude) + " seed " + std::to_string(seed);
                    ThinSvd f;
                    ASSERT_EQ(Utils::thin_svd(a, f, m), m) << what;
                    EXPECT_TRUE(Utils::svd_is_sound(a, f)) << what;
                    expect_exact(a / magnitude, ThinSvd{f.u, f.sigma / magnitude, f.v}, what);
                    EXPECT_LT((f.sigma / magnitude - unit.sigma).norm(), 1e-12 * unit.sigma.norm()) << what;
                    Utils::ThinSvdRows r;
                    const Utils::RowMatrixXcd rows = a;
                    ASSERT_EQ(Utils::thin_svd(rows, r, m), m) << what << " row-major";
                    EXPECT_TRUE(Utils::svd_is_sound(rows, r)) << what << " row-major";
                    expect_exact(a / magnitude, ThinSvd{r.u, r.sigma / magnitude, r.w.adjoint()},
                                 what + " row-major");
                }
        }
    }
    // Singular values beyond the largest double have no factors to give.
    ThinSvd f;
    EXPECT_EQ(Utils::thin_svd(Mat::Constant(2, 2, cd(1.5e308, 0.0)), f), SvdMethod::Failed);
    // Factors of the matrix at magnitude 1 do not pass for the huge one.
    const Mat huge = Mat::Identity(3, 3) * 1e300;
    ASSERT_EQ(Utils::thin_svd(huge, f), SvdMethod::DivideAndConquer);
    EXPECT_TRUE(Utils::svd_is_sound(huge, f));
    f.sigma /= 1e300;
    EXPECT_FALSE(Utils::svd_is_sound(huge, f));
}

// The engines decompose from the threads of their own loops: every thread's
// first routine must give sound factors while the others run, and the BLAS
// behind it must stay on its caller's thread.
TEST(SingularValueDecomposition, ConcurrentCallersGetSoundFactors) {
    using GetThreads = int (*)();
    if (auto get = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads")))
        EXPECT_EQ(get(), 1);
    std::atomic<int> unsound{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t)
        threads.emplace_back([t, &unsound] {
            std::mt19937 rng(t);
            for (int r = 0; r < 12; ++r) {
                const Mat a = gaussian(48 + 16 * ((r + t) % 5), 64, rng);
                ThinSvd f;
                if (Utils::thin_svd(a, f) != SvdMethod::DivideAndConquer) ++unsound;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(unsound.load(), 0);
}

// The buffers LAPACK grew for a matrix stay within what thin_svd_bytes
// counts for it, beside the factors, on shapes either side of the ratios
// at which LAPACK works on a copy of the shorter side; on the thread that
// holds them they count only for their growth. Each shape runs on a fresh
// thread, whose buffers start empty.
TEST(SingularValueDecomposition, CountedBytesCoverTheBuffers) {
    using Utils::RowMatrixXcd;
    const std::pair<Eigen::Index, Eigen::Index> shapes[] = {{1, 1},   {2, 7},    {7, 2},    {64, 64},  {64, 95},
                                                            {96, 64}, {64, 103}, {121, 64}, {64, 122}, {40, 300},
                                                            {300, 40}, {256, 256}, {512, 130}, {8, 4096},
                                                            {1, 300}, {300, 1},  {3, 2000}};
    for (const auto& [m, n] : shapes) {
        std::thread([m, n] {
            EXPECT_EQ(Utils::thin_svd_workspace_bytes(), 0u);
            std::mt19937 rng(static_cast<unsigned>(m * 10007 + n));
            const RowMatrixXcd a = gaussian(m, n, rng);
            Utils::ThinSvdRows f;
            ASSERT_EQ(Utils::thin_svd(a, f), SvdMethod::DivideAndConquer) << m << " x " << n;
            const size_t held = Utils::thin_svd_workspace_bytes();
            const auto factors = static_cast<size_t>((f.u.size() + f.w.size()) * 16 + f.sigma.size() * 8);
            const size_t counted = Utils::thin_svd_bytes(m, n);
            EXPECT_LE(held + factors, counted) << m << " x " << n;
            EXPECT_LE(Utils::thin_svd_bytes(m, n, true) + held, counted) << m << " x " << n;
            EXPECT_LE(counted, 3 * (held + factors)) << m << " x " << n;
        }).join();
    }
    EXPECT_EQ(Utils::thin_svd_bytes(0, 5), 0u);
    EXPECT_EQ(Utils::thin_svd_bytes(Eigen::Index{1} << 40, Eigen::Index{1} << 40), SIZE_MAX);
}

// A series of calls on one thread, in the shapes a chain split takes (wide
// blocks first, then their mirror images), leaves each buffer at its own
// largest size: together more than any one call holds, and within the
// series count, which a single call's count matches.
TEST(SingularValueDecomposition, SeriesBytesCoverTheBuffersOfEveryCall) {
    using Utils::RowMatrixXcd;
    const std::vector<std::pair<Eigen::Index, Eigen::Index>> shapes = {
        {2, 1024}, {4, 512}, {8, 256}, {16, 128}, {32, 64}, {64, 32}, {128, 16}, {256, 8}, {512, 4}};
    // Runs the shapes on a fresh thread: the buffers it then holds and the
    // largest factors returned.
    auto run = [](const std::vector<std::pair<Eigen::Index, Eigen::Index>>& series) {
        std::pair<size_t, size_t> out;
        std::thread([&] {
            std::mt19937 rng(17);
            for (const auto& [m, n] : series) {
                const RowMatrixXcd a = gaussian(m, n, rng);
                Utils::ThinSvdRows f;
                ASSERT_EQ(Utils::thin_svd(a, f), SvdMethod::DivideAndConquer) << m << " x " << n;
                out.second = std::max(out.second, static_cast<size_t>((f.u.size() + f.w.size()) * 16 + f.sigma.size() * 8));
            }
            out.first = Utils::thin_svd_workspace_bytes();
        }).join();
        return out;
    };
    size_t one_call = 0;
    for (const auto& shape : shapes) one_call = std::max(one_call, run({shape}).first);
    const auto [held, factors] = run(shapes);
    EXPECT_GT(held, one_call) << "the buffers of the series pass one call's";
    EXPECT_LE(held + factors, Utils::thin_svd_series_bytes(shapes));
    EXPECT_EQ(Utils::thin_svd_series_bytes(std::span(shapes).first(1)), Utils::thin_svd_bytes(2, 1024));
}
