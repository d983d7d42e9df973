/*
 * Checks how a gate kind is led into a set of basic gates by a chain of rewrite rules. The stages
 * are tested apart first: candidate rules are scored against the basis, dfs fills a path of (kind,
 * rule) steps, and remove_repeated_steps thins it. basic_search is then tested as a whole, giving
 * a map from kind to chain or an error. A chain is applied by passing a gate list through its
 * steps in order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TranslationTestSupport.h"
#include "Transpiler/BasisSearch.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/GateRewriteRules.h"
#include "Utils/NumberUtils.h"

using namespace Veltra3;
using translation_test::plain;
using translation_test::PlainRule;

namespace {

// Rules become plain function pointers, which can be compared with ==, and the pairs keep the
// iteration order of the ranking, so tests check order as well as scores.
std::vector<std::pair<size_t, PlainRule>> ranking(const detail::RankedRules& ranked) {
    std::vector<std::pair<size_t, PlainRule>> out;
    for (const auto& [score, candidate] : ranked) out.emplace_back(score, plain(candidate.second));
    return out;
}

// The message of the std::runtime_error that `f` throws, or "" when none.
template <typename F>
std::string runtime_error_of(F f) {
    // Only std::runtime_error is turned into text; another type, such as the std::out_of_range of
    // a failed lookup, passes through to the test.
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

class BasisSearch : public ::testing::Test {
protected:
    const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
    // Rules are keyed by a set of kinds, so one kind is looked up as a one-element set. at()
    // throws for a kind without rules, and the reference is valid only while the fixture lives.
    const EquivalenceLibrary::Rules& rules_of(GateType kind) const { return library.rule_map().at({kind}); }
};

}  // namespace

// Equal scores keep the table's row order.
TEST_F(BasisSearch, U3CandidatesRankByScoreThenRow) {
    using R = std::vector<std::pair<size_t, PlainRule>>;
    const GateKindSet rx_basis{GateType::RZ, GateType::RX, GateType::CNOT};
    // A one-qubit kind that a rule yields and the basis holds counts one point: {RZ, RX} gives 2,
    // {RPHI, RZ} gives 1 for RZ, and the U4 rule gives 0. It therefore falls behind the RPHI rule
    // although its row comes earlier.
    EXPECT_EQ(ranking(detail::calculate_score(rules_of(GateType::U3), rx_basis)),
              (R{{2, &translate_u3_to_rx_rz}, {1, &translate_u3_to_x1_rz}, {1, &translate_u3_to_rphi_rz},
                 {0, &translate_u3_to_u4}}));
    const GateKindSet x1_basis{GateType::RZ, GateType::X1, GateType::CNOT};
    EXPECT_EQ(ranking(detail::calculate_score(rules_of(GateType::U3), x1_basis)),
              (R{{2, &translate_u3_to_x1_rz}, {1, &translate_u3_to_rx_rz}, {1, &translate_u3_to_rphi_rz},
                 {0, &translate_u3_to_u4}}));
}

TEST_F(BasisSearch, TwoQubitBasisKindsOutweighAnyNumberOfSingleQubitOnes) {
    EquivalenceLibrary::Rules candidates{
        {{GateType::RZ, GateType::RX, GateType::RY, GateType::H, GateType::X1, GateType::U1}, translate_swap_to_cx},
        {{GateType::CZ, GateType::ISWAP}, translate_cx_to_cz_h},
    };
    const GateKindSet basis{GateType::RZ, GateType::RX, GateType::RY, GateType::H, GateType::X1, GateType::U1,
                            GateType::CZ};
    const auto ranked = ranking(detail::calculate_score(candidates, basis));
    // CZ alone is worth 100 and ISWAP, not in the basis, adds nothing, while six one-qubit kinds
    // at one point each give 6. The second row thus overtakes the first.
    EXPECT_EQ(ranked.front(), (std::pair<size_t, PlainRule>{100, &translate_cx_to_cz_h}));
    EXPECT_EQ(ranked.back().first, 6u);
}

// CU3 reaches U3 both directly and through U1; the U3 step stays once,
// after the U1 step.
TEST_F(BasisSearch, Cu3ChainIsRows38Then23Then1) {
    const GateKindSet basis{GateType::CNOT, GateType::RZ, GateType::RX};
    detail::OnPathMap on_path;
    detail::SearchPath path;
    ASSERT_TRUE(detail::dfs(library, {GateType::CU3}, basis, on_path, path));
    detail::remove_repeated_steps(path);
    std::vector<std::pair<GateType, PlainRule>> steps;
    for (const auto& [kind, rule] : path) steps.emplace_back(kind, plain(rule));
    EXPECT_EQ(steps, (std::vector<std::pair<GateType, PlainRule>>{{GateType::CU3, &translate_cu3_to_cx_u1_u3},
                                                                 {GateType::U1, &translate_u1_to_u3},
                                                                 {GateType::U3, &translate_u3_to_rx_rz}}));
    // The search may leave entries in the map, but each mark must be reset once it returns, so
    // that nothing still counts as on the path.
    for (const auto& [set, mark] : on_path) EXPECT_FALSE(mark);

    const RuleChainMap chains = library.basic_search({GateType::CU3}, {GateType::CNOT, GateType::RZ, GateType::RX});
    ASSERT_EQ(chains.at(GateType::CU3).size(), 3u);
    QGate cu3 = U3(0, 0.4, 1.1, -0.6).control(1);
    const QGate reference = cu3;
    // The gate was built as a U3 with a control, but the chain is looked up under CU3, so the kind
    // is set by hand. The reference is copied before that and keeps its original form.
    cu3.set_gate_type(GateType::CU3);
    std::vector<QGate> gates{cu3};
    for (const ChainStep& step : chains.at(GateType::CU3)) gates = step(gates);
    for (const QGate& gate : gates) EXPECT_TRUE(basis.contains(gate.gate_type())) << gate.gate_type();
    // The distance is squared, so a bound of 1e-12 allows a difference of about 1e-6.
    EXPECT_LT(Utils::matrix_distance_squared(translation_test::gates_unitary(gates, 2),
                                             translation_test::gates_unitary({reference}, 2)),
              1e-12);
}

TEST_F(BasisSearch, KindsInTheBasisGetNoChain) {
    const RuleChainMap chains =
        library.basic_search({GateType::CZ, GateType::U3, GateType::CNOT}, {GateType::CZ, GateType::U3});
    EXPECT_FALSE(chains.contains(GateType::CZ));
    EXPECT_FALSE(chains.contains(GateType::U3));
    // CNOT is the one present kind outside the basis. Readers of the map must expect a basis kind
    // to be missing, not mapped to an empty chain.
    ASSERT_TRUE(chains.contains(GateType::CNOT));
    EXPECT_TRUE(library.basic_search({}, {}).empty());
    EXPECT_TRUE(library.basic_search({}, {GateType::CZ}).empty());
}

// With {CZ, U3}, CNOT takes row 62, then RZ -> U1 -> U3 and X1 -> RX -> U3.
TEST_F(BasisSearch, CnotIntoCzU3FollowsTheWorkedExample) {
    detail::OnPathMap on_path;
    detail::SearchPath path;
    ASSERT_TRUE(detail::dfs(library, {GateType::CNOT}, {GateType::CZ, GateType::U3}, on_path, path));
    detail::remove_repeated_steps(path);
    std::vector<PlainRule> steps;
    for (const auto& step : path) steps.push_back(plain(step.second));
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0], &translate_cx_to_cz_rz_x1);
    const auto at = [&steps](PlainRule f) { return std::find(steps.begin(), steps.end(), f) - steps.begin(); };
    EXPECT_LT(at(&translate_rz_to_u1), at(&translate_u1_to_u3));
    EXPECT_LT(at(&translate_x1_to_rx), at(&translate_rx_to_u3));
    // An absent rule gets index 5, the size of the path. Without these two bounds the order checks
    // above would pass with their second rule missing, since any real index is below 5.
    EXPECT_LT(at(&translate_u1_to_u3), 5);
    EXPECT_LT(at(&translate_rx_to_u3), 5);
}

// A kind without rules is named alone; otherwise every present kind without
// a chain is named, in kind order, with the basic gates asked for (BARRIER,
// Measure, ECHO and IDLE, which every caller adds, left out; past twelve
// kinds only their count). CZ -> {CNOT, H} and CNOT -> {CZ, RZ, X1} form a
// cycle: without a two-qubit basis kind the search must end and fail, not
// recurse forever.
TEST_F(BasisSearch, FailuresNameTheKindsAndTheBasis) {
    namespace K = GateKinds;
    const std::string no_chain = "Cannot convert to the current basic gates: no rule chain takes ";
    struct Case {
        GateKindSet present;
        std::vector<GateType> basis;
        std::string message;
    };
    // The sixth row gives SWAP before CNOT and RZ twice: the message sorts the kinds, lists RZ
    // once and omits H, which has a chain into RZ and X1. In the last row none of the fifteen
    // kinds has a chain, so twelve are named and three counted.
    const std::vector<Case> cases{
        {{K::TOFFOLI}, {K::CZ, K::U3}, "gate typeTOFFOLI cannot convert to the current basic gates"},
        {{K::Measure}, {}, "gate typeMeasure cannot convert to the current basic gates"},
        {{K::H}, {K::CNOT}, no_chain + "{H} into {CNOT}"},
        {{K::H}, {}, no_chain + "{H} into {}"},
        {{K::CZ}, {K::RZ, K::X1}, no_chain + "{CZ} into {RZ, X1}"},
        {{K::SWAP, K::H, K::CNOT}, {K::RZ, K::X1, K::Measure, K::BARRIER, K::ECHO, K::IDLE, K::RZ},
         no_chain + "{CNOT, SWAP} into {RZ, X1}"},
        {{K::CNOT, K::SWAP}, {K::U3}, no_chain + "{CNOT, SWAP} into {U3}"},
        {{K::X, K::Y, K::Z, K::X1, K::Y1, K::Z1, K::H, K::T, K::S, K::RX, K::RY, K::RZ, K::U1, K::U2, K::U3},
         {K::CNOT},
         no_chain + "{X, Y, Z, X1, Y1, Z1, H, T, S, RX, RY, RZ, and 3 more} into {CNOT}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runtime_error_of([&] { library.basic_search(c.present, c.basis); }), c.message);
    // The unnamed kinds fail in the name lookup itself.
    EXPECT_THROW(library.basic_search({static_cast<GateType>(14)}, {GateType::U3}), std::out_of_range);
    EXPECT_THROW(library.basic_search({static_cast<GateType>(47)}, {GateType::U3}), std::out_of_range);
}

// Every kind with rules reaches every one of the usual bases, and applying
// its chain to a gate of that kind leaves only basis kinds.
TEST_F(BasisSearch, EveryChainLandsInTheBasis) {
    const std::vector<std::vector<GateType>> bases{{GateType::CZ, GateType::U3},
                                                   {GateType::CNOT, GateType::RZ, GateType::RX},
                                                   {GateType::CNOT, GateType::RZ, GateType::X1},
                                                   {GateType::CZ, GateType::RZ, GateType::X1},
                                                   {GateType::CZ, GateType::RPHI, GateType::RZ}};
    for (const auto& basis : bases) {
        const GateKindSet in_basis(basis.begin(), basis.end());
        for (const auto& [key, rules] : library.rule_map()) {
            const GateType kind = *key.begin();
            const RuleChainMap chains = library.basic_search({kind}, basis);
            // A basis kind has no entry, so chains.at would throw for it; the search has still run
            // for it without an error.
            if (in_basis.contains(kind)) continue;
            std::vector<double> params(translation_test::parameter_count(kind), 0.7);
            const auto c = translation_test::make_case(kind, 1, 0, params, 1);
            std::vector<QGate> gates{c.input};
            for (const ChainStep& step : chains.at(kind)) gates = step(gates);
            // Only the kinds of the output are checked here, not that the gates still act as the
            // input did.
            for (const QGate& gate : gates)
                EXPECT_TRUE(in_basis.contains(gate.gate_type()))
                    << "kind " << kind << " leaves kind " << gate.gate_type();
        }
    }
}
