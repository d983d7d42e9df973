#pragma once
// Recursive-descent parser framework of the IR text compiler: a stack of
// inputs read through a window of three tokens, the parse toolkit (scan,
// current, expect, error, makeDebugInfo) and the classical expression grammar.
//
// Statement parsing is declared here as virtual operations and implemented by
// the language's statement parser in its own files; the expression grammar is
// shared by every subclass.
//
// Expression grammar, loosest binding first; every binary level is
// left-associative and builds a BinaryExpression with the code shown:
//   parseExpression  ["-" | "!" | "~" term]  or comparison, then {("+"1 | "-"2) comparison}
//   comparison       term {("<"8 | "<="9 | ">"10 | ">="11 | "=="12 | "!="13) term}
//   term             factor {("*"3 | "/"4) factor}
//   factor           exponentiation {"^"0 exponentiation}
//   exponentiation   true | false | "(" parseExpression ")" | "-" exponentiation
//                    | Identifier | IntegerLiteral | FloatLiteral | PI
//                    | sin..sqrt "(" parseExpression ")"
// So a + b < c is a + (b < c), 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, and a prefix minus of
// the whole expression covers one term. Any other token ends an expression.
//
// Nesting (parentheses, function calls, minus signs of primaries) is limited
// to kMaxNestingDepth levels and the height of a built tree to
// kMaxExpressionHeight, so no input can exhaust the stack while it is parsed,
// evaluated or released; both limits fail with a positioned CompilerError
// (refuse: nothing is written).
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Compiler/CompilerError.h"
#include "Compiler/DebugCallTree.h"
#include "Compiler/Expression.h"
#include "Compiler/Scanner.h"
#include "Compiler/Token.h"

namespace CompilerParser {

// Statement-tree classes, defined with the statement layer.
class Statement;
class QuantumStatement;
class VersionDeclaration;
class AssignmentStatement;
class ResetStatement;
class BarrierStatement;
class GateDeclaration;
class GateCallStatement;
class GateModifier;
class IfStatement;

class Parser {
public:
    struct ScannerState {
        Token::ConstKindNamesPtr kind_names;
        Token previous_token;
        Token current_token;  // the token the parse operations examine
        Token next_token;     // already read, one ahead
        std::shared_ptr<Scanner> scanner;
        std::optional<std::string> file_name;
    };

    static constexpr std::size_t kMaxNestingDepth = 256;
    static constexpr std::size_t kMaxExpressionHeight = 1024;

    Parser(Token::ConstKindNamesPtr kind_names, std::shared_ptr<DebugCallTree> debug_tree);
    virtual ~Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    virtual std::shared_ptr<VersionDeclaration> parseVersionDeclaration() = 0;
    virtual std::vector<std::shared_ptr<Statement>> parseProgram() = 0;
    virtual std::shared_ptr<Statement> parseStatement() = 0;
    virtual std::shared_ptr<QuantumStatement> parseQuantumStatement() = 0;
    virtual bool parseInclude() = 0;
    virtual std::shared_ptr<AssignmentStatement> parseAssignmentStatement() = 0;
    virtual std::shared_ptr<AssignmentStatement> parseMeasureStatement() = 0;
    virtual std::shared_ptr<ResetStatement> parseResetStatement() = 0;
    virtual std::shared_ptr<BarrierStatement> parseBarrierStatement() = 0;
    virtual std::shared_ptr<Statement> parseDeclaration(bool) = 0;
    virtual std::shared_ptr<GateDeclaration> parseGateDefinition() = 0;
    virtual std::shared_ptr<GateDeclaration> parseOpaqueGateDefinition() = 0;
    virtual std::shared_ptr<GateCallStatement> parseGateCallStatement() = 0;
    virtual std::shared_ptr<GateModifier> parseGateModifier() = 0;
    virtual std::shared_ptr<GateOperand> parseGateOperand() = 0;
    virtual std::shared_ptr<DeclarationExpression> parseDeclarationExpression() { return nullptr; }
    virtual std::shared_ptr<MeasureExpression> parseMeasureExpression() { return nullptr; }
    virtual std::shared_ptr<IdentifierList> parseIdentifierList() = 0;
    virtual std::shared_ptr<Expression> parseTypeDesignator() = 0;
    virtual std::shared_ptr<IfStatement> parseIfStatement() = 0;
    virtual std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() = 0;

    // Puts a new input on top of the stack with three None tokens. Call scan()
    // until current() is not None (twice for a fresh input) before parsing.
    void pushScannerState(std::shared_ptr<Scanner> scanner, std::optional<std::string> file_name = std::nullopt);
    std::size_t scannerStateCount() const { return m_scanner_states.size(); }

    // Advances the top input by one token. When its end of input becomes
    // current and another input lies below, the top input is removed and true
    // is returned. A single input stays at its end. Directive comments are
    // comments to the languages read here: the window never holds one.
    bool scan();
    Token current() const;
    // The current token without a copy; valid until the next scan.
    const Token& currentToken() const { return top().current_token; }
    Token previous() const;
    // Consumes and returns a token of `kind`, or fails with
    // "Expected '<kind>', got '<current>'.[ <context>]\nExpected(int) 'N', got(int) 'M'."
    Token expect(const Token::Kind& kind, const std::optional<std::string>& context = std::nullopt);
    // Writes "Error at line L, column C: message" (the token's start) to
    // std::cerr and throws CompilerError: the report of a wrong token.
    [[noreturn]] void error(const Token& token, const std::string& message);
    // Throws the same CompilerError and writes nothing: the refusal of what
    // a well-formed text asks for (a count or value out of range, a limit
    // passed), which travels in the exception alone.
    [[noreturn]] void refuse(const Token& token, const std::string& message);
    std::shared_ptr<DebugInfo> makeDebugInfo(const Token& token);

    std::shared_ptr<Expression> parseExpression();
    std::shared_ptr<Expression> comparison();
    std::shared_ptr<Expression> term();
    std::shared_ptr<Expression> factor();
    std::shared_ptr<Expression> exponentiation();

protected:
    // Whether every statement goes on after a token of `kind` (a comma, an
    // opening bracket, an operator, a keyword that takes operands): a
    // comment after it lies inside a statement, where no directive stands,
    // and the scanner skips it without holding it. False by default.
    virtual bool continuesStatement(Token::Kind kind) const;

    const ScannerState& top() const;
    ScannerState& top();

    std::deque<ScannerState> m_scanner_states;  // back() is the input being read
    std::shared_ptr<DebugInfo> m_input_context;  // position context of a nested input
    Token::ConstKindNamesPtr m_kind_names;
    std::shared_ptr<DebugCallTree> m_debug_tree;

private:
    struct Parsed {
        std::shared_ptr<Expression> node;
        std::size_t height;  // operations on the longest path to a leaf
    };
    class NestingGuard;

    Parsed expressionLevel();
    Parsed comparisonLevel();
    Parsed termLevel();
    Parsed factorLevel();
    Parsed primaryLevel();
    Parsed binary(int op, Parsed left, Parsed right, const Token& at);
    Parsed unary(int op, Parsed operand, const Token& at);

    std::size_t m_nesting = 0;
};

}  // namespace CompilerParser
