/*
 * Feeds short texts through the scanner and compares the kinds, positions and values of the
 * tokens, or the exact diagnostic. Kinds are mostly written as plain numbers, so renumbering the
 * token enumeration breaks these tests even when scanning still works. kinds_of reduces a token
 * list to those numbers, including the closing EndOfFile (62), and lexical_error returns the
 * message of a text that must fail while checking what reached the error stream. Lines and columns
 * start at 1, columns count bytes, and an end column is one past the last byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "CompilerTestHelpers.h"
#include "Compiler/CompilerError.h"
#include "Compiler/Scanner.h"

using CompilerParser::CompilerError;
using CompilerParser::Token;
using compiler_test::scan_all;

namespace {

// Converts the kinds to integers so that a whole token list can be compared in one expectation and
// printed as numbers on a mismatch.
std::vector<int> kinds_of(const std::vector<Token>& tokens) {
    std::vector<int> kinds;
    for (const auto& t : tokens) kinds.push_back(static_cast<int>(t.kind));
    return kinds;
}

// The diagnostic (what()) of the lexical error the text raises, with the
// error-stream line checked to be the same text; a refusal of a literal out
// of range is checked to write nothing.
std::string lexical_error(const std::string& text, bool written = true) {
    testing::internal::CaptureStderr();
    try {
        scan_all(text);
    } catch (const CompilerError& e) {
        // With written set, the stream must hold exactly what() and a newline; without it, nothing
        // at all. Reading the capture also closes it, which must happen before the next capture
        // starts.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), written ? std::string(e.what()) + "\n" : std::string());
        return e.what();
    }
    testing::internal::GetCapturedStderr();
    // ADD_FAILURE records the failure and goes on, so the remaining cases of a loop still run; the
    // empty string returned then fails the caller's comparison as well.
    ADD_FAILURE() << "no error for " << text;
    return {};
}

}  // namespace

TEST(Scanner, GateStatementTokensAndPositions) {
    auto tokens = scan_all("H q[0];");
    // In order: H, q, the opening bracket, an integer, the closing bracket, the semicolon and the
    // end. H and q have kinds of their own rather than the one for plain names, 113.
    EXPECT_EQ(kinds_of(tokens), (std::vector<int>{137, 131, 54, 116, 55, 61, 62}));
    EXPECT_EQ(tokens[0].text, "H");
    EXPECT_EQ((std::vector<std::size_t>{tokens[0].start_line, tokens[0].start_column, tokens[0].end_line,
                                        tokens[0].end_column}),
              (std::vector<std::size_t>{1, 1, 1, 2}));
    EXPECT_EQ(tokens[1].start_column, 3u);
    EXPECT_EQ(tokens[3].int_value, 0);
    // A number token carries its value and leaves text empty, so code that needs the digits cannot
    // take them from text.
    EXPECT_TRUE(tokens[3].text.empty());
    // The end token has no width.
    EXPECT_EQ(tokens[6].start_column, tokens[6].end_column);
}

TEST(Scanner, LinesAndColumns) {
    auto crlf = scan_all("a\r\nb");
    EXPECT_EQ(crlf[0].start_line, 1u);
    EXPECT_EQ(crlf[0].start_column, 1u);
    EXPECT_EQ(crlf[1].start_line, 2u);
    EXPECT_EQ(crlf[1].start_column, 1u);

    // Columns count bytes: the two-byte letter in the comment moves x by two.
    auto bytes = scan_all("/* \xC3\xA9 */ x");
    // The comment takes 3 + 2 + 3 = 8 bytes and the blank is byte 9, which puts x in column 10.
    // Counting letters instead would give 9.
    EXPECT_EQ(bytes[0].start_column, 10u);

    auto scanner = compiler_test::make_scanner("");
    // Asking again after the end must give the same end token at the same place, since a parser
    // with look-ahead can read past it.
    for (int call = 0; call < 3; ++call) {
        Token eof = scanner->next();
        EXPECT_EQ(eof.kind, Token::EndOfFile);
        EXPECT_EQ(eof.start_line, 1u);
        EXPECT_EQ(eof.start_column, 1u);
    }

}

// A byte 0 is a stray byte wherever it stands, in a comment or a string too:
// only the end of the stream ends the input.
TEST(Scanner, NulBytesAreRefusedWhereTheyStand) {
    // The lengths are passed explicitly because a string built from a bare literal would stop at
    // the first byte 0 and the scanner would not get to see it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("x \0 y", 5), "Error at line 1, column 3: Unknown character 0x00 (NUL)"},
        {std::string("\0", 1), "Error at line 1, column 1: Unknown character 0x00 (NUL)"},
        {std::string("H\n// a\0b\nX", 11), "Error at line 2, column 5: Unknown character 0x00 (NUL)"},
        {std::string("/* \0 */", 8), "Error at line 1, column 4: Unknown character 0x00 (NUL)"},
        {std::string("'a\0b'", 5), "Error at line 1, column 3: Unknown character 0x00 (NUL)"},
        {std::string("12\0", 3), "Error at line 1, column 3: Unknown character 0x00 (NUL)"},
        {std::string("x\n\0", 3), "Error at line 2, column 1: Unknown character 0x00 (NUL)"},
    };
    // The size identifies the failing case, as the text itself contains bytes 0.
    for (const auto& [text, expected] : cases) EXPECT_EQ(lexical_error(text), expected) << text.size();
}

// A control byte is named by its hexadecimal code and its name, never by a
// decimal number that reads like a digit or another character; a byte from
// 0x80 on by its hexadecimal code (never as the negative number a signed
// char makes of it); printable ASCII bytes keep their decimal code.
TEST(Scanner, StrayBytesAreNamedUnmistakably) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(1, '\0'), "Unknown character 0x00 (NUL)"},
        {"\x01", "Unknown character 0x01 (SOH)"},
        {"\x07", "Unknown character 0x07 (BEL)"},
        {"\x0B", "Unknown character 0x0B (VT)"},
        {"\f", "Unknown character 0x0C (FF)"},
        {"\x1B", "Unknown character 0x1B (ESC)"},
        {"\x1F", "Unknown character 0x1F (US)"},
        {"\x7F", "Unknown character 0x7F (DEL)"},
        {"\x80", "Unknown character 0x80"},
        {"\xBF", "Unknown character 0xBF"},
        {"\xC3", "Unknown character 0xC3"},
        {"\xFE", "Unknown character 0xFE"},
        {"\xFF", "Unknown character 0xFF"},
        {"`", "Unknown character '96'"},
        {"$", "Unknown character '36'"},
        {"?", "Unknown character '63'"},
    };
    for (const auto& [byte, message] : cases) {
        // Going through unsigned char keeps bytes from 0x80 on positive: 0xFF prints as 255, where
        // a signed char would give -1.
        const auto code = static_cast<int>(static_cast<unsigned char>(byte[0]));
        EXPECT_EQ(CompilerParser::Scanner::unknownCharacter(byte[0]), message) << code;
        // Where the scanner meets it: between tokens, after a name.
        EXPECT_EQ(lexical_error("H q[0]\nX " + byte + " q"), "Error at line 2, column 3: " + message) << code;
    }
}

// A minus directly before a digit becomes part of the number, whatever stands before it, so "PI-1"
// is a name and the literal -1 with no operator. In "--5" only the second minus touches the digit.
// A dot is not a digit, so "-.5" stays a minus and .5.
TEST(Scanner, MinusJoinsAFollowingDigit) {
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"PI-1", {128, 116, 62}},
        {"PI - 1", {128, 69, 116, 62}},
        {"--5", {69, 116, 62}},
        {"-.5", {69, 117, 62}},
    };
    for (const auto& [text, kinds] : cases) EXPECT_EQ(kinds_of(scan_all(text)), kinds) << text;
    auto pi_minus_1 = scan_all("PI-1");
    EXPECT_EQ(pi_minus_1[1].int_value, -1);
    EXPECT_TRUE(pi_minus_1[1].negative);
    // An integer token also fills float_value with the same signed number.
    EXPECT_EQ(pi_minus_1[1].float_value, -1.0);
    EXPECT_FALSE(scan_all("PI - 1")[2].negative);
}

// Values are kept as 64-bit patterns in a signed field: 9223372036854775808 is 2^63 and reads as
// the minimum, and 18446744073709551615 is 2^64 - 1 and reads as -1, both with negative unset. A
// prefix is recognised as 0x, 0X, 0b, 0B or 0o, but not 0O. A digit outside the base ends the
// number: "0b102" is binary 10, value 2, followed by a separate integer 2.
TEST(Scanner, IntegerLiterals) {
    struct Case {
        std::string text;
        std::int64_t value;
        bool negative;
        std::vector<int> rest;  // kinds after the number
    };
    const std::vector<Case> cases = {
        {"1_000", 1000, false, {}},
        {"0x1F", 31, false, {}},
        {"0x1f", 31, false, {}},
        {"0X1f", 31, false, {}},
        {"0o17", 15, false, {}},
        {"0O17", 0, false, {113}},
        {"0b102", 2, false, {116}},
        {"0B11", 3, false, {}},
        {"09", 9, false, {}},
        {"0x", 0, false, {}},
        {"-0x1F", 0, true, {113}},
        {"-42", -42, true, {}},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), false, {}},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::min(), false, {}},
        {"18446744073709551615", -1, false, {}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), true, {}},
        {"0xFFFFFFFFFFFFFFFF", -1, false, {}},
    };
    for (const auto& c : cases) {
        auto tokens = scan_all(c.text);
        ASSERT_EQ(tokens[0].kind, Token::IntegerLiteral) << c.text;
        EXPECT_EQ(tokens[0].int_value, c.value) << c.text;
        EXPECT_EQ(tokens[0].negative, c.negative) << c.text;
        // float_value is converted from the signed result, so 18446744073709551615 gives -1.0 here
        // and not a number near 1.8e19.
        EXPECT_EQ(tokens[0].float_value, static_cast<double>(c.value)) << c.text;
        const auto kinds = kinds_of(tokens);
        // Cuts off the number itself and the closing EndOfFile, leaving the kinds that the rest of
        // the text turned into.
        std::vector<int> rest(kinds.begin() + 1, kinds.end() - 1);
        EXPECT_EQ(rest, c.rest) << c.text;
    }
    // Digit runs beyond 64 bits are refused where they start instead of
    // wrapping onto a small value.
    const std::vector<std::pair<std::string, std::string>> too_wide = {
        {"18446744073709551616", "Error at line 1, column 1: Integer literal 18446744073709551616 does not fit in 64 bits"},
        {"H q[18446744073709551617]",
         "Error at line 1, column 5: Integer literal 18446744073709551617 does not fit in 64 bits"},
        {"-9223372036854775809",
         "Error at line 1, column 1: Integer literal -9223372036854775809 does not fit in 64 bits"},
        {"0x10000000000000000", "Error at line 1, column 1: Integer literal 10000000000000000 does not fit in 64 bits"},
        {"0b1" + std::string(64, '0'),
         "Error at line 1, column 1: Integer literal 1" + std::string(64, '0') + " does not fit in 64 bits"},
    };
    for (const auto& [text, expected] : too_wide) EXPECT_EQ(lexical_error(text, false), expected) << text;
    // No digits at all give 0, which matches the bare "0x" above.
    EXPECT_EQ(CompilerParser::Scanner::parseIntegerLiteral("", 10), 0);
    EXPECT_EQ(CompilerParser::Scanner::parseIntegerLiteral("fF", 16), 255);
    // Base 7 is not supported, so even a digit that would fit it is rejected.
    EXPECT_FALSE(CompilerParser::Scanner::isValidDigit(7, '1'));
    EXPECT_FALSE(CompilerParser::Scanner::isValidDigit(8, '8'));
    // What follows the number becomes one ordinary name: the letter after the leading 0 starts it
    // and the digits belong to it.
    EXPECT_EQ(scan_all("0O17")[1].text, "O17");
    EXPECT_EQ(scan_all("-0x1F")[1].text, "x1F");
}

// The values are compared exactly, so parsing has to round to the nearest double. 1e-310 lies
// below the normal range of double and is still accepted as a subnormal.
TEST(Scanner, FloatLiterals) {
    const std::vector<std::pair<std::string, double>> cases = {
        {".5", 0.5},    {"1.", 1.0},          {"1e3", 1000.0},  {"1E+3", 1000.0},
        {"1.5e-3", 0.0015}, {"-2.5", -2.5},   {"1_0.2_5", 10.25}, {"2.7", 2.7},
        {"1e-310", 1e-310}, {"0.1", 0.1},
    };
    for (const auto& [text, value] : cases) {
        auto tokens = scan_all(text);
        // One number and the end: a text split into several tokens would fail here before its
        // value is compared.
        ASSERT_EQ(tokens.size(), 2u) << text;
        EXPECT_EQ(tokens[0].kind, Token::FloatLiteral) << text;
        EXPECT_EQ(tokens[0].float_value, value) << text;
        // The negative flag belongs to integers. "-2.5" keeps its sign in float_value alone, so
        // code that tests the flag would miss it.
        EXPECT_FALSE(tokens[0].negative) << text;
        EXPECT_EQ(tokens[0].int_value, 0) << text;
    }
    // Overflow and underflow to zero are both refused, and with std::out_of_range rather than
    // CompilerError, so a handler for the latter does not catch them.
    EXPECT_THROW(scan_all("1e999"), std::out_of_range);
    EXPECT_THROW(scan_all("x = 1e-400"), std::out_of_range);
}

// Matching is by exact spelling: H is a gate while h is a plain name, and RPHI and RPhi share kind
// 150 while rphi does not. The names of literal kinds count as keywords too, so the word
// IntegerLiteral yields kind 116 with its text kept and the value 0, unlike a real number, whose
// text is empty.
TEST(Scanner, NamesAndKeywords) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"H", 137},         {"h", 113},           {"q", 131},        {"Q", 113},      {"c", 132},
        {"C", 113},         {"RPHI", 150},        {"RPhi", 150},     {"rphi", 113},   {"MEASURE", 185},
        {"measure", 113},   {"Measure", 113},     {"MEASURE_KEY", 113}, {"REALEXP", 189}, {"FloatLiteral", 117},
        {"IntegerLiteral", 116}, {"tessarir", 126}, {"_x9", 113},     {"TOFFOLI", 174}, {"ECHO", 136},
    };
    for (const auto& [text, kind] : cases) {
        auto tokens = scan_all(text);
        EXPECT_EQ(tokens[0].kind, kind) << text;
        EXPECT_EQ(tokens[0].text, text);
        EXPECT_EQ(tokens[0].int_value, 0);
        EXPECT_EQ(tokens[0].float_value, 0.0);
    }
    // toString prints the name of the kind, which can differ from the source spelling: MEASURE
    // prints as MEASURE_KEY, although typing MEASURE_KEY gives a plain name.
    EXPECT_EQ(scan_all("IntegerLiteral")[0].toString(compiler_test::kind_names()), "Integer_Literal (0)");
    EXPECT_EQ(scan_all("MEASURE")[0].toString(compiler_test::kind_names()), "MEASURE_KEY");
}

TEST(Scanner, OperatorsTakeTheLongestMatch) {
    // Longer operators stand beside their own prefixes, so a match that stops too early shows up
    // as an extra token. The last one, ">>>=", is not an operator: the scanner takes ">>" (101)
    // and then ">=" (99).
    auto tokens = scan_all(
        "!= ! %= % /= / == = ^= ^ ~= ~ && &= & ++ += + -= -> - **= ** *= * <<= << <= < >= >>= >> > |= || | "
        "( ) , . : ; @ [ ] { } >>>=");
    EXPECT_EQ(kinds_of(tokens),
              (std::vector<int>{83, 81, 94, 73, 87, 72, 82, 65, 91, 78, 90, 80, 77, 88, 76, 68, 84, 67, 85, 66, 69,
                                95, 71, 86, 70, 92, 100, 97, 96, 99, 93, 101, 98, 89, 75, 74, 58, 59, 64, 63, 60, 61,
                                79, 54, 55, 56, 57, 101, 99, 62}));
    EXPECT_EQ(tokens[21].start_column + 3, tokens[21].end_column);  // "**=" covers three bytes
}

TEST(Scanner, Strings) {
    // A string ends at the quote character that opened it; the other one is ordinary content. The
    // delimiters are not part of text.
    auto single = scan_all("'a\"b' \"c'd\"");
    EXPECT_EQ(kinds_of(single), (std::vector<int>{115, 115, 62}));
    EXPECT_EQ(single[0].text, "a\"b");
    EXPECT_EQ(single[1].text, "c'd");

    auto multiline = scan_all("\"x\ny\" z");
    EXPECT_EQ(multiline[0].text, "x\ny");
    EXPECT_EQ(multiline[1].start_line, 2u);
    EXPECT_EQ(multiline[1].start_column, 4u);

    // The expected character is given by its decimal code, 34 for the double and 39 for the single
    // quote, and the position is the end of the text, not the opening quote.
    EXPECT_EQ(lexical_error("include \"lib"), "Error at line 1, column 13: Expected '34', got ''");
    EXPECT_EQ(lexical_error("'abc"), "Error at line 1, column 5: Expected '39', got ''");
}

TEST(Scanner, Comments) {
    EXPECT_EQ(kinds_of(scan_all("/* x */ H // plain comment\nX")), (std::vector<int>{137, 138, 62}));
    // A slash right after the opening star does not close the comment.
    EXPECT_EQ(kinds_of(scan_all("/*/ H */ X")), (std::vector<int>{138, 62}));
    // The shortest comment closes at once, so its two stars must not be read as one.
    EXPECT_EQ(kinds_of(scan_all("/**/Y")), (std::vector<int>{143, 62}));
    // 42 is the code of the star that should begin the closing mark. The error is placed at the
    // end of the text, one past its 9 bytes.
    EXPECT_EQ(lexical_error("H /* open"), "Error at line 1, column 10: Expected '42', got ''");
    EXPECT_EQ(lexical_error("/*/"), "Error at line 1, column 4: Expected '42', got ''");
}

// Comments of every form, adjacent to tokens, at the end of the text with
// and without a newline, and comments that read as a directive up to a late
// byte: the tokens around them keep their kinds and positions.
TEST(Scanner, TokensAroundCommentsKeepTheirPositions) {
    struct Case {
        std::string text;
        // kind, start line and column, end line and column of each token
        std::vector<std::vector<std::size_t>> tokens;
    };
    const std::vector<Case> cases = {
        {"H//x\nX", {{137, 1, 1, 1, 2}, {138, 2, 1, 2, 2}, {62, 2, 2, 2, 2}}},
        {"H //", {{137, 1, 1, 1, 2}, {62, 1, 5, 1, 5}}},
        {"H //\n", {{137, 1, 1, 1, 2}, {62, 2, 1, 2, 1}}},
        {"//", {{62, 1, 3, 1, 3}}},
        {"X/**/Y/* a\n b */Z", {{138, 1, 1, 1, 2}, {143, 1, 6, 1, 7}, {144, 2, 6, 2, 7}, {62, 2, 7, 2, 7}}},
        {"// i 0 1 x\nH", {{137, 2, 1, 2, 2}, {62, 2, 2, 2, 2}}},
        {"// o 3  4\r\n  Y", {{143, 2, 3, 2, 4}, {62, 2, 4, 2, 4}}},
        {"//i 7 /* x */\nZ", {{144, 2, 1, 2, 2}, {62, 2, 2, 2, 2}}},
        {"H// \xC3\xA9 i 1\nX", {{137, 1, 1, 1, 2}, {138, 2, 1, 2, 2}, {62, 2, 2, 2, 2}}},
        {"// i 1 2\nq", {{124, 1, 1, 2, 1}, {131, 2, 1, 2, 2}, {62, 2, 2, 2, 2}}},
        {"X // o 5 ", {{138, 1, 1, 1, 2}, {125, 1, 3, 1, 10}, {62, 1, 10, 1, 10}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::size_t>> seen;
        for (const Token& t : scan_all(c.text))
            seen.push_back({static_cast<std::size_t>(t.kind), t.start_line, t.start_column, t.end_line, t.end_column});
        EXPECT_EQ(seen, c.tokens) << c.text;
    }
}

TEST(Scanner, DirectiveComments) {
    auto tokens = scan_all("// i 0 1\nH q[0]");
    ASSERT_EQ(tokens[0].kind, Token::InputDirective);
    // The newline is covered by the token's position but left out of its text.
    EXPECT_EQ(tokens[0].text, "// i 0 1");
    EXPECT_EQ((std::vector<std::size_t>{tokens[0].start_line, tokens[0].start_column, tokens[0].end_line,
                                        tokens[0].end_column}),
              (std::vector<std::size_t>{1, 1, 2, 1}));
    EXPECT_EQ(tokens[1].kind, Token::GateH);
    EXPECT_EQ(tokens[1].start_line, 2u);
    EXPECT_EQ(tokens[1].start_column, 1u);

    auto output = scan_all("X q[1] // o 3\r\n");
    // Index 5 comes after X, q, the bracket, the number and the closing bracket. The carriage
    // return stays in the text, so code reading the numbers must accept it as a blank.
    EXPECT_EQ(output[5].kind, Token::OutputDirective);
    EXPECT_EQ(output[5].text, "// o 3\r");

    // Only a comment that is a directive and nothing else counts as one.
    const std::vector<std::pair<std::string, Token::Kind>> cases = {
        {"// i 0 1", Token::InputDirective},
        {"//i 7", Token::InputDirective},
        {"//   o 3 4 5  ", Token::OutputDirective},
        {"// o 3 ", Token::OutputDirective},
        {"// multi 2", Token::None},
        {"// apply pi 3 times", Token::None},
        {"// i 0 x", Token::None},
        {"// i 0  1", Token::None},
        {"// i", Token::None},
        {"// i ", Token::None},
        {"// io 3", Token::None},
        {"// x i 3", Token::None},
        {"/ i 3", Token::None},
    };
    for (const auto& [comment, kind] : cases)
        EXPECT_EQ(CompilerParser::Scanner::directiveKind(comment), kind) << comment;
    // A normal comment leaves no token, even though it contains a letter i and ends in a number.
    EXPECT_EQ(kinds_of(scan_all("// measure qubit 2\nH")), (std::vector<int>{137, 62}));

    // A very long comment line is handled without deep recursion.
    std::string long_line = "// i";
    for (int i = 0; i < 200000; ++i) long_line += " 1";
    auto long_tokens = scan_all(long_line + "\nZ");
    EXPECT_EQ(kinds_of(long_tokens), (std::vector<int>{124, 144, 62}));
    // The text must come back whole: 4 + 200000 * 2 = 400004 bytes.
    EXPECT_EQ(long_tokens[0].text, long_line);

    // Runs of blanks of every length around a directive stay in its text.
    const std::string padded = "//" + std::string(3000, ' ') + "\t \t\t" + std::string(10, '\r') + "o 12 3 " +
                               std::string(11, '\t') + " \r" + std::string(2, ' ');
    // Tabs and carriage returns count as blanks both before the letter and after the last number,
    // and none of them may be trimmed or folded.
    auto padded_tokens = scan_all(padded + "\nZ");
    EXPECT_EQ(kinds_of(padded_tokens), (std::vector<int>{125, 144, 62}));
    EXPECT_EQ(padded_tokens[0].text, padded);
}

TEST(Scanner, LexicalErrorsFailWithTheirPosition) {
    EXPECT_EQ(lexical_error("#x"), "Error at line 1, column 1: Unknown character '35'");
    // Just the first byte of the two-byte letter is named, because scanning stops there.
    EXPECT_EQ(lexical_error("H\n  \xC3\xA9"), "Error at line 2, column 3: Unknown character 0xC3");
    EXPECT_EQ(lexical_error("a ? b"), "Error at line 1, column 3: Unknown character '63'");
    // The position is that of the offending character, not the start of the literal: the minus in
    // column 3 here, the dot in column 4 below.
    EXPECT_EQ(lexical_error("0x-1F"), "Error at line 1, column 3: Negative numbers are only allowed in base 10");
    EXPECT_EQ(lexical_error("0b1.1"), "Error at line 1, column 4: Float literals are only allowed in base 10");
}

// A literal of any length is quoted in its message by its first 80 bytes
// and its length.
TEST(Scanner, LongLiteralsAreCutInMessages) {
    const std::string digits(1000000, '7');
    EXPECT_EQ(lexical_error("QINIT " + digits, false), "Error at line 1, column 7: Integer literal " +
                                                            std::string(80, '7') +
                                                            "... (1000000 bytes) does not fit in 64 bits");
    // The minus sign counts toward the 80 bytes quoted, leaving room for 79 digits, and toward the
    // total of 1000001.
    EXPECT_EQ(lexical_error("-" + digits, false), "Error at line 1, column 1: Integer literal -" +
                                                      std::string(79, '7') + "... (1000001 bytes) does not fit in 64 bits");
    // Written out by hand because lexical_error catches CompilerError, while a float out of range
    // raises std::out_of_range. The length is 1 + 1000000 + 2 = 1000003 bytes.
    testing::internal::CaptureStderr();
    try {
        scan_all("1" + std::string(1000000, '0') + ".5");
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Error at line 1, column 1: Float literal 1" + std::string(79, '0') +
                                             "... (1000003 bytes) is out of the range of double");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Scanner, CompilerErrorCarriesMessageAndPosition) {
    try {
        scan_all("\n\n   $");
        FAIL();
    } catch (const CompilerError& e) {
        EXPECT_EQ(e.message(), "Unknown character '36'");
        ASSERT_TRUE(e.debug_info());
        EXPECT_EQ(e.debug_info()->line, 3u);
        EXPECT_EQ(e.debug_info()->column, 4u);
    }
}
