/*
 * Compares a text drawing of a quantum circuit with the list of operations it should show and
 * describes the first mismatch found. The Reader's constructor checks the layout of the text,
 * joins wrapped lines into one long row per wire and cuts the wires' middle rows into tokens. Its
 * check then walks the operations in program order, and each one claims the marks it should have
 * drawn and tests the borders and lines around them. Whatever stays unclaimed is an error, and a
 * last pass compares the columns of branches, measurements and conditions. Claims are kept as
 * flags and per-wire cursors that check does not fully reset, so a Reader serves one check. A
 * mismatch is thrown from where it is found and becomes the returned message in read_back.
 */
#include "PictureReader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace picture_cases {
namespace {

// A type of its own lets read_back turn a mismatch into a message while other exceptions pass
// through to its caller.
struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it can end a function that returns a reference, as in own, without a dummy value
// after it.
template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
    throw Fault(fmt::format(format, std::forward<Args>(args)...));
}

// Strict decoding: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut at the end.
bool decode(const std::string& s, std::u32string& out) {
    // Decoded characters are appended to out as they are found, so after a failure out still holds
    // those before the bad sequence. For example the bytes E2 94 80 give 0x02, then 0x94, then
    // 0x2500, which is '─'.
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n;
        char32_t c;
        if (b < 0x80) {
            n = 1;
            c = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            n = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            n = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b < 0xF5) {
            n = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        // The length is tested before the continuation bytes are read, so the loop below stays
        // inside the string.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        // Indexed by the sequence length n: the smallest code point that needs that many bytes. E0
        // 80 80 decodes to 0, which is below 0x800, and is refused as overlong. Entry 0 only fills
        // the place of a length that does not occur.
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out += c;
        i += n;
    }
    return true;
}

// The inverse of decode, used to put characters of the picture into messages. It does not check
// its input: code points are expected to come from decode or from literals in this file.
std::string encode(const std::u32string& s) {
    std::string out;
    for (const char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Pictures are compared in code points so that one element is one column. Texts from a case pass
// through here first, and a malformed one ends the check with a message like any other mismatch.
std::u32string widen(const std::string& text) {
    std::u32string out;
    if (!decode(text, out)) fail("a case's text is not valid UTF-8");
    return out;
}

// The strokes a line character draws from its centre.
enum : unsigned { Up = 1, Down = 2, Left = 4, Right = 8 };

// Double-line characters such as '╥' and '║' give 0 here, so callers compare those directly
// through cell instead of need.
unsigned strokes(char32_t c) {
    switch (c) {
        case U'─': return Left | Right;
        case U'│': return Up | Down;
        case U'┌': return Down | Right;
        case U'┐': return Down | Left;
        case U'└': return Up | Right;
        case U'┘': return Up | Left;
        case U'├': return Up | Down | Right;
        case U'┤': return Up | Down | Left;
        case U'┬': return Down | Left | Right;
        case U'┴': return Up | Left | Right;
        case U'┼': return Up | Down | Left | Right;
        default: return 0;
    }
}

// A mark on a wire's middle row. A box is "┤text├", a branch bracket's
// start "┤" and its text, open on the right, its end "├" ("QENDIF├" on its
// first wire). The parts of a box over several wires that stand on no qubit
// of their gate begin with a blank label, a bracket's start on such a wire
// has no text, and crossings ("┼", "╫", "║") and bracket ends stand on wires
// an operation passes: these are found by their column, everything else in
// program order.
struct Token {
    // Column and width are counted in code points on the joined row. For "QENDIF├" the column is
    // that of the '├', not of the 'Q'.
    size_t column;
    size_t width;
    char32_t mark;  // U'┤' for a box or a bracket's start
    std::u32string text;
    // Set for marks that passing looks up by column. own skips them, because their place in the
    // row says nothing about program order on that wire.
    bool positional;
    // Set once by the operation that claims the mark. It keeps two operations from sharing one,
    // and check fails on a token where it is still false.
    bool used = false;
    bool open = false;  // a bracket's start
};

// The token as it appears in the picture, for messages. An open part is shown without a right
// side.
std::u32string shown(const Token& t) {
    if (t.mark == U'┤') return U"┤" + t.text + (t.open ? U"" : U"├");
    return t.text + t.mark;
}

class Reader {
public:
    // Only qubits that some operation lists get a wire. Operations on qubits 5, 2 and 5 give the
    // wires {2, 5}, and from then on a wire is addressed by its index there, 0 or 1. The case is
    // kept by reference and must outlive the reader.
    Reader(const std::string& text, const Case& c) : m_case(c) {
        for (const auto& op : c.ops) m_wires.insert(m_wires.end(), op.qubits.begin(), op.qubits.end());
        std::sort(m_wires.begin(), m_wires.end());
        m_wires.erase(std::unique(m_wires.begin(), m_wires.end()), m_wires.end());
        // A case without qubits is still expected to show one wire, labelled q_0.
        if (m_wires.empty()) m_wires.push_back(0);
        parse(text);
    }

    // The operations must be taken in program order, since own hands out each wire's marks from
    // left to right. The tests for leftovers and for order come last because they need the claims
    // and geometry of all operations.
    void check() {
        m_next.assign(m_wires.size(), 0);
        m_marks.assign(m_case.ops.size(), {});
        m_arrival.assign(m_case.ops.size(), SIZE_MAX);
        m_bracket.assign(m_case.ops.size(), {});
        for (size_t j = 0; j < m_case.ops.size(); ++j) {
            m_op = j;
            const Op& op = m_case.ops[j];
            switch (op.look) {
                case Look::Box: box(op); break;
                case Look::Swap: swap(op); break;
                case Look::Span: span(op); break;
                case Look::Barrier: barrier(op); break;
                case Look::Measure: measure(op); break;
                case Look::Open: open(op); break;
                case Look::Close: close(op); break;
                case Look::Hidden: break;
            }
        }
        m_op = SIZE_MAX;
        order();
        // The operations found all their marks by now, so an unused token is something extra in
        // the picture.
        for (size_t k = 0; k < m_wires.size(); ++k)
            for (const Token& t : m_tokens[k])
                if (!t.used)
                    fail("wire {} shows '{}' at column {} that no operation draws", k, encode(shown(t)), t.column);
        for (size_t col = 0; col < m_cmid.size(); ++col)
            if (m_cmid[col] == U'╩' && !m_cmid_used[col]) fail("a '╩' at column {} that no measurement draws", col);
        for (size_t col = 0; col < m_cbottom.size(); ++col)
            if (m_cbottom[col] != U' ' && !m_cbottom_used[col])
                fail("the classical wire shows '{}' at column {} under no measurement", encode({m_cbottom[col]}), col);
        // A barrier mark reaches into the rows beside it only where it meets
        // another (and above the first wire, whose top row is its own).
        const auto marked = [&](size_t k, size_t col) { return k < m_mids.size() && m_mids[k][col] == U'!'; };
        for (size_t k = 0; k < m_shared.size(); ++k)
            for (size_t col = 0; col < m_shared[k].size(); ++col)
                if (m_shared[k][col] == U'!' && !(marked(k, col) && (k == 0 || marked(k - 1, col))))
                    fail("a '!' above wire {} at column {} between no two barrier marks", k, col);
    }

private:
    // Fills the joined rows that the other methods read. Each layout test comes before the code
    // that relies on it, so the substr calls and unsigned subtractions below stay in range.
    void parse(const std::string& text) {
        std::u32string all;
        if (!decode(text, all)) fail("the picture is not valid UTF-8");
        // Searching the raw bytes is enough: in UTF-8 an ASCII byte does not occur inside a longer
        // sequence.
        if (text.find('@') != std::string::npos) fail("the picture shows '@'");
        std::vector<std::u32string> lines;
        size_t start = 0;
        for (size_t i = 0; i <= all.size(); ++i)
            if (i == all.size() || all[i] == U'\n') {
                lines.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        // The text ends with a line end: the piece after it is empty.
        if (lines.back().empty()) lines.pop_back();
        const size_t w = m_wires.size();
        // Each segment has w + 1 rows around the wires, w middle rows, two classical rows and an
        // empty line. With 2 wires that is 3 + 2 + 2 + 1 = 8 lines, so a picture wrapped once has
        // 1 + 2 * 8 = 17.
        const size_t block = 2 * w + 4;
        if (lines.empty() || !lines[0].empty() || (lines.size() - 1) % block != 0 || lines.size() == 1)
            fail("{} lines, not one empty line and blocks of {} for {} wires", lines.size(), block, w);
        const size_t segments = (lines.size() - 1) / block;
        // The label column is at least 6 wide and grows with the longest label: "q_1000:" makes it
        // 7. All rows share it, so the classical row is padded to the same width.
        size_t label = 6;
        for (const size_t q : m_wires) label = std::max(label, fmt::formatted_size("q_{}:", q));
        m_shared.assign(w + 1, {});
        m_mids.assign(w, {});
        for (size_t s = 0; s < segments; ++s) {
            const size_t base = 1 + s * block;
            const bool wrapped = s + 1 < segments;
            // After the label come the three columns of "|0>" and, on the first segment, one more
            // for the line character that follows. With a label of 6 the content starts at column
            // 10 there and at column 9 on later segments.
            const size_t prefix = label + (s == 0 ? 4 : 3);
            const auto row = [&](size_t i) -> const std::u32string& { return lines[base + i]; };
            const size_t full = row(1).size();
            // Must come before the subtraction below, which would wrap around for a row shorter
            // than its prefix.
            if (full < prefix + (wrapped ? 1 : 0)) fail("line {}: the first wire's row is {} columns", s, full);
            // A wrapped row of 81 columns with a prefix of 10 holds 81 - 10 - 1 = 70 columns of
            // content, the last one being the '>'. Only the content is joined, so columns run on
            // across segments.
            const size_t content = full - prefix - (wrapped ? 1 : 0);
            const auto blank_prefix = [&](size_t i, const char* what) {
                if (row(i).substr(0, prefix).find_first_not_of(U' ') != std::u32string::npos)
                    fail("line {}: {} holds more than blanks beside the labels", s, what);
            };
            // Even rows of a block lie between wires and odd ones are the wires' middle rows. The
            // loop includes k = w, the row between the last wire and the classical one.
            for (size_t k = 0; k <= w; ++k) {
                const std::u32string& top = row(2 * k);
                if (top.size() != full) fail("line {}: the row above wire {} is {} columns, not {}", s, k, top.size(), full);
                blank_prefix(2 * k, "a row between wires");
                if (wrapped && top.back() != U'>') fail("line {}: the row above wire {} does not end with '>'", s, k);
                m_shared[k] += top.substr(prefix, content);
            }
            for (size_t k = 0; k < w; ++k) {
                const std::u32string& mid = row(2 * k + 1);
                // On the first segment with a label width of 6, wire q_0 must start with "q_0:",
                // two blanks, "|0>" and "─".
                const std::string want =
                    fmt::format("{:<{}}|0>", fmt::format("q_{}:", m_wires[k]), label) + (s == 0 ? "─" : "");
                if (mid.size() != full || mid.substr(0, prefix) != *decoded(want))
                    fail("line {}: wire {} reads \"{}\", not {} columns starting \"{}\"", s, k, encode(mid), full, want);
                // Holds in both directions: a continued segment must end with '>', and the last
                // one must not.
                if (wrapped != (mid.back() == U'>')) fail("line {}: wire {} ends with '{}'", s, k, encode({mid.back()}));
                m_mids[k] += mid.substr(prefix, content);
            }
            const std::u32string& cmid = row(2 * w + 1);
            const std::u32string& cbottom = row(2 * w + 2);
            const std::string want = fmt::format("{:<{}} / ", " c :", label) + (s == 0 ? "═" : "");
            // The expected text is exactly prefix columns long, so a match also proves that the
            // row is long enough for the substr(prefix) below.
            if (cmid.substr(0, prefix) != *decoded(want)) fail("line {}: the classical wire reads \"{}\"", s, encode(cmid));
            if (cmid.size() > prefix + content || cbottom.size() > prefix + content)
                fail("line {}: the classical rows run {} and {} columns past the wires' {}", s, cmid.size(),
                     cbottom.size(), prefix + content);
            blank_prefix(2 * w + 2, "the row under the classical wire");
            // The row under the classical wire may end before the prefix does when nothing stands
            // in it, and substr throws for a start past the end; hence the min.
            std::u32string cm = cmid.substr(prefix), cb = cbottom.substr(std::min(prefix, cbottom.size()));
            // The classical rows may be shorter than the wires' rows. Filling them up to the
            // content width keeps their columns aligned with the wires when the next segment is
            // appended.
            cm.resize(content, U'═');
            cb.resize(content, U' ');
            m_cmid += cm;
            m_cbottom += cb;
            if (!row(2 * w + 3).empty()) fail("line {} is not followed by an empty line", s);
            // A wrap is accepted only if a line width is set and the row without its '>' is longer
            // than it. At a width of 80, a wrapped row of 81 columns fails and one of 82 passes.
            if (wrapped && (m_case.line_width == 0 || full - 1 <= m_case.line_width))
                fail("line {} of {} columns is wrapped at a line width of {}", s, full - 1, m_case.line_width);
        }
        m_cmid_used.assign(m_cmid.size(), false);
        m_cbottom_used.assign(m_cbottom.size(), false);
        for (const char32_t ch : m_cmid)
            if (ch != U'═' && ch != U'╩') fail("the classical wire shows '{}'", encode({ch}));
        m_tokens.assign(w, {});
        for (size_t k = 0; k < w; ++k) tokenize(k);
    }

    // The result points to m_scratch and holds until the next call, so compare it at once and do
    // not use two results in one expression.
    const std::u32string* decoded(const std::string& s) {
        m_scratch.clear();
        decode(s, m_scratch);
        return &m_scratch;
    }

    // Cuts one middle row into tokens from left to right, so the tokens are sorted by column,
    // which own depends on. Plain wire and blanks are skipped, and a character that starts no
    // known mark is an error.
    void tokenize(size_t k) {
        const std::u32string& row = m_mids[k];
        for (size_t col = 0; col < row.size(); ++col) {
            const char32_t ch = row[col];
            if (ch == U'─' || ch == U' ') continue;
            if (ch == U'┤') {
                size_t end = col + 1;
                while (end < row.size() && in_text(row, end)) ++end;
                const std::u32string inside = row.substr(col + 1, end - col - 1);
                // A complete box has text that reaches its '├' without a blank. "┤H├" at column 3
                // gives end = 5 and a token at column 3 of width 3. With a blank before the '├',
                // or no text at all, the '├' becomes a token of its own.
                if (end < row.size() && row[end] == U'├' && !inside.empty() && inside.back() != U' ') {
                    m_tokens[k].push_back({col, end + 1 - col, ch, inside, inside[0] == U' '});
                    col = end;
                } else {
                    // Its text, then blanks: a bracket's start, or the part
                    // of a box over several wires, whose "├" (like a
                    // bracket's end right after a start) is read on its own.
                    const std::u32string text = inside.substr(0, inside.find_last_not_of(U' ') + 1);
                    m_tokens[k].push_back({col, end - col, ch, text, text.empty() || text[0] == U' ', false, true});
                    col = end - 1;
                }
            } else if (ch == U'Q') {
                // This is the only mark that starts with a 'Q' outside a box. The token is placed
                // on the '├' because the other wires' bracket ends are looked up at that column.
                if (row.compare(col, 7, U"QENDIF├") != 0) fail("wire {} shows '{}' at column {}", k, encode({ch}), col);
                m_tokens[k].push_back({col + 6, 1, U'├', U"QENDIF", false});
                col += 6;
            } else if (ch == U'*' || ch == U'X' || ch == U'!') {
                m_tokens[k].push_back({col, 1, ch, {}, false});
            } else if (ch == U'┼' || ch == U'╫' || ch == U'║' || ch == U'├') {
                m_tokens[k].push_back({col, 1, ch, {}, true});
            } else {
                fail("wire {} shows '{}' at column {}", k, encode({ch}), col);
            }
        }
    }

    // Whether row[i] belongs to the text after a "┤": box and bracket texts
    // hold no line characters (U+2500 .. U+257F), and a bracket's blanks may
    // be followed at once by a dot, a swap's end, a barrier mark or another
    // bracket's end.
    static bool in_text(const std::u32string& row, size_t i) {
        const char32_t c = row[i];
        if (c < U' ' || (c > U'~' && c < 0xA0) || (c >= 0x2500 && c <= 0x257F) || c == U'*' || c == U'!')
            return false;
        // An 'X' after a blank is taken as a swap's end, while the one in "┤X├" follows the '┤'
        // and stays text. Reading row[i - 1] is in range because the scan starts after a '┤'.
        if (c == U'X' && row[i - 1] == U' ') return false;
        return !(c == U'Q' && row.compare(i, 6, U"QENDIF") == 0);
    }

    // Gives the position in m_wires, so for wires {2, 5, 9} qubit 5 is 1. The qubit must be one of
    // them: for another one lower_bound would give its neighbour's index or the size.
    size_t index_of(size_t qubit) const {
        return static_cast<size_t>(std::lower_bound(m_wires.begin(), m_wires.end(), qubit) - m_wires.begin());
    }

    std::string where() const { return fmt::format("operation {}", m_op); }

    // The next mark of wire k in program order.
    Token& own(size_t k) {
        auto& tokens = m_tokens[k];
        while (m_next[k] < tokens.size() && (tokens[m_next[k]].positional || tokens[m_next[k]].used)) ++m_next[k];
        // Without this test a missing mark would lead to a read past the end of the wire's tokens.
        if (m_next[k] == tokens.size()) fail("{}: wire {} has no more marks", where(), k);
        Token& t = tokens[m_next[k]++];
        t.used = true;
        // Recorded under the current operation, so m_op must be set before any claim. order later
        // compares these columns with the brackets.
        m_marks[m_op].push_back({k, t.column, t.width});
        return t;
    }

    // Takes the wire's next mark and requires it to be a box part with this text. The column is
    // left to the caller, which derives the rest of the element from it.
    Token& own_box(size_t k, const std::u32string& text) {
        Token& t = own(k);
        if (t.mark != U'┤' || t.text != text)
            fail("{}: wire {} shows '{}' at column {} where the box \"{}\" comes", where(), k,
                 encode(t.mark == U'┤' ? t.text : std::u32string(1, t.mark)), t.column, encode(text));
        return t;
    }

    // For marks whose column is already fixed by another part of the same operation, such as a
    // control above its box.
    void own_mark(size_t k, char32_t mark, size_t column) {
        const Token& t = own(k);
        if (t.mark != mark || t.column != column)
            fail("{}: wire {} shows '{}' at column {} where '{}' comes at column {}", where(), k, encode(shown(t)),
                 t.column, encode({mark}), column);
    }

    // The mark an operation puts on a wire it passes, found by its column.
    void passing(size_t k, size_t column, char32_t mark, const std::u32string& text = {}) {
        for (Token& t : m_tokens[k])
            if (t.column == column && t.positional && !t.used && t.mark == mark && t.text == text) {
                t.used = true;
                m_marks[m_op].push_back({k, t.column, t.width});
                return;
            }
        fail("{}: wire {} lacks '{}' at column {}", where(), k,
             encode(mark == U'┤' ? U"┤" + text + (text.empty() ? U"" : U"├") : std::u32string(1, mark)), column);
    }

    // A column past the end reads as blank, so callers may look one step beyond an element at the
    // edge. The row index may go up to the number of wires, which is the row above the classical
    // wire.
    char32_t cell(size_t row, size_t column) const {
        const std::u32string& r = m_shared.at(row);
        return column < r.size() ? r[column] : U' ';
    }

    // Tests only that the wanted strokes are present and accepts further ones. Neighbouring wires
    // share the row between them, so one box's bottom border may merge with the next one's top
    // border or with a passing line.
    void need(size_t row, size_t column, unsigned want, const char* what) {
        const char32_t c = cell(row, column);
        if ((strokes(c) & want) != want)
            fail("{}: {} above wire {} at column {} reads '{}'", where(), what, row, column, encode({c}));
    }

    // A box's top border in the row above wire k, its bottom one below.
    void closed(size_t k, size_t a, size_t w) {
        for (size_t col = a; col < a + w; ++col) {
            const bool first = col == a, last = col + 1 == a + w;
            need(k, col, first ? Down | Right : last ? Down | Left : Left | Right, "a box's top border");
            need(k + 1, col, first ? Up | Right : last ? Up | Left : Left | Right, "a box's bottom border");
        }
    }

    // The line of an operation through the rows between wires lo and hi;
    // `boxed` is the wire of its box (which the line meets at its border).
    void line(size_t lo, size_t hi, size_t column, size_t boxed) {
        // Row k lies between wires k - 1 and k. With a control on wire 0 and the box on wire 2,
        // row 1 needs both strokes but row 2 only the upper one, since the lower side there is the
        // box's own border.
        for (size_t k = lo + 1; k <= hi; ++k)
            need(k, column, (k - 1 != boxed ? Up : 0) | (k != boxed ? Down : 0), "the vertical line");
    }

    // Sorted, because callers take the front and back as the outermost wires and use binary_search
    // on the rest. For those callers the list must not be empty.
    std::vector<size_t> wires_of(const std::vector<size_t>& qubits) const {
        std::vector<size_t> ks;
        for (const size_t q : qubits) ks.push_back(index_of(q));
        std::sort(ks.begin(), ks.end());
        return ks;
    }

    void box(const Op& op) {
        const size_t kb = index_of(op.box);
        const Token& t = own_box(kb, widen(op.text));
        // The control line leaves the box at its middle column: a box at column 3 of width 3 gives
        // 4, and one of width 4 gives 5.
        const size_t c = t.column + t.width / 2;
        const std::vector<size_t> ks = wires_of(op.marks);
        for (const size_t k : ks)
            if (k != kb) own_mark(k, U'*', c);
        // Wires between the outermost marks that take no part are crossed by the line and must
        // show it at the same column.
        for (size_t k = ks.front() + 1; k < ks.back(); ++k)
            if (!std::binary_search(ks.begin(), ks.end(), k)) passing(k, c, U'┼');
        line(ks.front(), ks.back(), c, kb);
        closed(kb, t.column, t.width);
    }

    // The first end fixes the column for everything else. From the third entry on, op.marks is
    // read as the list of controls, so the two ends must be its first two entries.
    void swap(const Op& op) {
        const Token& first = own(index_of(op.targets[0]));
        if (first.mark != U'X') fail("{}: a swap's first end reads '{}'", where(), encode({first.mark}));
        const size_t c = first.column;
        own_mark(index_of(op.targets[1]), U'X', c);
        const std::vector<size_t> ks = wires_of(op.marks);
        for (size_t i = 2; i < op.marks.size(); ++i) own_mark(index_of(op.marks[i]), U'*', c);
        for (size_t k = ks.front() + 1; k < ks.back(); ++k)
            if (!std::binary_search(ks.begin(), ks.end(), k)) passing(k, c, U'┼');
        // SIZE_MAX matches no wire, so every row between the marks needs the full vertical line.
        line(ks.front(), ks.back(), c, SIZE_MAX);
    }

    void span(const Op& op) {
        const std::vector<size_t> ks = wires_of(op.targets);
        // An odd number of wires has a middle wire that can carry the name; an even number has it
        // in the row above wire centre. Wires 0 to 2 give centre 1, and wires 0 to 1 also give 1
        // but use the row between them.
        const size_t lo = ks.front(), hi = ks.back(), count = hi - lo + 1, centre = lo + count / 2;
        const std::u32string name = widen(op.text);
        // Two sides plus n + 4 columns inside: a name of 2 characters gives a box 8 wide, so with
        // its left side at column 5 the right side is at column 12.
        const size_t n = name.size(), w = n + 6;
        const auto text_of = [&](size_t k) {
            const auto at = std::find(op.targets.begin(), op.targets.end(), m_wires[k]);
            // The label is the qubit's position in op.targets, not its number: for targets {3, 1}
            // the wire of qubit 3 shows 0 and that of qubit 1 shows 1. Other wires inside the box
            // get a blank.
            const std::u32string label = at == op.targets.end() ? U" " : widen(std::to_string(at - op.targets.begin()));
            if (count % 2 == 1 && k == centre && k != lo && k != hi)
                return label + U" " + name + std::u32string(label.size() < 3 ? 3 - label.size() : 0, U' ');
            return label + std::u32string(n + 4 - label.size(), U' ');
        };
        // A part's text and its blanks run up to its own "├".
        const auto text_of_part = [&](size_t k) {
            const std::u32string text = text_of(k);
            return text.substr(0, text.find_last_not_of(U' ') + 1);
        };
        const auto part = [&](size_t k, const Token& t) {
            if (!t.open || t.text != text_of_part(k))
                fail("{}: wire {} shows '{}' at column {} where the box part \"{}\" comes", where(), k, encode(shown(t)),
                     t.column, encode(text_of(k)));
        };
        // The wire of the first target supplies the column, because a target's part can be taken
        // in program order. Parts on wires that are no targets can then be found by that column.
        const size_t k0 = index_of(op.targets[0]);
        const Token& first = own(k0);
        part(k0, first);
        const size_t a = first.column;
        for (size_t k = lo; k <= hi; ++k) {
            if (k != k0 && std::binary_search(ks.begin(), ks.end(), k)) {
                const Token& t = own(k);
                part(k, t);
                if (t.column != a) fail("{}: the part on wire {} starts at column {}, not {}", where(), k, t.column, a);
            } else if (k != k0) {
                passing(k, a, U'┤', text_of_part(k));
            }
            passing(k, a + w - 1, U'├');
        }
        for (size_t col = a; col < a + w; ++col) {
            const bool first_col = col == a, last_col = col + 1 == a + w;
            need(lo, col, first_col ? Down | Right : last_col ? Down | Left : Left | Right, "a box's top border");
            need(hi + 1, col, first_col ? Up | Right : last_col ? Up | Left : Left | Right, "a box's bottom border");
        }
        for (size_t k = lo + 1; k <= hi; ++k) {
            need(k, a, Up | Down, "a box's side");
            need(k, a + w - 1, Up | Down, "a box's side");
            // Compared exactly, unlike the borders: inside the box nothing from other operations
            // may show, and the name may stand only in its one row.
            const std::u32string inner = count % 2 == 0 && k == centre ? U"  " + name + U"  " : std::u32string(n + 4, U' ');
            const std::u32string got = m_shared[k].substr(a + 1, n + 4);
            if (got != inner) fail("{}: inside its box above wire {} reads \"{}\"", where(), k, encode(got));
        }
    }

    void barrier(const Op& op) {
        // A barrier without marks has nothing to read, and the lines below need at least one wire.
        if (op.marks.empty()) return;
        const std::vector<size_t> ks = wires_of(op.marks);
        const Token& first = own(ks.front());
        if (first.mark != U'!') fail("{}: a barrier reads '{}'", where(), encode({first.mark}));
        const size_t c = first.column;
        for (size_t i = 1; i < ks.size(); ++i) {
            own_mark(ks[i], U'!', c);
            // Only directly neighbouring wires have the mark continued in the row between them.
            // For wires 0, 1 and 3 that is row 1, while wire 2 must be blank at this column.
            if (ks[i] == ks[i - 1] + 1) {
                if (cell(ks[i], c) != U'!') fail("{}: between barrier marks above wire {} reads '{}'", where(), ks[i],
                                                 encode({cell(ks[i], c)}));
            }
        }
        for (size_t k = ks.front() + 1; k < ks.back(); ++k)
            if (!std::binary_search(ks.begin(), ks.end(), k) && m_mids[k][c] != U' ')
                fail("{}: the barrier's gap on wire {} reads '{}'", where(), k, encode({m_mids[k][c]}));
    }

    // The box around "M" is 3 wide, so its double line starts at a + 1 and runs down through the
    // rows and wires below to the classical wire.
    void measure(const Op& op) {
        const size_t k = index_of(op.qubit);
        const Token& t = own_box(k, U"M");
        const size_t a = t.column, c = a + 1;
        need(k, a, Down | Right, "a measurement's top border");
        need(k, a + 1, Left | Right, "a measurement's top border");
        need(k, a + 2, Down | Left, "a measurement's top border");
        need(k + 1, a, Up | Right, "a measurement's bottom border");
        need(k + 1, a + 2, Up | Left, "a measurement's bottom border");
        if (cell(k + 1, c) != U'╥') fail("{}: under the measurement reads '{}'", where(), encode({cell(k + 1, c)}));
        for (size_t below = k + 1; below < m_wires.size(); ++below) {
            passing(below, c, U'╫');
            if (cell(below + 1, c) != U'║')
                fail("{}: the double line above wire {} reads '{}'", where(), below + 1, encode({cell(below + 1, c)}));
        }
        std::string number = std::to_string(op.bit);
        // One-digit numbers are padded to two columns starting under the '╩': bit 3 stands one
        // column to the right of it, and bit 12 starts directly under it.
        if (op.bit < 10) number.insert(number.begin(), ' ');
        arrival(c, number);
    }

    // A double line's '╩' at column c of the classical wire, `text` under it
    // with a blank column on each side.
    void arrival(size_t c, const std::string& text) {
        // The used flag is part of the test, so two operations cannot arrive at the same column.
        if (c >= m_cmid.size() || m_cmid[c] != U'╩' || m_cmid_used[c])
            fail("{}: the classical wire has no '╩' of its own at column {}", where(), c);
        m_cmid_used[c] = true;
        m_arrival[m_op] = c;
        const std::u32string label = widen(text);
        const std::u32string got = m_cbottom.substr(c, label.size());
        if (got != label || (c > 0 && m_cbottom[c - 1] != U' ') ||
            (c + label.size() < m_cbottom.size() && m_cbottom[c + label.size()] != U' '))
            fail("{}: under its '╩' at column {} stands \"{}\", not \"{}\"", where(), c,
                 encode(m_cbottom.substr(c > 0 ? c - 1 : 0, label.size() + 2)), encode(label));
        for (size_t i = 0; i < label.size(); ++i) m_cbottom_used[c + i] = true;
    }

    // The side of a bracket from the row above wire lo to the row below hi
    // at `column`, its corners turning towards `inward`.
    void bracket_side(size_t lo, size_t hi, size_t column, unsigned inward) {
        // The corner's direction is the only difference between the two sides: an opening bracket
        // turns to the right, a closing one to the left.
        need(lo, column, Down | inward, "a bracket's top corner");
        for (size_t k = lo + 1; k <= hi; ++k) need(k, column, Up | Down, "a bracket's side");
        need(hi + 1, column, Up | inward, "a bracket's bottom corner");
    }

    void open(const Op& op) {
        const std::vector<size_t> ks = wires_of(op.marks);
        const size_t lo = ks.front(), hi = ks.back();
        const std::string first = std::to_string(m_wires[lo]);
        // Pads the first wire's number to the width of the highest one plus a blank. For qubits 2
        // to 10 that is 2 + 1 - 1 = 2 blanks, so the text begins with "2  ". The wires are sorted,
        // so this does not go below zero.
        const size_t pad = std::to_string(m_wires[hi]).size() + 1 - first.size();
        const Token& t = own(lo);
        if (!t.open || t.text != widen(first + std::string(pad, ' ') + op.text))
            fail("{}: wire {} shows '{}' at column {} where the bracket \"{}\" opens", where(), lo, encode(shown(t)),
                 t.column, op.text);
        const size_t a = t.column;
        for (size_t k = lo + 1; k <= hi; ++k) {
            // A covered wire that is no part of the operation shows the bracket's side without a
            // number, which the tokenizer marks as positional.
            if (!std::binary_search(ks.begin(), ks.end(), k)) {
                passing(k, a, U'┤');
                continue;
            }
            const Token& u = own(k);
            if (!u.open || u.text != widen(std::to_string(m_wires[k])) || u.column != a)
                fail("{}: wire {} shows '{}' at column {} where its bracket stands at column {}", where(), k,
                     encode(shown(u)), u.column, a);
        }
        bracket_side(lo, hi, a, Right);
        // Its borders, whole: nothing merged into them from the wires above
        // and below.
        const size_t inner = std::max(widen(op.text).size() + std::to_string(m_wires[hi]).size() + 1,
                                      widen(op.condition).size());
        // One column for the side and one after the longest content. With the text "QIF", a
        // highest qubit 10 and a condition of 9 characters, inner is max(3 + 2 + 1, 9) = 9 and w
        // is 11. The border has no right corner because the bracket is open there.
        const size_t w = inner + 2;
        std::u32string top(w, U'─'), bottom(w, U'─');
        top[0] = U'┌';
        bottom[0] = U'└';
        if (!op.condition.empty()) bottom[1] = U'╥';
        border(lo, a, top, "top");
        border(hi + 1, a, bottom, "bottom");
        // order takes the bracket's full width from here, so elements inside the branch must start
        // after its text and not just after its side.
        m_bracket[m_op] = {true, a, w, lo, hi};
        // Its marks on the wires it covers are the whole piece.
        for (Mark& m : m_marks[m_op]) m = {m.wire, a, w};
        // Without a condition there is no double line, and m_arrival stays SIZE_MAX, which order
        // takes as no arrival.
        if (op.condition.empty()) return;
        const size_t c = a + 1;
        if (cell(hi + 1, c) != U'╥') fail("{}: under the bracket reads '{}'", where(), encode({cell(hi + 1, c)}));
        for (size_t below = hi + 1; below < m_wires.size(); ++below) {
            passing(below, c, U'║');
            if (cell(below + 1, c) != U'║')
                fail("{}: the double line above wire {} reads '{}'", where(), below + 1, encode({cell(below + 1, c)}));
        }
        // The condition is written from the column of its '╩' onwards, which is why the width
        // above allows for its length.
        arrival(c, op.condition);
    }

    // Found by the "QENDIF├" on the first covered wire; the others show just the '├' at the same
    // column.
    void close(const Op& op) {
        const std::vector<size_t> ks = wires_of(op.marks);
        const size_t lo = ks.front(), hi = ks.back();
        const Token& t = own(lo);
        if (t.mark != U'├' || t.text != U"QENDIF")
            fail("{}: wire {} shows '{}' at column {} where the bracket closes", where(), lo, encode(shown(t)),
                 t.column);
        for (size_t k = lo + 1; k <= hi; ++k) passing(k, t.column, U'├');
        bracket_side(lo, hi, t.column, Left);
        const size_t w = 8;  // "QENDIF├" and the blank before it
        // Keeps the subtraction below from wrapping around. With the '├' at column 20 the piece
        // starts at 20 + 1 - 8 = 13.
        if (t.column + 1 < w) fail("{}: the bracket closes at column {}", where(), t.column);
        const size_t a = t.column + 1 - w;
        border(lo, a, std::u32string(w - 1, U'─') + U"┐", "top");
        border(hi + 1, a, std::u32string(w - 1, U'─') + U"┘", "bottom");
        m_bracket[m_op] = {true, a, w, lo, hi};
        // Its marks are the whole piece on every wire.
        for (Mark& m : m_marks[m_op]) m = {m.wire, a, w};
    }

    // The row above wire k shows `want` from column a on, with a blank (or
    // the line's edge) on each side.
    void border(size_t k, size_t a, const std::u32string& want, const char* which) {
        // An exact comparison with blanks around it, where need would accept merged strokes: a
        // bracket does not share its border rows with neighbours at these columns.
        const std::u32string got = m_shared[k].substr(a, want.size());
        const bool blank_before = a == 0 || cell(k, a - 1) == U' ';
        const bool blank_after = cell(k, a + want.size()) == U' ';
        if (got != want || !blank_before || !blank_after)
            fail("{}: the bracket's {} border above wire {} at column {} reads \"{}\", not \"{}\"", where(), which, k, a,
                 encode(m_shared[k].substr(a > 0 ? a - 1 : 0, want.size() + 2)), encode(want));
    }

    // Every element stands where its branches put it: before a branch
    // left of its opening bracket, after it right of its closing one,
    // inside a body between the brackets around it, on every wire a bracket
    // covers; and a measurement's bit arrives on the classical wire before a
    // later condition and after an earlier one.
    void order() {
        struct Branch {
            std::vector<size_t> brackets;  // the ops of its brackets, the closing one last
        };
        std::vector<Branch> branches;
        std::vector<size_t> open_branches;
        for (size_t j = 0; j < m_case.ops.size(); ++j) {
            const Op& op = m_case.ops[j];
            if (!m_bracket[j].drawn) continue;
            // Only a "QIF" starts a new branch; any other opening bracket continues the innermost
            // open one. The stack lets branches nest, and a closing bracket is added to its branch
            // before that branch is taken off.
            if (op.look == Look::Open && op.text == "QIF") {
                open_branches.push_back(branches.size());
                branches.push_back({});
            }
            if (open_branches.empty()) fail("operation {}: a bracket of no branch", j);
            branches[open_branches.back()].brackets.push_back(j);
            if (op.look == Look::Close) open_branches.pop_back();
        }
        for (const Branch& b : branches) {
            const Geometry& first = m_bracket[b.brackets.front()];
            const size_t lo = first.lo, hi = first.hi;
            for (size_t j = 0; j < m_case.ops.size(); ++j) {
                // A branch's own brackets set the limits and are not measured against them.
                // Brackets of nested or neighbouring branches are ordinary elements here.
                if (std::find(b.brackets.begin(), b.brackets.end(), j) != b.brackets.end()) continue;
                // The columns the element may take: [left, right).
                size_t left = 0, right = SIZE_MAX;
                const char* place = "before the branch";
                if (j > b.brackets.back()) {
                    const Geometry& end = m_bracket[b.brackets.back()];
                    left = end.column + end.width;
                    place = "after the branch";
                } else if (j < b.brackets.front()) {
                    right = first.column;
                } else {
                    // Finds the pair of brackets around operation j. With brackets at 2, 5 and 9,
                    // operation 7 gives i = 1 and must lie between 5 and 9. The loop ends because
                    // j is below the last bracket.
                    size_t i = 0;
                    while (b.brackets[i + 1] < j) ++i;
                    const Geometry& before = m_bracket[b.brackets[i]];
                    left = before.column + before.width;
                    right = m_bracket[b.brackets[i + 1]].column;
                    place = "inside the branch";
                }
                // Marks on wires outside the bracket are free to overlap its columns, since
                // nothing there collides with it. The right limit is exclusive, so a mark may end
                // directly before the next bracket.
                for (const Mark& m : m_marks[j])
                    if (m.wire >= lo && m.wire <= hi && (m.column < left || m.column + m.width > right))
                        fail("operation {} {} (operation {}) shows a mark on wire {} at columns {} .. {}, not in {}",
                             j, place, b.brackets.front(), m.wire, m.column, m.column + m.width - 1,
                             right == SIZE_MAX ? fmt::format("{} ..", left) : fmt::format("{} .. {}", left, right - 1));
            }
        }
        for (size_t i = 0; i < m_case.ops.size(); ++i)
            for (size_t j = i + 1; j < m_case.ops.size(); ++j) {
                // Concerns pairs of one measurement and one opening bracket with a condition. Two
                // measurements are not compared, so their arrivals may come in either order.
                const bool measured = m_case.ops[i].look == Look::Measure || m_case.ops[j].look == Look::Measure;
                const bool tested = m_case.ops[i].look == Look::Open || m_case.ops[j].look == Look::Open;
                if (measured && tested && m_arrival[i] != SIZE_MAX && m_arrival[j] != SIZE_MAX &&
                    m_arrival[i] > m_arrival[j])
                    fail("operation {} arrives on the classical wire at column {}, after operation {} at column {}", i,
                         m_arrival[i], j, m_arrival[j]);
            }
    }

    struct Mark {
        size_t wire, column, width;
    };
    // A bracket's piece: its first column and width on wires lo .. hi.
    struct Geometry {
        bool drawn = false;
        size_t column = 0, width = 0, lo = 0, hi = 0;
    };

    const Case& m_case;
    // Sorted qubit numbers without duplicates; the index here is the wire number used throughout
    // the class.
    std::vector<size_t> m_wires;
    // m_shared[k] is the row above wire k; m_shared[w] the row between the
    // last wire and the classical one. Wrapped lines are joined, labels and
    // wrap marks cut off, so columns count from the first layer.
    std::vector<std::u32string> m_shared, m_mids;
    std::u32string m_cmid, m_cbottom, m_scratch;
    // One flag per classical column, set by arrival. check reports an unclaimed '╩' or character
    // under the classical wire.
    std::vector<bool> m_cmid_used, m_cbottom_used;
    std::vector<std::vector<Token>> m_tokens;
    // Per wire, the index of the first token that own has not yet passed. It only moves forward.
    std::vector<size_t> m_next;
    size_t m_op = SIZE_MAX;
    // Per operation: the marks it was read from, the column where it
    // arrives on the classical wire, and its bracket.
    std::vector<std::vector<Mark>> m_marks;
    std::vector<size_t> m_arrival;
    std::vector<Geometry> m_bracket;
};

}  // namespace

// Applies the same strict rules as the reader, so a text accepted here does not fail on its
// encoding later.
bool valid_utf8(const std::string& text) {
    std::u32string out;
    return decode(text, out);
}

// An empty result means that the picture matches the case. Exceptions other than Fault are not
// caught.
std::string read_back(const std::string& text, const Case& c) {
    try {
        Reader reader(text, c);
        reader.check();
        return "";
    } catch (const Fault& fault) {
        return fault.what();
    }
}

}  // namespace picture_cases
