#pragma once
// One horizontal line of a text circuit picture: a qubit's line or the
// classical line. Three rows grow to the right as pieces are appended at
// given columns; the length counts columns, not bytes. After a wrap a line
// continues in a new Wire, so one object is one segment of a line.
//
// A row that must grow asks the memory check (Utils::require_memory) for its
// new room first and throws Utils::MemoryLimitError, the wire unchanged, when
// that does not fit. A line longer than the drawer's column limit (half the
// int range) is refused with std::length_error.
#include <string>

#include "Visualization/DrawBox.h"

namespace Veltra3 {

class Wire {
public:
    // `fill` is what one fill column adds to the middle row.
    explicit Wire(const std::string& fill) : m_fill(fill) {}
    virtual ~Wire() = default;

    // Writes the name at the start: `width` blanks on the top and bottom
    // rows, the name on the middle row, and the length set to `width`
    // (the name's width in columns as the caller counts it).
    virtual void setName(const std::string& name, size_t width);
    // Pads the wire with fill columns up to `column` if it is shorter, then
    // adds the piece's rows. Returns column + the piece's width, also when
    // the wire was already past the column and the piece just follows its end.
    virtual int append(const DrawBox& piece, int column);
    virtual int getWireLength() const { return m_cur_len; }
    // The top and middle rows and, unless the bottom row was folded into the
    // wire below, the bottom row, each followed by "\n". Leaves the rows
    // as they are, so a wire can be drawn any number of times.
    virtual std::string draw() const;
    // Appends what draw() returns to `out`.
    void draw_into(std::string& out) const;
    // Byte count of what draw() returns.
    size_t drawn_size() const;
    // Fill columns up to `length`; then the length is `length` (a smaller
    // value lowers it without shortening the rows).
    virtual void updateWireLen(int length);
    virtual void setMergedFlag(bool merged) { m_b_merged = merged; }
    virtual std::string& getTopLine() { return m_top_line; }
    virtual std::string& getMidLine() { return m_mid_line; }
    virtual std::string& getBotLine() { return m_bot_line; }

    // Room for `columns` columns of box characters in each row.
    void reserve_columns(size_t columns);
    // Starts the segment again as a fresh wire named `name`, `width`
    // columns wide (as setName), keeping the rows' room for the next segment.
    void restart(const std::string& name, size_t width);
    // Gives the rows' memory back; the wire is empty afterwards.
    static void release(std::string& row) { std::string().swap(row); }

    // The columns up to the last one whose top (bottom) row is not blank.
    int top_reach() const { return reach(m_top_line); }
    int bottom_reach() const { return reach(m_bot_line); }

    bool isMerged() const { return m_b_merged; }
    const std::string& fill() const { return m_fill; }

protected:
    void add_fill_columns(int count);
    int reach(const std::string& row) const;
    // Room for `extra` more bytes in `row`, grown as appending grows it.
    static void make_room(std::string& row, size_t extra);

    std::string m_fill;
    std::string m_top_line;
    std::string m_mid_line;
    std::string m_bot_line;
    int m_cur_len = 0;
    bool m_b_merged = false;
};

}  // namespace Veltra3

// A qubit's line, filled with "─".
class QuantumWire : public Veltra3::Wire {
public:
    QuantumWire() : Wire(Veltra3::ulongToUtf8(Veltra3::DrawChar::HORIZONTAL)) {}
    explicit QuantumWire(const std::string& fill) : Wire(fill) {}
};

// The classical line, filled with "═".
class ClassWire : public Veltra3::Wire {
public:
    ClassWire() : Wire(Veltra3::ulongToUtf8(Veltra3::DrawChar::DOUBLE_HORIZONTAL)) {}
    explicit ClassWire(const std::string& fill) : Wire(fill) {}
};
