#pragma once
// Byte-by-byte scanner state and the consume operations shared by the IR
// text scanners.
//
// Position rules: construction starts at line 1, column 0 and reads the first
// byte. Every read adds 1 to the column first; reading a newline moves to the
// next line at column 0, so the first character of a line is at column 1.
// Columns count bytes. Once the end of input has been seen (by a read that
// found no byte, or by a look-ahead), reads give character 0 and leave the
// position alone. A byte 0 in the text is refused where it stands, like any
// other stray byte ("Unknown character 0x00 (NUL)"): the end of input is only
// where the stream ends.
//
// Lexical errors are written to std::cerr as "Error at line L, column C: ..."
// with the current position and then thrown as CompilerError. A literal out
// of range is refused in the exception alone, with the same text: a
// CompilerError for an integer beyond 64 bits, std::out_of_range for a
// floating-point value beyond double.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Compiler/DebugCallTree.h"
#include "Compiler/Token.h"

namespace CompilerParser {

class Scanner {
public:
    Scanner(std::shared_ptr<DebugCallTree> debug_tree, std::shared_ptr<std::istream> input,
            Token::ConstKindNamesPtr kind_names);
    virtual ~Scanner() = default;

    // The base scanner knows no language: a default token (kind None).
    virtual Token next();

    void nextCh() {
        if (m_ended) {
            m_ch = 0;
            return;
        }
        ++m_column;
        const int c = m_buffer ? m_buffer->sbumpc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            m_ch = 0;
            m_ended = true;
            return;
        }
        m_ch = static_cast<char>(c);
        // Character 0 marks the end of input everywhere in the scanner: a
        // byte 0 read as it would end the text silently where it stands.
        if (m_ch == 0) error(unknownCharacter(0));
        if (m_ch == '\n') {
            ++m_line;
            m_column = 0;
        }
    }
    // The byte after the current character without consuming it; -1 when
    // there is none (the input is then marked as ended), 0 once it is marked.
    int peek() const {
        if (m_ended) return 0;
        const int c = m_buffer ? m_buffer->sgetc() : std::char_traits<char>::eof();
        if (c == std::char_traits<char>::eof()) {
            m_ended = true;
            return -1;
        }
        return static_cast<unsigned char>(c);
    }

    // One byte of the stream, 0 when none could be read. No decoding happens:
    // the text is scanned byte by byte.
    static unsigned char readUtf8Codepoint(std::shared_ptr<std::istream> input);
    static bool isValidDigit(std::uint8_t base, char c);
    // The report of a byte that begins no token: "Unknown character '<n>'"
    // with a printable ASCII byte as its decimal number. The control bytes
    // (0x00 to 0x1F and 0x7F) are named by their code and name, "Unknown
    // character 0x00 (NUL)", and the bytes from 0x80 on, which no token
    // begins with (a UTF-8 character's lead or continuation byte, or no
    // character at all), by their code alone: "Unknown character 0xFF".
    static std::string unknownCharacter(char c);
    // Value of a digit run in the base with 64-bit wrap-around; "" gives 0.
    static std::int64_t parseIntegerLiteral(const std::string& digits, std::uint8_t base);

    // Digits of the base, underscores skipped, until any other character.
    std::string consumeNumberLiteral(std::uint8_t base);
    Token consumeNumberLiteral();
    Token consumeName();
    Token consumeString();
    Token consumeSpecialChars();
    // Skips blanks and comments; gives a token only for a directive comment.
    // A line comment is held only while it may still be a directive: an
    // ordinary one is skipped as it is read, at any length.
    std::optional<Token> consumeWhitespaceAndComments();
    // Whether a comment read from now on may be a directive (the default).
    // A parser turns it off after a token that no statement ends with: a
    // comment there lies inside a statement and is skipped as an ordinary
    // one, whatever it reads like.
    void recogniseDirectives(bool on) { m_directives = on; }

    // Writes the diagnostic at the current position and throws CompilerError.
    [[noreturn]] void error(const std::string& message) const;
    // Consumes c, or fails with "Expected '<code of c>', got '<current>'".
    void expect(char c);

    // Kind of a directive comment ("// i 0 1" gives InputDirective, "// o 3"
    // OutputDirective), None for an ordinary comment. The text after "//" must
    // be, apart from surrounding blanks, exactly "i" or "o", one space and
    // decimal numbers separated by single spaces.
    static Token::Kind directiveKind(std::string_view comment);

    std::size_t line() const { return m_line; }
    std::size_t column() const { return m_column; }
    char currentChar() const { return m_ch; }

protected:
    // Texts of a token (a name, a number, a string, a directive) past this
    // length ask the memory check before they grow.
    static constexpr std::size_t kLargeText = std::size_t{1} << 20;

    // Before `text`, full, grows: a long text asks for its new buffer and
    // the copies the parser takes of a token, eight times its length in all.
    void beforeGrowing(const std::string& text) const;
    // The same, the refusal naming `line`.
    void beforeGrowing(const std::string& text, std::size_t line) const;

    // A kind-None token starting and ending at the current position.
    Token startToken() const;
    void finishToken(Token& token) const;

    std::shared_ptr<DebugCallTree> m_debug_tree;
    std::shared_ptr<std::istream> m_input;
    Token::ConstKindNamesPtr m_kind_names;
    char m_ch = 0;
    std::size_t m_line = 1;
    std::size_t m_column = 0;
    std::unordered_map<std::string, Token::Kind> m_keywords;

private:
    std::streambuf* m_buffer = nullptr;  // m_input's buffer, read directly
    mutable bool m_ended = false;
    bool m_directives = true;
};

}  // namespace CompilerParser
