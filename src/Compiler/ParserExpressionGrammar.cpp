// The classical expression grammar of Parser (levels described in Parser.h).
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "Compiler/Parser.h"

namespace CompilerParser {

namespace {

// The value PI stands for in source text: twelve significant digits, not the
// double nearest to pi (which the identifier pi evaluates to).
constexpr double kSourcePi = 3.14159265359;

// Returns -1 for a token that is no comparison, which is how comparisonLevel() knows where its
// chain ends.
int comparison_code(Token::Kind kind) {
    switch (kind) {
        case Token::LessThan: return BinaryLess;
        case Token::LessThanEquals: return BinaryLessEqual;
        case Token::GreaterThan: return BinaryGreater;
        case Token::GreaterThanEquals: return BinaryGreaterEqual;
        case Token::DoubleEquals: return BinaryEqual;
        case Token::NotEquals: return BinaryNotEqual;
        default: return -1;
    }
}

}  // namespace

// Counts one level of grammar recursion for as long as it is alive.
class Parser::NestingGuard {
public:
    // The limit is tested before the increment. If refuse() throws here, the destructor doesn't
    // run, so the count stays balanced.
    NestingGuard(Parser& parser, const Token& at) : m_parser(parser) {
        if (m_parser.m_nesting >= kMaxNestingDepth)
            m_parser.refuse(at, fmt::format("Expression nesting exceeds the limit of {} levels", kMaxNestingDepth));
        ++m_parser.m_nesting;
    }
    ~NestingGuard() { --m_parser.m_nesting; }
    // A copy would lower m_nesting a second time for a single increment.
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    Parser& m_parser;
};

// Height is the longest chain of operations below a node, with leaves at 0: in a + b * c the
// product has height 1 and the sum 2. It needs its own limit beside the nesting guard, because a
// long chain such as a + b + c + d is built in a loop and gains height without any recursion.
Parser::Parsed Parser::binary(int op, Parsed left, Parsed right, const Token& at) {
    const std::size_t height = std::max(left.height, right.height) + 1;
    if (height > kMaxExpressionHeight)
        refuse(at, fmt::format("Expression exceeds the limit of {} nested operations", kMaxExpressionHeight));
    return {std::make_shared<BinaryExpression>(op, std::move(left.node), std::move(right.node)), height};
}

Parser::Parsed Parser::unary(int op, Parsed operand, const Token& at) {
    const std::size_t height = operand.height + 1;
    if (height > kMaxExpressionHeight)
        refuse(at, fmt::format("Expression exceeds the limit of {} nested operations", kMaxExpressionHeight));
    return {std::make_shared<UnaryExpression>(op, std::move(operand.node)), height};
}

// Loosest level: sums whose operands are comparisons, so a + b < c is read as a + (b < c). The
// guard lives until the whole level is done, which makes each parenthesised or function argument
// inside it count one level deeper.
Parser::Parsed Parser::expressionLevel() {
    const Token first = currentToken();
    NestingGuard guard(*this, first);
    Parsed result;
    // A leading sign or negation covers a whole term, so -a * b becomes -(a * b), and -a + b
    // becomes (-a) + b.
    if (first.kind == Token::Minus || first.kind == Token::ExclamationPoint || first.kind == Token::Tilde) {
        const int op = first.kind == Token::Minus ? UnaryNegate
                       : first.kind == Token::ExclamationPoint ? UnaryLogicalNot
                                                               : UnaryBitNot;
        scan();
        result = unary(op, termLevel(), first);
    } else {
        result = comparisonLevel();
    }
    for (;;) {
        const Token::Kind kind = currentToken().kind;
        if (kind != Token::Plus && kind != Token::Minus) return result;
        // Copied before scan() moves on, so that a refusal in binary() is reported at the
        // operator.
        const Token op_token = currentToken();
        scan();
        // The arguments may be evaluated in either order; the tree is the same because
        // comparisonLevel() doesn't touch result. Feeding result back as the left operand makes a
        // - b - c mean (a - b) - c.
        result = binary(op_token.kind == Token::Plus ? BinaryAdd : BinarySubtract, std::move(result),
                        comparisonLevel(), op_token);
    }
}

// Comparisons chain to the left like other operators: a < b < c compares the outcome of a < b with
// c.
Parser::Parsed Parser::comparisonLevel() {
    Parsed result = termLevel();
    for (;;) {
        const int code = comparison_code(currentToken().kind);
        if (code < 0) return result;
        const Token op_token = currentToken();
        scan();
        result = binary(code, std::move(result), termLevel(), op_token);
    }
}

Parser::Parsed Parser::termLevel() {
    Parsed result = factorLevel();
    for (;;) {
        const Token::Kind kind = currentToken().kind;
        if (kind != Token::Asterisk && kind != Token::Slash) return result;
        const Token op_token = currentToken();
        scan();
        result = binary(op_token.kind == Token::Asterisk ? BinaryMultiply : BinaryDivide, std::move(result),
                        factorLevel(), op_token);
    }
}

// Powers also group to the left, so 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64, not 2 ^ 9 = 512.
Parser::Parsed Parser::factorLevel() {
    Parsed result = primaryLevel();
    for (;;) {
        if (currentToken().kind != Token::Caret) return result;
        const Token op_token = currentToken();
        scan();
        result = binary(BinaryPower, std::move(result), primaryLevel(), op_token);
    }
}

Parser::Parsed Parser::primaryLevel() {
    const Token token = currentToken();
    switch (token.kind) {
        case Token::True:
        case Token::False:
            scan();
            return {std::make_shared<Constant>(token.kind == Token::True, false, false, true), 0};
        case Token::LParen: {
            scan();
            // Parentheses leave no node behind; the inner result keeps its height, and only the
            // nesting count notices them.
            Parsed inner = expressionLevel();
            expect(Token::RParen);
            return inner;
        }
        // Reached when a minus stands where an operand is due, not at the start of an expression.
        // It binds tighter than the caret here: a * -b ^ c is a * ((-b) ^ c), whereas a leading -b
        // ^ c is -(b ^ c).
        case Token::Minus: {
            // This branch calls primaryLevel() directly, bypassing the guard in expressionLevel(),
            // so a run of minus signs has to be counted here.
            NestingGuard guard(*this, token);
            scan();
            return unary(UnaryNegate, primaryLevel(), token);
        }
        case Token::Identifier:
            scan();
            return {std::make_shared<IdentifierExpression>(token.text), 0};
        case Token::IntegerLiteral:
            scan();
            return {std::make_shared<Constant>(token.int_value, token.negative, false, false), 0};
        case Token::FloatLiteral:
            scan();
            return {std::make_shared<Constant>(token.float_value, true, true, false), 0};
        case Token::Sin:
        case Token::Cos:
        case Token::Tan:
        case Token::Exp:
        case Token::Ln:
        case Token::Sqrt: {
            scan();
            expect(Token::LParen);
            Parsed inner = expressionLevel();
            expect(Token::RParen);
            // The offset from Token::Sin is carried over to UnarySin, so both enumerations must
            // list these six functions in the same order and spacing. Reordering one alone would
            // silently pick another function.
            return unary(UnarySin + (token.kind - Token::Sin), std::move(inner), token);
        }
        case Token::Pi:
            scan();
            return {std::make_shared<Constant>(kSourcePi, true, true, false), 0};
        default:
            // No return follows because error() always throws.
            error(token, "Expected expression, got " + token.toString(m_kind_names) + ".");
    }
}

// These wrappers drop the height and return the bare node. Parsing stops at the first token that
// can't continue the level, and that token stays current for the caller to check.
std::shared_ptr<Expression> Parser::parseExpression() { return expressionLevel().node; }
std::shared_ptr<Expression> Parser::comparison() { return comparisonLevel().node; }
std::shared_ptr<Expression> Parser::term() { return termLevel().node; }
std::shared_ptr<Expression> Parser::factor() { return factorLevel().node; }
// Reads a single operand and leaves a following caret unread; factor() is the entry that builds
// powers.
std::shared_ptr<Expression> Parser::exponentiation() { return primaryLevel().node; }

}  // namespace CompilerParser
