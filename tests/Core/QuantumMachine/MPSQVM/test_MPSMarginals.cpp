// Marginals of listed qubits on the matrix-product-state engine (pmeasure,
// density_matrix, get_expectation_value of two qubits), computed where the
// qubits stand, against two independent truths: the state vector that the
// tensors define (product_formula) on small chains, and on chains of 30 to
// 60 qubits the block of the qubits gathered by exchanges on a copy (the
// engine's public centralize_and_sort_qubits and convert_qstate_to_mps_form).
// Every read-out leaves the chain bit for bit as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "MPSTestUtil.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

using namespace Veltra3;
using namespace mps_test;
using Mat = Eigen::MatrixXcd;

namespace {

// psi as a 2^k x 2^(n-k) matrix: the row holds the bits of the listed
// qubits, qubits[0] the most significant, the column the others.
Mat split_rows(const Vec& psi, const std::vector<size_t>& qubits) {
    const size_t k = qubits.size();
    Mat a = Mat::Zero(Eigen::Index{1} << k, psi.size() >> k);
    size_t mask = 0;
    for (size_t q : qubits) mask |= size_t{1} << q;
    for (Eigen::Index x = 0; x < psi.size(); ++x) {
        const auto ux = static_cast<size_t>(x);
        size_t row = 0, col = 0, c = 0;
        for (size_t j = 0; j < k; ++j) row |= ((ux >> qubits[j]) & 1U) << (k - 1 - j);
        for (size_t q = 0; (ux >> q) != 0; ++q)
            if (((mask >> q) & 1U) == 0) col |= ((ux >> q) & 1U) << c++;
        a(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) = psi(x);
    }
    return a;
}

// The listed qubits in the order of their positions: the index order of
// density_matrix.
std::vector<size_t> by_position(const QStateMPS& s, std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end(), [&](size_t a, size_t b) { return s.location[a] < s.location[b]; });
    return qubits;
}

// The chain's tensors, bonds and placement, compared entry by entry.
bool same_chain(const QStateMPS& a, const QStateMPS& b) {
    if (a.ordering != b.ordering || a.location != b.location || a.gammas.size() != b.gammas.size()) return false;
    for (size_t p = 0; p < a.gammas.size(); ++p)
        for (size_t s = 0; s < 2; ++s) {
            const MPSMatrix &x = a.gammas[p].slices[s], &y = b.gammas[p].slices[s];
            if (x.rows() != y.rows() || x.cols() != y.cols() || x != y) return false;
        }
    for (size_t p = 0; p < a.lambdas.size(); ++p)
        if (a.lambdas[p].size() != b.lambdas[p].size() || a.lambdas[p] != b.lambdas[p]) return false;
    return true;
}

double max_gap(const std::vector<double>& a, const std::vector<double>& b) {
    double gap = a.size() == b.size() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) gap = std::max(gap, std::abs(a[i] - b[i]));
    return gap;
}

Mat random_matrix(size_t d, std::mt19937& rng) {
    std::normal_distribution<double> g;
    Mat m(static_cast<Eigen::Index>(d), static_cast<Eigen::Index>(d));
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = {g(rng), g(rng)};
    return m;
}

std::vector<size_t> pick(size_t n, size_t k, std::mt19937& rng) {
    std::vector<size_t> all(n);
    for (size_t q = 0; q < n; ++q) all[q] = q;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(k);
    return all;
}

// A chain of the kind `kind` on n qubits:
//   0  a product of random one-qubit states (every bond 1);
//   1  a random state vector, split into its chain (placement reversed,
//      bonds up to 2^(n/2): 64 at n = 12);
//   2  brickwork layers of random two-qubit gates, then gates on qubits far
//      apart, which leave the placement unsorted.
QStateMPS random_chain(size_t n, int kind, size_t layers, unsigned seed) {
    std::mt19937 rng(seed);
    QStateMPS s;
    if (kind == 1) {
        s.init_state(n, adapter_test::to_std(veltra_test::random_state(n, seed)));
        return s;
    }
    s.init_state(n, {});
    if (kind == 0) {
        for (size_t q = 0; q < n; ++q) s.execute_one_qubit_gate(q, veltra_test::random_unitary(2, seed * 97 + q));
        return s;
    }
    std::vector<MPSGate> gates;
    for (size_t l = 0; l < layers; ++l)
        for (size_t q = l % 2; q + 1 < n; q += 2)
            gates.push_back({{q, q + 1}, veltra_test::random_unitary(4, static_cast<unsigned>(rng()))});
    s.execute_gates(gates);
    for (int g = 0; g < 3 && n >= 2; ++g) {
        const std::vector<size_t> far = pick(n, 2, rng);
        s.execute_two_qubit_gate(far[0], far[1], veltra_test::random_unitary(4, static_cast<unsigned>(rng())));
    }
    return s;
}

// Brickwork layers of random two-qubit gates on neighbours (bonds up to
// 2^layers), with the state vector that the same gates make applied
// amplitude by amplitude.
struct Brickwork {
    QStateMPS chain;
    Vec psi;
};

Brickwork brickwork(size_t n, size_t layers, unsigned seed) {
    std::mt19937 rng(seed);
    Brickwork b;
    b.chain.init_state(n, {});
    b.psi = Vec::Zero(Eigen::Index{1} << n);
    b.psi(0) = 1;
    std::vector<MPSGate> gates;
    for (size_t l = 0; l < layers; ++l)
        for (size_t q = l % 2; q + 1 < n; q += 2) {
            const Mat u = veltra_test::random_unitary(4, static_cast<unsigned>(rng()));
            gates.push_back({{q, q + 1}, u});
            // The first qubit of the gate is the high bit of its matrix.
            b.psi = veltra_test::apply_embedded(b.psi, u, {q + 1, q});
        }
    b.chain.execute_gates(gates);
    return b;
}

// The first entry that breaks exact Hermiticity: a diagonal entry with an
// imaginary part other than 0, or an entry that is not the conjugate of its
// mirror, bit for bit; empty when there is none.
std::string hermitian_fault(const Mat& rho) {
    for (Eigen::Index i = 0; i < rho.rows(); ++i) {
        if (rho(i, i).imag() != 0.0) return fmt::format("diagonal entry {} has imaginary part {:g}", i, rho(i, i).imag());
        for (Eigen::Index j = i + 1; j < rho.cols(); ++j)
            if (rho(j, i) != std::conj(rho(i, j)))
                return fmt::format("entry ({}, {}) is {:g} from the conjugate of its mirror", i, j,
                                   std::abs(rho(j, i) - std::conj(rho(i, j))));
    }
    return "";
}

// The pair's reduced density matrix with qubits[0] the high bit, read
// from a density matrix over the same pair in position order.
Mat in_list_order(const QStateMPS& s, const std::vector<size_t>& pair, const Mat& by_position_rho) {
    if (s.location[pair[0]] < s.location[pair[1]]) return by_position_rho;
    const Eigen::PermutationMatrix<4> swap(Eigen::Vector4i(0, 2, 1, 3));
    return swap * by_position_rho * swap.transpose();
}

}  // namespace

// Small chains against their state vector: product states, random states of
// bonds up to 64 in reversed placement and random circuits left unsorted;
// subsets of one qubit, of neighbours, spread, in any order, and all qubits;
// seeds 37 to 42 make chains of one and two qubits.
TEST(MPSMarginals, SmallChainsMatchTheirStateVector) {
    const veltra_test::SerialEigen serial;
    for (unsigned seed = 1; seed <= 42; ++seed) {
        const size_t n = seed <= 36 ? 3 + seed % 10 : 1 + seed % 2;
        const int kind = static_cast<int>(seed % 3);
        const QStateMPS s = random_chain(n, kind, 2 + seed % 4, seed);
        const QStateMPS before = [&] {
            QStateMPS c;
            c.init_state(s);
            return c;
        }();
        const Vec psi = product_formula(s);
        std::mt19937 rng(seed);
        std::vector<std::vector<size_t>> subsets = {pick(n, 1, rng), pick(n, std::min<size_t>(n, 2), rng), pick(n, std::min<size_t>(n, 3), rng),
                                                    pick(n, std::min<size_t>(n, 6), rng), pick(n, n, rng)};
        if (n >= 2) {
            const size_t p = rng() % (n - 1);
            subsets.push_back({s.ordering[p + 1], s.ordering[p]});  // neighbours, right one first
        }
        for (const std::vector<size_t>& qubits : subsets) {
            const std::string where = "seed " + std::to_string(seed) + ", n " + std::to_string(n) + ", kind " +
                                      std::to_string(kind) + ", " + std::to_string(qubits.size()) + " qubits";
            std::vector<size_t> q = qubits;
            std::vector<double> probabilities;
            s.pmeasure(q, probabilities);
            EXPECT_LT(max_gap(probabilities, exact_distribution(psi, qubits)), 1e-12) << where;
            if (qubits.size() <= 8) {
                const Mat a = split_rows(psi, by_position(s, qubits));
                const Mat rho = s.density_matrix(qubits);
                EXPECT_LT((rho - a * a.adjoint()).cwiseAbs().maxCoeff(), 1e-12) << where;
                EXPECT_EQ(rho, rho.adjoint().eval()) << where;
            }
            if (qubits.size() <= 2) {
                const Mat m = random_matrix(size_t{1} << qubits.size(), rng);
                const Mat a = split_rows(psi, qubits);
                const double expected = (m * a).squaredNorm();
                EXPECT_NEAR(s.get_expectation_value(qubits, MPSMatrix(m)), expected, 1e-12 * (1 + expected)) << where;
            }
            EXPECT_TRUE(same_chain(s, before)) << where;
        }
    }
}

// Chains of 30 to 60 qubits of bonds up to 16, placement unsorted, against
// the block of the listed qubits gathered on a copy.
TEST(MPSMarginals, LongChainsMatchTheGatheredBlock) {
    const veltra_test::SerialEigen serial;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = 30 + (seed * 7) % 31, k = 1 + seed % 5;
        const QStateMPS s = random_chain(n, 2, 3 + seed % 2, seed + 1000);
        const std::vector<size_t> qubits = pick(n, k, rng);
        const std::string where = "seed " + std::to_string(seed) + ", n " + std::to_string(n) + ", qubits " +
                                  ::testing::PrintToString(qubits);

        std::vector<size_t> positions(k), sorted, target;
        for (size_t j = 0; j < k; ++j) positions[j] = s.location[qubits[j]];
        QStateMPS copy;
        copy.init_state(s);
        copy.centralize_and_sort_qubits(positions, sorted, target);
        const MPS_Tensor block = copy.convert_qstate_to_mps_form(target[0], target[0] + k - 1);
        // Slice t of the block: bit k-1-r of t is the qubit of rank r by position.
        const std::vector<size_t> ranked = by_position(s, qubits);
        const auto outcomes = static_cast<Eigen::Index>(block.slices.size());
        Mat gathered(outcomes, outcomes);
        for (Eigen::Index a = 0; a < outcomes; ++a)
            for (Eigen::Index b = 0; b < outcomes; ++b)
                gathered(a, b) = (block.slices[static_cast<size_t>(a)].array() *
                                  block.slices[static_cast<size_t>(b)].array().conjugate())
                                     .sum();
        std::vector<double> expected(static_cast<size_t>(outcomes), 0.0), probabilities;
        for (Eigen::Index t = 0; t < outcomes; ++t) {
            size_t i = 0;
            for (size_t r = 0; r < k; ++r) {
                const size_t j = static_cast<size_t>(std::find(qubits.begin(), qubits.end(), ranked[r]) - qubits.begin());
                i |= ((static_cast<size_t>(t) >> (k - 1 - r)) & 1U) << j;
            }
            expected[i] = gathered(t, t).real();
        }
        std::vector<size_t> q = qubits;
        s.pmeasure(q, probabilities);
        EXPECT_LT(max_gap(probabilities, expected), 1e-12) << where;
        EXPECT_LT((s.density_matrix(qubits) - gathered).cwiseAbs().maxCoeff(), 1e-12) << where;
        if (k == 2) {
            const Mat m = random_matrix(4, rng), rho = in_list_order(s, qubits, gathered);
            const double value = (m * rho * m.adjoint()).trace().real();
            EXPECT_NEAR(s.get_expectation_value(qubits, MPSMatrix(m)), value, 1e-12 * (1 + value)) << where;
        }
    }
}

// An outcome of probability 0 by interference (qubits a and b never read
// a = 0, b = 1 in a random state): the traces that give it cancel to
// rounding of either sign, and what is a probability or a squared norm is
// read as at least 0, as the dense block gave it.
TEST(MPSMarginals, ImpossibleOutcomesReadAsNonNegative) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = 6 + seed % 5, a = rng() % n, b = (a + 2 + rng() % (n - 3)) % n;
        Vec psi = veltra_test::random_state(n, seed);
        for (Eigen::Index x = 0; x < psi.size(); ++x)
            if (((x >> a) & 1) == 0 && ((x >> b) & 1) == 1) psi(x) = 0;
        psi.normalize();
        QStateMPS s;
        s.init_state(n, adapter_test::to_std(psi));
        const std::string where = "seed " + std::to_string(seed) + ", qubits " + std::to_string(b) + ", " +
                                  std::to_string(a);
        // density_matrix puts the qubit at the lower position high.
        const Mat rho = s.density_matrix({b, a});
        const Eigen::Index zero = s.location[a] < s.location[b] ? 1 : 2;
        EXPECT_GE(rho(zero, zero).real(), 0.0) << where;
        EXPECT_LT(rho(zero, zero).real(), 1e-15) << where;
        MPSMatrix projector = MPSMatrix::Zero(4, 4);
        projector(2, 2) = 1;  // b (listed first, the high bit) reads 1, a reads 0
        const double value = s.get_expectation_value({b, a}, projector);
        EXPECT_GE(value, 0.0) << where;
        EXPECT_LT(value, 1e-15) << where;
    }
}

// The environments are shared by the pool: the same bits on any number of
// threads; and qubits side by side give the same probabilities from their
// dense block as from the contraction (taken when the block does not fit).
TEST(MPSMarginals, ThreadsAndPathsAgree) {
    const QStateMPS s = random_chain(12, 1, 0, 5);
    const Vec psi = product_formula(s);
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{11, 0, 5, 7, 2, 9}, std::vector<size_t>{4, 2, 7, 3, 6, 5}}) {
        std::vector<size_t> q = qubits;
        std::vector<double> one, four;
        Mat rho_one, rho_four;
        {
            const veltra_test::OmpThreads threads(1);
            s.pmeasure(q, one);
            rho_one = s.density_matrix(qubits);
        }
        {
            const veltra_test::OmpThreads threads(4);
            s.pmeasure(q, four);
            rho_four = s.density_matrix(qubits);
        }
        EXPECT_EQ(one, four);
        EXPECT_EQ(rho_one, rho_four);
        EXPECT_LT(max_gap(one, exact_distribution(psi, qubits)), 1e-12);
        // Positions 4 .. 9 (qubits 7 .. 2 in the reversed placement): their
        // dense block takes 3 MiB, the contraction less.
        const veltra_test::MemoryRoom room(size_t{5} << 19);
        std::vector<double> contracted;
        s.pmeasure(q, contracted);
        EXPECT_LT(max_gap(contracted, one), 1e-13);
        EXPECT_LT((s.density_matrix(qubits) - rho_one).cwiseAbs().maxCoeff(), 1e-13);
    }
}

// Deep brickwork chains (bonds up to 64 and 128), whose density matrices
// from the dense block of neighbours once carried imaginary parts of
// 1e-20 .. 1e-17 on their diagonals: the diagonal is exactly real and every
// entry the exact conjugate of its mirror, from the dense block (neighbours,
// in any order) and from the contraction (qubits apart), on 1 and 4
// threads alike; and the matrix is the state vector's.
TEST(MPSMarginals, DensityMatricesAreExactlyHermitian) {
    const veltra_test::SerialEigen serial;
    struct Case {
        size_t n, layers;
        unsigned seed;
    };
    for (const Case& c : {Case{12, 6, 11}, Case{12, 9, 12}, Case{14, 8, 13}}) {
        const Brickwork b = brickwork(c.n, c.layers, c.seed);
        std::mt19937 rng(c.seed);
        std::vector<std::vector<size_t>> subsets = {{3, 4, 5, 6, 7, 8}, {9, 2, 5, 3, 8, 7, 4, 6}, {c.n - 1, c.n - 2},
                                                    {0, 4, 7, 11}, pick(c.n, 5, rng), pick(c.n, 7, rng)};
        for (const std::vector<size_t>& qubits : subsets) {
            const std::string where = "seed " + std::to_string(c.seed) + ", n " + std::to_string(c.n) + ", layers " +
                                      std::to_string(c.layers) + ", qubits " + ::testing::PrintToString(qubits);
            const Mat a = split_rows(b.psi, by_position(b.chain, qubits));
            Mat first;
            for (const int threads : {1, 4}) {
                const veltra_test::OmpThreads team(threads);
                const Mat rho = b.chain.density_matrix(qubits);
                EXPECT_EQ(hermitian_fault(rho), "") << where << ", " << threads << " threads";
                if (threads == 1) {
                    EXPECT_LT((rho - a * a.adjoint()).cwiseAbs().maxCoeff(), 1e-12) << where;
                    first = rho;
                } else {
                    EXPECT_EQ(rho, first) << where;
                }
            }
        }
    }
}

// Ten qubits spread over a 100-qubit chain of bonds up to 64 in 8 MiB
// (gathering them took 2.6 GB at bond 16); the contraction's memory is asked first, and a refusal
// names it and leaves the chain as it was.
TEST(MPSMarginals, MemoryFollowsTheAnswer) {
    const QStateMPS s = random_chain(100, 2, 4, 77);
    QStateMPS before;
    before.init_state(s);
    std::vector<size_t> spread;
    for (size_t q = 0; q < 100; q += 10) spread.push_back(q);
    std::vector<double> free_run, limited;
    s.pmeasure(spread, free_run);
    {
        const veltra_test::MemoryRoom room(size_t{8} << 20);
        s.pmeasure(spread, limited);
        EXPECT_EQ(limited, free_run);
        const Mat rho = s.density_matrix({0, 20, 40, 60, 80, 99});
        EXPECT_NEAR(rho.trace().real(), 1.0, 1e-12);
    }
    double total = 0;
    for (double p : free_run) total += p;
    EXPECT_NEAR(total, 1.0, 1e-12);
    {
        const veltra_test::MemoryRoom room(40000);
        const std::string refused = veltra_test::memory_refusal([&] { s.pmeasure(spread, limited); });
        EXPECT_EQ(refused.rfind("pmeasure: not enough memory for the environments of 10 qubits at bonds up to ", 0),
                  0U)
            << refused;
        EXPECT_NE(refused.find(" bytes available"), std::string::npos) << refused;
        EXPECT_EQ(veltra_test::memory_refusal([&] { (void)s.density_matrix({0, 50, 99}); })
                      .rfind("density_matrix: not enough memory for the environments of 3 qubits", 0),
                  0U);
        EXPECT_EQ(veltra_test::memory_refusal([&] { (void)s.get_expectation_value({3, 70}, MPSMatrix::Identity(4, 4)); })
                      .rfind("double_expectation_value: not enough memory for the environments of 2 qubits", 0),
                  0U);
    }
    EXPECT_TRUE(same_chain(s, before));
}

// Matrices with a NaN or infinite entry are refused as gates are, naming the
// entry; the same matrices made finite are read.
TEST(MPSMarginals, NonFiniteExpectationMatricesAreRefused) {
    QStateMPS s = random_chain(6, 2, 3, 9);
    struct Case {
        std::vector<size_t> qubits;
        Eigen::Index row, col;
        cd bad;
        const char* message;
    };
    const cd nan(std::nan(""), 0);
    for (const Case& c : {Case{{2}, 1, 0, nan, "get_expectation_value: the matrix has a non-finite matrix entry (nan, 0) at row 1, column 0"},
                          Case{{4, 1}, 3, 2, cd(0, INFINITY), "get_expectation_value: the matrix has a non-finite matrix entry (0, inf) at row 3, column 2"},
                          Case{{0, 5}, 0, 0, cd(-INFINITY, 1), "get_expectation_value: the matrix has a non-finite matrix entry (-inf, 1) at row 0, column 0"}}) {
        const Eigen::Index d = Eigen::Index{1} << c.qubits.size();
        MPSMatrix m = MPSMatrix::Identity(d, d);
        m(c.row, c.col) = c.bad;
        EXPECT_EQ(what_of([&] { (void)s.get_expectation_value(c.qubits, m); }), c.message);
        std::vector<cd> entries(m.data(), m.data() + m.size());
        EXPECT_EQ(what_of([&] { (void)s.get_expectation_value(c.qubits, entries); }), c.message);
        const std::string direct = what_of([&] {
            (void)(c.qubits.size() == 1 ? s.single_expectation_value(c.qubits, m) : s.double_expectation_value(c.qubits, m));
        });
        EXPECT_NE(direct.find("_expectation_value: the matrix has a non-finite matrix entry"), std::string::npos)
            << direct;
        m(c.row, c.col) = 0.5;
        EXPECT_TRUE(std::isfinite(s.get_expectation_value(c.qubits, m)));
    }
    // A bad qubit list is named first, as gates name theirs, in the words
    // it had before matrices were checked.
    for (const auto& [qubits, message] :
         std::vector<std::pair<std::vector<size_t>, std::string>>{
             {{9}, "single_expectation_value: qubit 9 is out of range for 6 qubits"},
             {{0, 9}, "double_expectation_value: qubit 9 is out of range for 6 qubits"},
             {{3, 3}, "insert error"}}) {
        const Eigen::Index d = Eigen::Index{1} << qubits.size();
        const MPSMatrix m = MPSMatrix::Constant(d, d, nan);
        const veltra_test::CaptureStderr err;
        EXPECT_EQ(what_of([&] { (void)s.get_expectation_value(qubits, m); }), message);
    }
}
