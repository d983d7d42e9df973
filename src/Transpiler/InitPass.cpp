#include "Transpiler/InitPass.h"

#include <algorithm>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Transpiler/Decomposition/LinearDepthDecomposition.h"
#include "Transpiler/Decomposition/QSDecomposition.h"
#include "Transpiler/Decomposition/TwoQubitBasisDecomposer.h"
#include "Transpiler/MultiControlledSU2.h"
#include "Transpiler/MultiControlledX.h"
#include "Utils/MemoryCheck.h"
#include "WorkingMemory.h"

namespace Veltra3 {

namespace detail {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double half_pi = std::numbers::pi / 2;

using Gates = std::vector<QGate>;

void append(Gates& out, const Gates& more) { out.insert(out.end(), more.begin(), more.end()); }

std::vector<size_t> with(std::vector<size_t> list, size_t q) {
    list.push_back(q);
    return list;
}

// X on q controlled by every qubit of K.
Gates mcx(const std::vector<size_t>& K, size_t q) { return x_syn(X(q).control(K), K, q); }
// P(lambda) on q controlled by every qubit of K.
Gates mcp(const std::vector<size_t>& K, size_t q, double lambda) {
    return u1_p_syn(P(q, lambda).control(K), K, q);
}
// The rotation R (RX, RY or RZ on q) controlled by every qubit of K. The
// synthesis reads the angle but not the dagger flag, so a daggered rotation
// enters as the rotation by the opposite angle.
Gates mcr(QGate R, const std::vector<size_t>& K, size_t q) {
    if (R.is_dagger()) {
        std::vector<double> p = R.parameters();
        p.at(0) = -p.at(0);
        R.set_parameters(p);
        R.set_dagger(false);
    }
    return mcsu2_real_diagonal(R.control(K), static_cast<int>(K.size()), K, q);
}
// The single-qubit gate U on q controlled by every qubit of K (dagger honoured).
Gates mcu(const QGate& U, const std::vector<size_t>& K, size_t q) { return single_unitary_syn(U.control(K), K, q); }

bool is_rotation(GateType kind) { return kind == GateType::RX || kind == GateType::RY || kind == GateType::RZ; }

// The flat gates of the Shannon decomposition of `matrix` on `qubits`, qubit
// k being bit k of the matrix index.
Gates shannon_gates(const Eigen::MatrixXcd& matrix, const std::vector<size_t>& qubits) {
    QSDecomposition qsd{DecompositionMode::QSD, &TwoQubitBasisDecomposer::getInstance()};
    return qsd.synthesize_qcircuit(matrix, qubits, DecompositionMode::QSD, true).gate_operations(false);
}

std::vector<size_t> sorted(std::vector<size_t> qubits) {
    std::sort(qubits.begin(), qubits.end());
    return qubits;
}

// X on q2 controlled by q0 and q1: H, six CNOTs and seven T or T+ gates,
// exact without relative phase.
Gates toffoli_gates(size_t q0, size_t q1, size_t q2) { return x_syn(X(q2), {q0, q1}, q2); }

// Toffoli of the circuit form, also used by the graph form.
Gates toffoli_replacement(const QGate& g) {
    if (!g.control_qubits().empty()) return LinearDepthDecomposition().decompose(g);
    const std::vector<size_t> t = g.target_qubits();
    return toffoli_gates(t.at(0), t.at(1), t.at(2));
}

// Each gate of `gates` (no controls of its own) controlled by C: one-qubit
// rotations through the SU(2) synthesis, other one-qubit gates through the
// general single-qubit synthesis, CZ as a controlled phase of pi and every
// other two-qubit gate as a controlled X.
Gates controlled_by(const Gates& gates, const std::vector<size_t>& C) {
    Gates out;
    for (const QGate& k : gates) {
        const std::vector<size_t> t = k.target_qubits();
        if (t.size() == 1)
            append(out, is_rotation(k.gate_type()) ? mcr(k, C, t[0]) : mcu(k, C, t[0]));
        else if (k.gate_type() == GateType::CZ)
            append(out, mcp(with(C, t[0]), t[1], pi));
        else
            append(out, mcx(with(C, t[0]), t[1]));
    }
    return out;
}

// The replacement of a gate on three or more qubits (not a BARRIER) in the
// graph form. Controls C, targets T; C+ is C followed by T[0].
Gates graph_replacement(const QGate& g) {
    const std::vector<size_t> C = g.control_qubits();
    const std::vector<size_t> T = g.target_qubits();
    const GateType kind = g.gate_type();
    // The syntheses below would read a projector's matrix as if it were
    // unitary and return gates of another operator.
    if (is_projector(kind))
        throw std::runtime_error("unroll_quantum_circuit: the projector " + g.name() + " on " +
                                 std::to_string(g.qubits_num()) + " qubits is not unitary and cannot be unrolled");
    const bool dagger = g.is_dagger();
    // Rows whose list is built from undaggered pieces and inverted as a whole.
    Gates L;
    bool invert = false;
    switch (kind) {
    case GateType::X:
        return x_syn(g, C, T[0]);
    case GateType::Z:
        return u1_p_syn(P(T[0], pi), C, T[0]);
    case GateType::P:
        return u1_p_syn(g, C, T[0]);
    case GateType::RX:
    case GateType::RY:
    case GateType::RZ:
        L = mcsu2_real_diagonal(g, static_cast<int>(C.size()), C, T[0]);
        invert = true;
        break;
    case GateType::CNOT:
        return mcx(with(C, T[0]), T[1]);
    case GateType::CZ:
        return mcp(with(C, T[0]), T[1], pi);
    case GateType::CU: {
        const std::vector<double> p = g.parameters();
        L = mcu(U4(T[1], p.at(0), p.at(1), p.at(2), p.at(3)), with(C, T[0]), T[1]);
        invert = true;
        break;
    }
    case GateType::CP:
        L = mcp(with(C, T[0]), T[1], g.parameters().at(0));
        invert = true;
        break;
    case GateType::RZZ:
    case GateType::RXX:
    case GateType::RYY:
    case GateType::RZX: {
        // exp(-i theta/2 Z(x)Z) = CNOT (1 (x) RZ(theta)) CNOT, turned into the
        // other axes by H (X) or RX(pi/2) (Y) on the qubits concerned.
        const double theta = g.parameters().at(0);
        const Gates A = mcx(with(C, T[0]), T[1]);
        const Gates B = mcr(RZ(T[1], theta), C, T[1]);
        Gates before, after;
        if (kind == GateType::RXX) {
            append(before, mcu(H(T[0]), C, T[0]));
            append(before, mcu(H(T[1]), C, T[1]));
            after = before;
        } else if (kind == GateType::RYY) {
            append(before, mcr(RX(T[0], half_pi), C, T[0]));
            append(before, mcr(RX(T[1], half_pi), C, T[1]));
            append(after, mcr(RX(T[0], -half_pi), C, T[0]));
            append(after, mcr(RX(T[1], -half_pi), C, T[1]));
        } else if (kind == GateType::RZX) {
            before = mcu(H(T[1]), C, T[1]);
            after = before;
        }
        L = before;
        append(L, A);
        append(L, B);
        append(L, A);
        append(L, after);
        invert = true;
        break;
    }
    case GateType::SWAP: {
        const Gates A = mcx(with(C, T[0]), T[1]);
        L = A;
        append(L, mcx(with(C, T[1]), T[0]));
        append(L, A);
        invert = true;
        break;
    }
    case GateType::TOFFOLI:
        return toffoli_replacement(g);
    case GateType::ORACLE:
        if (C.empty()) return shannon_gates(g.matrix(true), sorted(g.qubits()));
        if (T.size() == 1) return single_unitary_syn(g, C, T[0]);
        // matrix_expanded() orders the targets ascending; the Shannon
        // decomposition takes the same order.
        L = controlled_by(shannon_gates(g.matrix_expanded(), sorted(T)), C);
        invert = true;
        break;
    default:
        if (T.size() == 1) return single_unitary_syn(g, C, T[0]);
        // matrix_expanded() orders the targets ascending; so does the pair
        // handed to the decomposer (only the CZ it emits is two-qubit).
        L = controlled_by(TwoQubitBasisDecomposer::getInstance().decompose(g.matrix_expanded(), sorted(T))
                              .gate_operations(false),
                          C);
        invert = true;
        break;
    }
    if (invert && dagger) dagger_gate_list(L);
    return L;
}

}  // namespace
}  // namespace detail

InitPass::InitPass(const std::string& name, int option) : TranspilationPass(name, option) {}

void InitPass::operate(DAGQCircuit& circuit, const TranspilationParameter&) const { unroll_quantum_circuit(circuit); }

DAGQCircuit InitPass::operate(const QCircuit& circuit, const TranspilationParameter&) const {
    const QCircuit unrolled = unroll_quantum_circuit(circuit);
    DAGQCircuit graph;
    graph.from_circuit(unrolled, false);
    return graph;
}

void unroll_quantum_circuit(DAGQCircuit& circuit) {
    // Nothing changes before the walk is over.
    circuit.replace_nodes([](const QGate& g, std::vector<QGate>& replacement) {
        if (g.qubits_num() <= 2 || g.gate_type() == GateType::BARRIER) return false;
        replacement = detail::graph_replacement(g);
        return true;
    });
}

QCircuit unroll_quantum_circuit(const QCircuit& circuit) {
    QCircuit result(circuit);
    result.clear();
    // gate_operations() below has applied these marks already.
    result.dagger_marks.clear();
    result.dagger_cursor = 0;
    result.clear_control();

    // The flat list; the result grows gate by gate.
    const size_t count = circuit.gate_count();
    Utils::require_memory(Utils::bytes_of(count, detail::LIST_GATE_BYTES), [count] {
        return fmt::format("unroll_quantum_circuit: the flat list of {} gates", count);
    });
    const std::vector<QGate> gates = circuit.gate_operations(false);
    detail::GrowthCheck growth(detail::PROGRAM_GATE_BYTES, "unroll_quantum_circuit: the unrolled circuit");
    for (const QGate& g : gates) {
        if (g.qubits_num() <= 2 || g.gate_type() == GateType::BARRIER) {
            growth.next();
            result << g;
            continue;
        }
        std::vector<QGate> replacement;
        if (g.gate_type() == GateType::TOFFOLI)
            replacement = detail::toffoli_replacement(g);
        else if (g.gate_type() == GateType::ORACLE)
            replacement = detail::shannon_gates(g.matrix(true), detail::sorted(g.qubits()));
        else
            replacement = LinearDepthDecomposition().decompose(g);
        for (QGate& r : replacement) {
            growth.next();
            result << std::move(r);
        }
    }
    return result;
}

}  // namespace Veltra3
