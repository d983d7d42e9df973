/*
 * Keeps a circuit as a list of gates and nested circuits, and records daggers and added controls
 * as marks over index ranges instead of rewriting the gates. Dagger runs are consecutive lengths
 * with a flag, while control marks are half-open ranges with their qubits. Walking the tree
 * combines the marks of all levels, and the gate lists, depth, counts and layers are read from
 * that walk or from a copy with the marks applied. Copies are sized and their memory asked for
 * before they are made. The qubit list is a cache filled on demand under a lock.
 */
#include "Core/QuantumCircuit/QCircuit.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "OrderedIndexSet.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

QCircuit::QCircuit() : name(NameGenerator::generate("QCircuit")) {}

// Delegates to the default constructor for the generated name, then reserves room for 100
// operations per qubit.
QCircuit::QCircuit(size_t n) : QCircuit() {
    operations.reserve(100 * n);
    qubit_register = QuantumRegister(static_cast<int>(n));
}

// Removes the operations only. Dagger runs, control marks and the register stay, so code that
// reads the marks must clip them to the current operation count.
void QCircuit::clear() { operations.clear(); }

// Drops the controls recorded at this level; those held by the gates themselves or by nested
// circuits remain.
void QCircuit::clear_control() { control_marks.clear(); }

// ---- daggers ----

QCircuit& QCircuit::dagger_in_place() {
    // Reverses this level's list and flips its flags; nested circuits are not touched, as
    // walk_gates reverses them when it reaches them. dagger_cursor is the number of operations the
    // runs cover. After a dagger of 3 operations and 2 appended ones, the runs go from (3, true)
    // to (2, true), (3, false).
    const size_t n = operations.size();
    // After clear() the runs may cover more operations than remain: cut
    // them back so that the lengths add up to at most n.
    if (dagger_cursor > n) {
        // With 4 operations left and runs of 3 and 5, the second is cut to 1 and the cursor
        // becomes 4. Without this, n - dagger_cursor below would wrap around.
        size_t covered = 0;
        std::vector<std::pair<size_t, bool>> kept;
        for (const auto& [length, flag] : dagger_marks) {
            if (covered >= n) break;
            const size_t take = std::min(length, n - covered);
            kept.emplace_back(take, flag);
            covered += take;
        }
        dagger_marks = std::move(kept);
        dagger_cursor = covered;
    }
    // The old runs are flipped before the new one is added, so that the new run keeps its true
    // flag.
    for (auto& run : dagger_marks) run.second = !run.second;
    std::reverse(operations.begin(), operations.end());
    // Operations appended since the last dagger have no run yet and count as not daggered, so they
    // get one run that is daggered now.
    if (n != dagger_cursor) dagger_marks.emplace_back(n - dagger_cursor, true);
    std::reverse(dagger_marks.begin(), dagger_marks.end());
    dagger_cursor = n;

    // Stored index j moves to n-1-j, so the range [b, e) becomes [n-e, n-b).
    for (auto& mark : control_marks) {
        // Clipping comes first, as n - mark.end would wrap for a range that reaches past the list.
        // With n = 5, the range [1, 3) becomes [2, 4).
        const size_t b = std::min(mark.begin, n);
        const size_t e = std::min(mark.end, n);
        mark.begin = n - e;
        mark.end = n - b;
    }
    return *this;
}

// The flag of the first stored operation stands for the whole circuit. When the flags are mixed,
// the toggle flips each of them instead of making them equal.
QCircuit& QCircuit::set_dagger(bool dagger) {
    if (dagger != is_dagger(0)) dagger_in_place();
    return *this;
}

namespace {

// Asks for a copy of the whole circuit.
void require_circuit_copy(const QCircuit& circuit, const char* who) {
    // The count is passed as a function, so the tree is walked for it only when the message text
    // is built.
    OperationHandler::require_copy(OperationHandler::heap_bytes(circuit), who, [&] { return circuit.gate_count(); },
                                   "gates in a copy of the circuit");
}

// Refuses a control qubit that the circuit uses.
void check_new_controls(const QCircuit& circuit, const std::vector<size_t>& qubits_to_add) {
    // qubits() includes the controls of earlier marks, so adding the same control in a second call
    // is refused as well.
    const std::vector<size_t> used = circuit.qubits();
    for (const size_t c : qubits_to_add)
        if (std::find(used.begin(), used.end(), c) != used.end())
            throw std::runtime_error(fmt::format("You have set an illegal control qubit {}.", c));
}

}  // namespace

// The memory for the copy is asked for before anything is copied, and this circuit stays
// unchanged.
QCircuit QCircuit::dagger_temp() const {
    require_circuit_copy(*this, "QCircuit::dagger");
    QCircuit copy(*this);
    copy.dagger_in_place();
    return copy;
}

QCircuit QCircuit::dagger() const { return dagger_temp(); }

// The index is a position in the stored list. With runs (2, true), (3, false), index 1 gives true
// and index 4 gives false; operations past the last run are not daggered.
bool QCircuit::is_dagger(const size_t& index) const {
    size_t start = 0;
    for (const auto& [length, flag] : dagger_marks) {
        if (index < start + length) return flag;
        start += length;
    }
    return false;
}

// Gives is_dagger for all operations in one pass over the runs, so that loops need not search the
// runs again for each index.
std::vector<bool> QCircuit::dagger_flags() const {
    const size_t n = operations.size();
    std::vector<bool> flags(n, false);
    size_t start = 0;
    for (const auto& [length, flag] : dagger_marks) {
        if (start >= n) break;
        // Runs may reach past the end of the list after clear(), so the end is clipped before
        // filling.
        const size_t end = std::min(n, start + length);
        if (flag) std::fill(flags.begin() + static_cast<long>(start), flags.begin() + static_cast<long>(end), true);
        start = end;
    }
    return flags;
}

// ---- controls ----

void QCircuit::control_in_place(const std::vector<size_t>& qubits_to_add) {
    if (qubits_to_add.empty()) return;
    check_new_controls(*this, qubits_to_add);
    const size_t n = operations.size();
    // The last mark is extended only if it covers exactly the present list; otherwise a new one is
    // opened, so that earlier controls do not spread to operations appended later. Control 5 on 3
    // operations, one more operation, then control 6 gives [0, 3) with 5 and [0, 4) with 6.
    if (control_marks.empty() || control_marks.back().begin != 0 || control_marks.back().end != n)
        control_marks.push_back(ControlMark{0, n, {}});
    // Repeats within one call are kept here; walk_gates drops them when it builds a gate's control
    // list.
    auto& list = control_marks.back().qubits;
    list.insert(list.end(), qubits_to_add.begin(), qubits_to_add.end());
}

QCircuit& QCircuit::add_control_in_place(const std::vector<size_t>& qubits_to_add) {
    control_in_place(qubits_to_add);
    return *this;
}

// The controls are checked before the copy, so an illegal qubit is refused without the cost of
// copying.
QCircuit QCircuit::control(const std::vector<size_t>& qubits_to_add) const {
    check_new_controls(*this, qubits_to_add);
    require_circuit_copy(*this, "QCircuit::control");
    QCircuit copy(*this);
    copy.control_in_place(qubits_to_add);
    return copy;
}

QCircuit QCircuit::control(size_t qubit) const { return control(std::vector<size_t>{qubit}); }

// Joins the qubits of this level's marks in the order they were added, repeats included. Controls
// that belong to the gates are not among them.
std::vector<size_t> QCircuit::control_qubits() const {
    std::vector<size_t> all;
    for (const auto& mark : control_marks) all.insert(all.end(), mark.qubits.begin(), mark.qubits.end());
    return all;
}

// Covers this level only; walk_gates appends the controls of the enclosing levels.
std::vector<size_t> QCircuit::control_qubits_of(size_t index) const {
    std::vector<size_t> controls;
    for (const auto& mark : control_marks)
        if (mark.begin <= index && index < mark.end)
            controls.insert(controls.end(), mark.qubits.begin(), mark.qubits.end());
    return controls;
}

// ---- qubits ----

void QCircuit::update_qubits_cache() const {
    // A finished cache is returned without taking the lock.
    if (detail::cache_ready(qubit_register.cache_valid)) return;
    const std::lock_guard<std::recursive_mutex> lock(detail::cache_mutex());
    // Checked again because another thread may have filled the cache while this one waited for the
    // lock. The mutex has to be recursive, since qubits() of a nested circuit comes back into this
    // method.
    if (qubit_register.cache_valid) return;
    // The set starts from the qubits already in the register, so they keep their places and new
    // ones follow in order of first use.
    detail::OrderedIndexSet seen(qubit_register.qubits);
    auto add = [&](const std::vector<size_t>& qs) {
        for (const size_t q : qs) {
            // Only the list drops repeats; count_qubit runs for every occurrence.
            seen.insert(q);
            qubit_register.count_qubit(q);
        }
    };
    for (const auto& element : operations) {
        std::visit(
            [&](const auto& op) {
                add(op.qubits());
                add(op.control_qubits());
            },
            element);
    }
    // The flag is set last, so a reader that finds it set without the lock sees a complete list.
    detail::set_cache_ready(qubit_register.cache_valid);
}

// Holds the controls of the gates and nested circuits too; only the controls from this circuit's
// own marks are left out.
std::vector<size_t> QCircuit::target_qubits() const {
    update_qubits_cache();
    return qubit_register.qubits;
}

// Controls from the marks come first. A qubit may appear twice, for example when an operation
// added after a mark uses its control, so callers that need distinct qubits must remove repeats.
std::vector<size_t> QCircuit::qubits() const {
    std::vector<size_t> all = control_qubits();
    const std::vector<size_t> targets = target_qubits();
    all.insert(all.end(), targets.begin(), targets.end());
    return all;
}

// ---- gates with marks applied ----

// Equivalent to applying the marks to a copy and recursing into it (the
// sub-circuits taking the marks as their own): an operation takes effect
// daggered when an odd number of the runs around it are daggered, a
// daggered level is walked back to front, and a gate's added controls are
// those of its own level first, then of each enclosing level outwards.
template <typename Visit>
void QCircuit::walk_gates(const Visit& visit, bool reversed, const std::vector<size_t>& outer_controls) const {
    // The direction comes from the enclosing level: a nested circuit inside a daggered range is
    // walked from its last operation to its first, without changing what is stored.
    const size_t n = operations.size();
    const std::vector<bool> flags = dagger_marks.empty() ? std::vector<bool>(n, false) : dagger_flags();
    const bool plain_controls = control_marks.empty();
    // Neighbouring operations are mostly covered by the same marks: the
    // list is rebuilt only when the set of covering marks changes. It is
    // kept without repeats (first occurrences, as adding them one by one
    // leaves them), so each gate searches only its own controls: the work
    // stays proportional to the controls written out.
    auto distinct = [](const std::vector<size_t>& qubits) {
        std::vector<size_t> out;
        detail::OrderedIndexSet seen(out);
        for (const size_t q : qubits) seen.insert(q);
        return out;
    };
    // Without marks at this level, one list serves every operation and is built just once here.
    std::vector<size_t> controls = plain_controls ? distinct(outer_controls) : std::vector<size_t>();
    std::vector<bool> covering(control_marks.size()), last_covering;
    bool have_controls = false;
    for (size_t t = 0; t < n; ++t) {
        const size_t k = reversed ? n - 1 - t : t;
        // Two daggers cancel: the operation is daggered when exactly one of the enclosing state
        // and its own flag is true.
        const bool daggered = reversed != flags[k];
        if (!plain_controls) {
            for (size_t m = 0; m < control_marks.size(); ++m)
                covering[m] = control_marks[m].begin <= k && k < control_marks[m].end;
            if (!have_controls || covering != last_covering) {
                // This level's controls go in before the outer ones, and distinct() keeps first
                // occurrences, so the inner order wins for a repeated qubit.
                controls = control_qubits_of(k);
                controls.insert(controls.end(), outer_controls.begin(), outer_controls.end());
                controls = distinct(controls);
                last_covering = covering;
                have_controls = true;
            }
        }
        // A gate is handed to the visitor, while a nested circuit is walked with this operation's
        // state as its direction and the controls gathered so far. For a daggered circuit of A and
        // then a nested B, C, the visits are C, B, A, each daggered.
        if (const auto* gate = std::get_if<QGate>(&operations[k]))
            visit(MarkedGate{*gate, controls, daggered});
        else
            std::get<QCircuit>(operations[k]).walk_gates(visit, daggered, controls);
    }
}

// The outermost level is walked forwards and has no outer controls; its own dagger already
// reversed the stored list.
void QCircuit::for_each_gate(const std::function<void(const MarkedGate&)>& visit) const {
    walk_gates(visit, false, {});
}

// Counts the controls the gate's copy would have, without making one: own {1} and added {1, 4}
// give 2. It relies on added_controls being free of repeats, as walk_gates builds it.
size_t QCircuit::MarkedGate::controls_num() const {
    const auto& own = gate.controls_view();
    if (added_controls.empty()) return own.size();
    if (own.empty()) return added_controls.size();
    size_t count = own.size();
    for (const size_t q : added_controls) count += std::find(own.begin(), own.end(), q) == own.end() ? 1 : 0;
    return count;
}

// Writes the marks into a copy, leaving the stored gate as it is. Added controls that the gate
// already has are not repeated, in agreement with controls_num().
QGate QCircuit::MarkedGate::copy() const {
    QGate g = gate;
    if (!added_controls.empty()) g.add_distinct_controls_in_place(added_controls);
    if (daggered) g.dagger_in_place();
    return g;
}

// The filter includes controls added by marks, so a one-qubit gate under one added control passes
// as a two-qubit gate.
template <typename Out>
void QCircuit::collect_gates(std::vector<Out>& out, bool only_two_qubit) const {
    walk_gates(
        [&](const MarkedGate& g) {
            if (!only_two_qubit || g.qubits_num() == 2) out.emplace_back(g.copy());
        },
        false, {});
}

// The template's body is in this source file, so both list types must be instantiated here for
// callers elsewhere to link.
template void QCircuit::collect_gates(std::vector<QGate>& out, bool only_two_qubit) const;
template void QCircuit::collect_gates(std::vector<QProgOperation>& out, bool only_two_qubit) const;

// Marks change how a gate acts but not how many there are, so a plain recursion over the nested
// circuits is enough.
size_t QCircuit::gate_count() const {
    size_t count = 0;
    for (const auto& element : operations) {
        const auto* c = std::get_if<QCircuit>(&element);
        count += c == nullptr ? 1 : c->gate_count();
    }
    return count;
}

std::vector<QGate> QCircuit::gate_operations(bool only_two_qubit) const {
    // Sizing walks the same gates with the same filter as collect_gates, so the reserved room fits
    // exactly. Keep the two filters alike.
    const auto size = OperationHandler::gate_copy_size(*this, only_two_qubit, sizeof(QGate));
    OperationHandler::require_copy(size.bytes, "QCircuit::gate_operations", size.count, "gate copies");
    std::vector<QGate> out;
    out.reserve(size.count);
    collect_gates(out, only_two_qubit);
    return out;
}

// A slot size of 0 leaves the list's own entries out of the measured bytes, unlike
// gate_operations, which makes the list itself.
void QCircuit::append_gate_operations(std::vector<QGate>& out, bool only_two_qubit) const {
    OperationHandler::reserve_for(out, OperationHandler::gate_copy_size(*this, only_two_qubit, 0),
                                  "QCircuit::append_gate_operations");
    collect_gates(out, only_two_qubit);
}

void QCircuit::append_gate_operations(std::vector<QProgOperation>& out, bool only_two_qubit) const {
    OperationHandler::reserve_for(out, OperationHandler::gate_copy_size(*this, only_two_qubit, 0),
                                  "QCircuit::append_gate_operations");
    collect_gates(out, only_two_qubit);
}

std::vector<QCircuit::Element> QCircuit::marked_operations() const {
    // The copied list, and for each mark a grown control list (at most
    // twice its length) on every operation it covers.
    const size_t n = operations.size();
    size_t bytes = Utils::heap_block(Utils::bytes_of(n, sizeof(Element)));
    for (const auto& element : operations) bytes = Utils::bytes_sum(bytes, OperationHandler::heap_bytes(element));
    for (const auto& mark : control_marks) {
        const size_t end = std::min(mark.end, n);
        // Both ends are clipped so that the difference cannot wrap: a mark [5, 8) over 3
        // operations covers 3 - 3 = 0.
        const size_t covered = end - std::min(mark.begin, end);
        const size_t grown = Utils::heap_block(Utils::bytes_of(mark.qubits.size(), 2 * sizeof(size_t)));
        bytes = Utils::bytes_sum(bytes, Utils::bytes_of(covered, grown));
    }
    OperationHandler::require_copy(bytes, "QCircuit::marked_operations", n, "operations");
    // Marks are pushed down one level only. Nested circuits stay nested and record them as marks
    // of their own, with the usual check that refuses a control they already use.
    std::vector<Element> ops = operations;
    for (const auto& mark : control_marks) {
        for (size_t j = mark.begin; j < std::min(mark.end, n); ++j)
            std::visit([&](auto& op) { op.add_control_in_place(mark.qubits); }, ops[j]);
    }
    if (!dagger_marks.empty()) {
        const std::vector<bool> flags = dagger_flags();
        for (size_t j = 0; j < n; ++j)
            if (flags[j]) std::visit([](auto& op) { op.dagger_in_place(); }, ops[j]);
    }
    return ops;
}

size_t QCircuit::depth(bool only_two_qubit) const { return OperationHandler::depth_of(*this, only_two_qubit); }

std::unordered_map<std::string, int> QCircuit::count_ops(bool only_two_qubit) const {
    return OperationHandler::count_ops_of(*this, only_two_qubit);
}

// Judges each gate by its own qubits and ignores the marks, whereas count_ops with only_two_qubit
// also counts the controls they add.
int QCircuit::num_2q_gate() const {
    int count = 0;
    for (const auto& element : operations) {
        if (const auto* gate = std::get_if<QGate>(&element))
            count += gate->qubits_num() == 2 ? 1 : 0;
        else
            count += std::get<QCircuit>(element).num_2q_gate();
    }
    return count;
}

// ---- layers ----

namespace {

// A two-entry list per gate, in a list of them.
constexpr size_t kPairListBytes = sizeof(std::vector<size_t>) + Utils::heap_block(2 * sizeof(size_t));
// What seperate_into_different_layers takes per gate of two qubits: the
// sorted qubit table (grown by doubling), the last layer per qubit, the
// gate's index in its layer and at most one new layer.
constexpr size_t kLayeringBytes = 2 * 2 * sizeof(size_t) + 2 * sizeof(size_t) + sizeof(size_t) +
                                  sizeof(std::vector<size_t>) + Utils::heap_block(sizeof(size_t));

}  // namespace

std::vector<std::vector<size_t>> QCircuit::get_qubits_of_gates() const {
    // The first walk checks every gate and counts them, so the memory is asked for before any list
    // is made and the second walk meets only one or two qubits.
    size_t count = 0;
    for_each_gate([&](const MarkedGate& g) {
        const size_t qubits = g.qubits_num();
        if (qubits != 1 && qubits != 2)
            throw std::runtime_error("QCircuit::get_qubits_of_gates not support circuits with more than two qubits");
        ++count;
    });
    OperationHandler::require_copy(Utils::bytes_of(count, kPairListBytes), "QCircuit::get_qubits_of_gates", count,
                                   "qubit lists");
    std::vector<std::vector<size_t>> lists;
    lists.reserve(count);
    // The controls of the gate's copy: its own, then the added ones it lacks.
    auto controls_of = [](const MarkedGate& g) {
        std::vector<size_t> controls = g.gate.controls_view();
        for (const size_t q : g.added_controls)
            if (std::find(g.gate.controls_view().begin(), g.gate.controls_view().end(), q) ==
                g.gate.controls_view().end())
                controls.push_back(q);
        return controls;
    };
    for_each_gate([&](const MarkedGate& g) {
        const std::vector<size_t>& targets = g.gate.targets_view();
        if (g.qubits_num() == 1) {
            // A gate without targets has its single qubit among the controls.
            lists.push_back({targets.empty() ? controls_of(g).front() : targets.front()});
        } else if (g.qubits_num() == 2) {
            // The target comes before the control: a gate with control 0 and target 1 gives {1,
            // 0}.
            const std::vector<size_t> controls = controls_of(g);
            if (targets.empty())
                lists.push_back(controls);
            else if (!controls.empty())
                lists.push_back({targets[0], controls[0]});
            else
                lists.push_back({targets[0], targets[1]});
        }
    });
    return lists;
}

// The layers hold positions in the list from get_qubits_of_gates, which follows the order of the
// walk, nested gates included.
std::vector<std::vector<size_t>> QCircuit::layers_of_gate() const {
    const std::vector<std::vector<size_t>> lists = get_qubits_of_gates();
    OperationHandler::require_copy(Utils::bytes_of(lists.size(), kLayeringBytes), "QCircuit::layers_of_gate",
                                   lists.size(), "gates in layers");
    return Utils::seperate_into_different_layers(lists);
}

std::vector<LayerOfGates> QCircuit::layer_of_gate_with_single_double_gates_seperated() const {
    // Each gate may open a layer of its own: the layer and the heap block of
    // its one-entry list.
    const std::vector<std::vector<size_t>> lists = get_qubits_of_gates();
    constexpr size_t kSplitLayerBytes = sizeof(LayerOfGates) + Utils::heap_block(sizeof(size_t));
    OperationHandler::require_copy(Utils::bytes_of(lists.size(), kLayeringBytes + kSplitLayerBytes),
                                   "QCircuit::layer_of_gate_with_single_double_gates_seperated", lists.size(),
                                   "gates in layers");
    const auto layers = Utils::seperate_into_different_layers(lists);
    std::vector<LayerOfGates> result;
    result.reserve(layers.size());
    for (const auto& layer : layers) {
        LayerOfGates split;
        // The length of the qubit list decides the side. With lists {0} and {1, 2}, a layer
        // holding 0 and 1 gets 0 as single and 1 as double.
        for (const size_t i : layer) (lists[i].size() == 1 ? split.single_gates : split.double_gates).push_back(i);
        result.push_back(std::move(split));
    }
    return result;
}

std::vector<std::vector<QProgOperation>> QCircuit::layers_of_operation(std::map<std::string, int> options) const {
    // Without marks the stored operations can be used as they are, which saves the copy that
    // marked_operations makes.
    if (control_marks.empty() && dagger_marks.empty())
        return OperationHandler::layers_of_operation(operations, std::move(options));
    return OperationHandler::layers_of_operation(marked_operations(), std::move(options));
}

// ---- renumbering ----

QCircuit& QCircuit::remap(const std::vector<int>& v) {
    // v[k] is the new number of the k-th smallest qubit in use, so the used qubits are sorted and
    // freed of repeats first. They include the controls of the marks.
    std::vector<size_t> used = qubits();
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // Too few numbers are refused; surplus ones are not used, though the checks for negative and
    // repeated values still apply to them.
    if (!used.empty() && v.size() < used.size()) VELTRA_THROW("remap qubits size error.");
    if (std::any_of(v.begin(), v.end(), [](int x) { return x < 0; }))
        throw std::invalid_argument(std::string("remap_qubits") + " contains negative values.");
    std::vector<int> sorted_v(v);
    std::sort(sorted_v.begin(), sorted_v.end());
    if (std::adjacent_find(sorted_v.begin(), sorted_v.end()) != sorted_v.end())
        throw std::invalid_argument(std::string("remap_qubits") + " contains duplicate values.");
    if (used.empty()) return *this;

    // No table reaches the largest number.
    const size_t bytes = used.back() == SIZE_MAX ? SIZE_MAX : Utils::bytes_of(used.back() + 1, sizeof(int));
    Utils::require_memory(bytes,
                          [&] { return fmt::format("QCircuit::remap: a table of qubits 0 to {}", used.back()); });
    // Starts as the identity and then replaces the used qubits. With 2 and 5 in use and v = {0,
    // 1}, the table is {0, 1, 0, 3, 4, 1}.
    std::vector<int> table(used.back() + 1);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int>(i);
    for (size_t k = 0; k < used.size(); ++k) table[used[k]] = v[k];
    OperationHandler::remap(operations, table, std::vector<int>{});
    renumber_marks_and_register(
        [&](size_t q) { return q < table.size() ? static_cast<size_t>(table[q]) : q; });
    return *this;
}

QCircuit& QCircuit::remap(std::initializer_list<int> v) { return remap(std::vector<int>(v)); }

// Each pair names its old number directly, so no sorted list is needed, and qubits the map does
// not name keep theirs.
QCircuit& QCircuit::remap(const std::map<size_t, size_t>& m) {
    OperationHandler::remap(operations, m, std::map<size_t, size_t>{});
    renumber_marks_and_register([&](size_t q) {
        const auto it = m.find(q);
        return it == m.end() ? q : it->second;
    });
    return *this;
}

void QCircuit::renumber_marks_and_register(const std::function<size_t(size_t)>& renumber) {
    for (auto& mark : control_marks)
        for (auto& q : mark.qubits) q = renumber(q);
    // The old list is moved out before the register is cleared, then added again under the new
    // numbers in the same order.
    std::vector<size_t> listed = std::move(qubit_register.qubits);
    qubit_register.clear_qubits();
    for (const size_t q : listed) qubit_register.add_qubit(renumber(q));
    // The cache must be rebuilt from the renumbered operations; the qubits added above keep their
    // places at the front.
    qubit_register.cache_valid = false;
    qubit_register.scanned_count = 0;
}

// ---- fusion ----

void QCircuit::fusion() {
    // The optimiser is reached through a function pointer, so this code has no link dependency on
    // it. A null pointer means none was supplied, and otherwise the circuit is passed by name for
    // the optimiser to work on.
    const auto fuse = fusion_hook().fuse_circuit;
    if (fuse == nullptr)
        throw std::runtime_error("QCircuit::fusion: gate fusion is not available (no fusion optimiser is linked)");
    fuse(*this);
}

}  // namespace Veltra3
