/*
 * Keeps a quantum program as an ordered list of gates, circuits, measurements and nested programs.
 * The qubits and classical bits in use are cached and worked out on demand, so code that edits the
 * list in place must call invalidate_caches. Flattening dissolves circuits and plain nested
 * programs into one list, while branch and loop programs stay single elements with flattened
 * bodies. Larger copies are measured first and then written into reserved storage, so a size
 * function must follow the same cases as the function that fills. Remapping edits a flat copy and
 * replaces the program at the end.
 */
#include "Core/QuantumCircuit/QProg.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "OrderedIndexSet.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

// Default programs set aside room for 2000 operations; the constructor taking a size does not,
// which keeps short-lived programs cheaper.
QProg::QProg() : name(NameGenerator::generate("QProg")) { operation_list.reserve(2000); }

QProg::QProg(size_t n) : name(NameGenerator::generate("QProg")) {
    qubit_register = QuantumRegister(static_cast<int>(n));
}

QProg::QProg(const QCircuit& circuit) : name(NameGenerator::generate("QProg")) {
    // The memory check stands before the append, so a circuit too large to copy is refused before
    // any gate is copied.
    OperationHandler::require_copy(OperationHandler::heap_bytes(circuit), "QProg(QCircuit)",
                                   [&] { return circuit.gate_count(); }, "gates in a copy of the circuit");
    *this << circuit;
}

// Needed after any change to the list other than an append. Resetting scanned_count makes the next
// query read the list from the start; clearing the flag alone would let it skip elements that were
// already scanned.
void QProg::invalidate_caches() {
    qubit_register.cache_valid = false;
    qubit_register.scanned_count = 0;
    cbit_cache.cache_valid = false;
}

// ---- branch and loop programs ----

QProg QProg::get_prog(QProgType type, const std::vector<size_t>& qubits, CBitConditionExpression condition) {
    const int kind = static_cast<int>(type);
    if (kind < 0 || kind > 7 || kind == 2 || kind == NORMAL) throw std::runtime_error("QProg::get_prog : QProgType is error");
    QProg prog;
    prog.type = type;
    if (type == QIF || type == QELSEIF) {
        // The empty but present hash set marks the branch program as open for further conditions;
        // finished_branch takes the set away.
        prog.branch_data = BranchData{{}, std::unordered_set<size_t>{}};
        prog.add_condition_branch(std::move(condition), QProg());
    } else if (type == QWHILE) {
        prog.loop_condition = std::move(condition);
    }
    for (const size_t q : qubits) prog.qubit_register.add_qubit(q);
    // Set last, after the branch was appended and the qubits were added, so that qubits() returns
    // the given qubits without scanning the still empty body.
    prog.qubit_register.cache_valid = true;
    return prog;
}

// The three checks come before the first change, so a refused call leaves the program as it was.
// Conditions are told apart by hash alone.
void QProg::add_condition_branch(CBitConditionExpression condition, QProg body) {
    if (!branch_data) throw std::runtime_error("The prog is not branch qprog, shouldn't add_condition_branch");
    if (!branch_data->condition_hashes)
        throw std::runtime_error("The branch prog is finished, shouldn't add_condition_branch");
    if (branch_data->condition_hashes->count(condition.hash) != 0)
        throw std::runtime_error("Shouldn't use same CBitConditionExpression");
    body.control_flow = true;
    branch_data->condition_hashes->insert(condition.hash);
    // Condition and body are appended together, so the n-th condition added here belongs to the
    // n-th body added here.
    branch_data->conditions.push_back(std::move(condition));
    operation_list.emplace_back(std::move(body));
    // The body's qubits and bits count for this program from now on.
    mark_appended();
}

void QProg::finished_branch() {
    if (!branch_data) throw std::runtime_error("The prog is not branch qprog, shouldn't finished_branch()");
    // Dropping the set closes the program to new conditions, while the conditions themselves stay
    // readable through branch_exps(). A second call changes nothing.
    branch_data->condition_hashes.reset();
}

const std::vector<CBitConditionExpression>& QProg::branch_exps() const {
    if (!branch_data) throw std::runtime_error("The prog is not branch qprog. Shouldn't use branch_exps()");
    return branch_data->conditions;
}

// ---- caches ----

void QProg::update_qubits_cache() const {
    if (detail::cache_ready(qubit_register.cache_valid)) return;
    // The mutex is recursive because a nested program's qubits() comes back into this function
    // while the lock is held; a plain mutex would deadlock.
    const std::lock_guard<std::recursive_mutex> lock(detail::cache_mutex());
    // Asked again under the lock, since another thread may have filled the cache between the first
    // test and this point.
    if (qubit_register.cache_valid) return;
    // Someone may have shrunk the list directly; then rescan it all.
    if (qubit_register.scanned_count > operation_list.size()) qubit_register.scanned_count = 0;
    detail::OrderedIndexSet seen(qubit_register.qubits);
    for (size_t i = qubit_register.scanned_count; i < operation_list.size(); ++i) {
        const std::vector<size_t> qs = std::visit([](const auto& op) { return op.qubits(); }, operation_list[i]);
        for (const size_t q : qs) {
            seen.insert(q);
            qubit_register.count_qubit(q);
        }
    }
    qubit_register.scanned_count = operation_list.size();
    // The flag is raised only after the register is complete, because readers that see it set
    // return without taking the lock.
    detail::set_cache_ready(qubit_register.cache_valid);
}

// Locks in the same way as the qubit cache but keeps no scan position, so each refresh reads the
// whole list.
void QProg::update_cbits_cache() const {
    if (detail::cache_ready(cbit_cache.cache_valid)) return;
    const std::lock_guard<std::recursive_mutex> lock(detail::cache_mutex());
    if (cbit_cache.cache_valid) return;
    detail::OrderedIndexSet seen(cbit_cache.bits);
    for (const auto& element : operation_list) {
        if (const auto* m = std::get_if<QMeasure>(&element)) {
            seen.insert(m->get_cbit().index);
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            // Bits measured inside nested programs count as well; gates and circuits add none.
            for (const size_t b : p->cbits()) seen.insert(b);
        }
    }
    detail::set_cache_ready(cbit_cache.cache_valid);
}

std::vector<size_t> QProg::qubits() const {
    update_qubits_cache();
    return qubit_register.qubits;
}

// Gives the largest index plus one, not the number of qubits in use: a program on qubits 0 and 5
// reports 6.
size_t QProg::qubits_num() const {
    update_qubits_cache();
    // The largest size_t is itself a possible index, and adding one to it would wrap to zero, so
    // that case does not use the stored size.
    if (qubit_register.holds_top)
        return detail::count_through(std::numeric_limits<size_t>::max(), "QProg::qubits_num", "qubit");
    return qubit_register.size;
}

std::vector<size_t> QProg::cbits() const {
    update_cbits_cache();
    return cbit_cache.bits;
}

size_t QProg::cbits_num() const {
    update_cbits_cache();
    return detail::count_of(cbit_cache.bits, "QProg::cbits_num", "classical bit");
}

namespace {
// Sorting comes first because std::unique removes only equal neighbours.
std::vector<size_t> sorted_unique(std::vector<size_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}
}  // namespace

// Looks at the program's own list only: measurements inside nested programs are not reported,
// whereas cbits() does include their bits.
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
    // The first pass adds up count and bytes, and the second copies. Both select the same
    // elements, so the reserved space fits exactly.
    OperationHandler::CopySize size;
    for (const auto& element : operation_list)
        if (const auto* m = std::get_if<QMeasure>(&element))
            size.add(sizeof(Element), OperationHandler::heap_bytes(*m));
    OperationHandler::require_copy(size.bytes, "QProg::get_measure_nodes", size.count, "measurements");
    std::vector<Element> nodes;
    nodes.reserve(size.count);
    for (const auto& element : operation_list)
        if (std::holds_alternative<QMeasure>(element)) nodes.push_back(element);
    return nodes;
}

// ---- gates ----

std::vector<QGate> QProg::gate_operations(bool only_two_qubit) const {
    return OperationHandler::gate_operations(operation_list, only_two_qubit, "QProg::gate_operations");
}

// Appends to the caller's vector and keeps what is already in it, so the gates of several programs
// can be gathered in one.
void QProg::append_gate_operations(std::vector<QGate>& out, bool only_two_qubit) const {
    OperationHandler::append_gate_operations(operation_list, out, only_two_qubit, "QProg::append_gate_operations");
}

int QProg::depth(bool only_two_qubit) const {
    return static_cast<int>(OperationHandler::depth_of(*this, only_two_qubit));
}

std::unordered_map<std::string, int> QProg::count_ops(bool only_two_qubit) const {
    return OperationHandler::count_ops_of(*this, only_two_qubit);
}

QCircuit QProg::to_circuit() const {
    const auto size = OperationHandler::gate_copy_size(operation_list, false, sizeof(QCircuit::Element));
    OperationHandler::require_copy(size.bytes, "QProg::to_circuit", size.count, "gates in a circuit");
    QCircuit circuit;
    // Reserves for the gates alone, counted through nested circuits and programs, since
    // for_each_gate hands over nothing else.
    circuit.operations.reserve(size.count);
    OperationHandler::for_each_gate(operation_list,
                                    [&](const QCircuit::MarkedGate& g) { circuit.operations.emplace_back(g.copy()); });
    // The gates were written straight into the circuit's list, so its qubit cache must be marked
    // stale by hand.
    circuit.qubit_register.cache_valid = false;
    return circuit;
}

// ---- flattening ----

namespace {

constexpr size_t kSlot = sizeof(QProgOperation);

// What operations_into appends for `prog`, counted in place.
void operations_size(const QProg& prog, OperationHandler::CopySize& size) {
    for (const auto& element : prog.operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element))
            size.add(OperationHandler::gate_copy_size(*c, false, kSlot));
        else if (const auto* p = std::get_if<QProg>(&element); p != nullptr && p->type == NORMAL)
            operations_size(*p, size);
        else
            size.add(kSlot, OperationHandler::heap_bytes(element));
    }
}

// Declared ahead because flat_size and flat_program_size call each other: a loop inside a plain
// program needs the size of its own flattened form.
OperationHandler::CopySize flat_program_size(const QProg& prog);

// What flatten_operations_into appends for `prog`, counted in place.
void flat_size(const QProg& prog, OperationHandler::CopySize& size) {
    for (const auto& element : prog.operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element)) {
            size.add(OperationHandler::gate_copy_size(*c, false, kSlot));
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            if (p->type == NORMAL)
                flat_size(*p, size);
            else
                size.add(kSlot, flat_program_size(*p).bytes);
        } else {
            size.add(kSlot, OperationHandler::heap_bytes(element));
        }
    }
}

// The heap of prog.flatten(), with flat_count() (for a program of another
// kind, that of its list: a plain body's flat count, a circuit's gates, one
// for anything else). A plain program's flat copy has a fresh register,
// whose generated name takes one block.
OperationHandler::CopySize flat_program_size(const QProg& prog) {
    OperationHandler::CopySize size;
    if (prog.type == NORMAL) {
        flat_size(prog, size);
        size.bytes = Utils::bytes_sum(size.bytes, Utils::heap_block(32));
        return size;
    }
    // Other kinds keep their own fields and a list of the same length, to which the flattened
    // bodies are added one by one.
    const size_t list = Utils::heap_block(Utils::bytes_of(prog.operation_list.size(), kSlot));
    size.bytes = Utils::bytes_sum(OperationHandler::own_heap_bytes(prog), list);
    for (const auto& element : prog.operation_list) {
        const auto* body = std::get_if<QProg>(&element);
        if (body == nullptr) {
            const auto* c = std::get_if<QCircuit>(&element);
            size.count += c == nullptr ? 1 : c->gate_count();
            continue;
        }
        const OperationHandler::CopySize flat = flat_program_size(*body);
        size.bytes = Utils::bytes_sum(size.bytes, flat.bytes);
        size.count += body->type == NORMAL ? flat.count : 1;
    }
    return size;
}

}  // namespace

// Lists the operations with circuits and plain nested programs dissolved. A branch or loop program
// returns its list of bodies as it stands, so the bodies are not expanded.
std::vector<QProg::Element> QProg::operations() const {
    if (type != NORMAL) {
        // The copied list: the program's heap beside its own fields.
        OperationHandler::require_copy(OperationHandler::heap_bytes(*this) - OperationHandler::own_heap_bytes(*this),
                                       "QProg::operations", operation_list.size(), "operations");
        return operation_list;
    }
    OperationHandler::CopySize size;
    operations_size(*this, size);
    OperationHandler::require_copy(size.bytes, "QProg::operations", size.count, "operations");
    std::vector<Element> out;
    out.reserve(size.count);
    operations_into(out);
    return out;
}

// Walks depth first, so the output keeps program order. A nested branch or loop is copied whole,
// and circuits inside it stay circuits; flatten_operations_into expands those too.
void QProg::operations_into(std::vector<Element>& out) const {
    for (const auto& element : operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element)) {
            c->collect_gates(out, false);
        } else if (const auto* p = std::get_if<QProg>(&element); p != nullptr && p->type == NORMAL) {
            p->operations_into(out);
        } else {
            out.push_back(element);
        }
    }
}

// Counts what flattening produces: a circuit of 3 gates, a measurement and a while loop give 3 + 1
// + 1 = 5. The loop counts once whatever its body holds.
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

// Measures first, then fills. Expanding the list may take far more memory than the program itself,
// as nested circuits become separate gates.
std::vector<QProg::Element> QProg::flatten_operations() const {
    OperationHandler::CopySize size;
    flat_size(*this, size);
    OperationHandler::require_copy(size.bytes, "QProg::flatten_operations", size.count, "operations");
    std::vector<Element> out;
    out.reserve(size.count);
    flatten_operations_into(out);
    return out;
}

void QProg::flatten_operations_into(std::vector<Element>& out) const {
    for (const auto& element : operation_list) {
        if (const auto* c = std::get_if<QCircuit>(&element)) {
            c->collect_gates(out, false);
        } else if (const auto* p = std::get_if<QProg>(&element)) {
            if (p->type == NORMAL)
                p->flatten_operations_into(out);
            else
                out.emplace_back(p->flatten_unchecked());
        } else {
            out.push_back(element);
        }
    }
}

// Checks the memory of the whole tree once and then recurses without further checks, which would
// measure every inner program again at each level.
QProg QProg::flatten() const {
    const OperationHandler::CopySize size = flat_program_size(*this);
    OperationHandler::require_copy(size.bytes, "QProg::flatten", size.count, "operations");
    return flatten_unchecked(size.count);
}

// Only a plain program uses the count to reserve; the other kinds reserve by the length of their
// list, so zero is passed.
QProg QProg::flatten_unchecked() const { return flatten_unchecked(type == NORMAL ? flat_count() : 0); }

QProg QProg::flatten_unchecked(size_t count) const {
    if (type == NORMAL) {
        // As a new QProg() with every flattened element appended.
        QProg flat{Unnamed{}};
        // A plain program flattens into a new program with a fresh name, while branch and loop
        // programs keep their name and fields.
        flat.name = NameGenerator::generate("QProg");
        flat.operation_list.reserve(count);
        flatten_operations_into(flat.operation_list);
        // The elements were written into the list directly, so the nested programs among them
        // still need the preparation that goes with an append.
        for (auto& element : flat.operation_list)
            if (std::holds_alternative<QProg>(element)) flat.prepare_append(element);
        return flat;
    }
    // Copied field by field, because copying the whole program would also duplicate the
    // unflattened list. The caches are taken over, as flattening changes neither the qubits nor
    // the bits in use.
    QProg copy{Unnamed{}};
    copy.qubit_register = qubit_register;
    copy.cbit_cache = cbit_cache;
    copy.name = name;
    copy.total_duration = total_duration;
    copy.type = type;
    copy.branch_data = branch_data;
    copy.loop_condition = loop_condition;
    copy.control_flow = control_flow;
    copy.operation_list.reserve(operation_list.size());
    for (const auto& element : operation_list) {
        const auto* body = std::get_if<QProg>(&element);
        // The list of a branch or loop program may hold only bodies, that is, nested programs;
        // anything else ends the flattening.
        if (body == nullptr) throw UnexpectedIndex{};
        copy.operation_list.emplace_back(body->flatten_unchecked());
    }
    return copy;
}

std::vector<std::vector<QProgOperation>> QProg::layers_of_operation(std::map<std::string, int> options) const {
    return OperationHandler::layers_of_operation(operation_list, std::move(options));
}

// ---- renumbering ----

namespace {
// Rejects maps that send two indices to one target, such as 0 to 2 and 1 to 2, which would merge
// two qubits or bits into one.
void check_map(const std::map<size_t, size_t>& m) {
    std::unordered_set<size_t> seen;
    for (const auto& [from, to] : m)
        if (!seen.insert(to).second)
            throw std::invalid_argument("remap map contains duplicate bits: " + std::to_string(to));
}

void check_table(const std::vector<int>& table, const std::string& what) {
    if (std::any_of(table.begin(), table.end(), [](int x) { return x < 0; }))
        throw std::invalid_argument(what + " contains negative values.");
    // Sorts a copy to find duplicates, since the position of each value in the table decides which
    // index it renames.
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
    // The renumbering is done on a flat copy, so an exception leaves the program unchanged. After
    // success the program is flat as well as renumbered.
    QProg flat = flatten();
    OperationHandler::remap_program(flat, qubit_map, cbit_map);
    // Listed in ascending order; the size stays the largest qubit plus one,
    // so that a simulator sized by qubits_num() holds every renumbered qubit.
    std::sort(flat.qubit_register.qubits.begin(), flat.qubit_register.qubits.end());
    std::sort(flat.cbit_cache.bits.begin(), flat.cbit_cache.bits.end());
    *this = std::move(flat);
    return *this;
}

// Targets go by rank: the k-th smallest qubit in use becomes qubit_targets[k]. With qubits 2 and 5
// in use and targets {7, 0}, 2 becomes 7 and 5 becomes 0. Classical bits follow the same rule.
QProg& QProg::remap(const std::vector<int>& qubit_targets, const std::vector<int>& cbit_targets) {
    QProg flat = flatten();
    const size_t n = flat.qubits_num();
    const size_t c = flat.cbits_num();
    std::vector<size_t> used_qubits = flat.qubits();
    std::sort(used_qubits.begin(), used_qubits.end());
    std::vector<size_t> used_cbits = flat.cbits();
    std::sort(used_cbits.begin(), used_cbits.end());
    // Extra targets are allowed and rename nothing, yet the table check below still refuses
    // negative or repeated values among them.
    if (qubit_targets.size() < used_qubits.size()) VELTRA_THROW("remap qubits size error.");
    if (cbit_targets.size() < used_cbits.size()) VELTRA_THROW("remap cbits size error.");
    check_table(qubit_targets, "remap_qubits");
    check_table(cbit_targets, "remap_cbits");
    // The tables are as long as the largest index plus one, so a single qubit with a huge index
    // can ask for a lot of memory; this is checked before they are built.
    Utils::require_memory(Utils::bytes_sum(Utils::bytes_of(n, sizeof(int)), Utils::bytes_of(c, sizeof(int))), [&] {
        return "QProg::remap: tables of " + std::to_string(n) + " qubits and " + std::to_string(c) + " bits";
    });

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
    // Fusion is reached through a function pointer, so this file needs no link to the optimiser.
    // The pointer is null until an optimiser has installed itself.
    const auto fuse = fusion_hook().fuse_program;
    if (fuse == nullptr)
        throw std::runtime_error("QProg::fusion: gate fusion is not available (no fusion optimiser is linked)");
    // Works in place: the program's own list is replaced by the fused one.
    fuse(*this);
}

}  // namespace Veltra3
