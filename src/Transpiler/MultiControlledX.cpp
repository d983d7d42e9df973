/*
 * Builds multi-controlled X and phase gates from one-qubit gates, CNOTs and controlled RZ gates.
 * Small X gates have fixed circuits; larger ones in x_syn become a phase of pi between two H
 * gates, and u1_p_syn peels that phase off one qubit at a time through mcsu2_real_diagonal. That
 * function in turn uses synth_mcx_n_dirty_i15, which borrows ancillas and gives them back
 * unchanged, so the two sources depend on each other.
 */
#include "Transpiler/MultiControlledX.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "Transpiler/MultiControlledSU2.h"

namespace Veltra3 {

namespace detail {
namespace {

// X on t controlled by (a, b), exact (no relative phase).
void append_toffoli(QCircuit& circuit, size_t a, size_t b, size_t t) {
    // Between the H gates, T phases on a, b, t and their parities add up to pi only when all three
    // are 1: single qubits and the three-way parity get T, the pairs T+. With all set that is 4
    // times pi/4.
    circuit << H(t) << CNOT(b, t) << T(t).dagger() << CNOT(a, t) << T(t) << CNOT(b, t) << T(t).dagger()
            << CNOT(a, t) << T(b) << T(t) << H(t) << CNOT(a, b) << T(a) << T(b).dagger() << CNOT(a, b);
}

void append_circuit_gates(std::vector<QGate>& out, const QCircuit& circuit) {
    circuit.append_gate_operations(out, false);
}

}  // namespace
}  // namespace detail

void dagger_gate_list(std::vector<QGate>& gates) {
    // The inverse of a product is the product of the inverses in reverse order, so both steps are
    // needed.
    for (QGate& gate : gates) gate.dagger_in_place();
    std::reverse(gates.begin(), gates.end());
}

QCircuit synth_c3x(const std::vector<size_t>& qubits) {
    // Reads four entries: three controls, then the target.
    const size_t q0 = qubits[0], q1 = qubits[1], q2 = qubits[2], q3 = qubits[3];
    const double phi = std::numbers::pi / 8;
    QCircuit c;
    // The same parity scheme on four qubits: each of the 15 parities gets phi once, positive for
    // an odd number of qubits and negative for an even one. With all qubits 1, only the 8 odd
    // parities count, giving 8 * pi/8 = pi. The CNOTs form each parity in place and then restore
    // the qubit.
    c << H(q3) << U1(q0, phi) << U1(q1, phi) << U1(q2, phi) << U1(q3, phi);
    c << CNOT(q0, q1) << U1(q1, -phi) << CNOT(q0, q1);
    c << CNOT(q1, q2) << U1(q2, -phi) << CNOT(q0, q2) << U1(q2, phi) << CNOT(q1, q2) << U1(q2, -phi)
      << CNOT(q0, q2);
    c << CNOT(q2, q3) << U1(q3, -phi) << CNOT(q1, q3) << U1(q3, phi) << CNOT(q2, q3) << U1(q3, -phi)
      << CNOT(q0, q3) << U1(q3, phi) << CNOT(q2, q3) << U1(q3, -phi) << CNOT(q1, q3) << U1(q3, phi)
      << CNOT(q2, q3) << U1(q3, -phi) << CNOT(q0, q3);
    c << H(q3);
    return c;
}

QCircuit synth_mcx_n_dirty_i15(int k, const std::vector<size_t>& controls, const std::vector<size_t>& ancillas,
                               size_t target) {
    if (k != static_cast<int>(controls.size())) throw std::runtime_error("Decompose error!!!!!!!!");
    QCircuit circuit;
    if (k <= 0) return circuit;
    const auto& C = controls;
    const auto& A = ancillas;
    // Up to three controls the ancillas are not read; from four on, k - 2 of them are needed.
    if (k == 1) {
        circuit << CNOT(C[0], target);
        return circuit;
    }
    if (k == 2) {
        detail::append_toffoli(circuit, C[0], C[1], target);
        return circuit;
    }
    if (k == 3) return synth_c3x({C[0], C[1], C[2], target});

    // tau_0 = target, tau_i = A[k-2-i]: the chain of relative-phase Toffolis
    // from the target down to A[0]; the two identical passes cancel the
    // ancillas' relative phases and restore them whatever their state.
    const size_t n = static_cast<size_t>(k);
    // For k = 4 this is {target, A[1], A[0]}.
    std::vector<size_t> tau{target};
    for (size_t i = 1; i + 1 < n; ++i) tau.push_back(A[n - 2 - i]);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i + 3 <= n; ++i) {
            // The target is flipped by C[k-1] and A[k-3] in both passes. Between the two flips
            // A[k-3] is toggled by the product of the other controls, so the unknown starting
            // value cancels and the full product remains. The other qubits get only the first half
            // of their Toffoli here.
            const size_t c = C[n - 1 - i], a = A[n - 3 - i], q = tau[i];
            if (q == target)
                detail::append_toffoli(circuit, c, a, q);
            else
                circuit << H(q) << T(q) << CNOT(c, q) << T(q).dagger() << CNOT(a, q);
        }
        // This is A[0], the end of the chain, toggled by C[0] and C[1].
        const size_t m = tau[n - 2];
        circuit << H(m) << T(m) << CNOT(C[0], m) << T(m).dagger() << CNOT(C[1], m) << T(m) << CNOT(C[0], m)
                << T(m).dagger() << H(m);
        // Closes the open halves in reverse order, from A[1] up to A[k-3]. The CNOTs from A[i-1]
        // before and after its change leave just that change as the control, whatever A[i-1] held.
        for (size_t i = 1; i + 3 <= n; ++i)
            circuit << CNOT(A[i - 1], A[i]) << T(A[i]) << CNOT(C[i + 1], A[i]) << T(A[i]).dagger() << H(A[i]);
    }
    return circuit;
}

std::vector<QGate> u1_p_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target) {
    const double lambda = gate.parameters().at(0);
    std::vector<size_t> rest = controls;
    size_t b = target;
    std::vector<QGate> out;
    const size_t n = controls.size();
    double theta = lambda;
    // A controlled phase theta is a controlled RZ(theta) on b times a phase theta/2 on the
    // remaining controls, so each round halves the angle and drops a control. For lambda = pi and
    // two controls: RZ(pi) on the target, RZ(pi/2) on controls[1], then P(pi/4) on controls[0].
    for (size_t i = 0; i < n; ++i, theta /= 2) {
        if (i + 1 == n) {
            out.push_back(RZ(b, theta).control(rest[0]));
            b = rest[0];
            break;
        }
        const std::vector<QGate> block =
            mcsu2_real_diagonal(RZ(b, theta).control(rest), static_cast<int>(rest.size()), rest, b);
        out.insert(out.end(), block.begin(), block.end());
        b = rest.back();
        rest.pop_back();
    }
    // Without controls the loop does not run and this is P(lambda) on the target.
    out.push_back(P(b, std::ldexp(lambda, -static_cast<int>(n))));
    if (gate.is_dagger()) dagger_gate_list(out);
    return out;
}

std::vector<QGate> x_syn(const QGate& gate, const std::vector<size_t>& controls, size_t target) {
    std::vector<QGate> out;
    if (controls.size() == 2) {
        QCircuit c;
        detail::append_toffoli(c, controls[0], controls[1], target);
        detail::append_circuit_gates(out, c);
    } else if (controls.size() == 3) {
        detail::append_circuit_gates(out, synth_c3x({controls[0], controls[1], controls[2], target}));
    } else {
        // X is H P(pi) H, and the H gates need no controls because they cancel when the phase does
        // not act. No or one control also takes this way.
        out.push_back(H(target));
        // Only the angle is read; the phase gate's own qubit is irrelevant.
        const std::vector<QGate> phase = u1_p_syn(P(target, std::numbers::pi), controls, target);
        out.insert(out.end(), phase.begin(), phase.end());
        out.push_back(H(target));
    }
    if (gate.is_dagger()) dagger_gate_list(out);
    return out;
}

}  // namespace Veltra3
