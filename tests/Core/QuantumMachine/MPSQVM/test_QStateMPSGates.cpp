#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/MPSParallel.h"
#include "MPSTestUtil.h"
#include "MemoryRoom.h"

using namespace Veltra3;
using namespace mps_test;
using Mat = Eigen::MatrixXcd;

namespace {

// `m` on `listed` with the first listed qubit as the high bit: TestSupport
// reads bit s as list[s], so the list goes reversed.
Vec reference(const Vec& psi, const Mat& m, std::vector<size_t> listed, const std::vector<size_t>& controls = {}) {
    std::reverse(listed.begin(), listed.end());
    return veltra_test::apply_embedded(psi, m, listed, controls);
}

QStateMPS random_chain(size_t n, unsigned seed, Vec& psi) {
    psi = veltra_test::random_state(n, seed);
    QStateMPS s;
    s.init_state(n, adapter_test::to_std(psi));
    return s;
}

const std::vector<cd> kCnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};

// The largest difference between the amplitudes of `p` on this engine and
// on the CPU engine, through the same adapter.
double distance_to_cpu(const QProg& p, size_t n) {
    Machine<QStateCPU<double>> cpu;
    cpu.start(n);
    cpu.walk(p);
    Machine<QStateMPS> mps;
    mps.start(n);
    mps.walk(p);
    const Vec expect = adapter_test::to_eigen(cpu.state().current_state());
    return (product_formula(mps.state()) - expect).cwiseAbs().maxCoeff();
}

}  // namespace

// One program, the same state on the CPU engine and on this one, through
// the same adapter.
TEST(QStateMPSGates, RandomProgramsMatchTheCpuEngine) {
    for (size_t n = 4; n <= 10; n += 2) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const QCircuit c = random_circuit(n, 40, seed * 101 + static_cast<unsigned>(n));
            const Mat kraus = veltra_test::random_unitary(4, seed + 7);
            QProg p;
            p << c << Karus({n - 1, 1}, {std::vector<cd>(kraus.data(), kraus.data() + kraus.size())})
              << random_circuit(n, 10, seed + 999);
            EXPECT_LT(distance_to_cpu(p, n), 1e-10) << n << " " << seed;
        }
    }
}

// Deep random programs on 8 to 12 qubits: the bonds saturate, so most splits
// are of rank-deficient blocks (a wrong SVD showed in three of these
// programs).
TEST(QStateMPSGates, DeepRandomProgramsMatchTheCpuEngine) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        const size_t n = 8 + seed % 5;
        QProg p;
        p << random_circuit(n, 150, seed);
        ASSERT_LT(distance_to_cpu(p, n), 1e-10) << "seed " << seed << ", " << n << " qubits";
    }
}

TEST(QStateMPSGates, ResultsDoNotDependOnTheThreadCount) {
    const QCircuit c = random_circuit(10, 80, 77);
    QProg p;
    p << c;
    Vec out[2];
    for (int t : {1, 4}) {
        const veltra_test::OmpThreads threads(t);
        Machine<QStateMPS> m;
        m.start(10);
        m.walk(p);
        out[t == 1 ? 0 : 1] = product_formula(m.state());
    }
    EXPECT_LT((out[0] - out[1]).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(QStateMPSGates, DaggerAppliesTheAdjoint) {
    Vec psi;
    QStateMPS s = random_chain(3, 21, psi);
    const Mat sg = (Mat(2, 2) << 1, 0, 0, cd(0, 1)).finished();
    std::vector<cd> g = flat(sg);
    s.apply_single_gate(1, g, true, GateType::S);
    psi = reference(psi, sg.adjoint(), {1});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);
    EXPECT_EQ(g, flat(sg));  // the caller's vector is not changed

    const Mat u = veltra_test::random_unitary(8, 23);
    std::vector<size_t> qubits = {2, 0, 1};
    std::vector<cd> gu = flat(u);
    s.apply_gate(qubits, gu, true);
    psi = reference(psi, u.adjoint(), {2, 0, 1});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);
}

// CNOT flips q2 where q1 is 1, whichever side of q1 q2 stands on.
TEST(QStateMPSGates, TwoQubitGateOnEitherSide) {
    for (const auto& [q1, q2] : {std::pair<size_t, size_t>{1, 2}, {2, 1}, {0, 3}, {3, 0}}) {
        Vec psi;
        QStateMPS s = random_chain(4, 31, psi);
        s.move_all_qubits_to_sorted_ordering();
        std::vector<cd> g = kCnot;
        s.apply_double_gate(q1, q2, g, false, GateType::CNOT);
        const Mat cnot = adapter_test::to_eigen(kCnot).reshaped(4, 4).transpose();
        EXPECT_LT((product_formula(s) - reference(psi, cnot, {q1, q2})).norm(), 1e-12) << q1 << q2;
    }
}

TEST(QStateMPSGates, PlacementAfterTwoQubitGates) {
    struct Case {
        size_t q1, q2;
        std::vector<size_t> ordering;
    };
    for (const Case& c : {Case{0, 4, {0, 4, 1, 2, 3, 5}}, Case{4, 1, {0, 2, 3, 1, 4, 5}}}) {
        QStateMPS s;
        s.init_state(6, {});
        std::vector<cd> g = kCnot;
        s.apply_double_gate(c.q1, c.q2, g, false, GateType::CNOT);
        EXPECT_EQ(s.ordering, c.ordering);
        s.apply_double_gate(c.q1, c.q2, g, false, GateType::CNOT);  // already side by side: no move
        EXPECT_EQ(s.ordering, c.ordering);
    }
    QStateMPS s;
    s.init_state(6, {});
    std::vector<size_t> qubits = {5, 2};
    std::vector<cd> g = kCnot;
    s.apply_gate(qubits, g, false);
    EXPECT_EQ(s.ordering, (std::vector<size_t>{0, 1, 3, 4, 5, 2}));
}

// Controlled forms: the identity with the gate in the bottom-right block,
// on the controls followed by the targets.
TEST(QStateMPSGates, ControlledForms) {
    Vec psi;
    QStateMPS s = random_chain(5, 41, psi);
    const Mat x = (Mat(2, 2) << 0, 1, 1, 0).finished();
    std::vector<size_t> controls = {3};
    std::vector<cd> gx = flat(x);
    s.apply_single_gate_with_control(0, controls, gx, false, GateType::X);
    EXPECT_EQ(controls, (std::vector<size_t>{3, 0}));
    psi = reference(psi, x, {0}, {3});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);

    const Mat g4 = veltra_test::random_unitary(4, 43);
    Mat big8 = Mat::Identity(8, 8);
    big8.bottomRightCorner(4, 4) = g4;
    controls = {4};
    std::vector<cd> f4 = flat(g4);
    s.apply_double_gate_with_control(1, 2, controls, f4, false, GateType::ORACLE);
    EXPECT_EQ(controls, (std::vector<size_t>{4, 1, 2}));
    psi = reference(psi, big8, {4, 1, 2});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);

    const Mat g8 = veltra_test::random_unitary(8, 47);
    Mat big16 = Mat::Identity(16, 16);
    big16.bottomRightCorner(8, 8) = g8;
    std::vector<size_t> targets = {0, 3, 1};
    std::vector<cd> f8 = flat(g8);
    s.apply_control_gate(targets, {2}, f8, true);
    EXPECT_EQ(targets, (std::vector<size_t>{0, 3, 1}));
    psi = reference(psi, big16.adjoint(), {2, 0, 3, 1});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);
}

TEST(QStateMPSGates, GateOnOneQubitOrOnAll) {
    Vec psi;
    QStateMPS s = random_chain(4, 51, psi);
    const std::vector<Eigen::VectorXd> bonds = s.lambdas;
    const Mat u2 = veltra_test::random_unitary(2, 53);
    std::vector<size_t> one = {2};
    std::vector<cd> f2 = flat(u2);
    s.apply_gate(one, f2, false);
    for (size_t b = 0; b < 3; ++b) EXPECT_TRUE(s.lambdas[b] == bonds[b]);
    psi = reference(psi, u2, {2});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);

    const Mat u16 = veltra_test::random_unitary(16, 57);
    std::vector<size_t> all = {1, 3, 0, 2};
    std::vector<cd> f16 = flat(u16);
    s.apply_gate(all, f16, false);
    psi = reference(psi, u16, {1, 3, 0, 2});
    EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);
}

TEST(QStateMPSGates, IdentityKeepsProductBonds) {
    QStateMPS s;
    s.init_state(4, {});
    std::vector<cd> id = flat(Mat::Identity(4, 4));
    s.apply_double_gate(0, 1, id, false, GateType::ORACLE);
    s.apply_double_gate(3, 1, id, false, GateType::ORACLE);
    for (const auto& l : s.lambdas) EXPECT_EQ(l.size(), 1);
    EXPECT_LT(std::abs(product_formula(s)(0) - 1.0), 1e-15);
}

// A failed split ("svd  error" on two sites, "svd error" on a block) leaves
// amplitudes and placement as they were, and the state stays usable; the
// reason travels in the exception, and nothing reaches the error stream.
TEST(QStateMPSGates, FailedSplitLeavesTheStateAsItWas) {
    struct Case {
        std::vector<size_t> qubits;
        const char* message;
    };
    const Case cases[] = {{{1, 2}, "svd  error"}, {{0, 4}, "svd  error"}, {{4, 0}, "svd  error"},
                          {{0, 2, 4}, "svd error"}, {{3, 1, 2}, "svd error"}};
    for (const Case& c : cases) {
        Vec psi;
        QStateMPS s = random_chain(5, 61, psi);
        const std::vector<size_t> ordering = s.ordering;
        std::vector<cd> zero(size_t{1} << (2 * c.qubits.size()), cd(0));
        std::vector<size_t> qubits = c.qubits;
        testing::internal::CaptureStderr();
        const std::string what = what_of([&] {
            if (qubits.size() == 2)
                s.apply_double_gate(qubits[0], qubits[1], zero, false, GateType::ORACLE);
            else
                s.apply_gate(qubits, zero, false);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(what.rfind(std::string(c.message) + ": the ", 0), 0u) << what;
        EXPECT_NE(what.find(" block has no singular value above 1e-09 (the largest is 0; factors by LAPACK zgesdd)"),
                  std::string::npos)
            << what;
        EXPECT_EQ(s.ordering, ordering);
        EXPECT_LT((product_formula(s) - psi).norm(), 1e-12);
        std::vector<cd> g = kCnot;
        s.apply_double_gate(0, 4, g, false, GateType::CNOT);
        EXPECT_LT((product_formula(s) - reference(psi, adapter_test::to_eigen(kCnot).reshaped(4, 4).transpose(),
                                                  {0, 4}))
                      .norm(),
                  1e-12);
    }
}

TEST(QStateMPSGates, BoundaryChecks) {
    QStateMPS s;
    std::vector<cd> g2 = {1, 0, 0, 1}, g4 = flat(Mat::Identity(4, 4));
    std::vector<size_t> none;
    EXPECT_NE(what_of([&] { s.apply_single_gate(0, g2, false, GateType::X); }).find("not built"), std::string::npos);
    s.init_state(3, {});
    struct Case {
        std::function<void()> call;
        const char* fragment;
    };
    std::vector<size_t> c01 = {0, 1}, c3 = {3}, t00 = {0, 0}, t012 = {0, 1, 2}, c1 = {1}, many(13);
    for (size_t i = 0; i < many.size(); ++i) many[i] = i;
    const Case cases[] = {
        {[&] { s.apply_single_gate(3, g2, false, GateType::X); }, "qubit 3 is out of range for 3 qubits"},
        {[&] { s.apply_single_gate(0, g4, false, GateType::X); }, "16 entries, expected 4"},
        {[&] { s.apply_double_gate(1, 1, g4, false, GateType::CNOT); }, "qubit 1 is given twice"},
        {[&] { s.apply_double_gate(0, 5, g4, false, GateType::CNOT); }, "qubit 5 is out of range"},
        {[&] { s.apply_double_gate(0, 1, g2, false, GateType::CNOT); }, "4 entries, expected 16"},
        {[&] { s.apply_single_gate_with_control(0, c01, g2, false, GateType::X); }, "qubit 0 appears twice"},
        {[&] { s.apply_single_gate_with_control(0, c3, g2, false, GateType::X); }, "qubit 3 is out of range"},
        {[&] { s.apply_double_gate_with_control(0, 2, c1, g2, false, GateType::CNOT); }, "4 entries, expected 16"},
        {[&] { s.apply_gate(t00, g4, false); }, "qubit 0 appears twice"},
        {[&] { s.apply_gate(none, g4, false); }, "no target qubits"},
        {[&] { s.apply_gate(t012, g4, false); }, "16 entries, expected 64"},
        {[&] { s.apply_control_gate(c1, {1}, g2, false); }, "qubit 1 appears twice"},
    };
    for (const Case& c : cases) EXPECT_NE(what_of(c.call).find(c.fragment), std::string::npos) << c.fragment;
    EXPECT_EQ(c01, (std::vector<size_t>{0, 1}));  // refused calls append nothing
    QStateMPS wide;
    wide.init_state(14, {});
    std::vector<size_t> last = {13};
    many.pop_back();
    EXPECT_NE(what_of([&] { wide.apply_control_gate(last, many, g2, false); }).find("block of 13 qubits"),
              std::string::npos);
    EXPECT_LT(std::abs(product_formula(s)(0) - 1.0), 1e-15);
}

// A non-unitary matrix changes Schmidt values beyond the sites it acts on:
// the bonds are re-split, so that the canonical form holds again.
TEST(QStateMPSGates, NonUnitaryMatrixKeepsTheCanonicalForm) {
    QStateMPS s;
    s.init_state(3, {});
    std::vector<cd> h = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 1 / std::sqrt(2.0), -1 / std::sqrt(2.0)};
    s.apply_single_gate(0, h, false, GateType::H);
    std::vector<cd> g = kCnot;
    s.apply_double_gate(0, 1, g, false, GateType::CNOT);
    s.apply_double_gate(1, 2, g, false, GateType::CNOT);
    std::vector<size_t> q0 = {0};
    std::vector<cd> decay = {0, std::sqrt(2.0), 0, 0};  // |1> -> |0>, scaled to keep the norm
    s.apply_gate(q0, decay, false);
    for (const auto& l : s.lambdas) {
        ASSERT_EQ(l.size(), 1);  // |011>: a product again
        EXPECT_NEAR(l(0), 1.0, 1e-12);
    }
    Vec expect = Vec::Zero(8);
    expect(6) = 1;
    EXPECT_LT((product_formula(s) - expect).norm(), 1e-12);
}

namespace {

// Equal bit for bit (NaN included): sites, bonds and placement.
bool same_chain(const QStateMPS& a, const QStateMPS& b) {
    if (a.ordering != b.ordering || a.location != b.location || a.gammas.size() != b.gammas.size() ||
        a.lambdas.size() != b.lambdas.size())
        return false;
    for (size_t p = 0; p < a.gammas.size(); ++p) {
        if (a.gammas[p].slices.size() != b.gammas[p].slices.size()) return false;
        for (size_t s = 0; s < a.gammas[p].slices.size(); ++s) {
            const MPSMatrix &x = a.gammas[p].slices[s], &y = b.gammas[p].slices[s];
            if (x.rows() != y.rows() || x.cols() != y.cols() ||
                std::memcmp(x.data(), y.data(), sizeof(cd) * static_cast<size_t>(x.size())) != 0)
                return false;
        }
    }
    for (size_t l = 0; l < a.lambdas.size(); ++l)
        if (a.lambdas[l].size() != b.lambdas[l].size() ||
            std::memcmp(a.lambdas[l].data(), b.lambdas[l].data(), sizeof(double) * a.lambdas[l].size()) != 0)
            return false;
    return true;
}

// Mostly gates on neighbouring qubits (which stay neighbouring positions
// until a move), some on distant pairs and on three qubits (moves), some
// non-unitary matrices; one in three of the two-qubit gates lists its
// qubits high bit right.
std::vector<MPSGate> random_sequence(size_t n, size_t count, std::mt19937& rng) {
    std::vector<MPSGate> gates;
    auto seed = [&] { return static_cast<unsigned>(rng()); };
    for (size_t g = 0; g < count; ++g) {
        const size_t q = rng() % (n - 1), kind = rng() % 20;
        std::vector<size_t> pair = {q, q + 1};
        if (rng() % 3 == 0) std::swap(pair[0], pair[1]);
        if (kind < 6) {
            gates.push_back({{rng() % n}, veltra_test::random_unitary(2, seed())});
        } else if (kind < 16) {
            gates.push_back({pair, veltra_test::random_unitary(4, seed())});
        } else if (kind == 16) {
            gates.push_back({{q, (q + 2 + rng() % (n - 2)) % n}, veltra_test::random_unitary(4, seed())});
        } else if (kind == 17 && n >= 3) {
            gates.push_back({{(q + 2) % n, q, q + 1}, veltra_test::random_unitary(8, seed())});
        } else if (kind == 18) {
            Mat m = veltra_test::random_unitary(2, seed());
            m.row(1) *= 0.6;
            gates.push_back({{rng() % n}, m});
        } else {
            gates.push_back({pair, 0.9 * veltra_test::random_unitary(4, seed())});
        }
    }
    return gates;
}

void one_by_one(QStateMPS& s, const std::vector<MPSGate>& gates) {
    for (const MPSGate& g : gates) {
        if (g.qubits.size() == 1)
            s.execute_one_qubit_gate(g.qubits[0], g.matrix);
        else if (g.qubits.size() == 2)
            s.execute_two_qubit_gate(g.qubits[0], g.qubits[1], g.matrix);
        else
            s.execute_multi_qubit_gate(g.qubits, g.matrix);
    }
}

// Sends every level of two or more gates to the pool, on `threads` threads.
class LevelsOnPool {
public:
    explicit LevelsOnPool(int threads) : m_threads(threads), m_work(detail::t_mps_level_work) {
        detail::t_mps_level_work = 0;
    }
    ~LevelsOnPool() { detail::t_mps_level_work = m_work; }

private:
    veltra_test::OmpThreads m_threads;
    std::int64_t m_work;
};

}  // namespace

// Random sequences, run as one sequence on the pool (levels forced there)
// and on one thread, give the chain of the gates applied one by one, bit
// for bit, and the dense reference's amplitudes.
TEST(QStateMPSGates, GateSequencesMatchGatesOneByOne) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        const size_t n = 5 + seed % 7;
        Vec psi;
        QStateMPS start = seed % 4 == 0 ? QStateMPS() : random_chain(n, seed, psi);
        if (seed % 4 == 0) {
            start.init_state(n, {});
            psi = Vec::Zero(Eigen::Index{1} << n);
            psi(0) = 1;
        }
        const std::vector<MPSGate> gates = random_sequence(n, 40, rng);
        QStateMPS serial = start;
        one_by_one(serial, gates);
        QStateMPS pooled = start, single = start;
        {
            const LevelsOnPool pool(4);
            pooled.execute_gates(gates);
        }
        {
            const LevelsOnPool pool(1);
            single.execute_gates(gates);
        }
        ASSERT_TRUE(same_chain(pooled, serial)) << "seed " << seed;
        ASSERT_TRUE(same_chain(single, serial)) << "seed " << seed;
        for (const MPSGate& g : gates) psi = reference(psi, g.matrix, g.qubits);
        ASSERT_LT((product_formula(pooled) - psi).cwiseAbs().maxCoeff(), 1e-10) << "seed " << seed;
    }
}

// A failing gate, in a level on the pool or alone, leaves the state of
// before the call; bad gates are refused, naming the gate, before any runs.
TEST(QStateMPSGates, GateSequenceFailuresKeepTheState) {
    const LevelsOnPool pool(4);
    Vec psi;
    const QStateMPS start = random_chain(8, 71, psi);
    std::mt19937 rng(72);
    std::vector<MPSGate> gates;
    for (int layer = 1; layer <= 3; ++layer)
        for (size_t q = static_cast<size_t>(layer % 2); q + 1 < 8; q += 2)
            gates.push_back({{q, q + 1}, veltra_test::random_unitary(4, static_cast<unsigned>(rng()))});

    QStateMPS s = start;
    std::vector<MPSGate> failing = gates;
    failing.push_back({{6, 2}, Mat::Zero(4, 4)});  // moves qubit 2, then an empty split
    EXPECT_EQ(what_of([&] { s.execute_gates(failing); }).rfind("svd  error: the ", 0), 0u);
    EXPECT_TRUE(same_chain(s, start));

    // A site holding NaN: the first level, on (1, 2), (3, 4), (5, 6), runs;
    // the gate on (6, 7) fails in the second.
    QStateMPS poisoned = start;
    poisoned.gammas[7].slices[0](0, 0) = cd(std::nan(""), 0.0);
    s = poisoned;
    const std::string poisoned_what = what_of([&] { s.execute_gates(gates); });
    EXPECT_EQ(poisoned_what.rfind("svd  error: the ", 0), 0u) << poisoned_what;
    EXPECT_NE(poisoned_what.find("block has a non-finite entry"), std::string::npos) << poisoned_what;
    EXPECT_TRUE(same_chain(s, poisoned));

    struct Bad {
        MPSGate gate;
        const char* text;
    };
    const Bad bad[] = {{{{}, Mat::Identity(1, 1)}, "gate 1 has no qubits"},
                       {{{8}, Mat::Identity(2, 2)}, "qubit 8 is out of range"},
                       {{{3, 3}, Mat::Identity(4, 4)}, "qubit 3 appears twice"},
                       {{{3, 4}, Mat::Identity(2, 2)}, "gate 1 on 2 qubits has a 2 x 2 matrix, expected 4 x 4"}};
    for (const Bad& b : bad) {
        s = start;
        const std::vector<MPSGate> two = {gates[0], b.gate};
        EXPECT_NE(what_of([&] { s.execute_gates(two); }).find(b.text), std::string::npos) << b.text;
        EXPECT_TRUE(same_chain(s, start)) << b.text;
    }
}

namespace {

// The least injected room in which `call` runs on a copy of `start`: the
// engine's requests are compared with the injected room alone, so a call
// that runs in some room runs in every larger one.
size_t least_room(const QStateMPS& start, const std::function<void(QStateMPS&)>& call) {
    size_t refused = 0, runs = size_t{1} << 40;
    {
        const veltra_test::MemoryRoom room(runs);
        QStateMPS s = start;
        call(s);
    }
    while (runs - refused > 1) {
        const size_t mid = refused + (runs - refused) / 2;
        const veltra_test::MemoryRoom room(mid);
        QStateMPS s = start;
        try {
            call(s);
            runs = mid;
        } catch (const Utils::MemoryLimitError&) {
            refused = mid;
        }
    }
    return runs;
}

std::vector<cd> random_flat(size_t d, unsigned seed) { return flat(veltra_test::random_unitary(d, seed)); }

}  // namespace

// Each path that grows tensors, one byte short of the room it needs, is
// refused with the memory error naming the entry point and the step, and
// leaves sites, bonds and placement bit for bit as they were (moves and
// sweeps done before the refusal are undone); in that room the call runs
// and gives the chain it gives without any limit.
TEST(QStateMPSGates, StepsBeyondTheMemoryAreRefusedAndKeepTheState) {
    Vec psi;
    const QStateMPS chain = random_chain(10, 91, psi);  // bonds 2, 4, 8, 16, 32, 16, 8, 4, 2
    const std::vector<size_t> at = chain.ordering;      // at[p]: the qubit at position p
    // Gates 0 to 3 make a level of small splits; gates 4 and 5, on positions
    // 4 and 5 and 6 and 7, a second level, which needs more.
    std::vector<MPSGate> levels = {{{at[4]}, veltra_test::random_unitary(2, 11)},
                                   {{at[6]}, veltra_test::random_unitary(2, 12)},
                                   {{at[0], at[1]}, veltra_test::random_unitary(4, 13)},
                                   {{at[9], at[8]}, veltra_test::random_unitary(4, 14)},
                                   {{at[5], at[4]}, veltra_test::random_unitary(4, 15)},
                                   {{at[6], at[7]}, veltra_test::random_unitary(4, 16)}};
    std::vector<MPSGate> alone = {levels[2], levels[3], {{at[3], at[7], at[5]}, veltra_test::random_unitary(8, 5)}};
    struct Case {
        const char* name;
        std::function<void(QStateMPS&)> call;
        const char* refusal;  // the start of the message
    };
    const Case cases[] = {
        {"non-unitary one-qubit gate",
         [&](QStateMPS& s) {
             std::vector<cd> g = {0.5, 0, 0, 1};
             s.apply_single_gate(at[5], g, false, GateType::U1);
         },
         "apply_single_gate: not enough memory for the canonical re-split of positions "},
        {"neighbouring pair",
         [&](QStateMPS& s) {
             std::vector<cd> g = random_flat(4, 2);
             s.apply_double_gate(at[4], at[5], g, false, GateType::ORACLE);
         },
         "apply_double_gate: not enough memory for the two-qubit gate on positions 4 and 5 at bonds 16, 32, 16: "},
        {"moved pair",
         [&](QStateMPS& s) {
             std::vector<cd> g = random_flat(4, 3);
             s.apply_double_gate(at[1], at[7], g, false, GateType::ORACLE);
         },
         "apply_double_gate: not enough memory for the exchange of positions 4 and 5 at bonds 16, 32, 16: "},
        {"three-qubit gate",
         [&](QStateMPS& s) {
             std::vector<size_t> q = {at[6], at[2], at[4]};
             std::vector<cd> g = random_flat(8, 4);
             s.apply_gate(q, g, false);
         },
         "apply_gate: not enough memory for the 3-qubit gate on positions "},
        {"non-unitary pair",
         [&](QStateMPS& s) { s.execute_two_qubit_gate(at[2], at[3], 0.9 * veltra_test::random_unitary(4, 6)); },
         "not enough memory for the canonical re-split of positions "},
        {"swap", [&](QStateMPS& s) { s.swap_qubits_location(2, 8); },
         "swap_qubits_location: not enough memory for the exchange of positions "},
        {"move", [&](QStateMPS& s) { s.change_qubits_location(8, 1); },
         "change_qubits_location: not enough memory for the exchange of positions "},
        {"sorting", [&](QStateMPS& s) { s.move_all_qubits_to_sorted_ordering(); },
         "move_all_qubits_to_sorted_ordering: not enough memory for the exchange of positions "},
        {"levels of a sequence", [&](QStateMPS& s) { s.execute_gates(levels); },
         "execute_gates: gates 4 to 5: not enough memory for a level of 2 gates on distinct positions, the largest "
         "gate 4 on positions 4 and 5 at bonds 16, 32, 16: "},
        {"gate alone in a sequence", [&](QStateMPS& s) { s.execute_gates(alone); },
         "execute_gates: gate 2: not enough memory for "},
        {"held vector",
         [&](QStateMPS& s) { s.init_state(10, adapter_test::to_std(veltra_test::random_state(10, 92))); },
         "init_state: not enough memory for the chain of a state of 10 qubits: "},
        {"matrix split",
         [&](QStateMPS& s) {
             s.init_matrix_state(6, veltra_test::random_unitary(16, 93).reshaped<Eigen::RowMajor>(4, 64));
         },
         "init_matrix_state: not enough memory for the split of a 4 x 64 matrix into 6 sites: "},
    };
    const LevelsOnPool pool(4);
    for (const Case& c : cases) {
        QStateMPS unlimited = chain;
        c.call(unlimited);
        const size_t room = least_room(chain, c.call);
        QStateMPS s = chain;
        {
            const veltra_test::MemoryRoom short_by_one(room - 1);
            const std::string what = veltra_test::memory_refusal([&] { c.call(s); });
            EXPECT_EQ(what.rfind(c.refusal, 0), 0u) << c.name << ": " << what;
            const std::string figures =
                ": " + std::to_string(room) + " bytes needed, " + std::to_string(room - 1) + " bytes available";
            EXPECT_NE(what.find(figures), std::string::npos)
                << c.name << ": " << what;
        }
        EXPECT_TRUE(same_chain(s, chain)) << c.name;
        EXPECT_EQ(s.held_state, chain.held_state) << c.name;
        {
            const veltra_test::MemoryRoom enough(room);
            c.call(s);
        }
        EXPECT_TRUE(same_chain(s, unlimited)) << c.name;
    }
    // A unitary one-qubit gate works in place: it needs no room at all.
    {
        const veltra_test::MemoryRoom none(0);
        QStateMPS s = chain;
        std::vector<cd> g = random_flat(2, 1);
        s.apply_single_gate(at[5], g, false, GateType::U3);
        EXPECT_LT((product_formula(s) - reference(psi, veltra_test::random_unitary(2, 1), {at[5]})).norm(), 1e-12);
    }
    // Without room for a team, a level runs on one thread: the least room
    // of a sequence is that of its levels one gate at a time.
    const auto run_levels = [&](QStateMPS& s) { s.execute_gates(levels); };
    const size_t pooled = least_room(chain, run_levels);
    const LevelsOnPool one(1);
    EXPECT_EQ(least_room(chain, run_levels), pooled);
}

// A gate matrix with NaN or an infinite entry is refused at every gate entry
// point before anything runs, naming the entry, the value and where it
// stands in the matrix as given (before the adjoint of `dagger`). On a site
// whose bonds need no split such a one-qubit gate used to leave NaN
// amplitudes.
TEST(QStateMPSGates, NonFiniteMatricesAreRefusedAtEveryEntryPoint) {
    Vec psi;
    const QStateMPS start = random_chain(5, 81, psi);
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        size_t d;  // the matrix's dimension
        size_t at;  // the row-major index of the bad entry
        cd bad;
        std::function<void(QStateMPS&, std::vector<cd>&)> call;
        const char* message;
    };
    auto dense = [](const std::vector<cd>& f) {
        const auto d = static_cast<Eigen::Index>(std::lround(std::sqrt(static_cast<double>(f.size()))));
        return MPSMatrix(Eigen::Map<const MPSMatrix>(f.data(), d, d));
    };
    const Case cases[] = {
        {2, 1, cd(nan, 0), [](QStateMPS& s, std::vector<cd>& g) { s.apply_single_gate(2, g, false, GateType::U3); },
         "apply_single_gate: the gate has a non-finite matrix entry (nan, 0) at row 0, column 1"},
        {2, 2, cd(0, -inf), [](QStateMPS& s, std::vector<cd>& g) { s.apply_single_gate(0, g, true, GateType::U3); },
         "apply_single_gate: the gate has a non-finite matrix entry (0, -inf) at row 1, column 0"},
        {4, 11, cd(inf, 1),
         [](QStateMPS& s, std::vector<cd>& g) { s.apply_double_gate(1, 2, g, false, GateType::CNOT); },
         "apply_double_gate: the gate has a non-finite matrix entry (inf, 1) at row 2, column 3"},
        {2, 3, cd(nan, nan),
         [](QStateMPS& s, std::vector<cd>& g) {
             std::vector<size_t> c = {4};
             s.apply_single_gate_with_control(0, c, g, false, GateType::RX);
         },
         "apply_single_gate_with_control: the gate has a non-finite matrix entry (nan, nan) at row 1, column 1"},
        {4, 0, cd(-inf, 0),
         [](QStateMPS& s, std::vector<cd>& g) {
             std::vector<size_t> c = {0};
             s.apply_double_gate_with_control(3, 1, c, g, false, GateType::SWAP);
         },
         "apply_double_gate_with_control: the gate has a non-finite matrix entry (-inf, 0) at row 0, column 0"},
        {2, 1, cd(0, nan),
         [](QStateMPS& s, std::vector<cd>& g) {
             std::vector<size_t> t = {1};
             s.apply_control_gate(t, {2, 3}, g, false);
         },
         "apply_control_gate: the gate has a non-finite matrix entry (0, nan) at row 0, column 1"},
        {8, 62, cd(inf, inf),
         [](QStateMPS& s, std::vector<cd>& g) {
             std::vector<size_t> q = {4, 0, 2};
             s.apply_gate(q, g, false);
         },
         "apply_gate: the gate has a non-finite matrix entry (inf, inf) at row 7, column 6"},
        {2, 0, cd(nan, 0), [&](QStateMPS& s, std::vector<cd>& g) { s.execute_one_qubit_gate(3, dense(g)); },
         "execute_one_qubit_gate: the gate has a non-finite matrix entry (nan, 0) at row 0, column 0"},
        {4, 5, cd(0, inf), [&](QStateMPS& s, std::vector<cd>& g) { s.execute_two_qubit_gate(4, 0, dense(g)); },
         "execute_two_qubit_gate: the gate has a non-finite matrix entry (0, inf) at row 1, column 1"},
        {8, 17, cd(nan, 0), [&](QStateMPS& s, std::vector<cd>& g) { s.execute_multi_qubit_gate({1, 3, 2}, dense(g)); },
         "execute_multi_qubit_gate: the gate has a non-finite matrix entry (nan, 0) at row 2, column 1"},
        {2, 1, cd(0, nan),
         [&](QStateMPS& s, std::vector<cd>& g) {
             const std::vector<MPSGate> gates = {{{0, 1}, veltra_test::random_unitary(4, 3)},
                                                 {{2}, veltra_test::random_unitary(2, 4)},
                                                 {{4}, Mat::Identity(2, 2)},
                                                 {{3}, dense(g)}};
             s.execute_gates(gates);
         },
         "execute_gates: gate 3 has a non-finite matrix entry (0, nan) at row 0, column 1"},
    };
    for (const Case& c : cases) {
        std::vector<cd> g = flat(veltra_test::random_unitary(c.d, static_cast<unsigned>(c.at + 1)));
        g[c.at] = c.bad;
        QStateMPS s = start;
        EXPECT_EQ(what_of([&] { c.call(s, g); }), c.message);
        EXPECT_TRUE(same_chain(s, start)) << c.message;
    }
    // A finite matrix on a site with trivial bonds, the case that used to
    // pass NaN through, still runs.
    QStateMPS product;
    product.init_state(3, {});
    std::vector<cd> half = {0.5, 0, 0, 1};
    product.apply_single_gate(1, half, false, GateType::U1);
    EXPECT_EQ(product_formula(product)(0), cd(0.5));
}

// Random sequences (moves, three-qubit gates and non-unitary matrices
// among them) in a random injected room, on the pool: a refused sequence
// leaves the chain bit for bit as it was, and one that runs gives the
// chain it gives without a limit. Both happen.
TEST(QStateMPSGates, RandomSequencesInARandomRoom) {
    const LevelsOnPool pool(4);
    int refused = 0, ran = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed + 500);
        const size_t n = 5 + seed % 6;
        Vec psi;
        const QStateMPS start = random_chain(n, seed, psi);
        const std::vector<MPSGate> gates = random_sequence(n, 30, rng);
        QStateMPS unlimited = start;
        unlimited.execute_gates(gates);
        // 1 KiB to 1 MiB, evenly in the logarithm.
        const auto bytes = static_cast<size_t>(std::exp2(std::uniform_real_distribution<double>(10, 20)(rng)));
        QStateMPS s = start;
        const veltra_test::MemoryRoom room(bytes);
        const std::string what = veltra_test::memory_refusal([&] { s.execute_gates(gates); });
        if (what == "accepted") {
            ++ran;
            ASSERT_TRUE(same_chain(s, unlimited)) << "seed " << seed << ", room " << bytes;
        } else {
            ++refused;
            ASSERT_EQ(what.rfind("execute_gates: ", 0), 0u) << "seed " << seed << ": " << what;
            ASSERT_TRUE(same_chain(s, start)) << "seed " << seed << ", room " << bytes << ": " << what;
        }
    }
    EXPECT_GT(refused, 5);
    EXPECT_GT(ran, 5);
}
