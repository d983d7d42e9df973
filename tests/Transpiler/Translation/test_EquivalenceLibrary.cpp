/*
 * Pins down the standard table of rewrite rules: how many source kinds and rules it has, which
 * rules stand in which row, and which kinds have none. It also checks that the set keys compare
 * without regard to order, that each call hands out a library of its own, and that a table built
 * before main is complete.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TranslationTestSupport.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Transpiler/GateRewriteRules.h"

using namespace Veltra3;
using translation_test::plain;
using translation_test::PlainRule;

namespace {

// Built during static initialisation, before main and in no particular
// order against the library's own globals (the gate name tables): building
// the table and a pass must make no gate and read no name table.
const EquivalenceLibrary load_time_library = EquivalenceLibrary::get_std_library();
const BasicTranslationPass load_time_pass("default", 1);

}  // namespace

TEST(EquivalenceLibrary, StandardTableHas46SourcesAnd64Rules) {
    const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
    size_t rules = 0;
    for (const auto& [key, list] : library.rule_map()) {
        // The source kind can be read as the first element of a key only because each key holds
        // exactly one kind.
        EXPECT_EQ(key.size(), 1u);
        rules += list.size();
    }
    EXPECT_EQ(library.rule_map().size(), 46u);
    EXPECT_EQ(rules, 64u);
    EXPECT_TRUE(library.nodes().empty());

    const auto& u3 = library.rule_map().at({GateType::U3});
    // The size is asserted before the rows are indexed. Row order matters beyond this test,
    // because rules with equal scores are ranked by it.
    ASSERT_EQ(u3.size(), 4u);
    EXPECT_EQ(plain(u3[0].second), &translate_u3_to_rx_rz);
    EXPECT_EQ(plain(u3[1].second), &translate_u3_to_x1_rz);
    EXPECT_EQ(plain(u3[2].second), &translate_u3_to_u4);
    EXPECT_EQ(plain(u3[3].second), &translate_u3_to_rphi_rz);
    EXPECT_EQ(u3[0].first, (GateKindSet{GateType::RZ, GateType::RX}));
    EXPECT_EQ(u3[3].first, (GateKindSet{GateType::RPHI, GateType::RZ}));

    // One function under three sources.
    for (GateType kind : {GateType::CP, GateType::CT, GateType::CS})
        EXPECT_EQ(plain(library.rule_map().at({kind})[0].second), &translate_cp_to_cx_p);
    const auto& cnot = library.rule_map().at({GateType::CNOT});
    ASSERT_EQ(cnot.size(), 2u);
    EXPECT_EQ(plain(cnot[0].second), &translate_cx_to_cz_rz_x1);
    EXPECT_EQ(plain(cnot[1].second), &translate_cx_to_cp_u3);
    // Kinds without rules.
    for (int kind : {0, 1, 2, 3, 14, 24, 25, 39, 47, 55, 56, 57, 58})
        EXPECT_FALSE(library.rule_map().contains({static_cast<GateType>(kind)})) << kind;
}

TEST(EquivalenceLibrary, KeysAreSetsWhateverTheInsertionOrder) {
    const GateKindSet a{GateType::RZ, GateType::RX};
    const GateKindSet b{GateType::RX, GateType::RZ};
    // The hash is the number of kinds in the set, so {RX, RY} also gives 2 and collides with
    // these; telling such sets apart is left to LibraryNodeEqual.
    EXPECT_EQ(Hasher{}(a), 2u);
    EXPECT_EQ(Hasher{}(b), 2u);
    EXPECT_EQ(Hasher{}(GateKindSet{}), 0u);
    EXPECT_TRUE(LibraryNodeEqual{}(a, b));
    EXPECT_FALSE(LibraryNodeEqual{}(a, GateKindSet{GateType::RX}));
    EXPECT_FALSE(LibraryNodeEqual{}(a, GateKindSet{GateType::RX, GateType::RY}));
}

TEST(EquivalenceLibrary, CallsGiveIndependentLibraries) {
    EquivalenceLibrary first = EquivalenceLibrary::get_std_library();
    const EquivalenceLibrary second = EquivalenceLibrary::get_std_library();
    // The two added rules are only markers and are never run. U3 already has four rules, so this
    // one lands at index 4 and adds no source, while TOFFOLI had none and raises the sources from
    // 46 to 47.
    first.add_equivalence(GateType::U3, {GateType::U3}, translate_u1_to_u3);
    first.add_equivalence(GateType::TOFFOLI, {GateType::CNOT}, translate_swap_to_cx);
    EXPECT_EQ(first.rule_map().at({GateType::U3}).size(), 5u);
    EXPECT_EQ(plain(first.rule_map().at({GateType::U3})[4].second), &translate_u1_to_u3);
    EXPECT_EQ(first.rule_map().size(), 47u);
    EXPECT_EQ(second.rule_map().at({GateType::U3}).size(), 4u);
    EXPECT_EQ(second.rule_map().size(), 46u);
}

TEST(EquivalenceLibrary, LoadTimeConstructionIsComplete) {
    EXPECT_EQ(load_time_library.rule_map().size(), 46u);
    // The pass holds a full table of its own, also when constructed during static initialisation.
    EXPECT_EQ(load_time_pass.library().rule_map().size(), 46u);
    EXPECT_EQ(load_time_pass.name, "default");
}
