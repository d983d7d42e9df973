#pragma once
// Algorithms over operation lists, written once for the circuit list
// (gate, circuit) and the program list (gate, circuit, Kraus node,
// measurement, program).
#include <algorithm>
#include <cstddef>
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
    // included).
    template <typename... Ts>
    static std::vector<QGate> gate_operations(const std::vector<std::variant<Ts...>>& list, bool only_two_qubit) {
        std::vector<QGate> out;
        out.reserve(list.size());
        append_gate_operations(list, out, only_two_qubit);
        return out;
    }

    template <typename... Ts>
    static void append_gate_operations(const std::vector<std::variant<Ts...>>& list, std::vector<QGate>& out,
                                       bool only_two_qubit) {
        for (const auto& element : list) {
            std::visit(
                [&](const auto& op) {
                    using T = std::decay_t<decltype(op)>;
                    if constexpr (std::is_same_v<T, QGate>) {
                        if (!only_two_qubit || op.qubits_num() == 2) out.push_back(op);
                    } else if constexpr (std::is_same_v<T, QCircuit> || std::is_same_v<T, QProg>) {
                        op.append_gate_operations(out, only_two_qubit);
                    }
                },
                element);
        }
    }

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
    template <typename... Ts>
    static std::vector<QProgOperation> expand_circuit(const std::vector<std::variant<Ts...>>& list,
                                                      std::map<std::string, int>& options) {
        std::vector<QProgOperation> out;
        out.reserve(list.size());
        expand_into(list, options, out);
        return out;
    }

    // expand_circuit, cut into layers of operations on disjoint qubits.
    template <typename... Ts>
    static std::vector<std::vector<QProgOperation>> layers_of_operation(const std::vector<std::variant<Ts...>>& list,
                                                                        std::map<std::string, int> options) {
        std::vector<QProgOperation> flat = expand_circuit(list, options);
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
            for (const size_t i : layer) ops.push_back(flat[i]);
            layers.push_back(std::move(ops));
        }
        return layers;
    }

    // Depth of a gate sequence: each gate sits one level above the highest
    // level reached so far on any of its qubits (controls and targets).
    static size_t depth_of(const std::vector<QGate>& gates) {
        if (gates.empty()) return 0;
        std::vector<std::vector<size_t>> qubit_lists;
        qubit_lists.reserve(gates.size());
        for (const auto& g : gates) qubit_lists.push_back(g.qubits());
        const Utils::QubitSlots<size_t> slots(qubit_lists);
        std::vector<size_t> level(slots.size(), 0);
        size_t depth = 0;
        for (const auto& qs : qubit_lists) {
            size_t c = 0;
            for (const size_t q : qs) c = std::max(c, level[slots(q)]);
            for (const size_t q : qs) level[slots(q)] = c + 1;
            depth = std::max(depth, c + 1);
        }
        return depth;
    }

    // Gate counts keyed by name with one "C" per control qubit ("CCX").
    static std::unordered_map<std::string, int> count_ops_of(const std::vector<QGate>& gates) {
        std::unordered_map<std::string, int> counts;
        for (const auto& g : gates) ++counts[std::string(g.control_qubits().size(), 'C') + g.name()];
        return counts;
    }

private:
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

    static const std::vector<int>& empty_of(const TableLookup&) {
        static const std::vector<int> none;
        return none;
    }
    static const std::map<size_t, size_t>& empty_of(const MapLookup&) {
        static const std::map<size_t, size_t> none;
        return none;
    }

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
        prog.qubit_register.qubits.clear();
        prog.qubit_register.size = 0;
        for (const size_t q : qs) prog.qubit_register.add_qubit(qubit.lenient(q));
        for (auto& b : prog.cbit_cache) b = cbit.lenient(b);
        std::vector<size_t> bits = std::move(prog.cbit_cache);
        prog.cbit_cache.clear();
        for (const size_t b : bits)
            if (std::find(prog.cbit_cache.begin(), prog.cbit_cache.end(), b) == prog.cbit_cache.end())
                prog.cbit_cache.push_back(b);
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
void OperationHandler::expand_into(const std::vector<std::variant<Ts...>>& list, std::map<std::string, int>& options,
                                   std::vector<QProgOperation>& out) {
    const auto all_entry = options.find("all");
    const bool all = all_entry != options.end() && all_entry->second != 0;
    auto choice_for = [&](const std::string& name) {
        const auto it = options.find(name);
        return it == options.end() ? 0 : it->second;
    };
    auto append_gates = [&](const auto& holder) {
        for (auto& g : holder.gate_operations(false)) out.emplace_back(std::move(g));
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
                        append_gates(op);
                    else
                        expand_into(op.operations, options, out);
                } else if constexpr (std::is_same_v<T, QProg>) {
                    if (op.type == NORMAL) {
                        const int choice = all ? 1 : choice_for(op.name);
                        if (choice == 0)
                            out.emplace_back(op);
                        else if (choice == 1)
                            append_gates(op);
                        else
                            expand_into(op.operations(), options, out);
                    } else if (op.type == QIF) {
                        const auto& conditions = op.branch_exps();
                        const std::vector<size_t> qubits = op.qubits();
                        for (size_t i = 0; i < conditions.size(); ++i) {
                            if (i == 0)
                                out.emplace_back(QProg::get_prog(QIF, qubits, conditions[i]));
                            else if (conditions[i].is_else)
                                out.emplace_back(QProg::get_prog(QELSE, qubits, CBitConditionExpression()));
                            else
                                out.emplace_back(QProg::get_prog(QELSEIF, qubits, conditions[i]));
                            const auto* body = std::get_if<QProg>(&op.operation_list.at(i));
                            if (body == nullptr) throw UnexpectedIndex{};
                            expand_into(body->operations(), options, out);
                        }
                        out.emplace_back(QProg::get_prog(QENDIF, qubits, CBitConditionExpression()));
                    }
                }
            },
            element);
    }
}

}  // namespace Veltra3
