// The vector kernels on states whose first amplitude lies at every 8-byte
// offset from a 64-byte boundary: the one- and two-qubit leaf kernels and
// the dense 3- to 5-qubit drivers of every family this processor runs, in
// both precisions, against the dense reference. Kernels that walk runs from
// their first register boundary gather each run's head and tail into one
// register; the placements below give runs of one register (no shift), two
// (head and tail only) and many, controls that end runs early, targets inside
// a register (no shift), and 16 qubits so that thread parts cut runs.
//
// A lane's arithmetic does not depend on where the walk puts it, so every
// offset must give the amplitudes of offset 0 bit for bit; no byte outside
// the state may change.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "Core/QuantumMachine/CPUQVM/DenseBlockDrivers.h"
#include "Core/QuantumMachine/CPUQVM/StateKernelLeaves.h"
#include "Core/QuantumMachine/CPUQVM/StateKernels.h"
#include "EngineTestUtil.h"

// The leaf kernels at the AVX-512 register width (64 bytes: heads of one to
// three 16-byte pieces), built from the same source with this unit's
// instructions, so that their walk runs on any processor. GCC lowers the
// wide generic vectors itself; clang reaches run-time shuffles at that width
// only through AVX-512 intrinsics.
#if !defined(__clang__)
// The wide vectors never cross a call boundary of another unit (the warning
// comes where the templates are instantiated, so it is off for the file).
#pragma GCC diagnostic ignored "-Wpsabi"
#undef VELTRA_KERNEL_ISA
#define VELTRA_KERNEL_ISA wide_registers_test
#define VELTRA_LEAF_BYTES 64
#include "Core/QuantumMachine/CPUQVM/StateKernelsLeaf.h"
#define VELTRA_TEST_WIDE_LEAF 1
#endif

namespace {

namespace sk = Veltra3::state_kernels;
using namespace engine_test;
using veltra_test::apply_embedded;
using veltra_test::random_state;
using veltra_test::random_unitary;

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 128;

// 2^n amplitudes starting `offset` bytes past a 64-byte boundary, with guard
// bytes on both sides.
template <typename T>
class PlacedState {
public:
    PlacedState(const Vec& psi, size_t offset)
        : count_(static_cast<size_t>(psi.size())), raw_(2 * kGuardBytes + 64 + count_ * sizeof(std::complex<T>), kGuard) {
        const auto base = reinterpret_cast<std::uintptr_t>(raw_.data()) + kGuardBytes;
        begin_ = reinterpret_cast<unsigned char*>((base + 63) / 64 * 64 + offset);
        for (size_t i = 0; i < count_; ++i) {
            const std::complex<T> z(static_cast<T>(psi[static_cast<Eigen::Index>(i)].real()),
                                    static_cast<T>(psi[static_cast<Eigen::Index>(i)].imag()));
            std::memcpy(begin_ + i * sizeof z, &z, sizeof z);
        }
    }
    std::complex<T>* data() { return reinterpret_cast<std::complex<T>*>(begin_); }
    Vec state() const {
        Vec v(static_cast<Eigen::Index>(count_));
        for (size_t i = 0; i < count_; ++i) {
            std::complex<T> z;
            std::memcpy(&z, begin_ + i * sizeof z, sizeof z);
            v[static_cast<Eigen::Index>(i)] = {z.real(), z.imag()};
        }
        return v;
    }
    bool same_bits(const PlacedState& other) const {
        return std::memcmp(begin_, other.begin_, count_ * sizeof(std::complex<T>)) == 0;
    }
    bool guards_intact() const {
        const unsigned char* begin = begin_;
        const unsigned char* end = begin + count_ * sizeof(std::complex<T>);
        return std::all_of(raw_.data(), begin, [](unsigned char b) { return b == kGuard; }) &&
               std::all_of(end, raw_.data() + raw_.size(), [](unsigned char b) { return b == kGuard; });
    }

private:
    size_t count_;
    std::vector<unsigned char> raw_;
    unsigned char* begin_ = nullptr;
};

// A kernel call and the operator it must apply: `m` on `targets` (bit s of
// the matrix index is targets[s]) where every control reads 1.
template <typename T>
struct Case {
    std::string name;
    Mat m;
    std::vector<size_t> targets, controls;
    std::function<void(std::complex<T>*, size_t n)> run;
};

long mask_of(const std::vector<size_t>& controls) {
    long mask = 0;
    for (size_t c : controls) mask |= 1L << c;
    return mask;
}

std::string where(const std::vector<size_t>& targets, const std::vector<size_t>& controls) {
    std::ostringstream s;
    s << " targets";
    for (size_t t : targets) s << ' ' << t;
    s << " controls";
    for (size_t c : controls) s << ' ' << c;
    return s.str();
}

// Runs every case at every offset (multiples of 8 bytes below 64) on a random
// n-qubit state.
template <typename T>
void check_offsets(const std::string& family, size_t n, const std::vector<Case<T>>& cases) {
    const Vec psi = random_state(n, static_cast<unsigned>(n * 31 + cases.size()));
    for (const Case<T>& c : cases) {
        SCOPED_TRACE(family + " n " + std::to_string(n) + " " + c.name + where(c.targets, c.controls));
        PlacedState<T> aligned(psi, 0);
        c.run(aligned.data(), n);
        ASSERT_TRUE(aligned.guards_intact());
        EXPECT_LT(max_diff(aligned.state(), apply_embedded(psi, c.m, c.targets, c.controls)), tolerance<T>());
        for (size_t offset = 8; offset < 64; offset += 8) {
            PlacedState<T> placed(psi, offset);
            c.run(placed.data(), n);
            EXPECT_TRUE(placed.guards_intact()) << "offset " << offset;
            EXPECT_TRUE(placed.same_bits(aligned)) << "offset " << offset;
        }
    }
}

int threads_for(size_t n) { return ::_omp_thread_num(size_t{1} << n); }

// Qubits of an n-qubit state for a family with 2^L amplitudes per register:
// inside a register, the lowest outside (runs of one register), the next
// (runs of two) and higher ones.
std::vector<size_t> one_target_places(int L, size_t n) {
    std::vector<size_t> q = {0, static_cast<size_t>(L), static_cast<size_t>(L) + 1, static_cast<size_t>(L) + 3, n - 1};
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    return q;
}

// Control sets beside a target set: none, one above every target (the
// highest free qubit), one below the register width.
std::vector<std::vector<size_t>> control_sets(const std::vector<size_t>& targets, size_t n) {
    auto free_qubit = [&](size_t from, int step) {
        for (size_t q = from; q < n; q = static_cast<size_t>(static_cast<long>(q) + step))
            if (std::find(targets.begin(), targets.end(), q) == targets.end()) return q;
        return n;
    };
    const size_t high = free_qubit(n - 1, -1);
    const size_t low = free_qubit(0, 1);
    std::vector<std::vector<size_t>> sets = {{}, {high}};
    if (low != high) sets.push_back({low});
    return sets;
}

template <typename T>
std::vector<Case<T>> leaf_cases(const sk::LeafKernels<T>& k, size_t n) {
    using C = std::complex<T>;
    const int L = k.lane_bits;
    std::vector<Case<T>> cases;
    const cd i{0.0, 1.0};
    const double h = std::numbers::sqrt2 / 2;
    unsigned seed = 1;
    for (size_t t : one_target_places(L, n))
        for (const auto& controls : control_sets({t}, n)) {
            const long mask = mask_of(controls);
            const int threads = threads_for(n);
            const Mat u = random_unitary(2, seed++);
            const std::vector<cd> w = flat(u);
            cases.push_back({"matrix2", u, {t}, controls, [=, &k](C* a, size_t nq) {
                                 const C m[4] = {C(w[0]), C(w[1]), C(w[2]), C(w[3])};
                                 k.matrix2(a, nq, t, mask, threads, m);
                             }});
            cases.push_back({"hadamard", mat2(h, h, h, -h), {t}, controls,
                             [=, &k](C* a, size_t nq) { k.hadamard(a, nq, t, mask, threads, static_cast<T>(h)); }});
            cases.push_back({"exchange", mat2(0, 1, 1, 0), {t}, controls,
                             [=, &k](C* a, size_t nq) { k.exchange(a, nq, t, mask, threads); }});
            cases.push_back({"pauli_y", mat2(0, -i, i, 0), {t}, controls,
                             [=, &k](C* a, size_t nq) { k.pauli_y(a, nq, t, mask, threads); }});
            const cd d0 = std::polar(1.0, 0.3), d1 = std::polar(1.0, -1.1);
            cases.push_back({"diagonal", mat2(C(d0), 0, 0, C(d1)), {t}, controls,
                             [=, &k](C* a, size_t nq) { k.diagonal(a, nq, t, mask, threads, C(d0), C(d1)); }});
        }
    const size_t Lq = static_cast<size_t>(L);
    const std::vector<std::pair<size_t, size_t>> pairs = {
        {Lq, Lq + 1}, {Lq + 1, Lq + 4}, {n - 1, Lq + 2}, {0, Lq + 2}, {Lq + 3, 0}, {0, 1}};
    // A SWAP, an iSWAP and its square root: rows of copies, of one term and of two.
    sk::SparseRows<T> swap{{0, 0, 0, 0}, {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {}};
    sk::SparseRows<T> iswap{{1, 1, 1, 1}, {{0, 0}, {2, 0}, {1, 0}, {3, 0}}, {{1, 0}, {C(0, 1), 0}, {C(0, 1), 0}, {1, 0}}};
    const T r = static_cast<T>(h);
    sk::SparseRows<T> root{{1, 2, 2, 1},
                           {{0, 0}, {1, 2}, {1, 2}, {3, 0}},
                           {{1, 0}, {r, C(0, r)}, {C(0, r), r}, {1, 0}}};
    auto sparse_matrix = [](const sk::SparseRows<T>& rows) {
        Mat m = Mat::Zero(4, 4);
        for (int row = 0; row < 4; ++row) {
            if (rows.terms[row] == 0) m(row, rows.col[row][0]) = 1;
            for (int s = 0; s < rows.terms[row]; ++s)
                m(row, rows.col[row][s]) += cd(rows.m[row][s].real(), rows.m[row][s].imag());
        }
        return m;
    };
    for (const auto& [qa, qb] : pairs)
        for (const auto& controls : control_sets({qa, qb}, n)) {
            if (qa >= n || qb >= n || qa == qb) continue;
            const long mask = mask_of(controls);
            const int threads = threads_for(n);
            const Mat u = random_unitary(4, seed++);
            const std::vector<cd> w = flat(u);
            cases.push_back({"matrix4", u, {qa, qb}, controls, [=, &k](C* a, size_t nq) {
                                 C m[16];
                                 for (int j = 0; j < 16; ++j) m[j] = C(w[static_cast<size_t>(j)]);
                                 k.matrix4(a, nq, qa, qb, mask, threads, m);
                             }});
            for (const auto* rows : {&swap, &iswap, &root})
                cases.push_back({"sparse4", sparse_matrix(*rows), {qa, qb}, controls,
                                 [=, &k, r = *rows](C* a, size_t nq) { k.sparse4(a, nq, qa, qb, mask, threads, r); }});
        }
    const std::vector<std::vector<size_t>> sets = {{}, {Lq + 1}, {Lq, n - 1}, {0, Lq + 2}};
    for (const auto& set : sets) {
        const long mask = mask_of(set);
        const int threads = threads_for(n);
        const C p(std::polar(1.0f, 0.7f));
        const std::pair<sk::Scale, cd> ops[] = {
            {sk::Scale::Negate, -1.0}, {sk::Scale::TimesI, i}, {sk::Scale::TimesMinusI, -i}, {sk::Scale::Phase, cd(p)}};
        for (const auto& [op, factor] : ops)
            cases.push_back({"scale", Mat::Constant(1, 1, factor), {}, set,
                             [=, &k](C* a, size_t nq) { k.scale(a, nq, mask, threads, op, p); }});
    }
    return cases;
}

// The portable pair and group loops (128-bit blocks) with a dense 2x2 / 4x4 matrix.
template <typename T>
std::vector<Case<T>> portable_cases(size_t n) {
    using C = std::complex<T>;
    std::vector<Case<T>> cases;
    unsigned seed = 40;
    for (size_t t : one_target_places(1, n))
        for (const auto& controls : control_sets({t}, n)) {
            const Mat u = random_unitary(2, seed++);
            const std::vector<cd> w = flat(u);
            const long mask = mask_of(controls);
            cases.push_back({"pairs", u, {t}, controls, [=](C* a, size_t nq) {
                                 sk::pairs(a, nq, t, mask, sk::Matrix2<T>(C(w[0]), C(w[1]), C(w[2]), C(w[3])));
                             }});
        }
    for (const auto& [qa, qb] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 3}, {n - 1, 2}, {4, 0}})
        for (const auto& controls : control_sets({qa, qb}, n)) {
            const Mat u = random_unitary(4, seed++);
            const std::vector<cd> w = flat(u);
            const long mask = mask_of(controls);
            cases.push_back({"quads", u, {qa, qb}, controls, [=](C* a, size_t nq) {
                                 C m[16];
                                 for (int j = 0; j < 16; ++j) m[j] = C(w[static_cast<size_t>(j)]);
                                 sk::quads(a, nq, qa, qb, mask, sk::Matrix4<T>(m));
                             }});
        }
    return cases;
}

// Dense k-qubit gates (k = 3, 4, 5) through a raw-amplitude driver, or the
// portable dense loop. Targets are given unsorted; bit s of the matrix index
// is the s-th smallest.
template <typename T>
std::vector<Case<T>> dense_cases(int L, size_t n, void (*driver)(std::complex<T>*, std::vector<size_t>&,
                                                                  const std::vector<std::complex<double>>&, size_t,
                                                                  const std::vector<size_t>&)) {
    using C = std::complex<T>;
    std::vector<Case<T>> cases;
    const size_t Lq = static_cast<size_t>(L);
    unsigned seed = 70;
    for (size_t k = 3; k <= 5; ++k) {
        // Lowest target at L (runs of one call), L + 1 (two calls), higher;
        // targets inside a register; the top qubits.
        std::vector<std::vector<size_t>> places = {{}, {}, {}, {}, {}};
        for (size_t j = 0; j < k; ++j) {
            places[0].push_back(Lq + 2 * j);
            places[1].push_back(Lq + 1 + j);
            places[2].push_back(Lq + 3 + j);
            places[3].push_back(j == 0 ? 0 : Lq + 2 * j);
            places[4].push_back(n - 1 - j);
        }
        for (auto targets : places) {
            if (*std::max_element(targets.begin(), targets.end()) >= n) continue;
            std::reverse(targets.begin(), targets.end());
            std::vector<size_t> sorted = targets;
            std::sort(sorted.begin(), sorted.end());
            for (const auto& controls : control_sets(targets, n)) {
                const Mat u = random_unitary(size_t{1} << k, seed++);
                const std::vector<cd> w = flat(u);
                cases.push_back({"dense" + std::to_string(k), u, sorted, controls, [=](C* a, size_t nq) {
                                     std::vector<size_t> t = targets;
                                     std::vector<size_t> qubits = controls;
                                     qubits.insert(qubits.end(), targets.begin(), targets.end());
                                     if (driver != nullptr) {
                                         driver(a, t, w, nq, qubits);
                                     } else {
                                         std::vector<C> m(w.begin(), w.end());
                                         sk::dense(a, nq, sorted, mask_of(controls), m);
                                     }
                                 }});
            }
        }
    }
    return cases;
}

}  // namespace

template <typename T>
class KernelAlignment : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(KernelAlignment, Precisions);

TYPED_TEST(KernelAlignment, LeafKernelsAtEveryOffset) {
    using T = TypeParam;
    struct Family {
        std::string name;
        const sk::LeafKernels<T>* kernels;
        size_t large;  // qubits of the larger state (16: several thread parts)
    };
    std::vector<Family> families;
    if (Veltra3::is_supported_avx2()) families.push_back({"avx2", &sk::avx2_kernels<T>(), 16});
    if (Veltra3::is_supported_avx512()) families.push_back({"avx512", &sk::avx512_kernels<T>(), 16});
#ifdef VELTRA_TEST_WIDE_LEAF
    // Thread parts cut runs in the families above; here the walk itself.
    families.push_back({"64-byte registers", &sk::wide_registers_test::leaf::table<T>(), 12});
#endif
    for (const Family& f : families)
        for (size_t n : {static_cast<size_t>(f.kernels->lane_bits) + 6, f.large})
            check_offsets<T>(f.name, n, leaf_cases(*f.kernels, n));
    for (size_t n : {size_t{7}, size_t{16}}) check_offsets<T>("portable", n, portable_cases<T>(n));
}

TYPED_TEST(KernelAlignment, DenseDriversAtEveryOffset) {
    using T = TypeParam;
    // log2 of the amplitudes in one group of the block kernels (two registers).
    const int avx2_bits = sizeof(T) == 4 ? 3 : 2;
    if (Veltra3::is_supported_avx2())
        for (size_t n : {size_t{12}, size_t{16}})
            check_offsets<T>("avx2", n, dense_cases<T>(avx2_bits, n, &Veltra3::dense_block_drivers::avx2<T>));
    if (Veltra3::is_supported_avx512())
        for (size_t n : {size_t{13}, size_t{16}})
            check_offsets<T>("avx512", n, dense_cases<T>(avx2_bits + 1, n, &Veltra3::dense_block_drivers::avx512<T>));
    check_offsets<T>("portable", 11, dense_cases<T>(0, 11, nullptr));
}
