// Statement dispatch, declarations, gate statements, measure / reset /
// barrier / assignment statements and block statements of TessarIR.
#include "Compiler/IRQProgNodeCollectorParser.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

namespace CompilerTessarIR {

using CompilerParser::Token;

// The base parser, this class and the builder share one debug tree.
IRQProgNodeCollectorParser::IRQProgNodeCollectorParser(Token::ConstKindNamesPtr kind_names,
                                                       std::shared_ptr<DebugCallTree> debug_tree)
    : Parser(std::move(kind_names), debug_tree), m_debug_tree(debug_tree), m_builder(debug_tree) {}

IRQProgNodeCollectorParser::~IRQProgNodeCollectorParser() = default;

// ---------------------------------------------------------------- dispatch

bool IRQProgNodeCollectorParser::is_block_end(Token::Kind kind) {
    // None of these kinds can begin a statement. QElseIf and QElse are listed because they end the
    // branch before them. parseStatement returns at such a token without consuming it, so a loop
    // over statements has to test for them itself or it would stand still.
    switch (kind) {
        case Token::RBrace:
        case Token::EndQGate:
        case Token::EndDagger:
        case Token::EndControl:
        case Token::QElseIf:
        case Token::QElse:
        case Token::QEndIf:
        case Token::QEndWhile:
            return true;
        default:
            return false;
    }
}

// Does not return: the same text goes to standard error and into the exception. It is a plain
// runtime_error, so parseStatement adds no position to it.
void IRQProgNodeCollectorParser::invalid_statement() {
    const std::string text = "Error:\n\t<Expected> TessarIR Statement\n\t<Problem> The string is invalid tessarir string.It's " +
                             currentToken().toString(m_kind_names) + "\n" + "\t<Result> Exit.\n";
    std::cerr << text;
    throw std::runtime_error(text);
}

bool IRQProgNodeCollectorParser::continuesStatement(Token::Kind kind) const {
    // Gate kinds are tested as a range, so they must stay contiguous in the enum between FirstGate
    // and LastGate. Of the branch keywords below, QElseIf counts and QElse does not.
    if (kind >= Token::FirstGate && kind <= Token::LastGate) return true;
    switch (kind) {
        case Token::LBracket:
        case Token::LParen:
        case Token::Comma:
        case Token::Equals:
        case Token::Plus:
        case Token::Minus:
        case Token::Asterisk:
        case Token::Slash:
        case Token::Caret:
        case Token::Tilde:
        case Token::ExclamationPoint:
        case Token::DoubleAmpersand:
        case Token::DoublePipe:
        case Token::DoubleEquals:
        case Token::NotEquals:
        case Token::LessThan:
        case Token::LessThanEquals:
        case Token::GreaterThan:
        case Token::GreaterThanEquals:
        case Token::Include:
        case Token::QInit:
        case Token::CReg:
        case Token::QGate:
        case Token::Barrier:
        case Token::Control:
        case Token::QIf:
        case Token::QElseIf:
        case Token::QWhile:
        case Token::Measure:
        case Token::Reset:
            return true;
        default:
            return false;
    }
}

std::vector<std::shared_ptr<CompilerParser::Statement>> IRQProgNodeCollectorParser::parseProgram() {
    while (currentToken().kind == Token::None) scan();
    // Holds one null pointer per statement, because parseStatement returns nothing else; the
    // parsed program itself accumulates in m_builder.
    std::vector<std::shared_ptr<CompilerParser::Statement>> results;
    while (currentToken().kind != Token::EndOfFile) {
        // A block end here belongs to no open block; dispatching it again
        // would never advance.
        if (is_block_end(currentToken().kind)) invalid_statement();
        results.push_back(parseStatement());
    }
    return results;
}

// Reads at most one statement, plus any includes in front of it. The loop lets a text that ends
// after an include, or a block that ends there, return quietly without a statement.
std::shared_ptr<CompilerParser::Statement> IRQProgNodeCollectorParser::parseStatement() {
    for (;;) {
        const Token::Kind k = currentToken().kind;
        if (k == Token::EndOfFile || is_block_end(k)) return nullptr;
        if (k == Token::Include) {
            parseInclude();
            continue;
        }
        break;
    }
    // A copy, because dispatching moves the current token on and the handlers below still need
    // where the statement began and how it was spelled.
    const Token statement = current();
    // Set before dispatching, so that whatever the statement appends is counted under its first
    // line.
    m_builder.m_memory.set_line(statement.start_line);
    // The indices this statement writes beyond the register are its own:
    // a nested statement's go when it ends.
    const size_t noted = m_indices_beyond.size();
    // The destructor cuts the list back on return and on a throw alike. It is declared outside the
    // try, so the handlers still find the notes. For example, a CONTROL that noted one index
    // leaves size 1; a nested statement starts from 1, may grow the list to 2, and leaves 1 again
    // for the CONTROL.
    struct Forget {
        std::vector<IndexBeyond>& list;
        size_t size;
        ~Forget() { list.resize(size); }
    } forget{m_indices_beyond, noted};
    try {
        dispatch_statement();
    } catch (const VeltraCompiler::RegisterIndexError& e) {
        // Gets the mark as well, so that only indices written by this statement are searched, not
        // those of an enclosing one.
        refuse_index(statement, noted, e);
    } catch (const VeltraCompiler::NodeBudgetExceeded& e) {
        // Caught by the innermost statement only: as a CompilerError it
        // passes the enclosing ones.
        // Named as written in the text.
        const std::string name =
            statement.text.empty() ? Token::kindToString(statement.kind, m_kind_names) : statement.text;
        refuse(statement, "Statement " + CompilerParser::echoed(name) + " " + e.what());
    } catch (const CompilerParser::NonFiniteParameter& e) {
        // Met while a custom gate's body was evaluated: the statement that
        // called it is where the text went wrong.
        refuse(statement, e.what());
    }
    return nullptr;
}

// Tries declarations first, then gates, then the other keywords. Whatever fits none of them ends
// in invalid_statement.
void IRQProgNodeCollectorParser::dispatch_statement() {
    const Token::Kind k = currentToken().kind;
    if (k == Token::QInit || k == Token::CReg) {
        parse_declaration(false);
        return;
    }
    // Also catches calls of custom gates, which are recognised by their text. A gate therefore has
    // to be defined before its first call: until then its name matches no case below and is
    // refused.
    if (try_parse_quantum_gate_declaration()) return;
    switch (k) {
        case Token::CBitRegister:
            parse_assign_statement();
            break;
        case Token::Barrier:
            parse_barrier_statement();
            break;
        case Token::QGate:
            parse_custom_gate_definition();
            // Reached only when the definition parsed without an exception, so a half-read gate is
            // not stored.
            store_defined_gate();
            break;
        case Token::Dagger:
            parse_dagger_statement();
            break;
        case Token::Control:
            parse_control_statement();
            break;
        case Token::QIf:
            parse_qif_statement();
            break;
        case Token::QWhile:
            parse_qwhile_statement();
            break;
        case Token::Measure:
            parse_measure_statement();
            break;
        case Token::Reset:
            parse_reset_statement();
            break;
        default:
            invalid_statement();
    }
}

void IRQProgNodeCollectorParser::store_defined_gate() {
    const std::string name = m_defining_gate.gate_name;
    // operator[] creates the entry or returns the existing one, so defining a name again replaces
    // the fields assigned below.
    CompilerParser::CustomTessarIRGate& stored = m_custom_gates[name];
    stored.gate_name = m_defining_gate.gate_name;
    stored.qubit_param_names = m_defining_gate.qubit_param_names;
    stored.gate_param_names = m_defining_gate.gate_param_names;
    stored.gate_param_values = m_defining_gate.gate_param_values;
    stored.qubit_param_values = m_defining_gate.qubit_param_values;
    // The operations are moved rather than copied. The clear() further down then gives the
    // moved-from list a known empty state for the next definition.
    stored.gate_operations = std::move(m_defining_gate.gate_operations);
    stored.builtin_gate_names = m_defining_gate.builtin_gate_names;
    m_defining_gate.gate_name.clear();
    m_defining_gate.qubit_param_names.clear();
    m_defining_gate.gate_param_names.clear();
    m_defining_gate.gate_param_values.clear();
    m_defining_gate.qubit_param_values.clear();
    m_defining_gate.gate_operations.clear();
}

bool IRQProgNodeCollectorParser::parseInclude() {
    expect(Token::Include);
    // The file name is read and ignored: no file is ever opened.
    expect(Token::StringLiteral);
    return scan();
}

// The bool argument is ignored. A token of any other kind gives false and is left unread.
bool IRQProgNodeCollectorParser::parse_declaration(bool) {
    if (currentToken().kind == Token::QInit) return parse_qinit_declaration();
    if (currentToken().kind == Token::CReg) return parse_cinit_declaration();
    return false;
}

namespace {

// A register count: a literal in [0, limit]. The literal holds 64 bits
// without its sign, so one above 2^63 - 1 is named as written, not as the
// negative number its bits would make.
size_t register_count(CompilerParser::Parser& parser, const Token& count, const char* keyword, size_t limit) {
    const auto bits = static_cast<std::uint64_t>(count.int_value);
    // The sign is tested on its own, since the bits of a negative literal look like a huge
    // positive number. Zero is accepted as a count.
    if (count.negative || bits > limit) {
        // Unsigned subtraction recovers the magnitude: -5 is stored as 2^64 - 5, and 0 minus that
        // is 5, which prints as "-5". It also holds for the lowest 64-bit value, where negating a
        // signed number would overflow.
        const std::string written = count.negative ? "-" + std::to_string(0 - bits) : std::to_string(bits);
        parser.refuse(count, std::string(keyword) + " count " + written +
                                 " is out of range: it must lie between 0 and " + std::to_string(limit));
    }
    return static_cast<size_t>(bits);
}

}  // namespace

bool IRQProgNodeCollectorParser::parse_qinit_declaration() {
    expect(Token::QInit);
    const Token count = expect(Token::IntegerLiteral);
    // Index expressions are later compared with the builder's register size, so the count is
    // checked before it is handed over.
    m_builder.set_qbit_total(register_count(*this, count, "QINIT", kMaxRegisterSize));
    return true;
}

bool IRQProgNodeCollectorParser::parse_cinit_declaration() {
    expect(Token::CReg);
    const Token count = expect(Token::IntegerLiteral);
    m_builder.set_cbit_total(register_count(*this, count, "CREG", kMaxRegisterSize));
    return true;
}

bool IRQProgNodeCollectorParser::try_parse_block_statement() {
    // True does not always mean that something was read: a token that opens no block falls to the
    // default and stays current for the caller.
    switch (currentToken().kind) {
        case Token::RBrace:
        case Token::EndOfFile:
        case Token::EndDagger:
        case Token::EndControl:
        case Token::QEndIf:
        case Token::QEndWhile:
            throw std::runtime_error("Error: Now, don't supprot:" + currentToken().toString(m_kind_names) + " Exit.\n");
        case Token::Control:
            return parse_control_statement();
        case Token::QIf:
            return parse_qif_statement();
        case Token::QWhile:
            return parse_qwhile_statement();
        case Token::Dagger:
            return parse_dagger_statement();
        default:
            return true;
    }
}

// ---------------------------------------------------------------- gate classes

bool IRQProgNodeCollectorParser::is_single_gate_without_parameter(Token::Kind kind) {
    // The class of a keyword fixes its grammar, that is, how many qubits and parameters its
    // statement must have. No kind appears in two classes, so the order of the tests in
    // try_parse_quantum_gate_declaration does not matter between them.
    switch (kind) {
        case Token::GateEcho:
        case Token::GateH:
        case Token::GateX:
        case Token::GateT:
        case Token::GateS:
        case Token::GateY:
        case Token::GateZ:
        case Token::GateX1:
        case Token::GateY1:
        case Token::GateZ1:
        case Token::GateI:
            return true;
        default:
            return false;
    }
}

bool IRQProgNodeCollectorParser::is_single_gate_with_one_parameter(Token::Kind kind) {
    switch (kind) {
        case Token::GateP:
        case Token::GateRX:
        case Token::GateRY:
        case Token::GateRZ:
        case Token::GateU1:
        case Token::GateIdle:
            return true;
        default:
            return false;
    }
}

bool IRQProgNodeCollectorParser::is_single_gate_with_two_parameter(Token::Kind kind) {
    return kind == Token::GateU2 || kind == Token::GateRPhi;
}

bool IRQProgNodeCollectorParser::is_single_gate_with_three_parameter(Token::Kind kind) { return kind == Token::GateU3; }

bool IRQProgNodeCollectorParser::is_single_gate_with_four_parameter(Token::Kind kind) { return kind == Token::GateU4; }

bool IRQProgNodeCollectorParser::is_double_gate_without_parameter(Token::Kind kind) {
    switch (kind) {
        case Token::GateCNOT:
        case Token::GateCZ:
        case Token::GateISWAP:
        case Token::GateSQISWAP:
        case Token::GateSWAP:
            return true;
        default:
            return false;
    }
}

bool IRQProgNodeCollectorParser::is_double_gate_with_one_parameter(Token::Kind kind) {
    // GateCR and GateCP both belong here: two qubits and one angle.
    switch (kind) {
        case Token::GateCRX:
        case Token::GateCRY:
        case Token::GateCRZ:
        case Token::GateISWAPTheta:
        case Token::GateCR:
        case Token::GateCP:
        case Token::GateRXX:
        case Token::GateRYY:
        case Token::GateRZZ:
        case Token::GateRZX:
            return true;
        default:
            return false;
    }
}

bool IRQProgNodeCollectorParser::is_double_gate_with_four_parameter(Token::Kind kind) { return kind == Token::GateCU; }

bool IRQProgNodeCollectorParser::is_triple_gate_without_parameter(Token::Kind kind) {
    return kind == Token::GateToffoli;
}

bool IRQProgNodeCollectorParser::is_StandardGateType(Token::Kind kind) {
    if (kind < Token::FirstGate || kind > Token::LastGate) return false;
    // Works by exclusion: a kind added inside the gate range counts as standard until it is listed
    // here.
    switch (kind) {
        case Token::GateP:
        case Token::GateCRX:
        case Token::GateCRY:
        case Token::GateCRZ:
        case Token::GateISWAPTheta:
        case Token::GateRXX:
        case Token::GateRYY:
        case Token::GateRZZ:
        case Token::GateRZX:
        case Token::GateIdle:
            return false;
        default:
            return true;
    }
}

bool IRQProgNodeCollectorParser::is_gate_built_in(Token::Kind kind) {
    if (kind < Token::FirstGate || kind > Token::LastGate) return false;
    // Not the same set as is_StandardGateType. GateP, GateISWAPTheta and the four RXX to RZX kinds
    // are built in but not standard, GateNot is standard but not built in, and the CRX, CRY, CRZ
    // and idle kinds are neither.
    switch (kind) {
        case Token::GateNot:
        case Token::GateCRX:
        case Token::GateCRY:
        case Token::GateCRZ:
        case Token::GateIdle:
            return false;
        default:
            return true;
    }
}

// ---------------------------------------------------------------- gate statements

bool IRQProgNodeCollectorParser::try_parse_quantum_gate_declaration() {
    // False means that no token was consumed, so dispatch_statement can go on to its own cases
    // with the same token.
    const Token::Kind k = currentToken().kind;
    if (is_single_gate_without_parameter(k)) return parse_single_gate_without_parameter();
    if (is_single_gate_with_one_parameter(k)) return parse_single_gate_with_one_parameter();
    if (is_single_gate_with_two_parameter(k)) return parse_single_gate_with_two_parameter();
    if (is_single_gate_with_three_parameter(k)) return parse_single_gate_with_three_parameter();
    if (is_single_gate_with_four_parameter(k)) return parse_single_gate_with_four_parameter();
    if (is_double_gate_without_parameter(k)) return parse_double_gate_without_parameter();
    if (is_double_gate_with_one_parameter(k)) return parse_double_gate_with_one_parameter();
    if (is_double_gate_with_four_parameter(k)) return parse_double_gate_with_four_parameter();
    if (is_triple_gate_without_parameter(k)) return parse_triple_gate_without_parameter();
    // Comes after the keyword classes, so a custom gate cannot take over a name that the scanner
    // already reports as one of those keywords.
    if (m_custom_gates.count(currentToken().text) != 0) return parse_custom_gate_call_statement();
    return false;
}

void IRQProgNodeCollectorParser::add_gate_for(const Token& keyword, std::vector<size_t> qubits,
                                              std::vector<double> params) {
    // The gate name comes from the token's kind, not from its text, so different spellings of a
    // keyword reach the builder under one name.
    m_builder.add_qgate(Token::kindToString(keyword.kind, m_kind_names), std::move(qubits), std::move(params));
}

// A gate on the bare register becomes one gate per qubit: with three qubits, H q adds H on 0, 1
// and 2. With an empty register nothing is added.
void IRQProgNodeCollectorParser::add_gate_on_every_qubit(const Token& keyword, const std::vector<double>& params) {
    const size_t total = m_builder.get_qubits_size();
    // Asks for the room of the whole run up front, before the first gate goes in.
    m_builder.reserve_nodes(total);
    for (size_t q = 0; q < total; ++q) add_gate_for(keyword, {q}, params);
}

namespace {

// An index as the text wrote it. Its value is read as unsigned 64 bits; from
// 2^63 on those are the bits of a negative number too, so a literal keeps
// the sign it was written with and another expression takes the sign of its
// value: "-1" and "0 - 1" are named -1, 18446744073709551615 as written.
std::string written_index(const CompilerParser::Expression& expression, std::uint64_t value) {
    // Below 2^63 the signed and unsigned readings agree, so there is no sign to settle.
    if (static_cast<std::int64_t>(value) >= 0) return std::to_string(value);
    bool negative = false;
    const auto* constant = dynamic_cast<const CompilerParser::Constant*>(&expression);
    if (constant != nullptr && !constant->m_is_fp && !constant->m_is_bool) {
        // For an integer literal the constant itself records whether it was written with a sign,
        // which its 64 bits cannot tell.
        negative = constant->m_is_signed;
    } else {
        try {
            // A computed index such as 0 - 1 has no written sign; as a double it is -1.0, which
            // settles it.
            negative = expression.getFP() < 0.0;
        } catch (const std::exception&) {
            // No value as a double: named by its unsigned bits.
        }
    }
    // The bits of -1 are 2^64 - 1, and 0 minus that wraps to 1, printed as "-1". The same bits
    // from a large unsigned literal take the other arm and print in full.
    return negative ? "-" + std::to_string(0 - value) : std::to_string(value);
}

}  // namespace

// Evaluates an index but does not refuse one that is too large. It only notes where and how it was
// written; the refusal comes when the builder throws RegisterIndexError and refuse_index looks the
// note up.
size_t IRQProgNodeCollectorParser::parse_index_expression(bool is_qubit) {
    // The position is taken first because parsing the expression moves past it.
    const size_t line = currentToken().start_line;
    const size_t column = currentToken().start_column;
    const auto expression = parseExpression();
    const size_t index = static_cast<size_t>(expression->getUInt());
    const size_t total = is_qubit ? m_builder.get_qubits_size() : m_builder.get_cbits_size();
    // The list is capped at kNotedIndices, so a long statement full of bad indices cannot grow it
    // without limit. An index past the cap is still returned, and a refusal then falls back to the
    // start of the statement.
    if (index >= total && m_indices_beyond.size() < kNotedIndices)
        m_indices_beyond.push_back({is_qubit, index, line, column, written_index(*expression, index)});
    return index;
}

void IRQProgNodeCollectorParser::refuse_index(const Token& statement, size_t noted,
                                              const VeltraCompiler::RegisterIndexError& e) {
    // Only the position is filled in. It starts as that of the statement and is narrowed to the
    // index itself if a note is found.
    Token at;
    at.start_line = statement.start_line;
    at.start_column = statement.start_column;
    std::string written = std::to_string(e.index);
    // Starts at the statement's own mark and stops at the first note with the same register and
    // value. With five qubits, CNOT q[0], q[7] has one note for 7, so the message points at that
    // index and ends in "q[7] with 5 qubits allocated".
    for (size_t i = noted; i < m_indices_beyond.size(); ++i) {
        const IndexBeyond& beyond = m_indices_beyond[i];
        if (beyond.is_qubit != e.is_qubit || beyond.index != e.index) continue;
        at.start_line = beyond.line;
        at.start_column = beyond.column;
        written = beyond.written;
        break;
    }
    refuse(at, std::string(e.what()) + ": " + (e.is_qubit ? "q[" : "c[") + written + "] with " +
                   std::to_string(e.total) + (e.is_qubit ? " qubits" : " cbits") + " allocated");
}

// Must be called directly after the register token has been consumed, with the bracket as the
// current token; otherwise previous_token would name something else and the index would be checked
// against the wrong register.
size_t IRQProgNodeCollectorParser::parse_index() {
    // The register token before the bracket tells a classical bit's index
    // from a qubit's.
    const bool is_qubit = top().previous_token.kind != Token::CBitRegister;
    expect(Token::LBracket);
    const size_t index = parse_index_expression(is_qubit);
    expect(Token::RBracket);
    return index;
}

size_t IRQProgNodeCollectorParser::parse_qbit_index() {
    expect(Token::QubitRegister);
    return parse_index();
}

double IRQProgNodeCollectorParser::parse_param() {
    (void)parseExpression();
    return std::numeric_limits<double>::max();
}

bool IRQProgNodeCollectorParser::parse_single_gate_without_parameter() {
    // A copy, since the keyword is needed for each gate added after the scanner has moved on.
    const Token keyword = current();
    scan();
    expect(Token::QubitRegister);
    // A bare register in first place ends the statement here; a list is read only after an indexed
    // first qubit.
    if (currentToken().kind != Token::LBracket) {
        add_gate_on_every_qubit(keyword, {});
        return true;
    }
    add_gate_for(keyword, {parse_index()}, {});
    // Each further item is an indexed qubit or the bare register. H q[0], q[2] adds two gates, in
    // the order written. Gates are added as the items are read, so an error in a later item comes
    // after the earlier ones were appended.
    while (currentToken().kind == Token::Comma) {
        scan();
        expect(Token::QubitRegister);
        if (currentToken().kind == Token::LBracket)
            add_gate_for(keyword, {parse_index()}, {});
        else
            add_gate_on_every_qubit(keyword, {});
    }
    return true;
}

double IRQProgNodeCollectorParser::parse_gate_parameter(const std::string& gate, size_t index) {
    // The expression's start alone, without a copy of the token's text.
    Token start;
    start.start_line = currentToken().start_line;
    start.start_column = currentToken().start_column;
    const double value = parseExpression()->getFP();
    // Refuses infinities and NaN at the parameter itself, before they reach a gate. The index
    // counts from 0 but the message from 1, so index 0 is reported as parameter 1.
    if (!std::isfinite(value))
        refuse(start, CompilerParser::non_finite_parameter_text(std::to_string(index + 1), CompilerParser::echoed(gate),
                                                                value));
    return value;
}

// "(" p1 "," ... pk ")", each evaluated at once.
std::vector<double> IRQProgNodeCollectorParser::parse_parameter_list(const Token& keyword, size_t count) {
    // The list must hold exactly count values: with too few a comma is missing, and with too many
    // the closing parenthesis is.
    std::vector<double> params;
    expect(Token::LParen);
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) expect(Token::Comma);
        params.push_back(parse_gate_parameter(keyword.text, i));
    }
    expect(Token::RParen);
    return params;
}

bool IRQProgNodeCollectorParser::parse_single_gate_with_one_parameter() { return parse_single_gate(1); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_two_parameter() { return parse_single_gate(2); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_three_parameter() { return parse_single_gate(3); }
bool IRQProgNodeCollectorParser::parse_single_gate_with_four_parameter() { return parse_single_gate(4); }

// Shared by the gates with one to four parameters, written as the qubit or register, a comma, and
// the parenthesised list. Gates are added only after the whole list has been read, so an error in
// a parameter adds none.
bool IRQProgNodeCollectorParser::parse_single_gate(size_t count) {
    const Token keyword = current();
    scan();
    expect(Token::QubitRegister);
    // Optional, because 0 is a valid index and could not also stand for the bare register.
    std::optional<size_t> index;
    if (currentToken().kind == Token::LBracket) index = parse_index();
    expect(Token::Comma);
    const std::vector<double> params = parse_parameter_list(keyword, count);
    if (index) {
        add_gate_for(keyword, {*index}, params);
    } else {
        add_gate_on_every_qubit(keyword, params);
    }
    return true;
}

// Two indexed qubits, and a parameter list only when count is not 0. A bare register is not
// accepted, because parse_qbit_index insists on a bracket.
bool IRQProgNodeCollectorParser::parse_double_gate(size_t count, const char* same_qubits) {
    const Token keyword = current();
    scan();
    const size_t a = parse_qbit_index();
    expect(Token::Comma);
    const size_t b = parse_qbit_index();
    // Compares evaluated indices, so q[1] and q[2 - 1] count as the same qubit. It runs before the
    // parameters are read, and the caller supplies the text of the error.
    if (a == b) throw std::runtime_error(same_qubits);
    std::vector<double> params;
    if (count != 0) {
        // This comma belongs to the parameter list, so a gate without parameters must not ask for
        // it.
        expect(Token::Comma);
        params = parse_parameter_list(keyword, count);
    }
    add_gate_for(keyword, {a, b}, std::move(params));
    return true;
}

bool IRQProgNodeCollectorParser::parse_double_gate_without_parameter() {
    return parse_double_gate(0, "parse_double_gate_without_parameter: qbit idxs of double gate should be different. "
                                "Here, there are same.Exit.");
}

bool IRQProgNodeCollectorParser::parse_double_gate_with_one_parameter() {
    return parse_double_gate(1, "qbit idxs of double gate should be different. Here, there are same.Exit.");
}

bool IRQProgNodeCollectorParser::parse_double_gate_with_four_parameter() {
    return parse_double_gate(4, "qbit idxs of double gate should be different. Here, there are same.Exit.");
}

bool IRQProgNodeCollectorParser::parse_triple_gate_without_parameter() {
    const Token keyword = current();
    scan();
    const size_t a = parse_qbit_index();
    expect(Token::Comma);
    const size_t b = parse_qbit_index();
    expect(Token::Comma);
    const size_t c = parse_qbit_index();
    // All three pairs are compared; testing neighbours alone would let a == c through.
    if (a == b || a == c || b == c)
        throw std::runtime_error("qbit idxs of triple gate should be different. Here, there are same.");
    add_gate_for(keyword, {a, b, c}, {});
    return true;
}

std::shared_ptr<CompilerParser::IdentifierList> IRQProgNodeCollectorParser::parse_identifier_list() {
    auto list = std::make_shared<CompilerParser::IdentifierList>();
    // The first name is mandatory, so the returned list is not empty.
    list->m_identifiers.push_back(
        std::make_shared<CompilerParser::IdentifierExpression>(expect(Token::Identifier).text));
    while (currentToken().kind == Token::Comma) {
        scan();
        // A comma followed by a parenthesis ends the names and starts the parameters. The comma is
        // already consumed, so the caller continues at the parenthesis: "a, b, (" gives two names.
        if (currentToken().kind == Token::LParen) break;
        list->m_identifiers.push_back(
            std::make_shared<CompilerParser::IdentifierExpression>(expect(Token::Identifier).text));
    }
    return list;
}

namespace {

// The shortest text that reads back as the same double.
std::string shortest_text(double value) {
    // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot
    // run out of room. to_chars writes no terminating zero, which is why the string is built from
    // the two ends.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Rebuilds the text of a parameter token by token, with one space between pieces, so the original
// spacing is lost but the tokens stay apart.
void IRQProgNodeCollectorParser::append_parameter_piece(std::string& text, const Token& t) const {
    if (!text.empty()) text += ' ';
    switch (t.kind) {
        case Token::Identifier:
        case Token::StringLiteral:
            text += t.text;
            break;
        case Token::IntegerLiteral:
            // As written, so that the text names what it held and reads
            // back to the same bits.
            text += t.negative ? std::to_string(t.int_value) : std::to_string(static_cast<std::uint64_t>(t.int_value));
            break;
        case Token::FloatLiteral:
            // Printed from the value, not from the source spelling, yet it reads back to the same
            // double.
            text += shortest_text(t.float_value);
            break;
        default:
            text += Token::kindToString(t.kind, m_kind_names);
            break;
    }
}

// Keeps each parameter as text instead of a number, since inside a gate body it may name a formal
// parameter whose value is known only at the call. Tokens gather in text until a comma or the
// closing parenthesis.
std::shared_ptr<CompilerParser::IdentifierList> IRQProgNodeCollectorParser::parse_identifier_list_of_gate_params() {
    auto list = std::make_shared<CompilerParser::IdentifierList>();
    std::string text;
    auto close = [&] {
        list->m_identifiers.push_back(std::make_shared<CompilerParser::IdentifierExpression>(text));
        text.clear();
    };
    for (;;) {
        const Token& t = currentToken();
        // The parenthesis stays current, so the caller still has to consume it.
        if (t.kind == Token::RParen) break;
        // The end of input would never be passed; leave it to the caller's expect.
        if (t.kind == Token::EndOfFile) break;
        // Ends in a refusal and does not come back, so the text can be moved out.
        if (t.kind == Token::LParen) refuse_parenthesised_parameter(std::move(text));
        if (t.kind == Token::Comma)
            close();
        else
            append_parameter_piece(text, t);
        scan();
    }
    // Stores the last parameter, which no comma follows. For an empty list this adds one
    // identifier with empty text, so the result has at least one element.
    close();
    return list;
}

void IRQProgNodeCollectorParser::refuse_parenthesised_parameter(std::string text) {
    // The position alone, without a copy of the token's text.
    Token at;
    at.start_line = currentToken().start_line;
    at.start_column = currentToken().start_column;
    // The rest of the parameter, to name it whole: up to the "," or ")" that
    // closes it, or the end of the body.
    for (int depth = 0;; scan()) {
        const Token& t = currentToken();
        // The end of the body or of the input stops the search even when the parentheses do not
        // balance.
        if (t.kind == Token::EndOfFile || t.kind == Token::EndQGate) break;
        // Tested before depth changes, so the parenthesis closing an inner group does not stop the
        // loop. From "2 * (a + b), c" the loop enters at the inner "(", goes to depth 1 and back
        // to 0, and stops at the comma with "2 * ( a + b )" collected.
        if (depth == 0 && (t.kind == Token::Comma || t.kind == Token::RParen)) break;
        if (t.kind == Token::LParen) ++depth;
        if (t.kind == Token::RParen) --depth;
        append_parameter_piece(text, t);
    }
    refuse(at, "Parameter \"" + CompilerParser::echoed(text) + "\" in the body of " +
                   CompilerParser::echoed(m_defining_gate.gate_name) +
                   " holds a parenthesis, which ends the parameter list of a gate inside a QGATE body");
}

// ---------------------------------------------------------------- measure, reset, barrier, assignment

bool IRQProgNodeCollectorParser::parse_measure_statement() {
    // Two forms: one qubit into one classical bit, or the whole register into the other. The
    // bracket after the first register token decides, and the second operand must then have the
    // same form.
    expect(Token::Measure);
    expect(Token::QubitRegister);
    if (currentToken().kind == Token::LBracket) {
        const size_t qubit = parse_index();
        expect(Token::Comma);
        expect(Token::CBitRegister);
        const size_t cbit = parse_index();
        m_builder.add_measure_literal(qubit, cbit);
        return true;
    }
    expect(Token::Comma);
    expect(Token::CBitRegister);
    // Bits are paired by number, so the registers must be equally long. The check precedes the
    // loop, so a mismatch adds no measurement.
    if (m_builder.get_qubits_size() != m_builder.get_cbits_size())
        throw std::runtime_error(
            "Error: For \"MEASURE q c\", qbits' total num should be same as cbits'. Here, they are different.");
    const size_t total = m_builder.get_cbits_size();
    m_builder.reserve_nodes(total);
    // Qubit k goes to classical bit k. Two empty registers pass the size check and add nothing.
    for (size_t k = 0; k < total; ++k) m_builder.add_measure_literal(k, k);
    return true;
}

bool IRQProgNodeCollectorParser::parse_reset_statement() {
    expect(Token::Reset);
    expect(Token::QubitRegister);
    if (currentToken().kind == Token::LBracket) {
        (void)parse_index();
        while (currentToken().kind == Token::Comma) {
            scan();
            (void)parse_qbit_index();
        }
    }
    m_builder.add_reset_literal(0);
    return true;
}

bool IRQProgNodeCollectorParser::parse_barrier_statement() {
    expect(Token::Barrier);
    expect(Token::QubitRegister);
    std::vector<size_t> qubits;
    if (currentToken().kind == Token::LBracket) qubits.push_back(parse_index());
    while (currentToken().kind == Token::Comma) {
        scan();
        qubits.push_back(parse_qbit_index());
    }
    // An empty list means that no index was written, which stands for the whole register. Listed
    // qubits are passed on in their written order, duplicates included.
    if (qubits.empty())
        m_builder.add_barrier_all_qbit();
    else
        m_builder.add_barrier_literal(qubits);
    return true;
}

bool IRQProgNodeCollectorParser::parse_assign_statement() {
    expect(Token::CBitRegister);
    (void)parse_index();
    expect(Token::Equals);
    (void)parseExpression()->getFP();
    return true;
}

// ---------------------------------------------------------------- blocks

void IRQProgNodeCollectorParser::open_block(const Token& at) {
    // Nested blocks are parsed by recursion, so the limit also bounds the depth of the call stack.
    // Testing before counting allows exactly kMaxBlockDepth open blocks; close_block takes the
    // level back.
    if (m_block_depth >= kMaxBlockDepth)
        refuse(at, "Block nesting exceeds the limit of " + std::to_string(kMaxBlockDepth) + " levels");
    ++m_block_depth;
}

// Stops at an accepted end without consuming it. It also returns at the end of input, so each
// caller checks for its own end token afterwards, and that check reports a block left open.
void IRQProgNodeCollectorParser::parse_body(std::initializer_list<Token::Kind> ends) {
    for (;;) {
        const Token::Kind k = currentToken().kind;
        if (k == Token::EndOfFile) return;
        // The accepted ends are block ends themselves, so they must be tested before the refusal
        // below.
        for (const Token::Kind end : ends)
            if (k == end) return;
        // Another block's end keyword here would be met again and again.
        if (is_block_end(k)) invalid_statement();
        parseStatement();
    }
}

// Shared by DAGGER and CONTROL. The builder block is opened before the body and closed after its
// end token, so the statements in between land in it; the controls and the dagger flag are applied
// to the block as a whole when it closes.
void IRQProgNodeCollectorParser::parse_gate_block(const Token& keyword, Token::Kind end, const char* missing_end,
                                                  const std::vector<size_t>& controls, bool is_dagger) {
    open_block(keyword);
    m_builder.start_add_block_qprog_nodes();
    // The body may be written in braces or up to the end keyword. A braced body must end in a
    // brace: inside it the end keyword is not accepted.
    if (currentToken().kind == Token::LBrace) {
        scan();
        parse_body({Token::RBrace});
        expect(Token::RBrace);
    } else {
        parse_body({end});
        // Null leaves the error for a missing end to expect; otherwise the caller's own text is
        // thrown.
        if (missing_end == nullptr) {
            expect(end);
        } else {
            if (currentToken().kind != end) throw std::runtime_error(missing_end);
            scan();
        }
    }
    m_builder.end_add_block_qprog_nodes(controls, is_dagger);
    close_block();
}

bool IRQProgNodeCollectorParser::parse_dagger_statement() {
    const Token keyword = expect(Token::Dagger);
    // No controls, and the dagger flag set; CONTROL passes the reverse.
    parse_gate_block(keyword, Token::EndDagger, "Error: IRQProgNodeCollectorParser::parse_dagger_statement.", {},
                     true);
    return true;
}

bool IRQProgNodeCollectorParser::parse_control_statement() {
    const Token keyword = expect(Token::Control);
    // Read before the block opens, so the control indices belong to this statement's own notes and
    // not to those of a statement in the body.
    const std::vector<size_t> controls = parse_controlbit_list();
    parse_gate_block(keyword, Token::EndControl, nullptr, controls, false);
    return true;
}

std::vector<size_t> IRQProgNodeCollectorParser::parse_controlbit_list() {
    // The set sorts the controls and drops repeats: q[3], q[1], q[3] gives {1, 3}.
    std::set<size_t> controls;
    for (;;) {
        // A control may be written as q[2] or as the bare index 2. Both are checked against the
        // qubit register.
        if (currentToken().kind == Token::QubitRegister)
            controls.insert(parse_qbit_index());
        else
            controls.insert(parse_index_expression(true));
        if (currentToken().kind != Token::Comma) break;
        scan();
    }
    return {controls.begin(), controls.end()};
}

std::vector<size_t> IRQProgNodeCollectorParser::parse_condition_expression() {
    expect(Token::CBitRegister);
    std::vector<size_t> cbits;
    // A bare register gives an empty list, which is how the nodes tell it from a condition on
    // listed bits. No comma is read after it.
    if (currentToken().kind != Token::LBracket) return cbits;
    cbits.push_back(parse_index());
    while (currentToken().kind == Token::Comma) {
        scan();
        expect(Token::CBitRegister);
        if (currentToken().kind == Token::LBracket) cbits.push_back(parse_index());
    }
    return cbits;
}

namespace {

// One body for both node types; a Record only needs a nodes list of the builder's element type.
template <typename Record>
void move_nodes(VeltraCompiler::QProgNodeCollector& builder, Record& record, size_t mark) {
    auto& nodes = builder.get_nodes();
    // Every node is checked before the first one moves, so a throw here leaves both lists as they
    // were.
    for (size_t i = mark; i < nodes.size(); ++i)
        if (nodes[i].valueless_by_exception())
            throw std::runtime_error("IRQProgNodeCollectorParser::parse_qif_branch_operations!!!");
    // A whole block into an empty record changes owner: no second list is
    // made, and the list keeps the size the memory check was asked for.
    if (mark == 0 && record.nodes.empty()) {
        record.nodes = std::move(nodes);
        // A moved-from vector has no guaranteed content, so it is cleared to leave the builder's
        // block empty.
        nodes.clear();
        return;
    }
    // Used when the record already holds nodes or part of the list must stay. With mark 2 and five
    // nodes, 2, 3 and 4 are moved over and the resize drops their empty shells, leaving the first
    // two.
    for (size_t i = mark; i < nodes.size(); ++i) record.nodes.push_back(std::move(nodes[i]));
    nodes.resize(mark);
}

}  // namespace

// The overloads for the two node types let the template below use one name, while the shared work
// stays in a function local to this file.
void IRQProgNodeCollectorParser::parse_branch_operations(Veltra3::QIFNode& node, size_t mark) {
    move_nodes(m_builder, node, mark);
}

void IRQProgNodeCollectorParser::parse_branch_operations(Veltra3::QWhileNode& node, size_t mark) {
    move_nodes(m_builder, node, mark);
}

template <typename Record>
void IRQProgNodeCollectorParser::parse_branch_body(std::initializer_list<Token::Kind> ends, Record& record) {
    // The body is made in a block of its own, which the memory check counts
    // as it grows like the top-level list, and given to the record whole.
    m_builder.start_add_block_qprog_nodes();
    // Returns at one of the ends without consuming it, so the caller decides what follows.
    parse_body(ends);
    // The mark is 0 because the block was opened for this body alone. The nodes must be taken
    // before the block is closed, while it is still the builder's current list.
    parse_branch_operations(record, 0);
    m_builder.end_add_branch_body();
}

bool IRQProgNodeCollectorParser::parse_qwhile_statement() {
    const Token keyword = expect(Token::QWhile);
    Veltra3::QWhileNode node;
    // The condition comes before the block opens and yields only bit numbers, empty for the bare
    // register.
    node.cbits = parse_condition_expression();
    open_block(keyword);
    parse_branch_body({Token::QEndWhile}, node);
    expect(Token::QEndWhile);
    close_block();
    // Added after the body's block is closed, so that the finished loop lands in the enclosing
    // block rather than in its own.
    m_builder.add_qwhile_literal(std::move(node));
    return true;
}

bool IRQProgNodeCollectorParser::parse_qif_statement() {
    const Token keyword = expect(Token::QIf);
    Veltra3::QIFNode head;
    // The kinds used here are 1 for the QIF head, 3 for a QELSEIF and 2 for a QELSE.
    head.kind = 1;
    head.cbits = parse_condition_expression();
    open_block(keyword);
    // Each pass handles one branch. For QIF c[0] A QELSEIF c[1] B QELSE C QENDIF, A goes into the
    // head's own nodes, and B and C become its branches, in that order. The last arm can run only
    // once, since a branch body stops just at the keywords handled above it or at the end of
    // input.
    for (;;) {
        const Token::Kind k = currentToken().kind;
        if (k == Token::QEndIf || k == Token::EndOfFile) break;
        if (k == Token::QElseIf) {
            expect(Token::QElseIf);
            Veltra3::QIFNode branch;
            branch.kind = 3;
            branch.cbits = parse_condition_expression();
            parse_branch_body({Token::QEndIf, Token::QElseIf, Token::QElse}, branch);
            head.branches.push_back(std::move(branch));
        } else if (k == Token::QElse) {
            // Runs to QENDIF: a QELSEIF or QELSE after it is refused there.
            expect(Token::QElse);
            Veltra3::QIFNode branch;
            branch.kind = 2;
            // Only QENDIF is accepted as an end, which makes the QELSE the last branch. It has no
            // condition, so cbits stays as constructed.
            parse_branch_body({Token::QEndIf}, branch);
            head.branches.push_back(std::move(branch));
        } else {
            // The QIF branch's own statements, before any QELSEIF or QELSE.
            parse_branch_body({Token::QEndIf, Token::QElseIf, Token::QElse}, head);
        }
    }
    // The loop also leaves at the end of input, so this is where a missing QENDIF is reported.
    expect(Token::QEndIf);
    close_block();
    // One node carries the head and all its branches, and it is added once they are complete.
    m_builder.add_qif_literal(std::move(head));
    return true;
}

}  // namespace CompilerTessarIR
