#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QProg.h"
#include "TestSupport.h"

using Veltra3::GateType;
using Veltra3::QCircuit;
using Veltra3::QGate;
using Veltra3::QMeasure;
using Veltra3::QProg;

namespace {

constexpr double kPi = 3.141592653589793;

// The error of compiling `text` and what it wrote to std::cerr.
struct Failure {
    std::string what;
    std::string err;
};

Failure compile_failure(const std::string& text) {
    veltra_test::CaptureStderr capture;
    try {
        QProg prog(text, false);
    } catch (const std::exception& e) {
        return {e.what(), capture.text()};
    }
    return {"<no error>", capture.text()};
}

// Gates and measurements of a plain program, described one per entry.
std::vector<std::string> describe(const QProg& prog) {
    std::vector<std::string> out;
    for (const auto& op : prog.operation_list) {
        if (const auto* g = std::get_if<QGate>(&op)) {
            out.push_back(veltra_test::describe(*g));
        } else if (const auto* m = std::get_if<QMeasure>(&op)) {
            out.push_back("M(" + std::to_string(m->get_qubit()) + "->" + std::to_string(m->get_cbit().index) + ")");
        } else if (const auto* c = std::get_if<QCircuit>(&op)) {
            std::string text = "{";
            for (const auto& g : c->gate_operations()) text += veltra_test::describe(g) + " ";
            out.push_back(text + "}");
        } else {
            out.push_back("prog");
        }
    }
    return out;
}

std::vector<std::string> compiled(const std::string& text) { return describe(QProg(text, false)); }

}  // namespace

TEST(IRCompile, BellProgram) {
    const QProg prog("QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n", false);
    EXPECT_EQ(describe(prog), (std::vector<std::string>{"H(0)", "CNOT(0,1)", "M(0->0)", "M(1->1)"}));
    EXPECT_FALSE(prog.control_flow);
    EXPECT_EQ(prog.type, Veltra3::NORMAL);
}

TEST(IRCompile, GateStatements) {
    struct Case {
        const char* text;
        std::vector<std::string> gates;
    };
    const std::vector<Case> cases = {
        {"QINIT 3 H q", {"H(0)", "H(1)", "H(2)"}},
        {"QINIT 3 H q[2],q,q[0]", {"H(2)", "H(0)", "H(1)", "H(2)", "H(0)"}},
        {"QINIT 1 H q[0],q[0]", {"H(0)", "H(0)"}},
        {"QINIT 2 RX q,(0.5)", {"RX(0)", "RX(1)"}},
        {"QINIT 8 X q[7/2]", {"X(3)"}},
        {"QINIT 2 CNOT q[1],q[0]", {"CNOT(1,0)"}},
        {"QINIT 2 CR q[0],q[1],(0.5)", {"CP(0,1)"}},
        {"QINIT 2 CRZ q[1],q[0],(0.5)", {"RZ(0)c[1]"}},
        {"QINIT 3 TOFFOLI q[0],q[1],q[2]", {"X(2)c[0,1]"}},
        {"QINIT 1 RPhi q[0],(0.1,0.2) RPHI q[0],(0.1,0.2)", {"RPHI(0)", "RPHI(0)"}},
        {"QINIT 4 QINIT 2 H q", {"H(0)", "H(1)"}},
        {"QINIT 1 ECHO q[0]", {"ECHO(0)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(compiled(c.text), c.gates) << c.text;

    const QProg prog("QINIT 2 U4 q[1],(1,2,3,4) CU q[0],q[1],(0.1,0.2,0.3,0.4) RX q[0],(pi/2) RY q[0],(PI/4)", false);
    EXPECT_EQ(std::get<QGate>(prog.operation_list[0]).parameters(), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(std::get<QGate>(prog.operation_list[1]).parameters(), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(std::get<QGate>(prog.operation_list[2]).parameters(), std::vector<double>{kPi / 2});
    // The keyword PI is the twelve-digit value; the name pi is the double nearest to pi.
    EXPECT_EQ(std::get<QGate>(prog.operation_list[3]).parameters(), std::vector<double>{3.14159265359 / 4});
}

TEST(IRCompile, MeasureBarrierAssignInclude) {
    EXPECT_EQ(compiled("QINIT 3 CREG 3 MEASURE q,c"), (std::vector<std::string>{"M(0->0)", "M(1->1)", "M(2->2)"}));
    EXPECT_EQ(compiled("QINIT 2 CREG 1 MEASURE q[1],c[0]"), std::vector<std::string>{"M(1->0)"});
    EXPECT_EQ(compiled("QINIT 3 BARRIER q"), std::vector<std::string>{"BARRIER(0,1,2)"});
    EXPECT_EQ(compiled("QINIT 3 BARRIER q[2],q[0],q[2]"), std::vector<std::string>{"BARRIER(2,0,2)"});
    EXPECT_EQ(compiled("QINIT 3 BARRIER q,q[1]"), std::vector<std::string>{"BARRIER(1)"});
    EXPECT_EQ(compiled("QINIT 1 CREG 1 c[0] = 1 H q[0]"), std::vector<std::string>{"H(0)"});
    // The file name is never opened; the ";" goes with the include.
    EXPECT_EQ(compiled("include \"/nonexistent/x.inc\";\nQINIT 1\nH q[0]"), std::vector<std::string>{"H(0)"});
    // Directive comments are comments.
    EXPECT_EQ(compiled("QINIT 1 // i 0 1\nH q[0] // o 0\n"), std::vector<std::string>{"H(0)"});
}

// A comment that reads as a directive is a comment inside a statement too:
// in place of any blank of these texts (after every kind of token: a gate
// name, a register, a bracket, an index, a comma, a parenthesis, an
// operator, a parameter, a block keyword, a custom gate's name, operand or
// parameter, in its definition and in its calls), each form gives the
// program of the text without it.
TEST(IRCompile, DirectiveLikeCommentsInsideStatementsAreComments) {
    EXPECT_EQ(compiled("QINIT 2\nCNOT q[0], // i 0 1\nq[1]\n"), std::vector<std::string>{"CNOT(0,1)"});
    EXPECT_EQ(compiled("QINIT 2\nCNOT q[0], // o 3\nq[1]\n"), std::vector<std::string>{"CNOT(0,1)"});
    EXPECT_EQ(compiled("QINIT 2\nCNOT q[0] // o 3\n, q[1]\n"), std::vector<std::string>{"CNOT(0,1)"});

    const std::vector<std::string> sources = {
        "QINIT 3\nCREG 2\nH q [ 0 ]\nCNOT q [ 0 ] , q [ 1 ]\nRX q [ 2 ] , ( PI / 4 + 0.5 * 2 - 1 )\n"
        "U3 q [ 1 ] , ( 0.1 , -0.2 , ( 0.3 ) )\nCR q [ 0 ] , q [ 2 ] , ( 1.5 )\nX q [ 5 - 3 ]\nH q\n"
        "MEASURE q [ 0 ] , c [ 0 ]\nBARRIER q [ 0 ] , q [ 1 ]\nBARRIER q\nc [ 1 ] = 1\n"
        "MEASURE q [ 1 ] , c [ 1 ]\n",
        "QINIT 3\nCREG 2\nDAGGER\nH q [ 0 ]\nT q [ 1 ]\nENDDAGGER\nDAGGER {\nS q [ 2 ]\n}\n"
        "CONTROL q [ 1 ] , q [ 2 ]\nX q [ 0 ]\nENDCONTROL\nMEASURE q [ 0 ] , c [ 0 ]\n"
        "QIF c [ 0 ] , c [ 1 ]\nH q [ 1 ]\nQELSEIF c [ 1 ]\nX q [ 1 ]\nQELSE\nY q [ 1 ]\nQENDIF\n"
        "QWHILE c [ 0 ]\nX q [ 0 ]\nMEASURE q [ 0 ] , c [ 0 ]\nQENDWHILE\nQIF c\nZ q [ 2 ]\nQENDIF\n",
        "QINIT 3\nQGATE g a , b ( t , u )\nRX a , ( t / 2 + u )\nCNOT a , b\nENDQGATE\n"
        "QGATE k a , b , d ( s )\ng a , b , ( s , 0.25 )\nCZ b , d\nENDQGATE\n"
        "k q [ 0 ] , q [ 1 ] , q [ 2 ] , ( 0.5 )\ng q [ 2 ] , q [ 0 ] , ( 1 , 2 )\n",
    };
    const std::vector<std::string> comments = {"// i 0 1", "// o 3", "//i 7 \r", "//\t o 12 3"};
    // The texts that compile otherwise, with what they gave; a custom gate's
    // expansion reports itself on the standard output, kept out of the log.
    std::vector<std::string> differing;
    size_t placed = 0;
    testing::internal::CaptureStdout();
    for (const std::string& source : sources) {
        const std::string expected = QProg(source, false).tessarir(8);
        for (size_t i = 0; i < source.size(); ++i) {
            if (source[i] != ' ' && source[i] != '\n') continue;
            for (const std::string& comment : comments) {
                const std::string text = source.substr(0, i) + " " + comment + "\n" + source.substr(i + 1);
                ++placed;
                std::string got;
                try {
                    got = QProg(text, false).tessarir(8);
                } catch (const std::exception& e) {
                    got = e.what();
                }
                if (got != expected) differing.push_back(text + "\n  gives\n" + got);
            }
        }
    }
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(differing, std::vector<std::string>{});
    EXPECT_GT(placed, 600u);
}

TEST(IRCompile, Blocks) {
    EXPECT_EQ(compiled("QINIT 1 DAGGER H q[0] T q[0] ENDDAGGER"), std::vector<std::string>{"{T(0)+ H(0)+ }"});
    EXPECT_EQ(compiled("QINIT 1 DAGGER { H q[0] T q[0] }"), std::vector<std::string>{"{T(0)+ H(0)+ }"});
    EXPECT_EQ(compiled("QINIT 3 CONTROL q[2],q[0],q[2] X q[1] ENDCONTROL"), std::vector<std::string>{"{X(1)c[0,2] }"});
    EXPECT_EQ(compiled("QINIT 3 CONTROL 1,q[0] { X q[2] }"), std::vector<std::string>{"{X(2)c[0,1] }"});

    // The writer's form of a daggered, controlled RX: the effect is the
    // controlled inverse rotation.
    const QProg prog("QINIT 3\nCREG 1\nCONTROL q[0]\nDAGGER\nRX q[2],(0.5000)\nENDDAGGER\nENDCONTROL\n", false);
    ASSERT_EQ(prog.operation_list.size(), 1u);
    const auto gates = std::get<QCircuit>(prog.operation_list[0]).gate_operations();
    Eigen::MatrixXcd rx(2, 2);
    const std::complex<double> i1(0, 1);
    rx << std::cos(0.25), i1 * std::sin(0.25), i1 * std::sin(0.25), std::cos(0.25);  // RX(-0.5)
    EXPECT_TRUE(veltra_test::sequence_unitary(gates, 3).isApprox(veltra_test::embed_controlled(rx, {2}, {0}, 3), 1e-12));
}

TEST(IRCompile, BranchesAndLoops) {
    const QProg prog("QINIT 2\nCREG 3\nH q[0]\nQIF c[0],c[1]\nH q[0]\nQELSEIF c[2]\nX q[1]\nQELSE\nY q[1]\nQENDIF\n"
                     "QWHILE c[2]\nMEASURE q[0],c[2]\nQENDWHILE\n",
                     false);
    ASSERT_EQ(prog.operation_list.size(), 3u);
    const auto& branch = std::get<QProg>(prog.operation_list[1]);
    EXPECT_EQ(branch.type, Veltra3::QIF);
    const auto& conditions = branch.branch_exps();
    ASSERT_EQ(conditions.size(), 3u);
    EXPECT_EQ(conditions[0].to_string("c"), "c[0],c[1]");
    EXPECT_EQ(conditions[1].to_string("c"), "c[2]");
    EXPECT_TRUE(conditions[2].is_else);
    EXPECT_EQ(describe(std::get<QProg>(branch.operation_list[0])), std::vector<std::string>{"H(0)"});
    EXPECT_EQ(describe(std::get<QProg>(branch.operation_list[1])), std::vector<std::string>{"X(1)"});
    EXPECT_EQ(describe(std::get<QProg>(branch.operation_list[2])), std::vector<std::string>{"Y(1)"});
    EXPECT_TRUE(std::get<QProg>(branch.operation_list[2]).control_flow);
    const auto& loop = std::get<QProg>(prog.operation_list[2]);
    EXPECT_EQ(loop.type, Veltra3::QWHILE);
    EXPECT_EQ(loop.loop_condition->to_string("c"), "c[2]");
    EXPECT_EQ(describe(std::get<QProg>(loop.operation_list.at(0))), std::vector<std::string>{"M(0->2)"});
    EXPECT_TRUE(prog.control_flow);
}

TEST(IRCompile, BranchRecords) {
    auto nodes_of = [](const std::string& text) {
        CompilerTessarIR::IRQProgNodeCollector driver(std::make_shared<std::istringstream>(text),
                                                      std::make_shared<DebugCallTree>("test"));
        return driver.m_parser->m_builder.get_nodes();
    };
    // A register-wide gate moves whole into the branch; an assignment adds nothing.
    auto nodes = nodes_of("QINIT 3 CREG 2 H q[0] QIF c[0] c[1] = 1 QENDIF QIF c[1],c[1] H q QENDIF QIF c QENDIF");
    ASSERT_EQ(nodes.size(), 4u);
    const auto first = std::get<std::shared_ptr<Veltra3::QIFNode>>(nodes[1]);
    EXPECT_TRUE(first->nodes.empty());
    const auto second = std::get<std::shared_ptr<Veltra3::QIFNode>>(nodes[2]);
    EXPECT_EQ(second->cbits, (std::vector<size_t>{1, 1}));
    EXPECT_EQ(second->nodes.size(), 3u);
    EXPECT_TRUE(std::get<std::shared_ptr<Veltra3::QIFNode>>(nodes[3])->cbits.empty());

    // Nested: a QIF inside a QIF branch, a DAGGER inside a QWHILE.
    nodes = nodes_of("QINIT 1 CREG 3 QIF c[0],c,c[2] QIF c[1] X q[0] QENDIF QENDIF QWHILE c[0] DAGGER S q[0] ENDDAGGER QENDWHILE");
    ASSERT_EQ(nodes.size(), 2u);
    const auto outer = std::get<std::shared_ptr<Veltra3::QIFNode>>(nodes[0]);
    EXPECT_EQ(outer->cbits, (std::vector<size_t>{0, 2}));
    ASSERT_EQ(outer->nodes.size(), 1u);
    EXPECT_EQ(std::get<std::shared_ptr<Veltra3::QIFNode>>(outer->nodes[0])->cbits, std::vector<size_t>{1});
    const auto loop = std::get<std::shared_ptr<Veltra3::QWhileNode>>(nodes[1]);
    ASSERT_EQ(loop->nodes.size(), 1u);
    EXPECT_EQ(loop->nodes[0].index(), 2u);
}

TEST(IRCompile, Diagnostics) {
    const std::string invalid = "Error:\n\t<Expected> TessarIR Statement\n\t<Problem> The string is invalid tessarir string.It's ";
    struct Case {
        std::string text;
        std::string what;
        bool on_stderr;  // the message is also the whole error-stream text
    };
    const std::vector<Case> cases = {
        {"QINIT 1 NOT q[0]", invalid + "NOT\n\t<Result> Exit.\n", true},
        {"QINIT 1 theta", invalid + "Identifier (theta)\n\t<Result> Exit.\n", true},
        {"QINIT 1 H q[0] QENDIF", invalid + "QENDIF\n\t<Result> Exit.\n", true},
        {"QINIT 1 DAGGER H q[0] ENDCONTROL ENDDAGGER", invalid + "ENDCONTROL\n\t<Result> Exit.\n", true},
        {"QINIT 1 CREG 1 QIF c[0] QELSE H q[0] QELSE QENDIF", invalid + "QELSE\n\t<Result> Exit.\n", true},
        {"include \"a\"\nQINIT 2", invalid + "Integer_Literal (2)\n\t<Result> Exit.\n", true},
        {"QINIT 2 CNOT q[1],q[0+1]",
         "parse_double_gate_without_parameter: qbit idxs of double gate should be different. Here, there are same.Exit.",
         false},
        {"QINIT 2 CU q[0],q[0],(1,2,3,4)", "qbit idxs of double gate should be different. Here, there are same.Exit.",
         false},
        {"QINIT 2 CR q[1],q[1],(1)", "qbit idxs of double gate should be different. Here, there are same.Exit.", false},
        {"QINIT 3 TOFFOLI q[0],q[1],q[0]", "qbit idxs of triple gate should be different. Here, there are same.",
         false},
        {"QINIT 2 ISWAPTHETA q[0],q[1],(0.5)",
         "BuildQProg | QProgNodeCollector | add_qgate |ISWAPTHETA is not supported by QGate. exit.\n", false},
        {"QINIT 3 CREG 2 MEASURE q,c",
         "Error: For \"MEASURE q c\", qbits' total num should be same as cbits'. Here, they are different.", false},
        {"QINIT 1 CREG 1 DAGGER MEASURE q[0],c[0] ENDDAGGER",
         "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n", false},
        {"QINIT 1 DAGGER H q[0]", "Error: IRQProgNodeCollectorParser::parse_dagger_statement.", false},
        {"QINIT 1 CREG 1 c[0] = 1/0", "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.", false},
        {"QINIT 2 CREG 2", "Constructed a empty QProg object.\n", false},
        {"", "Constructed a empty QProg object.\n", false},
        {"  // only a comment\n/* and another */ ", "Constructed a empty QProg object.\n", false},
        {"QINIT 0 H q", "Constructed a empty QProg object.\n", false},
    };
    for (const auto& c : cases) {
        const Failure f = compile_failure(c.text);
        EXPECT_EQ(f.what.substr(0, c.what.size()), c.what) << c.text;
        if (c.on_stderr) EXPECT_EQ(f.err, c.what) << c.text;
    }
}

TEST(IRCompile, GrammarErrorsArePositioned) {
    // A wrong token is also reported on the error stream; a count out of
    // range or a limit passed is refused in the exception alone.
    struct Case {
        const char* text;
        const char* fragment;
        bool written;
    };
    const std::vector<Case> cases = {
        {"QINIT 2.0", "Expected 'Integer_Literal'", true},
        {"QINIT 1 RX q[0],(1,2)", "Expected ')'", true},
        {"QINIT 2 RX q[0],q[1],(0.5)", "Expected '('", true},
        {"QINIT 1 CREG 1 MEASURE q[0],c", "Expected '['", true},
        {"QINIT 2 BARRIER q[0],q", "Expected '['", true},
        {"QINIT 1 CREG 1 QIF c[0] H q[0]", "Expected 'QENDIF'", true},
        {"QINIT -1", "QINIT count -1 is out of range", false},
        {"CREG 99999999999", "CREG count 99999999999 is out of range", false},
    };
    for (const auto& c : cases) {
        const Failure f = compile_failure(c.text);
        EXPECT_EQ(f.what.rfind("Error at line 1, column ", 0), 0u) << c.text << ": " << f.what;
        EXPECT_NE(f.what.find(c.fragment), std::string::npos) << c.text << ": " << f.what;
        EXPECT_EQ(f.err, c.written ? f.what + "\n" : std::string()) << c.text;
    }
    std::string deep = "QINIT 1\n";
    for (int i = 0; i < 300; ++i) deep += "DAGGER\n";
    const Failure f = compile_failure(deep);
    EXPECT_EQ(f.what, "Error at line 258, column 1: Block nesting exceeds the limit of 256 levels");
    EXPECT_EQ(f.err, "");
}

// Hostile texts are refused with messages that name what the text holds
// where it holds it: an index beyond its register with the builder's own
// text, the index as written and the register's size; a count as written,
// however large; a stray byte by its code. None of these refusals is
// written to the error stream.
TEST(IRCompile, HostileTextsAreRefusedNamingWhatTheyHold) {
    const std::string q9 = "too little qubits is allocated: q[9] with 4 qubits allocated";
    const std::string top = std::to_string(Veltra3::kTessarIRMaxRegister);
    struct Case {
        std::string text;
        std::string what;
    };
    const std::vector<Case> cases = {
        // Qubits beyond QINIT, in every statement that names one.
        {"QINIT 4\nH q[9]\n", "Error at line 2, column 5: " + q9},
        {"QINIT 4\nCNOT q[1],  q[9]\n", "Error at line 2, column 15: " + q9},
        {"QINIT 4\nTOFFOLI q[0],q[1],q[9]\n", "Error at line 2, column 21: " + q9},
        {"QINIT 4\nRX q[9],(0.5)\n", "Error at line 2, column 6: " + q9},
        {"QINIT 4\nCR q[0],q[9],(0.5)\n", "Error at line 2, column 11: " + q9},
        {"QINIT 4\nBARRIER q[0],q[9],q[10]\n", "Error at line 2, column 16: " + q9},
        {"QINIT 4\nCONTROL q[9]\nH q[0]\nENDCONTROL\n", "Error at line 2, column 11: " + q9},
        {"QINIT 4\nCONTROL q[1], 9\nH q[0]\nENDCONTROL\n", "Error at line 2, column 15: " + q9},
        {"QINIT 4\nQGATE g a,b\nH a\nCNOT a,b\nENDQGATE\ng q[0],q[9]\n", "Error at line 6, column 10: " + q9},
        {"QINIT 4\nCREG 1\nQIF c[0]\nQWHILE c[0]\n  X q[9]\nQENDWHILE\nQENDIF\n",
         "Error at line 5, column 7: " + q9},
        {"H q[0]\n", "Error at line 1, column 5: too little qubits is allocated: q[0] with 0 qubits allocated"},
        {"QINIT 4\nQINIT 2\nH q[3]\n",
         "Error at line 3, column 5: too little qubits is allocated: q[3] with 2 qubits allocated"},
        // Indices as the text wrote them: a minus kept, 2^64 - 1 not read as -1.
        {"QINIT 4\nH q[-1]\n", "Error at line 2, column 5: too little qubits is allocated: q[-1] with 4 qubits allocated"},
        {"QINIT 4\nH q[0 - 3]\n", "Error at line 2, column 5: too little qubits is allocated: q[-3] with 4 qubits allocated"},
        {"QINIT 4\nH q[18446744073709551615]\n",
         "Error at line 2, column 5: too little qubits is allocated: q[18446744073709551615] with 4 qubits allocated"},
        {"QINIT 4\nH q[0xFFFFFFFFFFFFFFFE]\n",
         "Error at line 2, column 5: too little qubits is allocated: q[18446744073709551614] with 4 qubits allocated"},
        {"QINIT 4\nH q[-9223372036854775808]\n",
         "Error at line 2, column 5: too little qubits is allocated: q[-9223372036854775808] with 4 qubits allocated"},
        // Classical bits beyond CREG, with the operation's own prefix; a
        // measurement's qubit and bit told apart when both are 1.
        {"QINIT 2\nCREG 1\nMEASURE q[0],c[1]\n",
         "Error at line 3, column 16: add_measure_literal too little cbits is allocated: c[1] with 1 cbits allocated"},
        {"QINIT 1\nCREG 2\nMEASURE q[1],c[1]\n",
         "Error at line 3, column 11: add_measure_literal too little qubits is allocated: q[1] with 1 qubits allocated"},
        {"QINIT 1\nCREG 1\nQIF c[0],c[4]\nH q[0]\nQENDIF\n",
         "Error at line 3, column 12: add_qif_literal too little cbits is allocated: c[4] with 1 cbits allocated"},
        {"QINIT 1\nCREG 1\nQIF c[0]\nH q[0]\nQELSEIF c[7]\nQENDIF\n",
         "Error at line 5, column 11: add_qif_literal too little cbits is allocated: c[7] with 1 cbits allocated"},
        {"QINIT 1\nCREG 1\nQWHILE c[-2]\nH q[0]\nQENDWHILE\n",
         "Error at line 3, column 10: add_qwhile_literal too little cbits is allocated: c[-2] with 1 cbits allocated"},
        // Counts as written, beyond 2^63 and with their sign.
        {"QINIT 18446744073709551615\n",
         "Error at line 1, column 7: QINIT count 18446744073709551615 is out of range: it must lie between 0 and " + top},
        {"CREG 9223372036854775808\n",
         "Error at line 1, column 6: CREG count 9223372036854775808 is out of range: it must lie between 0 and " + top},
        {"QINIT 0xFFFFFFFFFFFFFFFF\n",
         "Error at line 1, column 7: QINIT count 18446744073709551615 is out of range: it must lie between 0 and " + top},
        {"QINIT -9223372036854775808\n",
         "Error at line 1, column 7: QINIT count -9223372036854775808 is out of range: it must lie between 0 and " + top},
        {"QINIT " + std::to_string(Veltra3::kTessarIRMaxRegister + 1) + "\n",
         "Error at line 1, column 7: QINIT count " + std::to_string(Veltra3::kTessarIRMaxRegister + 1) +
             " is out of range: it must lie between 0 and " + top},
    };
    for (const auto& c : cases) {
        const Failure f = compile_failure(c.text);
        EXPECT_EQ(f.what, c.what) << c.text;
        EXPECT_EQ(f.err, "") << c.text;
    }
    // So is a literal in a parameter of a gate in a QGATE body.
    EXPECT_EQ(compile_failure("QINIT 1\nQGATE g a\nRX a,(18446744073709551615 * (2))\nENDQGATE\n").what,
              "Error at line 3, column 30: Parameter \"18446744073709551615 * ( 2 )\" in the body of g holds a "
              "parenthesis, "
              "which ends the parameter list of a gate inside a QGATE body");
    // A literal where a statement should begin is named as written too.
    const Failure stray = compile_failure("QINIT 1\nRX q[0],(0.5) 18446744073709551615\n");
    EXPECT_EQ(stray.what, "Error:\n\t<Expected> TessarIR Statement\n\t<Problem> The string is invalid tessarir string.It's "
                          "Integer_Literal (18446744073709551615)\n\t<Result> Exit.\n");
    EXPECT_EQ(stray.err, stray.what);
    // Stray bytes from 0x80 on, wherever they stand outside strings and
    // comments, are named by their code (and written to the error stream as
    // every lexical error is); inside them they are text.
    const std::vector<std::pair<std::string, std::string>> bytes = {
        {"QINIT 1\n\xFF\n", "Error at line 2, column 1: Unknown character 0xFF"},
        {"QINIT 1\nH q[0]\xFE\n", "Error at line 2, column 7: Unknown character 0xFE"},
        {"QINIT 1\nH\x80 q[0]\n", "Error at line 2, column 2: Unknown character 0x80"},
        {"QINIT 1\nRX q[0],(0.5\xC3\xA9)\n", "Error at line 2, column 13: Unknown character 0xC3"},
        {"QINIT 12\xA0\n", "Error at line 1, column 9: Unknown character 0xA0"},
    };
    for (const auto& [text, what] : bytes) {
        const Failure f = compile_failure(text);
        EXPECT_EQ(f.what, what) << text;
        EXPECT_EQ(f.err, what + "\n") << text;
    }
    EXPECT_EQ(compiled("QINIT 1\n// \xFF\xC3\xA9\n/* \x80 */ H q[0]\ninclude \"\xFF\"\n"),
              (std::vector<std::string>{"H(0)"}));
}

// A byte 0 inside the text is refused where it stands, from a string as
// from a file, instead of ending the program there.
TEST(IRCompile, NulBytesAreRefusedWithTheirPosition) {
    const std::string text("QINIT 2\nH q[0]\0\0\nCNOT q[0],q[1]\n", 30);
    const std::string message = "Error at line 2, column 7: Unknown character 0x00 (NUL)";
    const Failure f = compile_failure(text);
    EXPECT_EQ(f.what, message);
    EXPECT_EQ(f.err, message + "\n");
    const std::string path = ::testing::TempDir() + "ir_compile_nul.ir";
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    veltra_test::CaptureStderr quiet;
    try {
        QProg prog(path, true);
        ADD_FAILURE() << "accepted";
    } catch (const CompilerParser::CompilerError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    std::remove(path.c_str());
}

// A parameter whose value overflows, or has none, is refused at its
// expression like a literal out of range, in every gate form, inside
// blocks too; its value never reaches a gate or a written text.
TEST(IRCompile, NonFiniteParametersAreRefusedWithTheirPosition) {
    const std::string tail = "; a gate parameter must be finite";
    struct Case {
        std::string text;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"QINIT 1\nU3 q[0],(1e300*1e300,0,0)", "Error at line 2, column 10: Parameter 1 of U3 evaluates to inf"},
        {"QINIT 1\nU3 q[0],(0, -1e300*1e300,0)", "Error at line 2, column 13: Parameter 2 of U3 evaluates to -inf"},
        {"QINIT 1\nRZ q,((0 - 8)^0.5)", "Error at line 2, column 7: Parameter 1 of RZ evaluates to nan"},
        {"QINIT 1\nRY q[0],(0 - 1e300*1e300)", "Error at line 2, column 10: Parameter 1 of RY evaluates to -inf"},
        {"QINIT 2\nCR q[0],q[1],(2^2000)", "Error at line 2, column 15: Parameter 1 of CR evaluates to inf"},
        {"QINIT 1\nU4 q[0],(0,0,0,2^2000)", "Error at line 2, column 16: Parameter 4 of U4 evaluates to inf"},
        {"QINIT 1\nRPhi q[0],(1e308*10,0)", "Error at line 2, column 12: Parameter 1 of RPhi evaluates to inf"},
        {"QINIT 2\nCU q[0],q[1],(0,0,1e200*1e200 - 1e200*1e200,0)",
         "Error at line 2, column 19: Parameter 3 of CU evaluates to nan"},
        {"QINIT 1\nCREG 1\nQIF c[0]\nDAGGER\nRX q[0],(1e200*1e200)\nENDDAGGER\nQENDIF",
         "Error at line 5, column 10: Parameter 1 of RX evaluates to inf"},
    };
    for (const auto& c : cases) {
        const Failure f = compile_failure(c.text);
        EXPECT_EQ(f.what, c.what + tail) << c.text;
        EXPECT_EQ(f.err, "") << c.text;
    }
    // The largest finite values are parameters like any other.
    const QProg huge("QINIT 1\nU3 q[0],(1e300*1e8,-1.7976931348623157e308,2^1023)", false);
    EXPECT_EQ(std::get<QGate>(huge.operation_list.at(0)).parameters(),
              (std::vector<double>{1e308, -1.7976931348623157e308, std::ldexp(1.0, 1023)}));
}

// Echoed input is cut to its first 80 bytes and its length, on the error
// stream as in the exception: a name or a literal of a megabyte gives a
// message of a line.
TEST(IRCompile, LongInputIsCutInMessages) {
    const std::string invalid = "Error:\n\t<Expected> TessarIR Statement\n\t<Problem> The string is invalid tessarir string.It's ";
    const std::string name(1 << 20, 'x');
    const std::string cut = std::string(80, 'x') + "... (1048576 bytes)";
    struct Case {
        std::string text;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"QINIT 1\n" + name + " q[0]", invalid + "Identifier (" + cut + ")\n\t<Result> Exit.\n"},
        {"QINIT 1\nH q[0]\n'" + name + "'", invalid + "StringLiteral (\"" + cut + "\")\n\t<Result> Exit.\n"},
        {"QINIT 1\nQGATE g a\n" + name + " a\nENDQGATE",
         "IRQProgNodeCollectorParser | parse_custom_gate_operations | " + cut +
             " is not a built-in gate or an existed QGATE supported by TessarIR.\n"},
        {"QINIT " + std::string(1000000, '9'),
         "Error at line 1, column 7: Integer literal " + std::string(80, '9') +
             "... (1000000 bytes) does not fit in 64 bits"},
    };
    for (const auto& c : cases) {
        const Failure f = compile_failure(c.text);
        EXPECT_EQ(f.what, c.what) << c.text.substr(0, 40);
        EXPECT_LT(f.err.size(), 400u) << c.text.substr(0, 40);
    }
    // A name evaluated as a value: the two lines on the output stream quote it cut.
    testing::internal::CaptureStdout();
    const Failure unknown = compile_failure("QINIT 1\nRX q[0],(" + name + ")");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "current identifier:" + cut + "\nError: <Pos>:Statement >IdentifierExpression > getFP\n");
    EXPECT_EQ(unknown.what, "Error: <Pos>:IdentifierExpression getFP");
    try {
        QProg prog(std::string(5000, 'd'), true);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "QProg: cannot open the TessarIR file \"" + std::string(80, 'd') + "... (5000 bytes)\"");
    }
}

TEST(IRCompile, ResetEndsTheCompile) {
    for (const char* text : {"QINIT 2 RESET q[0]", "QINIT 2 RESET q", "QINIT 2 RESET q[0],q[1]"}) {
        const Failure f = compile_failure(text);
        EXPECT_NE(f.what.find("Warrnig: The Reset operation will be ok in future."), std::string::npos) << text;
        EXPECT_EQ(f.err, f.what) << text;
    }
}

TEST(IRCompile, FromFile) {
    const std::string path = ::testing::TempDir() + "ir_compile_bell.ir";
    {
        std::ofstream out(path);
        out << "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n";
    }
    EXPECT_EQ(describe(QProg(path, true)), (std::vector<std::string>{"H(0)", "CNOT(0,1)", "M(0->0)", "M(1->1)"}));
    std::remove(path.c_str());
    // A path given as text is compiled as text; a missing file says so.
    EXPECT_EQ(compile_failure(path).what.rfind("Error:\n\t<Expected> TessarIR Statement", 0), 0u);
    try {
        QProg prog(path, true);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "QProg: cannot open the TessarIR file \"" + path + "\"");
    }
}

// The system reads a path only up to a NUL: a path holding one would open
// the file its first part names. It is refused as a file that cannot be
// opened, the NUL (and any other control byte) shown as \xHH.
TEST(IRCompile, PathsHoldingANulAreRefused) {
    const std::string path = ::testing::TempDir() + "ir_compile_nul_path.ir";
    {
        std::ofstream out(path);
        out << "QINIT 1\nH q[0]\n";
    }
    const std::vector<std::pair<std::string, std::string>> cases = {
        {path + std::string(1, '\0'), path + "\\x00"},
        {path + std::string(1, '\0') + "other", path + "\\x00other"},
        {path + std::string("\0\n\x1F", 3), path + "\\x00\\x0A\\x1F"},
    };
    for (const auto& [given, shown] : cases) {
        try {
            QProg prog(given, true);
            ADD_FAILURE() << "accepted " << shown;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "QProg: cannot open the TessarIR file \"" + shown + "\"");
        }
    }
    // The file itself compiles by its own path.
    EXPECT_EQ(describe(QProg(path, true)), std::vector<std::string>{"H(0)"});
    std::remove(path.c_str());
}

// Texts in the writer's own form compile and write back unchanged.
TEST(IRCompile, WriterRoundTrips) {
    const std::vector<std::string> texts = {
        "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n",
        "QINIT 3\nCREG 1\nCONTROL q[0]\nDAGGER\nRX q[2],(0.5000)\nENDDAGGER\nENDCONTROL\n",
        "QINIT 2\nCREG 1\nRPhi q[0],(0.1000,0.2000)\nCR q[0],q[1],(0.5000)\n",
        "QINIT 3\nCREG 1\nH q[0]\nH q[1]\nH q[2]\n",
        "QINIT 2\nCREG 3\nQIF c[0]\nX q[1]\nQELSEIF c[1],c[2]\nY q[1]\nQELSE\nZ q[0]\nQENDIF\nMEASURE q[0],c[2]\n",
        "QINIT 1\nCREG 2\nQWHILE c[1]\nH q[0]\nMEASURE q[0],c[1]\nQENDWHILE\n",
    };
    for (const auto& text : texts) EXPECT_EQ(QProg(text, false).tessarir(4), text);
    // Register-wide operands are written out qubit by qubit.
    EXPECT_EQ(QProg("QINIT 3 CREG 3 H q MEASURE q,c", false).tessarir(4),
              "QINIT 3\nCREG 3\nH q[0]\nH q[1]\nH q[2]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\nMEASURE q[2],c[2]\n");
}
