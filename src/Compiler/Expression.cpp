/*
 * Evaluates parsed expression trees. A caller asks the root for a double, a signed or unsigned
 * 64-bit integer or a bool, and the getter chosen, rather than the operand types, decides the
 * arithmetic: a node mostly asks its children for the same kind and combines the answers.
 * Constants and the name pi end the recursion, while other names and identifier lists throw. No
 * result is kept, so asking twice computes twice.
 */
#include "Compiler/Expression.h"

#include <fmt/format.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "Compiler/CompilerError.h"

namespace CompilerParser {

namespace {

// The paired messages differ only in the final newline. For division, getSInt throws the one
// without it, getFP and getUInt the one with it.
const char* const kDivisionByZero = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.";
const char* const kDivisionByZeroLine = "Statement | For a/b, b shouldn't be zero. Here, b is zero. Exit.\n";
const char* const kRemainderByZero = "Statement | For a%b, b shouldn't be zero. Here, b is zero. Exit.";
const char* const kNotValid = "Statement | The expression is not valid or not be supported. Exit. ";
const char* const kNotValidLine = "Statement | The expression is not valid or not be supported. Exit. \n";

constexpr std::int64_t kMinSInt = std::numeric_limits<std::int64_t>::min();

// Being noreturn, it can end a switch default in a function that must return a value.
[[noreturn]] void not_valid() { throw std::runtime_error(kNotValidLine); }

// Two's-complement wrap-around through unsigned arithmetic.
std::int64_t wrap(std::uint64_t bits) { return static_cast<std::int64_t>(bits); }
std::uint64_t bits(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// Quotient and remainder of the most negative value by -1 wrap like the other
// operations (quotient: itself; remainder: 0) instead of trapping.
std::int64_t signed_divide(std::int64_t l, std::int64_t r) { return (l == kMinSInt && r == -1) ? l : l / r; }

// The sign follows the left operand: -7 % 3 gives -1.
std::int64_t signed_remainder(std::int64_t l, std::int64_t r) {
    if (r == 0) throw std::runtime_error(kRemainderByZero);
    return r == -1 ? 0 : l % r;
}

std::uint64_t unsigned_remainder(std::uint64_t l, std::uint64_t r) {
    if (r == 0) throw std::runtime_error(kRemainderByZero);
    return l % r;
}

// Arguments outside a function's domain don't throw here: sqrt of -1 gives NaN and ln of 0 gives
// minus infinity. The integer getters refuse such results when they truncate them.
double apply_function(int op, double x) {
    switch (op) {
        case UnarySin: return std::sin(x);
        case UnaryCos: return std::cos(x);
        case UnaryTan: return std::tan(x);
        case UnaryExp: return std::exp(x);
        case UnaryLn: return std::log(x);
        case UnarySqrt: return std::sqrt(x);
        default: not_valid();
    }
}

// Relies on the function codes being consecutive, from UnarySin to UnarySqrt.
bool is_function(int op) { return op >= UnarySin && op <= UnarySqrt; }

// Any code other than the first five is taken as "not equal", so callers must have sorted out the
// other operators. With a NaN operand only "not equal" holds.
template <class T>
bool compare(int op, T l, T r) {
    switch (op) {
        case BinaryLess: return l < r;
        case BinaryLessEqual: return l <= r;
        case BinaryGreater: return l > r;
        case BinaryGreaterEqual: return l >= r;
        case BinaryEqual: return l == r;
        default: return l != r;
    }
}

[[noreturn]] void unknown_name(const std::string& name, const char* getter) {
    std::cout << "current identifier:" << echoed(name) << "\n";
    std::cout << "Error: <Pos>:Statement >IdentifierExpression > " << getter << "\n";
    throw std::runtime_error(std::string("Error: <Pos>:IdentifierExpression ") + getter);
}

[[noreturn]] void list_evaluated(const char* getter) {
    std::cout << "Error: <Pos>:Statement >IdentifierList > " << getter << "\n";
    throw std::runtime_error(std::string("Error: <Pos>:IdentifierList ") + getter);
}

}  // namespace

// Rounds toward zero, so -2.9 gives -2. The range test is written as a negation so that NaN, which
// fails both comparisons, is refused too.
std::int64_t truncate_to_sint(double value) {
    // [-2^63, 2^63) are exactly the doubles whose truncation fits; no double
    // lies strictly between -2^63 - 1 and -2^63.
    if (!(value >= -0x1p63 && value < 0x1p63))
        throw std::runtime_error(
            fmt::format("Statement | The value {} has no signed 64-bit integer value. Exit.", value));
    return static_cast<std::int64_t>(value);
}

// Accepts -2^63 up to, but not including, 2^64. Negative values are truncated as signed and then
// wrap: -1.5 becomes -1 and then 2^64 - 1. NaN is not below zero, so it reaches the second test
// and is refused there.
std::uint64_t truncate_to_uint(double value) {
    if (value < 0.0) return bits(truncate_to_sint(value));
    if (!(value < 0x1p64))
        throw std::runtime_error(
            fmt::format("Statement | The value {} has no unsigned 64-bit integer value. Exit.", value));
    return static_cast<std::uint64_t>(value);
}

// ---- Constant ----

Constant::Constant(Value value, bool is_signed, bool is_fp, bool is_bool)
    : m_value(std::move(value)), m_is_signed(is_signed), m_is_fp(is_fp), m_is_bool(is_bool) {}

// Integers are stored as int64 even when unsigned, and this getter ignores the signedness: an
// unsigned constant with all bits set reads as -1.0. asFP gives about 1.8e19 for it.
double Constant::getFP() const {
    if (m_is_bool) throw std::bad_variant_access();
    if (m_is_fp) return std::get<double>(m_value);
    return static_cast<double>(std::get<std::int64_t>(m_value));
}

// Unlike the numeric getters, which throw std::bad_variant_access for a bool constant, this one
// accepts all three kinds.
bool Constant::getBool() const {
    if (m_is_bool) return std::get<bool>(m_value);
    if (m_is_fp) return std::get<double>(m_value) != 0.0;
    return std::get<std::int64_t>(m_value) != 0;
}

std::int64_t Constant::getSInt() const {
    if (m_is_bool) throw std::bad_variant_access();
    if (m_is_fp) return truncate_to_sint(std::get<double>(m_value));
    return std::get<std::int64_t>(m_value);
}

std::uint64_t Constant::getUInt() const {
    if (m_is_bool) throw std::bad_variant_access();
    if (m_is_fp) return truncate_to_uint(std::get<double>(m_value));
    return bits(std::get<std::int64_t>(m_value));
}

// Honours m_is_signed, so an unsigned integer with its top bit set stays positive.
double Constant::asFP() const {
    if (m_is_bool) throw std::bad_variant_access();
    if (m_is_fp) return getFP();
    return m_is_signed ? static_cast<double>(getSInt()) : static_cast<double>(getUInt());
}

// ---- BinaryExpression ----

BinaryExpression::BinaryExpression(int op, std::shared_ptr<Expression> left, std::shared_ptr<Expression> right)
    : m_op(op), m_left(std::move(left)), m_right(std::move(right)) {}

// Comparisons give 1.0 or 0.0. The right operand of a power or division is evaluated first, so its
// error is the one seen when both sides would fail.
double BinaryExpression::getFP() const {
    switch (m_op) {
        case BinaryPower: {
            const double r = m_right->getFP();
            return std::pow(m_left->getFP(), r);
        }
        case BinaryDivide: {
            const double r = m_right->getFP();
            // Also true for -0.0, so no division here yields an infinity from a zero divisor.
            if (r == 0.0) throw std::runtime_error(kDivisionByZeroLine);
            return m_left->getFP() / r;
        }
        case BinaryAdd:
        case BinarySubtract:
        case BinaryMultiply:
        case BinaryLess:
        case BinaryLessEqual:
        case BinaryGreater:
        case BinaryGreaterEqual:
        case BinaryEqual:
        case BinaryNotEqual: {
            const double l = m_left->getFP();
            const double r = m_right->getFP();
            if (m_op == BinaryAdd) return l + r;
            if (m_op == BinarySubtract) return l - r;
            if (m_op == BinaryMultiply) return l * r;
            return compare(m_op, l, r) ? 1.0 : 0.0;
        }
        case BinaryRemainder:
        case BinaryShiftLeft:
        case BinaryShiftRight:
        case BinaryBitAnd:
        case BinaryBitXor:
        case BinaryBitOr:
            // Evaluates both operands again as signed integers, so fractions are dropped first:
            // 7.9 % 4 becomes 7 % 4 and gives 3.0.
            return static_cast<double>(getSInt());
        case BinaryLogicalAnd:
            // Operands are tested through getSInt, so a constant of 0.5 counts as zero here. The
            // right side is not evaluated once the left has decided.
            if (m_left->getSInt() == 0) return 0.0;
            return m_right->getSInt() != 0 ? 1.0 : 0.0;
        case BinaryLogicalOr:
            if (m_left->getSInt() != 0) return 1.0;
            return m_right->getSInt() != 0 ? 1.0 : 0.0;
        default:
            throw std::runtime_error(kNotValid);
    }
}

std::int64_t BinaryExpression::getSInt() const {
    switch (m_op) {
        case BinaryPower: {
            const double r = static_cast<double>(m_right->getSInt());
            // Goes through double, so large results may be rounded. An overflow throws instead of
            // wrapping: 2 to the power 63 is refused. A negative exponent truncates, so 2 to the
            // power -1 gives 0.
            return truncate_to_sint(std::pow(static_cast<double>(m_left->getSInt()), r));
        }
        case BinaryDivide: {
            const std::int64_t r = m_right->getSInt();
            if (r == 0) throw std::runtime_error(kDivisionByZero);
            return signed_divide(m_left->getSInt(), r);
        }
        case BinaryLogicalAnd:
            // Stops at a false left side, so a division by zero on the right is then never
            // reached.
            if (!m_left->getBool()) return 0;
            return m_right->getBool() ? 1 : 0;
        case BinaryLogicalOr:
            if (m_left->getBool()) return 1;
            return m_right->getBool() ? 1 : 0;
        default:
            break;
    }
    // Depends on the order of the operator codes, with BinaryPower lowest and BinaryLogicalOr
    // highest. It comes before the operands are read, so an unknown code is reported ahead of any
    // operand error.
    if (m_op < BinaryPower || m_op > BinaryLogicalOr) not_valid();
    const std::int64_t l = m_left->getSInt();
    const std::int64_t r = m_right->getSInt();
    switch (m_op) {
        // Signed overflow is undefined in C++, so the sum is formed unsigned: the largest value
        // plus 1 gives the smallest.
        case BinaryAdd: return wrap(bits(l) + bits(r));
        case BinarySubtract: return wrap(bits(l) - bits(r));
        case BinaryMultiply: return wrap(bits(l) * bits(r));
        case BinaryRemainder: return signed_remainder(l, r);
        // Shifting by 64 or more is undefined, so only the low six bits of the count are used: 64
        // shifts by 0 and -1 by 63.
        case BinaryShiftLeft: return wrap(bits(l) << (bits(r) & 63u));
        case BinaryShiftRight: return l >> (bits(r) & 63u);  // arithmetic
        case BinaryBitAnd: return l & r;
        case BinaryBitXor: return l ^ r;
        case BinaryBitOr: return l | r;
        // Only the comparisons are left here; an operator added to the range needs its own case
        // above.
        default: return compare(m_op, l, r) ? 1 : 0;
    }
}

// Works on unsigned bit patterns, which changes order and division: -1 < 1 is false, because -1
// reads as 2^64 - 1.
std::uint64_t BinaryExpression::getUInt() const {
    switch (m_op) {
        case BinaryPower: {
            const double r = static_cast<double>(m_right->getUInt());
            return truncate_to_uint(std::pow(static_cast<double>(m_left->getUInt()), r));
        }
        case BinaryDivide: {
            const std::uint64_t r = m_right->getUInt();
            if (r == 0) throw std::runtime_error(kDivisionByZeroLine);
            return m_left->getUInt() / r;
        }
        default:
            break;
    }
    // The upper bound is lower than in getSInt: codes above BinaryBitOr are refused.
    if (m_op < BinaryPower || m_op > BinaryBitOr) not_valid();
    const std::uint64_t l = m_left->getUInt();
    const std::uint64_t r = m_right->getUInt();
    switch (m_op) {
        case BinaryAdd: return l + r;
        // Wraps below zero: 2 - 3 gives 2^64 - 1.
        case BinarySubtract: return l - r;
        case BinaryMultiply: return l * r;
        case BinaryRemainder: return unsigned_remainder(l, r);
        case BinaryShiftLeft: return l << (r & 63u);
        case BinaryShiftRight: return l >> (r & 63u);  // logical
        case BinaryBitAnd: return l & r;
        case BinaryBitXor: return l ^ r;
        case BinaryBitOr: return l | r;
        default: return compare(m_op, l, r) ? 1 : 0;
    }
}

// Equality compares truth values, not numbers, so constants 2 and 3 count as equal here.
// Arithmetic and ordering operators throw.
bool BinaryExpression::getBool() const {
    switch (m_op) {
        case BinaryEqual: {
            const bool l = m_left->getBool();
            return l == m_right->getBool();
        }
        case BinaryNotEqual: {
            const bool l = m_left->getBool();
            return l != m_right->getBool();
        }
        case BinaryLogicalAnd: return m_left->getBool() && m_right->getBool();
        case BinaryLogicalOr: return m_left->getBool() || m_right->getBool();
        default: not_valid();
    }
}

// ---- UnaryExpression ----

UnaryExpression::UnaryExpression(int op, std::shared_ptr<Expression> operand)
    : m_operand(std::move(operand)), m_op(op) {}

double UnaryExpression::getFP() const {
    switch (m_op) {
        // The operand is truncated first: ~2.7 is ~2, which gives -3.0.
        case UnaryBitNot: return static_cast<double>(~m_operand->getSInt());
        case UnaryLogicalNot: return m_operand->getBool() ? 0.0 : 1.0;
        // Subtracting from 0.0 turns a zero operand into +0.0, where a plain minus sign would give
        // -0.0.
        case UnaryNegate: return 0.0 - m_operand->getFP();
        default:
            if (!is_function(m_op)) not_valid();
            return apply_function(m_op, m_operand->getFP());
    }
}

std::int64_t UnaryExpression::getSInt() const {
    switch (m_op) {
        case UnaryBitNot: return ~m_operand->getSInt();
        case UnaryLogicalNot: return m_operand->getBool() ? 0 : 1;
        // Negates without signed overflow; the most negative value maps to itself.
        case UnaryNegate: return wrap(0u - bits(m_operand->getSInt()));
        default:
            if (!is_function(m_op)) not_valid();
            // The operand is truncated before the function is applied and the result after it: exp
            // of 0.9 is taken as exp of 0 and gives 1, not 2.
            return truncate_to_sint(apply_function(m_op, static_cast<double>(m_operand->getSInt())));
    }
}

std::uint64_t UnaryExpression::getUInt() const {
    switch (m_op) {
        case UnaryBitNot: return ~m_operand->getUInt();
        case UnaryLogicalNot: return m_operand->getBool() ? 0 : 1;
        case UnaryNegate: return 0u - m_operand->getUInt();
        default:
            if (!is_function(m_op)) not_valid();
            return truncate_to_uint(apply_function(m_op, static_cast<double>(m_operand->getUInt())));
    }
}

bool UnaryExpression::getBool() const {
    if (m_op == UnaryLogicalNot) return !m_operand->getBool();
    // Tests the floating result exactly, so sin(pi) counts as true: it comes out near 1.2e-16
    // rather than zero.
    if (m_op == UnaryBitNot || m_op == UnaryNegate || is_function(m_op)) return getFP() != 0.0;
    not_valid();
}

// ---- IdentifierExpression ----

IdentifierExpression::IdentifierExpression(std::string name) : m_name(std::move(name)) {}

// pi is the only name with a value, and only as a double; integer and bool getters throw for it as
// for other names.
double IdentifierExpression::getFP() const {
    if (m_name == "pi" || m_name == "PI") return std::numbers::pi;
    unknown_name(m_name, "getFP");
}

bool IdentifierExpression::getBool() const { unknown_name(m_name, "getBool"); }
std::int64_t IdentifierExpression::getSInt() const { unknown_name(m_name, "getSInt"); }
std::uint64_t IdentifierExpression::getUInt() const { unknown_name(m_name, "getUInt"); }

// ---- IdentifierList ----

IdentifierList::IdentifierList(std::vector<std::shared_ptr<IdentifierExpression>> identifiers)
    : m_identifiers(std::move(identifiers)) {}

// A list only carries names for the parser, so each getter reports the attempt and throws.
double IdentifierList::getFP() const { list_evaluated("getFP"); }
bool IdentifierList::getBool() const { list_evaluated("getBool"); }
std::int64_t IdentifierList::getSInt() const { list_evaluated("getSInt"); }
std::uint64_t IdentifierList::getUInt() const { list_evaluated("getUInt"); }

// ---- MeasureExpression ----

MeasureExpression::MeasureExpression(std::shared_ptr<GateOperand> operand) : m_operand(std::move(operand)) {}

// Gives an empty name when there is no operand, whereas index() throws.
std::string MeasureExpression::getName() { return m_operand ? m_operand->name : std::string(); }

// The reference points into m_operand, so it must not outlive the operand.
const Expression& MeasureExpression::index() const {
    if (!m_operand || !m_operand->index)
        throw std::runtime_error("Statement | The measured operand has no index. Exit.");
    return *m_operand->index;
}

// The value of a measurement node is the index of its operand, not an outcome.
double MeasureExpression::getFP() const { return index().getFP(); }
std::int64_t MeasureExpression::getSInt() const { return index().getSInt(); }
std::uint64_t MeasureExpression::getUInt() const { return index().getUInt(); }

// ---- DeclarationExpression ----

DeclarationExpression::DeclarationExpression(std::shared_ptr<Expression> expression)
    : m_expression(std::move(expression)) {}

}  // namespace CompilerParser
