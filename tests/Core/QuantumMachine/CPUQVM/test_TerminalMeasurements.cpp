// Programs that end in measurements into many classical bits: more bits than
// qubits (a qubit read into several bits, a bit written by several qubits or
// twice by one), sampled from the final state or walked shot by shot, against
// their exact outcome distributions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "BranchingSimulator.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "MemoryRoom.h"
#include "MixedState.h"

namespace {

using namespace Veltra3;
using Counts = std::unordered_map<std::string, size_t>;

struct Case {
    QProg program;
    size_t qubits = 0;
    size_t cbits = 0;
    bool mid = false;  // mid-circuit measurements, mostly run shot by shot
    std::string text;
};

// A program on 1 to 4 measured qubits: random gates; in every other program
// a few mid-circuit measurements into bits 0 and 1 (so that one takes over
// the bit of another, whose qubit stays collapsed) followed by more gates,
// half of them on one qubit; then every bit of 0 ..
// B-1 (B up to 40) measured from a random qubit, with as many extra
// measurements again into random bits, in random order; at most three
// measurements with a read-out error. A `large` program has 11 or 12
// qubits (the sizes where runs regroup gates into blocks) and B up to 16:
// the measured qubits are spread over them, every qubit is first turned by
// a rotation, and the gates also reach two qubits that are never measured.
Case random_terminal_case(unsigned seed, bool large = false) {
    std::mt19937 rng(seed);
    Case out;
    const size_t k = 1 + seed % 4;  // measured qubits
    out.qubits = large ? 11 + seed % 2 : k;
    out.cbits = 1 + rng() % (large ? 16 : 40);
    const size_t n = out.qubits, bits = out.cbits;
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::ostringstream text;
    out.program = QProg(n);
    // The measured qubits come first, then the qubits gates may reach.
    std::vector<size_t> pool(n);
    for (size_t i = 0; i < n; ++i) pool[i] = i;
    if (large) {
        std::shuffle(pool.begin(), pool.end(), rng);
        pool.resize(k + 2);
        for (size_t q = 0; q < n; ++q) out.program << RY(q, angle(rng));
        text << " RY on every qubit";
    }
    const std::vector<size_t> measured(pool.begin(), pool.begin() + static_cast<long>(k));
    auto gate = [&](bool one_qubit) {
        std::vector<size_t> q = pool;
        std::shuffle(q.begin(), q.end(), rng);
        QGate g = H(q[0]);
        switch (pool.size() == 1 || one_qubit ? rng() % 3 : rng() % 7) {
            case 0: g = H(q[0]); break;
            case 1: g = RY(q[0], angle(rng)); break;
            case 2: g = U3(q[0], angle(rng), angle(rng), angle(rng)); break;
            case 3: g = CNOT(q[0], q[1]); break;
            case 4: g = RZ(q[1], angle(rng)).control(q[0]); break;
            case 5: g = pool.size() > 2 ? QGate(GateType::TOFFOLI, {q[0], q[1], q[2]}, {}) : CZ(q[0], q[1]); break;
            default: g = RX(q[1], angle(rng)).control(q[0]); break;
        }
        text << " " << g.name() << "(";
        for (const size_t x : g.qubits()) text << x << ",";
        text << ")";
        out.program << g;
    };
    size_t noisy = 0;
    auto measure = [&](size_t q, size_t c) {
        QMeasure m(q, CBit(c));
        text << " m" << q << "->c" << c;
        if (noisy < 3 && rng() % 6 == 0) {
            ++noisy;
            const double a = 0.05 + 0.3 * (rng() % 100) / 100.0, b = 0.05 + 0.3 * (rng() % 100) / 100.0;
            m.set_read_out_error({{1 - a, a}, {b, 1 - b}});
            text << "(read-out " << a << ", " << b << ")";
        }
        out.program << m;
    };
    for (size_t g = 0, count = 3 + rng() % 8; g < count; ++g) gate(false);
    if (rng() % 2 == 0) {
        out.mid = true;
        for (size_t m = 0, count = 2 + rng() % 3; m < count; ++m)
            measure(measured[rng() % k], rng() % std::min<size_t>(bits, 2));
        for (size_t g = 0, count = 1 + rng() % 3; g < count; ++g) gate(rng() % 2 == 0);
    }
    std::vector<std::pair<size_t, size_t>> last;  // (qubit, bit)
    for (size_t c = 0; c < bits; ++c) last.emplace_back(measured[rng() % k], c);
    for (size_t m = 0, extra = rng() % (bits + 1); m < extra; ++m) last.emplace_back(measured[rng() % k], rng() % bits);
    std::shuffle(last.begin(), last.end(), rng);
    for (const auto& [q, c] : last) measure(q, c);
    out.text = text.str();
    return out;
}

// `deferred`, when given, receives whether the machine sampled from the
// final state.
template <typename T>
std::string sampled_against(const std::map<std::string, double>& exact, const QProg& program, size_t shots,
                            bool per_shot, bool* deferred = nullptr) {
    CPUQVM<T> machine;
    if (per_shot) {
        QProg forced = program;
        forced.control_flow = true;
        machine.run(forced, shots);
    } else {
        machine.run(program, shots);
    }
    if (deferred != nullptr) *deferred = machine.is_optimize_measure();
    return veltra_test::compare_counts(exact, machine.result().counts, shots);
}

}  // namespace

// Seeded random programs ending in measurements into random bit lists: the
// sampled outcomes (both precisions) and, for every fourth program, the
// outcomes of walking each shot, against the exact distribution. Programs
// with mid-circuit measurements mostly run shot by shot anyway and take
// fewer shots.
TEST(TerminalMeasurements, RandomBitListsFollowTheExactDistribution) {
    for (unsigned seed = 1; seed <= 240; ++seed) {
        const Case c = random_terminal_case(seed);
        const auto exact = veltra_test::outcome_distribution(c.program, c.qubits, c.cbits);
        const std::string context = "seed " + std::to_string(seed) + ", " + std::to_string(c.qubits) + " qubits, " +
                                    std::to_string(c.cbits) + " bits:" + c.text;
        const size_t shots = c.mid ? 300 : 3000;
        std::string bad = sampled_against<double>(exact, c.program, shots, false);
        EXPECT_TRUE(bad.empty()) << context << "\nsampled (double):" << bad;
        if (seed % 3 == 0) {
            bad = sampled_against<float>(exact, c.program, shots, false);
            EXPECT_TRUE(bad.empty()) << context << "\nsampled (float):" << bad;
        }
        if (seed % 4 == 0 && !c.mid) {
            bad = sampled_against<double>(exact, c.program, 300, true);
            EXPECT_TRUE(bad.empty()) << context << "\nshot by shot:" << bad;
        }
    }
}

// The same above ten qubits, where a run regroups the gates into blocks and
// puts the measurements last (or, after a gate on a measured qubit, walks
// the program as written): both precisions, sampled and shot by shot.
TEST(TerminalMeasurements, RandomBitListsAboveTenQubitsFollowTheExactDistribution) {
    size_t deferred_cases = 0, per_shot_cases = 0;
    for (unsigned seed = 1; seed <= 32; ++seed) {
        const Case c = random_terminal_case(seed, true);
        const auto exact = veltra_test::outcome_distribution(c.program, c.qubits, c.cbits);
        const std::string context = "large seed " + std::to_string(seed) + ", " + std::to_string(c.qubits) +
                                    " qubits, " + std::to_string(c.cbits) + " bits:" + c.text;
        const size_t shots = c.mid ? 150 : 3000;
        bool deferred = false;
        std::string bad = sampled_against<double>(exact, c.program, shots, false, &deferred);
        EXPECT_TRUE(bad.empty()) << context << "\nsampled (double):" << bad;
        ++(deferred ? deferred_cases : per_shot_cases);
        if (seed % 2 == 0) {
            bad = sampled_against<float>(exact, c.program, shots, false);
            EXPECT_TRUE(bad.empty()) << context << "\nsampled (float):" << bad;
        }
        if (seed % 8 == 1 && !c.mid) {
            bad = sampled_against<double>(exact, c.program, 150, true);
            EXPECT_TRUE(bad.empty()) << context << "\nshot by shot:" << bad;
        }
    }
    // Both the regrouped and sampled run and the walk shot by shot are met.
    EXPECT_GE(deferred_cases, 8u);
    EXPECT_GE(per_shot_cases, 4u);
}

// Programs whose bits outnumber their qubits: the table follows the distinct
// qubits (a small injected memory, far below a table over the bits, is
// enough), bits read from one qubit agree, and the last write of a bit wins
// as it does shot by shot.
TEST(TerminalMeasurements, BitsOutnumberingQubitsAreReadFromTheDistinctQubits) {
    const veltra_test::MemoryRoom room(64 << 20);
    QProg thirty_one;  // H(0), qubit 0 into bits 0 .. 30
    thirty_one << H(0);
    for (size_t c = 0; c < 31; ++c) thirty_one << QMeasure(0, CBit(c));
    QProg hundred = thirty_one;  // ... and on to bit 99
    for (size_t c = 31; c < 100; ++c) hundred << QMeasure(0, CBit(c));
    QProg pairs;  // 15 qubits in |+>, qubit q into bits q and q + 15
    for (size_t q = 0; q < 15; ++q) pairs << H(q);
    for (size_t q = 0; q < 15; ++q) pairs << QMeasure(q, CBit(q)) << QMeasure(q, CBit(q + 15));
    QProg taken_over;  // bit 0 from qubit 0, then from qubit 1 (|1>)
    taken_over << X(1) << QMeasure(0, CBit(0)) << QMeasure(1, CBit(0)) << QMeasure(0, CBit(1));
    QProg same_twice;  // bit 2 twice from qubit 0, bit 0 from it too (no bit 1)
    same_twice << H(0) << QMeasure(0, CBit(2)) << QMeasure(0, CBit(2)) << QMeasure(0, CBit(0));
    // Qubit 0 measured, its bit taken over by qubit 1, then turned by H and
    // measured again: its collapse still counts, so bit 1 is 50/50 (and the
    // run goes shot by shot).
    QProg collapsed_then_gated;
    collapsed_then_gated << H(0) << QMeasure(0, CBit(0)) << QMeasure(1, CBit(0)) << H(0) << QMeasure(0, CBit(1));

    struct Row {
        const char* name;
        const QProg* program;
        bool deferred;
        std::map<std::string, double> exact;  // empty: checked by the pair rule below
    };
    const std::vector<Row> rows = {
        {"qubit 0 into 31 bits", &thirty_one, true,
         {{std::string(31, '0'), 0.5}, {std::string(31, '1'), 0.5}}},
        {"qubit 0 into 100 bits", &hundred, true, {{std::string(100, '0'), 0.5}, {std::string(100, '1'), 0.5}}},
        {"15 qubits into two bits each", &pairs, true, {}},
        {"bit taken over by another qubit", &taken_over, true, {{"01", 1.0}}},
        {"bit written twice by one qubit", &same_twice, true, {{"00", 0.5}, {"11", 0.5}}},
        {"collapsed qubit gated after its bit was taken", &collapsed_then_gated, false, {{"00", 0.5}, {"10", 0.5}}},
    };
    const size_t shots = 2000;
    for (const Row& row : rows) {
        for (const bool per_shot : {false, true}) {
            // 15 qubits walked 2000 times would add time and nothing else.
            if (per_shot && row.exact.empty()) continue;
            QProg program = *row.program;
            program.control_flow = per_shot;
            CPUQVM<double> machine;
            machine.run(program, shots);
            EXPECT_EQ(machine.is_optimize_measure(), row.deferred && !per_shot) << row.name;
            const Counts& counts = machine.result().counts;
            if (!row.exact.empty()) {
                const std::string bad = veltra_test::compare_counts(row.exact, counts, shots);
                EXPECT_TRUE(bad.empty()) << row.name << (per_shot ? ", shot by shot:" : ", sampled:") << bad;
                continue;
            }
            // Bit q + 15 (string position 14 - q) repeats bit q (position 29 - q).
            size_t total = 0, ones = 0;
            for (const auto& [outcome, count] : counts) {
                ASSERT_EQ(outcome.size(), 30u) << row.name;
                for (size_t q = 0; q < 15; ++q)
                    ASSERT_EQ(outcome[14 - q], outcome[29 - q]) << row.name << " " << outcome;
                total += count;
                ones += outcome[29] == '1' ? count : 0;
            }
            EXPECT_EQ(total, shots);
            EXPECT_NEAR(static_cast<double>(ones) / shots, 0.5, 5 * std::sqrt(0.25 / shots)) << row.name;
        }
    }
}
