#pragma once
// Shared helpers of the compiler tests: the kind-to-text table, scanning a
// whole text, a scanner that replays prepared tokens, a printer that shows
// the shape of an expression tree, and compiles under an injected room.
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Compiler/Expression.h"
#include "Compiler/Scanner.h"
#include "Compiler/TessarIRScanner.h"
#include "Compiler/TessarIRTokenHelper.h"
#include "Compiler/Token.h"
#include "Core/QuantumCircuit/QProg.h"
#include "MemoryRoom.h"
#include "TestSupport.h"

namespace compiler_test {

using CompilerParser::Token;

inline Token::ConstKindNamesPtr kind_names() {
    static const Token::ConstKindNamesPtr table = [] {
        CompilerTessarIR::TessarIRTokenHelper helper;
        helper.prepare_token_class();
        return Token::ConstKindNamesPtr(helper.m_kind_names);
    }();
    return table;
}

inline std::shared_ptr<CompilerTessarIR::TessarIRScanner> make_scanner(const std::string& text) {
    return std::make_shared<CompilerTessarIR::TessarIRScanner>(
        std::make_shared<DebugCallTree>("test"), std::make_shared<std::istringstream>(text), kind_names());
}

// Every token up to and including the first end of input.
inline std::vector<Token> scan_all(const std::string& text) {
    auto scanner = make_scanner(text);
    std::vector<Token> tokens;
    do tokens.push_back(scanner->next());
    while (tokens.back().kind != Token::EndOfFile && tokens.size() < 10000);
    return tokens;
}

// Replays the given tokens, then end-of-input tokens.
class ListScanner : public CompilerParser::Scanner {
public:
    explicit ListScanner(std::vector<Token> tokens)
        : Scanner(std::make_shared<DebugCallTree>("test"), std::make_shared<std::istringstream>(""), kind_names()),
          m_tokens(std::move(tokens)) {}
    Token next() override {
        if (m_pos < m_tokens.size()) return m_tokens[m_pos++];
        Token eof;
        eof.kind = Token::EndOfFile;
        return eof;
    }

private:
    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
};

inline Token token(Token::Kind kind, std::string text = {}) {
    Token t;
    t.kind = kind;
    t.text = std::move(text);
    return t;
}

// An integer literal as the scanner makes it: a negative value is written
// with a minus.
inline Token integer(std::int64_t value) {
    Token t = token(Token::IntegerLiteral);
    t.int_value = value;
    t.negative = value < 0;
    t.float_value = static_cast<double>(value);
    return t;
}

// Tree shape: constants by value, names as written, binary nodes as
// op(left, right), unary nodes as op(operand).
inline std::string shape(const std::shared_ptr<CompilerParser::Expression>& e) {
    using namespace CompilerParser;
    static const char* const binary_ops[] = {"^",  "+",  "-",  "*", "/",  "%", "<<", ">>", "<",  "<=",
                                             ">", ">=", "==", "!=", "&", "xor", "|", "&&", "||"};
    static const char* const unary_ops[] = {"bnot", "not", "neg", "none", "sin", "cos", "tan", "exp", "ln", "sqrt"};
    if (auto c = std::dynamic_pointer_cast<Constant>(e)) {
        if (c->m_is_bool) return std::get<bool>(c->m_value) ? "true" : "false";
        if (c->m_is_fp) return fmt::format("{}", std::get<double>(c->m_value));
        return fmt::format("{}", std::get<std::int64_t>(c->m_value));
    }
    if (auto id = std::dynamic_pointer_cast<IdentifierExpression>(e)) return id->m_name;
    if (auto b = std::dynamic_pointer_cast<BinaryExpression>(e))
        return fmt::format("{}({}, {})", binary_ops[b->m_op], shape(b->m_left), shape(b->m_right));
    if (auto u = std::dynamic_pointer_cast<UnaryExpression>(e))
        return fmt::format("{}({})", unary_ops[u->m_op], shape(u->m_operand));
    return "?";
}

// The refusal a compile of `text` meets in an injected room, or "accepted".
inline std::string compile_refusal(const std::string& text, size_t room) {
    veltra_test::MemoryRoom limit(room);
    veltra_test::CaptureStderr quiet;
    return veltra_test::memory_refusal([&] { Veltra3::QProg prog(text, false); });
}

// The least room a text compiles in: under an injected room every ask is
// checked against the same bytes, so this is the compile's largest ask.
// Acceptance grows with the room, so halving finds it.
inline size_t least_room(const std::string& text) {
    size_t refused = 0;
    size_t accepted = size_t{256} << 20;
    while (accepted - refused > 1) {
        const size_t room = refused + (accepted - refused) / 2;
        (compile_refusal(text, room) == "accepted" ? accepted : refused) = room;
    }
    return accepted;
}

}  // namespace compiler_test
