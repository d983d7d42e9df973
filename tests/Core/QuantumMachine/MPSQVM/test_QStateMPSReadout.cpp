/*
 * Checks how a matrix-product-state simulator reads out its state: expectation values, measurement
 * and reset, sampling, probabilities, single amplitudes and density matrices. The usual path
 * prepares a state from gates, amplitudes or a whole program, calls one read-out method, and
 * compares the answer with a dense computation or with the state-vector engine run on the same
 * input. Programs with distant gates matter throughout, because they leave qubits at chain
 * positions that differ from their numbers, and a read-out has to follow `location` and
 * `ordering`. Measurement outcomes are random, so those tests assert what holds for either outcome
 * or use statistical bounds. Refused input is checked through the exception and its text.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumMachine/MPSQVM/UInt128.h"
#include "Utils/MemoryCheck.h"
#include "MPSTestUtil.h"
#include "MemoryRoom.h"

using namespace Veltra3;
using namespace mps_test;
using Mat = Eigen::MatrixXcd;

namespace {

// The one nonzero magnitude of a Hadamard matrix and of a Bell state; its square is 0.5.
const double kS = 1.0 / std::sqrt(2.0);

// Runs the program on both engines from |0...0>.
struct Pair {
    Machine<QStateCPU<double>> cpu;
    Machine<QStateMPS> mps;
    // Both engines walk the same program, so their states can be compared amplitude by amplitude
    // only if the program takes no random branch; a measurement could come out differently on each
    // side.
    Pair(size_t n, const QProg& p) {
        cpu.start(n);
        cpu.walk(p);
        mps.start(n);
        mps.walk(p);
    }
    Vec cpu_state() { return adapter_test::to_eigen(cpu.state().current_state()); }
};

// H puts qubit 0 into an equal superposition and CNOT copies it onto qubit 1, giving amplitude
// 1/sqrt(2) at indices 0 and 3 and zero at 1 and 2. Qubit 0 has to be the control: with the roles
// swapped qubit 1 would stay 0 and nothing would be entangled.
QStateMPS bell() {
    QStateMPS s;
    s.init_state(2, {});
    std::vector<cd> h = {kS, kS, kS, -kS}, cnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    s.apply_single_gate(0, h, false, GateType::H);
    s.apply_double_gate(0, 1, cnot, false, GateType::CNOT);
    return s;
}

// A program that leaves the placement unsorted.
QProg distant_program(size_t n, unsigned seed) {
    // The two closing gates join qubits at opposite ends of the chain. RZX acts on qubits n-1 and
    // 1, which are distinct only when n is not 2; the callers use n from 4 to 10.
    QProg p;
    p << random_circuit(n, 30, seed) << CNOT(0, n - 1) << RZX(n - 1, 1, 0.7);
    return p;
}

// Dense reduced density matrix over `qubits`, qubits[0] the most
// significant bit of the index.
Mat dense_rho(const Vec& psi, const std::vector<size_t>& qubits) {
    const size_t m = qubits.size();
    // Exact because the length of psi is a power of two: 64 amplitudes give n = 6.
    const auto n = static_cast<size_t>(std::log2(psi.size()));
    Mat rho = Mat::Zero(Eigen::Index{1} << m, Eigen::Index{1} << m);
    for (Eigen::Index x = 0; x < psi.size(); ++x)
        for (Eigen::Index y = 0; y < psi.size(); ++y) {
            // The partial trace: a pair (x, y) contributes only if the two indices agree on every
            // qubit outside the list, while the listed qubits are free to differ and choose the
            // row and the column.
            bool rest_equal = true;
            size_t i = 0, j = 0;
            for (size_t q = 0; q < n; ++q) {
                const auto bx = (static_cast<size_t>(x) >> q) & 1U, by = (static_cast<size_t>(y) >> q) & 1U;
                const auto it = std::find(qubits.begin(), qubits.end(), q);
                if (it == qubits.end()) {
                    rest_equal = rest_equal && bx == by;
                } else {
                    // Turns list position into bit position. With qubits = {3, 0}, m is 2, so
                    // qubit 3 lands on bit 1 and qubit 0 on bit 0; an x with qubit 3 set and qubit
                    // 0 clear goes to row 2.
                    const size_t bit = m - 1 - static_cast<size_t>(it - qubits.begin());
                    i |= bx << bit;
                    j |= by << bit;
                }
            }
            if (rest_equal) rho(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) += psi(x) * std::conj(psi(y));
        }
    return rho;
}

}  // namespace

TEST(QStateMPSPauli, ZExpectations) {
    QStateMPS s;
    s.init_state(3, {});
    std::vector<cd> x = {0, 1, 1, 0}, h = {kS, kS, kS, -kS};
    // The form that takes only a qubit list measures Z: a qubit in 0 gives +1, after X it gives
    // -1, and an equal superposition gives 0.
    EXPECT_NEAR(s.expectation_value_pauli({1}).real(), 1.0, 1e-15);
    s.apply_single_gate(1, x, false, GateType::X);
    EXPECT_NEAR(s.expectation_value_pauli({1}).real(), -1.0, 1e-15);
    s.apply_single_gate(2, h, false, GateType::H);
    EXPECT_NEAR(s.expectation_value_pauli({2}).real(), 0.0, 1e-15);
    const QStateMPS b = bell();
    for (size_t q : {0, 1}) {
        // Half of a Bell pair reads 0 or 1 with equal weight, so Z averages to 0 on either qubit
        // although the joint state is pure.
        const cd z = b.expectation_value_pauli({q});
        EXPECT_NEAR(z.real(), 0.0, 1e-14);
        EXPECT_NEAR(z.imag(), 0.0, 1e-14);
    }
    QStateMPS one;
    one.init_state(1, std::vector<cd>{0.6, 0.8});
    // P(0) - P(1) = 0.36 - 0.64 = -0.28, on a chain of one site that has no bonds at all.
    EXPECT_NEAR(one.expectation_value_pauli({0}).real(), 0.36 - 0.64, 1e-14);
}

// Positions (2, 4, 3), kinds (X, Z): the list is read backwards, so Z on 2,
// X on 4 and I on the filled-in 3. Checked against the dense operator.
TEST(QStateMPSPauli, InternalFormReversesItsKinds) {
    const Vec psi = veltra_test::random_state(6, 71);
    QStateMPS s;
    s.init_state(6, adapter_test::to_std(psi));
    // The internal form takes chain positions, not qubit numbers. Sorting first makes the two
    // coincide, which the comparison with the dense operator on qubits 2 and 4 relies on.
    s.move_all_qubits_to_sorted_ordering();
    const cd got = s.expectation_value_pauli_internal({2, 4, 3}, {GateType::X, GateType::Z}, 2, 4, 1);
    const cd expect = psi.dot(veltra_test::pauli_string_matrix("IIZIXI", 6) * psi);
    EXPECT_LT(std::abs(got - expect), 1e-12);
    // With no kinds given, all six positions are filled in with the identity, so the result is the
    // squared norm of the state, 1.
    EXPECT_LT(std::abs(s.expectation_value_pauli_internal({0, 1, 2, 3, 4, 5}, {}, 0, 5, 6) - 1.0), 1e-12);
    // Written as try and catch so that the exact text can be compared as well as the type. FAIL
    // returns from the test when nothing is thrown, and an exception of another type escapes and
    // fails the test too.
    try {
        (void)s.expectation_value_pauli_internal({2}, {GateType::H}, 2, 2, 0);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "illegal gate for contract_with_self");
    }
}

TEST(QStateMPSMeasure, BellPairAndBonds) {
    // One trial sees only one of the two random outcomes. Over 20 trials the chance of meeting
    // just one of them is 2 in 2^20, so both collapse branches are practically sure to run.
    for (int trial = 0; trial < 20; ++trial) {
        QStateMPS s = bell();
        const bool a = s.apply_measure(0);
        // A collapsed Bell pair is a product state, so the bond between the qubits must shrink to
        // a single singular value. The second measurement then has to repeat the first outcome.
        EXPECT_EQ(s.lambdas[0].size(), 1);
        EXPECT_EQ(s.apply_measure(1), a);
    }
    QStateMPS zero;
    zero.init_state(4, {});
    for (int trial = 0; trial < 10; ++trial)
        for (size_t q = 0; q < 4; ++q) EXPECT_FALSE(zero.apply_measure(q));
    // Compares the amplitude itself and not its modulus, so forty measurements with certain
    // outcomes may add neither a phase nor a loss of norm.
    EXPECT_LT(std::abs(product_formula(zero)(0) - 1.0), 1e-15);
    QStateMPS one;
    one.init_state(1, std::vector<cd>{0, 1});
    EXPECT_TRUE(one.apply_measure(0));
}

// After distant gates the placement is unsorted; a measurement keeps it and
// leaves the state of a state-vector collapse on the same outcome.
TEST(QStateMPSMeasure, CollapseAgreesWithTheStateVector) {
    const size_t n = 6;
    const QProg p = distant_program(n, 5);
    Pair run(n, p);
    QStateMPS& s = run.mps.state();
    const std::vector<size_t> ordering = s.ordering;
    // Guards the premise of the test: on a sorted chain the check that measuring keeps the
    // placement would pass without proving anything.
    ASSERT_FALSE(qubits_are_consecutive(s.location));
    const Vec psi = run.cpu_state();
    const bool b = s.apply_measure(2);
    EXPECT_EQ(s.ordering, ordering);
    // The expected state is built by hand for whichever outcome came up: amplitudes whose bit 2
    // differs from b are cleared and the remainder is scaled back to norm 1. The difference of the
    // vectors is then tested, so the global phase must survive the collapse as well.
    Vec collapsed = psi;
    for (Eigen::Index x = 0; x < psi.size(); ++x)
        if (((static_cast<size_t>(x) >> 2) & 1U) != static_cast<size_t>(b)) collapsed(x) = 0;
    collapsed /= collapsed.norm();
    EXPECT_LT((product_formula(s) - collapsed).norm(), 1e-10);
    for (size_t q = 0; q < n; ++q) {  // marginals of the others agree too
        std::vector<size_t> one = {q};
        std::vector<double> probs;
        s.pmeasure(one, probs);
        // Sums the weight of the indices where bit q is set. For q = 2 this is 0 or 1, matching
        // the outcome just measured.
        double p1 = 0;
        for (Eigen::Index x = 0; x < psi.size(); ++x)
            if ((static_cast<size_t>(x) >> q) & 1U) p1 += std::norm(collapsed(x));
        EXPECT_NEAR(probs[1], p1, 1e-10);
    }
}

TEST(QStateMPSMeasure, ListMeasurementSortsThePlacement) {
    const size_t n = 5;
    Pair run(n, distant_program(n, 9));
    QStateMPS& s = run.mps.state();
    // Unlike the single-qubit form, which keeps the placement, the list form leaves the chain
    // sorted by qubit number.
    const std::vector<size_t> out = s.apply_measure(std::vector<size_t>{4, 0, 2});
    ASSERT_EQ(out.size(), 3U);
    EXPECT_TRUE(qubits_are_consecutive(s.location));
    // the outcomes are the state's own: each measured qubit is now certain
    const std::vector<size_t> qubits = {4, 0, 2};
    // out[i] must belong to qubits[i]. Outcomes returned in chain order instead of list order
    // would put the certainty on the wrong entry whenever the measured values differ.
    for (size_t i = 0; i < 3; ++i) {
        std::vector<size_t> q = {qubits[i]};
        std::vector<double> probs;
        s.pmeasure(q, probs);
        EXPECT_NEAR(probs[out[i]], 1.0, 1e-10);
    }
}

// reset: measure, then X on outcome 1; compared with the CPU engine's reset.
TEST(QStateMPSMeasure, ResetEndsInZeroLikeTheCpuEngine) {
    QStateMPS s;
    // Index 2 is binary 10, so only qubit 1 is set and its measurement gives 1 with certainty.
    // This makes the branch that applies X run on each execution.
    s.init_state(2, std::vector<cd>{0, 0, 1, 0});  // qubit 1 set
    s.reset(1);
    EXPECT_LT(std::abs(product_formula(s)(0) - 1.0), 1e-14);
    for (int trial = 0; trial < 10; ++trial) {
        QStateMPS b = bell();
        b.reset(0);
        QStateCPU<double> cpu;
        cpu.init_state(2, std::vector<cd>{kS, 0, 0, kS});
        cpu.reset(0);
        // After the reset qubit 0 reads 0; qubit 1 kept the outcome, so the
        // state is |00> or |10>, as on the CPU engine.
        const Vec v = product_formula(b);
        // Indices 0 and 2 are the ones with bit 0 clear. Their weights are summed because the
        // random outcome decides which of the two holds everything, and it may differ between the
        // engines.
        EXPECT_NEAR(std::norm(v(0)) + std::norm(v(2)), 1.0, 1e-12);
        const Vec c = adapter_test::to_eigen(cpu.current_state());
        EXPECT_NEAR(std::norm(c(0)) + std::norm(c(2)), 1.0, 1e-12);
    }
}

TEST(QStateMPSSampling, ShotsFollowTheDistributionAndLeaveTheState) {
    QStateMPS s;
    s.init_state(3, {});
    // The rotation gives |0> the amplitude cos(theta/2) = 0.5, hence P0 = 0.25. An uneven split
    // exposes swapped outcomes, which a half-and-half state would hide.
    const double theta = 2.0 * std::acos(0.5);  // P0 = 0.25
    std::vector<cd> ry = {std::cos(theta / 2), -std::sin(theta / 2), std::sin(theta / 2), std::cos(theta / 2)};
    std::vector<cd> cnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    s.apply_single_gate(0, ry, false, GateType::RY);
    s.apply_double_gate(0, 2, cnot, false, GateType::CNOT);  // unsorted placement
    const Vec before = adapter_test::to_eigen(s.get_state_vector());
    const int shots = 20000;
    const auto rows = s.measure_all_noncollapsing({0, 2}, shots);
    ASSERT_EQ(rows.size(), static_cast<size_t>(shots));
    int zeros = 0;
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 2U);
        // CNOT from 0 to 2 makes the two qubits equal in every shot. Sampling them independently
        // from their marginals would break this while still giving the right share of zeros.
        EXPECT_EQ(r[0], r[1]);
        zeros += r[0] == 0;
    }
    // One standard deviation is sqrt(0.25 * 0.75 / 20000), about 0.0031, so the tolerance of 0.01
    // is a little over three of them.
    EXPECT_NEAR(zeros / static_cast<double>(shots), 0.25, 0.01);
    EXPECT_LT((adapter_test::to_eigen(s.get_state_vector()) - before).norm(), 1e-12);
    // Zero shots is a valid request with an empty result, whereas a negative count is refused.
    EXPECT_TRUE(s.measure_all_noncollapsing({0}, 0).empty());
    EXPECT_THROW(s.measure_all_noncollapsing({0}, -1), std::invalid_argument);
    EXPECT_NE(what_of([&] { s.measure_all_noncollapsing({3}, 1); }).find("qubit 3 is out of range"),
              std::string::npos);
}

// The rows of a shot count from input are asked for before any is built:
// counts beyond the room are refused with the memory error naming them,
// the state untouched; a count that fits runs. A row of k outcomes takes
// 24 bytes in the list and a heap block of 8k bytes, one word of header and
// rounding to 16, at least 32 bytes.
TEST(QStateMPSSampling, ShotCountsBeyondTheMemoryAreRefused) {
    // Limits the memory the checks see to 1048576 bytes, the figure quoted in the messages below.
    const veltra_test::MemoryRoom room(size_t{1} << 20);
    QStateMPS s;
    s.init_state(12, {});
    std::vector<size_t> all(12);
    for (size_t q = 0; q < 12; ++q) all[q] = q;
    const Vec before = product_formula(s);
    // A row of 12 outcomes needs 12 * 8 + 8 = 104 bytes, rounded to 112, plus 24 in the list: 136.
    // Times 100000000 that is 13600000000. The second count is the largest int, whose product
    // passes 32 bits by far and must not wrap to something that seems to fit.
    const std::pair<int, std::string> refused[] = {
        {100000000, "measure_all_noncollapsing: not enough memory for the rows of 100000000 shots of 12 qubits: "
                    "13600000000 bytes needed, 1048576 bytes available"},
        {2147483647, "measure_all_noncollapsing: not enough memory for the rows of 2147483647 shots of 12 qubits: "
                     "292057775992 bytes needed, 1048576 bytes available"},
    };
    for (const auto& [shots, message] : refused) {
        try {
            (void)s.measure_all_noncollapsing(all, shots);
            ADD_FAILURE() << "accepted " << shots;
        } catch (const Utils::MemoryLimitError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_LT((product_formula(s) - before).norm(), 1e-15);
    // Rows of one outcome take 56 bytes each, and the sampler's work space
    // (batches of 256 shots: three complex numbers and a draw per shot,
    // 14336 bytes) is held beside them: 18468 shots fit in 1 MiB, 18469
    // leave too little for the work space, and 18725 rows alone pass it.
    EXPECT_EQ(s.measure_all_noncollapsing({3}, 18468).size(), 18468u);
    EXPECT_NE(what_of([&] { s.measure_all_noncollapsing({3}, 18469); }).find("work space of 1 thread"),
              std::string::npos);
    EXPECT_NE(what_of([&] { s.measure_all_noncollapsing({3}, 18725); }).find("rows of 18725 shots of 1 qubit: "
                                                                               "1048600 bytes needed"),
              std::string::npos);
    // 2000000 rows at 56 bytes are 112000000, above this room. Counting only the list entry and
    // the bare outcome, 32 bytes a row, would give 64000000 and seem to fit.
    const veltra_test::MemoryRoom hundred_megabytes(100000000);
    EXPECT_NE(what_of([&] { s.measure_all_noncollapsing({3}, 2000000); }).find("rows of 2000000 shots of 1 qubit: "
                                                                                 "112000000 bytes needed"),
              std::string::npos);
}

// What the ask counts per row is at least what the heap really takes for
// it, measured by the allocator's own count of the bytes in use.
TEST(QStateMPSSampling, RowAskCoversTheHeapFootprint) {
    QStateMPS s;
    s.init_state(12, {});
    const veltra_test::MemoryRoom room(size_t{1} << 20);
    // A table of 4096 rows is really allocated to measure the heap. The shot count is only asked
    // for and must be refused, so that the message reveals the size assumed per row.
    const size_t rows = 4096, shots = 100000000;
    // The lengths cover the rounding cases: 1 and 2 fall under the 32-byte minimum, 3, 5 and 7
    // fill their blocks exactly at 32, 48 and 64 bytes, and 4 and 12 are rounded up to 48 and 112.
    for (size_t k : {1, 2, 3, 4, 5, 7, 12}) {
        const std::vector<size_t> row(k, 0);
        // Read after `row` exists and before the table does, so the difference holds the table
        // alone. The second reading has to happen inside the block, before the table is freed.
        const size_t in_use = mallinfo2().uordblks;
        size_t measured = 0;
        {
            const std::vector<std::vector<size_t>> table(rows, row);
            measured = mallinfo2().uordblks - in_use;
        }
        // The list entries alone take 4096 * 24 = 98304 bytes. A smaller reading means the
        // counters do not track these allocations, and a comparison would say nothing.
        if (measured < rows * sizeof(std::vector<size_t>)) GTEST_SKIP() << "the allocator does not count its blocks";
        std::vector<size_t> qubits(k);
        for (size_t q = 0; q < k; ++q) qubits[q] = q;
        const std::string what = what_of([&] { s.measure_all_noncollapsing(qubits, static_cast<int>(shots)); });
        const size_t at = what.find(" shots of ");
        ASSERT_NE(at, std::string::npos) << what;
        // Searches from `at` because the function name is followed by an earlier ": ". The number
        // after the later one is the total, and dividing by the shot count gives bytes per row, as
        // in 13600000000 / 100000000 = 136.
        const size_t asked = std::stoull(what.substr(what.find(": ", at) + 2)) / shots;
        // The list's own block adds one header to the table: below a row.
        EXPECT_GE(asked, measured / rows) << k << " outcomes a row: " << what;
        // The upper bound keeps the estimate from growing so cautious that it refuses counts that
        // would fit; 16 bytes is one rounding step of the heap.
        EXPECT_LE(asked, measured / rows + 16) << k << " outcomes a row: " << what;
    }
}

// Shots of three qubits listed out of order, spread over four threads, follow
// the marginal distribution of the dense state: random states, a basis state
// (every outcome certain) and a random state beside a qubit fixed at one.
TEST(QStateMPSSampling, ShotsOfRandomStatesFollowTheDenseMarginals) {
    const veltra_test::OmpThreads threads(4);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        // The remainder of the seed picks both size and kind: seeds 3 and 6 give a basis state on
        // 4 qubits, 1 and 4 a fixed top qubit on 5, and 2 and 5 a fully random state on 6.
        const size_t n = 4 + seed % 3;
        const Eigen::Index dim = Eigen::Index{1} << n;
        Vec psi;
        if (seed % 3 == 0) {
            psi = Vec::Zero(dim);
            psi(static_cast<Eigen::Index>(rng() % static_cast<unsigned>(dim))) = 1.0;
        } else if (seed % 3 == 1) {
            const Vec low = veltra_test::random_state(n - 1, seed);
            psi = Vec::Zero(dim);
            // The upper half of the indices are those with bit n-1 set, so filling only that half
            // fixes the top qubit at one and leaves the others random.
            psi.tail(dim / 2) = low;
        } else {
            psi = veltra_test::random_state(n, seed);
        }
        QStateMPS s;
        s.init_state(n, adapter_test::to_std(psi));
        std::vector<size_t> qubits(n);
        for (size_t q = 0; q < n; ++q) qubits[q] = q;
        // Shuffling the full list and keeping three entries gives distinct qubits in arbitrary
        // order. Drawing three numbers directly could repeat a qubit.
        std::shuffle(qubits.begin(), qubits.end(), rng);
        qubits.resize(3);
        // Outcome index: bit j is the result of qubits[j].
        const std::vector<double> p = exact_distribution(psi, qubits);
        std::vector<double> seen(8, 0.0);
        const int shots = 4000;
        for (const auto& row : s.measure_all_noncollapsing(qubits, shots)) {
            ASSERT_EQ(row.size(), 3U);
            // The shifts bind tighter than the or, so a row {1, 0, 1} counts towards outcome 5,
            // the bit order used by exact_distribution.
            seen[row[0] | row[1] << 1 | row[2] << 2] += 1.0 / shots;
        }
        for (size_t o = 0; o < 8; ++o) {
            // Five standard deviations plus a slack of ten shots. For p = 0.5 this is 0.0395 +
            // 0.0025 = 0.042; the slack matters for rare outcomes, where the deviation shrinks
            // towards zero and a few stray shots would exceed it.
            const double bound = 5.0 * std::sqrt(p[o] * (1.0 - p[o]) / shots) + 10.0 / shots;
            // An outcome the state excludes must not turn up even once, so the count is compared
            // exactly and without tolerance.
            if (p[o] < 1e-14)
                EXPECT_EQ(seen[o], 0.0) << "seed " << seed << ", outcome " << o;
            else
                EXPECT_NEAR(seen[o], p[o], bound) << "seed " << seed << ", outcome " << o;
        }
    }
}

TEST(QStateMPSProbabilities, SmallCases) {
    QStateMPS s;
    s.init_state(3, {});
    std::vector<cd> x = {0, 1, 1, 0};
    s.apply_single_gate(0, x, false, GateType::X);
    std::vector<double> probs;
    std::vector<size_t> q10 = {1, 0}, q01 = {0, 1};
    s.pmeasure(q10, probs);
    // In pmeasure the first listed qubit is the lowest bit of the index. Only qubit 0 is set:
    // listed second in {1, 0} it gives index 2, listed first in {0, 1} it gives index 1.
    EXPECT_EQ(probs, (std::vector<double>{0, 0, 1, 0}));
    s.pmeasure(q01, probs);
    EXPECT_EQ(probs, (std::vector<double>{0, 1, 0, 0}));
    const auto v = s.get_state_vector();
    EXPECT_EQ(v[1], cd(1));
    QStateMPS b = bell();
    b.pmeasure(q01, probs);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(probs[i], i == 0 || i == 3 ? 0.5 : 0.0, 1e-15);
    std::vector<size_t> twice = {0, 0}, beyond = {3};
    EXPECT_NE(what_of([&] { s.pmeasure(twice, probs); }).find("qubit 0 appears twice"), std::string::npos);
    EXPECT_NE(what_of([&] { s.pmeasure(beyond, probs); }).find("qubit 3 is out of range"), std::string::npos);
}

// State vector, probabilities and density matrices equal the CPU engine's,
// also with the placement unsorted, and leave the state as it was.
TEST(QStateMPSProbabilities, RandomProgramsMatchTheCpuEngine) {
    for (size_t n : {4, 7, 10}) {
        Pair run(n, distant_program(n, static_cast<unsigned>(n) * 3));
        QStateMPS& s = run.mps.state();
        const std::vector<size_t> ordering = s.ordering;
        const Vec psi = run.cpu_state();
        EXPECT_LT((adapter_test::to_eigen(s.get_state_vector()) - psi).cwiseAbs().maxCoeff(), 1e-10);
        for (const std::vector<size_t>& qubits : {std::vector<size_t>{n - 1, 0, 2}, std::vector<size_t>{1},
                                                  std::vector<size_t>{3, n - 2}}) {
            std::vector<size_t> q = qubits;
            std::vector<double> mine, theirs;
            s.pmeasure(q, mine);
            run.cpu.state().pmeasure(q, theirs);
            ASSERT_EQ(mine.size(), theirs.size());
            for (size_t i = 0; i < mine.size(); ++i) EXPECT_NEAR(mine[i], theirs[i], 1e-10);
            const Mat rho = s.density_matrix(qubits);
            // density_matrix orders its index by chain position and not by the caller's list, with
            // the earliest position as the most significant bit. The dense reference therefore
            // needs the list sorted by `location`; using `qubits` directly would permute rows and
            // columns.
            std::vector<size_t> by_position = qubits;  // the index order of the result
            std::sort(by_position.begin(), by_position.end(),
                      [&](size_t a, size_t b) { return s.location[a] < s.location[b]; });
            EXPECT_LT((rho - dense_rho(psi, by_position)).cwiseAbs().maxCoeff(), 1e-10);
            EXPECT_NEAR(rho.trace().real(), 1.0, 1e-10);
        }
        // Checked after all the read-outs, so any of them that moved qubits and did not put them
        // back shows up here, or as a changed state in the next line.
        EXPECT_EQ(s.ordering, ordering);
        EXPECT_LT((product_formula(s) - psi).cwiseAbs().maxCoeff(), 1e-10);
    }
}

TEST(QStateMPSAmplitudes, BinaryStrings) {
    for (const char* order : {"sorted", "distant"}) {
        QStateMPS s;
        s.init_state(3, {});
        std::vector<cd> x = {0, 1, 1, 0}, id = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        s.apply_single_gate(0, x, false, GateType::X);
        // The identity on qubits 0 and 2 changes no amplitude, but as a gate on distant qubits it
        // disturbs the placement. Both rounds must therefore return the same values.
        if (std::string(order) == "distant") s.apply_double_gate(0, 2, id, false, GateType::ORACLE);
        // The rightmost character is qubit 0, so "001" names index 1, the state after X on qubit
        // 0.
        EXPECT_EQ(s.pmeasure_bin_index("001"), cd(1)) << order;
        EXPECT_EQ(s.pmeasure_bin_index("100"), cd(0)) << order;
    }
    const Vec psi = veltra_test::random_state(4, 81);
    QStateMPS s;
    s.init_state(4, adapter_test::to_std(psi));
    EXPECT_LT(std::abs(s.pmeasure_bin_index("0110") - psi(6)), 1e-13);
    const auto subset = s.pmeasure_bin_subset({"1111", "0001"});
    EXPECT_LT(std::abs(subset[0] - psi(15)) + std::abs(subset[1] - psi(1)), 1e-13);
    EXPECT_TRUE(s.pmeasure_bin_subset({}).empty());
    EXPECT_EQ(what_of([&] { (void)s.pmeasure_bin_index("01"); }), "pmeasure_bin_index str size error");
    EXPECT_EQ(what_of([&] { (void)s.pmeasure_bin_index("0a10"); }), "pmeasure_bin_index str error");
    // One malformed entry refuses the whole subset, even when the entries before it are valid.
    EXPECT_EQ(what_of([&] { (void)s.pmeasure_bin_subset({"0000", "000"}); }), "pmeasure_bin_index str size error");
    QStateMPS one;
    one.init_state(1, std::vector<cd>{0.6, 0.8});
    EXPECT_EQ(one.pmeasure_bin_index("1"), cd(0.8));
    EXPECT_EQ(what_of([&] { (void)one.pmeasure_bin_index("a"); }), "pmeasure_bin_index str error");
}

// Index texts keep their values in every accepted form; a text that does not
// parse, or names an index beyond the state, is refused instead of naming
// another basis state.
TEST(QStateMPSAmplitudes, IndexTexts) {
    const Vec psi = veltra_test::random_state(4, 83);
    QStateMPS s;
    s.init_state(4, adapter_test::to_std(psi));
    // A leading zero followed by octal digits reads as octal, so "017" is 15, while "08" and "09"
    // still give 8 and 9. An apostrophe separates digits, making "1'1" eleven, and a prefix or
    // sign without digits, as in "0x" or "+", reads as 0.
    const std::map<std::string, Eigen::Index> accepted = {
        {"5", 5}, {"+5", 5}, {"05", 5}, {"0x5", 5}, {"0X5", 5}, {"0'5", 5}, {"09", 9},
        {"08", 8}, {"0x", 0}, {"", 0}, {"+", 0}, {"0xf", 15}, {"017", 15}, {"1'1", 11}};
    for (const auto& [text, index] : accepted)
        EXPECT_LT(std::abs(s.pmeasure_dec_index(text) - psi(index)), 1e-13) << text;
    for (const char* text : {"018", "abc", "-1", "0x5g", "5 "}) {
        const std::string what = what_of([&] { (void)s.pmeasure_dec_index(text); });
        // The message must quote the offending text, including the trailing space of "5 ", so the
        // caller can tell which entry was refused.
        EXPECT_NE(what.find(std::string("\"") + text + "\""), std::string::npos) << text;
        EXPECT_THROW((void)s.pmeasure_dec_index(text), std::invalid_argument);
    }
    // Four qubits have indices 0 to 15, so 16 parses well but is the first one out of range.
    EXPECT_THROW((void)s.pmeasure_dec_index("16"), std::invalid_argument);
    EXPECT_THROW((void)s.pmeasure_dec_subset({"1", "abc"}), std::invalid_argument);
    const auto subset = s.pmeasure_dec_subset({"0x3", "12"});
    EXPECT_LT(std::abs(subset[0] - psi(3)) + std::abs(subset[1] - psi(12)), 1e-13);
}

TEST(QStateMPSAmplitudes, WideIntegers) {
    UInt128 v;
    EXPECT_TRUE(v.rd_string("340282366920938463463374607431768211455"));  // 2^128 - 1
    EXPECT_EQ(v.value(), ~static_cast<unsigned __int128>(0));
    // One above the maximum must fail and leave the value at 0, neither wrapped nor holding the
    // previous number.
    EXPECT_FALSE(v.rd_string("340282366920938463463374607431768211456"));
    EXPECT_EQ(v.value(), 0U);
    EXPECT_TRUE(v.rd_string("0x10000000000000000"));
    // The text is 2^64, and shifting it right by 63 gives 2, or "010" in three digits. The bit has
    // to cross from the upper into the lower 64-bit half.
    EXPECT_EQ(convert_integer_to_binary(v >> 63, 3), "010");
    // Shifting a built-in 128-bit integer by its full width is undefined in C++, so the class has
    // to define this case itself; the result is 0.
    EXPECT_EQ((v >> 128).value(), 0U);
    EXPECT_EQ(convert_integer_to_binary(UInt128(5), 4), "0101");
    EXPECT_EQ(convert_integer_to_binary(UInt128(5), 0), "");
    // A negative int is sign-extended over all 128 bits, so -1 becomes all ones.
    EXPECT_EQ(UInt128::from_int(-1).value(), ~static_cast<unsigned __int128>(0));

    // A 100-qubit chain names its states by indices beyond 64 bits.
    QStateMPS s;
    s.init_state(100, {});
    std::vector<cd> x = {0, 1, 1, 0};
    s.apply_single_gate(70, x, false, GateType::X);
    EXPECT_EQ(s.pmeasure_dec_index("0x400000000000000000"), cd(1));  // 2^70
    EXPECT_EQ(s.pmeasure_dec_index("0"), cd(0));
}

TEST(QStateMPSExpectation, MatricesOnOneAndTwoQubits) {
    const size_t n = 4;
    Pair run(n, distant_program(n, 13));
    QStateMPS& s = run.mps.state();
    const Vec psi = run.cpu_state();
    std::vector<cd> id = {1, 0, 0, 1};
    EXPECT_NEAR(s.get_expectation_value({2}, id), 1.0, 1e-12);
    const double g = 0.3;
    std::vector<cd> k0 = {1, 0, 0, std::sqrt(1 - g)}, k1 = {0, std::sqrt(g), 0, 0};
    // The method returns the squared norm of K applied to the state. With g = 0.3 the two
    // operators satisfy K0†K0 + K1†K1 = diag(1, 0.7) + diag(0, 0.3) = 1, so the branch
    // probabilities add up to 1. These matrices are listed row by row.
    EXPECT_NEAR(s.get_expectation_value({1}, k0) + s.get_expectation_value({1}, k1), 1.0, 1e-12);

    // Projector onto index 2 of (first, second): first reads 1, second 0.
    std::vector<cd> proj(16, 0);
    proj[2 * 4 + 2] = 1;
    for (const auto& [a, b] : {std::pair<size_t, size_t>{2, 0}, {0, 2}, {3, 1}}) {
        double expect = 0;
        for (Eigen::Index x = 0; x < psi.size(); ++x)
            if (((x >> a) & 1) == 1 && ((x >> b) & 1) == 0) expect += std::norm(psi(x));
        std::vector<cd> m = proj;
        EXPECT_NEAR(s.get_expectation_value({a, b}, m), expect, 1e-12) << a << b;
        std::vector<cd> m2 = proj;
        std::vector<cd> m3 = proj;
        // The engines read the qubit list in opposite directions: here the first qubit is the high
        // bit of the matrix index, on the CPU engine the low bit. Passing {b, a} there makes both
        // evaluate the same projector.
        EXPECT_NEAR(s.get_expectation_value({a, b}, m2), run.cpu.state().get_expectation_value({b, a}, m3), 1e-12);
    }
    // Half a unitary scales every state to norm 0.5, so the expected value is 0.25 whatever the
    // state is. A plain expectation value without the square would not give that.
    const Mat u = veltra_test::random_unitary(4, 87) * 0.5;
    std::vector<cd> fu = flat(u);
    MPSMatrix mu = u;
    EXPECT_NEAR(s.get_expectation_value({1, 3}, fu), s.get_expectation_value(std::vector<size_t>{1, 3}, mu), 1e-14);
    EXPECT_NEAR(s.get_expectation_value({1, 3}, fu), 0.25, 1e-12);

    // Collects what the refused calls below write to stderr, so the text for the repeated qubit
    // can be checked along with the exception.
    veltra_test::CaptureStderr err;
    std::vector<cd> m4 = proj;
    EXPECT_EQ(what_of([&] { s.get_expectation_value({1, 1}, m4); }), "insert error");
    EXPECT_NE(err.text().find(" insert insert error"), std::string::npos);
    // Only one or two qubits are accepted; three and none are both refused with the same text.
    EXPECT_EQ(what_of([&] { s.get_expectation_value({0, 1, 2}, m4); }), "expectation_value param error");
    EXPECT_EQ(what_of([&] { s.get_expectation_value({}, m4); }), "expectation_value param error");
    EXPECT_NE(what_of([&] { s.get_expectation_value({0}, m4); }).find("16 entries, expected 4"), std::string::npos);
}

TEST(QStateMPSExpectation, DensityMatricesOfABellPair) {
    const QStateMPS b = bell();
    // Tracing out one half of a Bell pair leaves the other fully mixed, with 0.5 on the diagonal
    // and no coherence.
    for (size_t q : {0, 1}) EXPECT_LT((b.density_matrix({q}) - MPSMatrix::Identity(2, 2) * 0.5).norm(), 1e-14);
    MPSMatrix both = MPSMatrix::Zero(4, 4);
    // The pure pair has 0.5 in the four corners, where both indices are 0 or 3. Exchanging the
    // qubits maps this matrix onto itself, so both list orders must give it.
    both(0, 0) = both(0, 3) = both(3, 0) = both(3, 3) = 0.5;
    EXPECT_LT((b.density_matrix({0, 1}) - both).norm(), 1e-14);
    EXPECT_LT((b.density_matrix({1, 0}) - both).norm(), 1e-14);
    QStateMPS zero;
    zero.init_state(3, {});
    MPSMatrix ket0 = MPSMatrix::Zero(2, 2);
    ket0(0, 0) = 1;
    EXPECT_LT((zero.density_matrix({2}) - ket0).norm(), 1e-15);
    EXPECT_NE(what_of([&] { (void)b.density_matrix({1, 1}); }).find("qubit 1 appears twice"), std::string::npos);
    EXPECT_NE(what_of([&] { (void)b.density_matrix({2}); }).find("qubit 2 is out of range"), std::string::npos);
}

// A Kraus node on a 40-qubit chain: the branch probabilities come from the
// block of the listed qubits, never from 2^40 amplitudes.
TEST(QStateMPSExpectation, KrausNodeOnAFortyQubitChain) {
    const size_t n = 40;
    QProg p;
    p << H(0);
    // The CNOT ladder spreads qubit 0 along the chain, leaving just all zeros and all ones with
    // equal weight.
    for (size_t q = 0; q + 1 < n; ++q) p << CNOT(q, q + 1);
    const double g = 0.5;
    // The second operator takes 1 to 0 with weight g. From the equal superposition it is chosen
    // with probability 0.25, and the first one with 0.75.
    const std::vector<cd> k0 = {1, 0, 0, std::sqrt(1 - g)}, k1 = {0, 0, std::sqrt(g), 0};  // column-major
    p << Karus({20}, {k0, k1});
    Machine<QStateMPS> m;
    m.start(n);
    m.walk(p);
    QStateMPS& s = m.state();
    // Either branch leaves a product of the chain: every qubit agrees, and
    // qubit 20 reads 0 whenever the decay branch was taken.
    std::vector<size_t> q0 = {0}, q20 = {20}, q39 = {39};
    std::vector<double> p0, p20, p39;
    s.pmeasure(q0, p0);
    s.pmeasure(q20, p20);
    s.pmeasure(q39, p39);
    EXPECT_NEAR(p0[0] + p0[1], 1.0, 1e-10);
    EXPECT_NEAR(p0[1], p39[1], 1e-10);
    // After the decay, qubit 0 reads 1 and qubit 20 reads 0, both with certainty. After the other
    // branch all qubits agree and read 1 with probability 0.25 / 0.75 = 1/3, which the second half
    // of the next check covers.
    const bool decayed = p0[1] > 0.5 && p20[0] > 0.5;
    EXPECT_TRUE(decayed || std::abs(p0[1] - p20[1]) < 1e-10);
    std::vector<size_t> pair = {20, 0};
    std::vector<cd> id16 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_NEAR(s.get_expectation_value(pair, id16), 1.0, 1e-10);
    // The full vector would need 2^40 amplitudes of 16 bytes, about 17.6 * 10^12 bytes, so the
    // request must be refused with a message stating the size.
    EXPECT_NE(what_of([&] { (void)s.get_state_vector(); }).find("bytes"), std::string::npos);
}

// Measurements, read-out errors and a Kraus node through the adapter: counts
// agree with the CPU machine within 5 sigma.
TEST(QStateMPSAdapter, ProgramCountsAgreeWithTheCpuEngine) {
    const size_t n = 3;
    const double g = 0.4;
    const std::vector<cd> k0 = {1, 0, 0, std::sqrt(1 - g)}, k1 = {0, 0, std::sqrt(g), 0};
    Mat proj = Mat::Zero(4, 4);
    proj(2, 2) = 1;
    // The projector and its complement add up to the identity and are each their own square, so
    // together they form a valid Kraus pair on two qubits. Being diagonal, they read the same by
    // rows and by columns.
    const Mat rest = Mat::Identity(4, 4) - proj;
    QProg p;
    p << H(0) << CNOT(0, 2) << RY(1, 1.1) << Karus({0}, {k0, k1})
      << Karus({2, 0}, {std::vector<cd>(proj.data(), proj.data() + 16), std::vector<cd>(rest.data(), rest.data() + 16)})
      << CNOT(1, 0);
    QMeasure noisy(1, 1);
    // Each row sums to one, and the two rows differ, so mixing them up would shift the counts of
    // classical bit 1.
    noisy.set_read_out_error({{0.9, 0.1}, {0.25, 0.75}});
    p << QMeasure(0, 0) << noisy << QMeasure(2, 2);
    const int shots = 3000;
    std::map<std::string, int> counts[2];
    Machine<QStateCPU<double>> cpu;
    Machine<QStateMPS> mps;
    // The Kraus nodes and measurements draw at random, so each shot restarts and walks the whole
    // program. Reusing one final state would repeat its collapsed outcome.
    for (int s = 0; s < shots; ++s) {
        cpu.start(n);
        cpu.walk(p);
        counts[0][cpu.result().outcome()]++;
        mps.start(n);
        mps.walk(p);
        counts[1][mps.result().outcome()]++;
    }
    for (const auto& [outcome, c] : counts[0]) {
        const double f = c / static_cast<double>(shots);
        // Both frequencies fluctuate, so the variance of their difference is twice that of one.
        // For f = 0.5 sigma is about 0.0129 + 0.001 and the tolerance about 0.07; the added 0.001
        // keeps it from vanishing for rare outcomes.
        const double sigma = std::sqrt(2 * f * (1 - f) / shots) + 1e-3;
        // Looking up an outcome the other engine did not produce inserts a count of 0, so it is
        // compared as frequency zero.
        EXPECT_NEAR(counts[1][outcome] / static_cast<double>(shots), f, 5 * sigma) << outcome;
    }
}
