// Index helpers, thread rule, initial and held states, unitary mode and the
// fusion kernels.
#include <omp.h>

#include <algorithm>
#include <functional>

#include "Core/QuantumMachine/CPUQVM/StateStorage.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "EngineTestUtil.h"

using Veltra3::GateType;
using Veltra3::QStateCPU;
using Veltra3::dagger_matrix;
using Veltra3::parallel_ranges;
using Veltra3::parallel_sums;
using namespace Veltra3::GateKinds;
using namespace engine_test;
using veltra_test::apply_embedded;
using veltra_test::embed;
using veltra_test::random_state;
using veltra_test::random_unitary;

using QS = QStateCPU<double>;

// Checks the parts beneath the gate calls of the state-vector engine: placing zero bits into loop
// counters, splitting loops over threads, setting, holding and handing over states, unitary mode
// and the fusion kernels. Expected vectors are written out by hand or built from small dense
// matrices through embed and apply_embedded. Several tests are sequences on one engine object,
// where each step relies on what the last one left: a state given to init_state is held and
// returns on a later init_state(), while get_state_vector may take the storage away. Reordering
// such steps changes what they check.
TEST(IndexHelpers, InsertZeroBits) {
    // Bits from the given position upwards move left by one and a zero fills the gap: 5 is 101,
    // and a zero at bit 1 makes 1001, which is 9.
    EXPECT_EQ(QS::_insert(5, 1), 9);
    EXPECT_EQ(QS::_insert(3, 2), 3);
    for (long i = 0; i < 8; ++i) EXPECT_EQ(QS::_insert(i, 0), 2 * i);
    // With bits 1 and 3 forced to zero, the counter runs through bits 0 and 2, giving 0, 1, 4, 5.
    // The two positions may come in either order.
    const long expect[] = {0, 1, 4, 5};
    for (long i = 0; i < 4; ++i) {
        EXPECT_EQ(QS::_insert(i, 3, 1), expect[i]);
        EXPECT_EQ(QS::_insert(i, 1, 3), expect[i]);
    }
    std::vector<size_t> positions{4, 0};
    // Zeros at bits 0 and 4 turn 11 into 00110. The list overload sorts the caller's vector in
    // place, as the next check shows.
    EXPECT_EQ(QS::_insert(3, positions), 0b0110);
    EXPECT_EQ(positions, (std::vector<size_t>{0, 4}));
    std::vector<size_t> none;
    EXPECT_EQ(QS::_insert(11, none), 11);
    std::vector<size_t> list{1, 3};
    // The middle argument says how many leading positions to use, so with 0 the counter 6 passes
    // through unchanged.
    EXPECT_EQ(QS::_insert(list, 0, 6), 6);
    EXPECT_EQ(QS::_insert(list, 2, 1), 1);
    // The fixed-count forms agree with the list form for ascending positions.
    std::vector<size_t> five{0, 2, 3, 6, 9};
    for (long i : {0L, 1L, 37L, 1000L}) {
        EXPECT_EQ(QS::_insert(i, 0, 2, 3), QS::_insert(five, 3, i));
        EXPECT_EQ(QS::_insert(i, 0, 2, 3, 6), QS::_insert(five, 4, i));
        EXPECT_EQ(QS::_insert(i, 0, 2, 3, 6, 9), QS::_insert(five, 5, i));
    }
}

TEST(ThreadTeam, RuleAndStaticRanges) {
    // The switch is sharp: one unit of work below the bound stays on one thread, and the bound
    // itself gets the full team.
    EXPECT_EQ(QS::_omp_thread_num(kParallelWork - 1), 1);
    EXPECT_EQ(QS::_omp_thread_num(kParallelWork), omp_get_max_threads());
    using Range = std::pair<long, long>;
    EXPECT_EQ(Veltra3::parallel_parts(1000, 1), 1);
    EXPECT_EQ(Veltra3::parallel_parts(1000, 2), 8);
    // There are never more parts than items here, so 3 items give 3 parts rather than 8, and none
    // is empty.
    EXPECT_EQ(Veltra3::parallel_parts(3, 2), 3);
    // Items left over after even division go to the first parts, one each: 10 items in 8 parts
    // give two parts of 2 and six of 1.
    for (auto [items, threads, want] : std::vector<std::tuple<long, int, std::vector<Range>>>{
             {10, 2, {{0, 2}, {2, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}},
             {3, 2, {{0, 1}, {1, 2}, {2, 3}}},
             {5, 1, {{0, 5}}}}) {
        // The {-1, -1} filler exposes a part that was never run, and at() throws on a part number
        // beyond the expected count. Each part writes only its own slot, so no lock is needed.
        std::vector<Range> got(want.size(), {-1, -1});
        parallel_ranges(items, threads, [&](int t, long b, long e) { got.at(static_cast<size_t>(t)) = {b, e}; });
        EXPECT_EQ(got, want) << items << " items";
    }
    // Every item exactly once on a full team, nested loops included (they
    // run on the thread of their part).
    std::vector<int> seen(100000, 0);
    Veltra3::parallel_for(100, 4, [&](long i) {
        // The index 1000 * i + j differs for every pair, so the plain increments do not race as
        // long as each item runs once. A skipped or repeated item leaves a count other than 1.
        Veltra3::parallel_for(1000, 4, [&](long j) { ++seen[static_cast<size_t>(1000 * i + j)]; });
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 100000);
    // A part that throws reaches the caller once every part has ended.
    EXPECT_THROW(Veltra3::parallel_for(64, 4,
                                       [](long i) {
                                           if (i == 37) throw std::runtime_error("part 37");
                                       }),
                 std::runtime_error);
    // Each item adds into an accumulator of two doubles, which are combined at the end. The second
    // total is 999 * 1000 / 2 = 499500; whole numbers this small add without rounding, so equality
    // holds for any split.
    const auto sums = parallel_sums<2>(1000, 4, [](long i, double* acc) {
        acc[0] += 1.0;
        acc[1] += static_cast<double>(i);
    });
    EXPECT_EQ(sums[0], 1000.0);
    EXPECT_EQ(sums[1], 499500.0);
}

TEST(DaggerMatrix, ConjugateTransposeInPlace) {
    // Row by row this is [[1, 2i], [3, 4]]. The off-diagonal entries trade places and 2i becomes
    // -2i.
    std::vector<cd> m{1.0, {0.0, 2.0}, 3.0, 4.0};
    dagger_matrix(m, true);
    EXPECT_EQ(m, (std::vector<cd>{1.0, 3.0, {0.0, -2.0}, 4.0}));
    std::vector<cd> two{1.0, 2.0};
    // Without the dagger flag nothing is touched, and the length is not checked either: two
    // entries are no square matrix, yet the call passes.
    dagger_matrix(two, false);
    EXPECT_EQ(two, (std::vector<cd>{1.0, 2.0}));
    try {
        dagger_matrix(two, true);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Matrix size is not a perfect square.");
    }
    // The refused call must leave its argument as it was.
    EXPECT_EQ(two, (std::vector<cd>{1.0, 2.0}));
}

TEST(VerifyState, NormCheck) {
    QS s;
    EXPECT_NO_THROW(s._verify_state({1.0, 0.0}));
    // The first list has squared norm 2; the empty one sums to 0, so it is refused here although
    // init_state accepts an empty list as a request for |0...0>.
    for (const auto& bad : {std::vector<cd>{1.0, 1.0}, std::vector<cd>{}}) {
        try {
            s._verify_state(bad);
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error: init_state state.");
        }
    }
}

template <typename T>
class EngineState : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(EngineState, Precisions);

TYPED_TEST(EngineState, InitialAndHeldStates) {
    using E = QStateCPU<TypeParam>;
    E s;
    // An empty list sets |000> and holds nothing, so the later call without arguments has to build
    // the zero state again from the qubit count.
    s.init_state(3, {});
    Vec zero = Vec::Zero(8);
    zero[0] = 1;
    EXPECT_EQ(state_of(s), zero);
    EXPECT_FALSE(s.is_holding_init_state());
    s.init_state();
    EXPECT_EQ(state_of(s), zero);

    // A held state comes back after gates, exactly.
    const Vec psi = random_state(2, 3);
    s.init_state(2, to_std(psi));
    // This must be a copy: a reference would follow the gates below, and the comparison would then
    // hold trivially.
    const auto held = s.current_state();
    std::vector<cd> no_matrix;
    s._H(0, no_matrix);
    s._CNOT(0, 1);
    s.init_state();
    EXPECT_EQ(s.current_state(), held);
    EXPECT_LT(max_diff(state_of(s), psi), tolerance<TypeParam>());

    // Raised count: refused; lowered count: the held state and its count return.
    s.set_qubits_num(3);
    {
        veltra_test::CaptureStderr err;
        try {
            s.init_state();
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "init_state qubits num error.");
        }
        EXPECT_NE(err.text().find("init_state init_state qubits num error."), std::string::npos) << err.text();
    }
    EXPECT_EQ(s.current_state(), held);
    // With the count lowered to 1, the held two-qubit state wins and the count goes back to 2.
    // Only a count above the held one is refused.
    s.set_qubits_num(1);
    s.init_state();
    EXPECT_EQ(s.qubits_num(), 2U);
    EXPECT_EQ(s.current_state(), held);

    // Wrong length: refused, count already set.
    try {
        // Two qubits need 4 amplitudes, so 3 are refused. The earlier hold survives the failed
        // call.
        s.init_state(2, {1.0, 0.0, 0.0});
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: init_state size.");
    }
    EXPECT_EQ(s.qubits_num(), 2U);
    EXPECT_TRUE(s.is_holding_init_state());

    // An empty state drops the hold.
    s.init_state(2, {});
    EXPECT_FALSE(s.is_holding_init_state());
    s.disable_holding_init_state();
    s.init_state();
    EXPECT_EQ(state_of(s)[0], cd(1.0));
}

TYPED_TEST(EngineState, GetStateVectorHandsOverOrCopies) {
    QStateCPU<TypeParam> s;
    const Vec psi = random_state(2, 1);
    load(s, psi);
    // In double the engine gives away its own vector and is left with an empty one, so a second
    // call returns nothing. In float the result has to be widened into a new vector, so the engine
    // keeps its amplitudes and can answer again. The qubit count stays in both cases.
    const auto first = s.get_state_vector();
    EXPECT_EQ(first.size(), 4U);
    EXPECT_LT(max_diff(Eigen::Map<const Vec>(first.data(), 4), psi), tolerance<TypeParam>());
    const auto second = s.get_state_vector();
    if constexpr (std::is_same_v<TypeParam, double>)
        EXPECT_TRUE(second.empty());
    else
        EXPECT_EQ(second, first);
    EXPECT_EQ(s.qubits_num(), 2U);
}

TYPED_TEST(EngineState, FloatConvertRoundsToNearest) {
    QStateCPU<TypeParam> s;
    const auto c = s.convert({{0.1, -0.3}});
    // The expected value is the constant converted directly, so exact equality demands a single
    // correctly rounded step for float.
    EXPECT_EQ(c[0].real(), static_cast<TypeParam>(0.1));
    EXPECT_EQ(c[0].imag(), static_cast<TypeParam>(-0.3));
}

TEST(UnitaryMode, MatrixStateAndTranspose) {
    QS s;
    s.init_matrix_state(4, {});
    const auto& a = s.current_state();
    ASSERT_EQ(a.size(), 16U);
    // Sixteen amplitudes are a 4 by 4 identity stored row by row, with ones at 0, 5, 10 and 15.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(a[i], cd(i % 5 == 0 ? 1.0 : 0.0)) << i;
    // Setting the matrix state does not switch unitary mode on; a caller has to do that
    // separately.
    EXPECT_FALSE(s.is_calc_unitary());
    s.init_matrix_state(2, {1.0});  // non-empty: nothing changes
    EXPECT_EQ(s.qubits_num(), 4U);
    EXPECT_EQ(s.current_state().size(), 16U);

    EXPECT_EQ(QS::vectorize_matrix({1.0, 2.0, 3.0, 4.0}), (std::vector<cd>{1.0, 3.0, 2.0, 4.0}));
    // Five entries hold only a 2 by 2 matrix. The result keeps the input length, and the entry
    // beyond the square comes out as zero.
    EXPECT_EQ(QS::vectorize_matrix({1.0, 2.0, 3.0, 4.0, 5.0}), (std::vector<cd>{1.0, 3.0, 2.0, 4.0, 0.0}));
    EXPECT_TRUE(QS::vectorize_matrix({}).empty());
}

// Applying a block's gates from last to first in unitary mode leaves the
// block's unitary G_L ... G_1 in the vector (row-major).
TYPED_TEST(EngineState, UnitaryModeReproducesABlock) {
    struct Step {
        std::vector<size_t> qubits;
        GateType kind;  // GATE_UNDEFINED: k-qubit apply_gate
        Mat m;
        bool dagger;
    };
    const size_t k = 3;
    Mat cnot = Mat::Identity(4, 4);
    // The swap sits in the lower right block, where matrix bit 1 is set, so bit 1 is the control
    // and bit 0 the target.
    cnot.block(2, 2, 2, 2) = mat2(0, 1, 1, 0);
    const std::vector<Step> block = {
        {{0}, H, mat2(1, 1, 1, -1) / std::sqrt(2.0), false},
        {{2}, RX, random_unitary(2, 1), true},
        {{1}, S, mat2(1, 0, 0, cd(0, 1)), false},
        {{2, 0}, CNOT, cnot, false},  // control 2, target 0
        {{1, 2}, RZZ, random_unitary(4, 2), true},
        {{0}, Measure, random_unitary(2, 3), false},  // no kind check in unitary mode
        {{2, 0, 1}, GATE_UNDEFINED, random_unitary(8, 4), true},
        {{1, 0}, CU, random_unitary(4, 5), false},  // control 1 (matrix bit 1), target 0
    };
    Mat want = Mat::Identity(8, 8);
    for (const auto& st : block) {
        const Mat g = st.dagger ? Mat(st.m.adjoint()) : st.m;
        std::vector<size_t> order = st.qubits;
        // embed takes the qubit for matrix bit 0 first, whereas CNOT and CU name the control,
        // matrix bit 1, first. CNOT on {2, 0} therefore becomes {0, 2}.
        if (st.kind == CNOT || st.kind == CU) order = {st.qubits[1], st.qubits[0]};
        // The k-qubit call ties matrix bits to qubits in ascending order, so {2, 0, 1} is expected
        // to act like {0, 1, 2}.
        if (st.kind == GATE_UNDEFINED) std::sort(order.begin(), order.end());
        want = embed(g, order, k) * want;
    }
    QStateCPU<TypeParam> s;
    // The 8 by 8 matrix needs 64 amplitudes, hence twice the block's qubits. It must start as the
    // identity, because each gate multiplies what is already there.
    s.init_matrix_state(2 * k, {});
    s.is_calc_unitary(true);
    // Every call multiplies the stored matrix from the right, so the last gate has to go in first
    // for the product to read G_L ... G_1.
    for (auto it = block.rbegin(); it != block.rend(); ++it) {
        auto m = flat(it->m);
        auto q = it->qubits;
        if (it->kind == GATE_UNDEFINED)
            s.apply_gate(q, m, it->dagger);
        else if (q.size() == 1)
            s.apply_single_gate(q[0], m, it->dagger, it->kind);
        else
            s.apply_double_gate(q[0], q[1], m, it->dagger, it->kind);
    }
    const Vec got = state_of(s);
    // The Map points into a temporary that lives until the end of this statement; storing it as a
    // Vec copies the entries in time, while keeping the Map itself would leave it dangling.
    const Vec flat_want = Eigen::Map<const Vec>(flat(want).data(), 64);
    EXPECT_LT(max_diff(got, flat_want), tolerance<TypeParam>() * 10);
}

TYPED_TEST(EngineState, FusionKernels) {
    using E = QStateCPU<TypeParam>;
    const Mat g1 = random_unitary(2, 11), g2 = random_unitary(2, 12);
    E s;
    s.init_matrix_state(2, {});
    auto m1 = flat(g1), m2 = flat(g2);
    s.single_qubit_gate_fusion(0, m1);
    EXPECT_LT(max_diff(state_of(s), Eigen::Map<const Vec>(flat(g1).data(), 4)), tolerance<TypeParam>());
    s.single_qubit_gate_fusion(0, m2);
    // The second fusion multiplies from the right: starting at the identity, the vector holds g1
    // and then g1 * g2, not g2 * g1.
    const Mat prod = g1 * g2;
    EXPECT_LT(max_diff(state_of(s), Eigen::Map<const Vec>(flat(prod).data(), 4)), tolerance<TypeParam>());

    // The transpose: RY(theta) on (1, 0) gives (cos, -sin).
    const double th = 0.8;
    E r;
    // Starting from |0>, the result is the first column of the matrix applied, and for a transpose
    // that is the first row of RY. With theta 0.8 this is about (0.921, -0.389); the untransposed
    // matrix would give a plus sign.
    r.init_state(1, {});
    auto ry = flat(mat2(std::cos(th / 2), -std::sin(th / 2), std::sin(th / 2), std::cos(th / 2)));
    r.single_qubit_gate_fusion(0, ry);
    EXPECT_LT(max_diff(state_of(r), Vec{{cd(std::cos(th / 2)), cd(-std::sin(th / 2))}}), tolerance<TypeParam>());

    // The transpose on both sides of the 512-pair threshold (4 and 11 qubits).
    for (size_t n : {4UL, 11UL}) {
        const Vec v = random_state(n, 21);
        E f;
        load(f, v);
        auto g = flat(g2);
        // The register has 2^(n-1) pairs, so 4 qubits give 8 and 11 give 1024. The expected matrix
        // is transposed but not conjugated, which matters because g2 is complex.
        f.single_qubit_gate_fusion(n - 2, g);
        EXPECT_LT(max_diff(state_of(f), apply_embedded(v, g2.transpose(), {n - 2})), tolerance<TypeParam>());
    }

    // Same as an ordinary gate call in unitary mode.
    const Vec psi = random_state(4, 13);
    E a, b;
    load(a, psi);
    load(b, psi);
    auto ga = flat(g1), gb = flat(g1);
    a.single_qubit_gate_fusion(3, ga);
    b.is_calc_unitary(true);
    b.apply_single_gate(3, gb, false, U3);
    EXPECT_LT(max_diff(state_of(a), state_of(b)), tolerance<TypeParam>());

    // double_: argument order picks the matrix bits; triple_: it does not.
    Mat cnot = Mat::Identity(4, 4);
    cnot.block(2, 2, 2, 2) = mat2(0, 1, 1, 0);
    auto run = [&](bool triple, size_t qa, size_t qb) {
        E e;
        load(e, psi);
        auto m = flat(cnot);
        if (triple)
            e.triple_qubit_gate_fusion(qa, qb, m);
        else
            e.double_qubit_gate_fusion(qa, qb, m);
        return state_of(e);
    };
    const Mat cnot_t = cnot.transpose();
    // The first argument supplies matrix bit 0, so (1, 3) has its control on qubit 3 and (3, 1) on
    // qubit 1.
    EXPECT_LT(max_diff(run(false, 1, 3), apply_embedded(psi, cnot_t, {1, 3})), tolerance<TypeParam>());
    EXPECT_LT(max_diff(run(false, 3, 1), apply_embedded(psi, cnot_t, {3, 1})), tolerance<TypeParam>());
    // Guards the two checks above: if both orders gave the same vector for this state, they could
    // not tell the orders apart.
    EXPECT_GT(max_diff(run(false, 3, 1), run(false, 1, 3)), 1e-3);
    // Either argument order must give identical bits, with the lower qubit as matrix bit 0.
    EXPECT_EQ(run(true, 3, 1), run(true, 1, 3));
    EXPECT_LT(max_diff(run(true, 3, 1), apply_embedded(psi, cnot_t, {1, 3})), tolerance<TypeParam>());

    // A one-qubit register: the two-qubit kernels change nothing.
    E one;
    one.init_state(1, {});
    auto m = flat(cnot);
    // Qubit 1 does not exist in this register, and the call must return without touching the two
    // amplitudes.
    one.double_qubit_gate_fusion(0, 1, m);
    one.triple_qubit_gate_fusion(0, 1, m);
    EXPECT_EQ(state_of(one), (Vec{{cd(1), cd(0)}}));
}

// Storage is reused, regrown afresh (huge pages advised, pages first touched
// in parallel) or refilled in parallel depending on what the vector held
// before; every path must leave exactly the state asked for. Sizes cross the
// one-thread bound (2^16 amplitudes) and a 2 MiB huge page.
TYPED_TEST(EngineState, InitialisationAcrossSizesAndHandover) {
    using C = std::complex<TypeParam>;
    QStateCPU<TypeParam> s;
    // Fills the whole vector with a value no expected state contains, so an amplitude that a later
    // initialisation forgets to overwrite is counted as a mismatch.
    auto dirty = [&] { std::fill(s.current_state().begin(), s.current_state().end(), C(0.5, -0.25)); };
    auto mismatches = [&](size_t n, auto&& want) {
        const auto& a = s.current_state();
        // A wrong length gives -1, which also fails the comparison with 0 and keeps the loop from
        // judging a vector of the wrong size.
        if (a.size() != (size_t{1} << n)) return static_cast<long>(-1);
        long bad = 0;
        for (size_t i = 0; i < a.size(); ++i) bad += a[i] != want(i) ? 1 : 0;
        return bad;
    };
    auto zero_ket = [](size_t i) { return C(i == 0 ? 1 : 0); };

    // The order matters: each step starts from the storage the one before it left. The 17-qubit
    // step, for instance, needs the capacity still kept from 18 qubits after the drop to 12, and
    // 19 qubits then outgrow it.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"fresh 18", [&] { s.init_state(18, {}); }},
        {"refill 18", [&] { dirty(); s.init_state(18, {}); }},
        {"after handover 18", [&] { (void)s.get_state_vector(); s.init_state(18, {}); }},
        {"lowered to 12", [&] { dirty(); s.init_state(12, {}); }},
        {"raised to 17 within the storage", [&] { dirty(); s.init_state(17, {}); }},
        {"raised to 19 beyond it", [&] { dirty(); s.init_state(19, {}); }},
        {"through the count, 16", [&] { dirty(); s.set_qubits_num(16); s.init_state(); }},
    };
    // Entry k is the qubit count expected after step k, so a step added or moved above needs the
    // same change here.
    size_t n_of[] = {18, 18, 18, 12, 17, 19, 16};
    for (size_t k = 0; k < steps.size(); ++k) {
        steps[k].second();
        EXPECT_EQ(mismatches(n_of[k], zero_ket), 0) << steps[k].first;
        EXPECT_EQ(s.qubits_num(), n_of[k]) << steps[k].first;
    }

    // The identity of unitary mode over old contents, and after a handover.
    for (bool handover : {false, true}) {
        dirty();
        if (handover) (void)s.get_state_vector();
        s.init_matrix_state(18, {});
        // The 18 qubits form a 512 by 512 matrix, so diagonal entry r sits at 512 * r + r = 513 *
        // r.
        EXPECT_EQ(mismatches(18, [](size_t i) { return C(i % 513 == 0 ? 1 : 0); }), 0) << handover;
    }

    // Held states: the held vector grows from 3 to 17 qubits, then comes
    // back over dirty and handed-over storage.
    s.init_state(3, to_std(random_state(3, 7)));
    const Vec psi = random_state(17, 8);
    s.init_state(17, to_std(psi));
    // A copy of the amplitudes in the engine's own precision, so that the restored states below
    // can be compared exactly, without the rounding allowed against psi.
    const std::vector<C> held = s.current_state();
    EXPECT_LT(max_diff(state_of(s), psi), tolerance<TypeParam>());
    dirty();
    s.init_state();
    EXPECT_EQ(s.current_state(), held);
    (void)s.get_state_vector();
    s.init_state();
    EXPECT_EQ(s.current_state(), held);
    // float hands over a widened copy sized afresh.
    const auto out = s.get_state_vector();
    ASSERT_EQ(out.size(), held.size());
    if constexpr (std::is_same_v<TypeParam, float>)
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], cd(held[i].real(), held[i].imag())) << i;
}

TEST(StateStorage, ResizeResidentKeepsOrZeroes) {
    std::vector<cd> v(5, cd(2.0, 1.0));
    // The return value is the number of leading elements that kept their contents; the rest are
    // zero.
    EXPECT_EQ(Veltra3::detail::resize_resident(v, 3), 3U);  // shrink: storage kept
    EXPECT_EQ(v, std::vector<cd>(3, cd(2.0, 1.0)));
    EXPECT_EQ(Veltra3::detail::resize_resident(v, 5), 3U);  // within capacity: tail zero
    EXPECT_EQ(v, (std::vector<cd>{cd(2.0, 1.0), cd(2.0, 1.0), cd(2.0, 1.0), 0.0, 0.0}));
    const size_t big = (size_t{1} << 18) + 3;  // several huge pages and a ragged end
    // Growing past the capacity starts over with zeroed storage, so the old elements are not
    // carried across and the result is 0. At 16 bytes each, the elements fill 4 MiB plus 48 bytes.
    EXPECT_EQ(Veltra3::detail::resize_resident(v, big), 0U);
    ASSERT_EQ(v.size(), big);
    EXPECT_EQ(std::count(v.begin(), v.end(), cd(0.0)), static_cast<long>(big));
    Veltra3::detail::fill_zero(v.data(), 0);  // nothing to clear
    std::fill(v.begin(), v.end(), cd(1.0));
    // Stopping one element short shows that the fill keeps to its count: the last entry must still
    // be 1.
    Veltra3::detail::fill_zero(v.data(), big - 1);
    EXPECT_EQ(std::count(v.begin(), v.end(), cd(0.0)), static_cast<long>(big - 1));
    EXPECT_EQ(v.back(), cd(1.0));
}
