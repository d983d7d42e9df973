/*
 * Holds one custom gate and turns its body into concrete operations for a call. update_gate_qubit
 * and update_gate_param bind the call's arguments to the gate's names, and update_gate_operations
 * then evaluates the body with them, so it must run last. The results are appended to each
 * operation's qubits and params, which must therefore be empty again before the next call.
 */
#include "Compiler/CustomTessarIRGate.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <fmt/format.h>

#include "Compiler/BuildQProg.h"
#include "Compiler/CompilerError.h"
#include "Compiler/TessarIRExpressionParser.h"

namespace CompilerParser {

std::string custom_gate_value_text(double value) {
    char buffer[40];
    // Seventeen significant digits let the value survive the trip through text unchanged; 0.1
    // becomes 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::string non_finite_parameter_text(const std::string& which, const std::string& gate, double value) {
    // Expects a value that is not finite: a finite one would be reported as an infinity.
    const char* const text = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    return fmt::format("Parameter {} of {} evaluates to {}; a gate parameter must be finite", which, gate, text);
}

CustomTessarIRGate::CustomTessarIRGate() {
    for (const std::string_view name : VeltraCompiler::QProgNodeCollector::reserved_custom_gate_names())
        builtin_gate_names.emplace(name);
}

void CustomTessarIRGate::update_gate_qubit(const std::vector<size_t>& qubits) {
    // More qubits than names makes at() throw, while fewer would leave bindings from an earlier
    // call in place, so callers compare the counts first.
    for (size_t i = 0; i < qubits.size(); ++i) qubit_param_values[qubit_param_names.at(i)] = qubits[i];
}

void CustomTessarIRGate::update_gate_param(const std::vector<double>& params) {
    for (size_t i = 0; i < params.size(); ++i) gate_param_values[gate_param_names.at(i)] = params[i];
}

void CustomTessarIRGate::update_gate_operations(Token::ConstKindNamesPtr kind_names) {
    for (TessarIRGateOperation& op : gate_operations) {
        for (const std::string& name : op.qubit_param_names) op.qubits.push_back(qubit_param_values[name]);
        for (const std::string& text : op.param_exprs) {
            // Tokens are separated by single blanks, so a name is replaced
            // only where it stands as a whole token (p, not the p of pi).
            std::string substituted;
            size_t start = 0;
            // With p bound to 0.5, "p * 2" is split into "p", "*" and "2" and becomes "0.5 * 2",
            // which evaluates to 1.
            while (start <= text.size()) {
                size_t end = text.find(' ', start);
                if (end == std::string::npos) end = text.size();
                const std::string piece = text.substr(start, end - start);
                if (start != 0) substituted += ' ';
                const auto it = gate_param_values.find(piece);
                substituted += it != gate_param_values.end() ? custom_gate_value_text(it->second) : piece;
                start = end + 1;
            }
            Token following;
            const auto expression = TessarIRExpressionParser::parseText(substituted, kind_names, &following);
            // Tokens left over after the expression mean that the text holds more than one, so it
            // is refused rather than cut short.
            if (following.kind != Token::EndOfFile)
                throw std::runtime_error("IRQProgNodeCollectorParser | update_gate_operations | the parameter text \"" +
                                         echoed(text) + "\" of " + echoed(gate_name) + " is not one expression.\n");
            const double value = expression->getFP();
            // Catches results such as ln of 0 before they reach an operation.
            if (!std::isfinite(value))
                throw NonFiniteParameter(non_finite_parameter_text(
                    "\"" + echoed(text) + "\"", echoed(op.gate_name) + " in the body of " + echoed(gate_name), value));
            op.params.push_back(value);
        }
    }
}

void CustomTessarIRGate::print_custom_gate_info() {
    std::cout << "Custom Gate: " << gate_name << std::endl;
    for (const auto& [name, qubit] : qubit_param_values) std::cout << "Qbit Params: " << name << "=" << qubit << std::endl;
    for (const auto& [name, value] : gate_param_values) std::cout << "Gate Params: " << name << "=" << value << std::endl;
    // Shows the evaluated operands, so it has to run after update_gate_operations and before the
    // expansion clears them.
    for (const TessarIRGateOperation& op : gate_operations) {
        std::cout << "\nGate Operations: " << std::endl << "\t" << op.gate_name << " ";
        for (const size_t q : op.qubits) std::cout << q << ",";
        for (const double p : op.params) std::cout << p << ",";
    }
    std::cout << std::endl;
}

}  // namespace CompilerParser
