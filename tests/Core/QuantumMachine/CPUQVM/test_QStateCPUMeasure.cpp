// Measurement, reset, probability tables and Kraus-branch probabilities.
#include "EngineTestUtil.h"
#include "ErrorText.h"

using Veltra3::QStateCPU;
using namespace engine_test;
using veltra_test::apply_embedded;
using veltra_test::random_state;
using veltra_test::random_unitary;

// Runs the engine's measurement calls in double and float on small registers whose right answer
// can be worked out from the amplitudes put in. The tests set a state, then measure, reset or ask
// for probabilities, and compare the result with sums of std::norm or a projection built here. Bit
// q of an amplitude's index is the value of qubit q throughout. apply_measure draws at random and
// collapses the vector, so a test either follows the outcome it returned or starts from a state
// that permits just one.
template <typename T>
class Measurement : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Measurement, Precisions);

TYPED_TEST(Measurement, PlusStateStatistics) {
    const double h = 1.0 / std::sqrt(2.0);
    QStateCPU<TypeParam> s;
    int ones = 0;
    const int draws = 10000;
    for (int i = 0; i < draws; ++i) {
        // The previous pass left the state collapsed, so without setting it again each later draw
        // would just repeat the first outcome.
        s.init_state(1, {h, h});
        const bool r = s.apply_measure(0);
        ones += r ? 1 : 0;
        const auto& a = s.current_state();
        // Collapsed onto the outcome, norm 1.
        EXPECT_EQ(std::abs(a[r ? 0 : 1]), TypeParam(0));
        ASSERT_NEAR(std::norm(a[r ? 1 : 0]), 1.0, tolerance<TypeParam>());
    }
    // Binomial(10^4, 1/2): sigma = 50.
    EXPECT_LE(std::abs(ones - draws / 2), 250) << ones;
}

TYPED_TEST(Measurement, CollapseMatchesProjectionAndKeepsNormOne) {
    // 11 qubits: 1024 pairs, so the sums and the collapse run threaded.
    for (size_t q : {0UL, 5UL, 10UL}) {
        const Vec psi = random_state(11, static_cast<unsigned>(q + 1));
        QStateCPU<TypeParam> s;
        load(s, psi);
        const bool r = s.apply_measure(q);
        // The outcome is not known beforehand, so the expected vector is projected onto whichever
        // one was drawn. With q = 5 and r true, index 32 keeps its amplitude and index 31 becomes
        // zero.
        Vec want = psi;
        for (Eigen::Index i = 0; i < want.size(); ++i)
            if (((static_cast<size_t>(i) >> q) & 1U) != static_cast<size_t>(r)) want[i] = 0;
        want.normalize();
        const Vec got = state_of(s);
        EXPECT_NEAR(got.squaredNorm(), 1.0, 10 * tolerance<TypeParam>());
        EXPECT_LT(max_diff(got, want), tolerance<TypeParam>());
    }
}

TYPED_TEST(Measurement, DefiniteAndZeroWeightOutcomes) {
    QStateCPU<TypeParam> s;
    // One pass could succeed by luck of the draw; fifty make a wrongly possible outcome likely to
    // show.
    for (int i = 0; i < 50; ++i) {
        s.init_state(1, {1.0, 0.0});
        EXPECT_FALSE(s.apply_measure(0));
        EXPECT_EQ(state_of(s), (Vec{{cd(1), cd(0)}}));
        s.init_state(1, {0.0, 1.0});
        EXPECT_TRUE(s.apply_measure(0));
        EXPECT_EQ(state_of(s), (Vec{{cd(0), cd(1)}}));
        // Not normalised and no weight on |1>: never collapses onto |1> (which
        // would leave all zeros); the kept half is renormalised by its own norm.
        s.init_state(1, {0.6, 0.0});
        EXPECT_FALSE(s.apply_measure(0));
        EXPECT_EQ(state_of(s), (Vec{{cd(1), cd(0)}}));
        // The kept amplitude 0.5i is divided by its own norm 0.5, giving i: the length changes,
        // the phase stays.
        s.init_state(1, {0.0, cd(0.0, 0.5)});
        EXPECT_TRUE(s.apply_measure(0));
        EXPECT_EQ(state_of(s), (Vec{{cd(0), cd(0, 1)}}));
    }
    s.init_state(1, {0.0, 0.0});
    veltra_test::CaptureStderr err;
    EXPECT_EQ(veltra_test::error_of([&] { s.apply_measure(0); }),
              "apply_measure: the state has zero norm, no outcome can be drawn");
    EXPECT_THROW(s.apply_measure(1), std::runtime_error);
    EXPECT_EQ(err.text(), "");  // the exception alone reports it
}

TYPED_TEST(Measurement, ListOrderAndReset) {
    QStateCPU<TypeParam> s;
    Vec basis = Vec::Zero(8);
    basis[0b100] = 1;  // qubit 2 set
    load(s, basis);
    // Results come back in the order of the list, not by qubit number: index 4 has qubit 2 set and
    // qubit 0 clear, hence {1, 0}.
    EXPECT_EQ(s.apply_measure(std::vector<size_t>{2, 0}), (std::vector<size_t>{1, 0}));
    EXPECT_TRUE(s.apply_measure(std::vector<size_t>{}).empty());

    // reset: qubit 1 of |1>|psi> goes to |0>, the rest keeps its magnitudes.
    const Vec psi = random_state(3, 2);
    Vec with_one = Vec::Zero(8);
    for (Eigen::Index i = 0; i < 8; ++i)
        if (i & 2) with_one[i] = psi[i];
    with_one.normalize();
    load(s, with_one);
    s.reset(1);
    const Vec got = state_of(s);
    // Only indices 2, 3, 6 and 7 had weight, and each moves to the index with bit 1 cleared, for
    // example 6 to 4. Magnitudes are compared, so a phase is left open.
    for (Eigen::Index i = 0; i < 8; ++i) {
        if (i & 2)
            EXPECT_EQ(std::abs(got[i]), 0.0);
        else
            EXPECT_NEAR(std::abs(got[i]), std::abs(with_one[i | 2]), tolerance<TypeParam>());
    }
}

TYPED_TEST(Measurement, ProbabilityTables) {
    QStateCPU<TypeParam> s;
    const Vec two = random_state(2, 5);
    load(s, two);
    std::vector<double> p;
    std::vector<size_t> none;
    // An empty list yields a single entry, the total weight of the state.
    s.pmeasure(none, p);
    ASSERT_EQ(p.size(), 1U);
    EXPECT_NEAR(p[0], 1.0, tolerance<TypeParam>());
    s.pmeasure(none, p);  // adds into what is there
    EXPECT_NEAR(p[0], 2.0, 2 * tolerance<TypeParam>());

    std::vector<size_t> rev{1, 0};
    p.clear();
    s.pmeasure(rev, p);
    EXPECT_EQ(rev, (std::vector<size_t>{1, 0}));
    // Position k in the list gives bit k of the table index. For {1, 0}, entry 1 means qubit 1 set
    // and qubit 0 clear, which is amplitude 2, so the middle two entries trade places.
    const double want_rev[] = {std::norm(two[0]), std::norm(two[2]), std::norm(two[1]), std::norm(two[3])};
    for (size_t e = 0; e < 4; ++e) EXPECT_NEAR(p[e], want_rev[e], tolerance<TypeParam>()) << e;

    p.assign({0.5, 0.5});
    std::vector<size_t> q0{0};
    s.pmeasure(q0, p);
    EXPECT_NEAR(p[0], 0.5 + std::norm(two[0]) + std::norm(two[2]), tolerance<TypeParam>());
    EXPECT_NEAR(p[1], 0.5 + std::norm(two[1]) + std::norm(two[3]), tolerance<TypeParam>());

    // 11 qubits (threaded sweep), ascending, unsorted, repeated and full lists.
    const Vec big = random_state(11, 6);
    load(s, big);
    for (std::vector<size_t> list : {std::vector<size_t>{3}, std::vector<size_t>{0, 4, 9},
                                     std::vector<size_t>{9, 0, 4}, std::vector<size_t>{2, 2},
                                     std::vector<size_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}) {
        std::vector<double> want(size_t{1} << list.size(), 0.0);
        for (size_t j = 0; j < 2048; ++j) {
            size_t e = 0;
            // A repeated qubit writes the same value into two bits: for {2, 2}, index 4 lands in
            // entry 3, and entries 1 and 2 stay zero.
            for (size_t k = 0; k < list.size(); ++k) e |= ((j >> list[k]) & 1U) << k;
            want[e] += std::norm(big[static_cast<Eigen::Index>(j)]);
        }
        std::vector<double> got;
        s.pmeasure(list, got);
        ASSERT_EQ(got.size(), want.size());
        for (size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(got[e], want[e], tolerance<TypeParam>());
    }
    // Valid qubits are 0 to 10 here, so 11 is the first one past the end.
    std::vector<size_t> bad{11};
    EXPECT_THROW(s.pmeasure(bad, p), std::runtime_error);
}

TYPED_TEST(Measurement, KrausBranchProbability) {
    const Vec psi = random_state(3, 9);
    QStateCPU<TypeParam> s;
    load(s, psi);
    const auto before = s.current_state();
    auto p0 = flat(mat2(1, 0, 0, 0));
    double want = 0;
    // The matrix keeps only |0> on qubit 0, so the even indices carry the whole expected weight.
    for (Eigen::Index i = 0; i < 8; i += 2) want += std::norm(psi[i]);
    EXPECT_NEAR(s.get_expectation_value({0}, p0), want, tolerance<TypeParam>());

    const Mat k = random_unitary(4, 3) * 0.5;
    auto km = flat(k);
    EXPECT_NEAR(s.get_expectation_value({2, 0}, km), apply_embedded(psi, k, {2, 0}).squaredNorm(),
                tolerance<TypeParam>());
    // The branch probability is worked out without applying the matrix, so the amplitudes must be
    // bit for bit the same.
    EXPECT_EQ(s.current_state(), before);

    auto m64 = flat(random_unitary(8, 1));
    veltra_test::CaptureStderr err;
    try {
        s.get_expectation_value({0, 1, 2}, m64);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "get_expectation_value error");
    }
    EXPECT_NE(err.text().find("get_expectation_value get_expectation_value error"), std::string::npos);
}
