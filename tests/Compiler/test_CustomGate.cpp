#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "CompilerTestHelpers.h"
#include "Compiler/CustomTessarIRGate.h"
#include "Compiler/IRQProgNodeCollectorParser.h"
#include "Core/QuantumCircuit/QProg.h"
#include "TestSupport.h"

using CompilerParser::CustomTessarIRGate;
using CompilerParser::TessarIRGateOperation;
using CompilerTessarIR::IRQProgNodeCollectorParser;
using Veltra3::QGate;

namespace {

constexpr double kPi = 3.141592653589793;

struct Result {
    std::vector<QGate> gates;
    std::string out;    // standard output during the compile
    std::string error;  // "" when the compile succeeded
};

// Compiles `text` with a parser of our own, so that the expansion bound can be lowered.
Result run(const std::string& text, size_t limit = VeltraCompiler::QProgNodeCollector::kDefaultNodeBudget) {
    Result r;
    auto parser = std::make_unique<IRQProgNodeCollectorParser>(compiler_test::kind_names(),
                                                              std::make_shared<DebugCallTree>("test"));
    parser->set_node_limit(limit);
    parser->pushScannerState(compiler_test::make_scanner(text));
    veltra_test::CaptureStderr quiet;
    testing::internal::CaptureStdout();
    try {
        parser->parseProgram();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.out = testing::internal::GetCapturedStdout();
    for (const auto& node : parser->m_builder.get_nodes()) r.gates.push_back(std::get<QGate>(node));
    return r;
}

std::vector<std::string> describe(const Result& r) { return veltra_test::describe(r.gates); }

const std::string kPrefix = "IRQProgNodeCollectorParser | ";

}  // namespace

TEST(CustomGate, CallsExpandOnTheCallsQubits) {
    const Result r = run("QINIT 3\nQGATE bell a,b\nH a\nCNOT a,b\nENDQGATE\nbell q[2],q[0]\nbell q[0],q[1]\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(describe(r), (std::vector<std::string>{"H(2)", "CNOT(2,0)", "H(0)", "CNOT(0,1)"}));
    EXPECT_EQ(r.out, "");  // calls in the program text print no report

    // G q binds every qubit in order; RPHI reaches the builder as written.
    const Result all = run("QINIT 2 QGATE g a,b RPHI b,(0.1,0.2) X a ENDQGATE g q");
    EXPECT_EQ(describe(all), (std::vector<std::string>{"RPHI(1)", "X(0)"}));
    // Directive comments are skipped in bodies too.
    EXPECT_EQ(describe(run("QINIT 1 QGATE d a\n// i 0\nH a\nENDQGATE d q[0]")), std::vector<std::string>{"H(0)"});
    // An empty body adds nothing.
    EXPECT_EQ(describe(run("QINIT 1 QGATE e a ENDQGATE e q[0] H q[0]")), std::vector<std::string>{"H(0)"});
}

TEST(CustomGate, ParameterExpressionsUseTheCallsValues) {
    struct Case {
        std::string text;
        double expected;
    };
    const std::vector<Case> cases = {
        {"QGATE g a (theta) RX a,(theta/2) ENDQGATE g q[0],(1.0)", 0.5},
        {"QGATE g a (p) RX a,(p*pi) ENDQGATE g q[0],(0.5)", kPi / 2},    // p is not replaced inside pi
        {"QGATE g a (t) RX a,(t - 1) ENDQGATE g q[0],(0.25)", -0.75},    // not read as t and -1
        {"QGATE g a (t,t2) RX a,(t2-t) ENDQGATE g q[0],(1,5)", 4.0},     // t is not replaced inside t2
        {"QGATE g a (e) RX a,(e*2) ENDQGATE g q[0],(1e-05)", 2e-05},     // nor the e of an inserted value
        {"QGATE g a (t) RX a,(0.123456789+t) ENDQGATE g q[0],(0)", 0.123456789},  // literals keep their digits
        {"QGATE g a (t) RX a,(-t) ENDQGATE g q[0],(-2)", 2.0},
    };
    for (const auto& c : cases) {
        const Result r = run("QINIT 1 " + c.text);
        ASSERT_EQ(r.error, "") << c.text;
        ASSERT_EQ(r.gates.size(), 1u) << c.text;
        EXPECT_DOUBLE_EQ(r.gates[0].parameters().at(0), c.expected) << c.text;
    }
}

// Parameters that are not finite are refused with a position: a call's own
// values at their expression, values met while a body is evaluated (in a
// nested call too) at the statement that made the call, before any of its
// gates or reports.
TEST(CustomGate, NonFiniteParametersAreRefusedWithAPosition) {
    const std::string tail = "; a gate parameter must be finite";
    const std::string g = "QINIT 1\nQGATE g a (t)\nRX a,(t*t)\nENDQGATE\n";
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {g + "g q[0],(1e308*10)", "Error at line 5, column 9: Parameter 1 of g evaluates to inf"},
        {g + "g q[0],(1e200)", "Error at line 5, column 1: Parameter \"t * t\" of RX in the body of g evaluates to inf"},
        {g + "DAGGER\ng q[0],(0 - 1e200)\nENDDAGGER",
         "Error at line 6, column 1: Parameter \"t * t\" of RX in the body of g evaluates to inf"},
        {"QINIT 1\nQGATE sq a (t)\nRZ a,(t^0.5)\nENDQGATE\nsq q[0],(0 - 1)",
         "Error at line 5, column 1: Parameter \"t ^ 0.5\" of RZ in the body of sq evaluates to nan"},
        {g + "QGATE f a (t)\ng a,(t*t)\nENDQGATE\nf q[0],(1e100)",
         "Error at line 8, column 1: Parameter \"t * t\" of RX in the body of g evaluates to inf"},
        {g + "QGATE f a (t)\ng a,(t*t)\nENDQGATE\nf q[0],(1e200)",
         "Error at line 8, column 1: Parameter \"t * t\" of g in the body of f evaluates to inf"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.text);
        EXPECT_EQ(r.error, c.error + tail) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_TRUE(r.gates.empty()) << c.text;
    }
}

// A body's parameter list ends at its first ")", so a parameter holding a
// parenthesis is refused at that parenthesis, named whole (up to its closing
// "," or ")", or the end of the body), before the definition is stored.
TEST(CustomGate, ParenthesesInBodyParametersAreRefusedWithAPosition) {
    const std::string tail = " holds a parenthesis, which ends the parameter list of a gate inside a QGATE body";
    struct Case {
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"RZ a,((t)^0.5)", "Error at line 3, column 7: Parameter \"( t ) ^ 0.5\" in the body of sq"},
        {"RZ a,(2*(t+1))", "Error at line 3, column 9: Parameter \"2 * ( t + 1 )\" in the body of sq"},
        {"U3 a,(t,SIN(t),0)", "Error at line 3, column 12: Parameter \"SIN ( t )\" in the body of sq"},
        {"RZ a,((t", "Error at line 3, column 7: Parameter \"( t\" in the body of sq"},
    };
    for (const auto& c : cases) {
        const Result r = run("QINIT 1\nQGATE sq a (t)\n" + c.body + "\nENDQGATE\nsq q[0],(4)");
        EXPECT_EQ(r.error, c.error + tail) << c.body;
        EXPECT_EQ(r.out, "") << c.body;
        EXPECT_TRUE(r.gates.empty()) << c.body;
    }
}

TEST(CustomGate, NestedCallsPrintTheirReport) {
    const Result r = run("QINIT 2\nQGATE A a (t)\nRX a,(t/2)\nENDQGATE\nQGATE B x,y (p)\nA y,(p*pi)\nH x\nENDQGATE\n"
                         "B q[0],q[1],(0.5)\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(describe(r), (std::vector<std::string>{"RX(1)", "H(0)"}));
    EXPECT_DOUBLE_EQ(r.gates[0].parameters()[0], kPi / 4);
    EXPECT_EQ(r.out, "Custom Gate: A\nQbit Params: a=1\nGate Params: t=1.5708\n\nGate Operations: \n\tRX 1,0.785398,\n");

    // A gate used twice in a body is bound separately each time.
    const Result twice = run("QINIT 2 QGATE A a H a ENDQGATE QGATE B x,y A y A x ENDQGATE B q[0],q[1]");
    EXPECT_EQ(describe(twice), (std::vector<std::string>{"H(1)", "H(0)"}));
    EXPECT_EQ(twice.out, "Custom Gate: A\nQbit Params: a=1\n\nGate Operations: \n\tH 1,\n"
                         "Custom Gate: A\nQbit Params: a=0\n\nGate Operations: \n\tH 0,\n");

    // Redefining A changes what every later call of B expands to.
    const Result redefined = run("QINIT 1 QGATE A a H a ENDQGATE QGATE B x A x ENDQGATE QGATE A a X a ENDQGATE B q[0]");
    EXPECT_EQ(describe(redefined), std::vector<std::string>{"X(0)"});

    // One qubit may stand for two parameters while no gate of the body joins them.
    const Result shared = run("QINIT 1 QGATE g a,b H a X b ENDQGATE g q[0],q[0]");
    EXPECT_EQ(shared.error, "");
    EXPECT_EQ(describe(shared), (std::vector<std::string>{"H(0)", "X(0)"}));
}

TEST(CustomGate, Refusals) {
    const std::string op = kPrefix + "parse_custom_gate_operations | ";
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"QGATE CX a H a ENDQGATE",
         kPrefix + "parse_custom_gate_definition | CX (i.e. Custom gate) conflict with built-in gates supported by TessarIR.\n"},
        {"QGATE H a H a ENDQGATE", "Error at line 1, column 7: Expected 'Identifier', got 'H'."},
        {"QGATE g a,b CRX a,b,(1) ENDQGATE", op + "CRX is not a built-in gate or an existed QGATE supported by TessarIR.\n"},
        {"QGATE g a IDLE a,(1) ENDQGATE", op + "IDLE is not a built-in gate or an existed QGATE supported by TessarIR.\n"},
        {"QGATE g a BARRIER a ENDQGATE", op + "BARRIER is not a built-in gate or an existed QGATE supported by TessarIR.\n"},
        {"QGATE g a later a ENDQGATE QGATE later a H a ENDQGATE",
         op + "later is not a built-in gate or an existed QGATE supported by TessarIR.\n"},
        {"QGATE g a H a", op + " is not a built-in gate or an existed QGATE supported by TessarIR.\n"},
        {"QGATE g a H q[0] ENDQGATE", "Error at line 1, column 13: Expected 'Identifier', got 'q'."},
        {"QGATE g a H b ENDQGATE", op + "b in H is not a qubit parameter of g.\n"},
        {"QGATE g a,b H a,b ENDQGATE", op + "H takes 1 qubits and 0 parameters; the body of g gives 2 and 0.\n"},
        {"QGATE g a (t) RX a ENDQGATE", op + "RX takes 1 qubits and 1 parameters; the body of g gives 1 and 0.\n"},
        {"QGATE f a,b H a ENDQGATE QGATE g a f a ENDQGATE",
         op + "f takes 2 qubits and 0 parameters; the body of g gives 1 and 0.\n"},
        {"QGATE g a (t) RX a,(t) ENDQGATE g q[0]",
         kPrefix + "parse_custom_gate_call_statement | Gate parameter count of g (i.e. Custom gate) mismatch.\n"},
        {"QGATE g a,b H a ENDQGATE g q[0]",
         kPrefix + "parse_custom_gate_call_statement | Qubit parameter count of g (i.e. Custom gate) mismatch.\n"},
        {"QGATE g a,b H a ENDQGATE g q,q,q",
         kPrefix + "parse_custom_gate_call_statement | Qubit parameter count of g (i.e. Custom gate) mismatch.\n"},
        {"QGATE g a,b ISWAPTHETA a,b,(1) ENDQGATE g q[0],q[1]",
         "BuildQProg | QProgNodeCollector | add_qgate |ISWAPTHETA is not supported by QGate. exit.\n"},
        // A gate that reaches itself through a redefinition.
        {"QGATE A a H a ENDQGATE QGATE B a A a ENDQGATE QGATE A a B a ENDQGATE A q[0]",
         kPrefix + "parse_custom_gate_call_nesting | A (i.e. Custom gate) reaches itself through its own body.\n"},
        {"QGATE A a H a ENDQGATE QGATE A a A a ENDQGATE A q[0]",
         kPrefix + "parse_custom_gate_call_nesting | A (i.e. Custom gate) reaches itself through its own body.\n"},
        {"QGATE g a (t) RX a,(t 1) ENDQGATE g q[0],(1)",
         kPrefix + "update_gate_operations | the parameter text \"t 1\" of g is not one expression.\n"},
        // One qubit passed for two parameters that a gate of the body joins.
        {"QGATE g a,b CNOT b,a ENDQGATE g q[1],q[1]",
         kPrefix + "expand_custom_gate | CNOT in g (i.e. Custom gate) acts on qubit 1 twice.\n"},
        {"QGATE g a,b,d TOFFOLI a,b,d ENDQGATE g q[0],q[1],q[0]",
         kPrefix + "expand_custom_gate | TOFFOLI in g (i.e. Custom gate) acts on qubit 0 twice.\n"},
        {"QGATE f a,b (t) H a RZ b,(t) CNOT a,b ENDQGATE QGATE g x,y f x,y,(1) ENDQGATE g q[0],q[0]",
         kPrefix + "expand_custom_gate | CNOT in f (i.e. Custom gate) acts on qubit 0 twice.\n"},
    };
    for (const auto& c : cases) {
        const Result r = run("QINIT 2 " + c.text);
        // Positions in the cases count from the text after "QINIT 2 ".
        std::string expected = c.error;
        if (expected.rfind("Error at line 1, column ", 0) == 0) {
            const size_t comma = expected.find(':');
            const int column = std::stoi(expected.substr(24, comma - 24)) + 8;
            expected = "Error at line 1, column " + std::to_string(column) + expected.substr(comma);
        }
        EXPECT_EQ(r.error.substr(0, expected.size()), expected) << c.text;
    }
}

TEST(CustomGate, ExpansionIsBounded) {
    // Each level doubles the previous one: 2^12 operations for one call.
    std::string text = "QINIT 1 QGATE G0 a H a ENDQGATE ";
    for (int i = 1; i <= 12; ++i)
        text += "QGATE G" + std::to_string(i) + " a G" + std::to_string(i - 1) + " a G" + std::to_string(i - 1) +
                " a ENDQGATE ";
    text += "G12 q[0]";
    // The call takes one unit of the node budget per call expanded (8191)
    // and one per gate (4096).
    EXPECT_EQ(run(text, 12287).gates.size(), 4096u);
    EXPECT_EQ(run(text, 12286).error,
              "Error at line 1, column " + std::to_string(text.size() - 7) +
                  ": Statement G12 makes more than the 12286 program nodes one compile may make");

    // A chain of nested calls deeper than the limit.
    std::string chain = "QINIT 1 QGATE G0 a H a ENDQGATE ";
    for (int i = 1; i <= 300; ++i)
        chain += "QGATE G" + std::to_string(i) + " a G" + std::to_string(i - 1) + " a ENDQGATE ";
    chain += "G300 q[0]";
    EXPECT_NE(run(chain).error.find("custom gate calls nest deeper than 256 levels"), std::string::npos);
}

TEST(CustomGate, RecordOperations) {
    CustomTessarIRGate g;
    EXPECT_EQ(g.builtin_gate_names.size(), 129u);
    EXPECT_EQ(g.builtin_gate_names.count("Tdg"), 1u);
    EXPECT_EQ(g.builtin_gate_names.count("RPHI"), 0u);
    g.gate_name = "g";
    g.qubit_param_names = {"b", "a"};
    g.gate_param_names = {"theta"};
    g.update_gate_qubit({4, 7});
    g.update_gate_param({0.5});
    g.gate_operations.push_back(TessarIRGateOperation{"RX", {"theta * 2"}, {"a"}, {}, {}});
    g.update_gate_operations(compiler_test::kind_names());
    EXPECT_EQ(g.gate_operations[0].qubits, std::vector<size_t>{7});
    EXPECT_EQ(g.gate_operations[0].params, std::vector<double>{1.0});
    testing::internal::CaptureStdout();
    g.print_custom_gate_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Custom Gate: g\nQbit Params: a=7\nQbit Params: b=4\nGate Params: theta=0.5\n\nGate Operations: \n\tRX 7,1,\n");
    EXPECT_EQ(CompilerParser::custom_gate_value_text(0.1), "0.10000000000000001");
    EXPECT_EQ(CompilerParser::custom_gate_value_text(-2), "-2");
}

TEST(CustomGate, ParameterTexts) {
    auto parser = std::make_unique<IRQProgNodeCollectorParser>(compiler_test::kind_names(),
                                                              std::make_shared<DebugCallTree>("test"));
    parser->pushScannerState(compiler_test::make_scanner("theta/2,PI/4,0.123456789,7) x"));
    while (parser->current().kind == CompilerParser::Token::None) parser->scan();
    const auto list = parser->parse_identifier_list_of_gate_params();
    std::vector<std::string> texts;
    for (const auto& id : list->m_identifiers) texts.push_back(id->m_name);
    EXPECT_EQ(texts, (std::vector<std::string>{"theta / 2", "PI / 4", "0.123456789", "7"}));
    EXPECT_EQ(parser->current().kind, CompilerParser::Token::RParen);
}
