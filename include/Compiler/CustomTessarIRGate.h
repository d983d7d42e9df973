#pragma once
// Records of gates defined in TessarIR text (QGATE ... ENDQGATE): the gate
// with its qubit and parameter names and body, and one body operation.
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compiler/Token.h"

namespace CompilerParser {

// One operation of a custom gate's body. `param_exprs` are parameter texts
// whose tokens are separated by single blanks ("theta / 2"), so names are
// whole tokens. `qubits` and `params` hold the values of the call being
// expanded and are empty outside an expansion.
struct TessarIRGateOperation {
    std::string gate_name;
    std::vector<std::string> param_exprs;
    std::vector<std::string> qubit_param_names;
    std::vector<size_t> qubits;
    std::vector<double> params;
};

struct CustomTessarIRGate {
    // Fills `builtin_gate_names` with the 129 names a custom gate may not take.
    CustomTessarIRGate();

    std::string gate_name;
    std::vector<std::string> qubit_param_names;
    std::vector<std::string> gate_param_names;
    std::map<std::string, double> gate_param_values;
    std::map<std::string, size_t> qubit_param_values;
    std::vector<TessarIRGateOperation> gate_operations;
    std::set<std::string> builtin_gate_names;

    // Bind the call's qubits / values to the names by position; the caller
    // makes sure the lengths agree.
    void update_gate_qubit(const std::vector<size_t>& qubits);
    void update_gate_param(const std::vector<double>& params);
    // Fills every operation's `qubits` and `params` from the current bindings:
    // each parameter name standing as a whole token in a text is replaced by
    // its value written with 17 significant digits, and the text is evaluated
    // as one expression; anything after that expression is an error, and a
    // value that is not finite throws NonFiniteParameter.
    void update_gate_operations(Token::ConstKindNamesPtr kind_names);
    // The gate report on std::cout.
    void print_custom_gate_info();
};

// A parameter value as a text that reads back as the same double (%.17g).
std::string custom_gate_value_text(double value);

// A gate parameter that evaluates to an infinity or a NaN while a custom
// gate's body is evaluated; the statement that called the gate gives it its
// position.
class NonFiniteParameter : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Parameter <which> of <gate> evaluates to <value>; a gate parameter must
// be finite", the value written "inf", "-inf" or "nan" (any sign); `value`
// is not finite.
std::string non_finite_parameter_text(const std::string& which, const std::string& gate, double value);

}  // namespace CompilerParser
