// Shots of measure_all_noncollapsing against the exact distribution of the
// dense state, by a chi-square test at a false-alarm rate of about 1e-6 per
// sample, and the state left bit for bit as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "MPSTestUtil.h"

using namespace Veltra3;
using namespace mps_test;

namespace {

// The upper 1e-6 tail of chi-square with `df` degrees of freedom
// (Wilson-Hilferty; z = 4.753 is the normal's 1e-6 tail).
double chi_square_bound(double df) {
    const double a = 2.0 / (9.0 * df);
    return df * std::pow(1.0 - a + 4.753 * std::sqrt(a), 3.0);
}

// Empty when the rows agree with `p`: outcomes of probability 0 never
// appear, and the counts pass the chi-square test, outcomes expected fewer
// than 10 times pooled into one cell.
std::string check_rows(const std::vector<std::vector<size_t>>& rows, const std::vector<size_t>& qubits,
                       const std::vector<double>& p) {
    std::vector<double> seen(p.size(), 0.0);
    for (const auto& row : rows) {
        if (row.size() != qubits.size()) return fmt::format("a row of {} outcomes", row.size());
        size_t o = 0;
        for (size_t j = 0; j < qubits.size(); ++j) {
            if (row[j] > 1) return fmt::format("outcome {}", row[j]);
            for (size_t i = 0; i < j; ++i)
                if (qubits[i] == qubits[j] && row[i] != row[j]) return "a repeated qubit read two values";
            o |= row[j] << j;
        }
        seen[o] += 1.0;
    }
    const auto shots = static_cast<double>(rows.size());
    double chi2 = 0.0, pooled_seen = 0.0, pooled_expected = 0.0;
    int cells = 0;
    for (size_t o = 0; o < p.size(); ++o) {
        const double expected = p[o] * shots;
        if (p[o] < 1e-13) {
            if (seen[o] > 0) return fmt::format("outcome {} of probability {:g} seen {} times", o, p[o], seen[o]);
            continue;
        }
        if (expected < 10.0) {
            pooled_seen += seen[o];
            pooled_expected += expected;
            continue;
        }
        chi2 += (seen[o] - expected) * (seen[o] - expected) / expected;
        ++cells;
    }
    if (pooled_expected > 0.0) {
        chi2 += (pooled_seen - pooled_expected) * (pooled_seen - pooled_expected) / std::max(pooled_expected, 1.0);
        ++cells;
    }
    if (cells < 2) return "";
    const double bound = chi_square_bound(cells - 1);
    if (chi2 > bound) return fmt::format("chi-square {:.1f} above {:.1f} with {} cells", chi2, bound, cells);
    return "";
}

struct Snapshot {
    std::vector<MPSMatrix> slices;
    std::vector<Eigen::VectorXd> bonds;
    std::vector<size_t> ordering, location;

    explicit Snapshot(const QStateMPS& s) : bonds(s.lambdas), ordering(s.ordering), location(s.location) {
        for (const MPS_Tensor& t : s.gammas) slices.insert(slices.end(), t.slices.begin(), t.slices.end());
    }
    // Bit for bit: exact comparison of every entry.
    bool operator==(const Snapshot& o) const {
        if (slices.size() != o.slices.size() || bonds.size() != o.bonds.size()) return false;
        for (size_t i = 0; i < slices.size(); ++i)
            if (slices[i].rows() != o.slices[i].rows() || slices[i].cols() != o.slices[i].cols() ||
                slices[i] != o.slices[i])
                return false;
        for (size_t i = 0; i < bonds.size(); ++i)
            if (bonds[i].size() != o.bonds[i].size() || bonds[i] != o.bonds[i]) return false;
        return ordering == o.ordering && location == o.location;
    }
};

Eigen::Index widest_bond(const QStateMPS& s) {
    Eigen::Index w = 1;
    for (const auto& l : s.lambdas) w = std::max(w, l.size());
    return w;
}

MPSMatrix haar(Eigen::Index d, std::mt19937& rng) { return veltra_test::random_unitary(static_cast<size_t>(d), rng()); }

struct Case {
    const char* name;
    size_t n;
    // Builds the state and returns its dense vector, computed independently
    // of the engine's read-outs.
    std::function<Vec(QStateMPS&, std::mt19937&)> build;
    Eigen::Index bond;  // the widest bond must reach at least this
    int shots;
    // Lists checked beside the random ones.
    std::vector<std::vector<size_t>> fixed = {};
};

const Case kCases[] = {
    {"product", 6,
     [](QStateMPS& s, std::mt19937& rng) {
         s.init_state(6, {});
         for (size_t q = 0; q < 6; ++q) s.execute_one_qubit_gate(q, haar(2, rng));
         return product_formula(s);
     },
     1, 20000},
    // Distant pairs move qubits: the placement ends unsorted.
    {"gates on distant pairs", 7,
     [](QStateMPS& s, std::mt19937& rng) {
         s.init_state(7, {});
         for (int g = 0; g < 24; ++g) {
             const size_t a = rng() % 7, b = (a + 1 + rng() % 6) % 7;
             s.execute_two_qubit_gate(a, b, haar(4, rng));
         }
         return product_formula(s);
     },
     8, 20000},
    // A chain built from a vector stands in the reversed placement.
    {"random vector", 8,
     [](QStateMPS& s, std::mt19937& rng) {
         const Vec psi = veltra_test::random_state(8, rng());
         s.init_state(8, adapter_test::to_std(psi));
         return psi;
     },
     16, 20000},
    {"bond 64", 12,
     [](QStateMPS& s, std::mt19937& rng) {
         const Vec psi = veltra_test::random_state(12, rng());
         s.init_state(12, adapter_test::to_std(psi));
         return psi;
     },
     64, 10000},
    // GHZ on 0 .. 3 with qubit 4 set and a rotation on 5: outcomes of
    // probability zero must never appear.
    {"certain and impossible outcomes", 6,
     [](QStateMPS& s, std::mt19937&) {
         s.init_state(6, {});
         const double h = 1.0 / std::sqrt(2.0);
         MPSMatrix hm(2, 2), xm(2, 2), ry(2, 2), cnot = MPSMatrix::Identity(4, 4);
         hm << h, h, h, -h;
         xm << 0, 1, 1, 0;
         ry << std::cos(0.4), -std::sin(0.4), std::sin(0.4), std::cos(0.4);
         cnot.bottomRightCorner(2, 2) = xm;
         s.execute_one_qubit_gate(0, hm);
         for (size_t q = 0; q + 1 < 4; ++q) s.execute_two_qubit_gate(q, q + 1, cnot);
         s.execute_one_qubit_gate(4, xm);
         s.execute_one_qubit_gate(5, ry);
         s.execute_two_qubit_gate(5, 1, cnot);  // moves qubit 5 next to 1
         return product_formula(s);
     },
     2, 20000,
     // Walks that start inside the chain, at a bond of equal Schmidt values.
     {{2, 3}, {3, 1}}},
};

// Random lists of 1 to 4 qubits in random order, sometimes with a qubit
// given twice; the first list holds every qubit of small states.
std::vector<std::vector<size_t>> lists_for(size_t n, std::mt19937& rng) {
    std::vector<std::vector<size_t>> lists;
    if (n <= 8) {
        std::vector<size_t> all(n);
        for (size_t q = 0; q < n; ++q) all[q] = q;
        std::shuffle(all.begin(), all.end(), rng);
        lists.push_back(all);
    }
    for (int k = 0; k < 3; ++k) {
        std::vector<size_t> all(n);
        for (size_t q = 0; q < n; ++q) all[q] = q;
        std::shuffle(all.begin(), all.end(), rng);
        all.resize(1 + rng() % 4);
        if (rng() % 3 == 0) all.push_back(all[rng() % all.size()]);
        lists.push_back(all);
    }
    return lists;
}

void run_cases(int threads, unsigned seed0) {
    const veltra_test::OmpThreads team(threads);
    for (const Case& c : kCases) {
        for (unsigned seed = seed0; seed < seed0 + 2; ++seed) {
            std::mt19937 rng(seed);
            QStateMPS s;
            const Vec psi = c.build(s, rng);
            ASSERT_GE(widest_bond(s), c.bond) << c.name << ", seed " << seed;
            const Snapshot before(s);
            std::vector<std::vector<size_t>> lists = lists_for(c.n, rng);
            lists.insert(lists.end(), c.fixed.begin(), c.fixed.end());
            for (const auto& qubits : lists) {
                const std::vector<double> p = exact_distribution(psi, qubits);
                // Twice: a call leaves nothing behind that changes the next.
                for (int call = 0; call < 2; ++call) {
                    const auto rows = s.measure_all_noncollapsing(qubits, c.shots);
                    ASSERT_EQ(rows.size(), static_cast<size_t>(c.shots));
                    const std::string fault = check_rows(rows, qubits, p);
                    EXPECT_EQ(fault, "") << c.name << ", seed " << seed << ", qubits " << fmt::format("{}", qubits)
                                         << ", call " << call << ", " << threads << " threads";
                }
            }
            EXPECT_TRUE(Snapshot(s) == before) << c.name << ", seed " << seed << ": the state changed";
        }
    }
}

}  // namespace

TEST(MPSSampler, ShotsFollowTheExactDistributionOnOneThread) { run_cases(1, 11); }

TEST(MPSSampler, ShotsFollowTheExactDistributionOnFourThreads) { run_cases(4, 21); }

// One qubit of a long chain, far from both ends: the walk starts inside the
// chain by picking a state of the bond to its left.
TEST(MPSSampler, AQubitInsideALongChainFollowsItsMarginal) {
    std::mt19937 rng(5);
    QStateMPS s;
    s.init_state(10, {});
    for (int layer = 0; layer < 6; ++layer)
        for (size_t q = layer % 2; q + 1 < 10; q += 2) s.execute_two_qubit_gate(q, q + 1, haar(4, rng));
    const Vec psi = product_formula(s);
    ASSERT_GT(s.lambdas[4].size(), 1);
    for (const std::vector<size_t> qubits : {std::vector<size_t>{5}, {7, 5}, {9}, {0}}) {
        const auto rows = s.measure_all_noncollapsing(qubits, 20000);
        EXPECT_EQ(check_rows(rows, qubits, exact_distribution(psi, qubits)), "") << fmt::format("{}", qubits);
    }
}
