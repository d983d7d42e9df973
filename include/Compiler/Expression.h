#pragma once
// Classical expression trees of the IR text compiler and their typed
// evaluation.
//
// A tree is evaluated on demand through one of four getters, each computing
// the whole subtree in its own type: getFP (double), getBool, getSInt (signed
// 64-bit) and getUInt (unsigned 64-bit). Every node decides for itself how it
// computes each type, so one tree may give results in different types that do
// not correspond (1 == 2 is 0.0 in getFP but true in getBool, which compares
// the truth values of 1 and 2). Integer arithmetic wraps around in 64-bit
// two's complement; nothing is cached.
//
// Failures: std::runtime_error with a "Statement | ..." text for a zero
// divisor, an operator a getter does not support, and a double that has no
// 64-bit integer value; std::runtime_error with an "Error: <Pos>:..." text for
// a name other than pi (after two lines on std::cout, the first quoting the
// name as `echoed` cuts it); std::bad_variant_access
// for a number read from a truth-valued constant.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace CompilerParser {

class Expression {
public:
    virtual ~Expression() = default;
    virtual std::string getName() = 0;
    virtual double getFP() const = 0;
    virtual bool getBool() const = 0;
    virtual std::int64_t getSInt() const = 0;
    virtual std::uint64_t getUInt() const = 0;
};

// Truncation toward zero of a double to a 64-bit integer. getUInt of a
// negative value gives the bits of its signed truncation (-2.7 -> 2^64 - 2),
// like an integer literal with a minus. A NaN or a value without a 64-bit
// integer throws std::runtime_error.
std::int64_t truncate_to_sint(double value);
std::uint64_t truncate_to_uint(double value);

class Constant : public Expression {
public:
    using Value = std::variant<std::int64_t, double, bool>;

    // The flags select the alternative the getters read: is_bool the bool,
    // else is_fp the double, else the integer. is_signed only matters for asFP.
    Constant(Value value, bool is_signed, bool is_fp, bool is_bool);

    std::string getName() override { return "Constant"; }
    double getFP() const override;
    bool getBool() const override;
    std::int64_t getSInt() const override;
    std::uint64_t getUInt() const override;
    virtual double asFP() const;

    Value m_value;
    bool m_is_signed;
    bool m_is_fp;
    bool m_is_bool;
};

// Operator codes of BinaryExpression::m_op.
enum BinaryOperator : int {
    BinaryPower = 0,
    BinaryAdd = 1,
    BinarySubtract = 2,
    BinaryMultiply = 3,
    BinaryDivide = 4,
    BinaryRemainder = 5,
    BinaryShiftLeft = 6,
    BinaryShiftRight = 7,
    BinaryLess = 8,
    BinaryLessEqual = 9,
    BinaryGreater = 10,
    BinaryGreaterEqual = 11,
    BinaryEqual = 12,
    BinaryNotEqual = 13,
    BinaryBitAnd = 14,
    BinaryBitXor = 15,
    BinaryBitOr = 16,
    BinaryLogicalAnd = 17,
    BinaryLogicalOr = 18,
};

// Operator codes of UnaryExpression::m_op; code 3 has no operation.
enum UnaryOperator : int {
    UnaryBitNot = 0,
    UnaryLogicalNot = 1,
    UnaryNegate = 2,
    UnaryNoOperation = 3,
    UnarySin = 4,
    UnaryCos = 5,
    UnaryTan = 6,
    UnaryExp = 7,
    UnaryLn = 8,
    UnarySqrt = 9,
};

// Operands are evaluated left before right, except for power and division,
// where the right operand comes first. Shift counts are taken modulo 64.
class BinaryExpression : public Expression, public std::enable_shared_from_this<BinaryExpression> {
public:
    BinaryExpression(int op, std::shared_ptr<Expression> left, std::shared_ptr<Expression> right);

    std::string getName() override { return "BinaryExpr"; }
    double getFP() const override;
    bool getBool() const override;
    std::int64_t getSInt() const override;
    std::uint64_t getUInt() const override;

    int m_op;
    std::shared_ptr<Expression> m_left;
    std::shared_ptr<Expression> m_right;
};

class UnaryExpression : public Expression, public std::enable_shared_from_this<UnaryExpression> {
public:
    UnaryExpression(int op, std::shared_ptr<Expression> operand);

    std::string getName() override { return "UnaryExpr"; }
    double getFP() const override;
    bool getBool() const override;
    std::int64_t getSInt() const override;
    std::uint64_t getUInt() const override;

    std::shared_ptr<Expression> m_operand;
    int m_op;
};

// A name. Only "pi" (and "PI") has a value, and only in getFP.
class IdentifierExpression : public Expression, public std::enable_shared_from_this<IdentifierExpression> {
public:
    explicit IdentifierExpression(std::string name);

    std::string getName() override { return "IdentifierExpr (" + m_name + ")"; }
    double getFP() const override;
    bool getBool() const override;
    std::int64_t getSInt() const override;
    std::uint64_t getUInt() const override;

    std::string m_name;
};

// A list of names; it has no value in any type.
class IdentifierList : public Expression, public std::enable_shared_from_this<IdentifierList> {
public:
    explicit IdentifierList(std::vector<std::shared_ptr<IdentifierExpression>> identifiers = {});

    std::string getName() override { return "IdentifierList"; }
    double getFP() const override;
    bool getBool() const override;
    std::int64_t getSInt() const override;
    std::uint64_t getUInt() const override;

    std::vector<std::shared_ptr<IdentifierExpression>> m_identifiers;
};

// A register operand of a statement: a name and an optional index.
struct GateOperand {
    std::string name;
    std::shared_ptr<Expression> index;  // empty when no index is written
};

// The numeric getters give those of the operand's index, which must exist;
// getBool is false.
class MeasureExpression : public Expression, public std::enable_shared_from_this<MeasureExpression> {
public:
    explicit MeasureExpression(std::shared_ptr<GateOperand> operand);

    std::string getName() override;
    double getFP() const override;
    bool getBool() const override { return false; }
    std::int64_t getSInt() const override;
    std::uint64_t getUInt() const override;

    std::shared_ptr<GateOperand> m_operand;

private:
    const Expression& index() const;
};

// Wraps the right-hand side of a declaration or assignment; not an Expression.
class DeclarationExpression {
public:
    explicit DeclarationExpression(std::shared_ptr<Expression> expression);
    virtual double getFP() const { return m_expression->getFP(); }
    virtual bool getBool() const { return m_expression->getBool(); }
    virtual std::int64_t getSInt() const { return m_expression->getSInt(); }
    virtual std::uint64_t getUInt() const { return m_expression->getUInt(); }
    virtual ~DeclarationExpression() = default;

    std::shared_ptr<Expression> m_expression;
};

}  // namespace CompilerParser
