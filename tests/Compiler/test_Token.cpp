/*
 * Pins the numbers of the token kinds, the text printed for each, the way a token's value is
 * appended to that text, and the spellings the scanner treats as keywords. Kinds are compared as
 * plain integers, so renumbering the enum fails here even if the names stay the same. The tables
 * run in opposite directions, kind to text and spelling to kind, and are not exact mirrors: RPHI
 * is scanned as kind 150, which prints as RPhi. Changes to either table usually need matching
 * edits to the counts and lists below.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CompilerTestHelpers.h"
#include "Compiler/CompilerError.h"
#include "Compiler/TessarIRTokenHelper.h"
#include "Compiler/Token.h"

using CompilerParser::Token;
using compiler_test::kind_names;

namespace {

// Reduces the table to its keys in an ordered set, so the comparison does not depend on the
// table's own order.
std::set<int> kinds_with_text(const Token::KindNames& table) {
    std::set<int> kinds;
    for (const auto& [kind, text] : table) kinds.insert(static_cast<int>(kind));
    return kinds;
}

// Both ends are included: kind_range(110, 113) gives 110, 111, 112 and 113.
std::set<int> kind_range(int first, int last) {
    std::set<int> kinds;
    for (int k = first; k <= last; ++k) kinds.insert(k);
    return kinds;
}

}  // namespace

TEST(TokenKindTable, HoldsExactlyTheListedKinds) {
    const auto& table = *kind_names();
    std::set<int> expected = {0};
    // The first std::pair fixes the element type for the bare braces after it. The ranges hold 48,
    // 4, 3, 61 and 4 kinds; with kind 0 that makes the 121 checked below.
    for (auto [first, last] : {std::pair{54, 101}, {110, 113}, {115, 117}, {126, 186}, {189, 192}}) {
        auto range = kind_range(first, last);
        expected.insert(range.begin(), range.end());
    }
    EXPECT_EQ(table.size(), 121u);
    EXPECT_EQ(kinds_with_text(table), expected);

    // init_kind2string on its own yields 52 entries, so the full table needs a further source for
    // the others. EndOfFile and Identifier are already in this smaller set.
    auto punctuation_only = std::make_shared<Token::KindNames>();
    Token::init_kind2string(punctuation_only);
    EXPECT_EQ(punctuation_only->size(), 52u);
    EXPECT_EQ(punctuation_only->count(Token::EndOfFile), 1u);
    EXPECT_EQ(punctuation_only->count(Token::Identifier), 1u);
}

TEST(TokenKindTable, OperatorTexts) {
    // Kinds 54 to 101 in order.
    const std::vector<std::string> texts = {
        "[",  "]",  "{",  "}",  "(",  ")",  ":",   ";",   "EOF", ".",  ",",  "=",  "->", "+",  "++", "-",
        "*",  "**", "/",  "%",  "|",  "||", "&",   "&&",  "^",   "@",  "~",  "!",  "==", "!=", "+=", "-=",
        "*=", "/=", "&=", "|=", "~=", "^=", "<<=", ">>=", "%=",  "**=", "<", "<=", ">",  ">=", "<<", ">>"};
    // This must stop the test on a mismatch, because the loop reads texts[k - 54]: kind 54 is
    // index 0 and kind 101 is index 47, so a shorter list would be read past its end.
    ASSERT_EQ(texts.size(), 48u);
    for (int k = 54; k <= 101; ++k)
        EXPECT_EQ(Token::kindToString(static_cast<Token::Kind>(k), kind_names()), texts[k - 54]) << k;
}

TEST(TokenKindTable, NamedKindTexts) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "None"},           {110, "\""},        {111, "'"},          {112, "\\"},          {113, "Identifier"},
        {115, "StringLiteral"}, {116, "Integer_Literal"}, {117, "FloatLiteral"}, {126, "tessarir"},
        {128, "PI"},           {131, "q"},         {132, "c"},          {135, "ENDQGATE"},   {136, "ECHO"},
        {139, "NOT"},          {150, "RPhi"},      {166, "ISWAPTHETA"}, {174, "TOFFOLI"},    {175, "DAGGER"},
        {184, "QENDWHILE"},    {185, "MEASURE_KEY"}, {186, "RESET"},    {189, "REALEXP"},    {190, "//"},
        {191, "/*"},           {192, "*/"}};
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(Token::kindToString(static_cast<Token::Kind>(kind), kind_names()), text) << kind;
}

TEST(TokenKindTable, KindWithoutTextThrowsNamingItsNumber) {
    // Each number lies in a gap between the listed ranges, for example 187 between 186 and 189.
    for (int kind : {1, 124, 187}) {
        try {
            Token::kindToString(static_cast<Token::Kind>(kind), kind_names());
            // Reached only if nothing was thrown. FAIL also returns from the test, so later kinds
            // are not tried.
            FAIL() << kind;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is " +
                          std::to_string(kind));
        }
    }
}

TEST(TokenToString, AppendsValuesOfNamesAndLiterals) {
    Token identifier = compiler_test::token(Token::Identifier, "theta");
    EXPECT_EQ(identifier.toString(kind_names()), "Identifier (theta)");

    // String literals are printed inside quotes, identifiers without them.
    Token string = compiler_test::token(Token::StringLiteral, "lib.inc");
    EXPECT_EQ(string.toString(kind_names()), "StringLiteral (\"lib.inc\")");

    EXPECT_EQ(compiler_test::integer(-5).toString(kind_names()), "Integer_Literal (-5)");
    // A literal of 2^64 - 1 holds the bits of -1 but was written without a minus.
    Token largest = compiler_test::integer(-1);
    // With the flag cleared, the same 64 bits are printed as an unsigned number, so toString needs
    // both the value and the flag to choose the right text.
    largest.negative = false;
    EXPECT_EQ(largest.toString(kind_names()), "Integer_Literal (18446744073709551615)");
    // This value is odd and above 2^53, so a detour through double would change its last digits.
    EXPECT_EQ(compiler_test::integer(1234567890123456789).toString(kind_names()),
              "Integer_Literal (1234567890123456789)");

    Token fp = compiler_test::token(Token::FloatLiteral);
    for (auto [value, text] : {std::pair{3.141592653589793, "FloatLiteral (3.14159)"},
                               {1e20, "FloatLiteral (1e+20)"},
                               {0.0, "FloatLiteral (0)"},
                               {-0.00001, "FloatLiteral (-1e-05)"}}) {
        // Values are shortened to six significant digits, so 3.141592653589793 prints as 3.14159
        // and the text cannot be used to recover the exact number.
        fp.float_value = value;
        EXPECT_EQ(fp.toString(kind_names()), text);
    }

    // The token's own spelling RPHI is ignored; for this kind just the table text is printed.
    EXPECT_EQ(compiler_test::token(Token::GateRPhi, "RPHI").toString(kind_names()), "RPhi");
    EXPECT_EQ(compiler_test::token(Token::LeftShiftEquals).toString(kind_names()), "<<=");
    // This kind has no table entry, so toString throws even though the token carries text.
    EXPECT_THROW(compiler_test::token(Token::InputDirective, "// i 0").toString(kind_names()), std::runtime_error);
}

TEST(TokenToString, DefaultTokenIsNone) {
    Token t;
    EXPECT_EQ(t.kind, Token::None);
    EXPECT_EQ(t.start_line + t.start_column + t.end_line + t.end_column, 0u);
    EXPECT_EQ(t.toString(kind_names()), "None");
}

TEST(KeywordTable, HoldsExactlyTheListedSpellings) {
    auto scanner = compiler_test::make_scanner("");
    const auto& keywords = scanner->keywords();
    EXPECT_EQ(keywords.size(), 68u);
    // Every keyword kind's printed text is its spelling, except MEASURE.
    for (const auto& [kind, text] : CompilerTessarIR::TessarIRTokenHelper::keyword_kind_texts()) {
        // Kind 185 prints as MEASURE_KEY but is spelled MEASURE, so a lookup by printed text would
        // fail. The list below checks that spelling instead.
        if (kind == Token::Measure) continue;
        // Checked before at(), which would otherwise end the test with an exception that does not
        // name the text.
        ASSERT_EQ(keywords.count(std::string(text)), 1u) << text;
        EXPECT_EQ(keywords.at(std::string(text)), kind);
    }
    const std::vector<std::pair<std::string, int>> extra = {
        {"MEASURE", 185}, {"RPHI", 150}, {"IntegerLiteral", 116}, {"FloatLiteral", 117},
        {"REALEXP", 189}, {"//", 190},   {"/*", 191},             {"*/", 192}};
    for (const auto& [spelling, kind] : extra) EXPECT_EQ(keywords.at(spelling), kind) << spelling;
    // These are printed names of kinds, not spellings, and must not be recognised as keywords in
    // source text.
    for (const char* not_keyword : {"MEASURE_KEY", "None", "EOF", "Identifier", "StringLiteral", "Integer_Literal"})
        EXPECT_EQ(keywords.count(not_keyword), 0u) << not_keyword;
}

// Names, strings and directives of any length are quoted by their first 80
// bytes and their length; a cut never ends inside a UTF-8 character.
TEST(Token, LongTextsAreCutWhenQuoted) {
    Token name;
    name.kind = Token::Identifier;
    name.text = std::string(1 << 20, 'q');
    EXPECT_EQ(name.toString(kind_names()), "Identifier (" + std::string(80, 'q') + "... (1048576 bytes))");
    // Exactly 80 bytes is still printed whole; shortening starts at 81.
    name.text = std::string(80, 'q');
    EXPECT_EQ(name.toString(kind_names()), "Identifier (" + name.text + ")");
    Token text;
    text.kind = Token::StringLiteral;
    // The total is 79 + 2 + 100 = 181 bytes. A cut at 80 would split the two-byte character, so it
    // moves back to 79, while the reported length stays that of the whole text.
    text.text = std::string(79, 'a') + "\xC3\xA9" + std::string(100, 'b');
    EXPECT_EQ(text.toString(kind_names()), "StringLiteral (\"" + std::string(79, 'a') + "... (181 bytes)\")");
    // Empty input stays empty, with no dots or byte count.
    EXPECT_EQ(CompilerParser::echoed(""), "");
}
