/*
 * Turns tokens and their kinds into text for messages. init_kind2string puts the punctuation and a
 * few general names into a table owned by the caller, which may add names of its own. kindToString
 * looks a kind up in that table, and toString builds on it by appending the token's value, so both
 * depend on the table being filled first.
 */
#include "Compiler/Token.h"

#include <cstdint>

#include "Compiler/CompilerError.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace CompilerParser {

namespace {

using K = Token::Kind;

// Insertion order of init_kind2string: 54-61, 63-101, 110-112, then 62 and 113.
constexpr std::pair<K, std::string_view> kPunctuationTexts[] = {
    {K::LBracket, "["},
    {K::RBracket, "]"},
    {K::LBrace, "{"},
    {K::RBrace, "}"},
    {K::LParen, "("},
    {K::RParen, ")"},
    {K::Colon, ":"},
    {K::Semicolon, ";"},
    {K::Dot, "."},
    {K::Comma, ","},
    {K::Equals, "="},
    {K::Arrow, "->"},
    {K::Plus, "+"},
    {K::DoublePlus, "++"},
    {K::Minus, "-"},
    {K::Asterisk, "*"},
    {K::DoubleAsterisk, "**"},
    {K::Slash, "/"},
    {K::Percent, "%"},
    {K::Pipe, "|"},
    {K::DoublePipe, "||"},
    {K::Ampersand, "&"},
    {K::DoubleAmpersand, "&&"},
    {K::Caret, "^"},
    {K::At, "@"},
    {K::Tilde, "~"},
    {K::ExclamationPoint, "!"},
    {K::DoubleEquals, "=="},
    {K::NotEquals, "!="},
    {K::PlusEquals, "+="},
    {K::MinusEquals, "-="},
    {K::AsteriskEquals, "*="},
    {K::SlashEquals, "/="},
    {K::AmpersandEquals, "&="},
    {K::PipeEquals, "|="},
    {K::TildeEquals, "~="},
    {K::CaretEquals, "^="},
    {K::LeftShiftEquals, "<<="},
    {K::RightShiftEquals, ">>="},
    {K::PercentEquals, "%="},
    {K::DoubleAsteriskEquals, "**="},
    {K::LessThan, "<"},
    {K::LessThanEquals, "<="},
    {K::GreaterThan, ">"},
    {K::GreaterThanEquals, ">="},
    {K::LeftShift, "<<"},
    {K::RightShift, ">>"},
    {K::DoubleQuote, "\""},
    {K::SingleQuote, "'"},
    {K::Backslash, "\\"},
    {K::EndOfFile, "EOF"},
    {K::Identifier, "Identifier"},
};

}  // namespace

// Overwrites entries already present for these kinds and leaves all others alone. The pointer is
// dereferenced without a test, so it must not be null.
void Token::init_kind2string(KindNamesPtr table) {
    for (const auto& [kind, text] : kPunctuationTexts) table->insert_or_assign(kind, std::string(text));
}

// A null table and a kind without an entry end the same way, in an exception that carries the
// numeric value of the kind.
std::string Token::kindToString(Kind kind, ConstKindNamesPtr table) {
    if (table) {
        if (auto it = table->find(kind); it != table->end()) return it->second;
    }
    throw std::runtime_error(
        "Error: CompilerParser::Token::kindToString | The kind is without string. The kind's enum val is " +
        std::to_string(static_cast<int>(kind)));
}

// The name is looked up first, so a kind missing from the table throws even if the token has a
// value to show. Kinds outside the switch give the bare name.
std::string Token::toString(ConstKindNamesPtr table) const {
    std::string result = kindToString(kind, table);
    switch (kind) {
        case Identifier:
        case InputDirective:
        case OutputDirective:
            result += " (" + echoed(text) + ")";
            break;
        case StringLiteral:
            result += " (\"" + echoed(text) + "\")";
            break;
        // The sign flag decides how the same 64 bits are read: int_value -1 prints as -1 when
        // negative is set, and as 18446744073709551615 when it is not.
        case IntegerLiteral:
            // As written: a literal without a minus holds up to 2^64 - 1.
            if (negative)
                result += fmt::format(" ({})", int_value);
            else
                result += fmt::format(" ({})", static_cast<std::uint64_t>(int_value));
            break;
        // For example, 0.5 prints as 0.5 and 1234567.0 as 1.23457e+06.
        case FloatLiteral:
            // Six significant digits, exponent form when needed: the default
            // form of a stream, without its dependence on the global locale.
            result += fmt::format(" ({:g})", float_value);
            break;
        default:
            break;
    }
    return result;
}

}  // namespace CompilerParser
