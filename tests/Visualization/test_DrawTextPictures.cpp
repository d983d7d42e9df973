// Pictures read back from what they show (picture_cases::read_back) over
// seeded random circuits and programs, the layouts of wide labels, wrapped
// lines, wide bit numbers and barriers beside boxes, branches and their
// brackets, names of any bytes, and pictures without branches kept byte for
// byte.
//
// Longer runs by hand: VELTRA_PICTURE_CASES=<count> sets the number of
// random cases read back; VELTRA_PICTURE_BASE=<file> compares the pictures
// of the fitting cases named in the file ("seed fingerprint flag" per line,
// flag 0 for a picture that read right) with the fingerprints it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "FittingPictures.h"
#include "PictureCases.h"
#include "PictureReader.h"
#include "WidePictures.h"

using namespace Veltra3;
using namespace picture_cases;

namespace {

size_t case_count(size_t fallback) {
    const char* text = std::getenv("VELTRA_PICTURE_CASES");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

const Shape kWide{true, true, true};
const Shape kFitting{false, false, true};
const Shape kBranches{true, true, true, true};

Op op(Look look, std::string text, size_t box, std::vector<size_t> marks) {
    Op o;
    o.look = look;
    o.text = std::move(text);
    o.box = box;
    o.marks = marks;
    o.qubits = marks;
    return o;
}

Op measure(size_t qubit, size_t bit) {
    Op o;
    o.look = Look::Measure;
    o.qubit = qubit;
    o.bit = bit;
    o.qubits = {qubit};
    return o;
}

Op span(std::string text, std::vector<size_t> targets) {
    Op o = op(Look::Span, std::move(text), 0, targets);
    o.targets = targets;
    return o;
}

// A branch of one body under the condition on bit `bit`.
QProg one_body_branch(const QProg& body, size_t bit) {
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({bit}));
    std::get<QProg>(branch.operation_list[0]) = body;
    branch.invalidate_caches();
    branch.finished_branch();
    return branch;
}

// What such a branch on `qubits` shows: its brackets around its body's
// operations.
std::vector<Op> with_brackets(std::vector<Op> body, std::vector<size_t> qubits, size_t bit) {
    Op open = op(Look::Open, "QIF", 0, qubits);
    open.condition = std::to_string(bit) + ":All 0b1";
    body.insert(body.begin(), open);
    body.push_back(op(Look::Close, "", 0, qubits));
    return body;
}

}  // namespace

TEST(DrawTextPictures, ReadBackFromWhatTheyShow) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    const size_t count = case_count(400);
    for (std::uint64_t seed = 1; seed <= count; ++seed) {
        // Every fourth case with the narrow labels and bit numbers of most
        // pictures, every fourth a program with branches.
        const Case c = random_case(seed, seed % 4 == 0 ? kFitting : seed % 4 == 2 ? kBranches : kWide);
        const std::string text = draw(c);
        ASSERT_EQ(read_back(text, c), "") << "seed " << seed << "\n" << text;
        // The layered drawing of copies shows the same picture.
        if (seed % 8 == 1) ASSERT_EQ(draw_layered(c), text) << "seed " << seed;
    }
}

// Nested branches with operations of every kind before, inside and after
// them: every element stands on its side of each bracket that covers its
// wires, no bracket border is merged with a neighbour, measurements and
// conditions arrive on the classical wire in program order; the layered
// drawing of the flattened program shows the same picture.
TEST(DrawTextPictures, BranchesKeepEveryElementOnItsSide) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    const size_t count = case_count(300);
    for (std::uint64_t seed = 1; seed <= count; ++seed) {
        const Case c = random_branch_case(seed);
        const std::string text = draw(c);
        ASSERT_EQ(read_back(text, c), "") << "seed " << seed << "\n" << text;
        ASSERT_EQ(draw_layered(c), text) << "seed " << seed;
    }
}

// An element after a branch on a wire between the branch's qubits stands
// right of its closing bracket, and one before it left of its opening one:
// a gate, a measurement, a control dot, a swap's end, a barrier mark and
// another branch's bracket; a measurement arrives on the classical wire on
// its side of the branch's condition, and the condition's line crosses a
// branch further below on its side of that branch's brackets.
TEST(DrawTextPictures, ElementsBesideABranchStandOutsideItsBrackets) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    QProg body;
    body << H(0) << H(2);
    const QProg branch = one_body_branch(body, 0);
    const std::vector<Op> branch_ops = with_brackets({op(Look::Box, "H", 0, {0}), op(Look::Box, "H", 2, {2})}, {0, 2}, 0);

    Case x_after;
    x_after.program = true;
    x_after.prog << branch << X(1);
    x_after.ops = branch_ops;
    x_after.ops.push_back(op(Look::Box, "X", 1, {1}));
    const std::string picture = "\n"
                                "          ┌──────────  ┌─┐ ───────┐     \n"
                                "q_0:  |0>─┤0 QIF     ─ ┤H├  QENDIF├ ─── \n"
                                "          ┤            └─┘        ├ ┌─┐ \n"
                                "q_1:  |0>─┤          ─ ───        ├ ┤X├ \n"
                                "          ┤            ┌─┐        ├ └─┘ \n"
                                "q_2:  |0>─┤2         ─ ┤H├        ├ ─── \n"
                                "          └╥─────────  └─┘ ───────┘     \n"
                                " c :   / ══╩═══════════════════════════\n"
                                "           0:All 0b1                   \n"
                                "\n";
    EXPECT_EQ(draw(x_after), picture);
    EXPECT_EQ(read_back(picture, x_after), "");

    QProg other_body;
    other_body << Z(1);
    QProg long_body;
    long_body << H(5) << H(5) << H(5);
    std::vector<Op> long_branch_ops = with_brackets(
        {op(Look::Box, "H", 5, {5}), op(Look::Box, "H", 5, {5}), op(Look::Box, "H", 5, {5})}, {5}, 1);
    long_branch_ops.insert(long_branch_ops.begin(),
                           {op(Look::Box, "H", 3, {3}), op(Look::Box, "H", 4, {4}), op(Look::Box, "H", 6, {6})});
    Op swap = op(Look::Swap, "SWAP", 0, {1, 3});
    swap.targets = {1, 3};
    const struct {
        const char* what;
        QProg prog;
        std::vector<Op> ops;
    } elements[] = {
        {"a gate", QProg() << X(1), {op(Look::Box, "X", 1, {1})}},
        {"a measurement", QProg() << QMeasure(1, 1), {measure(1, 1)}},
        {"a control dot", QProg() << CNOT(1, 3), {op(Look::Box, "CNOT", 3, {1, 3})}},
        {"a swap's end", QProg() << SWAP(1, 3), {swap}},
        {"a barrier mark", QProg() << BARRIER({1}), {op(Look::Barrier, "BARRIER", 1, {1})}},
        {"another branch", QProg() << one_body_branch(other_body, 1),
         with_brackets({op(Look::Box, "Z", 1, {1})}, {1}, 1)},
        // Below the bracket, but its bit is the one the condition reads.
        {"a measurement of the condition's bit", QProg() << H(4) << X(4) << QMeasure(4, 0) << Z(3),
         {op(Look::Box, "H", 4, {4}), op(Look::Box, "X", 4, {4}), measure(4, 0), op(Look::Box, "Z", 3, {3})}},
        // Two wires below the bracket, its body longer than anything above:
        // the later condition's line, which crosses it, passes after its
        // closing bracket.
        {"a branch the condition's line crosses", QProg() << H(3) << H(4) << H(6) << one_body_branch(long_body, 1),
         long_branch_ops},
    };
    for (const auto& e : elements)
        for (const bool after : {true, false}) {
            Case c;
            c.program = true;
            c.prog << (after ? branch : e.prog) << (after ? e.prog : branch);
            c.ops = after ? branch_ops : e.ops;
            const std::vector<Op>& rest = after ? e.ops : branch_ops;
            c.ops.insert(c.ops.end(), rest.begin(), rest.end());
            const std::string text = draw(c);
            EXPECT_EQ(read_back(text, c), "") << e.what << (after ? " after" : " before") << " the branch:\n" << text;
            EXPECT_EQ(draw_layered(c), text) << e.what;
        }
}

// Names and labels take one column per code point, whatever their bytes:
// boxes whole, every row as wide, control dots on their lines.
TEST(DrawTextPictures, NamesOfAnyBytesKeepTheirBoxesWhole) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    for (const std::string name : {"Ü", "θgate", "→", "é→θ"}) {
        Case c;
        c.program = true;
        c.ops = {op(Look::Box, name, 1, {1, 0, 3}), op(Look::Box, name, 2, {2, 0}), span(name, {0, 2}),
                 span(name, {3, 0, 1})};
        DrawPicture picture(QProg(), DrawPicture::Layers{}, {{"all", 1}}, 0);
        std::vector<size_t> qubits{0, 1, 2, 3};
        picture.init(qubits, qubits);
        const auto layer_done = [&] {
            picture.updateTextPicLen();
            picture.append_layer_line();
        };
        picture.append_single_gate(name, {1}, {0, 3});
        layer_done();
        picture.append_ctrl_gate(name, 2, {0}, {});
        layer_done();
        picture.append_double_gate(name, {0, 2});
        layer_done();
        picture.append_oracle_gate(name, {3, 0, 1});
        layer_done();
        picture.draw_by_layer();
        const std::string text = picture.present("");
        EXPECT_EQ(read_back(text, c), "") << name << ":\n" << text;

        // A named circuit kept whole in a program.
        Case kept;
        kept.program = true;
        QCircuit named;
        named << CNOT(0, 5);
        named.name = name;
        kept.prog << H(5) << named << QMeasure(0, 3);
        kept.ops = {op(Look::Box, "H", 5, {5}), span(name, {0, 5}), measure(0, 3)};
        DrawPicture whole(kept.prog, {}, 0);
        std::vector<size_t> kept_qubits{0, 5};
        whole.init(kept_qubits, kept_qubits);
        whole.draw_by_layer();
        const std::string kept_text = whole.present("");
        EXPECT_EQ(read_back(kept_text, kept), "") << name << ":\n" << kept_text;
    }
}

// The reader is no rubber stamp: each fault a picture once had, put into a
// right picture, is reported.
TEST(DrawTextPictures, ReadingFindsWrongPictures) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    Case c;
    c.program = true;
    c.line_width = 30;
    const size_t wide = 12345678;
    c.prog << H(3) << CNOT(3, wide) << QMeasure(wide, 100) << BARRIER({3}) << QMeasure(3, 7);
    c.ops = {op(Look::Box, "H", 3, {3}), op(Look::Box, "CNOT", wide, {3, wide}), measure(wide, 100),
             op(Look::Barrier, "BARRIER", 3, {3}), measure(3, 7)};
    for (int i = 0; i < 4; ++i) {
        c.prog << X(wide);
        c.ops.push_back(op(Look::Box, "X", wide, {wide}));
    }
    const std::string right = draw(c);
    ASSERT_EQ(read_back(right, c), "") << right;
    ASSERT_NE(right.find(">\n"), std::string::npos) << "the picture should wrap:\n" << right;

    const auto replaced_in = [](std::string text, const std::string& from, const std::string& to, size_t nth) {
        size_t at = text.find(from);
        for (size_t i = 0; i < nth && at != std::string::npos; ++i) at = text.find(from, at + 1);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const auto replaced = [&](const std::string& from, const std::string& to, size_t nth = 0) {
        return replaced_in(right, from, to, nth);
    };
    const struct {
        const char* what;
        std::string text;
    } wrong[] = {
        {"two marks merged to '@'", replaced("┌─┐", "┌─@")},
        {"a character cut", replaced("┌─┐", "┌─\xE2\x94")},
        {"a continued line with nine bytes of a label", replaced("q_12345678:|0>", "q_1234567", 1)},
        {"a bit number moved off its measurement", replaced("100", " 100")},
        {"a control line broken", replaced("┴", "─")},
        {"a box without its corner", replaced("└─┘", "──┘")},
        {"a box one column off", replaced("┤X├", "─┤X")},
        {"a measurement crossing missing", replaced("╫", "─")},
        {"marks out of order", replaced("┤H├", "┤X├")},
    };
    for (const auto& w : wrong) EXPECT_NE(read_back(w.text, c), "") << w.what << ":\n" << w.text;

    // A branch beside a measurement, its condition's line passing after it.
    Case b;
    b.program = true;
    QProg body;
    body << H(0) << X(1);
    QProg branch = QProg::get_prog(QIF, {}, CBitConditionExpression({0}));
    std::get<QProg>(branch.operation_list[0]) = body;
    branch.invalidate_caches();
    branch.finished_branch();
    b.prog << QMeasure(2, 15) << branch;
    Op open = op(Look::Open, "QIF", 0, {0, 1});
    open.condition = "0:All 0b1";
    b.ops = {measure(2, 15), open, op(Look::Box, "H", 0, {0}), op(Look::Box, "X", 1, {1}),
             op(Look::Close, "", 0, {0, 1})};
    const std::string bracketed = draw(b);
    ASSERT_EQ(read_back(bracketed, b), "") << bracketed;
    const struct {
        const char* what;
        const char* from;
        const char* to;
    } wrong_brackets[] = {
        {"a bit number run into a condition", "15  0:All 0b1", " 150:All 0b1"},
        {"a bracket without its corner", "└╥", "─╥"},
        {"a bracket without a wire's number", "┤1 ", "┤  "},
        {"a condition's line broken", "─║─", "───"},
        {"a bracket's end one column off", "QENDIF├ ", " QENDIF├"},
        {"a bracket's border merged with a neighbour's", "└╥───", "└╥─┬─"},
    };
    for (const auto& w : wrong_brackets) {
        const std::string text = replaced_in(bracketed, w.from, w.to, 0);
        EXPECT_NE(read_back(text, b), "") << w.what << ":\n" << text;
    }
    // The same picture read as programs in another order: the measurement
    // after the branch (its bit arriving after the condition is tested) and
    // the X after the branch (drawn inside its bracket).
    Case measured_later = b;
    std::rotate(measured_later.ops.begin(), measured_later.ops.begin() + 1, measured_later.ops.end());
    EXPECT_NE(read_back(bracketed, measured_later), "");
    Case x_later = b;
    std::rotate(x_later.ops.begin() + 3, x_later.ops.begin() + 4, x_later.ops.end());
    EXPECT_NE(read_back(bracketed, x_later), "");
}

TEST(DrawTextPictures, WideLabelsBitsAndBarriersBesideBoxes) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    struct Example {
        const char* what;
        QProg prog;
        unsigned int width;
        std::string picture;
    };
    std::vector<Example> examples;
    {
        QCircuit c;
        c << H(1234567) << H(12345678) << CNOT(1234567, 12345678);
        // One column for the first layer of every wire.
        examples.push_back({"labels of two widths", QProg(c), 0,
                            "\n"
                            "               ┌─┐        \n"
                            "q_1234567: |0>─┤H├ ───*── \n"
                            "               ├─┤ ┌──┴─┐ \n"
                            "q_12345678:|0>─┤H├ ┤CNOT├ \n"
                            "               └─┘ └────┘ \n"
                            " c :        / ═══════════\n"
                            "                         \n"
                            "\n"});
    }
    {
        QProg p;
        p << QMeasure(0, 8035) << QMeasure(1, 11) << QMeasure(2, 3);
        // Each number under its own '╩'.
        examples.push_back({"bit numbers of four, two and one digits", p, 0,
                            "\n"
                            "           ┌─┐           \n"
                            "q_0:  |0>──┤M├────────── \n"
                            "           └╥┘   ┌─┐     \n"
                            "q_1:  |0>───╫────┤M├──── \n"
                            "            ║    └╥┘ ┌─┐ \n"
                            "q_2:  |0>───╫─────╫──┤M├ \n"
                            "            ║     ║  └╥┘ \n"
                            " c :   / ═══╩═════╩═══╩═\n"
                            "            8035  11   3\n"
                            "\n"});
    }
    {
        QProg p;
        p << QMeasure(8, 0) << BARRIER({15}) << U4(15, 1, 2, 3, 4).control({2}).dagger() << QMeasure(18, 1);
        // The barrier's mark below q_15 yields to the measurement's corner.
        examples.push_back({"a barrier beside a box", p, 0,
                            "\n"
                            "                        \n"
                            "q_2:  |0>───────── ──*─ \n"
                            "           ┌─┐       │  \n"
                            "q_8:  |0>──┤M├──── ──┼─ \n"
                            "           └╥┘     ┌─┴┐ \n"
                            "q_15: |0>───╫────! ┤U4├ \n"
                            "            ║  ┌─┐ └──┘ \n"
                            "q_18: |0>───╫──┤M├ ──── \n"
                            "            ║  └╥┘      \n"
                            " c :   / ═══╩═══╩══════\n"
                            "             0   1     \n"
                            "\n"});
    }
    {
        QCircuit c;
        for (int i = 0; i < 6; ++i) c << H(12345678) << X(~size_t{0});
        c << CNOT(12345678, 3);
        // Continued lines carry every label whole.
        examples.push_back({"wrapped lines of wide labels", QProg(c), 40,
                            "\n"
                            "                                           >\n"
                            "q_3:                   |0>──── ─── ─── ─── >\n"
                            "                           ┌─┐ ┌─┐ ┌─┐ ┌─┐ >\n"
                            "q_12345678:            |0>─┤H├ ┤H├ ┤H├ ┤H├ >\n"
                            "                           ├─┤ ├─┤ ├─┤ ├─┤ >\n"
                            "q_18446744073709551615:|0>─┤X├ ┤X├ ┤X├ ┤X├ >\n"
                            "                           └─┘ └─┘ └─┘ └─┘ >\n"
                            " c :                    / ════════════════\n"
                            "                                          \n"
                            "\n"
                            "                                  ┌────┐ \n"
                            "q_3:                   |0>─── ─── ┤CNOT├ \n"
                            "                          ┌─┐ ┌─┐ └──┬─┘ \n"
                            "q_12345678:            |0>┤H├ ┤H├ ───*── \n"
                            "                          ├─┤ ├─┤        \n"
                            "q_18446744073709551615:|0>┤X├ ┤X├ ────── \n"
                            "                          └─┘ └─┘        \n"
                            " c :                    / ══════════════\n"
                            "                                        \n"
                            "\n"});
    }
    for (const auto& e : examples) {
        EXPECT_EQ(draw_text_picture(e.prog, false, e.width), e.picture) << e.what;
        EXPECT_EQ(picture_cases::layered(e.prog, false, e.width), e.picture) << e.what;
    }

    // A hundred measurements into bits 100 to 199, wrapped and not: every
    // number under its own measurement.
    for (const unsigned int width : {0u, 60u}) {
        Case c;
        c.program = true;
        c.line_width = width;
        for (size_t q = 0; q < 100; ++q) {
            c.prog << QMeasure(q, 100 + q);
            Op m;
            m.look = Look::Measure;
            m.qubit = q;
            m.bit = 100 + q;
            m.qubits = {q};
            c.ops.push_back(m);
        }
        EXPECT_EQ(read_back(draw(c), c), "") << width;
    }
}

TEST(DrawTextPictures, PicturesWithoutBranchesStayByteForByte) {
    const PrintOptions restore;
    VeltraOptions::cout_options["precision"] = 8;
    const auto compare = [](std::uint64_t seed, std::uint64_t expected) {
        const std::string text = draw(random_case(seed, kFitting));
        return fingerprint(text) == expected ? std::string() : "seed " + std::to_string(seed) + " now draws\n" + text;
    };
    for (const auto& [seed, expected] : kFittingPictures) ASSERT_EQ(compare(seed, expected), "");
    for (const auto& [seed, expected] : kWidePictures) {
        const std::string text = draw(random_case(seed, kWide));
        ASSERT_EQ(fingerprint(text), expected) << "seed " << seed << " of wide labels now draws\n" << text;
    }
    const char* base = std::getenv("VELTRA_PICTURE_BASE");
    if (base == nullptr) return;
    std::ifstream in(base);
    ASSERT_TRUE(in) << base;
    size_t compared = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::uint64_t seed = 0, expected = 0;
        int flag = -1;
        fields >> seed >> std::hex >> expected >> std::dec >> flag;
        if (flag != 0) continue;
        ASSERT_EQ(compare(seed, expected), "");
        ++compared;
    }
    std::cout << compared << " pictures compared with " << base << "\n";
}
