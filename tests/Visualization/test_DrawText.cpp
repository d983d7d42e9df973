// Whole pictures of circuits and programs, byte for byte, and the picture file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Visualization/DrawText.h"

using namespace Veltra3;

namespace {

std::string blanks(size_t n) { return std::string(n, ' '); }

// Draws with the wires of `qubits`, as the stream output does.
std::string picture_of(DrawPicture& picture, std::vector<size_t> qubits) {
    std::vector<size_t> cbits;
    // init makes the wires, so it has to come before drawing: an operation on a qubit without a
    // wire makes draw_by_layer throw.
    picture.init(qubits, cbits);
    picture.draw_by_layer();
    return picture.present("");
}

// The caller names the wires, which may include qubits the program never uses, so a test can show
// what crosses an idle wire. Width 0 turns wrapping off.
std::string prog_picture(const QProg& prog, std::vector<size_t> qubits, unsigned int line_width = 0,
                         bool param_show = false) {
    DrawPicture picture(prog, {{"all", 1}}, line_width);
    picture.set_param_show(param_show);
    return picture_of(picture, std::move(qubits));
}

// Binary mode keeps line ends as they were written, for comparison byte for byte. A file that
// cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A fresh path per call; the picture file registry lives for the process.
std::string temp_path(const std::string& stem) {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("veltra_draw_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + stem))
        .string();
}

// Restores a print option when the test ends.
struct OptionGuard {
    std::string key;
    int saved;
    OptionGuard(const std::string& k, int value) : key(k), saved(VeltraOptions::cout_options.at(k)) {
        VeltraOptions::cout_options[k] = value;
    }
    // The options are shared by the whole process, so a value left behind could change what later
    // tests print. A destructor also runs when an ASSERT leaves the test early.
    ~OptionGuard() { VeltraOptions::cout_options[key] = saved; }
};

// Counting columns from 0, the CNOT box covers 14 to 19, and both its connector and the star above
// stand in column 17, which is 14 + 6 / 2. The bottom row of one wire and the top row of the next
// are merged into a single line, so three wires take seven rows, not nine.
const std::string kBell =
    "\n"
    "          ┌─┐        \n"
    "q_0:  |0>─┤H├ ───*── \n"
    "          └─┘ ┌──┴─┐ \n"
    "q_1:  |0>──── ┤CNOT├ \n"
    "              └────┘ \n"
    " c :   / ═══════════\n" +
    blanks(20) + "\n\n";

}  // namespace

TEST(DrawPicture, OneQubitH) {
    QCircuit circuit;
    circuit << H(0);
    DrawPicture picture(circuit, {{"all", 1}}, 120);
    // The quantum rows have 14 columns: 10 of label, 3 of box and the blank that closes a layer.
    // The classical wire gets no closing blank and stops at 13.
    const std::string want = "\n"
                             "          ┌─┐ \n"
                             "q_0:  |0>─┤H├ \n"
                             "          └─┘ \n"
                             " c :   / ════\n" +
                             blanks(13) + "\n\n";
    EXPECT_EQ(picture_of(picture, {0}), want);
    // Presenting again shows the same text.
    EXPECT_EQ(picture.present(""), want);
}

TEST(DrawPicture, BellCircuit) {
    QCircuit circuit;
    circuit << H(0) << CNOT(0, 1);
    DrawPicture picture(circuit, {{"all", 1}}, 120);
    // Neither gate has parameters, so the same picture is expected with the flag on or off.
    picture.set_param_show(true);
    EXPECT_EQ(picture_of(picture, {0, 1}), kBell);
    EXPECT_EQ(draw_text_picture(circuit, true, 120), kBell);
    EXPECT_EQ(draw_text_picture(circuit, false, 0), kBell);

    QProg prog;
    prog << circuit;
    EXPECT_EQ(draw_text_picture(prog, false, 120), kBell);
}

TEST(DrawPicture, EmptyCircuitAndWireOrder) {
    // A circuit without qubits still gets one quantum wire, q_0. With no layer there is no closing
    // blank, so all rows have 10 columns.
    EXPECT_EQ(draw_text_picture(QCircuit(), true, 120),
              "\n" + blanks(10) + "\nq_0:  |0>─\n" + blanks(10) + "\n c :   / ═\n" + blanks(10) + "\n\n");
    // Wires run in ascending qubit order whatever the list order; repeats are dropped.
    DrawPicture picture(QProg(), {{"all", 1}}, 0);
    std::vector<size_t> qubits{3, 1, 3}, cbits;
    picture.init(qubits, cbits);
    ASSERT_EQ(picture.quantum_wires().size(), 2u);
    EXPECT_EQ(picture.quantum_wires().begin()->first, 1);
    EXPECT_EQ(picture.quantum_wires().at(3).front()->getMidLine(), "q_3:  |0>─");
    EXPECT_EQ(picture.class_wires().at(0).front()->getMidLine(), " c :   / ═");
    EXPECT_EQ(picture.text_length(), 10);
    // A long label keeps its characters and widens its first column.
    DrawPicture wide(QProg(), {{"all", 1}}, 0);
    // The name normally takes 6 columns before the |0>; "q_1000:" needs 7, so drawing starts in
    // column 11 instead of 10.
    std::vector<size_t> big{1000};
    wide.init(big, cbits);
    EXPECT_EQ(wide.quantum_wires().at(1000).front()->getMidLine(), "q_1000:|0>─");
    EXPECT_EQ(wide.text_length(), 11);
    // Beside it, every label takes its width, the classical one too.
    DrawPicture mixed(QProg(), {{"all", 1}}, 0);
    std::vector<size_t> both{1000, 3};
    mixed.init(both, cbits);
    EXPECT_EQ(mixed.quantum_wires().at(3).front()->getMidLine(), "q_3:   |0>─");
    EXPECT_EQ(mixed.class_wires().at(0).front()->getMidLine(), " c :    / ═");
    EXPECT_EQ(mixed.quantum_wires().at(3).front()->getWireLength(), 11);
    EXPECT_EQ(mixed.class_wires().at(0).front()->getWireLength(), 11);
}

TEST(DrawPicture, ParametersAndDaggerInBoxes) {
    // Two decimals turn 0.5 into 0.50 in the labels below; the expected text depends on this
    // option.
    const OptionGuard precision("precision", 2);
    QCircuit circuit;
    circuit << RX(0, 0.5) << S(0).dagger() << U2(0, 1.5, -0.25);
    const std::string shown = draw_text_picture(circuit, true, 0);
    EXPECT_NE(shown.find("┤RX(0.50)├ ┤S.dag├ ┤U2(1.50, -0.25)├"), std::string::npos) << shown;
    // With parameters off the dagger mark goes too: S.dag is drawn as S.
    const std::string bare = draw_text_picture(circuit, false, 0);
    EXPECT_NE(bare.find("┤RX├ ┤S├ ┤U2├"), std::string::npos) << bare;

    // The name is passed separately from the gate, so one RX serves for three names and only lends
    // its parameter 0.5. CPHASE and OracularGate are replaced by other names; CPHASEX stays, so a
    // name has to match in full, not by its beginning.
    QProgOperation gate = RX(0, 0.5);
    DrawPicture picture(QProg(), {{"all", 1}}, 0);
    for (const auto& [given, shown_as] : std::vector<std::pair<std::string, std::string>>{
             {"CPHASE", "CR(0.50)"}, {"OracularGate", "Unitary(0.50)"}, {"CPHASEX", "CPHASEX(0.50)"}}) {
        std::string name = given;
        picture.append_gate_param(name, gate);
        EXPECT_EQ(name, shown_as);
    }
}

TEST(DrawPicture, MeasurementToBitTwelve) {
    QProg prog;
    prog << QMeasure(0, 12);
    // The foot of the M box, the crossings on q_1 and q_2 and the mark on the classical wire all
    // share column 12, and the bit number starts there too.
    EXPECT_EQ(prog_picture(prog, {0, 1, 2}), "\n"
                                              "           ┌─┐ \n"
                                              "q_0:  |0>──┤M├ \n"
                                              "           └╥┘ \n"
                                              "q_1:  |0>───╫─ \n"
                                              "            ║  \n"
                                              "q_2:  |0>───╫─ \n"
                                              "            ║  \n"
                                              " c :   / ═══╩═\n"
                                              "            12\n"
                                              "\n");
}

TEST(DrawPicture, BarrierAndSwap) {
    QProg barrier;
    // The qubits are given from high to low, with a gap. Wire 1 lies between them and gets a blank
    // in its line instead of a mark.
    barrier << QGate(GateType::BARRIER, {2, 0}, {});
    // A barrier piece has a mark in all three rows, but a mark merged with a blank gives the
    // blank, so nothing is left between the wires. Only q_0's top row, which has no row above to
    // merge with, keeps its mark.
    EXPECT_EQ(prog_picture(barrier, {0, 1, 2}), "\n"
                                                "              ! \n"
                                                "q_0:  |0>─────! \n" +
                                                    blanks(16) +
                                                    "\n"
                                                    "q_1:  |0>─────  \n" +
                                                    blanks(16) +
                                                    "\n"
                                                    "q_2:  |0>─────! \n" +
                                                    blanks(16) +
                                                    "\n"
                                                    " c :   / ══════\n" +
                                                    blanks(15) + "\n\n");
    QProg swap;
    swap << SWAP(0, 1);
    EXPECT_EQ(prog_picture(swap, {0, 1}), "\n" + blanks(12) +
                                              "\n"
                                              "q_0:  |0>─X \n"
                                              "          │ \n"
                                              "q_1:  |0>─X \n" +
                                              blanks(12) +
                                              "\n"
                                              " c :   / ══\n" +
                                              blanks(11) + "\n\n");
}

// Rows of the quantum wires after drawing one operation on wires 0..n-1 and
// closing its layer, before the rows are merged: middle rows whole, top and
// bottom rows without their leading and trailing blanks.
TEST(DrawPicture, ControlsLinesAndSpanningBoxes) {
    // The three lists hold one entry for each wire, from wire 0 down. The checks index them up to
    // `wires` without testing their size.
    struct Case {
        std::string what;
        QGate gate;
        size_t wires;
        std::vector<std::string> top, mid, bot;
    };
    // The number at a wire's left edge is the qubit's place in the target list, not its wire:
    // RZZ(2, 0) gives q_2 the 0 and q_0 the 1. A covered wire that is no target, such as q_2 under
    // the oracle on 3, 0 and 1, has no number. Over an odd count of wires the name stands on the
    // middle wire; over an even count it goes in the top row of the wire just below the centre.
    const std::vector<Case> cases = {
        {"CNOT over two wires", CNOT(0, 3), 4,
         {"", "│", "│", "┌──┴─┐"},
         {"q_0:  |0>────*── ", "q_1:  |0>────┼── ", "q_2:  |0>────┼── ", "q_3:  |0>─┤CNOT├ "},
         {"│", "│", "│", "└────┘"}},
        {"controls above and below", X(1).control({0, 2}), 3,
         {"", "┌┴┐", "│"},
         {"q_0:  |0>──*─ ", "q_1:  |0>─┤X├ ", "q_2:  |0>──*─ "},
         {"│", "└┬┘", ""}},
        {"RZZ with targets 2 then 0", RZZ(2, 0, 1.0), 3,
         {"┌───────┐", "│       │", "│       │"},
         {"q_0:  |0>─┤1      ├ ", "q_1:  |0>─┤  RZZ  ├ ", "q_2:  |0>─┤0      ├ "},
         {"│       │", "│       │", "└───────┘"}},
        {"RXX on neighbours", RXX(0, 1, 1.0), 2,
         {"┌───────┐", "│  RXX  │"},
         {"q_0:  |0>─┤0      ├ ", "q_1:  |0>─┤1      ├ "},
         {"│       │", "└───────┘"}},
        {"controlled RZZ draws no controls", RZZ(0, 1, 1.0).control({2}), 3,
         {"┌───────┐", "│  RZZ  │", ""},
         {"q_0:  |0>─┤0      ├ ", "q_1:  |0>─┤1      ├ ", "q_2:  |0>────────── "},
         {"│       │", "└───────┘", ""}},
        {"oracle over three of four wires", QOracle({3, 0, 1}, Eigen::MatrixXcd::Identity(8, 8)), 4,
         {"┌──────────┐", "│          │", "│  ORACLE  │", "│          │"},
         {"q_0:  |0>─┤1         ├ ", "q_1:  |0>─┤2         ├ ", "q_2:  |0>─┤          ├ ",
          "q_3:  |0>─┤0         ├ "},
         {"│          │", "│          │", "│          │", "└──────────┘"}},
        {"CU with a further control on a middle wire", CU(0, 2, 1, 2, 3, 4).control({1}), 3,
         {"", "│", "┌─┴┐"},
         {"q_0:  |0>───*─ ", "q_1:  |0>───*─ ", "q_2:  |0>─┤CU├ "},
         {"│", "│", "└──┘"}},
        {"swap with a control", SWAP(0, 2).control({1}), 3,
         {"", "│", "│"},
         {"q_0:  |0>─X─ ", "q_1:  |0>─*─ ", "q_2:  |0>─X─ "},
         {"│", "│", ""}},
    };
    for (const auto& c : cases) {
        DrawPicture picture(QProg(), DrawPicture::Layers{{c.gate}}, {{"all", 1}}, 0);
        std::vector<size_t> qubits, cbits;
        for (size_t q = 0; q < c.wires; ++q) qubits.push_back(q);
        picture.init(qubits, cbits);
        QProgOperation op = c.gate;
        // Calls the handler directly instead of draw_by_layer, which also merges neighbouring
        // rows; this way the rows of each wire can be checked on their own.
        DrawByLayer(&picture).handle_gate_node(op);
        // Closes the layer by hand. After both calls the wires end in the same column with one
        // blank behind the gate, including a wire the gate does not touch.
        picture.updateTextPicLen();
        picture.append_layer_line();
        for (size_t q = 0; q < c.wires; ++q) {
            auto& wire = *picture.quantum_wires().at(static_cast<int>(q)).back();
            // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so s is
            // empty and the result is too. Stripping loses the column, so only the middle rows
            // check where a piece stands.
            const auto strip = [](const std::string& row) {
                std::string s = row.substr(0, row.find_last_not_of(' ') + 1);
                const size_t start = s.find_first_not_of(' ');
                return start == std::string::npos ? std::string() : s.substr(start);
            };
            EXPECT_EQ(wire.getMidLine(), c.mid[q]) << c.what << ", wire " << q;
            EXPECT_EQ(strip(wire.getTopLine()), c.top[q]) << c.what << ", wire " << q;
            EXPECT_EQ(strip(wire.getBotLine()), c.bot[q]) << c.what << ", wire " << q;
        }
    }
}

TEST(DrawPicture, MergeRules) {
    struct Case {
        std::string upper, lower, merged;
    };
    // A blank gives way to anything but a barrier mark, and line pieces are joined: └ over ┌
    // becomes ├. Two characters that no rule joins become '@', so "ab" over "cd" gives "@@". Where
    // one row is shorter, the rest of the longer one is kept: "x" over "┌─┐" gives "@─┐".
    const std::vector<Case> cases = {
        {"└─┘", "┌─┐", "├─┤"},
        {"┘ └", "┐ ┌", "┤ ├"},
        {"┘└", "┌┐", "┼┼"},
        {"└┘", "──", "┴┴"},
        {"───", "┌!┐", "┬─┬"},
        {"   ", "┌─┐", "┌─┐"},
        {"! !", "!─ ", "!─ "},
        {"!", " ", " "},
        {":", " ", ":"},
        {">", ">", ">"},
        {">", " ", ">"},
        {"┬", "│", "┬"},
        {"╥", "║", "╥"},
        {"│", "┴", "┴"},
        {"ab", "cd", "@@"},
        {"ab", "  ", "ab"},
        {"  ", "ab", "ab"},
        {"└─┘ ", "      ", "└─┘   "},
        {"x", "┌─┐", "@─┐"},
        // A barrier mark yields to what the other row holds, and the rows
        // are walked by characters: a mark of one byte never cuts the
        // three-byte character beside it.
        {"!", "┐", "┐"},
        {"┘", "!", "┘"},
        {"!─┐", "┌!┐", "┌─┐"},
        {"  ! ", " ┌─┐", " ┌─┐"},
        {"!ab", "┌cd", "┌@@"},
        {"", "┌─┐", "┌─┐"},
        {"└─┘", "", "└─┘"},
    };
    DrawPicture picture(QProg(), {{"all", 1}}, 0);
    for (const auto& c : cases) {
        // merge writes its result into the lower row, so each case works on a copy.
        std::string lower = c.lower;
        picture.merge(c.upper, lower);
        EXPECT_EQ(lower, c.merged) << "'" << c.upper << "' over '" << c.lower << "'";
    }
}

TEST(DrawPicture, WrapsAtLineWidth) {
    QCircuit circuit;
    for (int i = 0; i < 6; ++i) circuit << H(0);
    const std::string wrapped = draw_text_picture(circuit, false, 20);
    // Each H adds 4 columns to the 10 of the label: 18 after two layers, 22 after three. Only then
    // is the width of 20 passed, and the line is closed with '>' behind the third layer, so a line
    // can be longer than the width given. The next one starts with a label of 9 columns, without
    // the line piece after |0>. The classical wire gets no '>'.
    EXPECT_EQ(wrapped, "\n"
                       "          ┌─┐ ┌─┐ ┌─┐ >\n"
                       "q_0:  |0>─┤H├ ┤H├ ┤H├ >\n"
                       "          └─┘ └─┘ └─┘ >\n"
                       " c :   / ════════════\n" +
                           blanks(21) +
                           "\n\n"
                           "         ┌─┐ ┌─┐ ┌─┐ \n"
                           "q_0:  |0>┤H├ ┤H├ ┤H├ \n"
                           "         └─┘ └─┘ └─┘ \n"
                           " c :   / ═══════════\n" +
                           blanks(20) + "\n\n");
    // Width 0 never wraps; neither do the last three layers.
    for (const auto& [width, gates] : std::vector<std::pair<unsigned int, int>>{{0u, 200}, {1u, 3}}) {
        // The pairs stand for 200 gates with no width limit, and 3 gates with a width of 1, which
        // the label alone exceeds.
        QCircuit many;
        for (int i = 0; i < gates; ++i) many << H(0);
        EXPECT_EQ(draw_text_picture(many, false, width).find(">\n"), std::string::npos) << width;
    }
}

TEST(DrawPicture, WrapContinuesEveryWire) {
    QProg prog;
    for (int i = 0; i < 5; ++i) prog << H(0) << X(1);
    prog << QMeasure(1, 0);
    DrawPicture picture(prog, {{"all", 1}}, 12);
    std::vector<size_t> qubits{0, 1}, cbits;
    picture.init(qubits, cbits);
    picture.draw_by_layer();
    const auto& q0 = picture.quantum_wires().at(0);
    const auto& q1 = picture.quantum_wires().at(1);
    const auto& c = picture.class_wires().at(0);
    // Stops here if nothing wrapped, because index 1 is used further down.
    ASSERT_GT(q0.size(), 1u);
    EXPECT_EQ(q1.size(), q0.size());
    EXPECT_EQ(c.size(), q0.size());
    // The last segment is left out, as no line follows it. Taking one byte is enough, since '>'
    // has a single byte.
    for (size_t s = 0; s + 1 < q0.size(); ++s) {
        EXPECT_EQ(q0[s]->getMidLine().substr(q0[s]->getMidLine().size() - 1), ">");
        EXPECT_EQ(q1[s]->getMidLine().substr(q1[s]->getMidLine().size() - 1), ">");
    }
    EXPECT_EQ(q1[1]->getMidLine().substr(0, 9), "q_1:  |0>");
    EXPECT_EQ(c[1]->getMidLine().substr(0, 9), " c :   / ");
}

TEST(DrawPicture, AgainLayerSplitsOverlappingSpans) {
    const auto layer_sizes = [](DrawPicture::Layers layers) {
        DrawPicture picture(QProg(), layers, {{"all", 1}}, 0);
        picture.again_layer();
        std::vector<size_t> sizes;
        for (const auto& layer : picture.layers()) sizes.push_back(layer.size());
        return sizes;
    };
    // Only the later operation is checked against the spans taken before it.
    EXPECT_EQ(layer_sizes({{H(1), CNOT(0, 2)}}), (std::vector<size_t>{2}));
    // CNOT(0, 2) takes up wires 0 to 2 although it acts on only two of them, so the later H(1)
    // must move to a layer of its own.
    EXPECT_EQ(layer_sizes({{CNOT(0, 2), H(1)}}), (std::vector<size_t>{1, 1}));
    // H(1) falls inside 0 to 2 and H(3) inside 3 to 4, so both leave the layer and meet in a new
    // one behind it, ahead of the layer with X(0). CNOT(3, 4) overlaps nothing before it and
    // stays.
    EXPECT_EQ(layer_sizes({{CNOT(0, 2), H(1), CNOT(3, 4), H(3)}, {X(0)}}), (std::vector<size_t>{2, 2, 1}));

    DrawPicture picture(QProg(), {}, {{"all", 1}}, 0);
    std::vector<size_t> none;
    std::vector<std::vector<size_t>> ranges{{2, 4}};
    // The qubits are tested one by one against the range from 2 to 4: 3 lies in it, while 1 and 5
    // do not, though they stand on either side of it.
    std::vector<size_t> inside{5, 3}, outside{1, 5};
    EXPECT_FALSE(picture.has_overlap(none, ranges));
    EXPECT_TRUE(picture.has_overlap(inside, ranges));
    EXPECT_FALSE(picture.has_overlap(outside, ranges));
    // One 2 in b cancels just one of the two in a, 5 has nothing to cancel, and the result comes
    // back sorted.
    std::vector<size_t> a{3, 1, 2, 2}, b{2, 5};
    EXPECT_EQ(picture.get_qvec_difference(a, b), (std::vector<size_t>{1, 2, 3}));
}

namespace {

// An empty `more` gives an if without else. Its entries become further branches in list order, and
// one with a default condition becomes the QELSE part. finished_branch comes last, once all
// branches are in.
QProg branch_program(const QProg& if_body, const std::vector<std::pair<CBitConditionExpression, QProg>>& more) {
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({0}));
    std::get<QProg>(branch.operation_list[0]) = if_body;
    // The body was replaced by writing to operation_list directly, so anything the program had
    // cached about its contents has to be dropped before it is used.
    branch.invalidate_caches();
    for (const auto& [condition, body] : more) branch.add_condition_branch(condition, body);
    branch.finished_branch();
    return branch;
}

}  // namespace

TEST(DrawPicture, BranchBrackets) {
    const QProg open = QProg::get_prog(QIF, {0, 1}, CBitConditionExpression({0}));
    const QProg close = QProg::get_prog(QENDIF, {0, 1}, CBitConditionExpression());
    DrawPicture picture(QProg(), DrawPicture::Layers{{open}, {close}}, {{"all", 1}}, 0);
    // The condition hangs in column 11, one column inside the bracket, and its text starts there
    // below the classical wire. Its nine characters end in column 19, within the bracket's 10 to
    // 21. QENDIF has no condition and nothing hanging from it.
    EXPECT_EQ(picture_of(picture, {0, 1}), "\n"
                                           "          ┌──────────  ───────┐ \n"
                                           "q_0:  |0>─┤0 QIF     ─  QENDIF├ \n"
                                           "          ┤                   ├ \n"
                                           "q_1:  |0>─┤1         ─        ├ \n"
                                           "          └╥─────────  ───────┘ \n"
                                           " c :   / ══╩═══════════════════\n"
                                           "           0:All 0b1           \n"
                                           "\n");
}

// A measurement before a branch arrives on the classical wire before the
// branch's condition, its box clear of the bracket's bottom and its bit
// number a blank column from the condition. A gate further below in the
// bracket's layer: the condition's line passes after it.
TEST(DrawPicture, BranchConditionPassesWhatIsBelow) {
    QProg body;
    body << H(0) << X(1);
    QProg measured, boxed;
    measured << QMeasure(2, 15) << branch_program(body, {});
    boxed << H(3) << branch_program(body, {}) << X(2);
    // The measured bit's number fills columns 12 and 13. The bracket opens in column 15 and its
    // condition starts in 16, which leaves 14 and 15 blank between the two texts.
    const std::string measured_picture = "\n"
                                         "               ┌──────────  ┌─┐ ───────┐ \n"
                                         "q_0:  |0>───── ┤0 QIF     ─ ┤H├  QENDIF├ \n"
                                         "               ┤            ├─┤        ├ \n"
                                         "q_1:  |0>───── ┤1         ─ ┤X├        ├ \n"
                                         "           ┌─┐ └╥─────────  └─┘ ───────┘ \n"
                                         "q_2:  |0>──┤M├ ─║────────── ─── ──────── \n"
                                         "           └╥┘  ║                        \n"
                                         " c :   / ═══╩═══╩═══════════════════════\n"
                                         "            15  0:All 0b1               \n"
                                         "\n";
    // H on q_3 ends in column 12. The bracket opens there too, two columns after the label, so
    // that its line comes down in column 13, clear of the box.
    const std::string boxed_picture = "\n"
                                      "            ┌──────────  ┌─┐ ───────┐     \n"
                                      "q_0:  |0>───┤0 QIF     ─ ┤H├  QENDIF├ ─── \n"
                                      "            ┤            ├─┤        ├     \n"
                                      "q_1:  |0>───┤1         ─ ┤X├        ├ ─── \n"
                                      "            └╥─────────  └─┘ ───────┘ ┌─┐ \n"
                                      "q_2:  |0>────║────────── ─── ──────── ┤X├ \n"
                                      "          ┌─┐║                        └─┘ \n"
                                      "q_3:  |0>─┤H├║────────── ─── ──────── ─── \n"
                                      "          └─┘║                            \n"
                                      " c :   / ════╩═══════════════════════════\n"
                                      "             0:All 0b1                   \n"
                                      "\n";
    // draw_text_picture finds the wires from the program, while the other call is given them; both
    // must give the same layout.
    EXPECT_EQ(draw_text_picture(measured, false, 0), measured_picture);
    EXPECT_EQ(prog_picture(measured, {0, 1, 2}), measured_picture);
    EXPECT_EQ(draw_text_picture(boxed, false, 0), boxed_picture);
    EXPECT_EQ(prog_picture(boxed, {0, 1, 2, 3}), boxed_picture);
}

TEST(DrawPicture, BranchProgramLayout) {
    QProg if_body, else_body;
    if_body << H(1) << X(0);
    else_body << Z(0);
    QProg prog;
    prog << branch_program(if_body, {{CBitConditionExpression(), else_body}});
    const std::string text = prog_picture(prog, {0, 1, 2});
    // Brackets in order, the bodies between them, the else bracket without condition.
    const size_t qif = text.find("┤0 QIF");
    const size_t x = text.find("┤X├");
    const size_t qelse = text.find("┤0 QELSE");
    const size_t z = text.find("┤Z├");
    const size_t end = text.find("QENDIF├");
    ASSERT_NE(qif, std::string::npos) << text;
    EXPECT_LT(qif, x);
    EXPECT_LT(x, qelse);
    EXPECT_LT(qelse, z);
    EXPECT_LT(z, end);
    EXPECT_NE(text.find("0:All 0b1"), std::string::npos);
    // Searches again from just behind the start of the first hit, so a condition drawn a second
    // time, for the else bracket, would be found.
    EXPECT_EQ(text.find("0:All 0b1", text.find("0:All 0b1") + 1), std::string::npos) << text;
    // Wire 2 lies below the program: the condition line crosses it.
    EXPECT_NE(text.find("q_2:  |0>──║──"), std::string::npos) << text;

    // One-qubit branch: one-row brackets; qubits used in order 1, 0 are numbered from the lowest.
    const QProg one = QProg::get_prog(QELSE, {3}, CBitConditionExpression());
    const QProg reversed = QProg::get_prog(QELSEIF, {12, 3}, CBitConditionExpression({2, 0}));
    DrawPicture picture(QProg(), DrawPicture::Layers{{one}, {reversed}}, {{"all", 1}}, 0);
    std::vector<size_t> qubits{3, 12}, cbits;
    picture.init(qubits, cbits);
    picture.draw_by_layer();
    const auto& w3 = *picture.quantum_wires().at(3).back();
    const auto& w12 = *picture.quantum_wires().at(12).back();
    // QELSE: W = 5 + 1 + 1, closed below with no hanging line; QELSEIF: D = 2, W = the condition's 11 bytes.
    EXPECT_NE(w3.draw().find("─┤3 QELSE  ┤3  QELSEIF  "), std::string::npos) << w3.draw();
    // By now wire 3's bottom row is merged into wire 12's top row, so the lower edge of the QELSE
    // bracket is found in wire 12's text.
    EXPECT_NE(w12.draw().find(blanks(10) + "└──────── ┤" + blanks(14) + "\n"), std::string::npos) << w12.draw();
    EXPECT_NE(w12.draw().find("q_12: |0>────────── ┤12          ─"), std::string::npos) << w12.draw();
    EXPECT_NE(picture.class_wires().at(0).back()->draw().find("0,2:All 0b1"), std::string::npos);
}

TEST(DrawPicture, Failures) {
    // An operation holding no alternative.
    QProgOperation broken = H(0);
    // std::variant destroys its old value before building the new one in place, so a constructor
    // that throws leaves it with no value at all.
    EXPECT_ANY_THROW(broken.emplace<0>(static_cast<GateType>(14), std::vector<size_t>{0}, std::vector<double>{}));
    ASSERT_TRUE(broken.valueless_by_exception());
    DrawPicture picture(QProg(), DrawPicture::Layers{{broken}}, {{"all", 1}}, 0);
    std::vector<size_t> qubits{0}, cbits;
    picture.init(qubits, cbits);
    // Written out as try and catch because the message is checked as well. FAIL reports a call
    // that returns normally, and an exception of another type escapes and fails the test.
    try {
        picture.draw_by_layer();
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown QProgNodeType");
    }

    // A handler given another kind.
    QProgOperation measure = QMeasure(0, 0);
    DrawByLayer drawer(&picture);
    try {
        drawer.handle_gate_node(measure);
        FAIL() << "no exception";
    } catch (const std::bad_variant_access& e) {
        EXPECT_STREQ(e.what(), "Unexpected index");
    }

    // A qubit without a wire is named.
    QProg far;
    // Only wire 0 is made below, so the CNOT's target has no wire to be drawn on.
    far << CNOT(0, 7);
    DrawPicture missing(far, {{"all", 1}}, 0);
    std::vector<size_t> only0{0};
    missing.init(only0, cbits);
    try {
        missing.draw_by_layer();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("qubit 7"), std::string::npos) << e.what();
    }

    // A QIF marker that is not a branch program.
    QProg fake;
    fake << H(0);
    // Setting the type by hand gives a program marked QIF that holds a plain gate and no branches.
    fake.type = QIF;
    DrawPicture bad(QProg(), DrawPicture::Layers{{fake}}, {{"all", 1}}, 0);
    bad.init(qubits, cbits);
    try {
        bad.draw_by_layer();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The prog is not branch qprog. Shouldn't use branch_exps()");
    }

    // A picture that was never initialised presents as one line end.
    DrawPicture empty(QProg(), {{"all", 1}}, 0);
    EXPECT_EQ(empty.present(""), "\n");
}

TEST(DrawPicture, UndrawnOperationsAreLeftOut) {
    // Kraus nodes, two-target kinds without a drawing, three-target gates
    // other than oracles, and oracles over no qubit: the layer stays empty.
    DrawPicture::Layers layers{{Karus({0}, {}), QGate(GateType::P00, {0, 1}, {}),
                                QGate(GateType::CNOT, {0, 1, 2}, {}), QOracle({}, Eigen::MatrixXcd::Identity(1, 1))}};
    DrawPicture picture(QProg(), layers, {{"all", 1}}, 0);
    // The empty layer is still closed, which is why the quantum rows have 11 columns and the
    // classical ones 10.
    EXPECT_EQ(picture_of(picture, {0, 1}), "\n" + blanks(11) + "\nq_0:  |0>─ \n" + blanks(11) + "\nq_1:  |0>─ \n" +
                                               blanks(11) + "\n c :   / ═\n" + blanks(10) + "\n\n");
}

TEST(DrawPicture, LoopProgramsAreLeftOut) {
    QProg body;
    body << X(1) << CNOT(0, 1);
    QProg loop = QProg::get_prog(QWHILE, {0, 1}, CBitConditionExpression({0}));
    loop << body;
    QProg with_loop, without;
    with_loop << H(0) << loop;
    without << H(0);
    // Both pictures are given wires 0 and 1, so q_1, which only the loop uses, appears in both and
    // cannot make them differ.
    EXPECT_EQ(prog_picture(with_loop, {0, 1}), prog_picture(without, {0, 1}));
}

TEST(DrawPicture, TimeSequenceColumn) {
    DrawPicture picture(QProg(), {{"all", 1}}, 0);
    std::vector<size_t> qubits{0, 1}, cbits;
    picture.init(qubits, cbits);
    picture.append_time_sequence_line();
    // The first wire's top row carries the number 0 over the mark. The column counts in the wire
    // length, 10 + 1, although the piece itself reports length 0.
    EXPECT_EQ(picture.quantum_wires().at(0).back()->getTopLine(), blanks(10) + "0");
    EXPECT_EQ(picture.quantum_wires().at(0).back()->getMidLine(), "q_0:  |0>─:");
    EXPECT_EQ(picture.quantum_wires().at(1).back()->getMidLine(), "q_1:  |0>─:");
    EXPECT_EQ(picture.quantum_wires().at(1).back()->getWireLength(), 11);
}

TEST(DrawPicture, UsedQubitsCollector) {
    std::vector<size_t> used;
    GetUsedQubits collect(used);
    QProgOperation gate = CNOT(0, 1).control({4});
    QProgOperation measure = QMeasure(3, 0);
    collect.handle_work(GATE_NODE, gate);
    collect.handle_work(MEASURE_NODE, measure);
    // The collector neither sorts nor drops repeats: control qubit 4 appears before and after the
    // gate's own qubits 0 and 1. Where order or repeats matter, the list has to be treated later,
    // as init does with its qubits.
    EXPECT_EQ(used, (std::vector<size_t>{4, 0, 1, 4, 3}));
}

TEST(PictureFile, EachNameHasItsOwnFile) {
    QCircuit circuit;
    circuit << H(0);
    const std::string first = temp_path("first.txt");
    const std::string second = temp_path("second.txt");
    const std::string picture = draw_text_picture(circuit, false, 0, first);
    draw_text_picture(circuit, false, 0, first);
    draw_text_picture(circuit, false, 0, second);
    // The separator stands in front of each picture after the first, so two pictures have one
    // between them, numbered 0. Reading the file here also needs each write to have reached it
    // before the call returned.
    EXPECT_EQ(read_file(first), picture + "\n" +
                                    "\n\n\n//-----------------------  QCircuit_0 END -----------------------\n\n\n" +
                                    picture + "\n");
    EXPECT_EQ(read_file(second), picture + "\n");
    // Another spelling of the same path continues the same file.
    const std::filesystem::path p(first);
    // Puts "/./" into the path, a different string for the same file. It must find the existing
    // entry and go on with number 1, not start again at 0.
    draw_text_picture(circuit, false, 0, (p.parent_path() / "." / p.filename()).string());
    const std::string text = read_file(first);
    EXPECT_NE(text.find("QCircuit_1 END"), std::string::npos);
    EXPECT_EQ(read_file(second), picture + "\n");
    std::filesystem::remove(first);
    std::filesystem::remove(second);
}

TEST(PictureFile, UnopenableFileReportsEachPicture) {
    // The directory is never created, and opening a file for writing does not create it, so the
    // open fails.
    const std::string path = temp_path("no_such_dir") + "/picture.txt";
    QCircuit circuit;
    circuit << H(0);
    testing::internal::CaptureStderr();
    const std::string text = draw_text_picture(circuit, false, 0, path);
    draw_text_picture(circuit, false, 0, path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, draw_text_picture(circuit, false, 0));
    const std::string line = "write Can NOT open the output file: " + path + "\n";
    const size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("DrawText.cpp "), 0u) << err;
    // The search resumes behind the start of the first hit: the second drawing must report again,
    // even though the name is already known.
    EXPECT_NE(err.find(line, at + 1), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PictureFile, ConcurrentPicturesStayWhole) {
    const std::string path = temp_path("threads.txt");
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    std::vector<std::string> pictures;
    // Thread t gets t + 1 gates on qubit t, so the four pictures all differ and can be counted
    // apart later. They are made before the threads start, so the threads only write.
    for (int t = 0; t < kThreads; ++t) {
        QCircuit circuit;
        for (int i = 0; i <= t; ++i) circuit << H(static_cast<size_t>(t));
        pictures.push_back(draw_text_picture(circuit, false, 0));
    }
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run; what is captured
    // by reference outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Looks the writer up for each picture, so the threads compete for the lookup as well
            // as for the write.
            for (int i = 0; i < kEach; ++i) WriteQCircuitTextFile::get_instance(path).write(pictures[t]);
        });
    for (auto& thread : threads) thread.join();

    // Cut the file at its separators: they count 0, 1, ... in file order and
    // every piece between them is one whole picture.
    std::string text = read_file(path);
    std::multiset<std::string> seen;
    // The separator searched for carries k, so a number missing or out of order ends the loop
    // early and the remaining text counts as one piece. When nothing is found, substr gets npos
    // and takes all that is left, which is the last picture.
    for (int k = 0;; ++k) {
        const std::string separator =
            "\n\n\n//-----------------------  QCircuit_" + std::to_string(k) + " END -----------------------\n\n\n";
        const size_t at = text.find(separator);
        seen.insert(text.substr(0, at));
        if (at == std::string::npos) break;
        text = text.substr(at + separator.size());
    }
    // 4 threads with 20 pictures each give 80 pieces, cut by 79 separators.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
    for (const auto& picture : pictures) EXPECT_EQ(seen.count(picture + "\n"), static_cast<size_t>(kEach));
    std::filesystem::remove(path);
}
