/*
 * Keeps a stack of scanner states, each with a window of previous, current and next token, and
 * offers the steps a grammar is built from. scan() moves the topmost window on and drops a nested
 * state once its input ends, while current() and previous() read that same window. expect() checks
 * the current token before it scans; a mismatch goes to error(), which prints the diagnostic and
 * then throws through refuse(). A state must be pushed before tokens are read, because top()
 * throws on an empty stack.
 */
#include "Compiler/Parser.h"

#include <iostream>
#include <stdexcept>
#include <utility>

namespace CompilerParser {

Parser::Parser(Token::ConstKindNamesPtr kind_names, std::shared_ptr<DebugCallTree> debug_tree)
    : m_kind_names(std::move(kind_names)), m_debug_tree(std::move(debug_tree)) {}

// Reads no token itself. What scan() reads enters the window as next_token and needs a second
// scan() to become current_token.
void Parser::pushScannerState(std::shared_ptr<Scanner> scanner, std::optional<std::string> file_name) {
    ScannerState state;
    state.kind_names = m_kind_names;
    state.scanner = std::move(scanner);
    state.file_name = std::move(file_name);
    m_scanner_states.push_back(std::move(state));
}

const Parser::ScannerState& Parser::top() const {
    if (m_scanner_states.empty()) throw std::runtime_error("No scanner available");
    return m_scanner_states.back();
}

Parser::ScannerState& Parser::top() {
    if (m_scanner_states.empty()) throw std::runtime_error("No scanner available");
    return m_scanner_states.back();
}

bool Parser::continuesStatement(Token::Kind) const { return false; }

bool Parser::scan() {
    ScannerState& state = top();
    // The scanner may throw; shift only once the new look-ahead exists so a
    // failure leaves the window as it was. The comments it passes lie
    // after the current look-ahead.
    state.scanner->recogniseDirectives(!continuesStatement(state.next_token.kind));
    Token next = state.scanner->next();
    while (next.kind == Token::InputDirective || next.kind == Token::OutputDirective) next = state.scanner->next();
    state.previous_token = std::move(state.current_token);
    state.current_token = std::move(state.next_token);
    state.next_token = std::move(next);
    // A nested state goes only when its end token becomes current, after its last real token was
    // used. The outer window then reappears as it was left, and true reports the switch. The
    // outermost state stays, so top() keeps working at the end of input. The reference state
    // dangles after the pop.
    if (state.current_token.kind == Token::EndOfFile && m_scanner_states.size() > 1) {
        m_scanner_states.pop_back();
        if (m_input_context) m_input_context = m_input_context->parent;
        return true;
    }
    return false;
}

Token Parser::current() const { return top().current_token; }

Token Parser::previous() const { return top().previous_token; }

Token Parser::expect(const Token::Kind& kind, const std::optional<std::string>& context) {
    // Must be a copy, since scan() shifts the window and may pop the state that holds the token.
    Token token = current();
    if (token.kind == kind) {
        scan();
        return token;
    }
    const std::string got = Token::kindToString(token.kind, m_kind_names);
    const std::string wanted = Token::kindToString(kind, m_kind_names);
    std::string message = "Expected '" + wanted + "', got '" + got + "'.";
    if (context) message += " " + *context;
    message += "\nExpected(int) '" + std::to_string(static_cast<int>(kind)) + "', got(int) '" +
               std::to_string(static_cast<int>(token.kind)) + "'.";
    error(token, message);
}

void Parser::error(const Token& token, const std::string& message) {
    std::cerr << format_diagnostic(token.start_line, token.start_column, message) << std::endl;
    refuse(token, message);
}

void Parser::refuse(const Token& token, const std::string& message) {
    throw CompilerError(message, makeDebugInfo(token));
}

std::shared_ptr<DebugInfo> Parser::makeDebugInfo(const Token& token) {
    auto info = std::make_shared<DebugInfo>();
    info->line = token.start_line;
    info->column = token.start_column;
    // The conditional yields a temporary optional, which the const reference keeps alive until the
    // function returns.
    const auto& file_name = m_scanner_states.empty() ? std::nullopt : m_scanner_states.back().file_name;
    info->file_name = file_name ? *file_name : std::string("<input>");
    info->parent = m_input_context;
    return info;
}

}  // namespace CompilerParser
