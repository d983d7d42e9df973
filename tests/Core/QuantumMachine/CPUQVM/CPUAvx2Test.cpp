// The vectorised dense-gate drivers (AVX2 and, where the processor has it,
// AVX-512) against the dense reference and the engine's portable kernels,
// for every block-kernel member of both precisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CPUAvx2.h"
#include "Core/QuantumMachine/CPUQVM/CPUAvx512.h"
#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "TestSupport.h"

namespace {

using Veltra3::CPUAvx2;
using AvxDouble = CPUAvx2<std::vector<std::complex<double>>, double>;
using AvxFloat = CPUAvx2<std::vector<std::complex<float>>, float>;

#define REQUIRE_AVX2()                                                                      \
    do {                                                                                    \
        if (!Veltra3::is_supported_avx2()) GTEST_SKIP() << "processor lacks AVX2/FMA"; \
    } while (0)

std::vector<std::complex<double>> row_major(const Eigen::MatrixXcd& m) {
    std::vector<std::complex<double>> out;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
    return out;
}

// embed(m, targets, n) * state, computed amplitude by amplitude so that it
// also serves for states too large for the full matrix.
Eigen::VectorXcd apply_embedded(const Eigen::MatrixXcd& m, const std::vector<size_t>& targets,
                                const std::vector<size_t>& controls, const Eigen::VectorXcd& state) {
    Eigen::VectorXcd out(state.size());
    const size_t k = targets.size();
    for (Eigen::Index i = 0; i < state.size(); ++i) {
        const size_t idx = static_cast<size_t>(i);
        bool active = true;
        for (size_t c : controls) active = active && ((idx >> c) & 1);
        if (!active) {
            out[i] = state[i];
            continue;
        }
        size_t row = 0;
        size_t rest = idx;
        for (size_t s = 0; s < k; ++s) {
            row |= ((idx >> targets[s]) & 1) << s;
            rest &= ~(size_t{1} << targets[s]);
        }
        std::complex<double> sum = 0;
        for (size_t col = 0; col < (size_t{1} << k); ++col) {
            size_t j = rest;
            for (size_t s = 0; s < k; ++s) j |= ((col >> s) & 1) << targets[s];
            sum += m(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(col)) * state[static_cast<Eigen::Index>(j)];
        }
        out[i] = sum;
    }
    return out;
}

// Sorted-target reference: the dense embedding for small states, the
// amplitude-wise form above it.
Eigen::VectorXcd reference(const Eigen::MatrixXcd& m, std::vector<size_t> targets, const std::vector<size_t>& controls,
                           size_t n, const Eigen::VectorXcd& state) {
    std::sort(targets.begin(), targets.end());
    if (n <= 9) return veltra_test::embed_controlled(m, targets, controls, n) * state;
    return apply_embedded(m, targets, controls, state);
}

// The driver family under test; the tests below run each check for every
// family the processor has.
enum class Family { Avx2, Avx512 };
Family g_family = Family::Avx2;

std::vector<Family> families() {
    std::vector<Family> f{Family::Avx2};
    if (Veltra3::is_supported_avx512()) f.push_back(Family::Avx512);
    return f;
}

const char* family_name() { return g_family == Family::Avx2 ? "avx2 " : "avx512 "; }

template <typename T>
void apply(size_t k, std::vector<std::complex<T>>& state, std::vector<size_t>& targets,
           std::vector<std::complex<double>>& matrix, bool dagger, size_t n, std::vector<size_t>& qubits) {
    auto run = [&](auto avx) {
        if (k == 3) avx._three_qubit_gate_simd(state, targets, matrix, dagger, n, qubits);
        if (k == 4) avx._four_qubit_gate_simd(state, targets, matrix, dagger, n, qubits);
        if (k == 5) avx._five_qubit_gate_simd(state, targets, matrix, dagger, n, qubits);
    };
    if (g_family == Family::Avx512)
        run(Veltra3::CPUAvx512<std::vector<std::complex<T>>, T>{});
    else
        run(CPUAvx2<std::vector<std::complex<T>>, T>{});
}

constexpr size_t kPad = 16;  // sentinel amplitudes past the 2^n state

// Applies a random unitary with the driver of precision T and returns the
// largest deviation from the reference; checks the sentinels and the sorted
// target list on the way.
template <typename T>
double driver_error(size_t n, std::vector<size_t> targets, std::vector<size_t> controls, unsigned seed,
                    bool dagger = false) {
    const size_t k = targets.size();
    const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << k, seed);
    const Eigen::VectorXcd psi = veltra_test::random_state(n, seed + 1);
    const Eigen::VectorXcd want = reference(u, targets, controls, n, psi);

    std::vector<std::complex<T>> state(psi.size() + kPad, std::complex<T>(7, -7));
    for (Eigen::Index i = 0; i < psi.size(); ++i) state[static_cast<size_t>(i)] = std::complex<T>(psi[i]);
    std::vector<std::complex<double>> matrix = row_major(u);
    std::vector<size_t> qubits = controls;
    if (!controls.empty()) qubits.insert(qubits.end(), targets.begin(), targets.end());
    std::vector<size_t> sorted = targets;
    std::sort(sorted.begin(), sorted.end());

    apply<T>(k, state, targets, matrix, dagger, n, qubits);

    EXPECT_EQ(targets, sorted) << "target list left sorted";
    EXPECT_EQ(matrix, row_major(u)) << "matrix unchanged";
    for (size_t i = 0; i < kPad; ++i)
        EXPECT_EQ(state[psi.size() + i], std::complex<T>(7, -7)) << "write past the state at pad " << i;
    double err = 0;
    for (Eigen::Index i = 0; i < psi.size(); ++i)
        err = std::max(err, std::abs(std::complex<double>(state[static_cast<size_t>(i)]) - want[i]));
    return err;
}

// Largest deviation between the driver and the engine's portable kernel on
// one random unitary and state.
template <typename T>
double portable_difference(size_t n, const std::vector<size_t>& targets, unsigned seed) {
    const size_t k = targets.size();
    const Eigen::MatrixXcd u = veltra_test::random_unitary(size_t{1} << k, seed);
    const Eigen::VectorXcd psi = veltra_test::random_state(n, seed + 1);
    std::vector<std::complex<double>> start(psi.data(), psi.data() + psi.size());

    Veltra3::QStateCPU<T> engine(n);
    engine.init_state(n, start);
    std::vector<std::complex<double>> matrix = row_major(u);
    std::vector<size_t> portable_targets = targets;
    if (k == 3) engine._three_qubit_gate(portable_targets, matrix, false, {});
    if (k == 4) engine._four_qubit_gate(portable_targets, matrix, false, {});
    if (k == 5) engine._five_qubit_gate(portable_targets, matrix, false, {});

    std::vector<std::complex<T>> state(start.begin(), start.end());
    std::vector<size_t> simd_targets = targets;
    std::vector<size_t> no_qubits;
    apply<T>(k, state, simd_targets, matrix, false, n, no_qubits);

    EXPECT_EQ(simd_targets, portable_targets);
    const std::vector<std::complex<T>>& want = engine.current_state();
    double diff = 0;
    for (size_t i = 0; i < state.size(); ++i)
        diff = std::max(diff, double(std::abs(state[i] - want[i])));
    return diff;
}

struct Placement {
    size_t n;
    std::vector<size_t> targets;  // as the caller lists them
    int member_double;            // calcN_double
    int member_float;             // calcN_float
};

std::string describe(const Placement& p) {
    std::string s = family_name() + std::string("n=") + std::to_string(p.n) + " targets={";
    for (size_t t : p.targets) s += std::to_string(t) + ",";
    return s + "}";
}

// Every member for k = 3, 4, 5, with targets straddling the lane width
// (some below position 2, 3 or 4, some above), listed in any order; the
// member numbers are those of the AVX2 family.
const std::vector<Placement> kPlacements = {
    {3, {0, 1, 2}, 1, 1},
    {6, {0, 1, 5}, 1, 2},
    {7, {1, 4, 6}, 2, 3},
    {5, {2, 3, 4}, 3, 3},
    {6, {3, 4, 5}, 3, 4},
    {8, {7, 2, 0}, 2, 2},
    {6, {5, 0, 2}, 2, 2},
    {9, {2, 1, 8}, 2, 2},
    {4, {0, 1, 2, 3}, 1, 1},
    {10, {9, 0, 3, 2}, 2, 2},
    {8, {1, 3, 5, 6}, 2, 3},
    {9, {1, 0, 4, 8}, 1, 2},
    {9, {2, 6, 3, 8}, 3, 3},
    {7, {6, 4, 5, 3}, 3, 4},
    {5, {4, 3, 2, 1, 0}, 1, 1},
    {9, {0, 1, 3, 5, 7}, 1, 2},
    {8, {1, 2, 4, 5, 7}, 2, 2},
    {10, {0, 4, 5, 6, 9}, 2, 3},
    {9, {2, 4, 5, 7, 8}, 3, 3},
    {10, {3, 9, 4, 7, 5}, 3, 4},
    // No target below position 4: the AVX-512 float member without lane
    // tables.
    {10, {4, 6, 9}, 3, 4},
    {9, {5, 8, 4, 6}, 3, 4},
    {11, {4, 5, 7, 9, 10}, 3, 4},
};

TEST(CPUAvx2, ChoosesTheBlockKernelByTargetsBelowTheLaneWidth) {
    int seen_double[6][4] = {};
    int seen_float[6][5] = {};
    for (const Placement& p : kPlacements) {
        std::vector<size_t> sorted = p.targets;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(AvxDouble::block_kernel_member(sorted), p.member_double) << describe(p);
        EXPECT_EQ(AvxFloat::block_kernel_member(sorted), p.member_float) << describe(p);
        ++seen_double[p.targets.size()][p.member_double];
        ++seen_float[p.targets.size()][p.member_float];
    }
    // The placements reach every member of both families for each k.
    for (int k = 3; k <= 5; ++k) {
        for (int m = 1; m <= 3; ++m) EXPECT_GT(seen_double[k][m], 0) << "k=" << k << " calc" << m << "_double";
        for (int m = 1; m <= 4; ++m) EXPECT_GT(seen_float[k][m], 0) << "k=" << k << " calc" << m << "_float";
    }
}

TEST(CPUAvx2, EveryMemberMatchesTheDenseReference) {
    REQUIRE_AVX2();
    for (const Family family : families()) {
        g_family = family;
        unsigned seed = 100;
        for (const Placement& p : kPlacements) {
            EXPECT_LT(driver_error<double>(p.n, p.targets, {}, seed), 1e-12) << describe(p);
            EXPECT_LT(driver_error<float>(p.n, p.targets, {}, seed), 1e-5) << describe(p);
            seed += 10;
        }
    }
}

TEST(CPUAvx2, EveryMemberAgreesWithThePortableKernel) {
    REQUIRE_AVX2();
    for (const Family family : families()) {
        g_family = family;
        std::vector<Placement> all = kPlacements;
        all.push_back({13, {0, 1, 12}, 1, 2});
        all.push_back({14, {3, 4, 6, 8, 13}, 3, 4});
        unsigned seed = 900;
        for (const Placement& p : all) {
            EXPECT_LT(portable_difference<double>(p.n, p.targets, seed), 1e-12) << describe(p);
            EXPECT_LT(portable_difference<float>(p.n, p.targets, seed), 1e-5) << describe(p);
            seed += 10;
        }
    }
}

// 2^(n-k) > 512 blocks: the loop runs on the whole thread team, with several
// blocks per call where the member covers them.
TEST(CPUAvx2, LargeStatesOnTheThreadTeam) {
    REQUIRE_AVX2();
    for (const Family family : families()) {
        g_family = family;
        const std::vector<Placement> large = {
            {13, {0, 1, 12}, 1, 2}, {13, {2, 9, 12}, 3, 3}, {14, {5, 0, 13, 7}, 2, 3}, {14, {3, 4, 6, 8, 13}, 3, 4},
            {14, {1, 2, 0, 11, 12}, 1, 1},
        };
        unsigned seed = 500;
        for (const Placement& p : large) {
            EXPECT_LT(driver_error<double>(p.n, p.targets, {}, seed), 1e-12) << describe(p);
            EXPECT_LT(driver_error<float>(p.n, p.targets, {}, seed), 1e-5) << describe(p);
            seed += 10;
        }
    }
}

TEST(CPUAvx2, DaggerFlagLeavesTheMatrixAsGiven) {
    REQUIRE_AVX2();
    for (const Family family : families()) {
        g_family = family;
        EXPECT_LT(driver_error<double>(7, {0, 3, 6}, {}, 31, true), 1e-12);
        EXPECT_LT(driver_error<float>(7, {0, 3, 6}, {}, 31, true), 1e-5);
    }
}

// Leading entries of the qubit list act as controls, above the lane width
// and inside it (where one kernel call would span blocks whose control bits
// differ).
TEST(CPUAvx2, ControlsFromTheQubitList) {
    REQUIRE_AVX2();
    for (const Family family : families()) {
        g_family = family;
        struct Case {
            size_t n;
            std::vector<size_t> targets, controls;
        };
        const std::vector<Case> cases = {
            {8, {0, 1, 5}, {7}}, {9, {6, 0, 2, 3}, {4, 8}}, {7, {2, 4, 5}, {0}},
            {7, {3, 4, 6}, {1, 5}}, {8, {0, 4, 5, 6, 7}, {2}},
        };
        unsigned seed = 41;
        for (const Case& c : cases) {
            EXPECT_LT(driver_error<double>(c.n, c.targets, c.controls, seed), 1e-12) << "n=" << c.n << " seed " << seed;
            EXPECT_LT(driver_error<float>(c.n, c.targets, c.controls, seed), 1e-5) << "n=" << c.n << " seed " << seed;
            seed += 2;
        }
    }
}

}  // namespace
