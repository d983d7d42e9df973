// Pieces and wires of text circuit pictures, against rows written out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Visualization/DrawBox.h"
#include "Visualization/Wire.h"

using namespace Veltra3;

namespace {

// The length is kept apart from the rows because the two need not agree: the time sequence piece
// fills one column but reports 0.
struct Rows {
    std::string top, mid, bot;
    int len;
};

Rows rows_of(const DrawBox& piece) {
    return {piece.getTopStr(), piece.getMidStr(), piece.getBotStr(), piece.getLen()};
}

// Uses EXPECT, so a wrong piece reports all its bad rows at once and the loop over the table goes
// on; `what` names the case, since the failing line is the same for each.
void expect_rows(const DrawBox& piece, const Rows& want, const std::string& what) {
    const Rows got = rows_of(piece);
    EXPECT_EQ(got.top, want.top) << what;
    EXPECT_EQ(got.mid, want.mid) << what;
    EXPECT_EQ(got.bot, want.bot) << what;
    EXPECT_EQ(got.len, want.len) << what;
}

}  // namespace

// The number carries the text's bytes, with the first one in the highest bits. Zero bytes are
// skipped wherever they stand, so 0x410042 gives "AB" and 0 gives an empty text.
TEST(DrawBox, Utf8FromNumber) {
    EXPECT_EQ(ulongToUtf8(0), "");
    EXPECT_EQ(ulongToUtf8(42), "*");
    // 14849152 is 0xE29480, and E2 94 80 are the three UTF-8 bytes of this character.
    EXPECT_EQ(ulongToUtf8(14849152), "─");
    EXPECT_EQ(ulongToUtf8(0x410042), "AB");
    EXPECT_EQ(ulongToUtf8(0xE295AB), "╫");
    EXPECT_EQ(ulongToUtf8(0x4142434445464748ULL), "ABCDEFGH");
    // Columns are counted by character: the bracket takes three bytes, so the text has 8 bytes but
    // 6 columns.
    EXPECT_EQ(utf8_columns("┤0 QIF"), 6);
}

// Every piece as built, and after connecting it above and below.
TEST(DrawBox, PiecesAndConnectors) {
    // Holds a factory rather than a piece: the checks change the piece, and the base class pointer
    // lets pieces of different types share one table.
    struct Case {
        std::string what;
        std::function<std::unique_ptr<DrawBox>()> make;
        // Three states of one object in the order the loop reaches them. Three equal entries state
        // that connecting leaves that piece as it is.
        Rows built, top_connected, both_connected;
    };
    // In a named box the connector sits in column length / 2, counted from 0: RX has length 4 and
    // its mark in column 2, CNOT length 6 and column 3. The parts of a box over several wires are
    // as wide as the name plus 6, so RZ gives 8 and SWAP 10, and the position number uses up
    // blanks inside that width.
    const std::vector<Case> cases = {
        {"measure from", [] { return std::make_unique<MeasureFrom>(); },
         {" ┌─┐", "─┤M├", " └╥┘", 4}, {" ┌─┐", "─┤M├", " └╥┘", 4}, {" ┌─┐", "─┤M├", " └╥┘", 4}},
        {"measure to bit 3", [] { return std::make_unique<MeasureTo>(" 3"); },
         {"  ", "╩═", " 3", 2}, {"  ", "╩═", " 3", 2}, {"  ", "╩═", " 3", 2}},
        // A label shorter than the field is padded, so every row is as wide.
        {"measure to a one-character label", [] { return std::make_unique<MeasureTo>("7"); },
         {"  ", "╩═", "7 ", 2}, {"  ", "╩═", "7 ", 2}, {"  ", "╩═", "7 ", 2}},
        {"measure to bit 8035", [] { return std::make_unique<MeasureTo>("8035"); },
         {"    ", "╩═══", "8035", 4}, {"    ", "╩═══", "8035", 4}, {"    ", "╩═══", "8035", 4}},
        {"measure line", [] { return std::make_unique<MeasureLine>("╫"); },
         {"║", "╫", "║", 1}, {"║", "╫", "║", 1}, {"║", "╫", "║", 1}},
        {"swap from", [] { return std::make_unique<SwapFrom>(); },
         {" ", "X", "│", 1}, {"│", "X", "│", 1}, {"│", "X", "│", 1}},
        {"swap to", [] { return std::make_unique<SwapTo>(); },
         {"│", "X", " ", 1}, {"│", "X", " ", 1}, {"│", "X", "│", 1}},
        {"control dot", [] { return std::make_unique<ControlQuBit>(); },
         {"  ", "*─", "  ", 2}, {"│ ", "*─", "  ", 2}, {"│ ", "*─", "│ ", 2}},
        {"control line", [] { return std::make_unique<ControlLine>(); },
         {"│", "┼", "│", 1}, {"│", "┼", "│", 1}, {"│", "┼", "│", 1}},
        {"barrier", [] { return std::make_unique<BarrierLine>(); },
         {"!", "!", "!", 1}, {"!", "!", "!", 1}, {"!", "!", "!", 1}},
        {"barrier bridge", [] { return std::make_unique<BarrierBridgeLine>(); },
         {" ", " ", " ", 1}, {" ", " ", " ", 1}, {" ", " ", " ", 1}},
        {"layer", [] { return std::make_unique<LayerLine>(); },
         {" ", " ", " ", 1}, {" ", " ", " ", 1}, {" ", " ", " ", 1}},
        {"wrap", [] { return std::make_unique<WrapLine>(); },
         {">", ">", ">", 1}, {">", ">", ">", 1}, {">", ">", ">", 1}},
        {"time sequence", [] { return std::make_unique<TimeSequenceLine>(); },
         {":", ":", ":", 0}, {":", ":", ":", 0}, {":", ":", ":", 0}},
        {"box H", [] { return std::make_unique<BoxOnQuWire>("H"); },
         {"┌─┐", "┤H├", "└─┘", 3}, {"┌┴┐", "┤H├", "└─┘", 3}, {"┌┴┐", "┤H├", "└┬┘", 3}},
        {"box RX", [] { return std::make_unique<BoxOnQuWire>("RX"); },
         {"┌──┐", "┤RX├", "└──┘", 4}, {"┌─┴┐", "┤RX├", "└──┘", 4}, {"┌─┴┐", "┤RX├", "└─┬┘", 4}},
        {"box CNOT", [] { return std::make_unique<BoxOnQuWire>("CNOT"); },
         {"┌────┐", "┤CNOT├", "└────┘", 6}, {"┌──┴─┐", "┤CNOT├", "└────┘", 6}, {"┌──┴─┐", "┤CNOT├", "└──┬─┘", 6}},
        // The connector lands on the right-hand corner.
        {"box without name", [] { return std::make_unique<BoxOnQuWire>(""); },
         {"┌┐", "┤├", "└┘", 2}, {"┌┴", "┤├", "└┘", 2}, {"┌┴", "┤├", "└┬", 2}},
        // One border column per code point, whatever its bytes.
        {"box with two-byte name", [] { return std::make_unique<BoxOnQuWire>("é"); },
         {"┌─┐", "┤é├", "└─┘", 3}, {"┌┴┐", "┤é├", "└─┘", 3}, {"┌┴┐", "┤é├", "└┬┘", 3}},
        {"box with three-byte name", [] { return std::make_unique<BoxOnQuWire>("θ→"); },
         {"┌──┐", "┤θ→├", "└──┘", 4}, {"┌─┴┐", "┤θ→├", "└──┘", 4}, {"┌─┴┐", "┤θ→├", "└─┬┘", 4}},
        {"top part", [] { return std::make_unique<BoxMoreTopWire>("SWAP", "0"); },
         {"┌────────┐", "┤0       ├", "│        │", 10}, {"┌────────┐", "┤0       ├", "│        │", 10},
         {"┌────────┐", "┤0       ├", "│        │", 10}},
        {"centre part, even span", [] { return std::make_unique<BoxMoreMidTWire>("RZ", " "); },
         {"│  RZ  │", "┤      ├", "│      │", 8}, {"│  RZ  │", "┤      ├", "│      │", 8},
         {"│  RZ  │", "┤      ├", "│      │", 8}},
        {"centre part, odd span", [] { return std::make_unique<BoxMoreMidWire>("RZ", "1"); },
         {"│      │", "┤1 RZ  ├", "│      │", 8}, {"│      │", "┤1 RZ  ├", "│      │", 8},
         {"│      │", "┤1 RZ  ├", "│      │", 8}},
        {"inner part", [] { return std::make_unique<BoxMoreMidBWire>("RZ", "2"); },
         {"│      │", "┤2     ├", "│      │", 8}, {"│      │", "┤2     ├", "│      │", 8},
         {"│      │", "┤2     ├", "│      │", 8}},
        {"bottom part", [] { return std::make_unique<BoxMoreBotWire>("RZ", "1"); },
         {"│  RZ  │", "┤1     ├", "└──────┘", 8}, {"│  RZ  │", "┤1     ├", "└──────┘", 8},
         {"│  RZ  │", "┤1     ├", "└──────┘", 8}},
        {"oracle bottom part", [] { return std::make_unique<BoxMoreOraBotWire>("RZ", " "); },
         {"│      │", "┤      ├", "└──────┘", 8}, {"│      │", "┤      ├", "└──────┘", 8},
         {"│      │", "┤      ├", "└──────┘", 8}},
        // Two-digit positions take their column from the blanks, keeping the box aligned.
        {"inner part, position 10", [] { return std::make_unique<BoxMoreMidBWire>("RZ", "10"); },
         {"│      │", "┤10    ├", "│      │", 8}, {"│      │", "┤10    ├", "│      │", 8},
         {"│      │", "┤10    ├", "│      │", 8}},
        {"centre part, position 12", [] { return std::make_unique<BoxMoreMidWire>("RZ", "12"); },
         {"│      │", "┤12 RZ ├", "│      │", 8}, {"│      │", "┤12 RZ ├", "│      │", 8},
         {"│      │", "┤12 RZ ├", "│      │", 8}},
    };
    for (const auto& c : cases) {
        auto piece = c.make();
        expect_rows(*piece, c.built, c.what + ", built");
        piece->set_top_connected();
        piece->set_top_connected();  // a second call changes nothing
        expect_rows(*piece, c.top_connected, c.what + ", top connected");
        piece->set_bot_connected();
        expect_rows(*piece, c.both_connected, c.what + ", both connected");
    }
}

// The table connects the top first, so a dot connected only downwards is checked here: its top row
// must stay blank.
TEST(DrawBox, ControlDotBottomOnlyAndCircuitControl) {
    ControlQuBit dot;
    dot.set_bot_connected();
    EXPECT_EQ(dot.getTopStr(), "  ");
    EXPECT_EQ(dot.getBotStr(), "│ ");
    dot.set_to_circuit_control();
    EXPECT_EQ(dot.getMidStr(), "*─");
}

TEST(DrawBox, SetStrWritesBytesAndChecksRange) {
    BoxOnWire box("┌──┐", "┤  ├", "└──┘", "─");
    // The length is not taken from the rows given; it stays 0 until setLen is called.
    EXPECT_EQ(box.getLen(), 0);
    box.setLen(4);
    EXPECT_EQ(box.getLen(), 4);
    std::string row = "┌──┐";
    // The new character has as many bytes as the one it replaces, three, so the rest of the row
    // stays in place and the row remains valid UTF-8.
    box.setStr(row, 1, "┬");
    EXPECT_EQ(row, "┌┬─┐");
    // Text running past the end throws after writing what fitted.
    std::string short_row = "ab";
    EXPECT_THROW(box.setStr(short_row, 0, "xyz"), std::out_of_range);
    EXPECT_EQ(short_row, "xy");
}

// append returns the requested column plus the piece's length, which is the wire's new end only
// when the wire had not yet passed that column. Code that needs the real end has to ask
// getWireLength.
TEST(Wire, AppendPadsToColumnOrFollowsEnd) {
    QuantumWire wire;
    // Ten is the label's width in columns; in bytes it is 12.
    wire.setName("q_0:  |0>─", 10);
    EXPECT_EQ(wire.getTopLine(), std::string(10, ' '));
    EXPECT_EQ(wire.getMidLine(), "q_0:  |0>─");
    EXPECT_EQ(wire.getBotLine(), std::string(10, ' '));
    EXPECT_EQ(wire.getWireLength(), 10);

    QuantumWire late = wire;
    // Column 13 lies beyond the end at 10, so three columns are filled first, with line in the
    // middle row and blanks in the others; 13 + 3 gives 16.
    EXPECT_EQ(late.append(BoxOnQuWire("H"), 13), 16);
    EXPECT_EQ(late.getWireLength(), 16);
    EXPECT_EQ(late.getTopLine(), std::string(13, ' ') + "┌─┐");
    EXPECT_EQ(late.getMidLine(), "q_0:  |0>────┤H├");
    EXPECT_EQ(late.getBotLine(), std::string(13, ' ') + "└─┘");

    QuantumWire early = wire;
    // Column 5 is already taken, so the box goes at the end and nothing is overwritten: the wire
    // grows to 10 + 3 = 13 while the call returns 5 + 3 = 8.
    EXPECT_EQ(early.append(BoxOnQuWire("H"), 5), 8);
    EXPECT_EQ(early.getWireLength(), 13);
    EXPECT_EQ(early.getMidLine(), "q_0:  |0>─┤H├");
}

TEST(Wire, FillDrawAndMergedFlag) {
    ClassWire wire;
    wire.setName(" c :   / ═", 10);
    wire.updateWireLen(10);
    EXPECT_EQ(wire.getMidLine(), " c :   / ═");
    // Two columns are missing to 12, so the middle row gains two characters of classical line and
    // the other rows two blanks.
    wire.updateWireLen(12);
    EXPECT_EQ(wire.getMidLine(), " c :   / ═══");
    EXPECT_EQ(wire.getTopLine(), std::string(12, ' '));
    // A smaller length lowers the count only.
    wire.updateWireLen(11);
    EXPECT_EQ(wire.getWireLength(), 11);
    EXPECT_EQ(wire.getMidLine(), " c :   / ═══");

    // The wire's count is 11 here, yet the expected rows have all 12 columns: draw writes out the
    // stored rows without cutting them to the count.
    const std::string three = std::string(12, ' ') + "\n" + " c :   / ═══\n" + std::string(12, ' ') + "\n";
    EXPECT_EQ(wire.draw(), three);
    EXPECT_EQ(wire.draw(), three);  // drawing leaves the rows alone
    wire.setMergedFlag(true);
    EXPECT_EQ(wire.draw(), std::string(12, ' ') + "\n" + " c :   / ═══\n");
}

// A bit label narrower than its field leaves no row short: the label after
// it stays under its own '╩'.
TEST(Wire, ShortBitLabelKeepsLaterLabelsInTheirColumns) {
    ClassWire wire;
    wire.setName(" c :   / ═", 10);
    // One column of line fills the gap from 10 to 11, then the label's two-column field ends at
    // 13. The second label likewise starts at 14 and ends at 16.
    EXPECT_EQ(wire.append(MeasureTo("3"), 11), 13);
    EXPECT_EQ(wire.append(MeasureTo(" 5"), 14), 16);
    EXPECT_EQ(wire.getMidLine(), " c :   / ══╩══╩═");
    EXPECT_EQ(wire.getBotLine(), std::string(11, ' ') + "3   5");
    // Counts columns, not bytes, since line characters take three bytes and size() would differ
    // between rows of the same width.
    for (const std::string* row : {&wire.getTopLine(), &wire.getMidLine(), &wire.getBotLine()})
        EXPECT_EQ(utf8_columns(*row), wire.getWireLength()) << *row;
}
