// A compile asks the memory check ahead of its work: a text too large for
// the room there is fails with Utils::MemoryLimitError naming the bytes and
// the line reached, never by running out; within the room it makes the same
// program as without a limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "CompilerTestHelpers.h"
#include "Compiler/IRQProgNodeCollector.h"
#include "Compiler/IRQProgNodeCollectorParser.h"
#include "Core/QuantumCircuit/QProg.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

using Veltra3::QProg;
using compiler_test::compile_refusal;
using compiler_test::least_room;

namespace {

struct Refusal {
    size_t line = 0;
    size_t made = 0;
    size_t nodes = 0;
    size_t needed = 0;
    size_t available = 0;
};

// The numbers of a compile's refusal, or a failure when the text does not
// have its form.
Refusal parse_refusal(const std::string& what) {
    static const std::regex form(
        R"(Not enough memory to compile the TessarIR text at line (\d+) \((\d+) program nodes made, room asked for )"
        R"((\d+)\): (\d+) bytes needed, (\d+) bytes available)");
    std::smatch m;
    if (!std::regex_match(what, m, form)) {
        ADD_FAILURE() << "not a compile refusal: " << what;
        return {};
    }
    return {std::stoul(m[1]), std::stoul(m[2]), std::stoul(m[3]), std::stoul(m[4]), std::stoul(m[5])};
}


std::string gate_lines(size_t count, size_t qubits, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        const size_t a = random() % qubits;
        const size_t b = (a + 1 + random() % (qubits - 1)) % qubits;
        switch (random() % 4) {
            case 0: text += fmt::format("H q[{}]\n", a); break;
            case 1: text += fmt::format("RZ q[{}],({:.6f})\n", a, (random() % 6283) / 1000.0 - 3.1415); break;
            case 2: text += fmt::format("CNOT q[{}],q[{}]\n", a, b); break;
            default: text += fmt::format("CR q[{}],q[{}],({:.6f})\n", a, b, (random() % 6283) / 1000.0); break;
        }
    }
    return text;
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }


// Every program of `prog`'s tree, itself included.
void each_program(const QProg& prog, const std::function<void(const QProg&)>& f) {
    f(prog);
    for (const auto& element : prog.operation_list)
        if (const auto* inner = std::get_if<QProg>(&element)) each_program(*inner, f);
}

}  // namespace

// Texts whose program would not fit are refused part way, at a line of the
// statements that make the nodes, with the room given as what is available.
TEST(CompileMemory, TextsBeyondTheRoomAreRefusedAtTheLineReached) {
    const std::string gates = gate_lines(6000, 8, 5);
    struct Case {
        const char* name;
        std::string text;
        size_t first_line;  // the statements making nodes begin here
    };
    const std::vector<Case> cases = {
        {"gates", "QINIT 8\nCREG 2\n" + gates, 3},
        {"dagger block", "QINIT 8\nDAGGER\n" + gates + "ENDDAGGER\n", 3},
        {"control block", "QINIT 9\nCONTROL q[8]\n" + gates + "ENDCONTROL\n", 3},
        {"branch body", "QINIT 8\nCREG 1\nQIF c[0]\nH q[0]\nQELSE\n" + gates + "QENDIF\n", 5},
        {"loop body", "QINIT 8\nCREG 1\nQWHILE c[0]\n" + gates + "QENDWHILE\n", 4},
    };
    constexpr size_t room = size_t{1} << 20;
    for (const Case& c : cases) {
        const std::string what = compile_refusal(c.text, room);
        const Refusal r = parse_refusal(what);
        EXPECT_GE(r.line, c.first_line) << c.name << ": " << what;
        EXPECT_LT(r.line, line_count(c.text)) << c.name << ": " << what;
        // Every line from the first made one node or more before the refusal.
        EXPECT_GE(r.made, r.line - c.first_line) << c.name << ": " << what;
        EXPECT_GT(r.nodes, r.made) << c.name << ": " << what;
        EXPECT_GT(r.needed, room) << c.name;
        EXPECT_EQ(r.available, room) << c.name;
        // The text itself compiles where there is room.
        EXPECT_EQ(compile_refusal(c.text, size_t{256} << 20), "accepted") << c.name;
    }
}

// A branch or loop body is made and asked for as a plain program is: its
// node list grows under the same asks, and its operation list is asked for
// once and sized exactly. So a body's largest ask is the plain program's,
// in every branch form and nested; just below it the body is refused at one
// of its lines, at it accepted.
TEST(CompileMemory, BranchAndLoopBodiesAskWhatAPlainProgramAsks) {
    const std::string head = "QINIT 8\nCREG 2\n";
    const std::string gates = gate_lines(3000, 8, 11);
    const size_t plain = least_room(head + gates);
    struct Case {
        const char* name;
        std::string before;  // the lines before the gates
        std::string after;
    };
    const std::vector<Case> cases = {
        {"QIF body", "QIF c[0]\n", "QENDIF\n"},
        {"QELSEIF body", "QIF c[0]\nH q[0]\nQELSEIF c[1]\n", "QELSE\nX q[1]\nQENDIF\n"},
        {"QELSE body", "QIF c[0]\nH q[0]\nQELSE\n", "QENDIF\n"},
        {"QWHILE body", "QWHILE c[0]\n", "QENDWHILE\n"},
        {"nested body", "QWHILE c[0]\nQIF c[1]\n", "QENDIF\nQENDWHILE\n"},
    };
    for (const Case& c : cases) {
        const std::string text = head + c.before + gates + c.after;
        const size_t room = least_room(text);
        // The few nodes before the gates move the block boundaries a little.
        EXPECT_NEAR(static_cast<double>(room), static_cast<double>(plain), 0.01 * static_cast<double>(plain))
            << c.name << ": " << room << " against " << plain;
        const std::string what = compile_refusal(text, room - 1);
        const Refusal r = parse_refusal(what);
        const size_t first_gate = line_count(head + c.before) + 1;
        EXPECT_GE(r.line, first_gate) << c.name << ": " << what;
        EXPECT_LE(r.line, line_count(text)) << c.name << ": " << what;
    }
}

// The bodies hold exactly their operations: no list of a body passes
// through its doublings or keeps the room a fresh program reserves.
TEST(CompileMemory, BodiesHoldExactlyTheirOperations) {
    const std::string text = "QINIT 8\nCREG 2\nQIF c[0]\nH q[0]\nQELSEIF c[1]\n" + gate_lines(2500, 8, 3) +
                             "QELSE\nQENDIF\nQWHILE c[1]\n" + gate_lines(3001, 8, 4) +
                             "QIF c[0]\nX q[1]\nQENDIF\nQENDWHILE\n" + gate_lines(5, 8, 5);
    const QProg prog(text, false);
    size_t programs = 0;
    each_program(prog, [&](const QProg& p) {
        EXPECT_EQ(p.operation_list.capacity(), p.operation_list.size()) << p.type << " of " << p.operation_list.size();
        ++programs;
    });
    // The top, a branch program with three bodies, a loop program with its
    // body holding a branch program with one.
    EXPECT_EQ(programs, 9u);
}

// The records of a compile's node list made into programs by the public
// forms, taken or copied: refused with what they need where it does not
// fit, the node list as it was; accepted where it does.
TEST(CompileMemory, RecordsMadeIntoProgramsAskFirst) {
    CompilerTessarIR::IRQProgNodeCollector driver(
        std::make_shared<std::istringstream>("QINIT 8\nCREG 2\nQWHILE c[0]\nQIF c[1]\n" + gate_lines(3000, 8, 9) +
                                             "QENDIF\nQENDWHILE\n"),
        std::make_shared<DebugCallTree>("test"));
    std::vector<Veltra3::ProgNode>& nodes = driver.m_parser->m_builder.get_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    const auto loop = std::get<std::shared_ptr<Veltra3::QWhileNode>>(nodes[0]);
    const std::regex refusal(R"(QProg: the programs of TessarIR branch and loop records: \d+ bytes needed, 65536 bytes available)");
    {
        veltra_test::MemoryRoom limit(size_t{64} << 10);
        QProg prog;
        for (const bool take : {false, true}) {
            const std::string what = veltra_test::memory_refusal([&] { (void)prog.from_qprog_qwhilenode(loop, take); });
            EXPECT_TRUE(std::regex_match(what, refusal)) << what;
        }
        EXPECT_TRUE(std::regex_match(veltra_test::memory_refusal([&] { prog.from_qprog_nodes(nodes); }), refusal));
        EXPECT_TRUE(prog.operation_list.empty());
    }
    veltra_test::MemoryRoom limit(size_t{64} << 20);
    QProg copied;
    copied.from_qprog_nodes(nodes);
    const QProg taken = QProg().from_qprog_qwhilenode(loop, true);
    EXPECT_EQ(std::get<QProg>(copied.operation_list.at(0)).tessarir(6), taken.tessarir(6));
}

// Work that makes no program node asks too: the operations of a custom
// gate's body (a block ahead, a sixteenth of what they took, so the room
// given is passed once they take sixteen times as much), and a token of
// great length (for the buffer it grows to and the parser's copies).
TEST(CompileMemory, GateBodiesAndLongTokensAsk) {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += i % 2 == 0 ? "H a\n" : "RX b,(t / 2 + 0.25)\n";
    const std::string defined = "QINIT 2\nQGATE g a,b (t)\n" + body + "ENDQGATE\n";
    const std::string what = compile_refusal(defined + "g q[0],q[1],(0.5)\n", size_t{128} << 10);
    const Refusal r = parse_refusal(what);
    EXPECT_GT(r.line, 2u) << what;
    EXPECT_LT(r.line, line_count(defined)) << what;
    EXPECT_EQ(r.made, 0u) << what;
    EXPECT_EQ(r.nodes, 0u) << what;

    const std::string name(3 << 20, 'a');
    const std::string token = compile_refusal("QINIT 1\nH q[0]\n" + name + "\n", size_t{8} << 20);
    EXPECT_TRUE(std::regex_match(token, std::regex(R"(Not enough memory for a token of the TessarIR text at line 3 \()"
                                                   R"(\d+ bytes long so far\): \d+ bytes needed, 8388608 bytes available)")))
        << token;
    // A directive comment is a token: a long one asks as a name does.
    std::string directive = "// i";
    while (directive.size() < name.size()) directive += " 1";
    const std::string held = compile_refusal("QINIT 1\n" + directive + "\nH q[0]\n", size_t{8} << 20);
    EXPECT_NE(held.find("a token of the TessarIR text at line 2 ("), std::string::npos) << held;
    // So is one whose blanks are long, before its letter or after its numbers.
    const std::string blanks(3 << 20, ' ');
    for (const std::string& padded : {"//" + blanks + "i 0", "// o 1 2" + blanks + "\r"}) {
        const std::string refusal = compile_refusal("QINIT 1\n" + padded + "\nH q[0]\n", size_t{8} << 20);
        EXPECT_NE(refusal.find("a token of the TessarIR text at line 2 ("), std::string::npos) << refusal;
    }
}

// An ordinary comment is no token: however long, it is skipped where it
// lies and asks for nothing, in every form and wherever it stands, as is
// one that reads as a directive inside a statement; the program is the one
// the text makes without it.
TEST(CompileMemory, LongCommentsAreSkippedWhereTheyLie) {
    const std::string filler(3 << 20, 'a'), blanks(3 << 20, ' '), tabs(3 << 20, '\t');
    std::string ones;
    while (ones.size() < filler.size()) ones += " 1";
    const std::string expected = QProg("QINIT 2\nH q[0]\nCNOT q[0],q[1]\n", false).tessarir(6);
    const std::vector<std::string> texts = {
        "QINIT 2\n//" + filler + "\nH q[0]\nCNOT q[0],q[1]\n",
        "QINIT 2\nH q[0]//" + filler + "\nCNOT q[0],q[1]",
        "QINIT 2\nH q[0]\nCNOT q[0],//" + filler + "\nq[1]\n",
        "QINIT 2\nH q[0]\nCNOT q[0],q[1]\n//" + filler,
        "QINIT 2\nH q[0]\nCNOT q[0],q[1]//" + filler,
        "QINIT 2\nH q[0]/*" + filler + "\n" + filler + "*/CNOT q[0],q[1]\n",
        // Comments that read as a directive up to a late byte.
        "QINIT 2\n// i 0 1 x" + filler + "\nH q[0]\nCNOT q[0],q[1]\n",
        "QINIT 2\n//\t o 7  " + filler + "\nH q[0]\nCNOT q[0],q[1]\n",
        // Long runs of blanks, which a directive may begin or end with.
        "QINIT 2\n//" + blanks + "x\nH q[0]\nCNOT q[0],q[1]\n",
        "QINIT 2\nH q[0]//" + tabs + "\nCNOT q[0],q[1]\n",
        "QINIT 2\nH q[0]\nCNOT q[0],q[1]//" + blanks,
        "QINIT 2\n//\t" + blanks + "i 0" + tabs + "1\nH q[0]\nCNOT q[0],q[1]\n",
        "QINIT 2\n// o 3 4" + blanks + "\r" + tabs + ";\nH q[0]\nCNOT q[0],q[1]\n",
        // Directives inside a statement, where they are comments.
        "QINIT 2\nH q[0]\nCNOT q[0],// i 0" + ones + "\nq[1]\n",
        "QINIT 2\nH q[//" + blanks + "o 3" + tabs + "\n0]\nCNOT q[0],q[1]\n",
        "QINIT 2\nH q[0]\nCNOT // o 1" + ones + "\nq[0],q[1]\n",
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        veltra_test::MemoryRoom limit(size_t{1} << 20);
        const std::string what = veltra_test::memory_refusal([&] {
            const QProg prog(texts[i], false);
            EXPECT_EQ(prog.tessarir(6), expected) << "text " << i;
        });
        EXPECT_EQ(what, "accepted") << "text " << i;
    }
}

// A statement that makes many nodes at once is refused before its first.
TEST(CompileMemory, RegisterWideStatementsAreRefusedWhole) {
    auto parser = std::make_unique<CompilerTessarIR::IRQProgNodeCollectorParser>(
        compiler_test::kind_names(), std::make_shared<DebugCallTree>("test"));
    parser->pushScannerState(compiler_test::make_scanner("QINIT 4\nH q\nQINIT 200000\nX q[1]\nH q\n"));
    veltra_test::MemoryRoom limit(size_t{16} << 20);
    const std::string what = veltra_test::memory_refusal([&] { parser->parseProgram(); });
    const Refusal r = parse_refusal(what);
    EXPECT_EQ(r.line, 5u) << what;
    EXPECT_EQ(r.made, 5u) << what;
    EXPECT_EQ(r.nodes, 200005u) << what;
    EXPECT_EQ(parser->m_builder.get_nodes().size(), 5u);
    EXPECT_EQ(parser->m_builder.nodes_taken(), 5u);
}

// Random texts under random rooms compile to the program a compile without
// a limit makes, or are refused; a room below the finished program's own
// operation list is always refused.
TEST(CompileMemory, RandomTextsUnderRandomRoomsCompileAlikeOrAreRefused) {
    const unsigned seed = 20261217;
    std::mt19937 random(seed);
    size_t refused = 0;
    size_t compiled = 0;
    for (int trial = 0; trial < 40; ++trial) {
        const size_t gates = 1 + random() % 4000;
        const std::string text = "QINIT 6\n" + gate_lines(gates, 6, static_cast<unsigned>(random()));
        const std::string expected = QProg(text, false).tessarir(6);
        const size_t room = (size_t{64} << 10) + random() % (size_t{4} << 20);
        veltra_test::MemoryRoom limit(room);
        try {
            const QProg prog(text, false);
            EXPECT_EQ(prog.tessarir(6), expected) << "seed " << seed << " trial " << trial;
            EXPECT_LE(gates * sizeof(Veltra3::QProgOperation), room) << "seed " << seed << " trial " << trial;
            ++compiled;
        } catch (const Utils::MemoryLimitError& e) {
            const Refusal r = parse_refusal(e.what());
            EXPECT_LE(r.line, gates + 1) << "seed " << seed << " trial " << trial;
            ++refused;
        }
    }
    EXPECT_GT(refused, 5u);
    EXPECT_GT(compiled, 5u);
}

// A refused ask leaves the counts as they were: later asks that fit the room
// are granted.
TEST(CompileMemory, ARefusalLeavesLaterAsksAsTheyWere) {
    VeltraCompiler::CompileMemory memory;
    const std::vector<Veltra3::ProgNode> list;
    {
        veltra_test::MemoryRoom limit(size_t{1} << 20);
        EXPECT_THROW(memory.before_bytes(size_t{8} << 20), Utils::MemoryLimitError);
    }
    veltra_test::MemoryRoom limit(size_t{64} << 20);
    EXPECT_NO_THROW(memory.check_nodes(0, 1000, list));
    EXPECT_NO_THROW(memory.before_nodes(0, 1000, list));
    EXPECT_NO_THROW(memory.before_bytes(size_t{1} << 20));
}
