// QGATE definitions and calls of the gates they define.
//
// A definition is parsed into m_defining_gate and stored by name. A call
// binds its qubits and values to the gate's names, evaluates every parameter
// text of the body with those values and expands the body at once: built-in
// operations go to the builder, custom ones expand in turn (printing their
// report). A gate that reaches itself through a redefinition is refused, the
// depth of nested calls is bounded, and every call and operation expanded
// counts against the compile's node budget, checked for the whole call before
// its expansion begins.
#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "Compiler/CompilerError.h"
#include "Compiler/IRQProgNodeCollectorParser.h"

namespace CompilerTessarIR {

using CompilerParser::CustomTessarIRGate;
using CompilerParser::echoed;
using CompilerParser::TessarIRGateOperation;
using CompilerParser::Token;

namespace {

const std::string kPrefix = "IRQProgNodeCollectorParser | ";

// Qubit operands and parameters a built-in body keyword takes.
std::pair<size_t, size_t> builtin_arity(Token::Kind kind) {
    using P = IRQProgNodeCollectorParser;
    if (P::is_single_gate_without_parameter(kind)) return {1, 0};
    if (P::is_single_gate_with_one_parameter(kind)) return {1, 1};
    if (P::is_single_gate_with_two_parameter(kind)) return {1, 2};
    if (P::is_single_gate_with_three_parameter(kind)) return {1, 3};
    if (P::is_single_gate_with_four_parameter(kind)) return {1, 4};
    if (P::is_double_gate_without_parameter(kind)) return {2, 0};
    if (P::is_double_gate_with_one_parameter(kind)) return {2, 1};
    if (P::is_double_gate_with_four_parameter(kind)) return {2, 4};
    return {3, 0};
}

}  // namespace

bool IRQProgNodeCollectorParser::parse_custom_gate_definition() {
    expect(Token::QGate);
    const std::string name = expect(Token::Identifier).text;
    m_defining_gate.gate_name = name;
    if (m_defining_gate.builtin_gate_names.count(name) != 0)
        throw std::runtime_error(kPrefix + "parse_custom_gate_definition | " + echoed(name) +
                                 " (i.e. Custom gate) conflict with built-in gates supported by TessarIR.\n");
    const auto qubit_names = parse_identifier_list();
    for (const auto& id : qubit_names->m_identifiers) {
        m_defining_gate.qubit_param_names.push_back(id->m_name);
        m_defining_gate.qubit_param_values[id->m_name] = 0;
    }
    if (currentToken().kind == Token::LParen) {
        expect(Token::LParen);
        const auto param_names = parse_identifier_list();
        for (const auto& id : param_names->m_identifiers) {
            m_defining_gate.gate_param_names.push_back(id->m_name);
            m_defining_gate.gate_param_values[id->m_name] = 0.0;
        }
        expect(Token::RParen);
    }
    while (currentToken().kind != Token::EndQGate) parse_custom_gate_operations();
    expect(Token::EndQGate);
    return true;
}

bool IRQProgNodeCollectorParser::parse_custom_gate_operations() {
    const Token gate = current();
    m_builder.m_memory.set_line(gate.start_line);
    m_builder.m_memory.before_bytes(VeltraCompiler::CompileMemory::kBodyOperationBytes);
    const auto custom = m_custom_gates.find(gate.text);
    const bool built_in = is_gate_built_in(gate.kind);
    if (!built_in && custom == m_custom_gates.end())
        throw std::runtime_error(kPrefix + "parse_custom_gate_operations | " + echoed(gate.text) +
                                 " is not a built-in gate or an existed QGATE supported by TessarIR.\n");
    TessarIRGateOperation op;
    op.gate_name = gate.text;
    scan();
    const auto operands = parse_identifier_list();
    for (const auto& id : operands->m_identifiers) op.qubit_param_names.push_back(id->m_name);
    if (currentToken().kind == Token::LParen) {
        expect(Token::LParen);
        const auto texts = parse_identifier_list_of_gate_params();
        for (const auto& id : texts->m_identifiers) op.param_exprs.push_back(id->m_name);
        expect(Token::RParen);
    }

    // Operands must be the gate's own qubit names, and counts must fit, or
    // the expansion would read qubits and parameters that do not exist.
    for (const std::string& operand : op.qubit_param_names)
        if (m_defining_gate.qubit_param_values.count(operand) == 0)
            throw std::runtime_error(kPrefix + "parse_custom_gate_operations | " + echoed(operand) + " in " +
                                     echoed(op.gate_name) + " is not a qubit parameter of " +
                                     echoed(m_defining_gate.gate_name) + ".\n");
    const auto [qubits, params] = built_in ? builtin_arity(gate.kind)
                                           : std::pair<size_t, size_t>{custom->second.qubit_param_names.size(),
                                                                       custom->second.gate_param_names.size()};
    if (op.qubit_param_names.size() != qubits || op.param_exprs.size() != params)
        throw std::runtime_error(kPrefix + "parse_custom_gate_operations | " + echoed(op.gate_name) + " takes " +
                                 std::to_string(qubits) + " qubits and " + std::to_string(params) +
                                 " parameters; the body of " + echoed(m_defining_gate.gate_name) + " gives " +
                                 std::to_string(op.qubit_param_names.size()) + " and " +
                                 std::to_string(op.param_exprs.size()) + ".\n");
    m_defining_gate.gate_operations.push_back(std::move(op));
    return true;
}

bool IRQProgNodeCollectorParser::parse_custom_gate_call_statement() {
    CustomTessarIRGate& gate = m_custom_gates.at(currentToken().text);
    scan();
    const auto qubit_count_mismatch = [&] {
        return std::runtime_error(kPrefix + "parse_custom_gate_call_statement | Qubit parameter count of " +
                                  echoed(gate.gate_name) + " (i.e. Custom gate) mismatch.\n");
    };
    std::vector<size_t> qubits;
    while (currentToken().kind == Token::QubitRegister) {
        expect(Token::QubitRegister);
        if (currentToken().kind == Token::LBracket) {
            qubits.push_back(parse_index());
        } else {
            const size_t total = m_builder.get_qubits_size();
            for (size_t q = 0; q < total; ++q) qubits.push_back(q);
        }
        // A list already too long fails now rather than growing with every bare q.
        if (qubits.size() > gate.qubit_param_names.size()) throw qubit_count_mismatch();
        if (currentToken().kind != Token::Comma) break;
        expect(Token::Comma);
    }
    if (qubits.size() != gate.qubit_param_names.size()) throw qubit_count_mismatch();
    gate.update_gate_qubit(qubits);

    std::vector<double> values;
    if (currentToken().kind == Token::LParen) {
        expect(Token::LParen);
        for (;;) {
            values.push_back(parse_gate_parameter(gate.gate_name, values.size()));
            if (currentToken().kind == Token::RParen) break;
            scan();
        }
        expect(Token::RParen);
    }
    if (values.size() != gate.gate_param_names.size())
        throw std::runtime_error(kPrefix + "parse_custom_gate_call_statement | Gate parameter count of " +
                                 echoed(gate.gate_name) + " (i.e. Custom gate) mismatch.\n");
    gate.update_gate_param(values);
    // A chain of definitions may double at every level: what a call would
    // take is known before any of it is expanded or reported.
    std::map<std::string, size_t> known;
    m_builder.reserve_nodes(custom_gate_units(gate.gate_name, known, 0));
    gate.update_gate_operations(m_kind_names);
    expand_custom_gate(gate);
    return true;
}

size_t IRQProgNodeCollectorParser::custom_gate_units(const std::string& name, std::map<std::string, size_t>& known,
                                                     size_t depth) const {
    const auto found = known.find(name);
    if (found != known.end()) return found->second;
    if (depth > kMaxCustomGateDepth) return 0;
    // Zero while the gate is being counted: a call that reaches itself adds
    // nothing to the lower bound.
    known[name] = 0;
    const CustomTessarIRGate& gate = m_custom_gates.at(name);
    size_t units = 1;
    for (const TessarIRGateOperation& op : gate.gate_operations) {
        const size_t op_units =
            m_custom_gates.count(op.gate_name) != 0 ? custom_gate_units(op.gate_name, known, depth + 1) : 1;
        units = op_units > std::numeric_limits<size_t>::max() - units ? std::numeric_limits<size_t>::max()
                                                                       : units + op_units;
    }
    known[name] = units;
    return units;
}

void IRQProgNodeCollectorParser::parse_custom_gate_call_nesting(const std::string& name,
                                                                const std::vector<size_t>& qubits,
                                                                const std::vector<double>& values) {
    CustomTessarIRGate& gate = m_custom_gates.at(name);
    if (m_expanding.count(name) != 0)
        throw std::runtime_error(kPrefix + "parse_custom_gate_call_nesting | " + echoed(name) +
                                 " (i.e. Custom gate) reaches itself through its own body.\n");
    if (m_custom_depth >= kMaxCustomGateDepth)
        throw std::runtime_error(kPrefix + "parse_custom_gate_call_nesting | custom gate calls nest deeper than " +
                                 std::to_string(kMaxCustomGateDepth) + " levels at " + echoed(name) + ".\n");
    if (qubits.size() != gate.qubit_param_names.size())
        throw std::runtime_error(kPrefix + "parse_custom_gate_call_nesting | Qubit parameter count of " +
                                 echoed(gate.gate_name) + " (i.e. Custom gate) mismatch.\n");
    gate.update_gate_qubit(qubits);
    if (values.size() != gate.gate_param_names.size())
        throw std::runtime_error(kPrefix + "parse_custom_gate_call_nesting | Gate parameter count of " +
                                 echoed(gate.gate_name) + " (i.e. Custom gate) mismatch.\n");
    gate.update_gate_param(values);
    gate.update_gate_operations(m_kind_names);
    gate.print_custom_gate_info();
    expand_custom_gate(gate);
}

void IRQProgNodeCollectorParser::expand_custom_gate(CustomTessarIRGate& gate) {
    // Marks the gate as under expansion for as long as its body runs.
    struct Guard {
        IRQProgNodeCollectorParser& parser;
        std::string name;
        Guard(IRQProgNodeCollectorParser& p, std::string n) : parser(p), name(std::move(n)) {
            parser.m_expanding.insert(name);
            ++parser.m_custom_depth;
        }
        ~Guard() {
            parser.m_expanding.erase(name);
            --parser.m_custom_depth;
        }
    } guard(*this, gate.gate_name);
    m_builder.take_nodes(1);

    const std::vector<TessarIRGateOperation> operations = gate.gate_operations;
    for (TessarIRGateOperation& op : gate.gate_operations) {
        op.qubits.clear();
        op.params.clear();
    }
    for (const TessarIRGateOperation& op : operations) {
        if (m_custom_gates.count(op.gate_name) != 0) {
            parse_custom_gate_call_nesting(op.gate_name, op.qubits, op.params);
            continue;
        }
        // A call may pass one qubit for two parameters; a built-in gate of
        // the body then acting on it twice has no meaning, and is refused
        // like the same gate written with one qubit twice.
        std::vector<size_t> sorted = op.qubits;
        std::sort(sorted.begin(), sorted.end());
        const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
        if (twice != sorted.end())
            throw std::runtime_error(kPrefix + "expand_custom_gate | " + echoed(op.gate_name) + " in " +
                                     echoed(gate.gate_name) + " (i.e. Custom gate) acts on qubit " +
                                     std::to_string(*twice) + " twice.\n");
        m_builder.add_qgate(op.gate_name, op.qubits, op.params);
    }
}

}  // namespace CompilerTessarIR
