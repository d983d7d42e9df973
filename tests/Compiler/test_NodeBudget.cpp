// One node budget per compile: every statement that would pass it fails with
// a positioned CompilerError naming the statement and the budget, before the
// nodes are made.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CompilerTestHelpers.h"
#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollectorParser.h"
#include "TestSupport.h"

using CompilerTessarIR::IRQProgNodeCollectorParser;

namespace {

struct Outcome {
    std::string error;   // what() of the failure, "" when the text compiled
    std::string out;     // standard output of the compile
    std::string err;     // error stream of the compile
    size_t nodes = 0;    // top-level nodes made
    size_t taken = 0;    // budget units taken
};

Outcome compile(const std::string& text, size_t limit) {
    auto parser = std::make_unique<IRQProgNodeCollectorParser>(compiler_test::kind_names(),
                                                              std::make_shared<DebugCallTree>("test"));
    parser->set_node_limit(limit);
    parser->pushScannerState(compiler_test::make_scanner(text));
    Outcome o;
    veltra_test::CaptureStderr quiet;
    testing::internal::CaptureStdout();
    try {
        parser->parseProgram();
    } catch (const CompilerParser::CompilerError& e) {
        o.error = e.what();
    } catch (const std::exception& e) {
        o.error = std::string("not a CompilerError: ") + e.what();
    }
    o.out = testing::internal::GetCapturedStdout();
    o.err = quiet.text();
    o.nodes = parser->m_builder.m_blocks.front().size();
    o.taken = parser->m_builder.nodes_taken();
    return o;
}

std::string refusal(int line, int column, const std::string& statement, size_t limit) {
    return "Error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": Statement " +
           statement + " makes more than the " + std::to_string(limit) + " program nodes one compile may make";
}

// A chain of definitions in which each level calls the one below twice, on
// lines 1 to 4 + 4 * levels. One call of level k takes 3 * 2^k - 1 units:
// 2^(k+1) - 1 calls and 2^k gates.
std::string doubling_chain(int levels) {
    std::string text = "QINIT 1\nQGATE G0 a\nH a\nENDQGATE\n";
    for (int i = 1; i <= levels; ++i)
        text += "QGATE G" + std::to_string(i) + " a\nG" + std::to_string(i - 1) + " a\nG" + std::to_string(i - 1) +
                " a\nENDQGATE\n";
    return text;
}

}  // namespace

TEST(NodeBudget, StatementsThatPassTheBudgetAreRefusedBeforeTheyRun) {
    struct Case {
        std::string text;
        size_t limit;
        std::string error;  // "" when the text fits
        size_t nodes;       // top-level nodes left by the compile
    };
    const std::vector<Case> cases = {
        // Register-wide statements are counted whole before one node is made.
        {"QINIT 100\nH q\nH q\n", 200, "", 200},
        {"QINIT 100\nH q\nH q\nH q\n", 250, refusal(4, 1, "H", 250), 200},
        {"QINIT 100\nRX q,(0.5)\nRX q,(0.5)\n", 150, refusal(3, 1, "RX", 150), 100},
        {"QINIT 100\nH q[0],q\n", 100, refusal(2, 1, "H", 100), 1},
        {"QINIT 100\nCREG 100\nMEASURE q,c\nMEASURE q,c\n", 199, refusal(4, 1, "MEASURE", 199), 100},
        // A barrier counts one unit per qubit it names.
        {"QINIT 100\nBARRIER q\nBARRIER q\n", 200, "", 2},
        {"QINIT 100\nBARRIER q\nBARRIER q\n", 199, refusal(3, 1, "BARRIER", 199), 1},
        {"QINIT 3\nBARRIER q[0],q[1],q[2]\n", 2, refusal(2, 1, "BARRIER", 2), 0},
        // Single statements and blocks: the innermost statement is named.
        {"QINIT 2\nH q[0]\nX q[1]\nY q[0]\n", 2, refusal(4, 1, "Y", 2), 2},
        {"QINIT 4\nDAGGER\nH q\n  H q\nENDDAGGER\n", 7, refusal(4, 3, "H", 7), 0},
        {"QINIT 4\nCONTROL q[0],q[1]\nH q[2]\nENDCONTROL\n", 3, refusal(2, 1, "CONTROL", 3), 0},
        {"QINIT 4\nCONTROL q[0],q[1]\nH q[2]\nENDCONTROL\n", 4, "", 1},
        {"QINIT 1\nCREG 1\nQIF c[0]\nH q[0]\nQENDIF\n", 1, refusal(3, 1, "QIF", 1), 0},
        {"QINIT 1\nCREG 1\nQWHILE c[0]\nH q[0]\nQENDWHILE\n", 2, "", 1},
        // A custom gate call counts the call and every operation it expands.
        {"QINIT 2\nQGATE g a,b\nH a\nCNOT a,b\nENDQGATE\ng q[0],q[1]\n", 3, "", 2},
        {"QINIT 2\nQGATE g a,b\nH a\nCNOT a,b\nENDQGATE\ng q[0],q[1]\n", 2, refusal(6, 1, "g", 2), 0},
        {"QINIT 2\nQGATE g a,b\nH a\nCNOT a,b\nENDQGATE\ng q\n", 2, refusal(6, 1, "g", 2), 0},
        {doubling_chain(12) + "G12 q[0]\n", 12287, "", 4096},
        {doubling_chain(12) + "G12 q[0]\n", 12286, refusal(53, 1, "G12", 12286), 0},
    };
    for (const auto& c : cases) {
        const Outcome o = compile(c.text, c.limit);
        EXPECT_EQ(o.error, c.error) << c.text;
        EXPECT_EQ(o.err, "") << c.text;  // the refusal travels in the exception alone
        EXPECT_EQ(o.nodes, c.nodes) << c.text;
        EXPECT_LE(o.taken, c.limit) << c.text;
    }
}

TEST(NodeBudget, DoublingChainsAreRefusedBeforeAnyExpansion) {
    // 2^60 operations: refused at the call, without one report line, with
    // the default budget.
    const Outcome o =
        compile(doubling_chain(60) + "G60 q[0]\n", VeltraCompiler::QProgNodeCollector::kDefaultNodeBudget);
    EXPECT_EQ(o.error, refusal(245, 1, "G60", 1'048'576));
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.taken, 0u);

    // The same chain nested in a definition that is itself called.
    const Outcome nested =
        compile(doubling_chain(60) + "QGATE top a\nG60 a\nENDQGATE\ntop q[0]\n", 1'000'000);
    EXPECT_EQ(nested.error, refusal(248, 1, "top", 1'000'000));
    EXPECT_EQ(nested.out, "");
}

TEST(NodeBudget, SelfReachingGatesStillFailOnTheirOwn) {
    // A redefinition makes g reach itself: the bound counts nothing for the
    // cycle, and the expansion reports it.
    const Outcome o = compile("QINIT 1\nQGATE f a\nH a\nENDQGATE\nQGATE g a\nf a\nENDQGATE\n"
                              "QGATE f a\ng a\nENDQGATE\ng q[0]\n",
                              100);
    EXPECT_NE(o.error.find("reaches itself through its own body"), std::string::npos) << o.error;
}
