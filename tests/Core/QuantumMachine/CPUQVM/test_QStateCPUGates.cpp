// Gate kernels and the dispatch, in both precisions, against the dense
// Kronecker reference (qubit q = bit q).
#include <bit>
#include <cstring>
#include <map>
#include <numbers>

#include "Core/QuantumMachine/CPUQVM/CpuFeatures.h"
#include "EngineTestUtil.h"

using Veltra3::available_kernel_leaves;
using Veltra3::GateType;
using Veltra3::kernel_leaf_name;
using Veltra3::KernelLeaf;
using Veltra3::QStateCPU;
using Veltra3::set_kernel_leaf_limit;
using namespace Veltra3::GateKinds;
using namespace engine_test;
using veltra_test::apply_embedded;
using veltra_test::random_state;
using veltra_test::random_unitary;

namespace {

const cd kI{0.0, 1.0};

// One gate kind with the matrix that serves twice: flattened, it is the argument handed to the
// kernel, and embedded in the register, it gives the state the kernel must reach.
struct GateCase {
    GateType kind;
    Mat m;  // textbook matrix; for two qubits in the index order of `high_first`
    bool high_first = false;  // two qubits: the first qubit argument is matrix bit 1
};

// Builds the one-qubit table in two parts: kinds with a fixed shape get their own matrix, so a
// kernel that ignores some entries still agrees with the reference, and the rest get random
// unitaries.
std::vector<GateCase> one_qubit_cases() {
    const double s = 1.0 / std::sqrt(2.0);
    std::vector<GateCase> cases = {
        {I, Mat::Identity(2, 2)},
        {BARRIER, Mat::Identity(2, 2)},
        {ECHO, Mat::Identity(2, 2)},
        {X, mat2(0, 1, 1, 0)},
        {Y, mat2(0, -kI, kI, 0)},
        {Z, mat2(1, 0, 0, -1)},
        {S, mat2(1, 0, 0, kI)},
        {H, mat2(s, s, s, -s)},
        {T, mat2(1, 0, 0, std::polar(1.0, std::numbers::pi / 4))},
        {GateType::U1, mat2(1, 0, 0, std::polar(1.0, 0.7))},
        {GateType::P, mat2(1, 0, 0, std::polar(1.0, -1.3))},
        {RZ, mat2(std::polar(1.0, -0.4), 0, 0, std::polar(1.0, 0.4))},
        {Z1, mat2(std::polar(1.0, -std::numbers::pi / 4), 0, 0, std::polar(1.0, std::numbers::pi / 4))},
        {P0, mat2(1, 0, 0, 0)},
        {P1, mat2(0, 0, 0, 1)},
    };
    // An arbitrary unitary will do for these kinds because the expected state is computed from the
    // same matrix the kernel receives. The seed advances per kind, from 10 for X1 to 18 for
    // ORACLE, so no two kinds share a draw.
    unsigned seed = 10;
    for (GateType k : {X1, Y1, RX, RY, RPHI, U2, U3, U4, ORACLE}) cases.push_back({k, random_unitary(2, seed++)});
    return cases;
}

// Builds the 4x4 matrices by index, where index 2 (binary 10) means bit 1 set and bit 0 clear.
// Which qubit argument supplies bit 1 is settled later by `high_first`. The flag changes the
// outcome only for CNOT and CU; the ISWAP and SQISWAP matrices stay the same when the two bits are
// exchanged.
std::vector<GateCase> two_qubit_cases() {
    Mat cnot = Mat::Identity(4, 4);  // control is bit 1
    // Rows and columns 2 and 3 are the indices with bit 1 set, so the flip of bit 0 happens only
    // where the control reads 1.
    cnot.block(2, 2, 2, 2) = mat2(0, 1, 1, 0);
    Mat cz = Mat::Identity(4, 4);
    cz(3, 3) = -1;
    Mat swap = Mat::Zero(4, 4);
    // Indices 1 (01) and 2 (10) trade places, while 00 and 11 stay as they are.
    swap(0, 0) = swap(3, 3) = swap(1, 2) = swap(2, 1) = 1;
    Mat cu = Mat::Identity(4, 4);
    cu.block(2, 2, 2, 2) = random_unitary(2, 3);
    Mat cp = Mat::Identity(4, 4);
    cp(3, 3) = std::polar(1.0, 0.9);
    Mat iswap = Mat::Zero(4, 4);
    iswap(0, 0) = iswap(3, 3) = 1;
    iswap(1, 2) = iswap(2, 1) = kI;
    const double s = 1.0 / std::sqrt(2.0);
    // Applied twice this gives the iswap matrix above: on the middle block the diagonal becomes
    // s*s - s*s = 0 and the off-diagonal 2*s*s*i = i.
    Mat sqiswap = Mat::Zero(4, 4);
    sqiswap(0, 0) = sqiswap(3, 3) = 1;
    sqiswap(1, 1) = sqiswap(2, 2) = s;
    sqiswap(1, 2) = sqiswap(2, 1) = kI * s;
    Mat p00 = Mat::Zero(4, 4);
    p00(0, 0) = 1;
    Mat p11 = Mat::Zero(4, 4);
    p11(3, 3) = 1;
    std::vector<GateCase> cases = {
        {CNOT, cnot, true}, {CZ, cz}, {SWAP, swap}, {CU, cu, true}, {CP, cp},
        {ISWAP, iswap, true}, {SQISWAP, sqiswap, true}, {P00, p00}, {P11, p11},
    };
    unsigned seed = 40;
    // These keep `high_first` false, so the first qubit argument is matrix bit 0. Their random
    // matrices are dense, so the kernel has to use all sixteen entries to match.
    for (GateType k : {MS, RYY, RXX, RZZ, RZX, ORACLE}) cases.push_back({k, random_unitary(4, seed++)});
    return cases;
}

// random_state, drawn once per (n, seed): the loops below revisit each state
// once per kernel family and kind.
const Vec& state_for(size_t n, unsigned seed) {
    // A std::map keeps its elements in place when others are inserted, so a reference returned
    // earlier stays valid while later calls add states.
    static std::map<std::pair<size_t, unsigned>, Vec> drawn;
    auto it = drawn.find({n, seed});
    if (it == drawn.end()) it = drawn.emplace(std::pair{n, seed}, random_state(n, seed)).first;
    return it->second;
}

// Caps the kernel family for its lifetime, then lifts the cap.
struct LeafScope {
    explicit LeafScope(KernelLeaf leaf) { set_kernel_leaf_limit(leaf); }
    // The destructor sets the highest limit instead of restoring the one found on entry, so scopes
    // must not be nested: the end of an inner one would also lift the outer cap.
    ~LeafScope() { set_kernel_leaf_limit(KernelLeaf::Avx512); }
    // A copy would run the destructor a second time and lift the cap while the original scope is
    // still in use.
    LeafScope(const LeafScope&) = delete;
    LeafScope& operator=(const LeafScope&) = delete;
};

}  // namespace

// The fixture holds no state; it only carries the precision, so each typed test below runs once
// with double and once with float as TypeParam.
template <typename T>
class GateKernels : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(GateKernels, Precisions);

// Every one-qubit kind, plain and controlled, with and without dagger, in
// every kernel family of this processor, on small states and on 16 qubits
// (several threads). Targets and controls below and above the register width
// of each family (2 to 8 amplitudes: bits 0-2 lie inside one register).
TYPED_TEST(GateKernels, OneQubitKindsMatchReference) {
    struct Where {
        size_t n, target;
        std::vector<size_t> controls;
    };
    const std::vector<Where> places = {{3, 0, {}},      {3, 2, {0}},   {3, 1, {2, 0}},  {11, 0, {}},
                                       {11, 10, {}},    {11, 7, {3}},  {11, 2, {3, 9}}, {11, 1, {0}},
                                       {11, 9, {2, 0}}, {11, 0, {10}}, {16, 1, {15}}};
    for (KernelLeaf leaf : available_kernel_leaves())
    for (const auto& c : one_qubit_cases())
        for (const auto& w : places)
            for (bool dagger : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " n " << w.n << " target " << w.target
                                                  << " controls " << w.controls.size() << " dagger " << dagger
                                                  << " leaf " << kernel_leaf_name(leaf));
                // Must stand before the kernel call and live to the end of the iteration;
                // otherwise the gate would run under whatever limit is in force and not the family
                // named in the trace.
                const LeafScope scope(leaf);
                // The seed depends on size and target only, so places that differ just in their
                // controls share a state: 11 qubits with target 0 gives seed 77 both with and
                // without control 10.
                const Vec& psi = state_for(w.n, static_cast<unsigned>(w.n * 7 + w.target));
                QStateCPU<TypeParam> s;
                load(s, psi);
                // A fresh copy in every iteration, because a call with dagger may overwrite the
                // matrix it is given.
                auto m = flat(c.m);
                if (w.controls.empty())
                    s.apply_single_gate(w.target, m, dagger, c.kind);
                else
                    s.apply_single_gate_with_control(w.target, w.controls, m, dagger, c.kind);
                // The adjoint is taken from the table's matrix and not from `m`, which the kernel
                // may have changed. The explicit Mat gives both branches of the conditional one
                // type, since Eigen's adjoint() is a lazy expression.
                const Vec want = apply_embedded(psi, dagger ? Mat(c.m.adjoint()) : c.m, {w.target}, w.controls);
                EXPECT_LT(max_diff(state_of(s), want), tolerance<TypeParam>());
            }
}

TYPED_TEST(GateKernels, TwoQubitKindsMatchReference) {
    struct Where {
        size_t n, q0, q1;
        std::vector<size_t> controls;
    };
    // 16 qubits: 2^16 amplitudes, several threads.
    const std::vector<Where> places = {{4, 0, 3, {}},    {4, 3, 1, {}},   {4, 1, 0, {2}},  {4, 0, 2, {3, 1}},
                                       {12, 5, 2, {}},   {12, 0, 11, {}}, {12, 4, 9, {7}}, {12, 0, 1, {}},
                                       {12, 2, 0, {1}},  {12, 1, 8, {0}}, {12, 11, 2, {}}, {12, 6, 7, {2, 10}},
                                       {16, 2, 1, {9}}};
    for (KernelLeaf leaf : available_kernel_leaves())
    for (const auto& c : two_qubit_cases())
        for (const auto& w : places)
            for (bool dagger : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " n " << w.n << " q0 " << w.q0 << " q1 "
                                                  << w.q1 << " controls " << w.controls.size() << " dagger " << dagger
                                                  << " leaf " << kernel_leaf_name(leaf));
                const LeafScope scope(leaf);
                // The seed separates the two orders of a pair: qubits (1, 0) give 13 and (0, 1)
                // give 1.
                const Vec& psi = state_for(w.n, static_cast<unsigned>(w.q0 * 13 + w.q1));
                QStateCPU<TypeParam> s;
                load(s, psi);
                auto m = flat(c.m);
                if (w.controls.empty())
                    s.apply_double_gate(w.q0, w.q1, m, dagger, c.kind);
                else
                    s.apply_double_gate_with_control(w.q0, w.q1, w.controls, m, dagger, c.kind);
                // The reference takes its first listed target as matrix bit 0, so a high-first
                // kind lists q1 first. For CNOT on q0 = 0 and q1 = 3 the order is {3, 0}, which
                // makes qubit 0 bit 1, the control.
                const std::vector<size_t> order = c.high_first ? std::vector<size_t>{w.q1, w.q0}
                                                               : std::vector<size_t>{w.q0, w.q1};
                const Vec want = apply_embedded(psi, dagger ? Mat(c.m.adjoint()) : c.m, order, w.controls);
                EXPECT_LT(max_diff(state_of(s), want), tolerance<TypeParam>());
            }
}

// Dense k-qubit gates through apply_gate / apply_control_gate: unsorted
// targets, matrix bit s = s-th smallest target, the list left sorted.
TYPED_TEST(GateKernels, DenseGatesMatchReference) {
    struct Where {
        size_t n;
        std::vector<size_t> targets;
        std::vector<size_t> controls;
    };
    // The target lists are mostly unsorted on purpose, so that both the sorting and the matching
    // of matrix bits to qubits are exercised, for one to seven targets.
    const std::vector<Where> places = {
        {4, {3}, {}},
        {6, {5, 2}, {}},
        {6, {5, 2}, {0}},
        {5, {2, 0, 4}, {}},
        {5, {2, 0, 4}, {3}},
        {3, {1, 2, 0}, {}},            // k = n: one block
        {13, {12, 3, 7}, {}},          // 1024 blocks
        {13, {0, 1, 2}, {5}},
        {6, {5, 1, 3, 0}, {}},
        {7, {5, 1, 3, 0}, {6, 2}},
        {7, {4, 0, 6, 2, 5}, {}},
        {7, {4, 0, 6, 2, 5}, {1}},
        {8, {7, 0, 5, 2, 3, 1}, {}},   // generic kernel
        {9, {7, 0, 5, 2, 3, 1}, {8}},
        {8, {6, 1, 2, 7, 4, 0, 3}, {5}},
    };
    // Advanced twice per iteration, once for the matrix and once for the state, so every
    // combination of family, place and dagger runs on new data.
    unsigned seed = 100;
    for (KernelLeaf leaf : available_kernel_leaves())
    for (const auto& w : places)
        for (bool dagger : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n " << w.n << " k " << w.targets.size() << " controls "
                                              << w.controls.size() << " dagger " << dagger << " leaf "
                                              << kernel_leaf_name(leaf));
            const LeafScope scope(leaf);
            const Mat g = random_unitary(size_t{1} << w.targets.size(), seed++);
            const Vec psi = random_state(w.n, seed++);
            QStateCPU<TypeParam> s;
            load(s, psi);
            // The call sorts this list in place, so it works on a copy and leaves the table entry
            // intact for the next iteration.
            auto targets = w.targets;
            auto m = flat(g);
            if (w.controls.empty())
                s.apply_gate(targets, m, dagger);
            else
                s.apply_control_gate(targets, w.controls, m, dagger);
            // The expected order comes from the untouched table entry. Targets {2, 0, 4} become
            // {0, 2, 4}, so matrix bit 0 belongs to qubit 0 and not to the first target written.
            auto sorted = w.targets;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(targets, sorted);
            const Vec want = apply_embedded(psi, dagger ? Mat(g.adjoint()) : g, sorted, w.controls);
            EXPECT_LT(max_diff(state_of(s), want), tolerance<TypeParam>());
        }
}

// Every family rounds like the portable kernels: the same amplitudes bit for
// bit, for every one- and two-qubit kind, whichever targets and controls lie
// inside a register.
TYPED_TEST(GateKernels, FamiliesAgreeBitForBit) {
    struct Where {
        size_t q0, q1;
        std::vector<size_t> controls;
    };
    const size_t n = 9;
    // Also controls at bits 2 to 4, which some families test rather than fix,
    // and the top pair.
    const std::vector<Where> places = {{0, 1, {}},     {1, 0, {2}},     {2, 0, {}}, {0, 8, {1}},
                                       {3, 2, {0}},    {8, 5, {6, 1}},  {7, 4, {}}, {1, 2, {0, 8}},
                                       {5, 0, {3}},    {8, 7, {2, 4}},  {7, 8, {}}, {6, 4, {3, 2}},
                                       {8, 1, {4}}};
    const Vec psi = random_state(n, 2024);
    // Runs one gate from the same start state under the given family and returns the amplitudes by
    // value, since the register `s` ends with the call. The controlled entry points are used even
    // when the control list is empty.
    auto run = [&](KernelLeaf leaf, const GateCase& c, const Where& w, bool two) {
        const LeafScope scope(leaf);
        QStateCPU<TypeParam> s;
        load(s, psi);
        auto m = flat(c.m);
        // For a one-qubit kind q0 is the target and q1 is ignored, so one table of places serves
        // both gate sizes.
        if (two)
            s.apply_double_gate_with_control(w.q0, w.q1, w.controls, m, false, c.kind);
        else
            s.apply_single_gate_with_control(w.q0, w.controls, m, false, c.kind);
        return s.current_state();
    };
    for (bool two : {false, true})
        for (const auto& c : two ? two_qubit_cases() : one_qubit_cases())
            for (const auto& w : places) {
                // Computed once per kind and place, then held against each family in turn.
                const auto portable = run(KernelLeaf::Portable, c, w, two);
                for (KernelLeaf leaf : available_kernel_leaves()) {
                    const auto got = run(leaf, c, w, two);
                    // Comparing bytes is stricter than ==, which would let +0 and -0 pass as
                    // equal; a family that differs only in the sign of a zero fails here.
                    EXPECT_EQ(std::memcmp(got.data(), portable.data(), got.size() * sizeof(got[0])), 0)
                        << "kind " << c.kind << " q0 " << w.q0 << " q1 " << w.q1 << " controls "
                        << w.controls.size() << " leaf " << kernel_leaf_name(leaf);
                }
            }
}

TYPED_TEST(GateKernels, FixedSizeKernelsTakeControlsAndSortTargets) {
    const Mat g = random_unitary(16, 5);
    const Vec psi = random_state(6, 6);
    QStateCPU<TypeParam> s;
    load(s, psi);
    std::vector<size_t> targets{4, 0, 2, 5};
    auto m = flat(g);
    // Calls the fixed-size kernel directly, without the dispatch, with dagger set and a control
    // that lies between the targets.
    s._four_qubit_gate(targets, m, true, {1});
    EXPECT_EQ(targets, (std::vector<size_t>{0, 2, 4, 5}));
    EXPECT_EQ(m, flat(g));  // read, not changed
    // The adjoint is expected on the sorted targets: matrix bits 0 to 3 are qubits 0, 2, 4 and 5.
    EXPECT_LT(max_diff(state_of(s), apply_embedded(psi, g.adjoint(), {0, 2, 4, 5}, {1})), tolerance<TypeParam>());
}

// A control that is also a target leaves the state alone.
TYPED_TEST(GateKernels, ControlOnTargetChangesNothing) {
    const Vec psi = random_state(5, 1);
    QStateCPU<TypeParam> s;
    load(s, psi);
    auto m1 = flat(random_unitary(2, 1));
    // The three calls act on one register in turn, each with a control among its own targets. The
    // matrices are random unitaries, so any of them taking effect would show in the single
    // comparison at the end.
    s.apply_single_gate_with_control(2, {2}, m1, false, U3);
    auto m2 = flat(random_unitary(4, 2));
    s.apply_double_gate_with_control(0, 3, {3}, m2, false, RXX);
    std::vector<size_t> t{0, 1, 4};
    auto m3 = flat(random_unitary(8, 3));
    s.apply_control_gate(t, {1}, m3, false);
    Vec expect = psi;
    EXPECT_LT(max_diff(state_of(s), expect), tolerance<TypeParam>());
}

TYPED_TEST(GateKernels, HadamardTwiceGivesTheRoundedValues) {
    for (size_t t : {0UL, 2UL}) {
        QStateCPU<TypeParam> s;
        s.init_state(3, {});
        // Left empty: the Hadamard kernel takes its factor from itself and not from the caller's
        // matrix.
        std::vector<cd> m;
        s._H(t, m);
        s._H(t, m);
        const auto& a = s.current_state();
        // Exact values pin the rounding. With h the nearest representable number to 1/sqrt(2), the
        // first gate leaves h in both amplitudes and the second gives 2*h*h, which lands just
        // above 1 in double and just below 1 in float.
        if constexpr (std::is_same_v<TypeParam, double>)
            EXPECT_EQ(a[0].real(), 1.0000000000000002);
        else
            EXPECT_EQ(a[0].real(), 0.99999994f);
        // The index with only qubit t set. Its two contributions are equal and opposite, so they
        // cancel to exactly zero, with no tolerance needed.
        EXPECT_EQ(a[size_t{1} << t], std::complex<TypeParam>(0));
    }
}

TYPED_TEST(GateKernels, PermutationAndPhaseKernelsAreExact) {
    const Vec psi = random_state(4, 77);
    QStateCPU<TypeParam> s;
    load(s, psi);
    // `auto` makes this a copy, so the kernels that follow cannot change it.
    const auto before = s.current_state();
    s._X(1);
    s._X(1);
    s._Y(2);
    s._Y(2);  // Y^2 = I exactly: two swaps with sign flips
    s._Z(3);
    s._Z(3);
    // S is not its own inverse, so the pair is the dagger followed by the plain gate: a factor -i
    // and then i.
    s._S(0, true);
    s._S(0, false);
    s._CNOT(0, 3);
    s._CNOT(0, 3);
    s._SWAP(2, 1);
    s._SWAP(2, 1);
    s._CZ(1, 3);
    s._CZ(1, 3);
    // Each pair above only moves amplitudes, flips signs or exchanges real and imaginary parts,
    // none of which rounds, so the bytes must come back unchanged.
    EXPECT_EQ(std::memcmp(before.data(), s.current_state().data(), before.size() * sizeof(before[0])), 0);

    QStateCPU<TypeParam> z;
    z.init_state(1, {});
    z._Z(0);
    // The amplitude of |1> starts as zero, and Z has to negate it like any other value, leaving a
    // negative zero. An == test could not see the difference.
    EXPECT_TRUE(std::signbit(z.current_state()[1].real()));  // -0
}

TYPED_TEST(GateKernels, DiagonalKernelsReadOnlyTheirEntries) {
    const Vec psi = random_state(3, 8);
    QStateCPU<TypeParam> s;
    load(s, psi);
    std::vector<cd> m{2.0, 5.0, 5.0, std::polar(1.0, 0.3)};  // m00, m01, m10 ignored by _U1
    s._U1(1, m, false);
    EXPECT_LT(max_diff(state_of(s), apply_embedded(psi, mat2(1, 0, 0, std::polar(1.0, 0.3)), {1})),
              tolerance<TypeParam>());

    QStateCPU<TypeParam> u;
    load(u, psi);
    // This form takes the angle itself instead of a matrix, and dagger turns the phase 0.8 into
    // -0.8.
    u.U1(2, 0.8, true);
    EXPECT_LT(max_diff(state_of(u), apply_embedded(psi, mat2(1, 0, 0, std::polar(1.0, -0.8)), {2})),
              tolerance<TypeParam>());
}

TYPED_TEST(GateKernels, DaggerRewritesTheCallersMatrix) {
    QStateCPU<TypeParam> s;
    s.init_state(2, {});
    const Mat g = random_unitary(2, 9);
    auto m = flat(g);
    s._single_qubit_normal_unitary(0, m, true);
    // Exact equality holds because forming the adjoint only exchanges entries and flips the signs
    // of imaginary parts.
    EXPECT_EQ(m, flat(g.adjoint()));
    // The same vector with dagger again applies the first call's matrix: G^dagger G = I.
    s._single_qubit_normal_unitary(0, m, true);
    // The second call turns the vector back into G and applies it to G^dagger|00>, so the start
    // state is expected again.
    Vec zero = Vec::Zero(4);
    zero[0] = 1;
    EXPECT_LT(max_diff(state_of(s), zero), tolerance<TypeParam>());

    // Filled with a value that belongs to no iSWAP matrix, to show that the kernel writes the
    // entries itself. Positions 6 and 9 are (1, 2) and (2, 1) of the 4x4 matrix, where the dagger
    // has -i.
    std::vector<cd> iswap(16, cd{7.0, 7.0});
    s._iSWAP(0, 1, iswap, true);
    EXPECT_EQ(iswap[6], cd(0, -1));
    EXPECT_EQ(iswap[9], cd(0, -1));
}

// The generic 4x4 kernel reads q0 as bit 0; _CU reads q0 as the control.
TYPED_TEST(GateKernels, GenericAndControlledTwoQubitOrder) {
    // Flips bit 0 where bit 1 is set, as it exchanges indices 2 and 3. The input is index 2, so
    // the result reveals which qubit the kernel took as bit 1.
    Mat m = Mat::Zero(4, 4);
    m(0, 0) = m(1, 1) = m(2, 3) = m(3, 2) = 1;
    for (GateType kind : {CU, ORACLE}) {
        QStateCPU<TypeParam> s;
        Vec basis = Vec::Zero(4);
        basis[2] = 1;  // qubit 1 set
        load(s, basis);
        auto flat_m = flat(m);
        s.apply_double_gate(0, 1, flat_m, false, kind);
        Vec want = Vec::Zero(4);
        want[kind == CU ? 2 : 3] = 1;  // CU: control 0 is clear; ORACLE: flips qubit 0 where qubit 1 is 1
        EXPECT_LT(max_diff(state_of(s), want), tolerance<TypeParam>()) << "kind " << kind;
    }
}

TYPED_TEST(GateKernels, DispatchRefusals) {
    QStateCPU<TypeParam> s;
    s.init_state(2, {});
    std::vector<cd> m1(4), m2(16);
    // Kinds the one-qubit dispatch has no kernel for. ADD_FAILURE records a failure without
    // throwing, so the loop still goes through the remaining kinds; the message must carry the
    // kind's number.
    for (GateType kind : {IDLE, Measure, CNOT, GATE_NOP}) {
        try {
            s.apply_single_gate(0, m1, false, kind);
            ADD_FAILURE() << "kind " << kind << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error: gate type: " + std::to_string(static_cast<int>(kind)));
        }
    }
    for (GateType kind : {X, TOFFOLI, CY}) {
        try {
            s.apply_double_gate(0, 1, m2, false, kind);
            ADD_FAILURE() << "kind " << kind << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Error: gate type: " + std::to_string(static_cast<int>(kind)));
        }
    }
    // A refused kind must leave the start state |00> as it was. The matrices are all zeros, so
    // applying one of them would have cleared this amplitude.
    EXPECT_EQ(s.current_state()[0], std::complex<TypeParam>(1));

    // Bad arguments are refused before any amplitude is touched.
    EXPECT_THROW(s.apply_single_gate(2, m1, false, X), std::runtime_error);
    EXPECT_THROW(s.apply_single_gate_with_control(0, {5}, m1, false, X), std::runtime_error);
    // The same qubit given as both operands.
    EXPECT_THROW(s.apply_double_gate(1, 1, m2, false, CZ), std::runtime_error);
    std::vector<cd> short_matrix(3);
    EXPECT_THROW(s.apply_single_gate(0, short_matrix, false, RX), std::runtime_error);
    // Two targets match the 16 entries of m2, so it is the repeated qubit that has to be refused
    // here, not the matrix size.
    std::vector<size_t> repeated{1, 1};
    EXPECT_THROW(s.apply_gate(repeated, m2, false), std::runtime_error);
    std::vector<size_t> one{0};
    EXPECT_THROW(s.apply_gate(one, m2, false), std::runtime_error);  // 16 entries for one target
    try {
        s.apply_single_gate(7, m1, false, H);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // Checks that the message names the qubit that is out of range, and not merely that
        // something was thrown.
        EXPECT_NE(std::string(e.what()).find("qubit 7"), std::string::npos) << e.what();
    }
    // Has to come last, because the register gives up its amplitudes here and refuses gates from
    // then on.
    if constexpr (std::is_same_v<TypeParam, double>) {
        (void)s.get_state_vector();  // hands the amplitudes over
        EXPECT_THROW(s.apply_single_gate(0, m1, false, X), std::runtime_error);
    }
}

// Checks the reference itself, with no kernel involved: applying the gate directly to the state
// must equal multiplying by the full 32x32 operator. Unsorted targets, a control and the idle
// qubit 1 cover the index mapping the tests above rely on.
TEST(GateKernelsDouble, DenseReferenceAgreesWithFullEmbedding) {
    // Ties apply_embedded to the full operator of TestSupport.
    const Mat g = random_unitary(8, 4);
    const Vec psi = random_state(5, 4);
    const Vec a = apply_embedded(psi, g, {3, 0, 2}, {4});
    const Vec b = veltra_test::embed_controlled(g, {3, 0, 2}, {4}, 5) * psi;
    EXPECT_LT(max_diff(a, b), 1e-14);
}
