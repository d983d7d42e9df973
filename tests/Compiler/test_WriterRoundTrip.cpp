// Writing a compiled program and compiling the text again gives the same
// program: a property over random programs, and the texts that once did not
// read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Compiler/IRQProgNodeCollector.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "TestSupport.h"

using Veltra3::QCircuit;
using Veltra3::QProg;

namespace {

// Random TessarIR programs over a few qubits and classical bits, with every
// statement form the compiler reads: gates of each arity, register-wide
// operands, measurements, barriers, DAGGER and CONTROL blocks, QIF with
// QELSEIF and QELSE, QWHILE, bare "c" conditions and empty bodies.
class ProgramGenerator {
public:
    explicit ProgramGenerator(unsigned seed) : m_random(seed) {}

    std::string program() {
        std::string text = header();
        return text + statements();
    }

    // New register sizes and their declarations.
    std::string header() {
        m_qubits = pick(0, 4);
        m_cbits = pick(0, 4);
        return fmt::format("QINIT {}\nCREG {}\n", m_qubits, m_cbits);
    }

    // Top-level statements over the registers of the last header.
    std::string statements() {
        std::string text;
        const int count = pick(1, 8);
        for (int i = 0; i < count; ++i) text += statement(0, false);
        return text;
    }

    int cbits() const { return m_cbits; }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    std::string qubit() { return fmt::format("q[{}]", pick(0, m_qubits - 1)); }
    std::string angle() { return fmt::format("{:.3f}", std::uniform_real_distribution<double>(-4, 4)(m_random)); }

    // Distinct qubits, or an empty text when there are too few.
    std::string distinct(int count) {
        if (m_qubits < count) return {};
        std::vector<int> all(static_cast<size_t>(m_qubits));
        for (int q = 0; q < m_qubits; ++q) all[static_cast<size_t>(q)] = q;
        std::shuffle(all.begin(), all.end(), m_random);
        std::string text;
        for (int i = 0; i < count; ++i) text += fmt::format("{}q[{}]", i == 0 ? "" : ",", all[static_cast<size_t>(i)]);
        return text;
    }

    // A condition's text; `bits` receives its bits, sorted (the program
    // refuses two branches of one statement on the same sorted bits).
    std::string condition(std::vector<int>& bits) {
        bits.clear();
        if (pick(0, 4) == 0 || m_cbits == 0) return "c";
        bits.push_back(pick(0, m_cbits - 1));
        std::string text = fmt::format("c[{}]", bits.back());
        while (pick(0, 2) == 0) {
            if (pick(0, 3) == 0) {
                text += ",c";
            } else {
                bits.push_back(pick(0, m_cbits - 1));
                text += fmt::format(",c[{}]", bits.back());
            }
        }
        std::sort(bits.begin(), bits.end());
        return text;
    }

    std::string condition() {
        std::vector<int> bits;
        return condition(bits);
    }

    // QIF with QELSEIF and QELSE branches on distinct conditions (QELSE
    // counts as the condition without bits).
    std::string branch(int depth) {
        std::vector<std::vector<int>> used(1);
        std::string text = "QIF " + condition(used[0]) + "\n" + body(depth);
        const int elseifs = pick(0, 2);
        for (int i = 0; i < elseifs; ++i) {
            std::vector<int> bits;
            const std::string cond = condition(bits);
            if (std::find(used.begin(), used.end(), bits) != used.end()) continue;
            used.push_back(bits);
            text += "QELSEIF " + cond + "\n" + body(depth);
        }
        if (pick(0, 1) == 0 && std::find(used.begin(), used.end(), std::vector<int>{}) == used.end())
            text += "QELSE\n" + body(depth);
        return text + "QENDIF\n";
    }

    std::string gate() {
        static const std::vector<std::string> single = {"H", "X", "Y", "Z", "T", "S", "X1", "Y1", "Z1", "I"};
        static const std::vector<std::string> rotation = {"RX", "RY", "RZ", "P", "U1"};
        static const std::vector<std::string> pair = {"CNOT", "CZ", "SWAP", "ISWAP", "SQISWAP"};
        static const std::vector<std::string> pair_angle = {"CR", "RXX", "RYY", "RZZ", "RZX"};
        if (m_qubits == 0) return "H q\n";
        switch (pick(0, 8)) {
            case 0: return single[static_cast<size_t>(pick(0, 9))] + " q\n";
            case 1: return single[static_cast<size_t>(pick(0, 9))] + " " + qubit() + "\n";
            case 2: return rotation[static_cast<size_t>(pick(0, 4))] + " " + qubit() + ",(" + angle() + ")\n";
            case 3: return "U3 " + qubit() + ",(" + angle() + "," + angle() + "," + angle() + ")\n";
            case 4: return "RPhi " + qubit() + ",(" + angle() + "," + angle() + ")\n";
            case 5: {
                const std::string qs = distinct(2);
                return qs.empty() ? "T q\n" : pair[static_cast<size_t>(pick(0, 4))] + " " + qs + "\n";
            }
            case 6: {
                const std::string qs = distinct(2);
                return qs.empty() ? "S q\n" : pair_angle[static_cast<size_t>(pick(0, 4))] + " " + qs + ",(" + angle() + ")\n";
            }
            case 7: {
                const std::string qs = distinct(3);
                return qs.empty() ? "X q\n" : "TOFFOLI " + qs + "\n";
            }
            default: return "BARRIER " + (pick(0, 1) == 0 || m_qubits == 0 ? std::string("q") : qubit()) + "\n";
        }
    }

    // A gate-only body (DAGGER and CONTROL blocks take no measurement).
    std::string gate_body(int depth) {
        std::string text;
        const int count = pick(0, 3);
        for (int i = 0; i < count; ++i) text += depth < 2 && pick(0, 4) == 0 ? dagger(depth + 1) : gate();
        return text;
    }

    std::string dagger(int depth) {
        return pick(0, 1) == 0 ? "DAGGER\n" + gate_body(depth) + "ENDDAGGER\n" : "DAGGER {\n" + gate_body(depth) + "}\n";
    }

    std::string body(int depth) {
        std::string text;
        const int count = pick(0, 3);
        for (int i = 0; i < count; ++i) text += statement(depth + 1, true);
        return text;
    }

    std::string statement(int depth, bool nested) {
        const int kind = pick(0, depth < 2 ? 7 : 3);
        switch (kind) {
            case 0:
            case 1: return gate();
            case 2:
                if (m_qubits == 0 || m_cbits == 0) return gate();
                if (m_qubits == m_cbits && pick(0, 2) == 0) return "MEASURE q,c\n";
                return fmt::format("MEASURE {},c[{}]\n", qubit(), pick(0, m_cbits - 1));
            case 3: return m_cbits == 0 ? gate() : fmt::format("c[{}] = {}\n", pick(0, m_cbits - 1), pick(0, 1));
            case 4: return dagger(depth);
            case 5: {
                // Controls on qubits the body leaves alone: one control, a body on one other qubit.
                if (m_qubits < 2) return gate();
                const int control = pick(0, m_qubits - 1);
                const int target = (control + pick(1, m_qubits - 1)) % m_qubits;
                std::string inner;
                const int count = pick(0, 2);
                for (int i = 0; i < count; ++i) inner += fmt::format("{} q[{}]\n", pick(0, 1) == 0 ? "H" : "T", target);
                if (pick(0, 1) == 0) inner += fmt::format("RX q[{}],({})\n", target, angle());
                return fmt::format("CONTROL q[{}]\n", control) + inner + "ENDCONTROL\n";
            }
            case 6:
                if (m_cbits == 0 && pick(0, 1) == 0) return gate();
                return branch(depth);
            default:
                if (nested && pick(0, 1) == 0) return gate();
                return "QWHILE " + condition() + "\n" + body(depth) + "QENDWHILE\n";
        }
    }

    std::mt19937 m_random;
    int m_qubits = 0;
    int m_cbits = 0;
};

// The text of `source` compiled and written, or "" when it does not compile.
std::string written(const std::string& source) {
    veltra_test::CaptureStderr quiet;
    try {
        return QProg(source, false).tessarir(8);
    } catch (const std::exception&) {
        return {};
    }
}

// Comments of random forms and contents for a text's token boundaries.
class CommentGenerator {
public:
    explicit CommentGenerator(unsigned seed) : m_random(seed) {}

    // An ordinary comment: a block comment, or a line comment and its
    // newline, or (`at_end`) a line comment closing the text.
    std::string ordinary(bool at_end) {
        if (!at_end && pick(0, 1) == 0) {
            std::string inner = content(true);
            // No "*/" inside: the comment ends at its own.
            for (size_t i = 1; i < inner.size(); ++i)
                if (inner[i - 1] == '*' && inner[i] == '/') inner[i] = 'x';
            return "/*" + inner + "*/";
        }
        // Each start rules out a directive whatever follows it.
        static const std::vector<std::string> starts = {"x", "/", "*", " io", "i 0  1 ", "\t o 3 x", "i0",
                                                        " \xC3\xA9", "i 12 -"};
        return "//" + starts[static_cast<size_t>(pick(0, static_cast<int>(starts.size()) - 1))] + content(false) +
               (at_end ? "" : "\n");
    }

    // A directive comment and its newline.
    std::string directive() {
        std::string text = pick(0, 1) == 0 ? "// i" : "//  o";
        const int numbers = pick(1, 4);
        for (int i = 0; i < numbers; ++i) text += fmt::format(" {}", pick(0, 99));
        return text + (pick(0, 1) == 0 ? "\n" : " \r\n");
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::string content(bool newlines) {
        static const std::string bytes = "ab iox019 *//\t\r\"'#;[](),\xC3\xA9";
        std::string text;
        const int length = pick(0, 12);
        for (int i = 0; i < length; ++i)
            text += bytes[static_cast<size_t>(pick(0, static_cast<int>(bytes.size()) - 1))];
        if (newlines && pick(0, 2) == 0) text.insert(static_cast<size_t>(pick(0, length)), "\n");
        return text;
    }

    std::mt19937 m_random;
};

// `source` with comments at some of its token boundaries, beside blanks and
// punctuation: ordinary ones, and directives where a statement begins and
// inside statements alike.
std::string with_comments(const std::string& source, CommentGenerator& comments) {
    const std::string punctuation = " \n,[]()";
    std::string text;
    for (size_t i = 0; i <= source.size(); ++i) {
        const bool boundary = i == 0 || i == source.size() || punctuation.find(source[i]) != std::string::npos ||
                              punctuation.find(source[i - 1]) != std::string::npos;
        if (boundary && comments.pick(0, 3) == 0)
            text += comments.pick(0, 1) == 0 ? comments.directive() : comments.ordinary(i == source.size());
        if (i < source.size()) text += source[i];
    }
    return text;
}

}  // namespace

// Comments change nothing: random programs with random comments at their
// token boundaries compile to the programs they make without them, or are
// refused as those are.
TEST(WriterRoundTrip, CommentsChangeNoProgram) {
    const unsigned seed = 20261219;
    ProgramGenerator generator(seed);
    CommentGenerator comments(seed + 1);
    size_t compiled = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string source = generator.program();
        const std::string text = with_comments(source, comments);
        const std::string context =
            fmt::format("seed {} case {}\nsource:\n{}\nwith comments:\n{}", seed, i, source, text);
        const std::string expected = written(source);
        EXPECT_EQ(written(text), expected) << context;
        if (!expected.empty()) ++compiled;
    }
    EXPECT_GT(compiled, 200u);
}

TEST(WriterRoundTrip, RandomProgramsReadBackAsWritten) {
    ProgramGenerator generator(20261216);
    size_t compiled = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string source = generator.program();
        const std::string text = written(source);
        if (text.empty()) continue;
        ++compiled;
        std::string again;
        {
            veltra_test::CaptureStderr quiet;
            try {
                again = QProg(text, false).tessarir(8);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the written text does not compile: " << e.what() << "\nsource:\n"
                              << source << "written:\n"
                              << text;
                continue;
            }
        }
        EXPECT_EQ(again, text) << "source:\n" << source;
    }
    // Most random programs compile; the few that do not make nothing.
    EXPECT_GT(compiled, 300u);
}

// A branch or loop body compiles to the program its statements make at the
// top level: each body of a QIF, QELSEIF, QELSE or QWHILE wrapped around
// random statements (nested branches and loops among them) is written as
// the plain program is, holds exactly its operations, and the whole reads
// back as written.
TEST(WriterRoundTrip, BodiesCompileAsThePlainProgramsTheyHold) {
    const unsigned seed = 20261218;
    ProgramGenerator generator(seed);
    size_t compared = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string header = generator.header();
        const std::string body = generator.statements();
        const std::string plain = written(header + body);
        if (plain.empty()) continue;
        // The wrapped body's index among the outer program's operations.
        struct Wrap {
            std::string text;
            size_t index;
        };
        std::vector<Wrap> wraps = {{"QWHILE c\n" + body + "QENDWHILE\n", 0}, {"QIF c\n" + body + "QENDIF\n", 0}};
        if (generator.cbits() > 0) {
            wraps.push_back({"QIF c[0]\nH q\nQELSEIF c\n" + body + "QENDIF\n", 1});
            wraps.push_back({"QIF c[0]\nQELSE\n" + body + "QENDIF\n", 1});
        }
        for (const Wrap& wrap : wraps) {
            const std::string text = header + wrap.text;
            const std::string context = fmt::format("seed {} case {}\n{}", seed, i, text);
            veltra_test::CaptureStderr quiet;
            try {
                const QProg prog(text, false);
                ASSERT_EQ(prog.operation_list.size(), 1u) << context;
                // A loop program holds its body, a branch program one body per branch.
                const QProg& outer = std::get<QProg>(prog.operation_list[0]);
                ASSERT_GT(outer.operation_list.size(), wrap.index) << context;
                const QProg& inner = std::get<QProg>(outer.operation_list[wrap.index]);
                EXPECT_EQ(inner.tessarir(8), plain) << context;
                EXPECT_EQ(inner.operation_list.capacity(), inner.operation_list.size()) << context;
                const std::string whole = prog.tessarir(8);
                EXPECT_EQ(QProg(whole, false).tessarir(8), whole) << context;
                // The records copied rather than taken make the same program.
                CompilerTessarIR::IRQProgNodeCollector driver(std::make_shared<std::istringstream>(text),
                                                              std::make_shared<DebugCallTree>("test"));
                QProg copied;
                copied.from_qprog_nodes(driver.m_parser->m_builder.get_nodes());
                EXPECT_EQ(copied.tessarir(8), whole) << context;
                ++compared;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what() << "\n" << context;
            }
        }
    }
    EXPECT_GT(compared, 400u);
}

TEST(WriterRoundTrip, TextsThatOnceDidNotReadBack) {
    struct Case {
        std::string source;
        std::string text;  // the written text, "" when the compile refuses the source
    };
    const std::vector<Case> cases = {
        // Every classical bit a condition names is declared, not only measured ones.
        {"QINIT 1\nCREG 3\nQIF c[2]\nH q[0]\nQENDIF\n", "QINIT 1\nCREG 3\nQIF c[2]\nH q[0]\nQENDIF\n"},
        {"QINIT 1\nCREG 4\nQWHILE c[3]\nMEASURE q[0],c[1]\nQENDWHILE\n",
         "QINIT 1\nCREG 4\nQWHILE c[3]\nMEASURE q[0],c[1]\nQENDWHILE\n"},
        {"QINIT 1\nCREG 3\nQIF c[0]\nQELSEIF c[1],c[2]\nQENDIF\n", "QINIT 1\nCREG 3\nQIF c[0]\nQELSEIF c[1],c[2]\nQENDIF\n"},
        // A condition without bits is written as the bare register.
        {"QINIT 1\nCREG 1\nQIF c\nH q[0]\nQENDIF\n", "QINIT 1\nCREG 1\nQIF c\nH q[0]\nQENDIF\n"},
        {"QINIT 1\nCREG 1\nQIF c[0]\nQELSEIF c\nX q[0]\nQENDIF\n",
         "QINIT 1\nCREG 1\nQIF c[0]\nQELSEIF c\nX q[0]\nQENDIF\n"},
        {"QINIT 1\nCREG 1\nQWHILE c\nH q[0]\nQENDWHILE\n", "QINIT 1\nCREG 1\nQWHILE c\nH q[0]\nQENDWHILE\n"},
        // A barrier over an empty register and empty blocks make no node.
        {"BARRIER q\n", ""},
        {"QINIT 0\nBARRIER q\nQINIT 1\nH q[0]\n", "QINIT 1\nCREG 1\nH q[0]\n"},
        {"QINIT 1\nDAGGER\nENDDAGGER\n", ""},
        {"QINIT 2\nCONTROL q[1]\nENDCONTROL\nDAGGER { }\nCONTROL q[0] { DAGGER { } }\nH q[1]\n",
         "QINIT 2\nCREG 1\nH q[1]\n"},
        // A custom gate called with one qubit for both of its qubits would make CNOT q[0],q[0].
        {"QINIT 2\nQGATE bell a,b (t)\nH a\nRZ b,(t*2)\nCNOT a,b\nENDQGATE\nbell q[0],q[0],(0.25)\nU3 q[1],(1,2,3)\n", ""},
        // An angle that overflows has no text that reads back: the compile refuses it.
        {"QINIT 1\nU3 q[0],(1e300*1e300,0,0)\n", ""},
        {"QINIT 1\nQGATE g a (t)\nRX a,(t*t)\nENDQGATE\ng q[0],(1e300)\n", ""},
    };
    for (const auto& c : cases) {
        const std::string text = written(c.source);
        EXPECT_EQ(text, c.text) << c.source;
        if (!text.empty()) EXPECT_EQ(written(text), text) << c.source;
    }
}

// The largest finite angles are written digit for digit and read back as
// the same doubles.
TEST(WriterRoundTrip, ExtremeFiniteAnglesReadBackExactly) {
    const std::vector<double> angles = {1.7976931348623157e308, -1e300, std::ldexp(1.0, 1023) + std::ldexp(1.0, 971)};
    QCircuit circuit;
    circuit << Veltra3::U3(0, angles[0], angles[1], angles[2]);
    const std::string text = circuit.tessarir(8);
    const QProg read(text, false);
    EXPECT_EQ(std::get<Veltra3::QGate>(read.operation_list.at(0)).parameters(), angles);
    EXPECT_EQ(read.tessarir(8), text);
}

TEST(WriterRoundTrip, IndicesNoTextCanDeclareAreRefused) {
    const size_t top = Veltra3::kTessarIRMaxRegister;
    QCircuit circuit;
    circuit << Veltra3::H(std::numeric_limits<size_t>::max());
    try {
        (void)circuit.tessarir(4);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "tessarir: qubit 18446744073709551615 cannot be written: a TessarIR text "
                                         "declares at most 1048576 qubits");
    }
    QProg prog;
    prog << Veltra3::H(top - 1);
    EXPECT_EQ(prog.tessarir(0).substr(0, 22), "QINIT 1048576\nCREG 1\nH");
    prog << Veltra3::QMeasure(Veltra3::Qubit(0), Veltra3::CBit(top));
    EXPECT_THROW((void)prog.tessarir(0), std::runtime_error);
    QProg wide;
    wide << Veltra3::X(top);
    EXPECT_THROW((void)wide.tessarir(0), std::runtime_error);
}
