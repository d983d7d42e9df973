#pragma once
// Adjoint differentiation of the expectation value of a Pauli operator on
// the state a variational template prepares from |0...0>: one forward
// simulation, then one backward sweep over the state psi and the co-state
// lambda = H_h psi, giving dE/d(element) for every Parameter element. The
// value of H = sum c P is E = sum Re(c) <P>, whatever the coefficients;
// H_h = sum Re(c) P, the Hermitian part of H, has that value and makes the
// sweep's 2 Re <lambda| dG |psi> its derivative.
//
// For a trainable rotation G(a) = C-exp(-i a P / 2) (P = X, Y or Z on the
// target, C its controls, all of which must read 1) with lambda and psi
// both taken just after G:
//     dE/da = 2 Re <lambda| dG/da |psi_before> = Im <lambda| Pi_C P |psi>,
// and with the sign flipped for a daggered gate (G^dagger(a) = G(-a)).
// Pi_C projects onto the controls reading 1; the reduction visits only
// that subspace. The sweep then un-applies G on both vectors and moves on.
#include <complex>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "PauliOperator/PauliOperator.h"
#include "Variational/DIDovevizTemplate.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"
#include "Variational/VariationalQuantumGate.h"

namespace Veltra3 {

// One derivative term: coefficient c and a circuit D whose gates act in
// template order; a list of terms stands for the operator sum c * D.
using DerivativeTerm = std::pair<std::complex<double>, DIDovevizTemplate>;

class ReverseEstimatorGradient {
public:
    // One unit of the split template: the fixed gates since the previous
    // trainable gate, then the trainable gate (the last unit also keeps the
    // fixed gates after the last trainable gate), and a copy of the
    // trainable gate's first angle expression.
    struct Unitary {
        ParamExpression expression;
        DIDovevizTemplate gates;
    };

    ReverseEstimatorGradient(std::shared_ptr<DIDovevizTemplate> circuit_template, std::shared_ptr<Parameter> parameter);

    // Rebuilds the units from the template as it is now. A trainable gate
    // without angles gives std::out_of_range, one whose first angle is a
    // number std::bad_variant_access; units made before it remain.
    void split();

    // One adjoint pass at the parameter set bound now: adds the expectation
    // value (when asked) and every gradient contribution into the
    // Parameter's accumulators. Needs `split` after the last template change.
    // Refused before anything is simulated or added: a trainable kind without
    // a derivative rule ("Cannot implement gradient for GateType:<name>"), and
    // an operator acting on a qubit beyond the circuit's state.
    void run_unique(const PauliOperator& op, bool with_expectation);
    // Kept for callers of the older entry point; does nothing.
    void run_unique_V2(const PauliOperator&) {}

    // out := out (resized to the state's length, new entries 0) + op * state,
    // with the coefficients as they are (run_unique takes their real parts).
    void evolve_by_operator(const PauliOperator& op, const std::vector<std::complex<double>>& state,
                            std::vector<std::complex<double>>& out);

    const std::vector<Unitary>& units() const { return m_units; }
    const std::string& backend() const { return m_backend; }
    const std::unordered_set<std::string>& gate_names() const { return m_gate_names; }

private:
    std::string m_backend = "CPU";
    std::unordered_set<std::string> m_gate_names{"rx", "ry", "rz", "cp", "crx", "cry", "crz"};
    std::shared_ptr<DIDovevizTemplate> m_template;
    std::vector<Unitary> m_units;
    std::shared_ptr<Parameter> m_parameter;
};

// Appends the derivative terms of one trainable gate with respect to its
// first angle: for R_P(a), ((0, -0.5), [R_P(a), P]); for CR_P(a) (control
// q0, target q1), ((0, -0.25), [R_P(a), P] on q1) then ((0, 0.25),
// [Z(q0), R_P(a), P] on q1), from |1><1| = (I - Z) / 2. A daggered gate
// gives the daggered rotation and the opposite coefficients. Refused: other
// kinds ("Cannot implement gradient for GateType:<name>") and rotations with
// controls beyond the kind's own. Nothing for a fixed gate.
void gradient_lookup(VariationalQuantumGate& gate, std::vector<DerivativeTerm>& terms);

// Appends the derivative terms of a whole template: the product of the
// factor lists of its fixed-gate runs (coefficient 1) and of its trainable
// gates, each combination one term. Nothing for a template without a
// trainable gate.
void derive_circuit(DIDovevizTemplate& circuit_template, std::vector<DerivativeTerm>& terms);

// Appends to `out` every combination of one element from each of
// lists[n], lists[n+1], ..., each after the elements already in `prefix`;
// the first list varies slowest.
template <typename T>
void itertools_product_(const std::vector<std::vector<T>>& lists, size_t n, std::vector<std::vector<T>>& out,
                        std::vector<T>& prefix) {
    for (const T& x : lists.at(n)) {
        prefix.push_back(x);
        if (n + 1 == lists.size())
            out.push_back(prefix);
        else
            itertools_product_(lists, n + 1, out, prefix);
        prefix.pop_back();
    }
}

// Rows of complex gradients with read-outs; nothing in the library fills it.
class EstimatorGradientResult {
public:
    std::vector<std::vector<std::complex<double>>> m_gradients;

    // mode "REAL": real parts, "IMAG": imaginary parts, else (re,im).
    void show_data(std::string mode) const;
    void show_data(std::string mode, std::ostream& out) const;
    std::vector<std::vector<double>> real_gradients() const;
    std::vector<std::vector<double>> imag_gradients() const;
};

}  // namespace Veltra3
