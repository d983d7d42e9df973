#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumMachine/QResult.h"
#include "ErrorText.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

using namespace Veltra3;
using Probs = std::vector<double>;

namespace {

QResult with_counts(std::unordered_map<std::string, size_t> counts) {
    QResult r;
    for (const auto& [key, count] : counts) r.shots += count;
    r.counts = std::move(counts);
    return r;
}

QResult with_state(std::vector<std::complex<double>> state, size_t n) {
    QResult r;
    r.reset(n);
    r.state = std::move(state);
    return r;
}

void expect_near(const Probs& got, const Probs& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

}  // namespace

TEST(QResult, OutcomeStringsPutTheHighestBitFirst) {
    QResult r;
    r.reset(3);
    r.cbit_values = {{0, true}, {1, false}, {2, false}};
    r.store_measure_result();
    r.store_measure_result();
    r.cbit_values = {{0, false}, {3, true}};
    r.store_measure_result(5);
    EXPECT_EQ(r.shots, 7u);
    EXPECT_EQ(r.counts, (std::unordered_map<std::string, size_t>{{"001", 2}, {"10", 5}}));

    r.state = {1.0, 0.0};
    r.reset(2);
    EXPECT_EQ(r.shots, 0u);
    EXPECT_TRUE(r.counts.empty());
    EXPECT_TRUE(r.cbit_values.empty());
    EXPECT_EQ(r.qubits, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(r.state.size(), 2u);  // kept until the run replaces it
}

TEST(QResult, ProbabilitiesFromCounts) {
    const QResult r = with_counts({{"001", 3}, {"100", 1}});
    for (const std::vector<size_t>& qubits : {std::vector<size_t>{}, std::vector<size_t>{7, 1}})
        expect_near(r.get_prob_list(qubits), {0, 0.75, 0, 0, 0.25, 0, 0, 0});
    EXPECT_EQ(r.get_prob_dict({}), (std::map<std::string, double>{{"001", 0.75}, {"100", 0.25}}));

    // Keys of different lengths: the table fits the longest.
    expect_near(with_counts({{"1", 1}, {"10", 3}}).get_prob_list({}), {0, 0.25, 0.75, 0});

    // No classical bit measured: one empty key.
    const QResult empty_key = with_counts({{"", 4}});
    EXPECT_EQ(empty_key.get_prob_dict({}), (std::map<std::string, double>{{"", 1.0}}));
    EXPECT_THROW(empty_key.get_prob_list({}), std::invalid_argument);
}

TEST(QResult, MarginalsOfTheStoredState) {
    // Amplitudes a0..a3 with |a|^2 = 0.1, 0.2, 0.3, 0.4.
    const std::vector<std::complex<double>> a = {std::sqrt(0.1), {0, std::sqrt(0.2)}, -std::sqrt(0.3),
                                                 std::polar(std::sqrt(0.4), 0.7)};
    const QResult r = with_state(a, 2);
    expect_near(r.get_prob_list({1}), {0.1 + 0.2, 0.3 + 0.4});
    expect_near(r.get_prob_list({0}), {0.1 + 0.3, 0.2 + 0.4});
    expect_near(r.get_prob_list({1, 0}), {0.1, 0.3, 0.2, 0.4});
    expect_near(r.get_prob_list({}), {0.1, 0.2, 0.3, 0.4});
    // A repeated qubit sets both outcome bits.
    expect_near(r.get_prob_list({0, 0}), {0.4, 0, 0, 0.6});

    const auto dict = r.get_prob_dict({0, 1});
    ASSERT_EQ(dict.size(), 4u);
    EXPECT_NEAR(dict.at("10"), 0.3, 1e-12);
    const auto reversed = r.get_prob_dict({1, 0});
    EXPECT_NEAR(reversed.at("01"), 0.3, 1e-12);
    // Only outcomes some amplitude produces become keys.
    const auto repeated = r.get_prob_dict({1, 1});
    EXPECT_EQ(repeated.size(), 2u);
    EXPECT_NEAR(repeated.at("11"), 0.7, 1e-12);
    // An empty list stands for the run's qubit list.
    QResult one_qubit_run = with_state(a, 1);
    const auto by_run = one_qubit_run.get_prob_dict({});
    EXPECT_EQ(by_run.size(), 2u);
    EXPECT_NEAR(by_run.at("1"), 0.6, 1e-12);
}

TEST(QResult, MarginalRefusals) {
    const QResult r = with_state(std::vector<std::complex<double>>(8, 0.0), 3);
    {
        veltra_test::CaptureStderr capture;
        try {
            r.get_prob_list({0, 3});
            FAIL() << "qubit 3 of 3 accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "qubits_list arg error.");
        }
        EXPECT_NE(capture.text().find("QResult.cpp"), std::string::npos);
        EXPECT_NE(capture.text().find(" get_prob_list qubits_list arg error."), std::string::npos);
    }
    {
        veltra_test::CaptureStderr capture;
        EXPECT_THROW(r.get_prob_dict({3}), std::runtime_error);
        EXPECT_NE(capture.text().find(" get_prob_dict qubits_list arg error."), std::string::npos);
    }
    // Neither counts nor a state: nothing to take probabilities from, which
    // the exception alone says.
    veltra_test::CaptureStderr capture;
    const QResult nothing;
    EXPECT_EQ(veltra_test::error_of([&] { nothing.get_prob_list({}); }),
              "get_prob_list: the result holds no state to take probabilities from.");
    EXPECT_EQ(veltra_test::error_of([&] { nothing.get_prob_dict({}); }),
              "get_prob_dict: the result holds no state to take probabilities from.");
    EXPECT_EQ(capture.text(), "");
}

// Tables whose size the qubit list or the outcome length decides are asked of
// the memory check before they are built. A repeated qubit widens the table
// of get_prob_dict, not its keys (one per outcome of the distinct qubits, a
// 40-byte pair, 32 bytes of links and the key's characters each).
TEST(QResult, TablesBeyondTheMemoryAreRefused) {
    using veltra_test::memory_refusal;
    const veltra_test::MemoryRoom room(256 << 10);
    const QResult two = with_state({1.0, 0.0, 0.0, 0.0}, 2);
    EXPECT_EQ(memory_refusal([&] { two.get_prob_dict(std::vector<size_t>(20, 1)); }),
              "get_prob_dict: not enough memory for the probabilities of the 2^20 outcomes of 20 listed qubits: "
              "9437184 bytes needed, 262144 bytes available");

    std::vector<std::complex<double>> state(size_t{1} << 12, 0.0);
    state[5] = 1.0;
    const QResult twelve = with_state(state, 12);
    EXPECT_EQ(memory_refusal([&] { twelve.get_prob_dict({}); }),
              "get_prob_dict: not enough memory for the keys of the 2^12 outcomes of 12 distinct qubits: "
              "348160 bytes needed, 225280 bytes available");
    std::map<std::string, double> dict;
    EXPECT_EQ(memory_refusal([&] { dict = twelve.get_prob_dict({2, 0, 2, 1, 0, 2}); }), "accepted");
    // |101>: qubits 2, 0, 2, 1, 0, 2 read 1, 1, 1, 0, 1, 1.
    EXPECT_EQ(dict.size(), 8u);
    EXPECT_EQ(dict.at("110111"), 1.0);

    // get_prob_list refuses lists of more than 30 entries whatever the
    // memory; the marginal that sampling reads is bounded by the memory
    // alone.
    EXPECT_EQ(veltra_test::error_of([&] { two.get_prob_list(std::vector<size_t>(31, 1)); }),
              "get_prob_list: 31 qubits are too many for a probability list; use get_prob_dict.");
    EXPECT_EQ(memory_refusal([&] { two.state_marginal(std::vector<size_t>(31, 1)); }),
              "Not enough memory for the probabilities of the 2^31 outcomes of the stored state: "
              "17179869184 bytes needed, 262144 bytes available");
    EXPECT_EQ(veltra_test::error_of([&] { two.state_marginal(std::vector<size_t>(64, 1)); }),
              "state_marginal: a list of 64 qubits has more outcomes than a table can index");

    const QResult long_outcomes = with_counts({{"1" + std::string(19, '0'), 3}, {"1", 1}});
    EXPECT_EQ(memory_refusal([&] { long_outcomes.get_prob_list({}); }),
              "get_prob_list: not enough memory for the frequencies of the 2^20 outcomes of 20 classical bits: "
              "8388608 bytes needed, 262144 bytes available");

    // A dictionary of counts copies every outcome: a map node of 80 bytes
    // each (a 40-byte pair and 32 bytes of links), and the 320-byte block of
    // a key of 300 characters.
    const QResult hundreds = with_counts({{std::string(300, '1'), 2}, {std::string(300, '0'), 1}, {"1", 1}});
    Utils::set_available_memory(3 * 80 + 2 * 320 - 1);
    EXPECT_EQ(memory_refusal([&] { hundreds.get_prob_dict({}); }),
              "get_prob_dict: not enough memory for the frequencies of 3 outcomes: 880 bytes needed, 879 bytes "
              "available");
    Utils::set_available_memory(3 * 80 + 2 * 320);
    EXPECT_EQ(memory_refusal([&] { EXPECT_EQ(hundreds.get_prob_dict({}).size(), 3u); }), "accepted");
}

// A new outcome asks for its entry in the counts (its node, beyond 15 bits
// its string's block, and the new buckets when it rehashes); an outcome
// already counted takes nothing new. A refusal leaves the record as it was.
TEST(QResult, NewOutcomesAskForTheirEntry) {
    QResult r;
    r.reset(1);
    for (size_t c = 0; c < 300; ++c) r.cbit_values[c] = c % 2 == 0;
    r.store_measure_result(2);
    {
        const veltra_test::MemoryRoom room(300);
        EXPECT_EQ(veltra_test::memory_refusal([&] { r.store_measure_result(3); }), "accepted");
        r.cbit_values[1] = true;
        const std::string refusal = veltra_test::memory_refusal([&] { r.store_measure_result(); });
        EXPECT_EQ(refusal.rfind("Not enough memory for outcome 2 of 300 classical bits: ", 0), 0u) << refusal;
        EXPECT_EQ(r.shots, 5u);
        ASSERT_EQ(r.counts.size(), 1u);
        EXPECT_EQ(r.counts.begin()->second, 5u);
    }

    const veltra_test::MemoryRoom room(1024);
    QResult short_outcomes;
    short_outcomes.reset(1);
    for (size_t v = 0; v < 16; ++v) {
        for (size_t c = 0; c < 10; ++c) short_outcomes.cbit_values[c] = ((v >> (c % 4)) & 1U) != 0;
        EXPECT_EQ(veltra_test::memory_refusal([&] { short_outcomes.store_measure_result(); }), "accepted") << v;
    }
    EXPECT_EQ(short_outcomes.counts.size(), 16u);
}
