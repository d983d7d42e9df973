#pragma once
// Pieces of a text circuit picture. A piece holds the three rows (top,
// middle, bottom) of one item drawn on a wire: a gate box, a control dot, a
// bit of vertical line, a measurement, a blank column. Rows are UTF-8; a
// box-drawing character is three bytes but one column, so `getLen` counts
// columns, never bytes. Names and labels from outside take one column per
// code point.
#include <cstdint>
#include <string>

namespace Veltra3 {

// The box-drawing characters, each named by the number its UTF-8 bytes
// form, most significant byte first (U+2500 is E2 94 80).
namespace DrawChar {
inline constexpr std::uint64_t HORIZONTAL = 0xE29480;        // ─
inline constexpr std::uint64_t VERTICAL = 0xE29482;          // │
inline constexpr std::uint64_t DOWN_RIGHT = 0xE2948C;        // ┌
inline constexpr std::uint64_t DOWN_LEFT = 0xE29490;         // ┐
inline constexpr std::uint64_t UP_RIGHT = 0xE29494;          // └
inline constexpr std::uint64_t UP_LEFT = 0xE29498;           // ┘
inline constexpr std::uint64_t VERTICAL_RIGHT = 0xE2949C;    // ├
inline constexpr std::uint64_t VERTICAL_LEFT = 0xE294A4;     // ┤
inline constexpr std::uint64_t DOWN_HORIZONTAL = 0xE294AC;   // ┬
inline constexpr std::uint64_t UP_HORIZONTAL = 0xE294B4;     // ┴
inline constexpr std::uint64_t CROSS = 0xE294BC;             // ┼
inline constexpr std::uint64_t DOUBLE_HORIZONTAL = 0xE29590; // ═
inline constexpr std::uint64_t DOUBLE_VERTICAL = 0xE29591;   // ║
inline constexpr std::uint64_t DOWN_DOUBLE = 0xE295A5;       // ╥
inline constexpr std::uint64_t UP_DOUBLE = 0xE295A9;         // ╩
inline constexpr std::uint64_t DOUBLE_CROSS = 0xE295AB;      // ╫
inline constexpr std::uint64_t STAR = 0x2A;                  // *
}  // namespace DrawChar

// The bytes of `value` from the most significant to the least, zero bytes
// left out: 0 gives "", 0x2A gives "*", 0xE29480 gives "─".
std::string ulongToUtf8(std::uint64_t value);

// Width in columns of UTF-8 text: one column per code point.
int utf8_columns(const std::string& text);

class DrawBox {
public:
    DrawBox(const std::string& top, const std::string& mid, const std::string& bot)
        : m_top_str(top), m_mid_str(mid), m_bot_str(bot) {}
    virtual ~DrawBox() = default;

    virtual const std::string& getTopStr() const { return m_top_str; }
    virtual const std::string& getMidStr() const { return m_mid_str; }
    virtual const std::string& getBotStr() const { return m_bot_str; }
    // A vertical line enters from the wire above / leaves towards the wire
    // below. Connectors replace rows, so a second call changes nothing.
    virtual void set_top_connected() {}
    virtual void set_bot_connected() {}
    virtual int getLen() const = 0;

protected:
    std::string m_top_str;
    std::string m_mid_str;
    std::string m_bot_str;
};

}  // namespace Veltra3

// Measurement: the box on the measured qubit, the arrival on the classical
// wire (with the bit's label below) and the double line crossing the qubits
// in between.
class MeasureFrom : public Veltra3::DrawBox {
public:
    MeasureFrom();
    int getLen() const override { return 4; }
};

class MeasureTo : public Veltra3::DrawBox {
public:
    // Two columns ("╩═" over the label, padded with blanks on the right when
    // shorter), or as many as a longer label takes, the double line running
    // on above it, so that every row of the piece is as wide and every later
    // piece of the classical wire keeps its column.
    explicit MeasureTo(const std::string& label);
    int getLen() const override { return m_len; }

private:
    int m_len;
};

class MeasureLine : public Veltra3::DrawBox {
public:
    explicit MeasureLine(const std::string& mid);
    int getLen() const override { return 1; }
};

class SwapFrom : public Veltra3::DrawBox {
public:
    SwapFrom();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 1; }
};

class SwapTo : public Veltra3::DrawBox {
public:
    SwapTo();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 1; }
};

class ControlQuBit : public Veltra3::DrawBox {
public:
    ControlQuBit();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 2; }
    void set_to_circuit_control();
};

class ControlLine : public Veltra3::DrawBox {
public:
    ControlLine();
    int getLen() const override { return 1; }
};

class BarrierLine : public Veltra3::DrawBox {
public:
    BarrierLine();
    void set_top_connected() override;
    void set_bot_connected() override;
    int getLen() const override { return 1; }
};

class BarrierBridgeLine : public Veltra3::DrawBox {
public:
    BarrierBridgeLine();
    int getLen() const override { return 1; }
};

class LayerLine : public Veltra3::DrawBox {
public:
    LayerLine();
    int getLen() const override { return 1; }
};

class WrapLine : public Veltra3::DrawBox {
public:
    WrapLine();
    int getLen() const override { return 1; }
};

// Rows ":" and width 0 until its user rewrites them.
class TimeSequenceLine : public Veltra3::DrawBox {
public:
    TimeSequenceLine();
    int getLen() const override { return m_len; }
    void setLen(int len) { m_len = len; }
    void setRows(const std::string& top, const std::string& mid, const std::string& bot);

private:
    int m_len = 0;
};

// A box given its rows whole; the creator sets its width afterwards.
class BoxOnWire : public Veltra3::DrawBox {
public:
    BoxOnWire(const std::string& top, const std::string& mid, const std::string& bot, const std::string& fill);
    int getLen() const override { return m_len; }
    void setLen(int len) { m_len = len; }
    // Overwrites the bytes of `row` from byte 3 * column on with `text`;
    // a byte past the row's end throws std::out_of_range, the bytes before
    // it stay written.
    void setStr(std::string& row, int column, const std::string& text);

protected:
    std::string m_fill;
    int m_len = 0;
};

// A gate box on one wire: "┌─┐" / "┤H├" / "└─┘", one border column per
// column of the name. Connectors go on the middle column, width / 2.
class BoxOnQuWire : public BoxOnWire {
public:
    explicit BoxOnQuWire(const std::string& name);
    void set_top_connected() override;
    void set_bot_connected() override;

private:
    std::string m_top_connector;
    std::string m_bot_connector;
};

// Parts of a box spanning several wires, one per spanned wire, each n + 6
// columns wide for a name of n columns. The label stands right of the left
// border on the middle row; a label of two or three characters takes its
// extra columns from the blanks after it, so the part keeps its width.
class BoxMultiWirePart : public Veltra3::DrawBox {
public:
    int getLen() const override { return m_len; }
    void setStr(std::string& row, int column, const std::string& text);

protected:
    BoxMultiWirePart(const std::string& top, const std::string& mid, const std::string& bot, int len)
        : DrawBox(top, mid, bot), m_fill(Veltra3::ulongToUtf8(Veltra3::DrawChar::HORIZONTAL)), m_len(len) {}
    std::string m_fill;
    int m_len;
};

class BoxTopWire : public BoxMultiWirePart {
protected:
    using BoxMultiWirePart::BoxMultiWirePart;
};
class BoxMidTopWire : public BoxMultiWirePart {
protected:
    using BoxMultiWirePart::BoxMultiWirePart;
};
class BoxMidWire : public BoxMultiWirePart {
protected:
    using BoxMultiWirePart::BoxMultiWirePart;
};
class BoxMidBotWire : public BoxMultiWirePart {
protected:
    using BoxMultiWirePart::BoxMultiWirePart;
};
class BoxBotWire : public BoxMultiWirePart {
protected:
    using BoxMultiWirePart::BoxMultiWirePart;
};
class BoxBotOraWire : public BoxMultiWirePart {
protected:
    using BoxMultiWirePart::BoxMultiWirePart;
};

// Top part: the box's upper border.
class BoxMoreTopWire : public BoxTopWire {
public:
    BoxMoreTopWire(const std::string& name, const char* label);
};
// Centre part of an even span: the name in the top row.
class BoxMoreMidTWire : public BoxMidTopWire {
public:
    BoxMoreMidTWire(const std::string& name, const char* label);
};
// Centre part of an odd span: the name in the middle row.
class BoxMoreMidWire : public BoxMidWire {
public:
    BoxMoreMidWire(const std::string& name, const char* label);
};
// Any other inner part: sides and label only.
class BoxMoreMidBWire : public BoxMidBotWire {
public:
    BoxMoreMidBWire(const std::string& name, const char* label);
};
// Bottom part of a two-wire box: the name in the top row, lower border.
class BoxMoreBotWire : public BoxBotWire {
public:
    BoxMoreBotWire(const std::string& name, const char* label);
};
// Bottom part of a longer box: lower border, no name.
class BoxMoreOraBotWire : public BoxBotOraWire {
public:
    BoxMoreOraBotWire(const std::string& name, const char* label);
};
