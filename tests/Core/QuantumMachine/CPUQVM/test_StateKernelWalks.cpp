// How the vector kernels walk the state, at every target position: one- and
// two-qubit kernels on every qubit of a small state (inside a register, at
// the register width and just above it, where controls are tested rather than
// fixed, up to the top qubit and the top pair), with controls at those places
// too, on one thread and on several (explicit team sizes, so that thread parts
// cut the runs of a 10-qubit state), against the dense reference. Diagonal
// kinds and phases walk the state in address order without pairing; the
// reference does not care how, only what. (The AVX2 family's walk is the
// same template as the AVX-512 one at half the lane bits, so a processor
// without AVX-512 still meets every kind of run here.)
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/StateKernelLeaves.h"
#include "EngineTestUtil.h"

namespace {

namespace sk = Veltra3::state_kernels;
using namespace engine_test;
using veltra_test::apply_embedded;
using veltra_test::random_state;
using veltra_test::random_unitary;

constexpr size_t kQubits = 10;

long mask_of(const std::vector<size_t>& qubits) {
    long mask = 0;
    for (size_t q : qubits) mask |= 1L << q;
    return mask;
}

template <typename T>
Vec run_on(const Vec& psi, const std::function<void(std::complex<T>*)>& kernel) {
    std::vector<std::complex<T>> a(static_cast<size_t>(psi.size()));
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = {static_cast<T>(psi[static_cast<Eigen::Index>(i)].real()),
                static_cast<T>(psi[static_cast<Eigen::Index>(i)].imag())};
    kernel(a.data());
    Vec out(psi.size());
    for (size_t i = 0; i < a.size(); ++i) out[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return out;
}

std::string text(const char* kind, const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                 int threads) {
    std::ostringstream s;
    s << kind << " targets";
    for (size_t t : targets) s << ' ' << t;
    s << " controls";
    for (size_t c : controls) s << ' ' << c;
    s << " threads " << threads;
    return s.str();
}

// Controls beside `targets`: none, and each of the qubits at the register
// width L, L + 1 (tested, not fixed), L + 2, the top one and bit 0, when free.
std::vector<std::vector<size_t>> control_sets(const std::vector<size_t>& targets, size_t L) {
    std::vector<std::vector<size_t>> sets = {{}};
    for (size_t c : {L, L + 1, L + 2, kQubits - 1, size_t{0}})
        if (c < kQubits && std::find(targets.begin(), targets.end(), c) == targets.end()) sets.push_back({c});
    if (L + 1 < kQubits && std::find(targets.begin(), targets.end(), L) == targets.end() &&
        std::find(targets.begin(), targets.end(), L + 1) == targets.end())
        sets.push_back({L, L + 1});
    return sets;
}

template <typename T>
void check_family(const std::string& family, const sk::LeafKernels<T>& k) {
    using C = std::complex<T>;
    const size_t L = static_cast<size_t>(k.lane_bits);
    const Vec psi = random_state(kQubits, 77);
    const double h = std::numbers::sqrt2 / 2;
    const cd i{0.0, 1.0};
    const cd d0 = std::polar(1.0, 0.3), d1 = std::polar(1.0, -1.1);
    const Mat u2 = random_unitary(2, 5), u4 = random_unitary(4, 6);
    const std::vector<cd> w2 = flat(u2), w4 = flat(u4);
    auto check = [&](const char* kind, const Mat& m, const std::vector<size_t>& targets,
                     const std::vector<size_t>& controls, int threads, const std::function<void(C*)>& kernel) {
        SCOPED_TRACE(family + " " + text(kind, targets, controls, threads));
        EXPECT_LT(max_diff(run_on<T>(psi, kernel), apply_embedded(psi, m, targets, controls)), tolerance<T>());
    };
    for (int threads : {1, 3}) {
        for (size_t t = 0; t < kQubits; ++t)
            for (const auto& controls : control_sets({t}, L)) {
                const long mask = mask_of(controls);
                check("matrix2", u2, {t}, controls, threads, [&](C* a) {
                    const C m[4] = {C(w2[0]), C(w2[1]), C(w2[2]), C(w2[3])};
                    k.matrix2(a, kQubits, t, mask, threads, m);
                });
                check("hadamard", mat2(h, h, h, -h), {t}, controls, threads,
                      [&](C* a) { k.hadamard(a, kQubits, t, mask, threads, static_cast<T>(h)); });
                check("exchange", mat2(0, 1, 1, 0), {t}, controls, threads,
                      [&](C* a) { k.exchange(a, kQubits, t, mask, threads); });
                check("pauli_y", mat2(0, -i, i, 0), {t}, controls, threads,
                      [&](C* a) { k.pauli_y(a, kQubits, t, mask, threads); });
                check("diagonal", mat2(C(d0), 0, 0, C(d1)), {t}, controls, threads,
                      [&](C* a) { k.diagonal(a, kQubits, t, mask, threads, C(d0), C(d1)); });
                // A phase on the amplitudes with the target and every control set.
                const C p(std::polar(T(1), T(0.7)));
                const std::pair<sk::Scale, cd> ops[] = {{sk::Scale::Negate, -1.0},
                                                        {sk::Scale::TimesI, i},
                                                        {sk::Scale::TimesMinusI, -i},
                                                        {sk::Scale::Phase, cd(p)}};
                for (const auto& [op, factor] : ops)
                    check("scale", mat2(1, 0, 0, factor), {t}, controls, threads,
                          [&](C* a) { k.scale(a, kQubits, mask | (1L << t), threads, op, p); });
            }
        // Pairs: neighbours, every qubit with the top one, the top pair, and
        // every qubit with the register width's qubits.
        std::vector<std::pair<size_t, size_t>> pairs;
        for (size_t q = 0; q + 1 < kQubits; ++q) {
            pairs.push_back({q, q + 1});
            pairs.push_back({kQubits - 1, q});
            for (size_t at : {L, L + 1})
                if (at != q && at < kQubits) pairs.push_back({q, at});
        }
        // Sparse rows as the gates give them (SWAP: copies; iSWAP: one product
        // per middle row; an iSWAP of any angle: two, corners copied), and a
        // square root of iSWAP whose corners are products too.
        const T r = static_cast<T>(h);
        const C e(std::polar(T(1), T(0.4))), f(std::polar(T(1), T(-0.9)));
        struct Sparse {
            const char* kind;
            sk::SparseRows<T> rows;
            Mat m;
        };
        auto middle = [](cd m11, cd m12, cd m21, cd m22) {
            Mat m = Mat::Identity(4, 4);
            m(1, 1) = m11, m(1, 2) = m12, m(2, 1) = m21, m(2, 2) = m22;
            return m;
        };
        const Sparse sparse[] = {
            {"swap", {{0, 0, 0, 0}, {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {}}, middle(0, 1, 1, 0)},
            {"iswap",
             {{0, 1, 1, 0}, {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {{}, {e, {}}, {f, {}}, {}}},
             middle(0, cd(e), cd(f), 0)},
            {"iswap angle",
             {{0, 2, 2, 0}, {{0, 0}, {2, 1}, {2, 1}, {3, 0}}, {{}, {e, C(r)}, {f, C(0, r)}, {}}},
             middle(cd(r), cd(e), cd(0, r), cd(f))},
            {"root of iswap",
             {{1, 2, 2, 1}, {{0, 0}, {1, 2}, {1, 2}, {3, 0}}, {{1, 0}, {r, C(0, r)}, {C(0, r), r}, {1, 0}}},
             middle(cd(r), cd(0, r), cd(0, r), cd(r))},
        };
        for (const auto& [qa, qb] : pairs)
            for (const auto& controls : control_sets({qa, qb}, L)) {
                const long mask = mask_of(controls);
                check("matrix4", u4, {qa, qb}, controls, threads, [&](C* a) {
                    C m[16];
                    for (int j = 0; j < 16; ++j) m[j] = C(w4[static_cast<size_t>(j)]);
                    k.matrix4(a, kQubits, qa, qb, mask, threads, m);
                });
                for (const auto& c : sparse)
                    check(c.kind, c.m, {qa, qb}, controls, threads,
                          [&](C* a) { k.sparse4(a, kQubits, qa, qb, mask, threads, c.rows); });
            }
    }
}

}  // namespace

template <typename T>
class StateKernelWalks : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(StateKernelWalks, Precisions);

TYPED_TEST(StateKernelWalks, EveryTargetPositionOnOneAndSeveralThreads) {
    if (Veltra3::is_supported_avx2()) check_family<TypeParam>("avx2", sk::avx2_kernels<TypeParam>());
    if (Veltra3::is_supported_avx512()) check_family<TypeParam>("avx512", sk::avx512_kernels<TypeParam>());
}
