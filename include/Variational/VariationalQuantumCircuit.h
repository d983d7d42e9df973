#pragma once
// The variational circuit: a labelled parameter array, an ansatz whose gate
// angles are expressions over it, concrete circuits for batches of
// parameter values, and adjoint gradients of expectation values.
//
// Parameter values are taken as spans: the library reads only the elements
// it is given and refuses a span shorter than the call needs. Binding keeps
// a pointer to the caller's values (never a copy), and the parameter array
// stays bound to the last set used; the caller keeps them alive for as long
// as expressions may read them.
//
// Trainable gates: the adjoint gradients differentiate RX, RY, RZ, CRX, CRY
// and CRZ whose angle is an expression. The other factories taking one (P,
// U1, U2, U3, U4, RPHI, IDLE, CP, CR, CU, RXX, RYY, RZZ, RZX) give gates that
// generate_qcircuit binds, but the first gradient call refuses them:
// "Cannot implement gradient for GateType:<kind>" (std::runtime_error, CR
// named CP), whichever of their angles is trainable. With number angles
// they are fixed gates and may stand anywhere. A trainable RZZ(a) on (q0, q1) is
// CNOT(q0, q1), RZ(q1, a), CNOT(q0, q1).
//
// Threads: a gradient call writes the circuit: it re-splits the estimator's
// units, binds each parameter set to the Parameter and adds into the
// Parameter's gradient and expectation accumulators. Like every non-const
// call it needs exclusive access to the circuit and to its Parameter, which
// the expressions made by Param share; threads that take gradients at the
// same time need a circuit each. The Python binding takes the calls on one
// ansatz in turn.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliOperator/PauliOperator.h"
#include "Variational/DIDovevizTemplate.h"
#include "Variational/GradientResults.h"
#include "Variational/ParamExpression.h"
#include "Variational/Parameter.h"
#include "Variational/ReverseEstimatorGradient.h"
#include "Variational/VariationalQuantumGate.h"

namespace Veltra3 {

// Differentiation methods; adjoint differentiation is the only one.
enum DiffMethod : int { ADJOINT_DIFF = 1 };

// Collects per-circuit, per-layer rules; nothing applies them.
class ParamGenerator {
public:
    using Rule = std::function<double(double)>;

    void add_CircuitParamGenerator();
    void add_LayerCircuitParamGenerator();
    void add_ParamGenerateRule(const Rule& rule);
    const std::vector<std::vector<std::vector<Rule>>>& rules() const { return m_rules; }

private:
    std::vector<std::vector<std::vector<Rule>>> m_rules;
};

class VariationalQuantumCircuit {
public:
    explicit VariationalQuantumCircuit(bool pre_split = true);
    // Not copyable: the template, the estimator and every expression made by
    // Param refer to this circuit's one Parameter.
    VariationalQuantumCircuit(const VariationalQuantumCircuit&) = delete;
    VariationalQuantumCircuit& operator=(const VariationalQuantumCircuit&) = delete;

    // ----- building (each returns the circuit) -----
    VariationalQuantumCircuit& operator<<(const QGate& gate);
    VariationalQuantumCircuit& operator<<(const QCircuit& circuit);
    VariationalQuantumCircuit& operator<<(const VariationalQuantumGate& gate);
    // Every gate of `sub_vqc`, its placeholders moved from positions of
    // sub_vqc's parameter array to positions of this one's through the map.
    VariationalQuantumCircuit& append(const VariationalQuantumCircuit& sub_vqc,
                                      const std::unordered_map<size_t, size_t>& position_map);
    // The same with (sub_vqc placeholder, this circuit's placeholder) pairs,
    // which must cover every position of sub_vqc's array.
    VariationalQuantumCircuit& append(const VariationalQuantumCircuit& sub_vqc,
                                      const std::vector<std::tuple<ParamExpression, ParamExpression>>& placeholder_map);

    // ----- the parameter array -----
    void set_Param(const std::vector<size_t>& dim_size_s);
    void set_Param(const std::vector<size_t>& dim_size_s, const std::vector<std::string>& dim_label_s);
    std::vector<size_t> get_Param_dims() const;
    // Values one parameter set holds.
    size_t mutable_parameter_total() const;
    std::shared_ptr<Parameter> parameter() const { return m_parameter; }
    std::shared_ptr<DIDovevizTemplate> circuit_template() const { return m_template; }
    std::vector<size_t> qubits() const;

    // Placeholders of one element: by multi-index ("DIDoveviz Param: index
    // out of bounds" beyond the array), by multi-index giving it a label,
    // or by label.
    ParamExpression Param(const std::vector<size_t>& idxs) const;
    ParamExpression Param(const std::vector<size_t>& idxs, const std::string& emement_label);
    ParamExpression Param(const std::string& emement_label) const;
    // Lets Param({1, 2}) pick the multi-index form rather than a string.
    ParamExpression Param(std::initializer_list<size_t> idxs) const { return Param(std::vector<size_t>(idxs)); }

    // The template's text, printed with a line end and returned.
    std::string display_debug_info() const;
    std::string display_ansatz() const;

    // ----- concrete circuits -----
    // `shape` is the parameter array's dimensions preceded by k >= 0 batch
    // dimensions; one circuit per set, sets in row-major order. Returns k.
    // Refused: fewer entries than the array has dimensions
    // (std::out_of_range), a batch count or value count that overflows, and
    // fewer values than batch * mutable_parameter_total().
    size_t generate_qcircuit(std::span<const double> values, const std::vector<size_t>& shape,
                             std::vector<QCircuit>& circuits);

    // The circuits of generate_qcircuit in a result shaped by the batch
    // dimensions ({1} for a single set); same refusals.
    DIDovevizResultOld apply_params(std::span<const double> values, const std::vector<size_t>& shape);
    DIDovevizResultOld operator()(std::span<const double> values, const std::vector<size_t>& shape) {
        return apply_params(values, shape);
    }

    // ----- gradients (adjoint differentiation) -----
    // One set: `values` holds at least mutable_parameter_total() numbers.
    DIDovevizResult::ResGradients get_gradients(std::span<const double> values, const PauliOperator& observable,
                                               DiffMethod diff_method);
    DIDovevizResult::ResGradientsAndExpectation get_gradients_and_expectation(std::span<const double> values,
                                                                             const PauliOperator& observable,
                                                                             DiffMethod diff_method);
    // N consecutive sets of mutable_parameter_total() numbers each.
    DIDovevizResult::ResN<DIDovevizResult::ResGradients> get_gradients(std::span<const double> values,
                                                                      const PauliOperator& observable,
                                                                      size_t param_group_total,
                                                                      DiffMethod diff_method);
    DIDovevizResult::ResN<DIDovevizResult::ResGradientsAndExpectation> get_gradients_and_expectation(
        std::span<const double> values, const PauliOperator& observable, size_t param_group_total,
        DiffMethod diff_method);

    // The same four operations for a Hamiltonian (its Pauli operator).
    DIDovevizResult::ResGradients get_gradients(std::span<const double> values, const Hamiltonian& observable,
                                               DiffMethod diff_method) {
        return get_gradients(values, observable.paulis(), diff_method);
    }
    DIDovevizResult::ResGradientsAndExpectation get_gradients_and_expectation(std::span<const double> values,
                                                                             const Hamiltonian& observable,
                                                                             DiffMethod diff_method) {
        return get_gradients_and_expectation(values, observable.paulis(), diff_method);
    }
    DIDovevizResult::ResN<DIDovevizResult::ResGradients> get_gradients(std::span<const double> values,
                                                                      const Hamiltonian& observable,
                                                                      size_t param_group_total,
                                                                      DiffMethod diff_method) {
        return get_gradients(values, observable.paulis(), param_group_total, diff_method);
    }
    DIDovevizResult::ResN<DIDovevizResult::ResGradientsAndExpectation> get_gradients_and_expectation(
        std::span<const double> values, const Hamiltonian& observable, size_t param_group_total,
        DiffMethod diff_method) {
        return get_gradients_and_expectation(values, observable.paulis(), param_group_total, diff_method);
    }

    ReverseEstimatorGradient& estimator() { return m_estimator; }
    bool pre_split() const { return m_pre_split; }

private:
    // Checks that `values` holds `groups` sets and returns the set size.
    size_t checked_set_size(std::span<const double> values, size_t groups, const char* operation) const;
    // Binds one set and runs one adjoint pass; split must have run.
    template <typename Result>
    Result gradient_of_set(const double* values, const PauliOperator& observable, bool with_expectation);

    std::shared_ptr<Parameter> m_parameter;
    std::shared_ptr<DIDovevizTemplate> m_template;
    ReverseEstimatorGradient m_estimator;
    bool m_pre_split = true;
};

}  // namespace Veltra3
