/*
 * Holds the parsed form of gate definitions, gate calls, assignments, conditionals and the like as
 * a tree, and lets code act on a node without knowing its class. A caller invokes accept() through
 * a Statement pointer, and the node answers with the InstVisitor operation that takes its own
 * type. Nodes own their children through shared pointers and have no constructors that fill them,
 * so the code that builds a node assigns its fields before handing it on.
 */
#pragma once
// Statement syntax-tree nodes and their visitor. The TessarIR compile road
// builds no tree; these nodes come from the tree-building operations of the
// parser interface (parseGateCallStatement, parseGateDefinition, ...).
//
// Nodes are made with std::make_shared: accept() hands the visitor
// shared_from_this() and throws std::bad_weak_ptr for a node not owned by a
// shared pointer.
#include <memory>
#include <string>
#include <vector>

#include "Compiler/CompilerError.h"
#include "Compiler/Expression.h"

namespace CompilerParser {

// Declared ahead because accept() names the visitor, while the visitor's own operations name the
// node classes defined below.
class InstVisitor;

// Does not itself derive from enable_shared_from_this: each concrete statement does so with its
// own type, so its visitor operation gets a typed pointer without a cast.
class Statement {
public:
    virtual ~Statement() = default;
    virtual void accept(InstVisitor* visitor) = 0;

    // Null until the builder of the node assigns it.
    std::shared_ptr<DebugInfo> m_debug_info;
};

// The statements a gate body may hold.
class QuantumStatement : public Statement {};

// Not a Statement and without accept(), so a visitor meets modifiers only through
// GateCallStatement::m_modifiers. The virtual destructor makes the type polymorphic, which lets
// dynamic_cast tell the kinds apart.
class GateModifier : public std::enable_shared_from_this<GateModifier> {
public:
    virtual ~GateModifier() = default;
};

class InvGateModifier : public GateModifier, public std::enable_shared_from_this<InvGateModifier> {};

class PowGateModifier : public GateModifier, public std::enable_shared_from_this<PowGateModifier> {
public:
    std::shared_ptr<Expression> m_exponent;
};

class CtrlGateModifier : public GateModifier, public std::enable_shared_from_this<CtrlGateModifier> {
public:
    bool m_positive = true;               // false for the negated control
    std::shared_ptr<Expression> m_count;  // empty when not written
};

class GateDeclaration : public Statement, public std::enable_shared_from_this<GateDeclaration> {
public:
    void accept(InstVisitor* visitor) override;

    std::string m_name;
    std::shared_ptr<IdentifierList> m_params;
    std::shared_ptr<IdentifierList> m_qubits;
    // The element type keeps assignments, conditionals and nested gate definitions out of a gate
    // body at compile time, as they derive from Statement directly.
    std::vector<std::shared_ptr<QuantumStatement>> m_body;
    bool m_opaque = false;
};

class VersionDeclaration : public Statement, public std::enable_shared_from_this<VersionDeclaration> {
public:
    void accept(InstVisitor* visitor) override;

    double m_version = 0.0;
};

class GateCallStatement : public QuantumStatement, public std::enable_shared_from_this<GateCallStatement> {
public:
    void accept(InstVisitor* visitor) override;

    // The gate is known by name only; the node holds no link to a GateDeclaration.
    std::string m_name;
    std::vector<std::shared_ptr<GateModifier>> m_modifiers;
    std::vector<std::shared_ptr<Expression>> m_params;
    std::vector<std::shared_ptr<GateOperand>> m_operands;
};

// Assignment operator codes of AssignmentStatement::m_op: "=" 0, "+=" 1,
// "-=" 2, "*=" 3, "/=" 4, "&=" 5, "|=" 6, "~=" 7, "^=" 8, "<<=" 9, ">>=" 10,
// "%=" 11, "**=" 12.
class AssignmentStatement : public Statement, public std::enable_shared_from_this<AssignmentStatement> {
public:
    void accept(InstVisitor* visitor) override;

    // For c[2] += 1 this is 1, with c as the target, 2 as the index and 1 as the value.
    int m_op = 0;
    std::shared_ptr<IdentifierExpression> m_target;
    std::shared_ptr<Expression> m_index;  // empty without an index
    std::shared_ptr<DeclarationExpression> m_value;
};

class BarrierStatement : public QuantumStatement, public std::enable_shared_from_this<BarrierStatement> {
public:
    void accept(InstVisitor* visitor) override;

    std::vector<std::shared_ptr<GateOperand>> m_operands;
};

class ResetStatement : public QuantumStatement, public std::enable_shared_from_this<ResetStatement> {
public:
    void accept(InstVisitor* visitor) override;

    std::shared_ptr<GateOperand> m_operand;
};

class IfStatement : public Statement, public std::enable_shared_from_this<IfStatement> {
public:
    void accept(InstVisitor* visitor) override;

    std::shared_ptr<Expression> m_condition;
    std::shared_ptr<Statement> m_reserved;  // set and read by nothing
    std::vector<std::shared_ptr<Statement>> m_then_body;
    // Empty both for a missing else and for an else without statements; no field tells the two
    // apart.
    std::vector<std::shared_ptr<Statement>> m_else_body;
};

// A new kind of node needs an operation here and an empty override in DefaultInstVisitor, or that
// class becomes abstract. Nodes arrive as shared pointers by value, so each stays alive during its
// visit.
class InstVisitor {
public:
    virtual ~InstVisitor() = default;
    // Receives gate definitions; uses of a gate go to visitGateCallStatement.
    virtual void visitGateStatement(std::shared_ptr<GateDeclaration> node) = 0;
    virtual void visitVersionDeclaration(std::shared_ptr<VersionDeclaration> node) = 0;
    // No node dispatches to these three.
    virtual void visitDeclaration(std::shared_ptr<Statement> node) = 0;
    virtual void visitQuantumStatement(std::shared_ptr<QuantumStatement> node) = 0;
    virtual void visitExpression(std::shared_ptr<Expression> node) = 0;
    virtual void visitGateCallStatement(std::shared_ptr<GateCallStatement> node) = 0;
    virtual void visitAssignmentStatement(std::shared_ptr<AssignmentStatement> node) = 0;
    virtual void visitBarrierStatement(std::shared_ptr<BarrierStatement> node) = 0;
    virtual void visitResetStatement(std::shared_ptr<ResetStatement> node) = 0;
    virtual void visitIfStatement(std::shared_ptr<IfStatement> node) = 0;
};

// Lets a visitor override only the operations it needs. The empty bodies descend into nothing, so
// visitIfStatement here leaves both branches unvisited.
class DefaultInstVisitor : public InstVisitor {
public:
    void visitGateStatement(std::shared_ptr<GateDeclaration>) override {}
    void visitVersionDeclaration(std::shared_ptr<VersionDeclaration>) override {}
    void visitDeclaration(std::shared_ptr<Statement>) override {}
    void visitQuantumStatement(std::shared_ptr<QuantumStatement>) override {}
    void visitExpression(std::shared_ptr<Expression>) override {}
    void visitGateCallStatement(std::shared_ptr<GateCallStatement>) override {}
    void visitAssignmentStatement(std::shared_ptr<AssignmentStatement>) override {}
    void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override {}
    void visitResetStatement(std::shared_ptr<ResetStatement>) override {}
    void visitIfStatement(std::shared_ptr<IfStatement>) override {}
};

}  // namespace CompilerParser
