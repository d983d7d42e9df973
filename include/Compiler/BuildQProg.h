#pragma once
// The program builder of the TessarIR compiler: the node lists that the
// statement parser fills, the branch and loop records, and the table that
// turns gate names into gates.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Compiler/CompileMemory.h"
#include "Compiler/DebugCallTree.h"
#include "Core/QuantumCircuit/QProg.h"

namespace Veltra3 {

// One branch statement (kind 1, the QIF head) or one of its branches (kind 3
// QELSEIF, kind 2 QELSE). `cbits` keeps source order and repeats; it is empty
// for QELSE. Only the head uses `branches`, in source order.
struct QIFNode {
    int kind = 0;
    std::vector<size_t> cbits;
    std::vector<ProgNode> nodes;
    std::vector<QIFNode> branches;
};

// One loop statement: its condition bits and its body.
struct QWhileNode {
    std::vector<size_t> cbits;
    std::vector<ProgNode> nodes;
};

}  // namespace Veltra3

namespace VeltraCompiler {

using Veltra3::ProgNode;

// A compile would make more program nodes than its budget allows. The
// statement parser turns it into a positioned error naming the statement.
class NodeBudgetExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A qubit or classical bit at or beyond the total that QINIT or CREG set:
// what() is the builder's own text ("too little qubits is allocated", after
// the operation's prefix where it has one); the fields say which index, so
// that the statement parser can name it where the text wrote it.
class RegisterIndexError : public std::runtime_error {
public:
    RegisterIndexError(const std::string& what, bool is_qubit, size_t index, size_t total)
        : std::runtime_error(what), is_qubit(is_qubit), index(index), total(total) {}

    bool is_qubit;
    size_t index;
    size_t total;
};

// Appends the gates of one gate name, made from (qubits, params), to the
// builder's innermost open block.
using GateCreator = std::function<void(const std::vector<size_t>& qubits, const std::vector<double>& params)>;

// Collects a compiled program as node lists. `m_blocks.front()` is the top
// block; `m_blocks.back()` is the innermost open DAGGER/CONTROL block or
// branch or loop body, where every new node goes. Every qubit and classical
// bit handed in is checked against the totals set last by QINIT and CREG
// (RegisterIndexError).
//
// One budget bounds the memory a compile may take, whatever the text: every
// node appended counts against it, a gate, a measurement, a closed block, a
// branch or a loop record one each, a barrier and a control list one per
// qubit they name. The parser also charges each custom-gate call it expands.
// Work that would pass the budget fails with NodeBudgetExceeded before it is
// done. Within the budget, the same units are asked of the memory check a
// block ahead (m_memory): a compile that would not fit in the room there is
// fails with Utils::MemoryLimitError naming the line reached.
//
// The gate creators hold `this`, so a builder is neither copied nor moved.
class QProgNodeCollector {
public:
    // One register-wide statement over the largest register: about a
    // gigabyte of nodes, made (or refused) within about a second.
    static constexpr size_t kDefaultNodeBudget = size_t{1} << 20;

    explicit QProgNodeCollector(std::shared_ptr<DebugCallTree> tree);
    QProgNodeCollector();
    QProgNodeCollector(const QProgNodeCollector&) = delete;
    QProgNodeCollector& operator=(const QProgNodeCollector&) = delete;

    // The 138 names add_qgate accepts, in insertion order; the first 129 are
    // also the names a custom gate may not take.
    static std::span<const std::string_view> supported_gate_names();
    static std::span<const std::string_view> reserved_custom_gate_names();

    // The current block's node list.
    std::vector<ProgNode>& get_nodes() { return m_blocks.back(); }
    // Removes the current block's last node; std::runtime_error when empty.
    void pop_nodes();

    size_t get_qubits_size() const { return m_qubit_total; }
    void set_qbit_total(size_t total) { m_qubit_total = total; }
    size_t get_cbits_size() const { return m_cbit_total; }
    void set_cbit_total(size_t total) { m_cbit_total = total; }

    // Opens a nested block; it becomes the current one.
    void start_add_block_qprog_nodes();
    // Closes the current block into one circuit appended to the enclosing
    // block: controls first, then the dagger. Only gates and circuits may be
    // in it. Each control must be a declared qubit. An empty block is closed
    // without a circuit.
    void end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool dagger);
    // Closes the current block once its nodes were taken (the body of a
    // branch or loop record, which the parser moves out whole).
    void end_add_branch_body();
    size_t open_block_count() const { return m_blocks.size(); }

    bool is_supported(std::string name) const { return m_supported_gates.count(name) != 0; }
    // Checks the name and every qubit, then runs the name's creator; creator
    // failures are rethrown as "... failed to create qgate<reason>".
    void add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params);
    void add_measure_literal(size_t qubit, size_t cbit);
    // A barrier over every declared qubit; nothing when none is declared.
    void add_barrier_all_qbit();
    void add_barrier_literal(const std::vector<size_t>& qubits);
    // Always refuses: resets are not supported.
    [[noreturn]] void add_reset_literal(size_t qubit);
    // Appends the record, shared; every condition bit, the branches'
    // included, must be a declared classical bit.
    void add_qif_literal(Veltra3::QIFNode node);
    void add_qwhile_literal(Veltra3::QWhileNode node);

    // Fails unless `count` more units fit in the budget and in the memory
    // there is; takes nothing.
    void reserve_nodes(size_t count) const;
    // Takes `count` units of the budget, failing first if they do not fit.
    void take_nodes(size_t count);
    size_t nodes_taken() const { return m_nodes_taken; }

    // The GateType of a spelling; GATE_NOP for names it does not list.
    static Veltra3::GateType get_gate_type_by_name(std::string name);
    // (Re)fills m_gate_creators with the 136 creators.
    void prepare_create_gate_fun();

    std::deque<std::vector<ProgNode>> m_blocks;
    size_t m_qubit_total = 0;
    size_t m_cbit_total = 0;
    std::shared_ptr<DebugCallTree> m_debug_tree;
    std::unordered_map<std::string, GateCreator> m_gate_creators;
    std::set<std::string> m_supported_gates;
    // Units of the budget one compile may take; adjustable per builder.
    size_t m_node_limit = kDefaultNodeBudget;
    // The memory asked for so far, and the line it names.
    CompileMemory m_memory;

private:
    size_t m_nodes_taken = 0;

    void check_budget(size_t count) const;
    void check_qubit(size_t qubit, const char* operation) const;
    void check_cbits(const std::vector<size_t>& cbits, const char* operation) const;
};

}  // namespace VeltraCompiler
