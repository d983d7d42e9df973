// Gate creation by name, as the IR text compiler calls it.
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"

namespace Veltra3 {

namespace {

using Qubits = const std::vector<size_t>&;
using Params = const std::vector<double>&;

// How many qubits and parameters an entry reads; the lists are checked
// against these before the creator runs, so a creator may index directly.
// These refusals guard the callers' side of the contract and travel in the
// exception alone; only the gate factory's own refusal writes a line.
struct Entry {
    size_t qubits;
    size_t params;
    QGate (*make)(Qubits q, Params p);
};

// A duration outside [0, 2^64) has no unsigned count to convert to.
size_t idle_duration(double value) {
    if (!(value >= 0.0 && value < 18446744073709551616.0))
        throw std::runtime_error("create_gate: IDLE duration " + std::to_string(value) + " is not a count");
    return static_cast<size_t>(value);
}

const std::unordered_map<std::string, Entry> kCreationTable = {
    {"ECHO", {1, 0, [](Qubits q, Params p) { return ECHO(q[0], p.empty() ? 0.0 : p[0]); }}},
    // The duration is cut toward zero, as an unsigned count.
    {"IDLE", {1, 1, [](Qubits q, Params p) { return IDLE(q[0], idle_duration(p[0])); }}},
    {"H", {1, 0, [](Qubits q, Params) { return H(q[0]); }}},
    {"T", {1, 0, [](Qubits q, Params) { return T(q[0]); }}},
    {"S", {1, 0, [](Qubits q, Params) { return S(q[0]); }}},
    {"X", {1, 0, [](Qubits q, Params) { return X(q[0]); }}},
    {"Y", {1, 0, [](Qubits q, Params) { return Y(q[0]); }}},
    {"Z", {1, 0, [](Qubits q, Params) { return Z(q[0]); }}},
    {"I", {1, 0, [](Qubits q, Params) { return I(q[0]); }}},
    {"X1", {1, 0, [](Qubits q, Params) { return X1(q[0]); }}},
    {"Y1", {1, 0, [](Qubits q, Params) { return Y1(q[0]); }}},
    {"Z1", {1, 0, [](Qubits q, Params) { return Z1(q[0]); }}},
    {"P", {1, 1, [](Qubits q, Params p) { return P(q[0], p[0]); }}},
    {"RX", {1, 1, [](Qubits q, Params p) { return RX(q[0], p[0]); }}},
    {"RY", {1, 1, [](Qubits q, Params p) { return RY(q[0], p[0]); }}},
    {"RZ", {1, 1, [](Qubits q, Params p) { return RZ(q[0], p[0]); }}},
    // One-control rotations keep the rotation's kind; q0 is the control.
    {"CRX", {2, 1, [](Qubits q, Params p) { return RX(q[1], p[0]).add_control(q[0]); }}},
    {"CRY", {2, 1, [](Qubits q, Params p) { return RY(q[1], p[0]).add_control(q[0]); }}},
    {"CRZ", {2, 1, [](Qubits q, Params p) { return RZ(q[1], p[0]).add_control(q[0]); }}},
    {"U1", {1, 1, [](Qubits q, Params p) { return U1(q[0], p[0]); }}},
    {"U2", {1, 2, [](Qubits q, Params p) { return U2(q[0], p[0], p[1]); }}},
    {"RPHI", {1, 2, [](Qubits q, Params p) { return RPHI(q[0], p[0], p[1]); }}},
    {"U3", {1, 3, [](Qubits q, Params p) { return U3(q[0], p[0], p[1], p[2]); }}},
    {"U4", {1, 4, [](Qubits q, Params p) { return U4(q[0], p[0], p[1], p[2], p[3]); }}},
    {"CZ", {2, 0, [](Qubits q, Params) { return CZ(q[0], q[1]); }}},
    {"MS", {2, 0, [](Qubits q, Params) { return MS(q[0], q[1]); }}},
    {"CNOT", {2, 0, [](Qubits q, Params) { return CNOT(q[0], q[1]); }}},
    {"SWAP", {2, 0, [](Qubits q, Params) { return SWAP(q[0], q[1]); }}},
    {"ISWAP", {2, 0, [](Qubits q, Params) { return ISWAP(q[0], q[1]); }}},
    {"SQISWAP", {2, 0, [](Qubits q, Params) { return SQISWAP(q[0], q[1]); }}},
    {"CP", {2, 1, [](Qubits q, Params p) { return CP(q[0], q[1], p[0]); }}},
    {"CU", {2, 4, [](Qubits q, Params p) { return CU(q[0], q[1], p[0], p[1], p[2], p[3]); }}},
    {"RXX", {2, 1, [](Qubits q, Params p) { return RXX(q[0], q[1], p[0]); }}},
    {"RYY", {2, 1, [](Qubits q, Params p) { return RYY(q[0], q[1], p[0]); }}},
    {"RZZ", {2, 1, [](Qubits q, Params p) { return RZZ(q[0], q[1], p[0]); }}},
    {"RZX", {2, 1, [](Qubits q, Params p) { return RZX(q[0], q[1], p[0]); }}},
    // An X gate under the two controls q0, q1, not a gate of kind TOFFOLI.
    {"TOFFOLI", {3, 0, [](Qubits q, Params) {
                     return QGateImplementation::getInstance().implement(GateType::X, {q[2]}, {q[0], q[1]}, {});
                 }}},
};

const std::unordered_map<std::string, Entry>& creation_table() { return kCreationTable; }

void require(const std::string& name, const char* what, size_t needed, size_t given) {
    if (given < needed)
        throw std::runtime_error("create_gate: " + name + " needs " + std::to_string(needed) + " " + what +
                                 ", got " + std::to_string(given));
}

}  // namespace

QGate create_gate(const std::string& name, const std::vector<size_t>& qubits, std::vector<double> parameters) {
    const auto& table = creation_table();
    const auto it = table.find(name);
    if (it == table.end()) {
        // Unknown names quietly become the identity on the first qubit.
        require(name, "qubits", 1, qubits.size());
        return QGateImplementation::getInstance().implement(GateType::I, {qubits[0]}, {}, {});
    }
    const Entry& entry = it->second;
    require(name, "qubits", entry.qubits, qubits.size());
    require(name, "parameters", entry.params, parameters.size());
    return entry.make(qubits, parameters);
}

}  // namespace Veltra3
