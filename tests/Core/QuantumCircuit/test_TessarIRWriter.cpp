// TessarIR text of gates, measurements, circuits and programs, checked
// against texts written out by hand.
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Noise/Karus.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "ErrorText.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

using namespace Veltra3;

namespace {

// The writer takes the highest qubit index by reference and may raise it. Callers that do not
// follow the maximum get a local that starts at 0 and is dropped.
std::string gate_text(const QGate& gate, unsigned int precision, size_t* max_qubit = nullptr) {
    size_t local = 0;
    return gate.ir_str(max_qubit ? *max_qubit : local, precision);
}

// A finished branch program: bodies[i] runs under conditions[i].
QProg branch(const std::vector<CBitConditionExpression>& conditions, const std::vector<QProg>& bodies) {
    // The first body is written straight into the program's first operation, past operator<<, so
    // the caches have to be invalidated by hand. Later bodies go in through add_condition_branch,
    // and finished_branch comes last. There must be at least as many bodies as conditions, or at
    // throws std::out_of_range.
    QProg p = QProg::get_prog(QIF, {}, conditions.at(0));
    std::get<QProg>(p.operation_list.at(0)) = bodies.at(0);
    p.invalidate_caches();
    for (size_t i = 1; i < conditions.size(); ++i) p.add_condition_branch(conditions[i], bodies.at(i));
    p.finished_branch();
    return p;
}

QProg program_of(std::initializer_list<QGate> gates) {
    QProg p;
    for (const auto& g : gates) p << g;
    return p;
}

}  // namespace

TEST(TessarIRWriter, BellProgram) {
    QProg p;
    p << H(0) << CNOT(0, 1) << QMeasure(0, 0) << QMeasure(1, 1);
    // The header counts are the highest index plus one: qubits 0 and 1 give QINIT 2, and bits 0
    // and 1 give CREG 2.
    EXPECT_EQ(p.tessarir(8),
              "QINIT 2\nCREG 2\nH q[0]\nCNOT q[0],q[1]\nMEASURE q[0],c[0]\nMEASURE q[1],c[1]\n");
}

TEST(TessarIRWriter, EmptyCircuitAndProgramDeclareOneQubitAndOneBit) {
    EXPECT_EQ(QCircuit().tessarir(4), "QINIT 1\nCREG 1\n");
    EXPECT_EQ(QProg().tessarir(4), "QINIT 1\nCREG 1\n");
}

TEST(TessarIRWriter, GateLines) {
    const double pi = std::numbers::pi;
    Eigen::MatrixXcd swap_matrix = Eigen::MatrixXcd::Zero(4, 4);
    // Exchanges basis states 1 and 2. The expected ORACLE line names the qubits in the order given
    // and carries nothing of the matrix.
    swap_matrix(0, 0) = swap_matrix(1, 2) = swap_matrix(2, 1) = swap_matrix(3, 3) = 1.0;
    struct Case {
        QGate gate;
        unsigned int precision;
        std::string text;
    };
    // Precision is the number of decimals, and the value is rounded: pi at 3 gives 3.142, and 1.57
    // at 0 gives 2 without a point. In the first case CONTROL encloses DAGGER. Targets keep the
    // order they were given, as SWAP(7, 2) shows, while controls are sorted.
    const std::vector<Case> cases = {
        {RX(2, 0.5).control({0}).dagger(), 4, "CONTROL q[0]\nDAGGER\nRX q[2],(0.5000)\nENDDAGGER\nENDCONTROL\n"},
        {CP(0, 1, 0.25), 2, "CR q[0],q[1],(0.25)\n"},
        {RPHI(3, pi, pi / 2), 3, "RPhi q[3],(3.142,1.571)\n"},
        {RZ(1, 1.57), 0, "RZ q[1],(2)\n"},
        {RY(0, -0.5), 8, "RY q[0],(-0.50000000)\n"},
        {U2(4, 1.0, -2.0), 1, "U2 q[4],(1.0,-2.0)\n"},
        {QOracle({1, 0}, swap_matrix), 5, "ORACLE q[1],q[0]\n"},
        // Ascending: the compiler reads a control list as a set.
        {X(3).control({5, 1}), 2, "CONTROL q[1],q[5]\nX q[3]\nENDCONTROL\n"},
        {SWAP(7, 2), 2, "SWAP q[7],q[2]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(gate_text(c.gate, c.precision), c.text) << c.text;
}

// An infinity or a NaN has no text the compiler reads as a number: a gate
// holding one is refused by name, alone, in a circuit or in a program.
TEST(TessarIRWriter, NonFiniteParametersAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QGate gate;
        std::string message;
    };
    // Parameters are numbered from 1 and leave out the qubits: in the CU case 0 and 1 are qubits,
    // so -inf is parameter 3. The sign shows for an infinity but not for a NaN, so the negated NaN
    // still reads nan.
    const std::vector<Case> cases = {
        {RX(0, inf), "tessarir: parameter 1 of the gate RX is inf: a TessarIR text holds finite parameters only"},
        {U3(1, 0.5, std::nan(""), 2), "tessarir: parameter 2 of the gate U3 is nan: a TessarIR text holds finite "
                                      "parameters only"},
        {CU(0, 1, 0, 0, -inf, 0), "tessarir: parameter 3 of the gate CU is -inf: a TessarIR text holds finite "
                                  "parameters only"},
        {CP(0, 1, -std::nan("")), "tessarir: parameter 1 of the gate CP is nan: a TessarIR text holds finite "
                                  "parameters only"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(veltra_test::error_of([&] { (void)gate_text(c.gate, 4); }), c.message);
        QCircuit circuit;
        // The finite H comes first, so the refusal cannot depend on the bad gate being the first
        // operation.
        circuit << H(0) << c.gate;
        EXPECT_EQ(veltra_test::error_of([&] { (void)circuit.tessarir(4); }), c.message);
        QProg prog;
        prog << circuit;
        EXPECT_EQ(veltra_test::error_of([&] { (void)prog.tessarir(4); }), c.message);
    }
}

TEST(TessarIRWriter, GateRaisesTheQubitMaximumOnlyUpwards) {
    size_t max_qubit = 4;
    gate_text(CNOT(1, 2), 2, &max_qubit);
    EXPECT_EQ(max_qubit, 4u);
    // The control raises the maximum here, not the target: 3 is below the old 4, but control 6 is
    // above it. A writer that looked at targets alone would leave 4.
    gate_text(X(3).control({6}), 2, &max_qubit);
    EXPECT_EQ(max_qubit, 6u);
    gate_text(X(9), 2, &max_qubit);
    EXPECT_EQ(max_qubit, 9u);
}

TEST(TessarIRWriter, MeasurementLineAndCounters) {
    // These hold highest indices, not counts. Adding one for the declaration happens in the
    // header, which is why bit 3 below gives CREG 4 although only one bit is measured.
    size_t max_qubit = 0;
    size_t max_cbit = 0;
    EXPECT_EQ(QMeasure(5, 3).ir_str(max_qubit, max_cbit), "MEASURE q[5],c[3]\n");
    EXPECT_EQ(max_qubit, 5u);
    EXPECT_EQ(max_cbit, 3u);

    QProg p;
    p << H(0) << QMeasure(0, 3);
    EXPECT_EQ(p.tessarir(2), "QINIT 1\nCREG 4\nH q[0]\nMEASURE q[0],c[3]\n");
}

TEST(TessarIRWriter, CircuitHeaderAlwaysDeclaresOneBit) {
    QCircuit c;
    c << H(2) << CZ(2, 0);
    EXPECT_EQ(c.tessarir(2), "QINIT 3\nCREG 1\nH q[2]\nCZ q[2],q[0]\n");
}

TEST(TessarIRWriter, CircuitWhoseMarksCoverEverything) {
    QCircuit c;
    c << H(1) << RX(2, 0.5);
    c.control_in_place({0});
    c.dagger_in_place();
    // The stored list of a daggered circuit is reversed; the DAGGER block
    // lists the operations as they were before the dagger.
    EXPECT_EQ(c.tessarir(1),
              "QINIT 3\nCREG 1\nCONTROL q[0]\nDAGGER\nH q[1]\nRX q[2],(0.5)\nENDDAGGER\n\nENDCONTROL\n\n");
}

TEST(TessarIRWriter, SubCircuitsCarryTheirOwnMarks) {
    QCircuit inner;
    inner << X(1);
    inner.dagger_in_place();
    QCircuit outer;
    outer << H(0) << inner;
    // The inner dagger wraps X alone; H, which belongs to the outer circuit, stays outside the
    // block.
    EXPECT_EQ(outer.tessarir(2), "QINIT 2\nCREG 1\nH q[0]\nDAGGER\nX q[1]\nENDDAGGER\n\n");
}

TEST(TessarIRWriter, PartlyMarkedCircuitWritesEachOperationWithItsOwnMarks) {
    // The control covers H only; the dagger covers H and X but not S.
    QCircuit c;
    c << H(1);
    c.control_in_place({0});
    c << X(2);
    c.dagger_in_place();
    c << S(2);
    // The dagger turns the list H, X into X, H, and S is appended after that, so the lines come
    // out as X, H, S. Only H has the control, since X joined after it was set.
    EXPECT_EQ(c.tessarir(2), "QINIT 3\nCREG 1\nDAGGER\nX q[2]\nENDDAGGER\n"
                             "CONTROL q[0]\nDAGGER\nH q[1]\nENDDAGGER\nENDCONTROL\n"
                             "S q[2]\n");
}

TEST(TessarIRWriter, CircuitInsideProgramIsWrittenGateByGate) {
    QCircuit c;
    c << H(1) << T(2);
    c.control_in_place({0});
    c.dagger_in_place();
    QProg p;
    p << c << QMeasure(2, 0);
    // Unlike the circuit's own text, this keeps the reversed order, T before H, and repeats both
    // marks around each gate instead of opening one block.
    EXPECT_EQ(p.tessarir(2), "QINIT 3\nCREG 1\n"
                             "CONTROL q[0]\nDAGGER\nT q[2]\nENDDAGGER\nENDCONTROL\n"
                             "CONTROL q[0]\nDAGGER\nH q[1]\nENDDAGGER\nENDCONTROL\n"
                             "MEASURE q[2],c[0]\n");
}

TEST(TessarIRWriter, BranchProgram) {
    QProg p;
    // The default-built condition becomes the QELSE branch. {2, 1} is printed in ascending order,
    // and its highest bit, 2, gives CREG 3 although nothing is measured.
    p << branch({CBitConditionExpression({0}), CBitConditionExpression({2, 1}), CBitConditionExpression()},
                {program_of({X(1)}), program_of({Y(1), Z(0)}), program_of({H(2)})});
    // Condition bits raise the bit count like measured ones, so that the
    // text declares every bit it names and reads back.
    EXPECT_EQ(p.tessarir(2), "QINIT 3\nCREG 3\n"
                             "QIF c[0]\nX q[1]\nQELSEIF c[1],c[2]\nY q[1]\nZ q[0]\nQELSE\nH q[2]\nQENDIF\n");
}

TEST(TessarIRWriter, LoopProgramNestedInBranch) {
    QProg loop = QProg::get_prog(QWHILE, {}, CBitConditionExpression({2}));
    QProg body;
    body << H(0) << QMeasure(0, 2);
    // The loop body has to be a program of its own, so the gate and the measurement are collected
    // in body first and added to the loop as one operation.
    loop << body;
    QProg outer_body;
    outer_body << loop;
    QProg p;
    p << QMeasure(1, 0) << branch({CBitConditionExpression({0})}, {outer_body});
    EXPECT_EQ(p.tessarir(2), "QINIT 2\nCREG 3\nMEASURE q[1],c[0]\n"
                             "QIF c[0]\nQWHILE c[2]\nH q[0]\nMEASURE q[0],c[2]\nQENDWHILE\nQENDIF\n");
}

TEST(TessarIRWriter, BranchAndLoopWithoutContentWriteNothing) {
    // Branch data is present but lists no conditions, which gives an empty text. Further down,
    // not_a_branch has the same type and no branch data at all, and that one throws.
    QProg branch_without_conditions;
    branch_without_conditions.type = QIF;
    branch_without_conditions.branch_data = BranchData{};
    size_t q = 0;
    size_t c = 0;
    EXPECT_EQ(branch_without_conditions.ir_str(q, c, 2), "");
    EXPECT_EQ(QProg::get_prog(QWHILE, {0}, CBitConditionExpression({1})).ir_str(q, c, 2), "");

    QProg not_a_branch;
    not_a_branch.type = QIF;
    try {
        not_a_branch.ir_str(q, c, 2);
        FAIL() << "a branch program without branch data was written";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The prog is not branch qprog. Shouldn't use branch_exps()");
    }

    QProg bad_body = QProg::get_prog(QWHILE, {0}, CBitConditionExpression({1}));
    // Pushed straight into operation_list to put a gate where the writer takes a program out of
    // the variant; the mismatch must surface as std::bad_variant_access.
    bad_body.operation_list.emplace_back(H(0));
    try {
        bad_body.ir_str(q, c, 2);
        FAIL() << "a loop whose body is a gate was written";
    } catch (const std::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "Unexpected index");
    }
}

TEST(TessarIRWriter, KrausNodeBecomesACommentAndAWarning) {
    QProg p;
    p << Karus({0}, {{1.0, 0.0, 0.0, 1.0}}) << H(1);
    // Must exist before tessarir runs, since the warning is printed during the writing. The text
    // keeps a comment line in the node's place and goes on with H. Both strings are compared
    // whole, so their exact spelling counts.
    veltra_test::CaptureStderr err;
    EXPECT_EQ(p.tessarir(2), "QINIT 2\nCREG 1\n// Karus\nH q[1]\n");
    EXPECT_EQ(err.text(), "Warrning: \n\t<Code Pos> QProg\n\t<Note> The QProg Node is Karus, it will not be show\n");
}

// A text is bounded from its elements and the bound asked of the memory
// check before the text is built: under less room than the text takes, the
// writer refuses; with room, it writes what it writes without a limit.
TEST(TessarIRWriter, TextsBeyondTheRoomAreRefusedBeforeTheyAreBuilt) {
    // Each of the 3000 rounds adds two gates, and the rounds 0, 500, 1000, 1500, 2000 and 2500 add
    // a measurement each: 6000 + 6 = 6006, the count in the expected refusal. The CNOT qubits
    // differ by 3 modulo 7, so they never coincide.
    QProg gates;
    for (size_t i = 0; i < 3000; ++i) {
        gates << RZ(i % 7, -1e6 / (1.0 + static_cast<double>(i))) << CNOT(i % 7, (i + 3) % 7);
        if (i % 500 == 0) gates << QMeasure(i % 7, i % 3);
    }
    QCircuit whole;
    whole << H(1) << U3(2, 1e-9, -2.5, 31.75) << CNOT(1, 2);
    whole.control_in_place({0, 11});
    whole.dagger_in_place();
    QCircuit partial;
    partial << H(1);
    partial.control_in_place({0});
    // Adds a circuit that has its own marks as a single operation. With H, RY and S this makes the
    // four operations named in the refusal.
    partial << RY(2, 0.3) << whole.control({12});
    partial.dagger_in_place();
    partial << S(2);
    QProg nested;
    QProg inner;
    inner << partial << X(3);
    // Only the top level is counted in the refusal: inner, whole and the branch make 3, however
    // much they hold.
    nested << inner << whole << branch({CBitConditionExpression({0, 1}), CBitConditionExpression()},
                                       {program_of({H(0), RX(4, 123456.5)}), program_of({Y(1)})});

    struct Case {
        const char* name;
        std::function<std::string()> write;
        std::string subject;
    };
    const std::vector<Case> cases = {
        {"program of gates", [&] { return gates.tessarir(8); },
         "Not enough memory for the TessarIR text of a program of 6006 operations: "},
        {"program of gates, ir_str", [&] { size_t q = 0, c = 0; return gates.ir_str(q, c, 3); },
         "Not enough memory for the TessarIR text of a program of 6006 operations: "},
        {"nested program", [&] { return nested.tessarir(12); },
         "Not enough memory for the TessarIR text of a program of 3 operations: "},
        {"circuit under whole marks", [&] { return whole.tessarir(8); },
         "Not enough memory for the TessarIR text of a circuit of 3 operations: "},
        {"partly marked circuit", [&] { return partial.tessarir(8); },
         "Not enough memory for the TessarIR text of a circuit of 4 operations: "},
        {"gate", [&] { return gate_text(U3(2, 1e300, -2.5, 31.75).control({0, 1}).dagger(), 20); },
         "Not enough memory for the TessarIR text of the gate U3: "},
    };
    for (const Case& c : cases) {
        // Written without a limit first, to get both the reference text and the length from which
        // the short room is derived.
        const std::string text = c.write();
        {
            veltra_test::MemoryRoom room(text.size() - 1);
            const std::string what = veltra_test::memory_refusal([&] { (void)c.write(); });
            // ASSERT, because the next line parses the number right after this prefix and
            // std::stoul would throw on other text. That number is the size asked for, and it must
            // not be below the length of the text.
            ASSERT_EQ(what.substr(0, c.subject.size()), c.subject) << c.name;
            EXPECT_GE(std::stoul(what.substr(c.subject.size())), text.size()) << c.name << ": " << what;
        }
        // The short room has gone with its block, so this limit is set on its own and the writer
        // must succeed again.
        veltra_test::MemoryRoom room(size_t{8} << 20);
        EXPECT_EQ(c.write(), text) << c.name;
    }

    // A precision no room can hold is refused instead of written.
    veltra_test::MemoryRoom room(size_t{1} << 30);
    // Two billion decimals need more than the 1073741824 bytes of room, so the refusal has to come
    // from the computed bound.
    const std::string what = veltra_test::memory_refusal([&] { (void)(QCircuit() << RX(0, 1.0)).tessarir(2000000000u); });
    // 71 characters cover the message up to the first two digits of the size, the 20 of two
    // thousand million and some. The exact size is left open. One operation is written in the
    // singular.
    EXPECT_EQ(what.substr(0, 71), "Not enough memory for the TessarIR text of a circuit of 1 operation: 20") << what;
}

// What no text can hold is refused before the text is taken: under room
// for no text at all, the refusal names the parameter or the index, not
// the memory.
TEST(TessarIRWriter, RefusalsComeBeforeTheTextIsTaken) {
    // 4000 good gates come before the infinite angle, so a writer that checked parameters only as
    // it reached them would already have built a long text. The control is set before RX is added,
    // which leaves the circuit partly marked.
    QCircuit marked;
    for (size_t i = 0; i < 2000; ++i) marked << H(i % 3) << RZ(1, 0.25 * static_cast<double>(i));
    marked.control_in_place({7});
    marked << RX(2, std::numeric_limits<double>::infinity());
    QProg late_parameter;
    late_parameter << marked;
    QProg late_qubit;
    for (size_t i = 0; i < 2000; ++i) late_qubit << CNOT(i % 5, 5);
    // Indices start at 0, so the highest one that fits is kTessarIRMaxRegister - 1 and this qubit
    // is the first that does not.
    late_qubit << X(kTessarIRMaxRegister);
    QProg late_bit;
    late_bit << H(0) << QMeasure(0, kTessarIRMaxRegister + 5);
    struct Case {
        const char* name;
        std::function<void()> write;
        std::string message;
    };
    const std::string inf_message =
        "tessarir: parameter 1 of the gate RX is inf: a TessarIR text holds finite parameters only";
    const std::vector<Case> cases = {
        {"circuit", [&] { (void)marked.tessarir(4); }, inf_message},
        {"program", [&] { (void)late_parameter.tessarir(4); }, inf_message},
        {"program body", [&] { size_t q = 0, c = 0; (void)late_parameter.ir_str(q, c, 4); }, inf_message},
        {"qubit", [&] { (void)late_qubit.tessarir(4); },
         "tessarir: qubit 1048576 cannot be written: a TessarIR text declares at most 1048576 qubits"},
        {"bit", [&] { (void)late_bit.tessarir(4); },
         "tessarir: classical bit 1048581 cannot be written: a TessarIR text declares at most 1048576 classical "
         "bits"},
    };
    // The circuits, programs and cases are built above, so only the writers run under this limit.
    // If the memory check came first, each message would speak of memory instead.
    veltra_test::MemoryRoom room(8);
    for (const Case& c : cases) EXPECT_EQ(veltra_test::error_of(c.write), c.message) << c.name;
}
