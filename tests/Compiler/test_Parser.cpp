/*
 * Checks the expression grammar by parsing short texts or hand-made token lists and comparing the
 * resulting tree, printed as prefix text by shape, or the diagnostic with fixed strings.
 * parser_over hands out a parser that already stands on its first token, and parse_error adds a
 * capture of the error stream, so that both channels of a failure can be compared. The later tests
 * drive the machinery under the grammar: consuming tokens with expect, the stack of inputs, and
 * the separate limits on nesting and tree height.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CompilerTestHelpers.h"
#include "Compiler/CompilerError.h"
#include "Compiler/TessarIRExpressionParser.h"

using namespace CompilerParser;
using compiler_test::kind_names;
using compiler_test::shape;

namespace {

// Pushes the input and scans until a real token is current. A new input starts with Token::None as
// current, so parsing straight after the push would begin on a placeholder. An empty text ends the
// loop too, because its first token is EndOfFile.
std::unique_ptr<TessarIRExpressionParser> parser_over(std::shared_ptr<Scanner> scanner) {
    auto parser = std::make_unique<TessarIRExpressionParser>(kind_names(), std::make_shared<DebugCallTree>("test"));
    parser->pushScannerState(std::move(scanner));
    while (parser->current().kind == Token::None) parser->scan();
    return parser;
}

std::unique_ptr<TessarIRExpressionParser> parser_over(const std::string& text) {
    return parser_over(compiler_test::make_scanner(text));
}

// The error-stream line and the error of parsing one expression of `text`.
std::pair<std::string, std::string> parse_error(const std::string& text) {
    // The parser is built before the capture and outside the try, so an exception thrown while the
    // first tokens are read reaches the test instead of being returned as a parse error.
    auto parser = parser_over(text);
    testing::internal::CaptureStderr();
    try {
        parser->parseExpression();
    } catch (const CompilerError& e) {
        // Braced initialisation evaluates from left to right: the capture is closed and read
        // first, then the message is taken. The path without an error has to close the capture as
        // well, since the framework allows one stderr capture at a time.
        return {testing::internal::GetCapturedStderr(), e.what()};
    }
    testing::internal::GetCapturedStderr();
    // The marker stands in the first half and the second stays empty, so a text that parses by
    // mistake matches no expected diagnostic.
    return {"<no error>", ""};
}

}  // namespace

// Pins an order that differs from C: comparisons share one left-associative level that binds
// tighter than + and -, so "a + b < w" groups as a + (b < w). Power is left-associative too: "2 ^
// 3 ^ 2" is (2 ^ 3) ^ 2. Unary - and ~ take a whole product or power as operand, hence neg(*(a,
// b)) for "- a * b", but leave a following + outside. Lower-case pi remains a name while PI
// becomes a number.
TEST(ExpressionGrammar, PrecedenceAndAssociativity) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 + 2 * 3", "+(1, *(2, 3))"},
        {"( 1 + 2 ) * 3", "*(+(1, 2), 3)"},
        {"2 ^ 3 ^ 2", "^(^(2, 3), 2)"},
        {"a < b < w", "<(<(a, b), w)"},
        {"a < b + w", "+(<(a, b), w)"},
        {"a + b < w", "+(a, <(b, w))"},
        {"a - b - w", "-(-(a, b), w)"},
        {"a / b * w", "*(/(a, b), w)"},
        {"a * b ^ w", "*(a, ^(b, w))"},
        {"a <= b >= w == d != e > f", ">(!=(==(>=(<=(a, b), w), d), e), f)"},
        {"- a * b + w", "+(neg(*(a, b)), w)"},
        {"! a + b", "+(not(a), b)"},
        {"~ a * b", "bnot(*(a, b))"},
        {"2 * - x", "*(2, neg(x))"},
        {"- - x", "neg(neg(x))"},
        {"- x ^ 2", "neg(^(x, 2))"},
        {"2 - 1", "-(2, 1)"},
        {"x*2 - 1", "-(*(x, 2), 1)"},
        {"((((pi))))", "pi"},
        {"PI", "3.14159265359"},
        {"-5 + 0x10", "+(-5, 16)"},
        {"1.5e3", "1500"},
    };
    for (const auto& [text, expected] : cases) {
        auto parser = parser_over(text);
        EXPECT_EQ(shape(parser->parseExpression()), expected) << text;
        // A correct tree is not enough: the end must be current, or the parser stopped early and
        // left part of the text unread.
        EXPECT_EQ(parser->current().kind, Token::EndOfFile) << text;
    }
}

// An expression ends without an error at a token that cannot continue it, and that token stays
// current for the caller. In "2-1" the scanner joins the minus to the digit, so the parser sees
// the literals 2 and -1 with no operator between them and returns 2.
TEST(ExpressionGrammar, StopsAtTheFirstTokenItCannotUse) {
    const std::vector<std::tuple<std::string, std::string, Token::Kind>> cases = {
        {"- a < b", "neg(a)", Token::LessThan},
        {"! a == b", "not(a)", Token::DoubleEquals},
        {"2-1", "2", Token::IntegerLiteral},
        {"x*2-1", "*(x, 2)", Token::IntegerLiteral},
        {"1 % 2", "1", Token::Percent},
        {"a && b", "a", Token::DoubleAmpersand},
        {"sin(x)", "sin", Token::LParen},
        {"a b", "a", Token::Identifier},
    };
    for (const auto& [text, expected, next] : cases) {
        auto parser = parser_over(text);
        EXPECT_EQ(shape(parser->parseExpression()), expected) << text;
        EXPECT_EQ(parser->current().kind, next) << text;
    }
    Token following;
    // parseText reports the token it stopped at through its last argument. "1-0.5" yields 1, and
    // the joined literal -0.5 is what follows.
    auto e = TessarIRExpressionParser::parseText("1-0.5", kind_names(), &following);
    EXPECT_EQ(e->getFP(), 1.0);
    EXPECT_EQ(following.kind, Token::FloatLiteral);
}

// The signed flag of an integer follows its minus sign, so -5 has it and 5 does not, while 2.5 is
// signed without one. The casts rely on each text giving a single Constant; "-5" does because the
// scanner delivers it as one token, not as a negation of 5.
TEST(ExpressionGrammar, ConstantFlags) {
    auto literal = [](const std::string& text) {
        return std::dynamic_pointer_cast<Constant>(parser_over(text)->parseExpression());
    };
    auto minus5 = literal("-5");
    EXPECT_TRUE(minus5->m_is_signed);
    EXPECT_FALSE(minus5->m_is_fp);
    EXPECT_FALSE(literal("5")->m_is_signed);
    EXPECT_TRUE(literal("2.5")->m_is_fp);
    EXPECT_TRUE(literal("2.5")->m_is_signed);
    auto pi = literal("PI");
    EXPECT_TRUE(pi->m_is_fp);
    // PI carries exactly the twelve digits written here, not the nearest double to the
    // mathematical value, so replacing it with a library constant would break this comparison.
    EXPECT_EQ(std::get<double>(pi->m_value), 3.14159265359);
}

TEST(ExpressionGrammar, KindsTheScannerNeverProduces) {
    using compiler_test::token;
    // true, false and the function names come from other front ends.
    auto parser = parser_over(std::make_shared<compiler_test::ListScanner>(std::vector<Token>{
        token(Token::Sqrt), token(Token::LParen), compiler_test::integer(16), token(Token::RParen),
        token(Token::Asterisk), token(Token::True)}));
    auto e = parser->parseExpression();
    EXPECT_EQ(shape(e), "*(sqrt(16), true)");
    EXPECT_EQ(std::dynamic_pointer_cast<BinaryExpression>(e)->m_right->getBool(), true);

    // Each function token must map to its own operator code. Checking m_op directly catches two
    // swapped entries without evaluating the function.
    for (auto [kind, code] : {std::pair{Token::Sin, UnarySin}, {Token::Cos, UnaryCos}, {Token::Tan, UnaryTan},
                              {Token::Exp, UnaryExp}, {Token::Ln, UnaryLn}, {Token::Sqrt, UnarySqrt}}) {
        auto p = parser_over(std::make_shared<compiler_test::ListScanner>(std::vector<Token>{
            token(kind), token(Token::LParen), compiler_test::integer(1), token(Token::RParen)}));
        EXPECT_EQ(std::dynamic_pointer_cast<UnaryExpression>(p->parseExpression())->m_op, code);
    }
    auto f = parser_over(std::make_shared<compiler_test::ListScanner>(std::vector<Token>{token(Token::False)}));
    EXPECT_FALSE(f->parseExpression()->getBool());
}

TEST(ExpressionGrammar, Diagnostics) {
    // The error stream receives the same text as what(), plus a newline. The cases after this one
    // compare what() alone.
    EXPECT_EQ(parse_error(""), std::make_pair(std::string("Error at line 1, column 1: Expected expression, got EOF.\n"),
                                              std::string("Error at line 1, column 1: Expected expression, got EOF.")));
    // The look-ahead behind "+" finds the end, so the end keeps the column of "+".
    EXPECT_EQ(parse_error("1 +").second, "Error at line 1, column 3: Expected expression, got EOF.");
    EXPECT_EQ(parse_error("( )").second, "Error at line 1, column 3: Expected expression, got ).");
    EXPECT_EQ(parse_error("1 * )").second, "Error at line 1, column 5: Expected expression, got ).");
    EXPECT_EQ(parse_error("1 + \n  H").second, "Error at line 2, column 3: Expected expression, got H.");
    EXPECT_EQ(parse_error("1 * \"s\"").second, "Error at line 1, column 5: Expected expression, got StringLiteral (\"s\").");

    // Unlike after "+", the end here gets its own column: "( 1" is three bytes long, so the end is
    // at column 4. The second line of the message gives the kinds as numbers, 59 for the closing
    // parenthesis and 62 for the end.
    const auto [line, what] = parse_error("( 1");
    EXPECT_EQ(line, "Error at line 1, column 4: Expected ')', got 'EOF'.\nExpected(int) '59', got(int) '62'.\n");
    EXPECT_EQ(what, line.substr(0, line.size() - 1));
}

TEST(ParserFramework, ExpectConsumesOrReports) {
    auto parser = parser_over("( x ;");
    Token open = parser->expect(Token::LParen);
    EXPECT_EQ(open.kind, Token::LParen);
    EXPECT_EQ(parser->current().kind, Token::Identifier);
    EXPECT_EQ(parser->previous().kind, Token::LParen);
    // Steps over x, so that the semicolon in column 5 is current when a closing parenthesis is
    // demanded.
    parser->scan();

    testing::internal::CaptureStderr();
    try {
        parser->expect(Token::RParen, std::string("after if condition."));
        FAIL();
    } catch (const CompilerError& e) {
        // message() leaves out the "Error at line ..." prefix that the error stream shows. The
        // extra text passed to expect goes between the first sentence and the line of kind
        // numbers.
        EXPECT_EQ(e.message(), "Expected ')', got ';'. after if condition.\nExpected(int) '59', got(int) '61'.");
        EXPECT_EQ(e.debug_info()->line, 1u);
        EXPECT_EQ(e.debug_info()->column, 5u);
        // An input pushed without a name is reported as "<input>"; the next test pushes one under
        // a name of its own.
        EXPECT_EQ(e.debug_info()->file_name, "<input>");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error at line 1, column 5: Expected ')', got ';'. after if condition.\n"
              "Expected(int) '59', got(int) '61'.\n");
    EXPECT_EQ(parser->current().kind, Token::Semicolon);  // nothing consumed

    // A kind without text fails before any expectation message is written.
    testing::internal::CaptureStderr();
    EXPECT_THROW(parser->expect(Token::Version), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ParserFramework, TokenWindowAndInputStack) {
    TessarIRExpressionParser empty(kind_names(), std::make_shared<DebugCallTree>("test"));
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type. With no input pushed, all three calls must throw the same message.
    for (auto call : {+[](Parser& p) { p.scan(); }, +[](Parser& p) { p.current(); },
                      +[](Parser& p) { p.parseExpression(); }}) {
        try {
            call(empty);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No scanner available");
        }
    }

    // A fresh state needs two scans before its first token is current.
    TessarIRExpressionParser parser(kind_names(), std::make_shared<DebugCallTree>("test"));
    parser.pushScannerState(compiler_test::make_scanner("x"), std::string("main.ir"));
    // scan returns true when it removes a finished nested input, and false otherwise. Here the
    // first call only fills the look-ahead, the second makes x current, and at the end of the last
    // input further calls stay on EndOfFile.
    EXPECT_FALSE(parser.scan());
    EXPECT_EQ(parser.current().kind, Token::None);
    EXPECT_FALSE(parser.scan());
    EXPECT_EQ(parser.current().kind, Token::Identifier);
    EXPECT_EQ(parser.makeDebugInfo(parser.current())->file_name, "main.ir");
    EXPECT_FALSE(parser.scan());
    EXPECT_EQ(parser.current().kind, Token::EndOfFile);
    EXPECT_FALSE(parser.scan());
    EXPECT_EQ(parser.current().kind, Token::EndOfFile);

    // A nested input is removed when its end becomes current, uncovering the
    // input below exactly where it was.
    auto outer = parser_over("a + b");
    outer->pushScannerState(compiler_test::make_scanner("c"));
    outer->scan();
    outer->scan();
    EXPECT_EQ(outer->current().text, "c");
    // The first two scans brought c forward; the third reaches the end of the nested input, drops
    // it and returns true. The outer input still has a as its current token, so a is neither lost
    // nor read twice.
    EXPECT_TRUE(outer->scan());
    EXPECT_EQ(outer->scannerStateCount(), 1u);
    EXPECT_EQ(outer->current().text, "a");
}

// Nesting is counted in levels, and the outermost expression is one of them, so limit - 1 = 255
// parentheses are the most that fit. 255 minus signs are an odd number, hence -1.
TEST(ParserFramework, NestingIsBounded) {
    const std::size_t limit = Parser::kMaxNestingDepth;
    auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    // The deepest accepted nesting evaluates normally.
    EXPECT_EQ(parser_over(nested(limit - 1, "(", ")"))->parseExpression()->getFP(), 1.0);
    EXPECT_EQ(parser_over(nested(limit - 1, "- ", ""))->parseExpression()->getFP(), -1.0);

    // After 256 opening parentheses a 257th level would begin at column 257, and the refusal names
    // that token. Parentheses, prefix operators and parentheses inside right operands all have to
    // count, otherwise input of this depth could exhaust the call stack.
    const auto [line, what] = parse_error(nested(100000, "(", ")"));
    EXPECT_EQ(what, "Error at line 1, column 257: Expression nesting exceeds the limit of 256 levels");
    EXPECT_EQ(line, "");  // a limit passed is refused in the exception alone
    EXPECT_NE(parse_error(nested(100000, "- ", "")).second.find("nesting exceeds"), std::string::npos);
    EXPECT_NE(parse_error(nested(100000, "2 * (", ")")).second.find("nesting exceeds"), std::string::npos);
}

// A chain of additions leans to the left and grows by one level per operator without nesting the
// parser, so the depth limit does not stop it and height needs a limit of its own. limit + 1 =
// 1025 terms make 1024 additions, which still fit and sum to 1025.
TEST(ParserFramework, TreeHeightIsBounded) {
    const std::size_t limit = Parser::kMaxExpressionHeight;
    auto chain = [](std::size_t terms) {
        std::string text = "1";
        for (std::size_t i = 1; i < terms; ++i) text += " + 1";
        return text;
    };
    EXPECT_EQ(parser_over(chain(limit + 1))->parseExpression()->getSInt(), static_cast<std::int64_t>(limit + 1));
    // The i-th plus sign stands in column 4 * i - 1. With 1026 terms the 1025th addition is one
    // too many, and its plus is at 4 * 1025 - 1 = 4099, where the error points.
    EXPECT_EQ(parse_error(chain(limit + 2)),
              std::make_pair(std::string(), std::string("Error at line 1, column 4099: Expression exceeds the limit of "
                                                        "1024 nested operations")));
    EXPECT_NE(parse_error(chain(1000000)).second.find("nested operations"), std::string::npos);
}
