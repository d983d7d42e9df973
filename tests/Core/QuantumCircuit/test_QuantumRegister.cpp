/*
 * Checks how a register lists its qubits and numbers its default name, how a measurement reports
 * its operands and read-out probabilities, and how a classical condition orders, prints and hashes
 * its bits. The tests use no fixture, but default register names draw on a running number, so two
 * names are compared instead of expecting a fixed one. The refusal test needs its stderr capture
 * in place before the constructor fails, because it checks both the thrown message and the logged
 * line.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/CBitConditionExpression.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumRegister.h"
#include "TestSupport.h"

using namespace Veltra3;

TEST(QuantumRegister, Construction) {
    const QuantumRegister a(3);
    EXPECT_EQ(a.qubits, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(a.size, 3u);
    EXPECT_FALSE(a.cache_valid);
    EXPECT_EQ(a.scanned_count, 0u);
    ASSERT_EQ(a.name.rfind("QuantumRegister", 0), 0u);
    const QuantumRegister b(1);
    // The digits start after the 15 characters of "QuantumRegister". b must get the number right
    // after a's, so no default-named register may be built between the two.
    EXPECT_EQ(std::stoul(b.name.substr(15)), std::stoul(a.name.substr(15)) + 1);

    const QuantumRegister given(2, "", {0, 5});
    EXPECT_EQ(given.qubits, (std::vector<size_t>{0, 5}));
    EXPECT_EQ(given.size, 2u);
    EXPECT_EQ(QuantumRegister(1, "r").name, "r");
}

TEST(QuantumRegister, QubitCountMustMatch) {
    veltra_test::CaptureStderr capture;
    try {
        QuantumRegister(3, "r", {0, 1});
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "error number of qubits provided.");
    }
    EXPECT_NE(capture.text().find("QuantumRegister.cpp"), std::string::npos);
    EXPECT_NE(capture.text().find(" QuantumRegister error number of qubits provided.\n"), std::string::npos);
    // std::length_error derives from std::logic_error, so the std::runtime_error handler above
    // would not catch this one.
    EXPECT_THROW(QuantumRegister(-1), std::length_error);
}

TEST(QMeasure, Fields) {
    QMeasure m(Qubit{3}, CBit{0, 1});
    EXPECT_EQ(m.qubits(), (std::vector<size_t>{3}));
    EXPECT_EQ(m.get_qubit(), 3u);
    EXPECT_EQ(m.get_cbit().index, 1u);
    EXPECT_EQ(m.get_cbit().reserved, 0u);
    EXPECT_EQ(m.get_read_out_probs(), (std::vector<std::vector<double>>{{1, 0}, {0, 1}}));
    EXPECT_EQ(m.name(), "unknown");
    EXPECT_EQ(m.operation_type(), 1);
    EXPECT_TRUE(m.target_qubits().empty());
    m.set_read_out_error({{0.9, 0.1}, {0.2, 0.8}});
    // The first index picks the row: [1][0] is 0.2, while a transposed matrix would give 0.1.
    EXPECT_EQ(m.get_read_out_probs()[1][0], 0.2);
    EXPECT_EQ(QMeasure(2, 4).get_cbit().index, 4u);
}

TEST(CBitConditionExpression, TextAndSameness) {
    struct Case {
        std::vector<size_t> bits;
        std::string with_prefix;
        std::string bare;
    };
    for (const auto& c : {Case{{2, 0, 2}, "c[0],c[2],c[2]", "0,2,2"}, Case{{3, 1}, "c[1],c[3]", "1,3"},
                          Case{{}, "", ""}}) {
        const CBitConditionExpression e(c.bits);
        EXPECT_EQ(e.cbits, c.bits);
        EXPECT_FALSE(e.is_else);
        EXPECT_EQ(e.to_string("c"), c.with_prefix);
        EXPECT_EQ(e.to_string(""), c.bare);
    }
    const CBitConditionExpression otherwise;
    EXPECT_TRUE(otherwise.is_else);
    EXPECT_EQ(otherwise.to_string("c"), "");
    EXPECT_EQ(otherwise.hash, CBitConditionExpression({}).hash);
    EXPECT_EQ(CBitConditionExpression({1, 3}).hash, CBitConditionExpression({3, 1}).hash);
    EXPECT_NE(CBitConditionExpression({2}).hash, CBitConditionExpression({2, 2}).hash);
    // Bit boundaries must count in the hash: 1,2 and 12 would look alike if the digits were simply
    // joined.
    EXPECT_NE(CBitConditionExpression({1, 2}).hash, CBitConditionExpression({12}).hash);
}
