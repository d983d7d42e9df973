// The tree-building statement operations of the TessarIR parser and the
// visitor dispatch of the statement nodes.
#include <stdexcept>

#include "Compiler/IRQProgNodeCollectorParser.h"
#include "Compiler/Statement.h"

namespace CompilerParser {

// Each accept picks the visitor method that matches the node's own class, so a visitor can walk a
// mixed list of statements without casts. shared_from_this needs a shared_ptr that already owns
// the node and throws std::bad_weak_ptr otherwise; the parse methods below meet this by creating
// nodes with std::make_shared.
void GateDeclaration::accept(InstVisitor* visitor) { visitor->visitGateStatement(shared_from_this()); }
void VersionDeclaration::accept(InstVisitor* visitor) { visitor->visitVersionDeclaration(shared_from_this()); }
void GateCallStatement::accept(InstVisitor* visitor) { visitor->visitGateCallStatement(shared_from_this()); }
void AssignmentStatement::accept(InstVisitor* visitor) { visitor->visitAssignmentStatement(shared_from_this()); }
void BarrierStatement::accept(InstVisitor* visitor) { visitor->visitBarrierStatement(shared_from_this()); }
void ResetStatement::accept(InstVisitor* visitor) { visitor->visitResetStatement(shared_from_this()); }
void IfStatement::accept(InstVisitor* visitor) { visitor->visitIfStatement(shared_from_this()); }

}  // namespace CompilerParser

namespace CompilerTessarIR {

using namespace CompilerParser;

std::shared_ptr<VersionDeclaration> IRQProgNodeCollectorParser::parseVersionDeclaration() {
    // The keyword is copied before the parser moves on, because the debug info is made from it
    // only after further tokens have been taken.
    const Token keyword = expect(Token::Version);
    const Token version = expect(Token::FloatLiteral);
    expect(Token::Semicolon);
    auto node = std::make_shared<VersionDeclaration>();
    node->m_debug_info = makeDebugInfo(keyword);
    node->m_version = version.float_value;
    return node;
}

std::shared_ptr<Statement> IRQProgNodeCollectorParser::parseDeclaration(bool) { return nullptr; }

// Parses the right side of an assignment: a measurement or an ordinary expression, wrapped so that
// both reach the visitor as one node type. The code relies on error() not returning; otherwise the
// bracket case would wrap a null expression.
std::shared_ptr<DeclarationExpression> IRQProgNodeCollectorParser::parseDeclarationExpression() {
    std::shared_ptr<Expression> expression;
    if (currentToken().kind == Token::MeasureKeyword)
        expression = parseMeasureExpression();
    else if (currentToken().kind == Token::LBracket)
        error(current(), "Array expressions not supported yet");
    else
        expression = parseExpression();
    return std::make_shared<DeclarationExpression>(expression);
}

// Gives the same result type for a braced block and a single statement, so parseIfStatement can
// store either one directly. A single statement yields a vector of one element, and "{}" yields an
// empty vector. For an if, an empty else block therefore leaves the same empty body as no else at
// all.
std::vector<std::shared_ptr<Statement>> IRQProgNodeCollectorParser::parseBlockOrStatement() {
    std::vector<std::shared_ptr<Statement>> statements;
    if (currentToken().kind != Token::LBrace) {
        statements.push_back(parseStatement());
        return statements;
    }
    scan();
    // The end-of-file test stops the loop on a block that is never closed; the expect for the
    // closing brace then meets the end of input and reports it.
    while (currentToken().kind != Token::EndOfFile && currentToken().kind != Token::RBrace) {
        // parseStatement leaves a block end alone; inside braces only "}" ends.
        if (is_block_end(currentToken().kind)) invalid_statement();
        statements.push_back(parseStatement());
    }
    expect(Token::RBrace);
    return statements;
}

// Chooses the statement by the current token alone and consumes nothing itself, so the chosen
// method still sees its first token. A modifier can only open a gate call, so the four modifier
// kinds go there as well as the names. Null means that no quantum statement starts here;
// parse_gate_declaration turns that into an error.
std::shared_ptr<QuantumStatement> IRQProgNodeCollectorParser::parseQuantumStatement() {
    switch (currentToken().kind) {
        case Token::GPhase:
        case Token::InverseModifier:
        case Token::PowerModifier:
        case Token::ControlModifier:
        case Token::NegControlModifier:
        case Token::GateCallS:
        case Token::Identifier:
            return parseGateCallStatement();
        case Token::ResetKeyword:
            return parseResetStatement();
        case Token::BarrierKeyword:
            return parseBarrierStatement();
        default:
            return nullptr;
    }
}

// Reads a register name with an optional index. "q" leaves the index unset, meaning the whole name
// was given, while "q[2]" stores the index as an unevaluated expression. Neither the name nor the
// range is checked at this point.
std::shared_ptr<GateOperand> IRQProgNodeCollectorParser::parseGateOperand() {
    auto operand = std::make_shared<GateOperand>();
    operand->name = expect(Token::Identifier).text;
    if (currentToken().kind == Token::LBracket) {
        scan();
        operand->index = parseExpression();
        expect(Token::RBracket);
    }
    return operand;
}

// Needs at least one name, and one more after each comma, so an empty list and a trailing comma
// are both rejected. A caller for which the list is optional must decide that before calling.
std::shared_ptr<IdentifierList> IRQProgNodeCollectorParser::parseIdentifierList() {
    auto list = std::make_shared<IdentifierList>();
    list->m_identifiers.push_back(std::make_shared<IdentifierExpression>(expect(Token::Identifier).text));
    while (currentToken().kind == Token::Comma) {
        scan();
        list->m_identifiers.push_back(std::make_shared<IdentifierExpression>(expect(Token::Identifier).text));
    }
    return list;
}

// Reads one modifier without the "@" behind it, which parseGateCallStatement consumes. The inverse
// takes no argument, the power must have an exponent in parentheses, and the two control forms may
// carry a count.
std::shared_ptr<GateModifier> IRQProgNodeCollectorParser::parseGateModifier() {
    switch (currentToken().kind) {
        case Token::InverseModifier:
            scan();
            return std::make_shared<InvGateModifier>();
        case Token::PowerModifier: {
            scan();
            auto modifier = std::make_shared<PowGateModifier>();
            expect(Token::LParen);
            modifier->m_exponent = parseExpression();
            expect(Token::RParen);
            return modifier;
        }
        case Token::ControlModifier:
        case Token::NegControlModifier: {
            auto modifier = std::make_shared<CtrlGateModifier>();
            // The kind has to be read before scan(), which replaces the current token; both
            // control forms share this branch and differ only in this flag.
            modifier->m_positive = currentToken().kind == Token::ControlModifier;
            scan();
            // Without parentheses m_count keeps its default, so code reading the node can tell an
            // omitted count from a written one.
            if (currentToken().kind == Token::LParen) {
                scan();
                modifier->m_count = parseExpression();
                expect(Token::RParen);
            }
            return modifier;
        }
        default:
            error(current(), "Expected gate modifier");
    }
}

std::shared_ptr<GateCallStatement> IRQProgNodeCollectorParser::parseGateCallStatement() {
    // The first token may be a modifier rather than the gate name, so it is saved here to make the
    // debug info cover the start of the whole statement.
    const Token first = current();
    auto node = std::make_shared<GateCallStatement>();
    // Collects any number of modifiers, including none, in source order. Each must be followed by
    // "@", and the first token that is not a modifier is taken as the gate name.
    for (;;) {
        const Token::Kind k = currentToken().kind;
        if (k != Token::InverseModifier && k != Token::PowerModifier && k != Token::ControlModifier &&
            k != Token::NegControlModifier)
            break;
        node->m_modifiers.push_back(parseGateModifier());
        expect(Token::At);
    }
    // One assignment for both keyword names: GCC 12 reads a separate
    // `m_name = "s"` here as a copy of over 2^63 bytes and warns
    // (-Wstringop-overflow, a false positive).
    if (currentToken().kind == Token::GPhase || currentToken().kind == Token::GateCallS) {
        // These two names arrive as token kinds of their own and not as Identifier, so their text
        // is set here. The operand check further down compares against this exact "gphase"
        // spelling.
        node->m_name = currentToken().kind == Token::GPhase ? "gphase" : "s";
        scan();
    } else {
        node->m_name = expect(Token::Identifier).text;
    }
    if (currentToken().kind == Token::LParen) {
        scan();
        // The closing parenthesis is tested both before and after each parameter. So "()" and
        // "(a)" pass, "(a,)" passes because the test at the top sees the parenthesis after the
        // comma, and "(a b)" is rejected where the comma is expected.
        for (;;) {
            if (currentToken().kind == Token::RParen) break;
            node->m_params.push_back(parseExpression());
            if (currentToken().kind == Token::RParen) break;
            expect(Token::Comma);
        }
        expect(Token::RParen);
    }
    if (currentToken().kind == Token::LBracket)
        error(current(), "Designator not yet supported for gate call statements");
    // Same scheme as the parameter loop, with the semicolon as the end mark. An empty operand list
    // gets through the loop and is judged by the check after it.
    for (;;) {
        if (currentToken().kind == Token::Semicolon) break;
        node->m_operands.push_back(parseGateOperand());
        if (currentToken().kind == Token::Semicolon) break;
        expect(Token::Comma);
    }
    // Only gphase may stand without operands. The check comes before the semicolon is consumed, so
    // the error is reported at the token where an operand was due.
    if (node->m_name != "gphase" && node->m_operands.empty()) error(current(), "Expected gate operands");
    expect(Token::Semicolon);
    node->m_debug_info = makeDebugInfo(first);
    return node;
}

// The operands are read as in a gate call, but an empty list is accepted here: "barrier;" yields a
// node with no operands, and a visitor has to handle that case.
std::shared_ptr<BarrierStatement> IRQProgNodeCollectorParser::parseBarrierStatement() {
    const Token keyword = expect(Token::BarrierKeyword);
    auto node = std::make_shared<BarrierStatement>();
    for (;;) {
        if (currentToken().kind == Token::Semicolon) break;
        node->m_operands.push_back(parseGateOperand());
        if (currentToken().kind == Token::Semicolon) break;
        expect(Token::Comma);
    }
    expect(Token::Semicolon);
    node->m_debug_info = makeDebugInfo(keyword);
    return node;
}

// Takes exactly one operand; a comma after it is rejected because the semicolon is expected next.
std::shared_ptr<ResetStatement> IRQProgNodeCollectorParser::parseResetStatement() {
    const Token keyword = expect(Token::ResetKeyword);
    auto node = std::make_shared<ResetStatement>();
    node->m_operand = parseGateOperand();
    expect(Token::Semicolon);
    node->m_debug_info = makeDebugInfo(keyword);
    return node;
}

namespace {

// Code of an assignment operator kind, -1 for any other kind.
int assignment_code(Token::Kind kind) {
    // The number becomes m_op of the assignment node, and a negative result doubles as the test
    // for "not an operator". parseMeasureStatement writes the code of Equals as a plain 0, so
    // renumbering here has to be matched there and in whatever reads m_op.
    switch (kind) {
        case Token::Equals: return 0;
        case Token::PlusEquals: return 1;
        case Token::MinusEquals: return 2;
        case Token::AsteriskEquals: return 3;
        case Token::SlashEquals: return 4;
        case Token::AmpersandEquals: return 5;
        case Token::PipeEquals: return 6;
        case Token::TildeEquals: return 7;
        case Token::CaretEquals: return 8;
        case Token::LeftShiftEquals: return 9;
        case Token::RightShiftEquals: return 10;
        case Token::PercentEquals: return 11;
        case Token::DoubleAsteriskEquals: return 12;
        default: return -1;
    }
}

}  // namespace

// Parses an assignment to a name or to one indexed element. For "c[0] += 1;" the target is c,
// m_index holds the expression 0, m_op is 1 and m_value wraps the expression 1. Without brackets
// m_index stays unset.
std::shared_ptr<AssignmentStatement> IRQProgNodeCollectorParser::parseAssignmentStatement() {
    const Token target = expect(Token::Identifier);
    auto node = std::make_shared<AssignmentStatement>();
    node->m_target = std::make_shared<IdentifierExpression>(target.text);
    if (currentToken().kind == Token::LBracket) {
        scan();
        node->m_index = parseExpression();
        expect(Token::RBracket);
    }
    // A second bracket is caught here to give it a message of its own; the operator check below
    // would otherwise report a missing operator.
    if (currentToken().kind == Token::LBracket) error(current(), "Multidimensional indexing not supported yet.");
    // The operator is translated while it is still the current token; scan() may only follow once
    // the code is known to be valid.
    node->m_op = assignment_code(currentToken().kind);
    if (node->m_op < 0) error(current(), "Expected assignment operator");
    scan();
    node->m_value = parseDeclarationExpression();
    expect(Token::Semicolon);
    node->m_debug_info = makeDebugInfo(target);
    return node;
}

// Turns the arrow form into the same node as an assignment, so a visitor needs no separate case
// for it. "measure q[0] -> c[0];" gives target c, index 0, the plain assignment operator and a
// measurement of q[0] as value, just as "c[0] = measure q[0];" does. Only the debug info differs:
// it starts from the measure keyword instead of the target.
std::shared_ptr<AssignmentStatement> IRQProgNodeCollectorParser::parseMeasureStatement() {
    const Token keyword = expect(Token::MeasureKeyword);
    // The operand comes first in the source but belongs to the value, so it is held until the
    // target and its index have been read.
    auto operand = parseGateOperand();
    expect(Token::Arrow);
    auto node = std::make_shared<AssignmentStatement>();
    node->m_target = std::make_shared<IdentifierExpression>(expect(Token::Identifier).text);
    if (currentToken().kind == Token::LBracket) {
        scan();
        node->m_index = parseExpression();
        expect(Token::RBracket);
    }
    expect(Token::Semicolon);
    // This is assignment_code(Token::Equals); the arrow form has no compound variant.
    node->m_op = 0;
    node->m_value = std::make_shared<DeclarationExpression>(std::make_shared<MeasureExpression>(operand));
    node->m_debug_info = makeDebugInfo(keyword);
    return node;
}

std::shared_ptr<MeasureExpression> IRQProgNodeCollectorParser::parseMeasureExpression() {
    expect(Token::MeasureKeyword);
    return std::make_shared<MeasureExpression>(parseGateOperand());
}

std::shared_ptr<Expression> IRQProgNodeCollectorParser::parseTypeDesignator() {
    expect(Token::LBracket);
    auto expression = parseExpression();
    expect(Token::RBracket);
    return expression;
}

// Both bodies go through parseBlockOrStatement, so braces are optional. When an unbraced then-body
// is itself read by this method, the inner call meets the else first and takes it, which binds an
// else to the nearest if.
std::shared_ptr<IfStatement> IRQProgNodeCollectorParser::parseIfStatement() {
    expect(Token::If);
    auto node = std::make_shared<IfStatement>();
    expect(Token::LParen, std::string("after if keyword."));
    node->m_condition = parseExpression();
    expect(Token::RParen, std::string("after if condition."));
    node->m_then_body = parseBlockOrStatement();
    if (currentToken().kind == Token::Else) {
        expect(Token::Else);
        node->m_else_body = parseBlockOrStatement();
    }
    node->m_debug_info = makeDebugInfo(previous());
    return node;
}

std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parseGateDefinition() {
    return parse_gate_declaration(Token::GateDefinition, false);
}

std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parseOpaqueGateDefinition() {
    return parse_gate_declaration(Token::OpaqueDefinition, true);
}

// Shared by gate definitions and opaque declarations, which have the same head: name, optional
// parameters, and at least one qubit name. They part only after the qubits, where an opaque gate
// ends with a semicolon and keeps an empty body.
std::shared_ptr<GateDeclaration> IRQProgNodeCollectorParser::parse_gate_declaration(Token::Kind keyword_kind,
                                                                                    bool opaque) {
    const Token keyword = expect(keyword_kind);
    auto node = std::make_shared<GateDeclaration>();
    node->m_name = expect(Token::Identifier).text;
    if (currentToken().kind == Token::LParen) {
        scan();
        node->m_params = parseIdentifierList();
        expect(Token::RParen);
    } else {
        // A gate without parameters gets an empty list rather than a null pointer, so readers of
        // the node can go through m_params without a null test.
        node->m_params = std::make_shared<IdentifierList>();
    }
    node->m_qubits = parseIdentifierList();
    if (opaque) {
        expect(Token::Semicolon);
    } else {
        expect(Token::LBrace);
        // There is no end-of-file test here because none is needed: at the end of input
        // parseQuantumStatement returns null and the error below ends the loop.
        while (currentToken().kind != Token::RBrace) {
            auto statement = parseQuantumStatement();
            // A token that starts no quantum statement would be met again and again.
            if (!statement) error(current(), "Expected a quantum statement in the gate body");
            node->m_body.push_back(std::move(statement));
        }
        expect(Token::RBrace);
    }
    node->m_opaque = opaque;
    node->m_debug_info = makeDebugInfo(keyword);
    return node;
}

}  // namespace CompilerTessarIR
