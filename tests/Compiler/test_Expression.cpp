/*
 * Checks what getFP, getSInt, getUInt and getBool return, throw and print for expression trees.
 * The trees come either from parse, which runs the grammar on a text, or from integer, real, name,
 * binary and unary, which build nodes directly and so also reach operators and values that a text
 * does not give. A getter evaluates in its own number type, so one tree can have several answers:
 * 1 / 0.5 is 2.0 as a double but a division by zero as an integer. Failure texts are compared
 * exactly through runtime_message, and printed lines through gtest's stdout capture, which must be
 * closed before another is opened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "CompilerTestHelpers.h"
#include "Compiler/Expression.h"
#include "Compiler/TessarIRExpressionParser.h"

using namespace CompilerParser;

namespace {

// Unsigned subtraction wraps modulo 2^64, so this is the bit pattern of -n: kTwo64Minus(3) is
// 18446744073709551613, which getUInt gives where getSInt gives -3.
constexpr std::uint64_t kTwo64Minus(std::uint64_t n) { return 0u - n; }

std::shared_ptr<Expression> parse(const std::string& text) {
    return TessarIRExpressionParser::parseText(text, compiler_test::kind_names());
}

// The second argument marks the value as written with a minus. Without it asFP would read the bits
// of -7 as the unsigned number 2^64 - 7, and the remainder and shift tests on negative operands
// would get other doubles.
std::shared_ptr<Expression> integer(std::int64_t v) { return std::make_shared<Constant>(v, v < 0, false, false); }
std::shared_ptr<Expression> real(double v) { return std::make_shared<Constant>(v, true, true, false); }
std::shared_ptr<Expression> name(const std::string& n) { return std::make_shared<IdentifierExpression>(n); }
std::shared_ptr<Expression> binary(int op, std::shared_ptr<Expression> l, std::shared_ptr<Expression> r) {
    return std::make_shared<BinaryExpression>(op, l, r);
}
std::shared_ptr<Expression> unary(int op, std::shared_ptr<Expression> x) {
    return std::make_shared<UnaryExpression>(op, x);
}

// Returns the text of a std::runtime_error thrown by f, or a marker that equals no expected
// message if f returns. Exceptions of other types, such as std::bad_variant_access, are not caught
// here and fail the running test.
template <class F>
std::string runtime_message(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// The final newline is part of the message. The same failure ends with or without it depending on
// the getter: division by zero gives kDivLine from getFP and getUInt but kDiv from getSInt, so
// these strings are not interchangeable.
const std::string kNotValidLine = "Statement | The expression is not valid or not be supported. Exit. \n";
const std::string kDivLine = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";
const std::string kDiv = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";

}  // namespace

// Each getter's value for a parsed expression; nullopt: the getter throws.
TEST(ExpressionEvaluation, TypedResultsOfParsedExpressions) {
    struct Case {
        std::string text;
        std::optional<double> fp;
        std::optional<std::int64_t> sint;
        std::optional<std::uint64_t> uint;
    };
    // "- 7 / 2" negates the quotient, so its unsigned value is 2^64 - 3, while in "-7 / 2" the
    // minus belongs to the literal and 2^64 - 7 is halved. Power groups from the left: 2 ^ 3 ^ 2
    // is 8 ^ 2 = 64, not 2 ^ 9. "! ( 1 == 2 )" is 0 because ! asks its operand for getBool, which
    // compares truth values and finds 1 and 2 equal; "! ( 1 < 2 )" throws because < has no
    // getBool. 2 ^ 70 does not fit in 64 bits, and an integer sum past the maximum wraps.
    const std::vector<Case> cases = {
        {"7 / 2", 3.5, 3, 3},
        {"- 7 / 2", -3.5, -3, kTwo64Minus(3)},
        {"-7 / 2", -3.5, -3, (kTwo64Minus(7)) / 2},
        {"1 + 2 * 3", 7.0, 7, 7},
        {"( 1 + 2 ) * 3", 9.0, 9, 9},
        {"2 ^ 10", 1024.0, 1024, 1024},
        {"2 ^ 0.5", std::sqrt(2.0), 1, 1},
        {"2 ^ 3 ^ 2", 64.0, 64, 64},
        {"2 ^ 70", std::ldexp(1.0, 70), std::nullopt, std::nullopt},
        {"1 < 2", 1.0, 1, 1},
        {"1 == 2", 0.0, 0, 0},
        {"! ( 1 == 2 )", 0.0, 0, 0},
        {"! ( 1 < 2 )", std::nullopt, std::nullopt, std::nullopt},
        {"( 1 == 2 ) + 1", 1.0, 1, 1},
        {"0.5 == 0.5", 1.0, 1, 1},
        {"( 0.5 < 1 ) + ( 2 > 1 )", 2.0, 2, 2},
        {"~ 5", -6.0, -6, kTwo64Minus(6)},
        {"- 3", -3.0, -3, kTwo64Minus(3)},
        {"-5", -5.0, -5, kTwo64Minus(5)},
        {"1 - 2", -1.0, -1, kTwo64Minus(1)},
        {"2.7", 2.7, 2, 2},
        {"-2.7", -2.7, -2, kTwo64Minus(2)},
        {"0", 0.0, 0, 0},
        {"1 / 0.5", 2.0, std::nullopt, std::nullopt},
        {"pi", 3.141592653589793, std::nullopt, std::nullopt},
        {"PI", 3.14159265359, 3, 3},
        {"9223372036854775807 + 1", 9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
         std::uint64_t{1} << 63},
        {"2 * - 3", -6.0, -6, kTwo64Minus(6)},
    };
    // A name that fails to evaluate, such as pi read as an integer, prints lines to stdout before
    // it throws; the capture keeps them out of the test log.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        auto e = parse(c.text);
        // The comparison is exact, with no tolerance, so sqrt(2.0) must match the result of 2 ^
        // 0.5 to the last bit.
        if (c.fp) EXPECT_EQ(e->getFP(), *c.fp) << c.text;
        else EXPECT_THROW(e->getFP(), std::runtime_error) << c.text;
        if (c.sint) EXPECT_EQ(e->getSInt(), *c.sint) << c.text;
        else EXPECT_THROW(e->getSInt(), std::runtime_error) << c.text;
        if (c.uint) EXPECT_EQ(e->getUInt(), *c.uint) << c.text;
        else EXPECT_THROW(e->getUInt(), std::runtime_error) << c.text;
    }
    // The text is discarded, but the call is needed: gtest permits one stdout capture at a time,
    // and later tests open their own.
    testing::internal::GetCapturedStdout();
}

TEST(ExpressionEvaluation, TruthValues) {
    EXPECT_TRUE(parse("1 == 2")->getBool());  // truth values of 1 and 2 are equal
    // Both operands are nonzero, so their truth values are equal and != is false.
    EXPECT_FALSE(parse("1 != 2")->getBool());
    EXPECT_FALSE(parse("0")->getBool());
    EXPECT_TRUE(parse("0.1")->getBool());
    EXPECT_TRUE(parse("- 2")->getBool());
    // ~ -1 clears all bits and leaves 0.
    EXPECT_FALSE(parse("~ -1")->getBool());
    // Ordering and arithmetic nodes have no truth value of their own, although getFP and the
    // integer getters accept them.
    EXPECT_EQ(runtime_message([] { parse("1 < 2")->getBool(); }), kNotValidLine);
    EXPECT_EQ(runtime_message([] { parse("1 + 2")->getBool(); }), kNotValidLine);
    EXPECT_TRUE(unary(UnarySqrt, real(-1.0))->getBool());  // a NaN counts as true
    // 0.5 counts as true, so an operand's truth is taken from its real value and not after
    // truncation to 0.
    EXPECT_TRUE(binary(BinaryLogicalAnd, integer(1), real(0.5))->getBool());
    EXPECT_FALSE(binary(BinaryLogicalOr, integer(0), real(0.0))->getBool());
}

TEST(ExpressionEvaluation, DivisionByZero) {
    EXPECT_EQ(runtime_message([] { parse("1 / 0")->getFP(); }), kDivLine);
    EXPECT_EQ(runtime_message([] { parse("1 / 0")->getUInt(); }), kDivLine);
    EXPECT_EQ(runtime_message([] { parse("1 / 0")->getSInt(); }), kDiv);
    EXPECT_EQ(runtime_message([] { parse("1 / 0.0")->getFP(); }), kDivLine);
    EXPECT_EQ(runtime_message([] { parse("1 / - 0.0")->getFP(); }), kDivLine);
    // The integer getters convert the operands before dividing, so 0.5 becomes 0 and the divisor
    // check fires; getFP gives 2.0 for the same text.
    EXPECT_EQ(runtime_message([] { parse("1 / 0.5")->getSInt(); }), kDiv);
    EXPECT_EQ(runtime_message([] { parse("1 / 0.5")->getUInt(); }), kDivLine);
    // NaN does not compare equal to zero, so it passes the divisor check and spreads into the
    // result.
    EXPECT_TRUE(std::isnan(binary(BinaryDivide, integer(1), real(std::nan("")))->getFP()));
}

TEST(ExpressionEvaluation, OperatorsTheGrammarDoesNotBuild) {
    const auto min = std::numeric_limits<std::int64_t>::min();
    // The signed remainder takes the sign of the dividend: -7 = -3 * 2 - 1.
    EXPECT_EQ(binary(BinaryRemainder, integer(-7), integer(2))->getSInt(), -1);
    EXPECT_EQ(binary(BinaryRemainder, integer(-7), integer(2))->getFP(), -1.0);
    // Here -7 is first read as 2^64 - 7, an odd number, so the remainder is 1 and not -1.
    EXPECT_EQ(binary(BinaryRemainder, integer(-7), integer(2))->getUInt(), kTwo64Minus(7) % 2);
    EXPECT_THROW(binary(BinaryRemainder, integer(5), integer(0))->getSInt(), std::runtime_error);
    EXPECT_THROW(binary(BinaryRemainder, integer(5), integer(0))->getUInt(), std::runtime_error);
    EXPECT_THROW(binary(BinaryRemainder, integer(5), integer(0))->getFP(), std::runtime_error);
    // The quotient of the minimum and -1 is 2^63, one more than the signed maximum. Plain C++
    // leaves both / and % undefined for this pair, so the evaluator has to yield these results
    // without performing the operation directly: remainder 0 and a quotient that wraps to the
    // minimum.
    EXPECT_EQ(binary(BinaryRemainder, integer(min), integer(-1))->getSInt(), 0);
    EXPECT_EQ(binary(BinaryDivide, integer(min), integer(-1))->getSInt(), min);

    // The shift count is taken modulo 64: 65 acts as 1, giving 2. A plain C++ shift by 64 or more
    // would be undefined.
    EXPECT_EQ(binary(BinaryShiftLeft, integer(1), integer(65))->getSInt(), 2);
    // Bits 0 and 1 of 3 move to bits 62 and 63; bit 63 is the sign, so the value is -2^63 + 2^62.
    EXPECT_EQ(binary(BinaryShiftLeft, integer(3), integer(62))->getSInt(), min + (std::int64_t{1} << 62));
    // The signed shift copies the sign bit and keeps -8 negative, while the unsigned getter below
    // shifts in a zero and gives 2^63 - 4.
    EXPECT_EQ(binary(BinaryShiftRight, integer(-8), integer(1))->getSInt(), -4);
    EXPECT_EQ(binary(BinaryShiftRight, integer(-8), integer(1))->getFP(), -4.0);
    EXPECT_EQ(binary(BinaryShiftRight, integer(-8), integer(1))->getUInt(), kTwo64Minus(8) >> 1);

    // In binary 12 is 1100 and 10 is 1010, so and gives 1000, xor 0110 and or 1110.
    EXPECT_EQ(binary(BinaryBitAnd, integer(12), integer(10))->getSInt(), 8);
    EXPECT_EQ(binary(BinaryBitXor, integer(12), integer(10))->getUInt(), 6u);
    EXPECT_EQ(binary(BinaryBitOr, integer(12), integer(10))->getFP(), 14.0);

    // Logical operators stop before an operand that would fail.
    testing::internal::CaptureStdout();
    EXPECT_EQ(binary(BinaryLogicalAnd, integer(0), name("theta"))->getFP(), 0.0);
    EXPECT_EQ(binary(BinaryLogicalAnd, integer(0), name("theta"))->getSInt(), 0);
    // The result is normalised to 1; the left operand's own value 2 is not passed on.
    EXPECT_EQ(binary(BinaryLogicalOr, integer(2), name("theta"))->getFP(), 1.0);
    EXPECT_EQ(binary(BinaryLogicalOr, integer(2), name("theta"))->getSInt(), 1);
    EXPECT_FALSE(binary(BinaryLogicalAnd, integer(0), name("theta"))->getBool());
    EXPECT_TRUE(binary(BinaryLogicalOr, integer(2), name("theta"))->getBool());
    // Evaluating theta would print its name and throw, so empty output confirms that the right
    // operand was left alone by all six calls.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Logical nodes have no unsigned value, even with two valid operands.
    EXPECT_EQ(runtime_message([] { binary(BinaryLogicalAnd, integer(1), integer(1))->getUInt(); }), kNotValidLine);

    // For an operator number it does not know, getFP omits the final newline that getSInt and
    // getUInt append.
    EXPECT_EQ(runtime_message([] { binary(19, integer(1), integer(1))->getFP(); }),
              "Statement | The expression is not valid or not be supported. Exit. ");
    EXPECT_EQ(runtime_message([] { binary(19, integer(1), integer(1))->getSInt(); }), kNotValidLine);
    EXPECT_EQ(runtime_message([] { binary(-1, integer(1), integer(1))->getUInt(); }), kNotValidLine);
}

TEST(ExpressionEvaluation, UnaryNodes) {
    EXPECT_EQ(unary(UnarySin, real(0.5))->getFP(), std::sin(0.5));
    EXPECT_EQ(unary(UnaryCos, real(0.5))->getFP(), std::cos(0.5));
    EXPECT_EQ(unary(UnaryTan, real(0.5))->getFP(), std::tan(0.5));
    // Integer getters evaluate the function in floating point and then drop the fraction: exp(2)
    // is about 7.39, ln(10) about 2.30 and sqrt(17) about 4.12.
    EXPECT_EQ(unary(UnaryExp, integer(2))->getSInt(), 7);
    EXPECT_EQ(unary(UnaryLn, real(10.0))->getUInt(), 2u);
    EXPECT_EQ(unary(UnarySqrt, integer(17))->getUInt(), 4u);
    // An infinite result is returned as a double without an error; it is the conversion to an
    // integer that throws.
    EXPECT_EQ(unary(UnaryLn, integer(0))->getFP(), -INFINITY);
    // No 64-bit integer has the value of -inf or NaN.
    EXPECT_THROW(unary(UnaryLn, integer(0))->getSInt(), std::runtime_error);
    EXPECT_THROW(unary(UnarySqrt, integer(-1))->getSInt(), std::runtime_error);
    // Negating zero gives +0.0.
    EXPECT_FALSE(std::signbit(unary(UnaryNegate, real(0.0))->getFP()));
    // Operator numbers without a unary operation are refused with the same text by all four
    // getters, unlike the binary nodes above.
    for (int op : {3, 10, -1}) {
        EXPECT_EQ(runtime_message([&] { unary(op, integer(1))->getFP(); }), kNotValidLine) << op;
        EXPECT_EQ(runtime_message([&] { unary(op, integer(1))->getSInt(); }), kNotValidLine) << op;
        EXPECT_EQ(runtime_message([&] { unary(op, integer(1))->getUInt(); }), kNotValidLine) << op;
        EXPECT_EQ(runtime_message([&] { unary(op, integer(1))->getBool(); }), kNotValidLine) << op;
    }
}

TEST(ExpressionEvaluation, PowerAndDivisionEvaluateTheRightOperandFirst) {
    const std::vector<std::pair<int, std::string>> cases = {
        {BinaryPower, "phi"}, {BinaryDivide, "phi"}, {BinaryAdd, "theta"}, {BinaryLess, "theta"}};
    // Both operands fail, and evaluation stops at the first failure, so the name printed first
    // shows which side was evaluated first: phi is the right operand, theta the left.
    for (const auto& [op, failing] : cases) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(binary(op, name("theta"), name("phi"))->getFP(), std::runtime_error);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, out.find('\n')), "current identifier:" + failing) << op;
    }
}

TEST(ExpressionEvaluation, NamesOtherThanPiFail) {
    auto pi = name("pi");
    EXPECT_EQ(pi->getFP(), 3.141592653589793);
    // A name node spelled PI gives the full double, whereas the parsed text "PI" gives the shorter
    // constant 3.14159265359 in the table of parsed expressions.
    EXPECT_EQ(name("PI")->getFP(), 3.141592653589793);
    EXPECT_EQ(pi->getName(), "IdentifierExpr (pi)");

    // pi has a value as a double alone; the unsigned getter fails on it just as on an unknown
    // name.
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_message([&] { pi->getUInt(); }), "Error: <Pos>:IdentifierExpression getUInt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "current identifier:pi\nError: <Pos>:Statement >IdentifierExpression > getUInt\n");

    // The string is the getter's name as it appears in both the exception and the printed line, so
    // one loop can build the expected texts for both node types.
    const std::vector<std::pair<std::string, std::function<void(const Expression&)>>> getters = {
        {"getFP", [](const Expression& e) { e.getFP(); }},
        {"getSInt", [](const Expression& e) { e.getSInt(); }},
        {"getUInt", [](const Expression& e) { e.getUInt(); }},
        {"getBool", [](const Expression& e) { e.getBool(); }},
    };
    IdentifierExpression theta("theta");
    IdentifierList list({std::make_shared<IdentifierExpression>("a")});
    for (const auto& [getter, bound_call] : getters) {
        const auto& call = bound_call;  // a lambda may not capture a structured binding (clang++ 14)
        testing::internal::CaptureStdout();
        EXPECT_EQ(runtime_message([&] { call(theta); }), "Error: <Pos>:IdentifierExpression " + getter);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "current identifier:theta\nError: <Pos>:Statement >IdentifierExpression > " + getter + "\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(runtime_message([&] { call(list); }), "Error: <Pos>:IdentifierList " + getter);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: <Pos>:Statement >IdentifierList > " + getter + "\n");
    }
}

TEST(ExpressionEvaluation, Constants) {
    // The fourth argument makes this a boolean constant. Its variant then holds no number, so the
    // numeric getters throw std::bad_variant_access, which is not a std::runtime_error.
    Constant yes(true, false, false, true);
    EXPECT_TRUE(yes.getBool());
    EXPECT_THROW(yes.getFP(), std::bad_variant_access);
    EXPECT_THROW(yes.getSInt(), std::bad_variant_access);
    EXPECT_THROW(yes.getUInt(), std::bad_variant_access);
    EXPECT_THROW(yes.asFP(), std::bad_variant_access);
    EXPECT_EQ(yes.getName(), "Constant");

    // asFP reads an integer as signed only when it was written with a minus.
    EXPECT_EQ(Constant(std::int64_t{-5}, true, false, false).asFP(), -5.0);
    // The bits of -1 without the minus flag mean 2^64 - 1, which rounds to 2^64 as a double.
    EXPECT_EQ(Constant(std::int64_t{-1}, false, false, false).asFP(), 18446744073709551615.0);
    EXPECT_EQ(Constant(2.5, true, true, false).asFP(), 2.5);

    EXPECT_TRUE(Constant(std::nan(""), true, true, false).getBool());
    EXPECT_THROW(Constant(1e300, true, true, false).getSInt(), std::runtime_error);
    EXPECT_THROW(Constant(std::nan(""), true, true, false).getUInt(), std::runtime_error);
    // 1.8e19 lies above the signed maximum but below 2^64, about 1.845e19, so it still fits an
    // unsigned value; 1.9e19 does not.
    EXPECT_EQ(Constant(1.8e19, true, true, false).getUInt(), 18000000000000000000u);
    EXPECT_THROW(Constant(1.9e19, true, true, false).getUInt(), std::runtime_error);
    // -2^63 is exactly representable as a double and is the lowest value the signed range check
    // must let through.
    EXPECT_EQ(Constant(-0x1p63, true, true, false).getSInt(), std::numeric_limits<std::int64_t>::min());
}

TEST(ExpressionEvaluation, MeasureAndDeclarationExpressions) {
    // The numeric getters return the operand's index, here 3, and getName returns the register
    // name. getBool is false even for this nonzero index, so it does not follow the number.
    MeasureExpression measured(std::make_shared<GateOperand>(GateOperand{"r", integer(3)}));
    EXPECT_EQ(measured.getUInt(), 3u);
    EXPECT_EQ(measured.getSInt(), 3);
    EXPECT_EQ(measured.getFP(), 3.0);
    EXPECT_FALSE(measured.getBool());
    EXPECT_EQ(measured.getName(), "r");

    // Without an index there is no number to return and getUInt throws, while getBool still
    // answers false.
    MeasureExpression no_index(std::make_shared<GateOperand>(GateOperand{"r", nullptr}));
    EXPECT_THROW(no_index.getUInt(), std::runtime_error);
    EXPECT_FALSE(no_index.getBool());

    // The wrapper passes the numeric getters on to its inner expression: 7 / 2 stays 3.5 as a
    // double and truncates to 3 as an integer.
    DeclarationExpression declared(parse("7 / 2"));
    EXPECT_EQ(declared.getFP(), 3.5);
    EXPECT_EQ(declared.getSInt(), 3);
    EXPECT_EQ(declared.getUInt(), 3u);
    EXPECT_THROW(declared.getBool(), std::runtime_error);

    EXPECT_EQ(parse("1 + 1")->getName(), "BinaryExpr");
    // With a space after it the minus is an operator applied to 1, not part of the literal.
    EXPECT_EQ(parse("- 1")->getName(), "UnaryExpr");
    EXPECT_EQ(IdentifierList().getName(), "IdentifierList");
}
