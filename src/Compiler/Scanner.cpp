#include "Compiler/Scanner.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "Compiler/CompilerError.h"
#include "Utils/MemoryCheck.h"

namespace CompilerParser {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Whether a digit run of `base` (written with a minus when `negative`) has a
// 64-bit value: at most 2^64 - 1 unsigned, at least -2^63 with a minus.
bool fits_in_64_bits(const std::string& digits, std::uint8_t base, bool negative) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        const std::uint64_t digit = is_digit(c)               ? static_cast<std::uint64_t>(c - '0')
                                    : (c >= 'a' && c <= 'f') ? static_cast<std::uint64_t>(c - 'a' + 10)
                                                              : static_cast<std::uint64_t>(c - 'A' + 10);
        if (__builtin_mul_overflow(value, std::uint64_t{base}, &value)) return false;
        if (__builtin_add_overflow(value, digit, &value)) return false;
    }
    return !negative || value <= (std::uint64_t{1} << 63);
}

// The text of a directive comment after its "//": blanks, "i" or "o", one
// space, decimal numbers separated by single spaces, blanks. Fed a byte at
// a time, it tells as soon as no text beginning with the bytes fed is one,
// so that a comment is only gathered while it may still be a token.
class DirectiveMatcher {
public:
    // False once the bytes fed begin no directive; later bytes change nothing.
    bool feed(char c) {
        const bool blank = is_line_blank(c);
        switch (m_state) {
            case State::Lead:
                if (c == 'i' || c == 'o') {
                    m_kind = c == 'i' ? Token::InputDirective : Token::OutputDirective;
                    m_state = State::Letter;
                } else if (!blank) {
                    m_state = State::Dead;
                }
                break;
            case State::Letter: m_state = c == ' ' ? State::FirstDigit : State::Dead; break;
            case State::FirstDigit: m_state = is_digit(c) ? State::Digits : State::Dead; break;
            case State::Digits:
                m_state = is_digit(c) ? State::Digits : c == ' ' ? State::Gap : blank ? State::Trail : State::Dead;
                break;
            case State::Gap: m_state = is_digit(c) ? State::Digits : blank ? State::Trail : State::Dead; break;
            case State::Trail: m_state = blank ? State::Trail : State::Dead; break;
            case State::Dead: break;
        }
        return m_state != State::Dead;
    }

    // The kind of the bytes fed as a whole comment text; None when they are
    // no directive.
    Token::Kind kind() const {
        const bool whole = m_state == State::Digits || m_state == State::Gap || m_state == State::Trail;
        return whole ? m_kind : Token::None;
    }

    // Whether the last byte fed is a blank before the letter, or after the
    // numbers (the one space after a number is neither).
    bool leading() const { return m_state == State::Lead; }
    bool trailing() const { return m_state == State::Trail; }

private:
    // Gap: the one space after a number, which a number or the closing
    // blanks may follow.
    enum class State { Lead, Letter, FirstDigit, Digits, Gap, Trail, Dead };
    State m_state = State::Lead;
    Token::Kind m_kind = Token::None;
};

// Appends `bytes` to `text`, calling before_growing(text) whenever the
// text is full, as a text gathered a byte at a time does.
template <typename Ask>
void append_held(std::string& text, std::string_view bytes, Ask&& before_growing) {
    while (!bytes.empty()) {
        if (text.size() == text.capacity()) before_growing(text);
        const std::size_t part = std::min(bytes.size(), std::max<std::size_t>(text.capacity() - text.size(), 1));
        text.append(bytes.substr(0, part));
        bytes.remove_prefix(part);
    }
}

// Blanks of a comment as runs of one byte: the blank, then the run's length
// in decimal digits when it is more than one (no blank is a digit). The
// runs never take more bytes than the blanks, and a long run of one blank
// only a few: a comment of a million spaces holds nothing until it proves
// a directive.
class BlankRuns {
public:
    // before_growing(runs) is called before the text of the runs grows.
    template <typename Ask>
    void add(char blank, Ask&& before_growing) {
        if (m_count > 0 && blank == m_blank) {
            ++m_count;
            return;
        }
        if (m_count > 0) {
            const std::string digits = m_count > 1 ? std::to_string(m_count) : std::string();
            if (m_runs.size() + 1 + digits.size() > m_runs.capacity()) before_growing(m_runs);
            m_runs += m_blank;
            m_runs += digits;
        }
        m_blank = blank;
        m_count = 1;
    }

    // Appends the blanks to `text` as append_held does.
    template <typename Ask>
    void write(std::string& text, Ask&& before_growing) const {
        auto put = [&](char blank, std::size_t count) {
            const std::string block(std::min<std::size_t>(count, 4096), blank);
            for (; count > 0; count -= std::min(count, block.size()))
                append_held(text, std::string_view(block).substr(0, count), before_growing);
        };
        for (std::size_t i = 0; i < m_runs.size();) {
            const char blank = m_runs[i++];
            std::size_t count = 0;
            while (i < m_runs.size() && is_digit(m_runs[i]))
                count = count * 10 + static_cast<std::size_t>(m_runs[i++] - '0');
            put(blank, count == 0 ? 1 : count);
        }
        if (m_count > 0) put(m_blank, m_count);
    }

private:
    std::string m_runs;  // the runs before the current one
    char m_blank = 0;    // the current run: m_count times m_blank
    std::size_t m_count = 0;
};

}  // namespace

Scanner::Scanner(std::shared_ptr<DebugCallTree> debug_tree, std::shared_ptr<std::istream> input,
                 Token::ConstKindNamesPtr kind_names)
    : m_debug_tree(std::move(debug_tree)), m_input(std::move(input)), m_kind_names(std::move(kind_names)) {
    if (!m_input) throw std::invalid_argument("Scanner: the input stream is null");
    m_buffer = m_input->rdbuf();
    nextCh();
}

Token Scanner::next() { return Token{}; }

void Scanner::beforeGrowing(const std::string& text) const { beforeGrowing(text, m_line); }

void Scanner::beforeGrowing(const std::string& text, std::size_t line) const {
    if (text.capacity() < kLargeText) return;
    Utils::require_memory(Utils::bytes_of(text.capacity(), 8), [&] {
        return fmt::format("Not enough memory for a token of the TessarIR text at line {} ({} bytes long so far)",
                           line, text.size());
    });
}

unsigned char Scanner::readUtf8Codepoint(std::shared_ptr<std::istream> input) {
    char c = 0;
    if (!input || !input->get(c)) return 0;
    return static_cast<unsigned char>(c);
}

std::string Scanner::unknownCharacter(char c) {
    static constexpr const char* kControlNames[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT", "FF", "CR", "SO", "SI",
        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS", "GS", "RS", "US"};
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte >= 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string text = "Unknown character 0x";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
        if (byte == 0x7F) text += " (DEL)";
        else if (byte < 32) text += std::string(" (") + kControlNames[byte] + ")";
        return text;
    }
    return "Unknown character '" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + "'";
}

bool Scanner::isValidDigit(std::uint8_t base, char c) {
    switch (base) {
        case 2: return c == '0' || c == '1';
        case 8: return c >= '0' && c <= '7';
        case 10: return is_digit(c);
        case 16: return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        default: return false;
    }
}

std::int64_t Scanner::parseIntegerLiteral(const std::string& digits, std::uint8_t base) {
    // Unsigned arithmetic gives the two's-complement wrap-around of a signed
    // 64-bit accumulator without undefined behaviour.
    std::uint64_t value = 0;
    for (char c : digits) {
        std::uint64_t digit = 0;
        if (is_digit(c)) digit = static_cast<std::uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint64_t>(c - 'A' + 10);
        value = value * base + digit;
    }
    return static_cast<std::int64_t>(value);
}

Token Scanner::startToken() const {
    Token token;
    token.start_line = token.end_line = m_line;
    token.start_column = token.end_column = m_column;
    return token;
}

void Scanner::finishToken(Token& token) const {
    token.end_line = m_line;
    token.end_column = m_column;
}

std::string Scanner::consumeNumberLiteral(std::uint8_t base) {
    std::string digits;
    for (;;) {
        if (isValidDigit(base, m_ch)) {
            if (digits.size() == digits.capacity()) beforeGrowing(digits);
            digits += m_ch;
            nextCh();
        } else if (m_ch == '_') {
            nextCh();
        } else {
            return digits;
        }
    }
}

Token Scanner::consumeNumberLiteral() {
    Token token = startToken();
    std::uint8_t base = 10;
    bool negative = false;

    if (m_ch == '0') {
        const int after = peek();
        if (after == 'b' || after == 'B') base = 2;
        else if (after == 'x' || after == 'X') base = 16;
        else if (after == 'o') base = 8;
        if (base != 10) {
            nextCh();
            nextCh();
            if (m_ch == '-') error("Negative numbers are only allowed in base 10");
        }
    } else if (m_ch == '-') {
        nextCh();
        negative = true;
    }

    std::string text = consumeNumberLiteral(base);

    if (m_ch != '.' && m_ch != 'e' && m_ch != 'E') {
        token.kind = Token::IntegerLiteral;
        // A literal beyond 64 bits would wrap onto a small value and name
        // another qubit or count.
        if (!fits_in_64_bits(text, base, negative)) {
            const std::string message =
                "Integer literal " + echoed(std::string(negative ? "-" : "") + text) + " does not fit in 64 bits";
            throw CompilerError(message, std::make_shared<DebugInfo>(
                                             DebugInfo{token.start_line, token.start_column, "<input>", nullptr}));
        }
        std::int64_t value = parseIntegerLiteral(text, base);
        if (negative) {
            value = static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(value));
            token.negative = true;
        }
        token.int_value = value;
        token.float_value = static_cast<double>(value);
        finishToken(token);
        return token;
    }

    token.kind = Token::FloatLiteral;
    if (base != 10) error("Float literals are only allowed in base 10");
    if (m_ch == '.') {
        text += '.';
        nextCh();
        text += consumeNumberLiteral(base);
    }
    if (m_ch == 'e' || m_ch == 'E') {
        text += m_ch;
        nextCh();
        if (m_ch == '+' || m_ch == '-') {
            text += m_ch;
            nextCh();
        }
        text += consumeNumberLiteral(base);
    }

    // from_chars reads the C-locale form whatever the process locale is; an
    // exponent without digits ("1e") converts its leading part, as strtod does.
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        throw std::out_of_range(format_diagnostic(token.start_line, token.start_column,
                                                  "Float literal " + echoed(text) + " is out of the range of double"));
    }
    if (ec != std::errc() || ptr == text.data()) error("Unable to parse float literal");
    token.float_value = negative ? -value : value;
    finishToken(token);
    return token;
}

Token Scanner::consumeName() {
    Token token = startToken();
    std::string name;
    while ((m_ch >= 'a' && m_ch <= 'z') || (m_ch >= 'A' && m_ch <= 'Z') || m_ch == '_' || is_digit(m_ch)) {
        if (name.size() == name.capacity()) beforeGrowing(name);
        name += m_ch;
        nextCh();
    }
    auto it = m_keywords.find(name);
    token.kind = it != m_keywords.end() ? it->second : Token::Identifier;
    token.text = std::move(name);
    finishToken(token);
    return token;
}

Token Scanner::consumeString() {
    Token token = startToken();
    token.kind = Token::StringLiteral;
    if (m_ch != '"' && m_ch != '\'') {
        token.kind = Token::None;
        error("expected `\"` or `'`");
    }
    const char quote = m_ch;
    nextCh();
    while (m_ch != quote && m_ch != 0) {
        if (token.text.size() == token.text.capacity()) beforeGrowing(token.text);
        token.text += m_ch;
        nextCh();
    }
    expect(quote);
    finishToken(token);
    return token;
}

Token Scanner::consumeSpecialChars() {
    Token token = startToken();
    if (m_ch == 0) {
        token.kind = Token::EndOfFile;
        return token;
    }
    // Consumes the current character and as many of the following ones as
    // the matched operator has.
    auto take = [&](Token::Kind kind, int length) {
        for (int i = 0; i < length; ++i) nextCh();
        token.kind = kind;
    };
    // Only operators that can be longer look ahead: a look-ahead at the end of
    // input marks it as ended, which stops the column from advancing. The byte
    // after the next one is looked at once the current one is consumed.
    const char c = m_ch;
    switch (c) {
        case '(': take(Token::LParen, 1); break;
        case ')': take(Token::RParen, 1); break;
        case ',': take(Token::Comma, 1); break;
        case '.': take(Token::Dot, 1); break;
        case ':': take(Token::Colon, 1); break;
        case ';': take(Token::Semicolon, 1); break;
        case '@': take(Token::At, 1); break;
        case '[': take(Token::LBracket, 1); break;
        case ']': take(Token::RBracket, 1); break;
        case '{': take(Token::LBrace, 1); break;
        case '}': take(Token::RBrace, 1); break;
        case '!': peek() == '=' ? take(Token::NotEquals, 2) : take(Token::ExclamationPoint, 1); break;
        case '%': peek() == '=' ? take(Token::PercentEquals, 2) : take(Token::Percent, 1); break;
        case '/': peek() == '=' ? take(Token::SlashEquals, 2) : take(Token::Slash, 1); break;
        case '=': peek() == '=' ? take(Token::DoubleEquals, 2) : take(Token::Equals, 1); break;
        case '^': peek() == '=' ? take(Token::CaretEquals, 2) : take(Token::Caret, 1); break;
        case '~': peek() == '=' ? take(Token::TildeEquals, 2) : take(Token::Tilde, 1); break;
        case '&':
            if (peek() == '&') take(Token::DoubleAmpersand, 2);
            else if (peek() == '=') take(Token::AmpersandEquals, 2);
            else take(Token::Ampersand, 1);
            break;
        case '+':
            if (peek() == '+') take(Token::DoublePlus, 2);
            else if (peek() == '=') take(Token::PlusEquals, 2);
            else take(Token::Plus, 1);
            break;
        case '-':
            if (peek() == '=') take(Token::MinusEquals, 2);
            else if (peek() == '>') take(Token::Arrow, 2);
            else take(Token::Minus, 1);
            break;
        case '|':
            if (peek() == '=') take(Token::PipeEquals, 2);
            else if (peek() == '|') take(Token::DoublePipe, 2);
            else take(Token::Pipe, 1);
            break;
        case '*':
            if (peek() == '*') {
                nextCh();
                peek() == '=' ? take(Token::DoubleAsteriskEquals, 2) : take(Token::DoubleAsterisk, 1);
            } else if (peek() == '=') {
                take(Token::AsteriskEquals, 2);
            } else {
                take(Token::Asterisk, 1);
            }
            break;
        case '<':
            if (peek() == '<') {
                nextCh();
                peek() == '=' ? take(Token::LeftShiftEquals, 2) : take(Token::LeftShift, 1);
            } else if (peek() == '=') {
                take(Token::LessThanEquals, 2);
            } else {
                take(Token::LessThan, 1);
            }
            break;
        case '>':
            if (peek() == '=') {
                take(Token::GreaterThanEquals, 2);
            } else if (peek() == '>') {
                nextCh();
                peek() == '=' ? take(Token::RightShiftEquals, 2) : take(Token::RightShift, 1);
            } else {
                take(Token::GreaterThan, 1);
            }
            break;
        default:
            error(unknownCharacter(c));
    }
    finishToken(token);
    return token;
}

Token::Kind Scanner::directiveKind(std::string_view comment) {
    if (comment.substr(0, 2) != "//") return Token::None;
    DirectiveMatcher matcher;
    for (const char c : comment.substr(2))
        if (!matcher.feed(c)) return Token::None;
    return matcher.kind();
}

std::optional<Token> Scanner::consumeWhitespaceAndComments() {
    for (;;) {
        while (m_ch == '\t' || m_ch == '\n' || m_ch == '\r' || m_ch == ' ') nextCh();
        if (static_cast<unsigned char>(m_ch) < 33 || m_ch != '/') return std::nullopt;

        const int after = peek();
        if (after == '/') {
            Token token = startToken();
            // The comment is held only while it may still be a directive, its
            // blanks before the letter and after the numbers as runs: from the
            // first byte that rules a directive out, the rest of the line is
            // skipped where it lies, however long it is.
            nextCh();
            nextCh();
            // A refusal names the comment's line, also once its newline is read.
            const auto grow = [this, line = token.start_line](const std::string& text) { beforeGrowing(text, line); };
            DirectiveMatcher matcher;
            struct Held {
                BlankRuns lead, trail;
                std::string middle;
            };
            std::optional<Held> held;
            if (m_directives) held.emplace();
            while (m_ch != '\n' && m_ch != 0) {
                if (held) {
                    if (!matcher.feed(m_ch)) {
                        held.reset();
                    } else if (matcher.leading()) {
                        held->lead.add(m_ch, grow);
                    } else if (matcher.trailing()) {
                        held->trail.add(m_ch, grow);
                    } else {
                        if (held->middle.size() == held->middle.capacity()) grow(held->middle);
                        held->middle += m_ch;
                    }
                }
                nextCh();
            }
            if (m_ch == '\n') nextCh();
            const Token::Kind kind = held ? matcher.kind() : Token::None;
            if (kind == Token::None) continue;
            token.kind = kind;
            token.text = "//";
            held->lead.write(token.text, grow);
            append_held(token.text, held->middle, grow);
            std::string().swap(held->middle);
            held->trail.write(token.text, grow);
            finishToken(token);
            return token;
        }
        if (after == '*') {
            nextCh();
            // The current character is now the opening star, so "/*/" does not
            // close the comment.
            nextCh();
            while (m_ch != 0 && !(m_ch == '*' && peek() == '/')) nextCh();
            expect('*');
            expect('/');
            continue;
        }
        return std::nullopt;
    }
}

void Scanner::error(const std::string& message) const {
    std::cerr << format_diagnostic(m_line, m_column, message) << std::endl;
    throw CompilerError(message, std::make_shared<DebugInfo>(DebugInfo{m_line, m_column, "<input>", nullptr}));
}

void Scanner::expect(char c) {
    if (m_ch == c) {
        nextCh();
        return;
    }
    // A NUL current character (the end of input) is shown as nothing, so the
    // message stays an ordinary C string.
    std::string got = m_ch == 0 ? std::string() : std::string(1, m_ch);
    error("Expected '" + std::to_string(static_cast<int>(static_cast<signed char>(c))) + "', got '" + got + "'");
}

}  // namespace CompilerParser
