#pragma once
// Algorithms over operation lists, written once for the circuit list
// (gate, circuit) and the program list (gate, circuit, Kraus node,
// measurement, program).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Utils/LayerUtils.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

// Raised where a branch or loop program holds something other than a
// program; catchable as std::bad_variant_access.
struct UnexpectedIndex : std::bad_variant_access {
    const char* what() const noexcept override { return "Unexpected index"; }
};

struct OperationHandler {
    // Every gate in order: circuits with their marks applied, programs of
    // every kind recursively; measurements and Kraus nodes give nothing.
    // With `only_two_qubit`, only gates on exactly two qubits (controls
    // included). The copies are first asked of the memory check
    // (Utils::MemoryLimitError when they do not fit).
    template <typename... Ts>
    static std::vector<QGate> gate_operations(const std::vector<std::variant<Ts...>>& list, bool only_two_qubit,
                                              const char* who = "OperationHandler::gate_operations") {
        const CopySize size = gate_copy_size(list, only_two_qubit, sizeof(QGate));
        require_copy(size.bytes, who, size.count, "gate copies");
        std::vector<QGate> out;
        out.reserve(size.count);
        collect_gates(list, out, only_two_qubit);
        return out;
    }

    // gate_operations appended to `out`, after the same check (which counts
    // the room `out` grows by).
    template <typename... Ts>
    static void append_gate_operations(const std::vector<std::variant<Ts...>>& list, std::vector<QGate>& out,
                                       bool only_two_qubit,
                                       const char* who = "OperationHandler::append_gate_operations") {
        reserve_for(out, gate_copy_size(list, only_two_qubit, 0), who);
        collect_gates(list, out, only_two_qubit);
    }

    // Visits the gates of gate_operations(list, false) in order, where they
    // are stored: top-level gates unmarked, circuits as
    // QCircuit::for_each_gate gives them, programs of every kind recursively.
    template <typename... Ts, typename Visit>
    static void for_each_gate(const std::vector<std::variant<Ts...>>& list, const Visit& visit) {
        for (const auto& element : list) {
            std::visit(
                [&](const auto& op) {
                    using T = std::decay_t<decltype(op)>;
                    if constexpr (std::is_same_v<T, QGate>) {
                        visit(QCircuit::MarkedGate{op, no_controls(), false});
                    } else if constexpr (std::is_same_v<T, QCircuit>) {
                        op.for_each_gate(visit);
                    } else if constexpr (std::is_same_v<T, QProg>) {
                        for_each_gate(op.operation_list, visit);
                    }
                },
                element);
        }
    }

    // ---- the bytes of copies, counted before they are made ----

    // A number of elements and the bytes they take: their slots in the list
    // that holds them and what they hold on the heap.
    struct CopySize {
        size_t count = 0;
        size_t bytes = 0;
        void add(size_t slot, size_t heap) {
            ++count;
            bytes = Utils::bytes_sum(bytes, Utils::bytes_sum(slot, heap));
        }
        void add(const CopySize& other) {
            count += other.count;
            bytes = Utils::bytes_sum(bytes, other.bytes);
        }
    };

    // The gates gate_operations(..., only_two_qubit) gives and the bytes of
    // their copies, each taking `slot` bytes in its list; read in place.
    template <typename... Ts>
    static CopySize gate_copy_size(const std::vector<std::variant<Ts...>>& list, bool only_two_qubit, size_t slot) {
        CopySize size;
        for_each_gate(list, [&](const QCircuit::MarkedGate& g) {
            if (!only_two_qubit || g.qubits_num() == 2) size.add(slot, heap_bytes(g));
        });
        return size;
    }
    static CopySize gate_copy_size(const QCircuit& circuit, bool only_two_qubit, size_t slot);

    // What a copy holds on the heap (its lists, name, matrices and
    // everything it contains, but not its own size, which the list or object
    // holding it provides), as the heap's blocks of the lists' lengths, which
    // copies take as their capacities.
    static size_t heap_bytes(const QGate& gate);
    // Of the gate MarkedGate::copy() makes.
    static size_t heap_bytes(const QCircuit::MarkedGate& gate);
    static size_t heap_bytes(const QMeasure& measure);
    static size_t heap_bytes(const Karus& kraus);
    static size_t heap_bytes(const QCircuit& circuit);
    static size_t heap_bytes(const QProg& prog);
    // A program's heap beside its operation list: name, register, bit
    // cache and conditions.
    static size_t own_heap_bytes(const QProg& prog);
    template <typename... Ts>
    static size_t heap_bytes(const std::variant<Ts...>& element) {
        return std::visit([](const auto& op) { return heap_bytes(op); }, element);
    }
    // Asks for `heap` (the heap of `heap.count` more elements) and, when
    // `out` must grow, its new buffer, grown as push_back grows it; then
    // reserves that room.
    template <typename T>
    static void reserve_for(std::vector<T>& out, const CopySize& heap, const char* who) {
        const size_t needed = out.size() + heap.count;
        size_t bytes = heap.bytes;
        size_t capacity = out.capacity();
        if (needed > capacity) {
            capacity = std::max(needed, 2 * capacity);
            bytes = Utils::bytes_sum(bytes, Utils::bytes_of(capacity, sizeof(T)));
        }
        require_copy(bytes, who, heap.count, "gate copies");
        out.reserve(capacity);
    }

    // Utils::require_memory(bytes, "<who>: <count> <things>").
    static void require_copy(size_t bytes, const char* who, size_t count, const char* things);
    // The same with the count taken only for a refusal.
    static void require_copy(size_t bytes, const char* who, const std::function<size_t()>& count,
                             const char* things);

    // Gate counts and depth of gate_operations(only_two_qubit), read in place.
    static std::unordered_map<std::string, int> count_ops_of(const QCircuit& circuit, bool only_two_qubit);
    static std::unordered_map<std::string, int> count_ops_of(const QProg& prog, bool only_two_qubit);
    static size_t depth_of(const QCircuit& circuit, bool only_two_qubit);
    static size_t depth_of(const QProg& prog, bool only_two_qubit);

    // Table form: qubit q becomes qubit_table.at(q) and classical bit b
    // becomes cbit_table.at(b), in gates (targets, then controls), Kraus
    // nodes and measurements, recursively through circuits (with an empty
    // bit table) and programs. A number beyond a table throws
    // std::out_of_range; elements visited before stay renumbered, and a
    // measurement is only changed when both of its lookups succeed.
    // Entries are non-negative (callers check).
    template <typename... Ts>
    static void remap(std::vector<std::variant<Ts...>>& list, const std::vector<int>& qubit_table,
                      const std::vector<int>& cbit_table) {
        renumber(list, TableLookup{qubit_table}, TableLookup{cbit_table});
    }

    // Map form: numbers the maps hold become their values, others stay.
    template <typename... Ts>
    static void remap(std::vector<std::variant<Ts...>>& list, const std::map<size_t, size_t>& qubit_map,
                      const std::map<size_t, size_t>& cbit_map) {
        renumber(list, MapLookup{qubit_map}, MapLookup{cbit_map});
    }

    // Renumbers a whole program: its operations as above, and its register,
    // classical-bit cache and branch or loop conditions, so that its
    // queries describe the new numbers. Sub-programs are treated alike.
    static void remap_program(QProg& prog, const std::vector<int>& qubit_table, const std::vector<int>& cbit_table) {
        renumber(prog.operation_list, TableLookup{qubit_table}, TableLookup{cbit_table});
        renumber_program_state(prog, TableLookup{qubit_table}, TableLookup{cbit_table});
    }
    static void remap_program(QProg& prog, const std::map<size_t, size_t>& qubit_map,
                              const std::map<size_t, size_t>& cbit_map) {
        renumber(prog.operation_list, MapLookup{qubit_map}, MapLookup{cbit_map});
        renumber_program_state(prog, MapLookup{qubit_map}, MapLookup{cbit_map});
    }

    // Flattens nested circuits and programs under `options`: "all" != 0
    // replaces every circuit and plain program by its gates; otherwise an
    // element named in the options is kept whole (0), replaced by its gates
    // (1) or opened by one level (other values), and unnamed ones are kept
    // whole. A branch program becomes its markers (QIF, QELSEIF/QELSE,
    // QENDIF) around its flattened bodies. Kraus nodes and loop programs
    // are dropped.
    // The output is first asked of the memory check; the transient copies of
    // branch bodies (QProg::operations()) ask for themselves.
    template <typename... Ts>
    static std::vector<QProgOperation> expand_circuit(const std::vector<std::variant<Ts...>>& list,
                                                      std::map<std::string, int>& options) {
        CopySize size;
        expand_size(list, options, size);
        require_copy(size.bytes, "OperationHandler::expand_circuit", size.count, "operations");
        std::vector<QProgOperation> out;
        out.reserve(size.count);
        expand_into(list, options, out);
        return out;
    }

    // expand_circuit, cut into layers of operations on disjoint qubits. The
    // layers take the expanded operations over.
    template <typename... Ts>
    static std::vector<std::vector<QProgOperation>> layers_of_operation(const std::vector<std::variant<Ts...>>& list,
                                                                        std::map<std::string, int> options) {
        std::vector<QProgOperation> flat = expand_circuit(list, options);
        require_layers(flat);
        std::vector<std::vector<size_t>> qubit_lists;
        qubit_lists.reserve(flat.size());
        for (const auto& element : flat) {
            qubit_lists.push_back(std::visit(
                [](const auto& op) -> std::vector<size_t> {
                    using T = std::decay_t<decltype(op)>;
                    if constexpr (std::is_same_v<T, QGate> || std::is_same_v<T, QCircuit>) {
                        std::vector<size_t> qs = op.qubits();
                        const std::vector<size_t> cs = op.control_qubits();
                        qs.insert(qs.end(), cs.begin(), cs.end());
                        return qs;
                    } else {
                        return op.qubits();
                    }
                },
                element));
        }
        std::vector<std::vector<QProgOperation>> layers;
        for (const auto& layer : Utils::seperate_into_different_layers(qubit_lists)) {
            std::vector<QProgOperation> ops;
            ops.reserve(layer.size());
            for (const size_t i : layer) ops.push_back(std::move(flat[i]));
            layers.push_back(std::move(ops));
        }
        return layers;
    }

private:
    // Empty lists made at load (none is in the making while a thread forks).
    static inline const std::vector<size_t> kNoControls{};
    static inline const std::vector<int> kNoTable{};
    static inline const std::map<size_t, size_t> kNoMap{};

    static const std::vector<size_t>& no_controls() { return kNoControls; }

    // gate_operations without the check, for callers that asked first,
    // appended to a list of gates or of program elements.
    template <typename Out, typename... Ts>
    static void collect_gates(const std::vector<std::variant<Ts...>>& list, std::vector<Out>& out,
                              bool only_two_qubit) {
        for_each_gate(list, [&](const QCircuit::MarkedGate& g) {
            if (!only_two_qubit || g.qubits_num() == 2) out.emplace_back(g.copy());
        });
    }

    // A marker of expand_into: QProg::get_prog without the room a fresh
    // program reserves, which a marker never uses.
    static QProg marker(QProgType type, const std::vector<size_t>& qubits, CBitConditionExpression condition) {
        QProg p = QProg::get_prog(type, qubits, std::move(condition));
        p.operation_list.shrink_to_fit();
        return p;
    }

    // The bytes expand_into adds for `list`, counted in place.
    template <typename... Ts>
    static void expand_size(const std::vector<std::variant<Ts...>>& list, const std::map<std::string, int>& options,
                            CopySize& size);
    // The same for the list prog.operations() would give.
    static void expand_operations_size(const QProg& prog, const std::map<std::string, int>& options,
                                       CopySize& size);
    // The same for a branch program: its markers and flattened bodies.
    static void expand_branch_size(const QProg& branch, const std::map<std::string, int>& options,
                                   CopySize& size);
    // What layers_of_operation takes beside the expanded operations.
    static void require_layers(const std::vector<QProgOperation>& flat);

    struct TableLookup {
        const std::vector<int>& table;
        size_t operator()(size_t q) const { return static_cast<size_t>(table.at(q)); }
        // Caches, marks and conditions follow where the table reaches.
        size_t lenient(size_t q) const { return q < table.size() ? static_cast<size_t>(table[q]) : q; }
        bool empty() const { return table.empty(); }
    };
    struct MapLookup {
        const std::map<size_t, size_t>& map;
        size_t operator()(size_t q) const {
            const auto it = map.find(q);
            return it == map.end() ? q : it->second;
        }
        size_t lenient(size_t q) const { return (*this)(q); }
        bool empty() const { return map.empty(); }
    };

    static void renumber_list(std::vector<size_t>& list, const auto& lookup) {
        for (auto& q : list) q = lookup(q);
    }

    template <typename Q, typename C, typename... Ts>
    static void renumber(std::vector<std::variant<Ts...>>& list, const Q& qubit, const C& cbit) {
        for (auto& element : list) {
            std::visit(
                [&](auto& op) {
                    using T = std::decay_t<decltype(op)>;
                    if constexpr (std::is_same_v<T, QGate>) {
                        renumber_gate(op, qubit);
                    } else if constexpr (std::is_same_v<T, QCircuit>) {
                        renumber(op.operations, qubit, C{empty_of(cbit)});
                        op.renumber_marks_and_register([&](size_t q) { return qubit.lenient(q); });
                    } else if constexpr (std::is_same_v<T, Karus>) {
                        std::vector<size_t> qubits = op.qubits();
                        renumber_list(qubits, qubit);
                        op.renumber_qubits(std::move(qubits));
                    } else if constexpr (std::is_same_v<T, QMeasure>) {
                        const size_t q = qubit(op.m_qubit);
                        const size_t b = cbit(op.m_cbit.index);
                        op.m_qubit = q;
                        op.m_cbit.index = b;
                    } else if constexpr (std::is_same_v<T, QProg>) {
                        renumber(op.operation_list, qubit, cbit);
                        renumber_program_state(op, qubit, cbit);
                    }
                },
                element);
        }
    }

    static const std::vector<int>& empty_of(const TableLookup&) { return kNoTable; }
    static const std::map<size_t, size_t>& empty_of(const MapLookup&) { return kNoMap; }

    static void renumber_gate(QGate& gate, const auto& qubit) {
        std::vector<size_t> targets = gate.target_qubits();
        renumber_list(targets, qubit);
        gate.set_target_qubits(std::move(targets));
        std::vector<size_t> controls = gate.control_qubits();
        if (controls.empty()) return;
        renumber_list(controls, qubit);
        gate.set_control_qubits(std::move(controls));
    }

    // A renumbered sub-program's register, bit cache and conditions follow
    // its operations, so that its queries describe the new numbers.
    static void renumber_program_state(QProg& prog, const auto& qubit, const auto& cbit) {
        std::vector<size_t> qs = prog.qubit_register.qubits;
        prog.qubit_register.clear_qubits();
        for (const size_t q : qs) prog.qubit_register.add_qubit(qubit.lenient(q));
        std::vector<size_t>& cached = prog.cbit_cache.bits;
        for (auto& b : cached) b = cbit.lenient(b);
        std::vector<size_t> bits = std::move(cached);
        cached.clear();
        for (const size_t b : bits)
            if (std::find(cached.begin(), cached.end(), b) == cached.end()) cached.push_back(b);
        auto renumber_condition = [&](CBitConditionExpression& c) {
            if (c.is_else) return;
            std::vector<size_t> bits_of = c.cbits;
            for (auto& b : bits_of) b = cbit.lenient(b);
            c = CBitConditionExpression(std::move(bits_of));
        };
        if (prog.branch_data) {
            for (auto& c : prog.branch_data->conditions) renumber_condition(c);
            if (prog.branch_data->condition_hashes) {
                prog.branch_data->condition_hashes->clear();
                for (const auto& c : prog.branch_data->conditions) prog.branch_data->condition_hashes->insert(c.hash);
            }
        }
        if (prog.loop_condition) renumber_condition(*prog.loop_condition);
        prog.invalidate_caches();
    }

    template <typename... Ts>
    static void expand_into(const std::vector<std::variant<Ts...>>& list, std::map<std::string, int>& options,
                            std::vector<QProgOperation>& out);
};

template <typename... Ts>
void OperationHandler::expand_size(const std::vector<std::variant<Ts...>>& list,
                                   const std::map<std::string, int>& options, CopySize& size) {
    const auto all_entry = options.find("all");
    const bool all = all_entry != options.end() && all_entry->second != 0;
    auto choice_for = [&](const std::string& name) {
        const auto it = options.find(name);
        return it == options.end() ? 0 : it->second;
    };
    constexpr size_t slot = sizeof(QProgOperation);
    for (const auto& element : list) {
        std::visit(
            [&](const auto& op) {
                using T = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<T, QGate> || std::is_same_v<T, QMeasure>) {
                    size.add(slot, heap_bytes(op));
                } else if constexpr (std::is_same_v<T, QCircuit>) {
                    const int choice = all ? 1 : choice_for(op.name);
                    if (choice == 0)
                        size.add(slot, heap_bytes(op));
                    else if (choice == 1)
                        size.add(gate_copy_size(op, false, slot));
                    else
                        expand_size(op.operations, options, size);
                } else if constexpr (std::is_same_v<T, QProg>) {
                    if (op.type == NORMAL) {
                        const int choice = all ? 1 : choice_for(op.name);
                        if (choice == 0)
                            size.add(slot, heap_bytes(op));
                        else if (choice == 1)
                            size.add(gate_copy_size(op.operation_list, false, slot));
                        else
                            expand_operations_size(op, options, size);
                    } else if (op.type == QIF) {
                        expand_branch_size(op, options, size);
                    }
                }
            },
            element);
    }
}

template <typename... Ts>
void OperationHandler::expand_into(const std::vector<std::variant<Ts...>>& list, std::map<std::string, int>& options,
                                   std::vector<QProgOperation>& out) {
    const auto all_entry = options.find("all");
    const bool all = all_entry != options.end() && all_entry->second != 0;
    auto choice_for = [&](const std::string& name) {
        const auto it = options.find(name);
        return it == options.end() ? 0 : it->second;
    };
    for (const auto& element : list) {
        std::visit(
            [&](const auto& op) {
                using T = std::decay_t<decltype(op)>;
                if constexpr (std::is_same_v<T, QGate> || std::is_same_v<T, QMeasure>) {
                    out.emplace_back(op);
                } else if constexpr (std::is_same_v<T, QCircuit>) {
                    const int choice = all ? 1 : choice_for(op.name);
                    if (choice == 0)
                        out.emplace_back(op);
                    else if (choice == 1)
                        op.collect_gates(out, false);  // asked for and reserved with the whole output
                    else
                        expand_into(op.operations, options, out);
                } else if constexpr (std::is_same_v<T, QProg>) {
                    if (op.type == NORMAL) {
                        const int choice = all ? 1 : choice_for(op.name);
                        if (choice == 0)
                            out.emplace_back(op);
                        else if (choice == 1)
                            collect_gates(op.operation_list, out, false);
                        else
                            expand_into(op.operations(), options, out);
                    } else if (op.type == QIF) {
                        const auto& conditions = op.branch_exps();
                        const std::vector<size_t> qubits = op.qubits();
                        for (size_t i = 0; i < conditions.size(); ++i) {
                            if (i == 0)
                                out.emplace_back(marker(QIF, qubits, conditions[i]));
                            else if (conditions[i].is_else)
                                out.emplace_back(marker(QELSE, qubits, CBitConditionExpression()));
                            else
                                out.emplace_back(marker(QELSEIF, qubits, conditions[i]));
                            const auto* body = std::get_if<QProg>(&op.operation_list.at(i));
                            if (body == nullptr) throw UnexpectedIndex{};
                            expand_into(body->operations(), options, out);
                        }
                        out.emplace_back(marker(QENDIF, qubits, CBitConditionExpression()));
                    }
                }
            },
            element);
    }
}

}  // namespace Veltra3
