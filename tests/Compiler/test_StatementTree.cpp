/*
 * Feeds hand-built token lists to IRQProgNodeCollectorParser and checks the statement nodes, or
 * the error text, that come back. The parser reads from a ListScanner instead of source text, so a
 * test controls the exact token sequence, including sequences that form no valid program. Parse
 * calls advance the parser, so several calls on one parser must follow the order of the statements
 * in its list. Failing input goes through tree_error, which turns the outcome into a string to
 * compare. Recorder is handed to accept to show which visit method a node reaches and in what
 * order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CompilerTestHelpers.h"
#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollectorParser.h"
#include "Compiler/Statement.h"

using namespace CompilerParser;
using compiler_test::integer;
using compiler_test::shape;
using compiler_test::token;
using CompilerTessarIR::IRQProgNodeCollectorParser;

namespace {

// A parser over the given token kinds (tree keywords have no spelling).
std::unique_ptr<IRQProgNodeCollectorParser> parser_over(std::vector<Token> tokens) {
    auto parser = std::make_unique<IRQProgNodeCollectorParser>(compiler_test::kind_names(),
                                                              std::make_shared<DebugCallTree>("test"));
    // The parse methods work from the current token, so the loop below scans until that token is a
    // real one. It stops on the first kind other than None, which means a None token at the head
    // of a list would be skipped too.
    parser->pushScannerState(std::make_shared<compiler_test::ListScanner>(std::move(tokens)));
    while (parser->current().kind == Token::None) parser->scan();
    return parser;
}

// Shorthands that keep the token lists readable: id carries a spelling, while k gives just the
// kind.
Token id(const std::string& name) { return token(Token::Identifier, name); }
Token k(Token::Kind kind) { return token(kind); }

// The CompilerError message of running `f` on a parser over `tokens`.
template <typename F>
std::string tree_error(std::vector<Token> tokens, F f) {
    auto parser = parser_over(std::move(tokens));
    // Stderr is captured so that anything printed during an expected failure stays out of the test
    // log. Googletest allows one stderr capture at a time, so both the catch path and the normal
    // path below must end it before the next call.
    testing::internal::CaptureStderr();
    try {
        f(*parser);
    } catch (const CompilerError& e) {
        testing::internal::GetCapturedStderr();
        return e.message();
    }
    testing::internal::GetCapturedStderr();
    // A marker instead of an empty string: a parse that unexpectedly succeeds then shows up
    // clearly in an EXPECT_EQ, and EXPECT_NE against it means "some CompilerError was thrown".
    return "<no error>";
}

// Logs one string per visited node. The four overrides cover the kinds used in these tests, and
// other nodes fall through to DefaultInstVisitor. No override descends into children, so whoever
// visits a gate has to visit its body separately.
struct Recorder : DefaultInstVisitor {
    std::vector<std::string> seen;
    void visitGateCallStatement(std::shared_ptr<GateCallStatement> n) override { seen.push_back("call " + n->m_name); }
    void visitBarrierStatement(std::shared_ptr<BarrierStatement>) override { seen.push_back("barrier"); }
    void visitResetStatement(std::shared_ptr<ResetStatement>) override { seen.push_back("reset"); }
    void visitGateStatement(std::shared_ptr<GateDeclaration> n) override { seen.push_back("gate " + n->m_name); }
};

}  // namespace

TEST(StatementTree, GateCalls) {
    // inv @ pow(2) @ ctrl(1) @ u(0.5,) a[1], b,;
    auto parser = parser_over({k(Token::InverseModifier), k(Token::At), k(Token::PowerModifier), k(Token::LParen),
                               integer(2), k(Token::RParen), k(Token::At), k(Token::ControlModifier), k(Token::LParen),
                               integer(1), k(Token::RParen), k(Token::At), id("u"), k(Token::LParen), integer(5),
                               k(Token::Comma), k(Token::RParen), id("a"), k(Token::LBracket), integer(1),
                               k(Token::RBracket), k(Token::Comma), id("b"), k(Token::Comma), k(Token::Semicolon)});
    // parseQuantumStatement picks the statement type from the tokens and returns a base pointer.
    // The cast gives null if it picked another type, and the ASSERT stops the test before that
    // null is dereferenced.
    const auto call = std::dynamic_pointer_cast<GateCallStatement>(parser->parseQuantumStatement());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->m_name, "u");
    // Modifiers are stored in source order, outermost first: inv at 0, pow(2) at 1, ctrl(1) at 2.
    ASSERT_EQ(call->m_modifiers.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<InvGateModifier>(call->m_modifiers[0]));
    EXPECT_EQ(shape(std::dynamic_pointer_cast<PowGateModifier>(call->m_modifiers[1])->m_exponent), "2");
    const auto ctrl = std::dynamic_pointer_cast<CtrlGateModifier>(call->m_modifiers[2]);
    ASSERT_TRUE(ctrl);
    EXPECT_TRUE(ctrl->m_positive);
    EXPECT_EQ(shape(ctrl->m_count), "1");
    // A trailing comma adds no element: "5 ," yields one parameter and "a[1], b," yields two
    // operands.
    ASSERT_EQ(call->m_params.size(), 1u);
    ASSERT_EQ(call->m_operands.size(), 2u);
    EXPECT_EQ(call->m_operands[0]->name, "a");
    EXPECT_EQ(shape(call->m_operands[0]->index), "1");
    // An operand written without brackets has a null index, so code that uses index must test it
    // first.
    EXPECT_FALSE(call->m_operands[1]->index);
    // The call consumes its own semicolon, which leaves the parser ready for a following
    // statement.
    EXPECT_EQ(parser->current().kind, Token::EndOfFile);

    // negctrl @ x q; gives a negated control without a count; gphase needs no operand.
    parser = parser_over({k(Token::NegControlModifier), k(Token::At), id("x"), id("q"), k(Token::Semicolon),
                          k(Token::GPhase), k(Token::LParen), k(Token::RParen), k(Token::Semicolon)});
    // Both statements come from the same parser, so the negctrl call has to be parsed before the
    // gphase one.
    auto negated = parser->parseGateCallStatement();
    const auto neg = std::dynamic_pointer_cast<CtrlGateModifier>(negated->m_modifiers.at(0));
    EXPECT_FALSE(neg->m_positive);
    // The missing count stays null and is not replaced by 1, so consumers have to supply the
    // meaning of an absent count themselves.
    EXPECT_FALSE(neg->m_count);
    const auto gphase = parser->parseGateCallStatement();
    // The gphase token has a kind but no spelling, so this name is supplied by the parser and not
    // copied from the token.
    EXPECT_EQ(gphase->m_name, "gphase");
    EXPECT_TRUE(gphase->m_operands.empty() && gphase->m_params.empty());

    const auto parse_call = [](IRQProgNodeCollectorParser& p) { p.parseGateCallStatement(); };
    // An ordinary gate without operands is an error, unlike gphase above.
    EXPECT_EQ(tree_error({id("h"), k(Token::Semicolon)}, parse_call), "Expected gate operands");
    EXPECT_EQ(tree_error({id("h"), k(Token::LBracket), integer(1), k(Token::RBracket), id("q"), k(Token::Semicolon)},
                         parse_call),
              "Designator not yet supported for gate call statements");
    EXPECT_EQ(tree_error({k(Token::Plus)}, [](IRQProgNodeCollectorParser& p) { p.parseGateModifier(); }),
              "Expected gate modifier");
}

TEST(StatementTree, BarrierResetAssignmentMeasure) {
    auto parser = parser_over({k(Token::BarrierKeyword), k(Token::Semicolon), k(Token::ResetKeyword), id("q"),
                               k(Token::Semicolon)});
    EXPECT_TRUE(parser->parseBarrierStatement()->m_operands.empty());
    EXPECT_EQ(parser->parseResetStatement()->m_operand->name, "q");
    // Searching with rfind at position 0 can match only at the start, so this is a prefix test:
    // the result is 0 on a match and npos otherwise. The rest of the message is left open.
    EXPECT_EQ(tree_error({k(Token::BarrierKeyword), id("a"), id("b"), k(Token::Semicolon)},
                         [](IRQProgNodeCollectorParser& p) { p.parseBarrierStatement(); })
                  .rfind("Expected ',', got 'Identifier'.", 0),
              0u);

    // measure a[1] -> b[0];
    parser = parser_over({k(Token::MeasureKeyword), id("a"), k(Token::LBracket), integer(1), k(Token::RBracket),
                          k(Token::Arrow), id("b"), k(Token::LBracket), integer(0), k(Token::RBracket),
                          k(Token::Semicolon)});
    // A measurement becomes an assignment-like node: the right side of the arrow is the target,
    // and the left side is wrapped in a MeasureExpression as the value. Its operator code is 0,
    // the same as for plain "=". The two indices differ, 1 for a and 0 for b, so swapped sides
    // would be noticed.
    const auto measure = parser->parseMeasureStatement();
    EXPECT_EQ(measure->m_op, 0);
    EXPECT_EQ(measure->m_target->m_name, "b");
    EXPECT_EQ(shape(measure->m_index), "0");
    const auto value = std::dynamic_pointer_cast<MeasureExpression>(measure->m_value->m_expression);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->m_operand->name, "a");
    EXPECT_EQ(value->getUInt(), 1u);

    // x[2] <<= 3;  and the assignment operator codes.
    const std::vector<std::pair<Token::Kind, int>> codes = {
        {Token::Equals, 0},         {Token::PlusEquals, 1},       {Token::MinusEquals, 2},      {Token::AsteriskEquals, 3},
        {Token::SlashEquals, 4},    {Token::AmpersandEquals, 5},  {Token::PipeEquals, 6},       {Token::TildeEquals, 7},
        {Token::CaretEquals, 8},    {Token::LeftShiftEquals, 9},  {Token::RightShiftEquals, 10}, {Token::PercentEquals, 11},
        {Token::DoubleAsteriskEquals, 12}};
    // Each round parses "x[2] op 3;" with a new parser, so the operator is the sole difference.
    // The codes are plain integers from 0 to 12; renumbering them in the parser has to be matched
    // here.
    for (const auto& [kind, code] : codes) {
        parser = parser_over({id("x"), k(Token::LBracket), integer(2), k(Token::RBracket), k(kind), integer(3),
                              k(Token::Semicolon)});
        const auto assignment = parser->parseAssignmentStatement();
        EXPECT_EQ(assignment->m_op, code);
        EXPECT_EQ(assignment->m_value->getSInt(), 3);
    }
    const auto parse_assignment = [](IRQProgNodeCollectorParser& p) { p.parseAssignmentStatement(); };
    // The list ends at the second opening bracket, so the error must be raised on seeing that
    // bracket, before a second index is read.
    EXPECT_EQ(tree_error({id("x"), k(Token::LBracket), integer(1), k(Token::RBracket), k(Token::LBracket)},
                         parse_assignment),
              "Multidimensional indexing not supported yet.");
    // A comparison operator after the target is rejected, even though "==" begins like an
    // assignment.
    EXPECT_EQ(tree_error({id("x"), k(Token::DoubleEquals), integer(1)}, parse_assignment), "Expected assignment operator");
    EXPECT_EQ(tree_error({id("x"), k(Token::Equals), k(Token::LBracket)}, parse_assignment),
              "Array expressions not supported yet");
}

TEST(StatementTree, DefinitionsIfAndVisitor) {
    // gate g(t) a, b { u a; reset b; barrier; }
    auto parser = parser_over({k(Token::GateDefinition), id("g"), k(Token::LParen), id("t"), k(Token::RParen), id("a"),
                               k(Token::Comma), id("b"), k(Token::LBrace), id("u"), id("a"), k(Token::Semicolon),
                               k(Token::ResetKeyword), id("b"), k(Token::Semicolon), k(Token::BarrierKeyword),
                               k(Token::Semicolon), k(Token::RBrace)});
    const auto gate = parser->parseGateDefinition();
    EXPECT_EQ(gate->m_name, "g");
    EXPECT_EQ(gate->m_params->m_identifiers.size(), 1u);
    EXPECT_EQ(gate->m_qubits->m_identifiers.size(), 2u);
    EXPECT_FALSE(gate->m_opaque);
    Recorder recorder;
    // Visiting the gate records just "gate g"; the loop after it adds the body statements. The
    // expected list therefore also checks that m_body keeps source order.
    gate->accept(&recorder);
    for (const auto& statement : gate->m_body) statement->accept(&recorder);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"gate g", "call u", "reset", "barrier"}));

    parser = parser_over({k(Token::OpaqueDefinition), id("o"), id("a"), k(Token::Semicolon)});
    const auto opaque = parser->parseOpaqueGateDefinition();
    EXPECT_TRUE(opaque->m_opaque);
    // Without a parenthesised list m_params is still a valid object with no identifiers, not null.
    EXPECT_TRUE(opaque->m_params->m_identifiers.empty());
    EXPECT_TRUE(opaque->m_body.empty());
    // A body token that starts no quantum statement ends the definition.
    EXPECT_NE(tree_error({k(Token::GateDefinition), id("g"), id("a"), k(Token::LBrace), integer(1), k(Token::RBrace)},
                         [](IRQProgNodeCollectorParser& p) { p.parseGateDefinition(); }),
              "<no error>");

    // if (1) { } else { }
    parser = parser_over({k(Token::If), k(Token::LParen), integer(1), k(Token::RParen), k(Token::LBrace),
                          k(Token::RBrace), k(Token::Else), k(Token::LBrace), k(Token::RBrace)});
    // One call consumes the condition and both branches. Empty braces give empty bodies, so this
    // result alone does not tell an empty else from an absent one.
    const auto branch = parser->parseIfStatement();
    EXPECT_EQ(shape(branch->m_condition), "1");
    EXPECT_TRUE(branch->m_then_body.empty() && branch->m_else_body.empty());
    // The condition lacks its opening parenthesis. Just a fragment of the message is pinned, so
    // its beginning may change freely.
    EXPECT_NE(tree_error({k(Token::If), integer(1)}, [](IRQProgNodeCollectorParser& p) { p.parseIfStatement(); })
                  .find("after if keyword."),
              std::string::npos);

    // accept needs a node owned by a shared pointer.
    BarrierStatement loose;
    // A stack object has no owning control block, so obtaining a shared pointer to it throws.
    // Create nodes through std::make_shared before passing them a visitor.
    EXPECT_THROW(loose.accept(&recorder), std::bad_weak_ptr);
}

TEST(StatementTree, DispatchHelpers) {
    auto parser = parser_over({k(Token::QEndWhile)});
    // The lambda runs at once and turns the exception into a string. It catches std::runtime_error
    // and reads what(), whereas tree_error handles CompilerError and reads message(). The text is
    // compared in full, spelling and final newline included, so a change to the parser's message
    // must be repeated here.
    EXPECT_EQ(std::string([&] {
                  try {
                      parser->try_parse_block_statement();
                  } catch (const std::runtime_error& e) {
                      return std::string(e.what());
                  }
                  return std::string("<no error>");
              }()),
              "Error: Now, don't supprot:QENDWHILE Exit.\n");
    // A token that starts no declaration gives null instead of an exception, so callers must check
    // the result.
    EXPECT_EQ(parser_over({k(Token::Comma)})->parseDeclaration(true), nullptr);
    EXPECT_NE(tree_error({k(Token::Version)}, [](IRQProgNodeCollectorParser& p) { p.parseVersionDeclaration(); }),
              "<no error>");
    // The brackets are dropped and the inner expression is returned. The parser is a temporary
    // destroyed at the end of this statement, so the node has to outlive it.
    const auto types = parser_over({k(Token::LBracket), integer(4), k(Token::RBracket)})->parseTypeDesignator();
    EXPECT_EQ(shape(types), "4");
}
