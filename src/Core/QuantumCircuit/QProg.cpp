#include "Core/QuantumCircuit/QProg.h"

#include <algorithm>
#include <stdexcept>

#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "OrderedIndexSet.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

QProg::QProg() : name(NameGenerator::generate("QProg")) { operation_list.reserve(2000); }

QProg::QProg(size_t n) : name(NameGenerator::generate("QProg")) {
    qubit_register = QuantumRegister(static_cast<int>(n));
}

QProg::QProg(const QCircuit& circuit) : name(NameGenerator::generate("QProg")) { *this << circuit; }

void QProg::invalidate_caches() {
    qubit_register.cache_valid = false;
    qubit_register.scanned_count = 0;
    cbit_cache_valid = false;
}

// ---- branch and loop programs ----

QProg QProg::get_prog(QProgType type, const std::vector<size_t>& qubits, CBitConditionExpression condition) {
    const int kind = static_cast<int>(type);
    if (kind < 0 || kind > 7 || kind == 2 || kind == NORMAL) throw std::runtime_error("QProg::get_prog : QProgType is error");
    QProg prog;
    prog.type = type;
    if (type == QIF || type == QELSEIF) {
        prog.branch_data = BranchData{{}, std::unordered_set<size_t>{}};
        prog.add_condition_branch(std::move(condition), QProg());
    } else if (type == QWHILE) {
        prog.loop_condition = std::move(condition);
    }
    for (const size_t q : qubits) prog.qubit_register.add_qubit(q);
    prog.qubit_register.cache_valid = true;
    return prog;
}

void QProg::add_condition_branch(CBitConditionExpression condition, const QProg& body) {
    if (!branch_data) throw std::runtime_error("The prog is not branch qprog, shouldn't add_condition_branch");
    if (!branch_data->condition_hashes)
        throw std::runtime_error("The branch prog is finished, shouldn't add_condition_branch");
    if (branch_data->condition_hashes->count(condition.hash) != 0)
        throw std::runtime_error("Shouldn't use same CBitConditionExpression");
    QProg copy(body);
    copy.control_flow = true;
    branch_data->condition_hashes->insert(condition.hash);
    branch_data->conditions.push_back(std::move(condition));
    operation_list.emplace_back(std::move(copy));
    // The body's qubits and bits count for this program from now on.
    mark_appended();
}

void QProg::finished_branch() {
    if (!branch_data) throw std::runtime_error("The prog is not branch qprog, shouldn't finished_branch()");
    branch_data->condition_hashes.reset();
}

const std::vector<CBitConditionExpression>& QProg::branch_exps() const {
    if (!branch_data) throw std::runtime_error("The prog is not branch qprog. Shouldn't use branch_exps()");
    return branch_data->conditions;
}

// ---- caches ----

void QProg::update_qubits_cache() const {
    if (qubit_register.cache_valid) return;
    // Someone may have shrunk the list directly; then rescan it all.
    if (qubit_register.scanned_count > operation_list.size()) qubit_register.scanned_count = 0;
    detail::OrderedIndexSet seen(qubit_register.qubits);
    for (size_t i = qubit_register.scanned_count; i < operation_list.size(); ++i) {
        const std::vector<size_t> qs = std::visit([](const auto& op) { return op.qubits(); }, operation_list[i]);
        for (const size_t q : qs) {
            seen.insert(q);
            qubit_register.size = std::max(qubit_register.size, q + 1);
        }
    }
    qubit_register.cache_valid = true;
    qubit_register.scanned_count = operation_list.size();
}

void QProg::update_cbits_cache() const {
    if (cbit_cache_valid) return;
    detail::OrderedIndexSet seen(cbit_cache);
    for (const auto& element : operation_list) {
        if (const auto* m = std::get_if<QMeasure>(&element)) {
            seen.insert(m->get_cbit().index);
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            for (const size_t b : p->cbits()) seen.insert(b);
        }
    }
    cbit_cache_valid = true;
}

std::vector<size_t> QProg::qubits() const {
    update_qubits_cache();
    return qubit_register.qubits;
}

size_t QProg::qubits_num() const {
    update_qubits_cache();
    return qubit_register.size;
}

std::vector<size_t> QProg::cbits() const {
    update_cbits_cache();
    return cbit_cache;
}

size_t QProg::cbits_num() const {
    update_cbits_cache();
    if (cbit_cache.empty()) return 0;
    return *std::max_element(cbit_cache.begin(), cbit_cache.end()) + 1;
}

namespace {
std::vector<size_t> sorted_unique(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}
}  // namespace

std::vector<size_t> QProg::measure_qubits() const {
    std::vector<size_t> qs;
    for (const auto& element : operation_list)
        if (const auto* m = std::get_if<QMeasure>(&element)) qs.push_back(m->get_qubit());
    return sorted_unique(std::move(qs));
}

std::vector<size_t> QProg::measure_cbits() const {
    std::vector<size_t> bits;
    for (const auto& element : operation_list)
        if (const auto* m = std::get_if<QMeasure>(&element)) bits.push_back(m->get_cbit().index);
    return sorted_unique(std::move(bits));
}

std::vector<QProg::Element> QProg::get_measure_nodes() const {
    std::vector<Element> nodes;
    for (const auto& element : operation_list)
        if (std::holds_alternative<QMeasure>(element)) nodes.push_back(element);
    return nodes;
}

// ---- gates ----

std::vector<QGate> QProg::gate_operations(bool only_two_qubit) const {
    return OperationHandler::gate_operations(operation_list, only_two_qubit);
}

void QProg::append_gate_operations(std::vector<QGate>& out, bool only_two_qubit) const {
    OperationHandler::append_gate_operations(operation_list, out, only_two_qubit);
}

int QProg::depth(bool only_two_qubit) const {
    return static_cast<int>(OperationHandler::depth_of(gate_operations(only_two_qubit)));
}

std::unordered_map<std::string, int> QProg::count_ops(bool only_two_qubit) const {
    return OperationHandler::count_ops_of(gate_operations(only_two_qubit));
}

QCircuit QProg::to_circuit() const {
    QCircuit circuit;
    for (auto& g : gate_operations(false)) circuit << std::move(g);
    return circuit;
}

// ---- flattening ----

std::vector<QProg::Element> QProg::operations() const {
    if (type != NORMAL) return operation_list;
    std::vector<Element> out;
    out.reserve(operation_list.size());
    operations_into(out);
    return out;
}

void QProg::operations_into(std::vector<Element>& out) const {
    for (const auto& element : operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element)) {
            c->append_gate_operations(out, false);
        } else if (const auto* p = std::get_if<QProg>(&element); p != nullptr && p->type == NORMAL) {
            p->operations_into(out);
        } else {
            out.push_back(element);
        }
    }
}

size_t QProg::flat_count() const {
    size_t count = 0;
    for (const auto& element : operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element))
            count += c->gate_count();
        else if (const auto* p = std::get_if<QProg>(&element); p != nullptr && p->type == NORMAL)
            count += p->flat_count();
        else
            ++count;
    }
    return count;
}

std::vector<QProg::Element> QProg::flatten_operations() const {
    std::vector<Element> out;
    out.reserve(flat_count());
    flatten_operations_into(out);
    return out;
}

void QProg::flatten_operations_into(std::vector<Element>& out) const {
    for (const auto& element : operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element)) {
            c->append_gate_operations(out, false);
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            if (p->type == NORMAL)
                p->flatten_operations_into(out);
            else
                out.emplace_back(p->flatten());
        } else {
            out.push_back(element);
        }
    }
}

QProg QProg::flatten() const {
    if (type == NORMAL) {
        // As a new QProg() with every flattened element appended.
        QProg flat{Unnamed{}};
        flat.name = NameGenerator::generate("QProg");
        flat.operation_list = flatten_operations();
        for (auto& element : flat.operation_list)
            if (std::holds_alternative<QProg>(element)) flat.prepare_append(element);
        return flat;
    }
    QProg copy{Unnamed{}};
    copy.qubit_register = qubit_register;
    copy.cbit_cache = cbit_cache;
    copy.cbit_cache_valid = cbit_cache_valid;
    copy.name = name;
    copy.total_duration = total_duration;
    copy.type = type;
    copy.branch_data = branch_data;
    copy.loop_condition = loop_condition;
    copy.control_flow = control_flow;
    copy.operation_list.reserve(operation_list.size());
    for (const auto& element : operation_list) {
        const auto* body = std::get_if<QProg>(&element);
        if (body == nullptr) throw UnexpectedIndex{};
        copy.operation_list.emplace_back(body->flatten());
    }
    return copy;
}

std::vector<std::vector<QProgOperation>> QProg::layers_of_operation(std::map<std::string, int> options) const {
    return OperationHandler::layers_of_operation(operation_list, std::move(options));
}

// ---- renumbering ----

namespace {
void check_map(const std::map<size_t, size_t>& m) {
    std::unordered_set<size_t> seen;
    for (const auto& [from, to] : m)
        if (!seen.insert(to).second)
            throw std::invalid_argument("remap map contains duplicate bits: " + std::to_string(to));
}

void check_table(const std::vector<int>& table, const std::string& what) {
    if (std::any_of(table.begin(), table.end(), [](int x) { return x < 0; }))
        throw std::invalid_argument(what + " contains negative values.");
    std::vector<int> sorted(table);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw std::invalid_argument(what + " contains duplicate values.");
}

// Entry i is table[k] when i is used[k], else i.
std::vector<int> build_table(size_t size, const std::vector<size_t>& used, const std::vector<int>& targets) {
    std::vector<int> table(size);
    for (size_t i = 0; i < size; ++i) table[i] = static_cast<int>(i);
    for (size_t k = 0; k < used.size(); ++k)
        if (used[k] < size) table[used[k]] = targets[k];
    return table;
}

}  // namespace

QProg& QProg::remap(std::map<size_t, size_t> qubit_map, std::map<size_t, size_t> cbit_map) {
    check_map(qubit_map);
    check_map(cbit_map);
    QProg flat = flatten();
    OperationHandler::remap_program(flat, qubit_map, cbit_map);
    // Listed in ascending order; the size stays the largest qubit plus one,
    // so that a simulator sized by qubits_num() holds every renumbered qubit.
    std::sort(flat.qubit_register.qubits.begin(), flat.qubit_register.qubits.end());
    std::sort(flat.cbit_cache.begin(), flat.cbit_cache.end());
    *this = std::move(flat);
    return *this;
}

QProg& QProg::remap(const std::vector<int>& qubit_targets, const std::vector<int>& cbit_targets) {
    QProg flat = flatten();
    const size_t n = flat.qubits_num();
    const size_t c = flat.cbits_num();
    std::vector<size_t> used_qubits = flat.qubits();
    std::sort(used_qubits.begin(), used_qubits.end());
    std::vector<size_t> used_cbits = flat.cbits();
    std::sort(used_cbits.begin(), used_cbits.end());
    if (qubit_targets.size() < used_qubits.size()) VELTRA_THROW("remap qubits size error.");
    if (cbit_targets.size() < used_cbits.size()) VELTRA_THROW("remap cbits size error.");
    check_table(qubit_targets, "remap_qubits");
    check_table(cbit_targets, "remap_cbits");

    OperationHandler::remap_program(flat, build_table(n, used_qubits, qubit_targets),
                                    build_table(c, used_cbits, cbit_targets));
    *this = std::move(flat);
    return *this;
}

QProg& QProg::remap(std::initializer_list<int> qubit_targets, std::initializer_list<int> cbit_targets) {
    return remap(std::vector<int>(qubit_targets), std::vector<int>(cbit_targets));
}

// ---- fusion ----

void QProg::fusion() {
    const auto fuse = fusion_hook().fuse_program;
    if (fuse == nullptr)
        throw std::runtime_error("QProg::fusion: gate fusion is not available (no fusion optimiser is linked)");
    fuse(*this);
}

}  // namespace Veltra3
