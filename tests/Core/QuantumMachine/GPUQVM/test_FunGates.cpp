// The gate functors' bodies on the host, against the CPU engine on the same
// random states: one slice and chunk tables of several simulated GPUs.
#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "FunctorHarness.h"
#include "TestSupport.h"

namespace {

using namespace Veltra3;
using gpu_test::cd;
using gpu_test::FunctorHarness;

constexpr size_t kQubits = 6;
constexpr double kTol = 1e-12;

// Slice layouts of the 64-amplitude state: one GPU; two GPUs split at a
// multiple of 32; three GPUs whose cuts fall inside groups of 4 and 8.
const std::vector<std::vector<size_t>> kLayouts = {{}, {32, 32}, {8, 24, 32}, {4, 12, 48}};

// The one state size of these tests, as the plain vector that both engines take.
std::vector<cd> random_state(unsigned seed) {
    const Eigen::VectorXcd v = veltra_test::random_state(kQubits, seed);
    return {v.data(), v.data() + v.size()};
}

// Eigen stores matrices by column, while the engines read them by row, so the entries are
// collected in explicit row order: [[a, b], [c, d]] becomes a, b, c, d.
std::vector<cd> row_major(const Eigen::MatrixXcd& m) {
    std::vector<cd> out;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out.push_back(m(r, c));
    return out;
}

// Takes the entries from the gate class itself, so the CPU engine and the functor receive the same
// matrix.
std::vector<cd> canonical(GateType kind, std::vector<size_t> targets, std::vector<double> params) {
    return row_major(QGate(kind, std::move(targets), params).matrix(false));
}

double max_diff(const std::vector<cd>& a, const std::vector<cd>& b) {
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return a.size() == b.size() ? d : 1e9;
}

// Names the failing combination, for example a control of 1 and a target of 5 as "on 1 5", with
// the index into kLayouts.
std::string label(GateType kind, const std::vector<size_t>& qubits, bool dagger, size_t layout) {
    std::string s = std::string(gate_kind_info(kind).name) + " on";
    for (const size_t q : qubits) {
        s += ' ';
        s += std::to_string(q);
    }
    return s + (dagger ? " dagger" : "") + ", layout " + std::to_string(layout);
}

// Applies `kind` through its functor on every layout and compares with the
// CPU engine; `qubits` holds the controls first and the targets last.
void expect_gate_matches_cpu(GateType kind, const std::vector<size_t>& controls, const std::vector<size_t>& targets,
                             const std::vector<cd>& matrix, bool dagger, unsigned seed) {
    // Both engines start from this one state, so a difference at the end comes from the gate
    // alone.
    const std::vector<cd> psi = random_state(seed);
    QStateCPU<double> cpu;
    cpu.init_state(kQubits, psi);
    std::vector<cd> m = matrix;
    // The CPU engine has four entry points, chosen by the number of targets and by whether there
    // are controls. It takes the matrix by reference, so it gets a copy and the original remains
    // for the functor.
    if (targets.size() == 1) {
        if (controls.empty())
            cpu.apply_single_gate(targets[0], m, dagger, kind);
        else
            cpu.apply_single_gate_with_control(targets[0], controls, m, dagger, kind);
    } else {
        if (controls.empty())
            cpu.apply_double_gate(targets[0], targets[1], m, dagger, kind);
        else
            cpu.apply_double_gate_with_control(targets[0], targets[1], controls, m, dagger, kind);
    }
    const std::vector<cd> expected = cpu.get_state_vector();

    // The functors take one list with the controls in front: controls {1, 4} and target 5 become
    // 1, 4, 5, and the target count of 1 tells where the controls end.
    std::vector<size_t> qubits = controls;
    qubits.insert(qubits.end(), targets.begin(), targets.end());
    for (size_t l = 0; l < kLayouts.size(); ++l) {
        // A new harness for each layout, since the run overwrites the state.
        FunctorHarness h(psi, kLayouts[l]);
        auto fun = make_gate_fun(kind);
        ASSERT_NE(fun, nullptr);
        h.bind(*fun);
        // The functor receives a changeable matrix. With dagger set it has to conjugate and
        // transpose into its own storage, not in the caller's vector, which may be used again.
        std::vector<cd> caller = matrix;
        fun->set_qubits(qubits, targets.size(), nullptr);
        fun->set_matrix(caller, dagger, nullptr);
        EXPECT_EQ(caller, matrix) << "the caller's matrix must keep its entries";
        h.run(*fun, static_cast<uint32_t>(targets.size()));
        EXPECT_LT(max_diff(h.state(), expected), kTol) << label(kind, qubits, dagger, l);
    }
}

struct KindCase {
    GateType kind;
    std::vector<double> params;
};

// The number of parameters must be the one the gate class expects: none for the fixed gates, up to
// four for U4.
const std::vector<KindCase> kSingleKinds = {
    {GateType::P0, {}},   {GateType::P1, {}},    {GateType::X, {}},         {GateType::Y, {}},
    {GateType::Z, {}},    {GateType::X1, {}},    {GateType::Y1, {}},        {GateType::Z1, {}},
    {GateType::H, {}},    {GateType::T, {}},     {GateType::S, {}},         {GateType::P, {0.7}},
    {GateType::RX, {0.3}}, {GateType::RY, {-1.1}}, {GateType::RZ, {2.2}},     {GateType::RPHI, {0.4, 1.3}},
    {GateType::U1, {0.9}}, {GateType::U2, {0.2, -0.6}}, {GateType::U3, {0.5, 1.7, -0.8}},
    {GateType::U4, {0.1, 0.6, -1.2, 2.5}},
};

TEST(GpuFunctors, SingleQubitKindsMatchCpuEngine) {
    // Target 0 pairs neighbours, target 2 pairs i with i + 4, and target 5 pairs i with i + 32.
    // The last one crosses slices in each split layout, and target 2 does so in the layout that
    // begins with 4 amplitudes.
    const std::vector<std::vector<size_t>> control_sets = {{}, {3}, {1, 4}};
    unsigned seed = 1;
    for (const KindCase& c : kSingleKinds)
        for (const size_t target : {size_t{0}, size_t{2}, size_t{5}})
            for (const auto& controls : control_sets) {
                // A control equal to the target is not compared with the CPU engine; it has a test
                // of its own below.
                if (std::find(controls.begin(), controls.end(), target) != controls.end()) continue;
                const std::vector<cd> m = canonical(c.kind, {target}, c.params);
                // The seed moves on with each call, so the 20 kinds with 3 targets, 3 control sets
                // and both dagger settings give 360 different seeds.
                for (const bool dagger : {false, true})
                    expect_gate_matches_cpu(c.kind, controls, {target}, m, dagger, seed++);
            }
}

TEST(GpuFunctors, GeneralSingleQubitMatrixMatchesCpuEngine) {
    for (const bool dagger : {false, true}) {
        // A random unitary has no zeros or symmetries to rely on, so a swapped index or a missing
        // conjugate changes the result, which the special gates could hide.
        const std::vector<cd> m = row_major(veltra_test::random_unitary(2, 7));
        expect_gate_matches_cpu(GateType::U4, {}, {5}, m, dagger, 11);
        expect_gate_matches_cpu(GateType::U4, {0, 2}, {5}, m, dagger, 12);
    }
}

const std::vector<KindCase> kDoubleKinds = {
    {GateType::P00, {}},     {GateType::P11, {}},    {GateType::CNOT, {}},    {GateType::CZ, {}},
    {GateType::CU, {0.3, 1.1, -0.7, 0.4}}, {GateType::CP, {0.8}}, {GateType::MS, {}}, {GateType::RYY, {0.6}},
    {GateType::RXX, {-1.3}}, {GateType::RZZ, {2.1}}, {GateType::RZX, {0.5}}, {GateType::ISWAP, {}},
    {GateType::SQISWAP, {}}, {GateType::SWAP, {}},
};

TEST(GpuFunctors, TwoQubitKindsMatchCpuEngineInBothTargetOrders) {
    // The first two pairs are the same qubits in opposite order. For gates such as CNOT or RZX the
    // order decides which qubit plays which part, so sorting the targets without permuting the
    // matrix would fail here. Qubit 4 is kept out of the pairs to serve as the control.
    const std::vector<std::pair<size_t, size_t>> pairs = {{0, 3}, {3, 0}, {5, 1}, {2, 5}};
    unsigned seed = 100;
    for (const KindCase& c : kDoubleKinds)
        for (const auto& [t0, t1] : pairs)
            for (const std::vector<size_t>& controls : {std::vector<size_t>{}, std::vector<size_t>{4}}) {
                const std::vector<cd> m = canonical(c.kind, {t0, t1}, c.params);
                for (const bool dagger : {false, true})
                    expect_gate_matches_cpu(c.kind, controls, {t0, t1}, m, dagger, seed++);
            }
}

TEST(GpuFunctors, GeneralFourByFourMatrixMatchesCpuEngine) {
    // RZX gets a random unitary in place of its own matrix, so all sixteen entries count and its
    // functor must treat the matrix as a general one.
    const std::vector<cd> m = row_major(veltra_test::random_unitary(4, 21));
    for (const bool dagger : {false, true}) {
        expect_gate_matches_cpu(GateType::RZX, {}, {4, 1}, m, dagger, 31);
        expect_gate_matches_cpu(GateType::RZX, {0, 3}, {2, 5}, m, dagger, 32);
    }
}

// A dense matrix through ORACLEFun (no controls) or CORACLEFun.
std::vector<cd> run_dense(const std::vector<cd>& psi, const std::vector<size_t>& layout,
                          const std::vector<size_t>& targets, const std::vector<size_t>& controls,
                          const std::vector<cd>& matrix, bool dagger) {
    FunctorHarness h(psi, layout);
    std::unique_ptr<BaseGateFun> fun;
    std::vector<size_t> qubits = controls;
    qubits.insert(qubits.end(), targets.begin(), targets.end());
    if (controls.empty())
        fun = std::make_unique<ORACLEFun>();
    else
        fun = std::make_unique<CORACLEFun>();
    h.bind(*fun);
    // The two classes take their qubits differently: ORACLEFun wants the targets and their number,
    // CORACLEFun the targets and then the full list with the controls in front.
    if (controls.empty())
        fun->set_qubits(targets, targets.size(), nullptr);
    else
        fun->set_qubits(targets, qubits, nullptr);
    std::vector<cd> caller = matrix;
    fun->set_matrix(caller, dagger, nullptr);
    // As above, the dagger must not be formed in the caller's vector.
    EXPECT_EQ(caller, matrix);
    h.run(*fun, static_cast<uint32_t>(targets.size()));
    return h.state();
}

TEST(GpuFunctors, DenseMatricesOfOneToFiveTargetsMatchCpuEngine) {
    std::mt19937 rng(5);
    unsigned seed = 200;
    for (size_t k = 1; k <= 5; ++k) {
        for (int trial = 0; trial < 3; ++trial) {
            // Shuffling the qubit numbers and taking the first k gives distinct targets in
            // arbitrary places. They are then sorted, because the dense functors accept only
            // ascending targets.
            std::vector<size_t> all(kQubits);
            for (size_t q = 0; q < kQubits; ++q) all[q] = q;
            std::shuffle(all.begin(), all.end(), rng);
            std::vector<size_t> targets(all.begin(), all.begin() + static_cast<long>(k));
            std::sort(targets.begin(), targets.end());
            std::vector<size_t> controls;
            // The first trial runs without a control. The others use the next number of the
            // shuffled list, which cannot be one of the targets; at k = 5 it is the one qubit
            // left.
            if (trial > 0 && k < kQubits) controls.push_back(all[k]);
            // k targets need a matrix of 2^k rows, from 2 by 2 up to 32 by 32.
            const std::vector<cd> m = row_major(veltra_test::random_unitary(size_t{1} << k, seed));
            for (const bool dagger : {false, true}) {
                const std::vector<cd> psi = random_state(seed++);
                QStateCPU<double> cpu;
                cpu.init_state(kQubits, psi);
                std::vector<size_t> t = targets;
                std::vector<cd> mm = m;
                if (controls.empty())
                    cpu.apply_gate(t, mm, dagger);
                else
                    cpu.apply_control_gate(t, controls, mm, dagger);
                const std::vector<cd> expected = cpu.get_state_vector();
                for (size_t l = 0; l < kLayouts.size(); ++l)
                    EXPECT_LT(max_diff(run_dense(psi, kLayouts[l], targets, controls, m, dagger), expected), kTol)
                        << "k " << k << " trial " << trial << " dagger " << dagger << " layout " << l;
            }
        }
    }
}

// Runs the same 2 by 2 matrix through the dense and the single-qubit functor, which must agree
// with each other whatever the CPU engine does.
TEST(GpuFunctors, DenseOneQubitMatrixEqualsGeneralSingleQubitUpdate) {
    const std::vector<cd> psi = random_state(300);
    const std::vector<cd> m = row_major(veltra_test::random_unitary(2, 301));
    FunctorHarness h(psi);
    SingleGateFun single;
    h.bind(single);
    std::vector<cd> mm = m;
    single.set_qubits({3}, 1, nullptr);
    single.set_matrix(mm, false, nullptr);
    h.run(single, 1);
    EXPECT_LT(max_diff(run_dense(psi, {}, {3}, {}, m, false), h.state()), kTol);
}

TEST(GpuFunctors, DenseFiveQubitMatrixFillsTheWholeBuffer) {
    const std::vector<cd> m = row_major(veltra_test::random_unitary(32, 400));
    // Five targets give 32 * 32 = 1024 entries, exactly the buffer's size, which is why five is
    // the largest dense gate.
    ASSERT_EQ(m.size(), QCuda::kMatrixBufferEntries);
    std::vector<cd> buffer(QCuda::kMatrixBufferEntries);
    QCuda::FakeRuntime rt({1024});
    ORACLEFun fun;
    std::vector<cd> state(64);
    // The casts rely on the amplitude type having the layout of std::complex<double>, a pair of
    // doubles.
    fun.set_ptr(rt, reinterpret_cast<QCuda::amplitude*>(state.data()),
                reinterpret_cast<QCuda::amplitude*>(buffer.data()));
    fun.set_qubits({0, 1, 2, 4, 5}, 5, nullptr);
    std::vector<cd> mm = m;
    fun.set_matrix(mm, false, nullptr);
    // Without dagger, the entries must arrive unchanged and in the same row order.
    EXPECT_EQ(buffer, m);
}

TEST(GpuFunctors, DenseTargetsMustBeAscendingAndAtMostFive) {
    QCuda::FakeRuntime rt({1024});
    std::vector<cd> buffer(QCuda::kMatrixBufferEntries), state(128);
    ORACLEFun fun;
    fun.set_ptr(rt, reinterpret_cast<QCuda::amplitude*>(state.data()),
                reinterpret_cast<QCuda::amplitude*>(buffer.data()));
    // Ascending is meant strictly: out of order, listed twice and more than five targets are all
    // refused, and before anything is copied.
    EXPECT_THROW(fun.set_qubits({2, 0, 1}, 3, nullptr), std::runtime_error);
    EXPECT_THROW(fun.set_qubits({0, 0}, 2, nullptr), std::runtime_error);
    EXPECT_THROW(fun.set_qubits({0, 1, 2, 3, 4, 5}, 6, nullptr), std::runtime_error);
    EXPECT_EQ(rt.copies(), 0U);
}

TEST(GpuFunctors, InsertionPlacesZeroBitsAtTheTargets) {
    // Insertion depends on the qubit list alone, so no state needs to be bound. It turns a group
    // number into the group's lowest amplitude index by opening a 0 bit at each target.
    SingleGateFun low, high;
    low.set_qubits({0}, 1, nullptr);
    high.set_qubits({5}, 1, nullptr);
    for (uint64_t g = 0; g < 32; ++g) {
        EXPECT_EQ(low.insert(g), 2 * g);
        // All five bits of g lie below position 5, so the inserted 0 changes nothing.
        EXPECT_EQ(high.insert(g), g);
    }
    DoubleGateFun ab, ba;
    ab.set_qubits({1, 4}, 2, nullptr);
    ba.set_qubits({4, 1}, 2, nullptr);
    for (uint64_t g = 0; g < 16; ++g) {
        // The base index must not depend on the order of the targets, and the mask 0b10010 picks
        // bits 1 and 4, which have to be 0.
        EXPECT_EQ(ab.insert(g), ba.insert(g));
        EXPECT_EQ(ab.insert(g) & 0b10010U, 0U);
    }
    ORACLEFun dense;
    dense.set_qubits({0, 2, 3}, 3, nullptr);
    std::vector<uint64_t> bases;
    for (uint64_t g = 0; g < 8; ++g) bases.push_back(dense.insert(g));
    // With targets 0, 2 and 3 the free positions are 1, 4 and 5, so the bits of g move there: 1
    // becomes 2, 2 becomes 16, 3 becomes 18 and 4 becomes 32.
    EXPECT_EQ(bases, (std::vector<uint64_t>{0, 2, 16, 18, 32, 34, 48, 50}));
    // 64-bit indices: a group index above 2^32.
    const uint64_t big = (uint64_t{1} << 40) + 5;
    EXPECT_EQ(low.insert(big), big << 1);
}

TEST(GpuFunctors, ControlEqualToTargetLeavesTheStateUnchanged) {
    const std::vector<cd> psi = random_state(500);
    FunctorHarness h(psi);
    XFun x;
    h.bind(x);
    std::vector<cd> m = canonical(GateType::X, {2}, {});
    // Qubit 2 is both control and target here.
    x.set_qubits({2, 2}, 1, nullptr);
    x.set_matrix(m, false, nullptr);
    h.run(x, 1);
    // Compared exactly and not within a tolerance, since no amplitude may be moved or recomputed.
    EXPECT_EQ(h.state(), psi);
}

TEST(GpuFunctors, IswapThenItsDaggerRestoresTheState) {
    const std::vector<cd> psi = random_state(600);
    for (const auto& layout : kLayouts) {
        FunctorHarness h(psi, layout);
        ISWAPFun f;
        h.bind(f);
        std::vector<cd> m = canonical(GateType::ISWAP, {1, 5}, {});
        f.set_qubits({1, 5}, 2, nullptr);
        f.set_matrix(m, false, nullptr);
        h.run(f, 2);
        // A second set_matrix switches the functor to the dagger while its qubits stay as set. The
        // same m is passed again, so the first call must have left it unchanged.
        f.set_matrix(m, true, nullptr);
        h.run(f, 2);
        EXPECT_LT(max_diff(h.state(), psi), kTol);
    }
}

TEST(GpuFunctors, FailedMatrixCopyThrowsWithTheRuntimeText) {
    const std::vector<cd> psi = random_state(700);
    FunctorHarness h(psi);
    SingleGateFun f;
    h.bind(f);
    std::vector<cd> m = canonical(GateType::RX, {0}, {0.3});
    f.set_qubits({0}, 1, nullptr);
    // The fault is set after set_qubits, so it meets the copy made by set_matrix.
    h.runtime().fail(QCuda::FakeRuntime::Fault::Copy);
    try {
        f.set_matrix(m, false, nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("injected failure of copy"), std::string::npos) << e.what();
    }
}

TEST(GpuFunctors, MeasurementReductionAndNormalisationMatchCpuEngine) {
    const std::vector<cd> psi = random_state(800);
    for (size_t q = 0; q < kQubits; ++q) {
        QStateCPU<double> cpu;
        cpu.init_state(kQubits, psi);
        std::vector<size_t> qs{q};
        std::vector<double> probs;
        cpu.pmeasure(qs, probs);
        for (const bool outcome : {false, true}) {
            for (size_t l = 0; l < kLayouts.size(); ++l) {
                // Built anew for each outcome and layout because the normalisation overwrites the
                // state. Both functors are bound to it, so the second works on the state the first
                // one measured.
                FunctorHarness h(psi, kLayouts[l]);
                MeasureFun measure;
                NormlizeFun normalise;
                h.bind(measure);
                h.bind(normalise);
                measure.set_qubits({q}, 1, nullptr);
                // 32 groups, one for each pair of amplitudes that differ in qubit q. The sum is
                // the probability of reading 0.
                const double p0 = QCuda::host_measure_probability(measure.fields(), h.multi(), 32);
                EXPECT_NEAR(p0, probs[0], kTol) << "qubit " << q << " layout " << l;
                // The state has norm 1, so the probability of reading 1 is the rest.
                const double p = outcome ? 1.0 - p0 : p0;
                normalise.set_measure_out(1.0 / std::sqrt(p), outcome);
                normalise.set_qubits({q}, 1, nullptr);
                QCuda::host_normalize(normalise.fields(), h.multi(), 32);
                // Independent truth: the kept half rescaled, the other zero.
                std::vector<cd> expected = psi;
                for (size_t i = 0; i < expected.size(); ++i)
                    expected[i] = (((i >> q) & 1U) != 0) == outcome ? psi[i] / std::sqrt(p) : cd(0.0);
                EXPECT_LT(max_diff(h.state(), expected), kTol) << "qubit " << q << " layout " << l;
            }
        }
    }
}

TEST(GpuFunctors, BindingWithoutARuntimeUsesTheInstalledOneAndKeepsIt) {
    const std::vector<cd> psi = random_state(801);
    // The same 64 amplitudes twice: as one block, and as two slices of 32.
    std::vector<cd> flat = psi, low(psi.begin(), psi.begin() + 32), high(psi.begin() + 32, psi.end());
    std::vector<cd> buffer(QCuda::kMatrixBufferEntries);
    auto amp = [](std::vector<cd>& v) { return reinterpret_cast<QCuda::amplitude*>(v.data()); };
    // The table gets its full size before the address of entry 1 is stored in entry 0; growing it
    // later could move the entries and leave that link dangling.
    std::vector<QCuda::device_data_ptr> chunks(2);
    chunks[0] = {32, 0, amp(low), &chunks[1]};
    chunks[1] = {32, 32, amp(high), nullptr};
    auto runtime = std::make_shared<QCuda::FakeRuntime>(std::vector<size_t>{1024});
    // A weak pointer watches the runtime without keeping it alive.
    const std::weak_ptr<QCuda::FakeRuntime> watch = runtime;
    MeasureFun on_state, on_chunks;
    SingleGateFun gate;
    {
        // The scope takes over the test's own pointer. Once it ends, only the functors bound
        // inside can still hold the runtime, so the check below fails if set_ptr kept no share of
        // it.
        const QCuda::ScopedRuntime scope(std::move(runtime));
        on_state.set_ptr(amp(flat), amp(buffer));
        on_chunks.set_ptr(chunks.data(), amp(buffer));
        gate.set_ptr(amp(flat), amp(buffer));
    }
    ASSERT_FALSE(watch.expired());

    double p0 = 0.0;
    // Qubit 5 is the top bit, so it is 0 for exactly the first 32 amplitudes.
    for (size_t i = 0; i < 32; ++i) p0 += std::norm(psi[i]);
    QCuda::Stream stream = nullptr;
    for (MeasureFun* f : {&on_state, &on_chunks}) {
        f->set_qubits({5}, 1, stream);
        EXPECT_NEAR(exec_measure(*f, 32, stream), p0, kTol);
    }
    std::vector<cd> h = canonical(GateType::H, {0}, {});
    gate.set_matrix(h, false, stream);
    // The single copy is the upload of the gate's matrix; the two measurements added none.
    EXPECT_EQ(watch.lock()->copies(), 1U);
    EXPECT_EQ(std::vector<cd>(buffer.begin(), buffer.begin() + 4), h);
}

// Up to 1024 groups, these values fit a block of the group count divided by 32, rounded up: 100
// gives 4 and a grid of 25. Above that the block is 1024 and the grid grows, so 1025 gives 2.
// Block times grid can exceed the group count, as with 33, where 2 * 17 is 34.
TEST(GpuFunctors, LaunchGeometryByGroupCount) {
    struct Case {
        uint64_t groups;
        unsigned block, grid;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 1},
                                           {32, 1, 32},
                                           {33, 2, 17},
                                           {100, 4, 25},
                                           {1000, 32, 32},
                                           {1024, 32, 32},
                                           {1025, 1024, 2},
                                           {uint64_t{1} << 20, 1024, 1024}}) {
        const QCuda::Geometry g = QCuda::launch_geometry(c.groups);
        EXPECT_EQ(g.block, c.block) << c.groups;
        EXPECT_EQ(g.grid, c.grid) << c.groups;
    }
}

TEST(GpuFunctors, GroupRangesOfNeighbouringSlicesMeetExactly) {
    // Slices of 5 and 3 amplitudes of an 8-amplitude state: the ceiling of
    // each slice's own count would give both the group of amplitudes 4, 5.
    for (uint32_t k = 1; k <= 3; ++k) {
        // The groups of 2^k amplitudes: 4, 2 and 1. For k = 1, rounding up each slice's own count
        // would give 3 and 2, one more than the 4 that exist.
        const uint64_t groups = uint64_t{8} >> k;
        const QCuda::GroupRange a = QCuda::group_range(0, 5, k, groups);
        const QCuda::GroupRange b = QCuda::group_range(5, 3, k, groups);
        EXPECT_EQ(a.offset, 0U);
        // The second range starts where the first ends, so no group is updated twice or left out.
        // For k = 3 there is one group for two slices, and one of them gets an empty range.
        EXPECT_EQ(a.offset + a.count, b.offset) << "k " << k;
        EXPECT_EQ(b.offset + b.count, groups) << "k " << k;
    }
}

}  // namespace
