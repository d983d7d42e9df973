/*
 * Gathers the nodes of a program being compiled in a stack of blocks: adding methods append to the
 * innermost block, and closing a block either folds it into one circuit in the block around it or
 * drops it. Bit indices are checked against the register totals before a node is built from them.
 * Nodes are charged to a budget and announced to the memory check through a shared counter, which
 * counts nodes made, not nodes kept. Every start of a block needs one matching end.
 */
#include "Compiler/BuildQProg.h"

#include <array>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "Compiler/CompilerError.h"
#include "Utils/MemoryCheck.h"

namespace VeltraCompiler {

using Veltra3::GateType;
using Veltra3::QCircuit;
using Veltra3::QGate;

namespace {

// Matching is case-sensitive, so each accepted spelling is an entry of its own. The order matters
// too, because the reserved names are a prefix of this table. The array size has to equal the
// number of entries: a larger one would fill up with empty names, which the constructor would then
// register as supported.
constexpr std::array<std::string_view, 138> kSupportedGateNames = {
    "H",       "T",           "S",        "X",           "Y",       "Z",       "I",       "X1",    "Y1",
    "Z1",      "P",           "PHASE",    "RX",          "RY",      "RZ",      "U0",      "U1",    "U2",
    "U3",      "U4",          "CZ",       "CNOT",        "CX",      "SWAP",    "ISWAP",   "CP",    "CU",
    "RXX",     "RYY",         "RZZ",      "RZX",         "TOFFOLI", "CCX",     "SDG",     "SX",    "SXDG",
    "SXdg",    "sxdg",        "DCX",      "CS",          "cs",      "CSDG",    "CSdg",    "CCZ",   "ECR",
    "R",       "XXMinusYY",   "xx_minus_yy", "XXPlusYY", "xx_plus_yy", "r",   "ecr",     "ccz",   "csdg",
    "dcx",     "sx",          "sdg",      "h",           "t",       "s",       "x",       "y",     "z",
    "i",       "id",          "x1",       "y1",          "z1",      "p",       "phase",   "rx",    "ry",
    "rz",      "u0",          "u1",       "u2",          "u3",      "u4",      "cz",      "cnot",  "cx",
    "swap",    "iswap",       "cp",       "rxx",         "ryy",     "rzz",     "rzx",     "toffoli", "ccx",
    "cu",      "v",           "V",        "W",           "w",       "CH",      "ch",      "crx",   "cry",
    "crz",     "CRX",         "CRY",      "CRZ",         "CSWAP",   "cswap",   "CSX",     "csx",   "CU1",
    "cu1",     "CU3",         "cu3",      "cphase",      "CPHASE",  "CY",      "C3X",     "C3SQRTX", "cy",
    "c3x",     "c3sqrtx",     "C4X",      "c4x",         "RC3X",    "RCCX",    "rc3x",    "rccx",  "TDG",
    "Sdg",     "tdg",         "Tdg",      "RPhi",        "RPHI",    "BARRIER", "barrier", "CR",    "cr",
    "SQISWAP", "ECHO",        "IDLE",
};
// The prefix ends with "Tdg", the 129th entry, so the nine names from "RPhi" to "IDLE" are
// supported but not reserved. A name inserted before that point pushes "Tdg" out unless this
// number grows with it.
constexpr size_t kReservedCustomGateNames = 129;

const std::string kBlockError =
    "Error: \n\t<Code Pos> QProgNodeCollector\n\t<Note>Now shouldn't add QMeasure to QCircuit.\n";

}  // namespace

// The span views a table of static storage, so callers may keep it for the life of the process.
std::span<const std::string_view> QProgNodeCollector::supported_gate_names() { return kSupportedGateNames; }

std::span<const std::string_view> QProgNodeCollector::reserved_custom_gate_names() {
    return std::span<const std::string_view>(kSupportedGateNames).first(kReservedCustomGateNames);
}

// The delegated constructor runs to its end first, so the gate creators are prepared before the
// tree is stored.
QProgNodeCollector::QProgNodeCollector(std::shared_ptr<DebugCallTree> tree) : QProgNodeCollector() {
    m_debug_tree = std::move(tree);
}

// The block added here is the outermost one. The closing methods refuse to remove it, so
// m_blocks.back() is valid in every other method.
QProgNodeCollector::QProgNodeCollector() {
    for (const std::string_view name : kSupportedGateNames) m_supported_gates.emplace(name);
    m_blocks.emplace_back();
    prepare_create_gate_fun();
}

// Removes the newest node of the innermost block only. Its charge is not given back, so replacing
// a node costs budget twice.
void QProgNodeCollector::pop_nodes() {
    if (m_blocks.back().empty()) throw std::runtime_error("BuildQProg | QProgNodeCollector | pop_nodes | the block is empty");
    m_blocks.back().pop_back();
}

// The total itself is already out of range: with 3 qubits, indices 0 to 2 pass. The prefix opens
// the error message and tells which method refused.
void QProgNodeCollector::check_qubit(size_t qubit, const char* prefix) const {
    if (qubit >= m_qubit_total)
        throw RegisterIndexError(std::string(prefix) + "too little qubits is allocated", true, qubit, m_qubit_total);
}

void QProgNodeCollector::check_cbits(const std::vector<size_t>& cbits, const char* prefix) const {
    for (const size_t bit : cbits)
        if (bit >= m_cbit_total)
            throw RegisterIndexError(std::string(prefix) + "too little cbits is allocated", false, bit, m_cbit_total);
}

// Comparing by subtraction avoids an overflowing sum, and the first test keeps the subtraction
// from wrapping below zero. With a limit of 10 and 8 taken, a count of 2 passes (8 > 8 is false)
// and a count of 3 throws (8 > 7).
void QProgNodeCollector::check_budget(size_t count) const {
    if (count > m_node_limit || m_nodes_taken > m_node_limit - count)
        throw NodeBudgetExceeded("makes more than the " + std::to_string(m_node_limit) +
                                 " program nodes one compile may make");
}

// Asks whether the nodes would fit without charging them; take_nodes is what moves the counter.
void QProgNodeCollector::reserve_nodes(size_t count) const {
    check_budget(count);
    m_memory.check_nodes(m_nodes_taken, count, m_blocks.back());
}

// The counter moves last, so a refusal by the budget or the memory check leaves it as it was.
void QProgNodeCollector::take_nodes(size_t count) {
    check_budget(count);
    m_memory.before_nodes(m_nodes_taken, count, m_blocks.back());
    m_nodes_taken += count;
}

void QProgNodeCollector::start_add_block_qprog_nodes() { m_blocks.emplace_back(); }

// Nodes still in the block are destroyed with it and nothing reaches the enclosing block, so a
// caller that wants the body must take it out first.
void QProgNodeCollector::end_add_branch_body() {
    if (m_blocks.size() < 2)
        throw std::runtime_error("BuildQProg | QProgNodeCollector | end_add_branch_body | no block is open");
    m_blocks.pop_back();
}

// Controls are checked before anything changes, so a bad index leaves the block open. For an empty
// block the controls and the dagger are dropped along with it and no node is charged.
void QProgNodeCollector::end_add_block_qprog_nodes(const std::vector<size_t>& controls, bool dagger) {
    if (m_blocks.size() < 2)
        throw std::runtime_error("BuildQProg | QProgNodeCollector | end_add_block_qprog_nodes | no block is open");
    for (const size_t q : controls) check_qubit(q, "");
    // An empty block leaves no circuit: it would act on nothing, and its
    // written text (no lines) would not read back as a circuit.
    if (m_blocks.back().empty()) {
        m_blocks.pop_back();
        return;
    }
    std::vector<ProgNode>& block = m_blocks.back();
    // The whole block is checked before the first move, so a refused node, be it a measurement, a
    // branch or a loop, leaves the block intact.
    for (const ProgNode& node : block)
        if (!std::holds_alternative<QGate>(node) && !std::holds_alternative<QCircuit>(node))
            throw std::runtime_error(kBlockError);
    // The block is dropped once closed: its gates and circuits move over.
    m_memory.require(Utils::bytes_of(block.size(), sizeof(QCircuit::Element)));
    // One node for the circuit and one for each control, so two controls cost 3. They are charged
    // before the moves below, while a refusal can still leave the block untouched.
    const size_t made = 1 + controls.size();
    take_nodes(made);
    QCircuit circuit;
    circuit.operations.reserve(block.size());
    for (ProgNode& node : block) {
        if (auto* gate = std::get_if<QGate>(&node))
            circuit << std::move(*gate);
        else
            circuit << std::move(std::get<QCircuit>(node));
    }
    try {
        circuit.control_in_place(controls);
    } catch (...) {
        // A refused control leaves the block open as it was, its nodes
        // given back.
        m_nodes_taken -= made;
        // Operation i came from block node i, and the moved-from nodes kept their slots, so moving
        // back by index restores the original order.
        for (size_t i = 0; i < block.size(); ++i) {
            if (auto* gate = std::get_if<QGate>(&circuit.operations[i]))
                block[i] = std::move(*gate);
            else
                block[i] = std::move(std::get<QCircuit>(circuit.operations[i]));
        }
        throw;
    }
    if (dagger) circuit.dagger_in_place();
    // Popping first makes back() the enclosing block. The reference `block` dangles from here on,
    // while the circuit is a local and survives.
    m_blocks.pop_back();
    m_blocks.back().emplace_back(std::move(circuit));
}

void QProgNodeCollector::add_qgate(std::string name, std::vector<size_t> qubits, std::vector<double> params) {
    if (!is_supported(name))
        throw std::runtime_error("BuildQProg | QProgNodeCollector | add_qgate |" + CompilerParser::echoed(name) +
                                 " is not supported by QGate. exit.\n");
    // An index written -1 arrives as the all-ones value and is refused here
    // like any other qubit beyond the total.
    for (const size_t q : qubits) check_qubit(q, "");
    // A composite gate makes a few more nodes; they are taken once made.
    take_nodes(1);
    // The creator appends straight to the innermost block, so the growth in size tells how many
    // nodes it made. Growing from 5 to 8 means 3 made: one was charged beforehand and 2 are
    // charged afterwards.
    const size_t before = m_blocks.back().size();
    try {
        // A supported name without a creator makes at() throw, and that is rewrapped below like
        // any failure inside the creator, with its text appended.
        m_gate_creators.at(name)(qubits, params);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("BuildQProg | QProgNodeCollector | add_qgate | failed to create qgate") +
                                 e.what());
    }
    const size_t made = m_blocks.back().size() - before;
    if (made > 1) take_nodes(made - 1);
}

// The classical bit is checked first, so when both indices are out of range the error names that
// one.
void QProgNodeCollector::add_measure_literal(size_t qubit, size_t cbit) {
    check_cbits({cbit}, "add_measure_literal ");
    check_qubit(qubit, "add_measure_literal ");
    take_nodes(1);
    m_blocks.back().emplace_back(Veltra3::QMeasure(Veltra3::Qubit(qubit), Veltra3::CBit(cbit)));
}

void QProgNodeCollector::add_barrier_all_qbit() {
    // Over an empty register the barrier would order nothing, and no text
    // could write it back.
    if (m_qubit_total == 0) return;
    // A barrier is charged by its width: over 5 qubits it costs 5 nodes although one is appended.
    take_nodes(m_qubit_total);
    std::vector<size_t> qubits(m_qubit_total);
    for (size_t q = 0; q < m_qubit_total; ++q) qubits[q] = q;
    m_blocks.back().emplace_back(Veltra3::BARRIER(std::move(qubits)));
}

void QProgNodeCollector::add_barrier_literal(const std::vector<size_t>& qubits) {
    for (const size_t q : qubits) check_qubit(q, "");
    // An empty list still appends a barrier, so it is charged one node instead of none.
    take_nodes(qubits.empty() ? 1 : qubits.size());
    m_blocks.back().emplace_back(Veltra3::BARRIER(qubits));
}

void QProgNodeCollector::add_reset_literal(size_t) {
    const std::string warning =
        "Compiler | BuildQProg | QProgNodeCollector | add_reset_literal | Warrnig: The Reset operation will be ok in "
        "future.Now, it doesn't work.Exit.\n";
    std::cerr << warning;
    throw std::runtime_error(warning);
}

// Checks the bits listed by the node and by each of its branches; the bodies are not looked at
// here.
void QProgNodeCollector::add_qif_literal(Veltra3::QIFNode node) {
    check_cbits(node.cbits, "add_qif_literal ");
    size_t bits = node.cbits.size();
    for (const Veltra3::QIFNode& branch : node.branches) {
        check_cbits(branch.cbits, "add_qif_literal ");
        bits += branch.cbits.size();
    }
    // Tested ahead of the memory request so that a spent budget is reported as such; take_nodes
    // tests it again when it charges the node.
    check_budget(1);
    // A node with 2 bits and two branches with 1 and 0 bits asks for 3 records and 3 bits, yet
    // counts as a single node.
    m_memory.before_bytes(CompileMemory::record_bytes(1 + node.branches.size(), bits));
    take_nodes(1);
    m_blocks.back().emplace_back(std::make_shared<Veltra3::QIFNode>(std::move(node)));
}

void QProgNodeCollector::add_qwhile_literal(Veltra3::QWhileNode node) {
    check_cbits(node.cbits, "add_qwhile_literal ");
    check_budget(1);
    // The bit count has to be read before the node is moved from below.
    m_memory.before_bytes(CompileMemory::record_bytes(1, node.cbits.size()));
    take_nodes(1);
    m_blocks.back().emplace_back(std::make_shared<Veltra3::QWhileNode>(std::move(node)));
}

namespace {
// This table is separate from the supported names: "ORACLE" and "rphi" are found only here, "CX"
// only there. CRX, CRY and CRZ are given by number and so depend on the numbering of GateType.
const std::unordered_map<std::string, GateType> kGateTypes = {
    {"GATE_NOP", GateType::GATE_NOP}, {"GATE_UNDEFINED", GateType::GATE_UNDEFINED},
    {"P0", GateType::P0},             {"P1", GateType::P1},
    {"P00", GateType::P00},           {"P11", GateType::P11},
    {"I", GateType::I},               {"X", GateType::X},
    {"Y", GateType::Y},               {"Z", GateType::Z},
    {"X1", GateType::X1},             {"Y1", GateType::Y1},
    {"Z1", GateType::Z1},             {"H", GateType::H},
    {"T", GateType::T},               {"S", GateType::S},
    {"P", GateType::P},               {"RX", GateType::RX},
    {"RY", GateType::RY},             {"CRX", static_cast<GateType>(48)},
    {"CRY", static_cast<GateType>(49)}, {"CRZ", static_cast<GateType>(50)},
    {"RPHI", GateType::RPHI},         {"RPhi", GateType::RPHI},
    {"rphi", GateType::RPHI},         {"U1", GateType::U1},
    {"U2", GateType::U2},             {"U3", GateType::U3},
    {"U4", GateType::U4},             {"CU", GateType::CU},
    {"CNOT", GateType::CNOT},         {"CZ", GateType::CZ},
    {"CP", GateType::CP},             {"RXX", GateType::RXX},
    {"RYY", GateType::RYY},           {"RZZ", GateType::RZZ},
    {"RZX", GateType::RZX},           {"ISWAP", GateType::ISWAP},
    {"SQISWAP", GateType::SQISWAP},   {"SWAP", GateType::SWAP},
    {"ORACLE", GateType::ORACLE},     {"TOFFOLI", GateType::TOFFOLI},
    {"BARRIER", GateType::BARRIER},   {"IDLE", GateType::IDLE},
};
}  // namespace

// An unknown name and "GATE_NOP" itself give the same result, so callers cannot tell them apart by
// it.
GateType QProgNodeCollector::get_gate_type_by_name(std::string name) {
    const auto it = kGateTypes.find(name);
    return it == kGateTypes.end() ? GateType::GATE_NOP : it->second;
}

}  // namespace VeltraCompiler
