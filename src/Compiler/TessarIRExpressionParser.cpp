/*
 * Parses a single expression from a string, apart from any program file. parseText sets up a
 * scanner and a parser for this one call, skips the None tokens at the start, and returns the
 * expression tree.
 */
#include "Compiler/TessarIRExpressionParser.h"

#include <sstream>
#include <utility>

namespace CompilerParser {

TessarIRExpressionParser::TessarIRExpressionParser(Token::ConstKindNamesPtr kind_names,
                                                   std::shared_ptr<DebugCallTree> debug_tree)
    : Parser(std::move(kind_names), std::move(debug_tree)) {}

// Text left over after the expression is not reported as an error. A caller that needs the whole
// string to be used must pass following and check that it received EndOfFile.
std::shared_ptr<Expression> TessarIRExpressionParser::parseText(const std::string& text,
                                                                Token::ConstKindNamesPtr kind_names,
                                                                Token* following) {
    auto tree = std::make_shared<DebugCallTree>("CompilerParser::TessarIRExpressionParser::parseText");
    auto input = std::make_shared<std::istringstream>(text);
    TessarIRExpressionParser parser(kind_names, tree);
    parser.m_scanner = std::make_shared<CompilerTessarIR::TessarIRScanner>(tree, input, kind_names);
    parser.pushScannerState(parser.m_scanner);
    while (parser.current().kind == Token::None) parser.scan();
    auto expression = parser.parseExpression();
    if (following) *following = parser.current();
    return expression;
}

}  // namespace CompilerParser
