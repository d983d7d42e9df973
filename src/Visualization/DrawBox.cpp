/*
 * Builds the pieces of a text circuit picture, where a piece consists of a top, a middle and a
 * bottom row of characters. The constructors write the rows from box characters prepared at load,
 * and the set_top_connected and set_bot_connected methods later draw in the spot where a vertical
 * line joins. Widths are counted in columns, not bytes, because a box character takes several
 * bytes. The multi-wire parts size their rows from the same name width, so parts made for one name
 * line up when stacked.
 */
#include "Visualization/DrawBox.h"

#include <algorithm>
#include <climits>

#include "Visualization/DrawTextRows.h"

namespace Veltra3 {

// Unpacks a UTF-8 sequence stored in an integer, highest byte first, and skips zero bytes.
// 0xE29480 gives the three bytes E2 94 80, the horizontal line character; 0 gives an empty string.
std::string ulongToUtf8(std::uint64_t value) {
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((value >> shift) & 0xFF);
        if (byte != 0) out.push_back(static_cast<char>(byte));
    }
    return out;
}

// Capped at INT_MAX so that the cast cannot turn a very long text into a negative width.
int utf8_columns(const std::string& text) {
    return static_cast<int>(std::min<size_t>(DrawTextRows::code_points(text), INT_MAX));
}

}  // namespace Veltra3

namespace {

using Veltra3::ulongToUtf8;
namespace Ch = Veltra3::DrawChar;

// The text of each box character, made at load: the pieces are built per
// drawn operation, and a string made on first use could be in the making
// when another thread forks.
namespace glyph_text {
// The last string, other, stays empty. It exists so that glyph has something to return a reference
// to for a code not in its list.
const std::string h = ulongToUtf8(Ch::HORIZONTAL), v = ulongToUtf8(Ch::VERTICAL),
                  dr = ulongToUtf8(Ch::DOWN_RIGHT), dl = ulongToUtf8(Ch::DOWN_LEFT),
                  ur = ulongToUtf8(Ch::UP_RIGHT), ul = ulongToUtf8(Ch::UP_LEFT),
                  vr = ulongToUtf8(Ch::VERTICAL_RIGHT), vl = ulongToUtf8(Ch::VERTICAL_LEFT),
                  dh = ulongToUtf8(Ch::DOWN_HORIZONTAL), uh = ulongToUtf8(Ch::UP_HORIZONTAL),
                  cr = ulongToUtf8(Ch::CROSS), dd = ulongToUtf8(Ch::DOWN_DOUBLE),
                  ud = ulongToUtf8(Ch::UP_DOUBLE), dv = ulongToUtf8(Ch::DOUBLE_VERTICAL),
                  dx = ulongToUtf8(Ch::DOUBLE_CROSS), d2 = ulongToUtf8(Ch::DOUBLE_HORIZONTAL),
                  other;
}  // namespace glyph_text

// Returns a reference to a string that lives as long as the program. An unlisted code gives empty
// text, not an error, so the piece just comes out narrower.
const std::string& glyph(std::uint64_t code) {
    using namespace glyph_text;
    switch (code) {
        case Ch::HORIZONTAL: return h;
        case Ch::VERTICAL: return v;
        case Ch::DOWN_RIGHT: return dr;
        case Ch::DOWN_LEFT: return dl;
        case Ch::UP_RIGHT: return ur;
        case Ch::UP_LEFT: return ul;
        case Ch::VERTICAL_RIGHT: return vr;
        case Ch::VERTICAL_LEFT: return vl;
        case Ch::DOWN_HORIZONTAL: return dh;
        case Ch::UP_HORIZONTAL: return uh;
        case Ch::CROSS: return cr;
        case Ch::DOWN_DOUBLE: return dd;
        case Ch::UP_DOUBLE: return ud;
        case Ch::DOUBLE_VERTICAL: return dv;
        case Ch::DOUBLE_CROSS: return dx;
        case Ch::DOUBLE_HORIZONTAL: return d2;
        default: return other;
    }
}

// The count is in copies, not bytes: three copies of a box character are 3 columns but 9 bytes.
std::string repeat(const std::string& s, int count) {
    std::string out;
    // Has to come before the cast below, which would turn a negative count into a huge size.
    if (count <= 0) return out;
    out.reserve(s.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) out += s;
    return out;
}

std::string blanks(int count) { return std::string(static_cast<size_t>(std::max(count, 0)), ' '); }

// Overwrites text in place at a column, taking 3 bytes per column: column 2 starts at byte 6. This
// holds only where all characters before that column take three bytes, as in a box border. A
// three-byte text keeps the row's width, and at() throws if the write would run past the end.
void write_bytes(std::string& row, int column, const std::string& text) {
    const size_t start = 3 * static_cast<size_t>(column);
    for (size_t i = 0; i < text.size(); ++i) row.at(start + i) = text[i];
}

// Multi-wire box rows for a name of n columns: B is the border, the middle
// row "┤" label S(n + 3) "├" with the label's extra characters taken from
// the blanks.
struct PartRows {
    // Columns of the name. The space between the two sides is n + 4 columns, so a part is n + 6
    // wide.
    int n;
    int label_len;
    std::string border() const { return repeat(glyph(Ch::HORIZONTAL), n + 4); }
    std::string side_blank() const { return glyph(Ch::VERTICAL) + blanks(n + 4) + glyph(Ch::VERTICAL); }
    // Two blanks on either side of the name give 2 + n + 2 = n + 4, the same inner width as the
    // border.
    std::string side_name(const std::string& name) const {
        return glyph(Ch::VERTICAL) + blanks(2) + name + blanks(2) + glyph(Ch::VERTICAL);
    }
    // The blanks make up the rest of the inner width. With n = 5 and a one-column label, 8 blanks
    // follow and the total is 9 = n + 4.
    std::string mid_label(const char* label) const {
        return glyph(Ch::VERTICAL_LEFT) + label + blanks(n + 4 - label_len) + glyph(Ch::VERTICAL_RIGHT);
    }
};

// A name's width in columns, refused beyond what a picture line may hold.
int name_width(const std::string& name) { return Veltra3::DrawTextRows::text_columns(name, "a box name"); }
int label_width(const char* label) { return Veltra3::DrawTextRows::text_columns(label, "a box label"); }

PartRows rows_for(const std::string& name, const char* label) { return PartRows{name_width(name), label_width(label)}; }

}  // namespace

// The DOWN_DOUBLE character stands in column 2, counted from 0, right below the M, so the double
// line going down leaves from the middle of the box.
MeasureFrom::MeasureFrom()
    : DrawBox(" " + glyph(Ch::DOWN_RIGHT) + glyph(Ch::HORIZONTAL) + glyph(Ch::DOWN_LEFT),
              glyph(Ch::HORIZONTAL) + glyph(Ch::VERTICAL_LEFT) + "M" + glyph(Ch::VERTICAL_RIGHT),
              " " + glyph(Ch::UP_RIGHT) + glyph(Ch::DOWN_DOUBLE) + glyph(Ch::UP_LEFT)) {}

// The end of a measurement line with the bit label beneath it. The pieces start 2 columns wide,
// and the rows are then filled up to the wider of 2 and the label. A one-column label gets a blank
// added; a three-column label adds one blank on top and one more double line in the middle.
MeasureTo::MeasureTo(const std::string& label)
    : DrawBox("  ", glyph(Ch::UP_DOUBLE) + glyph(Ch::DOUBLE_HORIZONTAL), label), m_len(2) {
    const int columns = Veltra3::DrawTextRows::text_columns(label, "a bit label");
    m_len = std::max(2, columns);
    m_top_str.append(static_cast<size_t>(m_len - 2), ' ');
    m_mid_str += repeat(glyph(Ch::DOUBLE_HORIZONTAL), m_len - 2);
    m_bot_str.append(static_cast<size_t>(m_len - columns), ' ');
}

MeasureLine::MeasureLine(const std::string& mid)
    : DrawBox(glyph(Ch::DOUBLE_VERTICAL), mid, glyph(Ch::DOUBLE_VERTICAL)) {}

// The end of a swap whose line leaves downwards. The top row stays blank until set_top_connected
// joins a line from above.
SwapFrom::SwapFrom() : DrawBox(" ", "X", glyph(Ch::VERTICAL)) {}
void SwapFrom::set_top_connected() { m_top_str = glyph(Ch::VERTICAL); }
void SwapFrom::set_bot_connected() { m_bot_str = glyph(Ch::VERTICAL); }

// The mirror image of SwapFrom: the line arrives from above and the bottom row is open until it is
// connected.
SwapTo::SwapTo() : DrawBox(glyph(Ch::VERTICAL), "X", " ") {}
void SwapTo::set_top_connected() { m_top_str = glyph(Ch::VERTICAL); }
void SwapTo::set_bot_connected() { m_bot_str = glyph(Ch::VERTICAL); }

ControlQuBit::ControlQuBit() : DrawBox("  ", "*" + glyph(Ch::HORIZONTAL), "  ") {}
// The trailing blank keeps the row two columns wide, like the middle row with its star and wire.
void ControlQuBit::set_top_connected() { m_top_str = glyph(Ch::VERTICAL) + " "; }
void ControlQuBit::set_bot_connected() { m_bot_str = glyph(Ch::VERTICAL) + " "; }
void ControlQuBit::set_to_circuit_control() { m_mid_str = "*" + glyph(Ch::HORIZONTAL); }

// A vertical line crossing a wire it doesn't act on, hence the CROSS character in the middle row.
ControlLine::ControlLine() : DrawBox(glyph(Ch::VERTICAL), glyph(Ch::CROSS), glyph(Ch::VERTICAL)) {}

BarrierLine::BarrierLine() : DrawBox("!", "!", "!") {}
void BarrierLine::set_top_connected() { m_top_str.assign(1, '!'); }
void BarrierLine::set_bot_connected() { m_bot_str.assign(1, '!'); }

BarrierBridgeLine::BarrierBridgeLine() : DrawBox(" ", " ", " ") {}
LayerLine::LayerLine() : DrawBox(" ", " ", " ") {}
WrapLine::WrapLine() : DrawBox(">", ">", ">") {}

TimeSequenceLine::TimeSequenceLine() : DrawBox(":", ":", ":") {}
// Replaces the three rows as given. Their widths aren't compared here, so the caller has to pass
// rows of equal width.
void TimeSequenceLine::setRows(const std::string& top, const std::string& mid, const std::string& bot) {
    m_top_str = top;
    m_mid_str = mid;
    m_bot_str = bot;
}

BoxOnWire::BoxOnWire(const std::string& top, const std::string& mid, const std::string& bot, const std::string& fill)
    : DrawBox(top, mid, bot), m_fill(fill) {}

void BoxOnWire::setStr(std::string& row, int column, const std::string& text) { write_bytes(row, column, text); }

// The base starts with empty rows because they depend on the name's width, which is counted once
// here. The name RX gives n = 2, borders of two line characters between corners and m_len = 4.
BoxOnQuWire::BoxOnQuWire(const std::string& name)
    : BoxOnWire({}, {}, {}, glyph(Ch::HORIZONTAL)),
      m_top_connector(glyph(Ch::UP_HORIZONTAL)),
      m_bot_connector(glyph(Ch::DOWN_HORIZONTAL)) {
    const int n = name_width(name);
    const std::string border = repeat(glyph(Ch::HORIZONTAL), n);
    m_top_str = glyph(Ch::DOWN_RIGHT) + border + glyph(Ch::DOWN_LEFT);
    m_mid_str = glyph(Ch::VERTICAL_LEFT) + name + glyph(Ch::VERTICAL_RIGHT);
    m_bot_str = glyph(Ch::UP_RIGHT) + border + glyph(Ch::UP_LEFT);
    m_len = n + 2;
}

// Every character of the border rows is a three-byte box character, so the
// middle column starts at byte 3 * (width / 2).
void BoxOnQuWire::set_top_connected() { setStr(m_top_str, m_len / 2, m_top_connector); }
// For m_len = 4 the connector goes to column 2, bytes 6 to 8 of the border. The middle row can't
// be written this way, since letters of a name may take one byte.
void BoxOnQuWire::set_bot_connected() { setStr(m_bot_str, m_len / 2, m_bot_connector); }

void BoxMultiWirePart::setStr(std::string& row, int column, const std::string& text) {
    write_bytes(row, column, text);
}

// Each part counts its name's and label's columns once and writes its rows.

BoxMoreTopWire::BoxMoreTopWire(const std::string& name, const char* label) : BoxTopWire({}, {}, {}, 0) {
    // The top border closes the box above, while the bottom row has sides only, as the box goes on
    // at the next wire. The name isn't drawn in this part, but its width still sets the size.
    const PartRows rows = rows_for(name, label);
    m_top_str = glyph(Ch::DOWN_RIGHT) + rows.border() + glyph(Ch::DOWN_LEFT);
    m_mid_str = rows.mid_label(label);
    m_bot_str = rows.side_blank();
    m_len = rows.n + 6;
}

// An inner part that carries the name in its top row, just above the wire, for when the name falls
// between two wires.
BoxMoreMidTWire::BoxMoreMidTWire(const std::string& name, const char* label) : BoxMidTopWire({}, {}, {}, 0) {
    const PartRows rows = rows_for(name, label);
    m_top_str = rows.side_name(name);
    m_mid_str = rows.mid_label(label);
    m_bot_str = rows.side_blank();
    m_len = rows.n + 6;
}

BoxMoreMidWire::BoxMoreMidWire(const std::string& name, const char* label) : BoxMidWire({}, {}, {}, 0) {
    const PartRows rows = rows_for(name, label);
    m_top_str = rows.side_blank();
    // Here the name shares the wire's row with the label. The blanks even out labels of up to 3
    // columns: with one column the sum is 1 + 1 + n + 2, with three it is 3 + 1 + n + 0, both n +
    // 4.
    m_mid_str = glyph(Ch::VERTICAL_LEFT) + label + " " + name + blanks(std::max(0, 3 - rows.label_len)) +
                glyph(Ch::VERTICAL_RIGHT);
    m_bot_str = m_top_str;
    m_len = rows.n + 6;
}

// An inner part without the name: sides above and below the wire, and just the label on it.
BoxMoreMidBWire::BoxMoreMidBWire(const std::string& name, const char* label) : BoxMidBotWire({}, {}, {}, 0) {
    const PartRows rows = rows_for(name, label);
    m_top_str = rows.side_blank();
    m_mid_str = rows.mid_label(label);
    m_bot_str = m_top_str;
    m_len = rows.n + 6;
}

// Closes the box with the lower border and carries the name in its top row, above the last wire.
BoxMoreBotWire::BoxMoreBotWire(const std::string& name, const char* label) : BoxBotWire({}, {}, {}, 0) {
    const PartRows rows = rows_for(name, label);
    m_top_str = rows.side_name(name);
    m_mid_str = rows.mid_label(label);
    m_bot_str = glyph(Ch::UP_RIGHT) + rows.border() + glyph(Ch::UP_LEFT);
    m_len = rows.n + 6;
}

// Closes the box as BoxMoreBotWire does, but leaves the top row blank; the name serves just to set
// the width.
BoxMoreOraBotWire::BoxMoreOraBotWire(const std::string& name, const char* label) : BoxBotOraWire({}, {}, {}, 0) {
    const PartRows rows = rows_for(name, label);
    m_top_str = rows.side_blank();
    m_mid_str = rows.mid_label(label);
    m_bot_str = glyph(Ch::UP_RIGHT) + rows.border() + glyph(Ch::UP_LEFT);
    m_len = rows.n + 6;
}
