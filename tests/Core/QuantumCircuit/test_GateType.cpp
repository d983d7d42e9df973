/*
 * Pins the gate type tables and the print defaults: each row of the kind table is looked up in
 * both name maps, then chosen enum numbers, spellings and option values are compared with
 * literals, so changing one of these means changing the test too.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"

using namespace Veltra3;

TEST(GateType, NameTablesFollowTheKindTable) {
    EXPECT_EQ(gate_type_to_name.size(), 43u);
    // One more than the types above, because both "RPhi" and "RPHI" lead to GateType::RPHI, while
    // the way back gives only "RPHI".
    EXPECT_EQ(gate_name_to_type.size(), 44u);
    for (const auto& k : gate_kind_table) {
        const auto type = static_cast<GateType>(k.number);
        if (k.named) {
            EXPECT_EQ(gate_type_to_name.at(type), k.name) << k.number;
            EXPECT_EQ(gate_name_to_type.at(std::string(k.name)), type) << k.name;
        } else {
            // A row without a name must stay out of the map, so the lookup throws instead of
            // returning an empty name.
            EXPECT_THROW(gate_type_to_name.at(type), std::out_of_range) << k.number;
        }
    }
}

TEST(GateType, FixedNumbersAndSpellings) {
    struct Case { GateType type; int number; };
    using enum GateType;
    // The numbers are written out because inserting an enumerator without an explicit value would
    // shift those after it.
    const Case cases[] = {{GATE_NOP, 0}, {P00, 24}, {P11, 25}, {CU, 28}, {CP, 29}, {RYY, 31},
                          {RXX, 32}, {ORACLE, 38}, {TOFFOLI, 39}, {BARRIER, 55}, {Measure, 56},
                          {ECHO, 57}, {IDLE, 58}};
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(c.type), c.number);

    EXPECT_EQ(gate_name_to_type.at("RPhi"), GateType::RPHI);
    EXPECT_EQ(gate_name_to_type.at("RPHI"), GateType::RPHI);
    EXPECT_EQ(gate_type_to_name.at(GateType::RPHI), "RPHI");
    // Lookup is by exact case: "RPHI" and "RPhi" are found, "rphi" is not.
    for (const char* missing : {"CRX", "CRY", "CRZ", "rphi", "Rx"})
        EXPECT_EQ(gate_name_to_type.count(missing), 0u) << missing;
    for (int missing : {14, 40, 47, 54, 59, 100}) {
        try {
            (void)gate_type_to_name.at(static_cast<GateType>(missing));
            ADD_FAILURE() << missing;
        } catch (const std::out_of_range& e) {
            // This is the text of std::map::at in libstdc++; another container or standard library
            // may word it differently.
            EXPECT_STREQ(e.what(), "map::at");
        }
    }
}

TEST(GateType, PrintOptions) {
    EXPECT_EQ(VeltraOptions::cout_options.size(), 3u);
    EXPECT_EQ(VeltraOptions::cout_options.at("precision"), 8);
    EXPECT_EQ(VeltraOptions::cout_options.at("param_show"), 1);
    EXPECT_EQ(VeltraOptions::cout_options.at("linewidth"), 120);
}
