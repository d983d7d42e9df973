/*
 * Checks the random side of the simulator: drawing measurement outcomes, read-out errors and Kraus
 * branches. A program runs either deferred, where the final state is computed once and
 * measure_noncollapsing draws the shots from it, or shot by shot, which setting control_flow
 * forces; several tests run both and expect the same counts. Some tests bypass run and fill the
 * recorded measurements and the result state by hand before drawing. Random results are compared
 * through a five-sigma band or a chi-square bound, and certain ones exactly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "AdapterTestUtil.h"
#include "ErrorText.h"
#include "MemoryRoom.h"
#include "Utils/MemoryCheck.h"

using namespace Veltra3;
using namespace adapter_test;
using Counts = std::unordered_map<std::string, size_t>;
using Kraus = std::vector<std::complex<double>>;

namespace {

using veltra_test::error_of;

size_t total(const Counts& counts) {
    size_t sum = 0;
    for (const auto& [key, count] : counts) sum += count;
    return sum;
}

// |count - shots p| within 5 standard deviations of a binomial draw.
void expect_binomial(size_t count, size_t shots, double p) {
    // For 10000 shots at p = 0.5 the mean is 5000 and sigma 50, so counts from 4750 to 5250 pass.
    // At p = 0 or 1 sigma is zero and the count must match exactly.
    const double mean = static_cast<double>(shots) * p;
    const double sigma = std::sqrt(static_cast<double>(shots) * p * (1 - p));
    EXPECT_LE(std::abs(static_cast<double>(count) - mean), 5 * sigma) << count << " of " << shots << ", p = " << p;
}

// Column-major flat form of a Kraus operator, as nodes store it.
Kraus column_major(const Eigen::MatrixXcd& m) { return {m.data(), m.data() + m.size()}; }

// Takes the program by value and returns the extended copy, so callers must assign the result
// back.
QProg measure_all(QProg p, std::initializer_list<std::pair<size_t, size_t>> qubit_to_cbit) {
    for (const auto& [q, c] : qubit_to_cbit) p << QMeasure(q, c);
    return p;
}

}  // namespace

TEST(Sampling, DeterministicOutcomesOnBothPaths) {
    QProg x_then_measure;
    x_then_measure << X(0);
    x_then_measure = measure_all(x_then_measure, {{0, 0}, {1, 1}, {2, 2}});
    QProg swapped;  // |q1 q0> = |10>, q1 -> c0 and q0 -> c1
    swapped << X(1);
    swapped = measure_all(swapped, {{1, 0}, {0, 1}});
    QProg gate_after;  // measuring again after a gate rules deferral out
    gate_after << X(0) << QMeasure(0, 0) << X(0) << QMeasure(0, 1);

    struct Case {
        const char* name;
        QProg prog;
        // Whether the program by itself allows deferral; forcing shot-by-shot runs overrides it.
        bool deferred;
        std::string outcome;
    };
    // Keys put classical bit 0 rightmost. X(0) read into c0 gives "001"; in the second case qubit
    // 1 goes to c0, giving "01"; in the third c0 reads 1 before the second X and c1 reads 0 after
    // it, again "01".
    const std::vector<Case> cases = {
        {"X(0), three measurements", x_then_measure, true, "001"},
        {"measured qubits (1, 0)", swapped, true, "01"},
        {"measured twice", gate_after, false, "01"},
    };
    for (const auto& c : cases) {
        for (const bool force_per_shot : {false, true}) {
            TestMachine<double> m;
            QProg prog = c.prog;
            if (force_per_shot) prog.control_flow = true;
            m.run(prog, 100);
            EXPECT_EQ(m.is_optimize_measure(), c.deferred && !force_per_shot) << c.name;
            // Comparing the whole map also rules out stray keys with small counts.
            EXPECT_EQ(m.result().counts, (Counts{{c.outcome, 100}})) << c.name;
            EXPECT_EQ(m.result().shots, 100u) << c.name;
        }
    }
}

TEST(Sampling, HalfAndHalfOverManyShots) {
    for (const bool per_shot : {false, true}) {
        QProg p;
        p << H(0) << QMeasure(0, 0);
        p.control_flow = per_shot;
        TestMachine<double> m;
        m.run(p, 10000);
        EXPECT_EQ(total(m.result().counts), 10000u);
        expect_binomial(m.result().counts["1"], 10000, 0.5);
    }
}

TEST(Sampling, NothingToDraw) {
    TestMachine<double> m;
    QProg measured;
    measured << H(0) << QMeasure(0, 0);
    // Zero shots still compute the final state; only the drawing is left out.
    m.run(measured, 0);
    EXPECT_TRUE(m.result().counts.empty());
    EXPECT_EQ(m.result().state.size(), 2u);

    QProg unmeasured;
    unmeasured << H(1);
    // Without a measurement the 50 requested shots count as none, yet the state is kept and its
    // probabilities can be queried.
    m.run(unmeasured, 50);
    EXPECT_TRUE(m.result().counts.empty());
    EXPECT_EQ(m.result().shots, 0u);
    EXPECT_NEAR(m.result().get_prob_list({1})[1], 0.5, 1e-12);
}

// Draws that the rounding of the probability sum leaves uncovered still
// record an outcome: the last one of positive probability.
TEST(Sampling, EveryShotRecordsAnOutcome) {
    // Few shots tally sorted draws, many shots count per outcome.
    for (const size_t shots : {4000, 3}) {
        TestMachine<double> m;
        // measure_noncollapsing needs only the recorded measurements and a result state, so both
        // are supplied directly and no circuit is run.
        m.reset_traversal();
        m.pre_process_measure(QMeasure(0, 0));
        m.pre_process_measure(QMeasure(1, 1));
        // Total weight 0.5 instead of 1; outcome 3 (q0 = q1 = 1) has none.
        m.result().state = {std::sqrt(0.25), 0.0, std::sqrt(0.25), 0.0};
        // Outcomes 0 and 2 weigh 0.25 each. Draws below 0.25 give "00", those up to 0.5 give "10",
        // and the uncovered ones from 0.5 up must also go to "10", the last outcome with weight.
        m.measure_noncollapsing(shots);
        const Counts& counts = m.result().counts;
        EXPECT_EQ(total(counts), shots);
        EXPECT_EQ(m.result().shots, shots);
        EXPECT_EQ(counts.count("01") + counts.count("11"), 0u);
        // With three shots these checks could fail by chance: "00" is absent with probability
        // 27/64, and all three draws are "00" with probability 1/64.
        if (shots > 1000) {
            expect_binomial(counts.at("00"), shots, 0.25);
            // The classical bits hold the last recorded outcome.
            EXPECT_EQ(m.result().cbit_values, (std::map<size_t, bool>{{0, false}, {1, true}}));
        }
        // With no positive probability there is no last outcome to fall back on, so the draw has
        // to throw.
        m.result().state = {0.0, 0.0, 0.0, 0.0};
        EXPECT_THROW(m.measure_noncollapsing(1), std::runtime_error);
        m.result().state.clear();
        veltra_test::CaptureStderr capture;
        EXPECT_THROW(m.measure_noncollapsing(1), std::runtime_error);
        EXPECT_EQ(capture.text(), "");
    }
}

// The probability table and the tally of a deferred draw are asked of the
// memory check before they are built: with too little room each is refused
// with what it needed; few shots tally their draws in little room.
TEST(Sampling, TablesBeyondTheMemoryAreRefused) {
    TestMachine<double> m;
    m.reset_traversal();
    for (size_t q = 0; q < 16; ++q) m.pre_process_measure(QMeasure(q, q));
    // Allocated before any limit is set, so that only the tables of the draw are measured against
    // the room.
    m.result().state.assign(size_t{1} << 16, 0.0);
    m.result().state[5] = 1.0;
    // Catches only the memory error; any other exception escapes and fails the test.
    const auto refusal = [&](size_t shots) {
        try {
            m.measure_noncollapsing(shots);
        } catch (const Utils::MemoryLimitError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    {
        // The table takes 8 bytes for each of 65536 outcomes, 524288 in all, twice the room given.
        const veltra_test::MemoryRoom room(256 << 10);
        EXPECT_EQ(refusal(100000), "Not enough memory for the probabilities of the 2^16 outcomes of the stored state: "
                                   "524288 bytes needed, 262144 bytes available");
    }
    // Now the 524288 bytes of the table fit, but the tally asks for 16 bytes per outcome, 1048576
    // in all.
    const veltra_test::MemoryRoom room(768 << 10);
    EXPECT_EQ(refusal(100000), "measure_noncollapsing: not enough memory for the tally of 100000 shots over 2^16 "
                               "outcomes: 1048576 bytes needed, 786432 bytes available");
    EXPECT_EQ(m.result().shots, 0u);
    // A smaller number of shots avoids the table-sized tally. Index 5 is binary 101, so each shot
    // lands on the key ending in 101.
    EXPECT_EQ(refusal(1000), "accepted");
    EXPECT_EQ(m.result().counts, (Counts{{"0000000000000101", 1000}}));
}

// A measurement's own read-out error acts the same on the deferred and the
// shot-by-shot path.
TEST(Sampling, ReadOutErrorsOnBothPaths) {
    for (const bool per_shot : {false, true}) {
        QMeasure always_zero(0, 0);
        always_zero.set_read_out_error({{1, 0}, {1, 0}});
        QMeasure mostly_right(1, 1);
        mostly_right.set_read_out_error({{0.8, 0.2}, {0.1, 0.9}});
        QProg p;
        // Both qubits are 1, so row 1 of each matrix applies: c0 reads 0 for certain and c1 reads
        // 1 with probability 0.9, making "10" the usual key.
        p << X(0) << X(1) << always_zero << mostly_right;
        p.control_flow = per_shot;
        TestMachine<double> m;
        m.run(p, 10000);
        const Counts& counts = m.result().counts;
        EXPECT_EQ(total(counts), 10000u);
        EXPECT_EQ(counts.count("01") + counts.count("11"), 0u) << "c0 always reads 0";
        // The map is const, so operator[] is not available, and at() would throw on a missing key;
        // a missing key counts as 0 here.
        expect_binomial(counts.count("10") ? counts.at("10") : 0, 10000, 0.9);
    }
}

TEST(Sampling, KrausBranchesInProportion) {
    // Three branches on two qubits from |00>: stay, flip qubit 0, flip qubit 1.
    const Eigen::Matrix4cd id = Eigen::Matrix4cd::Identity();
    Eigen::Matrix4cd flip0 = Eigen::Matrix4cd::Zero();
    Eigen::Matrix4cd flip1 = Eigen::Matrix4cd::Zero();
    // Column i holds its 1 in the row with one bit inverted: flip0 sends index 0 to 1, flip1 sends
    // 0 to 2.
    for (int i = 0; i < 4; ++i) {
        flip0(i ^ 1, i) = 1;
        flip1(i ^ 2, i) = 1;
    }
    // Scaling an operator by sqrt(p) gives its branch the squared norm p. The three add up to 1,
    // so the set is complete.
    const std::array<double, 3> p = {0.2, 0.3, 0.5};
    const Karus node({0, 1}, {column_major(std::sqrt(p[0]) * id), column_major(std::sqrt(p[1]) * flip0),
                              column_major(std::sqrt(p[2]) * flip1)});
    std::array<size_t, 3> seen = {0, 0, 0};
    const size_t trials = 10000;
    TestMachine<double> m;
    for (size_t t = 0; t < trials; ++t) {
        // Each trial restarts from |00>; otherwise flips from earlier trials would add up and the
        // index would no longer identify the branch.
        m.start(2);
        m.process_karus(node);
        const Vec a = m.amplitudes();
        // The chosen branch is divided by its norm, sqrt(p), so the state has length 1 again.
        ASSERT_NEAR(a.norm(), 1.0, 1e-12);
        const size_t index = a[0] != 0.0 ? 0 : a[1] != 0.0 ? 1 : 2;
        ++seen[index];
    }
    double chi2 = 0;
    for (size_t i = 0; i < 3; ++i) {
        const double expected = p[i] * trials;
        chi2 += (seen[i] - expected) * (seen[i] - expected) / expected;
    }
    // Two degrees of freedom: P(chi2 > 30) is about 3e-7.
    EXPECT_LT(chi2, 30.0) << seen[0] << " " << seen[1] << " " << seen[2];
}

template <typename T>
class KrausOnEngines : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(KrausOnEngines, Precisions);

TYPED_TEST(KrausOnEngines, AmplitudeDampingStaysNormalised) {
    const double gamma = 0.3;
    Eigen::Matrix2cd k0, k1;
    // The comma initialiser fills row by row, while column_major reads by columns: k1 becomes 0,
    // 0, sqrt(gamma), 0.
    k0 << 1, 0, 0, std::sqrt(1 - gamma);
    k1 << 0, std::sqrt(gamma), 0, 0;
    const Karus damping({0}, {column_major(k0), column_major(k1)});
    size_t decayed = 0;
    TestMachine<TypeParam> m;
    for (size_t t = 0; t < 4000; ++t) {
        m.start(1);
        m.process_gate(X(0));
        m.process_karus(damping);
        const Vec a = m.amplitudes();
        ASSERT_NEAR(a.norm(), 1.0, 1e-6);
        // One of the two amplitudes must vanish: a run follows a single branch and never leaves a
        // mix of decayed and undecayed.
        ASSERT_NEAR(std::abs(a[0]) * std::abs(a[1]), 0.0, 1e-6);
        decayed += std::abs(a[0]) > 0.5 ? 1 : 0;
    }
    // From |1>, k1 leaves sqrt(0.3) on |0>, so about 1200 of 4000 runs decay, give or take 145.
    expect_binomial(decayed, 4000, gamma);
}

TEST(Sampling, KrausOperatorLayoutAndScaling) {
    const Vec psi = veltra_test::random_state(4, 11);
    // One operator: applied as given, not renormalised; qubits (3, 1) read
    // bit 0 of the operator as qubit 1.
    const Eigen::MatrixXcd a = 0.5 * veltra_test::random_unitary(4, 12);
    TestMachine<double> m;
    m.init_state(to_std(psi));
    m.process_karus(Karus({3, 1}, {column_major(a)}));
    // The lower-numbered qubit takes bit 0 even though the node lists 3 first. This differs from
    // QOracle, whose first listed target is bit 0.
    const Vec want = veltra_test::apply_embedded(psi, a, {1, 3}, {});
    EXPECT_LT((m.amplitudes() - want).cwiseAbs().maxCoeff(), 1e-12);
    // A norm of 0.5 shows that a sole operator is applied without a draw and without rescaling.
    EXPECT_NEAR(m.amplitudes().norm(), 0.5, 1e-12);

    // A first operator of zero probability: the second one, scaled by 1.
    Eigen::Matrix2cd p1, id;
    // p1 keeps only the part where qubit 1 is 1. In |00> that part is empty, so its probability is
    // 0 and choosing it would mean dividing by zero.
    p1 << 0, 0, 0, 1;
    id << 1, 0, 0, 1;
    m.start(2);
    m.process_karus(Karus({1}, {column_major(p1), column_major(id)}));
    EXPECT_LT((m.amplitudes() - (Vec(4) << 1, 0, 0, 0).finished()).norm(), 1e-12);
}

TEST(Sampling, MalformedKrausNodesAreRefused) {
    const Kraus one_qubit(4, 0.5);
    struct Case {
        const char* name;
        Karus node;
    };
    // An operator on k qubits needs 4^k entries: 4 for one, 16 for two. The last two cases have
    // matching sizes and fail on their qubit lists alone.
    const std::vector<Case> cases = {
        {"no operator", Karus({0}, {})},
        {"operator too short", Karus({0, 1}, {one_qubit})},
        {"second operator too long", Karus({0}, {one_qubit, Kraus(16, 0.1)})},
        {"repeated qubit", Karus({1, 1}, {Kraus(16, 0.1)})},
        {"no qubit", Karus({}, {Kraus(1, 1.0)})},
    };
    for (const auto& c : cases) {
        TestMachine<double> m;
        m.start(2);
        const std::string message = error_of([&] { m.process_karus(c.node); });
        // rfind with position 0 finds the text only at the start, so this tests the prefix of the
        // message.
        EXPECT_EQ(message.rfind("Kraus node on qubits [", 0), 0u) << c.name << ": " << message;
        EXPECT_EQ(m.amplitudes(), (Vec(4) << 1, 0, 0, 0).finished()) << c.name;
    }
    TestMachine<double> m;
    m.start(3);
    // The same operator is accepted on one qubit, although by itself it is not a complete set; a
    // sole operator is not checked for that.
    EXPECT_EQ(error_of([&] { m.process_karus(Karus({0}, {one_qubit})); }), "no exception");
    // Branch probabilities exist for one- and two-qubit nodes only.
    veltra_test::CaptureStderr quiet;
    // 64 = 8 * 8 entries suit three qubits, so the shape passes and the refusal comes from having
    // to choose between two operators.
    EXPECT_EQ(error_of([&] { m.process_karus(Karus({0, 1, 2}, {Kraus(64, 0.1), Kraus(64, 0.1)})); }),
              "get_expectation_value error");
}
