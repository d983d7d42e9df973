#pragma once
// A parser that only reads classical expressions: every statement operation is
// an empty stub. Used to evaluate expression texts on their own, such as the
// parameter texts of custom gate bodies.
#include <memory>
#include <string>
#include <vector>

#include "Compiler/DebugCallTree.h"
#include "Compiler/Parser.h"
#include "Compiler/TessarIRScanner.h"

namespace CompilerParser {

class TessarIRExpressionParser : public Parser {
public:
    TessarIRExpressionParser(Token::ConstKindNamesPtr kind_names, std::shared_ptr<DebugCallTree> debug_tree);

    // Parses the first expression of `text` with a fresh scanner and parser.
    // What follows the expression is not examined; when `following` is given
    // it receives the first token after the expression.
    static std::shared_ptr<Expression> parseText(const std::string& text, Token::ConstKindNamesPtr kind_names,
                                                 Token* following = nullptr);

    std::shared_ptr<VersionDeclaration> parseVersionDeclaration() override { return nullptr; }
    std::vector<std::shared_ptr<Statement>> parseProgram() override { return {}; }
    std::shared_ptr<Statement> parseStatement() override { return nullptr; }
    std::shared_ptr<QuantumStatement> parseQuantumStatement() override { return nullptr; }
    bool parseInclude() override { return false; }
    std::shared_ptr<AssignmentStatement> parseAssignmentStatement() override { return nullptr; }
    std::shared_ptr<AssignmentStatement> parseMeasureStatement() override { return nullptr; }
    std::shared_ptr<ResetStatement> parseResetStatement() override { return nullptr; }
    std::shared_ptr<BarrierStatement> parseBarrierStatement() override { return nullptr; }
    std::shared_ptr<Statement> parseDeclaration(bool) override { return nullptr; }
    std::shared_ptr<GateDeclaration> parseGateDefinition() override { return nullptr; }
    std::shared_ptr<GateDeclaration> parseOpaqueGateDefinition() override { return nullptr; }
    std::shared_ptr<GateCallStatement> parseGateCallStatement() override { return nullptr; }
    std::shared_ptr<GateModifier> parseGateModifier() override { return nullptr; }
    std::shared_ptr<GateOperand> parseGateOperand() override { return nullptr; }
    std::shared_ptr<IdentifierList> parseIdentifierList() override { return nullptr; }
    std::shared_ptr<Expression> parseTypeDesignator() override { return nullptr; }
    std::shared_ptr<IfStatement> parseIfStatement() override { return nullptr; }
    std::vector<std::shared_ptr<Statement>> parseBlockOrStatement() override { return {}; }

    // The scanner of the text being read; the parser's scanner state holds it too.
    std::shared_ptr<CompilerTessarIR::TessarIRScanner> m_scanner;
};

}  // namespace CompilerParser
