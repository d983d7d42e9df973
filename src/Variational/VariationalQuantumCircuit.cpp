/*
 * Collects fixed and variational gates in a shared template and, for given values, turns it into
 * concrete circuits or gradients. The template, the estimator and the placeholders handed out by
 * Param refer to one shared Parameter object. An evaluation first checks the sizes and asks for
 * the memory, then binds one set of values to that Parameter, and after that reads the template or
 * runs the estimator. Several sets lie one after another in a flat array and are handled in turn,
 * so the outcome of one set has to be taken out before the next is bound.
 */
#include "Variational/VariationalQuantumCircuit.h"

#include <iostream>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

namespace {

// The template's circuit at the values bound now, its list holding exactly
// its gates.
QCircuit concrete_circuit(DIDovevizTemplate& circuit_template) {
    QCircuit circuit;
    // Without the reserve the list would grow in steps and could hold more capacity than
    // generate_qcircuit has asked for.
    circuit.operations.reserve(circuit_template.size());
    circuit_template.to_qcircuit_by_append(circuit, false);
    return circuit;
}

// What `groups` gradient results of `values` values each hold: the list,
// and per result its gradients and its shape {1} (sizes and strides).
template <typename Result>
size_t gradient_results_bytes(size_t groups, size_t values) {
    // With 8-byte size_t, 3 groups of 4 values count a list of 3 results plus, three times over,
    // two blocks for 8 bytes (size and stride) and one for 4 * 8 = 32 bytes of gradients, before
    // what heap_block makes of them. The sums and products go through bytes_sum and bytes_of
    // rather than plain + and *, as the counts come from the caller.
    const size_t per_result = Utils::bytes_sum(2 * Utils::heap_block(sizeof(size_t)),
                                               Utils::heap_block(Utils::bytes_of(values, sizeof(double))));
    return Utils::bytes_sum(Utils::heap_block(Utils::bytes_of(groups, sizeof(Result))),
                            Utils::bytes_of(groups, per_result));
}

void require_results_memory(size_t bytes, size_t groups, size_t values) {
    Utils::require_memory(bytes, [&] {
        return fmt::format("Not enough memory for the gradients of {} parameter set{} of {} values", groups,
                           groups == 1 ? "" : "s", values);
    });
}

}  // namespace

// Starts a new circuit level in the nesting circuit, layer, rule. It holds no layer yet; later
// layers and rules go to this last circuit.
void ParamGenerator::add_CircuitParamGenerator() { m_rules.emplace_back(); }

// The layer belongs to the last circuit, and a circuit is opened first when there is none, because
// back() on an empty vector is undefined.
void ParamGenerator::add_LayerCircuitParamGenerator() {
    if (m_rules.empty()) m_rules.emplace_back();
    m_rules.back().emplace_back();
}

// A rule goes to the last layer of the last circuit, and missing levels are created on the way.
// Called first on an empty generator, it yields one circuit with one layer holding this rule;
// called right after add_CircuitParamGenerator, it opens that circuit's first layer.
void ParamGenerator::add_ParamGenerateRule(const Rule& rule) {
    if (m_rules.empty()) m_rules.emplace_back();
    if (m_rules.back().empty()) m_rules.back().emplace_back();
    m_rules.back().back().push_back(rule);
}

// m_estimator is built from m_template and m_parameter, so both must be declared ahead of it in
// the class: members are initialised in declaration order, whatever order is written here. Handing
// the same Parameter to the template as well lets one bind_data call serve both.
VariationalQuantumCircuit::VariationalQuantumCircuit(bool pre_split)
    : m_parameter(std::make_shared<Parameter>()),
      m_template(std::make_shared<DIDovevizTemplate>()),
      m_estimator(m_template, m_parameter),
      m_pre_split(pre_split) {
    m_template->set_parameter(m_parameter);
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const QGate& gate) {
    m_template->append(gate);
    return *this;
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const QCircuit& circuit) {
    m_template->append(circuit);
    return *this;
}

VariationalQuantumCircuit& VariationalQuantumCircuit::operator<<(const VariationalQuantumGate& gate) {
    // The template keeps a copy, as large as the gate's expressions.
    Utils::require_memory(gate.heap_bytes(), "Not enough memory for a copy of a variational gate");
    m_template->append(gate);
    return *this;
}

// Adds copies of the other circuit's gates with their placeholders moved onto this circuit's
// Parameter. The map goes from a position in sub_vqc to a position here: with 2 values there and 6
// here, {0: 4, 1: 5} passes, while {2: 0} throws because 2 is not below 2. Two positions of
// sub_vqc may share one position here.
VariationalQuantumCircuit& VariationalQuantumCircuit::append(const VariationalQuantumCircuit& sub_vqc,
                                                             const std::unordered_map<size_t, size_t>& position_map) {
    const size_t sub_size = sub_vqc.mutable_parameter_total();
    const size_t own_size = mutable_parameter_total();
    for (const auto& [from, to] : position_map)
        if (from >= sub_size || to >= own_size)
            throw std::runtime_error(
                "DIDoveviz.append : the dict for mapping placeholders of self and subvqc are invalid.");
    // Rebinding every gate first keeps this circuit unchanged when one fails
    // (a placeholder of sub_vqc that the map does not cover).
    // The rebound gates (each as large as its original) are asked for at
    // once, then move into the template, which asks for its own growth.
    const std::vector<VariationalQuantumGate>& gates = sub_vqc.m_template->vqgates();
    size_t bytes = Utils::heap_block(Utils::bytes_of(gates.size(), sizeof(VariationalQuantumGate)));
    for (const VariationalQuantumGate& gate : gates) bytes = Utils::bytes_sum(bytes, gate.heap_bytes());
    Utils::require_memory(bytes, [&] {
        return fmt::format("Not enough memory for the {} gates of an appended circuit", gates.size());
    });
    std::vector<VariationalQuantumGate> rebound;
    rebound.reserve(gates.size());
    for (const VariationalQuantumGate& gate : gates) rebound.push_back(gate.another_object(m_parameter, position_map));
    // The gates come from the separate list, so the gates of sub_vqc are no longer read while this
    // template grows. That matters when a circuit is appended to itself.
    for (VariationalQuantumGate& gate : rebound) m_template->append(std::move(gate));
    return *this;
}

// Translates pairs of placeholders, the sub-circuit's on the left and this circuit's on the right,
// into the position map that the other overload works on.
VariationalQuantumCircuit& VariationalQuantumCircuit::append(
    const VariationalQuantumCircuit& sub_vqc,
    const std::vector<std::tuple<ParamExpression, ParamExpression>>& placeholder_map) {
    std::unordered_map<size_t, size_t> position_map;
    for (const auto& [sub_placeholder, own_placeholder] : placeholder_map) {
        // Both sides must be a lone placeholder. A sum or a product has no single position that
        // could serve as a key or a target.
        if (sub_placeholder.empty() || !sub_placeholder.is_variable() || own_placeholder.empty() ||
            !own_placeholder.is_variable())
            throw std::runtime_error(
                "DIDoveviz.append : the placeholders' map of self and subvqc are invalid. Here, each ParamExpression "
                "object should just have only one placeholder ");
        // The Parameter objects themselves are compared, not their dimensions, so a placeholder
        // from another circuit of the same shape is refused, and so is a pair given in the wrong
        // order.
        if (sub_placeholder.parameter() != sub_vqc.m_parameter || own_placeholder.parameter() != m_parameter)
            throw std::runtime_error(
                "DIDoveviz.append : the placeholders' map of self and subvqc are invalid.parameters of self and "
                "subvqc are error. ParamExpression object with one subvqc's placeholder should be at left, and "
                "ParamExpression object with one self's placeholder should be at right");
        // A sub-circuit placeholder listed twice keeps the last target given.
        position_map[sub_placeholder.placeholder_idx()] = own_placeholder.placeholder_idx();
    }
    // Repeated keys add no entry, so fewer entries than values means that some position has no
    // target. With 3 values in sub_vqc, pairs for positions 0, 1 and 1 give 2 entries and throw.
    if (position_map.size() < sub_vqc.mutable_parameter_total())
        throw std::runtime_error(
            "DIDoveviz.append : the placeholders' map of self and subvqc are invalid. Should set all placeholders of "
            "subvqc");
    return append(sub_vqc, position_map);
}

// The dimensions are stored in the shared Parameter, which the template and the estimator refer to
// as well.
void VariationalQuantumCircuit::set_Param(const std::vector<size_t>& dim_size_s) {
    m_parameter->set_dims_info(dim_size_s);
}

void VariationalQuantumCircuit::set_Param(const std::vector<size_t>& dim_size_s,
                                          const std::vector<std::string>& dim_label_s) {
    m_parameter->set_dims_info(dim_size_s, dim_label_s);
}

std::vector<size_t> VariationalQuantumCircuit::get_Param_dims() const { return m_parameter->dims(); }

size_t VariationalQuantumCircuit::mutable_parameter_total() const { return m_parameter->size(); }

std::vector<size_t> VariationalQuantumCircuit::qubits() const { return m_template->qubits(); }

// Turns a multi-dimensional index into a flat position and wraps it with the shared Parameter.
// Carrying that Parameter is what lets append tell which circuit a placeholder belongs to.
ParamExpression VariationalQuantumCircuit::Param(const std::vector<size_t>& idxs) const {
    size_t pos = 0;
    try {
        pos = m_parameter->pos_at(idxs);
    } catch (const IndexOutOfBoundsException&) {
        // Callers get a std::runtime_error, the type that append and the size checks throw too,
        // instead of the Parameter's own exception type.
        throw std::runtime_error("DIDoveviz Param: index out of bounds");
    }
    return ParamExpression(VQCParamSystem::ParamPlaceholder{m_parameter, pos});
}

ParamExpression VariationalQuantumCircuit::Param(const std::vector<size_t>& idxs, const std::string& emement_label) {
    size_t pos = 0;
    try {
        pos = m_parameter->pos_at(idxs, emement_label);
    } catch (const IndexOutOfBoundsException&) {
        throw std::runtime_error("DIDoveviz Param: index out of bounds");
    }
    return ParamExpression(VQCParamSystem::ParamPlaceholder{m_parameter, pos});
}

// Looks the position up by label alone. Unlike the two overloads above, it lets an exception from
// pos_at through unchanged.
ParamExpression VariationalQuantumCircuit::Param(const std::string& emement_label) const {
    return ParamExpression(VQCParamSystem::ParamPlaceholder{m_parameter, m_parameter->pos_at(emement_label)});
}

std::string VariationalQuantumCircuit::display_debug_info() const {
    std::string text = m_template->to_string();
    std::cout << text << std::endl;
    return text;
}

std::string VariationalQuantumCircuit::display_ansatz() const { return display_debug_info(); }

// Makes one concrete circuit per set of values. The last entries of shape stand for the
// Parameter's dimensions and the k entries before them for the batch. With two Parameter
// dimensions holding 6 values, shape {4, 5, 2, 3} gives k = 2, a batch of 4 * 5 = 20 circuits and
// a need of 120 values. The return value is k, from which apply_params cuts the batch shape.
size_t VariationalQuantumCircuit::generate_qcircuit(std::span<const double> values, const std::vector<size_t>& shape,
                                                    std::vector<QCircuit>& circuits) {
    const size_t dims = m_parameter->dims_total();
    // Must come before the subtraction below: the sizes are unsigned, so a shape that is too short
    // would wrap k to a huge number.
    if (shape.size() < dims)
        throw std::out_of_range("VariationalQuantumCircuit::generate_qcircuit : the shape has " +
                                std::to_string(shape.size()) + " entries, fewer than the " + std::to_string(dims) +
                                " dimensions of the parameter array");
    const size_t k = shape.size() - dims;
    // Starting at 1 makes a shape without batch entries mean one circuit. A batch entry of 0 makes
    // the batch 0 and the result an empty list.
    size_t batch = 1;
    for (size_t d = 0; d < k; ++d)
        if (__builtin_mul_overflow(batch, shape[d], &batch))
            throw std::runtime_error("VariationalQuantumCircuit::generate_qcircuit : the batch dimensions overflow");
    const size_t set_size = m_parameter->size();
    size_t needed = 0;
    // A wrapped product could come out small and let a short array pass the next check, after
    // which the loop would read past its end.
    if (__builtin_mul_overflow(batch, set_size, &needed))
        throw std::runtime_error("VariationalQuantumCircuit::generate_qcircuit : " + std::to_string(batch) +
                                 " sets of " + std::to_string(set_size) + " values overflow");
    // Surplus values are accepted and not read.
    if (values.size() < needed)
        throw std::runtime_error("VariationalQuantumCircuit::generate_qcircuit : " + std::to_string(batch) +
                                 " sets of " + std::to_string(set_size) + " values need " + std::to_string(needed) +
                                 " values, " + std::to_string(values.size()) + " given");
    // The whole batch is asked for before anything is made: the list of
    // circuits, and per circuit its list of exactly its gates, each gate as
    // large as the template's (the sets differ in angles only), and its
    // generated name.
    size_t per_circuit = Utils::heap_block(32);
    per_circuit = Utils::bytes_sum(per_circuit, Utils::heap_block(Utils::bytes_of(
                                                    m_template->size(), sizeof(QCircuit::Element))));
    for (const VariationalQuantumGate& gate : m_template->vqgates())
        per_circuit = Utils::bytes_sum(per_circuit, OperationHandler::heap_bytes(gate.qgate()));
    const size_t list = Utils::heap_block(Utils::bytes_of(batch, sizeof(QCircuit)));
    Utils::require_memory(Utils::bytes_sum(list, Utils::bytes_of(batch, per_circuit)), [&] {
        return fmt::format("Not enough memory for {} circuits of {} gates", batch, m_template->size());
    });
    // The circuits are gathered in a local list and moved out at the end, so the caller's list
    // keeps its old content when a step throws.
    std::vector<QCircuit> made;
    made.reserve(batch);
    for (size_t i = 0; i < batch; ++i) {
        // Binding has to precede concrete_circuit, which takes the angles from the values bound at
        // that moment. Set i starts at i * set_size, so with 6 values per set, set 2 starts at
        // value 12.
        m_parameter->bind_data(values.data() + i * set_size);
        made.push_back(concrete_circuit(*m_template));
    }
    circuits = std::move(made);
    return k;
}

// Wraps the circuits together with their batch shape. Shape {4, 5, 2, 3} with k = 2 keeps {4, 5};
// with no batch entries the single circuit gets the shape {1}.
DIDovevizResultOld VariationalQuantumCircuit::apply_params(std::span<const double> values,
                                                          const std::vector<size_t>& shape) {
    DIDovevizResultOld result;
    std::vector<QCircuit> circuits;
    const size_t k = generate_qcircuit(values, shape, circuits);
    const std::vector<size_t> batch_shape =
        k > 0 ? std::vector<size_t>(shape.begin(), shape.begin() + static_cast<long>(k)) : std::vector<size_t>{1};
    result.set_data(std::move(circuits), batch_shape);
    return result;
}

// Size check shared by the gradient methods; operation is the method name put into the message.
// For 3 groups of 4 values, 12 are needed: 11 throw, while 15 pass and the last 3 are not read.
// Zero groups need nothing and pass.
size_t VariationalQuantumCircuit::checked_set_size(std::span<const double> values, size_t groups,
                                                   const char* operation) const {
    const size_t set_size = m_parameter->size();
    size_t needed = 0;
    if (__builtin_mul_overflow(groups, set_size, &needed))
        throw std::runtime_error(std::string("VariationalQuantumCircuit::") + operation + " : " +
                                 std::to_string(groups) + " parameter sets of " + std::to_string(set_size) +
                                 " values overflow");
    if (values.size() < needed)
        throw std::runtime_error(std::string("VariationalQuantumCircuit::") + operation + " : " +
                                 std::to_string(groups) + " parameter sets of " + std::to_string(set_size) +
                                 " values need " + std::to_string(needed) + " values, " +
                                 std::to_string(values.size()) + " given");
    return set_size;
}

// Runs one parameter set. The caller must have checked that values points to a full set and must
// have called m_estimator.split() before.
template <typename Result>
Result VariationalQuantumCircuit::gradient_of_set(const double* values, const PauliOperator& observable,
                                                  bool with_expectation) {
    // The estimator works on the shared Parameter, so the values have to be in place before the
    // run.
    m_parameter->bind_data(values);
    m_estimator.run_unique(observable, with_expectation);
    Result result;
    // The outcome is fetched from the Parameter right after the run, since the next set uses the
    // same object.
    result.gradients = m_parameter->gradients();
    result.shape.set_dim_size_s({1});
    // Compiled for the combined result type alone, so the plain gradient type needs no expectation
    // field. A caller using the combined type must pass with_expectation as true.
    if constexpr (std::is_same_v<Result, DIDovevizResult::ResGradientsAndExpectation>)
        result.expectation = m_parameter->expectation_val();
    return result;
}

// Handles one set as a group count of 1. Size and memory are checked before the template is split,
// so a refused call does no estimator work.
DIDovevizResult::ResGradients VariationalQuantumCircuit::get_gradients(std::span<const double> values,
                                                                      const PauliOperator& observable, DiffMethod) {
    const size_t set_size = checked_set_size(values, 1, "get_gradients");
    require_results_memory(gradient_results_bytes<DIDovevizResult::ResGradients>(1, set_size), 1, set_size);
    m_estimator.split();
    return gradient_of_set<DIDovevizResult::ResGradients>(values.data(), observable, false);
}

DIDovevizResult::ResGradientsAndExpectation VariationalQuantumCircuit::get_gradients_and_expectation(
    std::span<const double> values, const PauliOperator& observable, DiffMethod) {
    const size_t set_size = checked_set_size(values, 1, "get_gradients_and_expectation");
    require_results_memory(gradient_results_bytes<DIDovevizResult::ResGradientsAndExpectation>(1, set_size), 1,
                           set_size);
    m_estimator.split();
    return gradient_of_set<DIDovevizResult::ResGradientsAndExpectation>(values.data(), observable, true);
}

DIDovevizResult::ResN<DIDovevizResult::ResGradients> VariationalQuantumCircuit::get_gradients(
    std::span<const double> values, const PauliOperator& observable, size_t param_group_total, DiffMethod) {
    const size_t set_size = checked_set_size(values, param_group_total, "get_gradients");
    DIDovevizResult::ResN<DIDovevizResult::ResGradients> out;
    // No groups means an empty result, returned before any memory is asked for or the template is
    // split.
    if (param_group_total == 0) return out;
    require_results_memory(gradient_results_bytes<DIDovevizResult::ResGradients>(param_group_total, set_size),
                           param_group_total, set_size);
    // One split serves the whole loop: the sets change the bound values, not the gates.
    m_estimator.split();
    // Keeps the list at the size counted in the memory request and avoids moving results while it
    // fills.
    out.results.reserve(param_group_total);
    for (size_t i = 0; i < param_group_total; ++i)
        out.results.push_back(
            gradient_of_set<DIDovevizResult::ResGradients>(values.data() + i * set_size, observable, false));
    return out;
}

// Same path as the multi-set get_gradients, with the larger result type in the memory count and
// the expectation requested in the run. Results stand in the order of the sets.
DIDovevizResult::ResN<DIDovevizResult::ResGradientsAndExpectation>
VariationalQuantumCircuit::get_gradients_and_expectation(std::span<const double> values,
                                                         const PauliOperator& observable, size_t param_group_total,
                                                         DiffMethod) {
    const size_t set_size = checked_set_size(values, param_group_total, "get_gradients_and_expectation");
    DIDovevizResult::ResN<DIDovevizResult::ResGradientsAndExpectation> out;
    if (param_group_total == 0) return out;
    require_results_memory(
        gradient_results_bytes<DIDovevizResult::ResGradientsAndExpectation>(param_group_total, set_size),
        param_group_total, set_size);
    m_estimator.split();
    out.results.reserve(param_group_total);
    for (size_t i = 0; i < param_group_total; ++i)
        out.results.push_back(gradient_of_set<DIDovevizResult::ResGradientsAndExpectation>(
            values.data() + i * set_size, observable, true));
    return out;
}

}  // namespace Veltra3
