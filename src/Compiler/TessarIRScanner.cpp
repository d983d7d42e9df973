/*
 * Fills the keyword table when the scanner is constructed, then splits the input into tokens.
 * next() skips blanks and comments and picks the reader by the first character.
 */
#include "Compiler/TessarIRScanner.h"

#include <string>
#include <utility>

#include "Compiler/TessarIRTokenHelper.h"

namespace CompilerTessarIR {

using CompilerParser::Token;

TessarIRScanner::TessarIRScanner(std::shared_ptr<DebugCallTree> debug_tree, std::shared_ptr<std::istream> input,
                                 Token::ConstKindNamesPtr kind_names)
    : Scanner(std::move(debug_tree), std::move(input), std::move(kind_names)) {
    prepare_scanner_class();
}

void TessarIRScanner::prepare_scanner_class() {
    for (const auto& [kind, text] : TessarIRTokenHelper::keyword_kind_texts()) {
        // The shared table lists this kind as "MEASURE_KEY", so the word expected in source text
        // is registered here instead.
        if (kind == Token::Measure) m_keywords.insert_or_assign("MEASURE", kind);
        else m_keywords.insert_or_assign(std::string(text), kind);
    }
    // Adds a second spelling; "RPhi" from the table keeps working.
    m_keywords.insert_or_assign("RPHI", Token::GateRPhi);
    m_keywords.insert_or_assign("IntegerLiteral", Token::IntegerLiteral);
    m_keywords.insert_or_assign("FloatLiteral", Token::FloatLiteral);
    for (const auto& [kind, text] : TessarIRTokenHelper::marker_kind_texts())
        m_keywords.insert_or_assign(std::string(text), kind);
}

Token TessarIRScanner::next() {
    // Skipping can itself produce a token, which must be returned before m_ch is examined.
    if (auto directive = consumeWhitespaceAndComments()) return std::move(*directive);
    const char c = m_ch;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return consumeName();
    if (c >= '0' && c <= '9') return consumeNumberLiteral();
    // A dot or minus starts a number only when a digit follows: "-5" is read as one literal, while
    // the minus in "-x" is a special character.
    if (c == '.' || c == '-') {
        const int after = peek();
        if (after >= '0' && after <= '9') return consumeNumberLiteral();
    }
    if (c == '"' || c == '\'') return consumeString();
    return consumeSpecialChars();
}

}  // namespace CompilerTessarIR
