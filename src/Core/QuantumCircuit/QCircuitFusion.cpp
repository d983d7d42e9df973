/*
 * Replaces neighbouring gates by single gates that carry their matrix product. A program is
 * flattened, then cut into runs of consecutive fusable gates; another operation ends a run, and
 * bodies of branch and loop programs are fused on their own. A run may go through a greedy
 * pre-pass for widths one and two, then through a cost-driven partition into blocks of at most
 * five qubits. Both turn merged gates into placeholders and drop them afterwards, so positions
 * stay fixed during a pass. Blocks are multiplied on local qubit numbers and then mapped back.
 * Static initialisation installs the entry points in the fusion hook.
 */
#include "Core/QuantumCircuit/QCircuitFusion.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <variant>

#include "Core/QuantumCircuit/FusionHook.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

namespace {

bool holds(const std::vector<size_t>& set, size_t q) { return std::find(set.begin(), set.end(), q) != set.end(); }

// Beside the flat copy (which flattening asks for itself), fusing takes a
// new operation list and a run of gates taken over from it: a slot of each
// per flat operation, at most the program's gates and other operations.
// The number of gates gate_operations(false) gives for `list`.
size_t gate_count(const std::vector<QProgOperation>& list) {
    // Circuits and nested programs are counted down to their single gates, because flattening will
    // give each of those its own slot.
    size_t count = 0;
    for (const auto& element : list) {
        if (std::holds_alternative<QGate>(element))
            ++count;
        else if (const auto* c = std::get_if<QCircuit>(&element))
            count += c->gate_count();
        else if (const auto* p = std::get_if<QProg>(&element))
            count += gate_count(p->operation_list);
    }
    return count;
}

// Has to run before the program is flattened, so that a program too large to fuse is refused while
// its list is still untouched.
void require_fusion(const QProg& program, const char* who) {
    const size_t count = Utils::bytes_sum(gate_count(program.operation_list), program.operation_list.size());
    OperationHandler::require_copy(Utils::bytes_of(count, sizeof(QProgOperation) + sizeof(QGate)), who, count,
                                   "operations to fuse");
}

// Gates whose kind has a unitary matrix take part in fusion; the others
// (placeholders, and projectors, whose products no U4 or ORACLE gate can
// carry) do not.
bool fusable(const QGate& gate) {
    // The range test leans on the numeric order of GateType: moving or inserting enumerators
    // changes which gates are fused.
    const int kind = static_cast<int>(gate.gate_type());
    return kind >= static_cast<int>(GateType::P0) && kind <= static_cast<int>(GateType::TOFFOLI) && kind != 14 &&
           !is_projector(gate.gate_type());
}

bool is_placeholder(const QGate& gate) { return gate.gate_type() == GateType::GATE_NOP; }

// Row-major entries of a dense matrix.
std::vector<std::complex<double>> row_major(const Eigen::MatrixXcd& m) {
    // Copied entry by entry because Eigen stores a MatrixXcd column by column, while the engine is
    // given its entries row by row.
    std::vector<std::complex<double>> out(static_cast<size_t>(m.size()));
    size_t i = 0;
    for (Eigen::Index r = 0; r < m.rows(); ++r)
        for (Eigen::Index c = 0; c < m.cols(); ++c) out[i++] = m(r, c);
    return out;
}

// The product G_last ... G_first of gates whose qubits are local numbers
// below k, as a 2^k x 2^k matrix (bit j of an index = local qubit j).
//
// The engine holds the matrix X row-major as a state of 2k qubits whose low
// k bits are the column index; in unitary mode a gate's matrix is
// transposed before use, so applying M to the local qubits makes X := X M.
// Starting from the identity and taking the gates last to first leaves the
// product with the later gate to the left.
Eigen::MatrixXcd block_product(const std::vector<QGate>& block, size_t k) {
    QStateCPU<double> engine;
    // 2k qubits hold the 4^k entries of the matrix, so a block of 10 qubits, the widest that
    // generate_operation1 lets through, needs 2^20 amplitudes.
    engine.init_matrix_state(2 * k, {});
    engine.is_calc_unitary(true);
    for (auto it = block.rbegin(); it != block.rend(); ++it) {
        std::vector<size_t> qubits = it->qubits();
        // The qubits go in ascending, so the matrix taken below must number its index bits in that
        // same order.
        std::sort(qubits.begin(), qubits.end());
        std::vector<std::complex<double>> m = row_major(it->matrix(true));
        engine.apply_gate(qubits, m, false);
    }
    const std::vector<std::complex<double>> x = engine.get_state_vector();
    const auto dim = static_cast<Eigen::Index>(size_t{1} << k);
    Eigen::MatrixXcd out(dim, dim);
    // Undoes the packing of the state: for k = 2, dim is 4 and entry (2, 1) is read from amplitude
    // 2 * 4 + 1 = 9.
    for (Eigen::Index r = 0; r < dim; ++r)
        for (Eigen::Index c = 0; c < dim; ++c) out(r, c) = x[static_cast<size_t>(r * dim + c)];
    return out;
}

}  // namespace

// Returns a reference into the list itself, so it is good only until an insertion or erasure moves
// the elements. A position past the end and an element that is not a gate end in the same
// exception.
template <typename Program>
QGate& gate_node_ref(Program& program, size_t position) {
    if (position < program.operation_list.size())
        if (auto* gate = std::get_if<QGate>(&program.operation_list[position])) return *gate;
    VELTRA_ERROR_LINE("get gate node ref error.");
    throw std::runtime_error("get gate node ref error.");
}

// ---- costs and the partition ------------------------------------------------

bool TCircuitFusion::exclude_escaped_qubits(std::vector<size_t>& open, const QGate& gate) const {
    // Returns false and leaves `open` alone when the gate lies wholly on open qubits. Otherwise
    // all its qubits are closed, since a gate further on could not be moved across this one on
    // them. With open = {0, 1}, a gate on {1, 2} returns true and leaves {0}.
    const std::vector<size_t> qubits = gate.qubits();
    if (std::all_of(qubits.begin(), qubits.end(), [&](size_t q) { return holds(open, q); })) return false;
    for (const size_t q : qubits) open.erase(std::remove(open.begin(), open.end(), q), open.end());
    return true;
}

// Keeps qubits in order of first appearance without repeats; the cost functions read only the size
// of the union.
void TCircuitFusion::add_optimize_qubits(std::vector<size_t>& qubit_union, const QGate& gate) const {
    for (const size_t q : gate.qubits())
        if (!holds(qubit_union, q)) qubit_union.push_back(q);
}

double TCircuitFusion::block_cost(size_t m) const {
    // cost_override[0] belongs to blocks of one qubit, and an entry of zero or less leaves the
    // built-in cost in force.
    if (m >= 1 && m <= cost_override.size() && cost_override[m - 1] > 0) return cost_override[m - 1];
    switch (m) {
        case 0:
        case 1:
        case 2: return 1.0;
        case 3: return 1.1;
        case 4: return 3.0;
        // With base_cost 1.8 a block of 5 qubits costs 1.8^3 = 5.832, a little more than three
        // single gates at 5.4.
        default: return std::pow(base_cost, static_cast<double>(m) - 2.0);
    }
}

double TCircuitFusion::distance_cost(const std::vector<QGate>& gates, int from, int to) const {
    if (from > to) return base_cost;
    std::vector<size_t> qubit_union;
    for (int g = from; g <= to; ++g) add_optimize_qubits(qubit_union, gates[static_cast<size_t>(g)]);
    return block_cost(qubit_union.size());
}

// Finds the cheapest split of the gates into contiguous blocks by dynamic programming: cost[i] is
// the least cost for gates 0 to i, and prev[i] is the first gate of the block that ends at i.
// Contiguous blocks keep the gate order, so no commutation check is needed. Returns false, with
// the gates unchanged, if no merge pays.
bool TCircuitFusion::aggreate(std::vector<QGate>& gates, std::vector<size_t>& qubits) {
    const size_t n = gates.size();
    if (n < 2) return false;
    std::vector<double> cost(n);
    std::vector<size_t> prev(n);
    cost[0] = base_cost;
    prev[0] = 0;
    bool changed = false;
    std::vector<size_t> qubit_union;
    for (size_t i = 1; i < n; ++i) {
        // The starting choice leaves gate i unmerged. An unmerged gate costs base_cost whatever
        // its width, so with 1.8 two gates cost 3.6 apart but 1.0 as one block on two qubits.
        prev[i] = i;
        cost[i] = cost[i - 1] + base_cost;
        // One backward sweep serves every block width: the union only grows
        // as the block reaches further back, its cost depends on the union
        // alone, and candidates of equal cost go to the one reaching furthest
        // back, as a sweep per width with the widest last would choose.
        qubit_union.clear();
        add_optimize_qubits(qubit_union, gates[i]);
        // A gate wider than five qubits on its own keeps the starting choice and can join no
        // block, as later sweeps that reach it break off too.
        if (qubit_union.size() > 5) continue;
        // Visits i - 1 down to 0; testing before decrementing keeps the unsigned counter from
        // wrapping.
        for (size_t e = i; e-- > 0;) {
            add_optimize_qubits(qubit_union, gates[e]);
            if (qubit_union.size() > 5) break;
            const double f = block_cost(qubit_union.size()) + (e == 0 ? 0.0 : cost[e - 1]);
            // Equality counts as a win. With base_cost 1.8, no overrides and gates on {0,1},
            // {2,3}, {4,5}, cost[1] is 3.0. Gate 2 then costs 3.0 + 1.8 alone, and the same 4.8 in
            // a block with gate 1, so gates 1 and 2 are merged.
            if (f <= cost[i]) {
                cost[i] = f;
                prev[i] = e;
                changed = true;
            }
        }
    }
    if (!changed) return false;
    // Walks the chosen blocks from the end. The index is signed because a block starting at gate 0
    // sets it to -1, which ends the loop.
    for (long idx = static_cast<long>(n) - 1; idx >= 0;) {
        const size_t d = prev[static_cast<size_t>(idx)];
        if (static_cast<long>(d) < idx) {
            std::vector<size_t> block;
            for (size_t g = d; g <= static_cast<size_t>(idx); ++g) block.push_back(g);
            // The vector keeps its length here, so the entries of prev for earlier gates still
            // point at the right places.
            append_fusion_gate(gates, static_cast<int>(idx), block, qubits);
        }
        idx = static_cast<long>(d) - 1;
    }
    return true;
}

// Puts the product of the block into slot `last` and turns the rest into placeholders. `last` must
// be the block's final index, so that the fused gate stands where the block ended.
void TCircuitFusion::append_fusion_gate(std::vector<QGate>& gates, int last, std::vector<size_t>& block,
                                        std::vector<size_t>& qubits) {
    std::vector<QGate> copies;
    copies.reserve(block.size());
    for (const size_t g : block) copies.push_back(gates[g]);
    // Built from copies before anything is marked, so an exception leaves the gates as they were.
    QGate fused = generate_operation1(copies, qubits);
    // The marking includes `last`, so it must come before the fused gate is stored, or that gate
    // would become a placeholder itself.
    for (const size_t g : block) gates[g].set_gate_type(GateType::GATE_NOP);
    gates[static_cast<size_t>(last)] = std::move(fused);
}

// ---- fused gates --------------------------------------------------------------

template <typename Program>
QGate TCircuitFusion::generate_fusion_gate(Program& program, std::vector<int>& positions, std::vector<size_t>& qubits) {
    // The positions may come in scan order; the product depends on the order of the gates, so they
    // are put back into program order. The program itself is only read.
    std::vector<int> ordered = positions;
    std::sort(ordered.begin(), ordered.end());
    std::vector<QGate> block;
    block.reserve(ordered.size());
    for (const int p : ordered) block.push_back(gate_node_ref(program, static_cast<size_t>(p)));
    return generate_operation1(block, qubits);
}

// Multiplies a block given in program order. Qubits are replaced by their rank among those used,
// which keeps the matrix at 2^k rows however large the indices are: for qubits 7 and 3, `used` is
// {3, 7}, so 3 becomes 0 and 7 becomes 1.
QGate TCircuitFusion::generate_operation1(std::vector<QGate>& block, std::vector<size_t>& qubits) {
    std::vector<size_t> used;
    for (const QGate& gate : block)
        for (const size_t q : gate.qubits()) used.push_back(q);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    const size_t k = used.size();
    // Guards the size of the matrix work: an empty block has nothing to multiply, and each further
    // qubit makes the matrix four times as large.
    if (k == 0 || k > 10)
        throw std::runtime_error("gate fusion: a block on " + std::to_string(k) + " qubits cannot be fused");
    // The rank comes from a binary search, valid because `used` is sorted and holds every qubit of
    // the block.
    auto local = [&](size_t q) { return static_cast<size_t>(std::lower_bound(used.begin(), used.end(), q) - used.begin()); };
    std::vector<QGate> renumbered;
    renumbered.reserve(block.size());
    for (const QGate& gate : block) {
        QGate g = gate;
        std::vector<size_t> targets = g.target_qubits(), controls = g.control_qubits();
        for (auto& q : targets) q = local(q);
        for (auto& q : controls) q = local(q);
        g.set_target_qubits(std::move(targets));
        g.set_control_qubits(std::move(controls));
        renumbered.push_back(std::move(g));
    }
    std::vector<size_t> local_list(k);
    for (size_t j = 0; j < k; ++j) local_list[j] = j;
    QGate fused = k < 3 ? generate_operation_internal(renumbered, local_list, qubits)
                        : generate_oracle_gate(renumbered, local_list, qubits);
    std::vector<size_t> targets = fused.target_qubits();
    // Turns local numbers back into program qubits; without this the fused gate would act on
    // qubits 0 to k - 1.
    for (auto& t : targets) t = used[t];
    fused.set_target_qubits(std::move(targets));
    return fused;
}

QGate TCircuitFusion::generate_operation_internal(const std::vector<QGate>& block, const std::vector<size_t>& local,
                                                  std::vector<size_t>&) {
    const Eigen::MatrixXcd x = block_product(block, local.size());
    // One qubit becomes a U4 gate on local qubit 0, two become an oracle with a 4 x 4 matrix. The
    // caller maps either one back to program qubits.
    if (local.size() == 1) return unitary_to_u4_gate(0, Eigen::Matrix2cd(x));
    return QOracle(local, x);
}

QGate TCircuitFusion::generate_oracle_gate(const std::vector<QGate>& block, const std::vector<size_t>& local,
                                           std::vector<size_t>&) {
    return QOracle(local, block_product(block, local.size()));
}

// ---- the pre-pass ---------------------------------------------------------------

template <typename Program>
void TCircuitFusion::generate_operation(Program& program, int& anchor, std::vector<int>& positions,
                                        std::vector<size_t>& qubits) {
    auto& list = program.operation_list;
    if (anchor < 0 || static_cast<size_t>(anchor) + 1 > list.size())
        throw std::out_of_range("Insert error : index out of range");
    QGate fused = generate_fusion_gate(program, positions, qubits);
    list.insert(list.begin() + anchor + 1, std::move(fused));
    // Positions behind the insertion point have moved up by one; skipping this would erase the
    // wrong elements.
    for (auto& p : positions)
        if (p > anchor) ++p;
    ++anchor;
    std::vector<int> descending = positions;
    // Erasing from the highest position down leaves the lower ones valid.
    std::sort(descending.rbegin(), descending.rend());
    for (const int p : descending) {
        list.erase(list.begin() + p);
        if (p <= anchor) --anchor;
    }
    program.invalidate_caches();
}

template <typename Program>
void TCircuitFusion::fusion_gate(Program& program, size_t n, std::vector<size_t>& qubits) {
    auto& list = program.operation_list;
    const auto length = static_cast<long>(list.size());
    // Gives null for placeholders and for elements that are not gates, and the scan steps over
    // null. The list should therefore hold gates alone, as fuse_run provides.
    auto gate_at = [&](long j) -> QGate* {
        auto* gate = std::get_if<QGate>(&list[static_cast<size_t>(j)]);
        return gate && !is_placeholder(*gate) ? gate : nullptr;
    };
    // One scan step: whether gate j joins, and whether the scan goes on.
    auto scan = [&](long j, std::vector<size_t>& open, std::vector<int>& positions) {
        const QGate* gate = gate_at(j);
        if (!gate) return true;
        // A controlled gate stops the scan outright, even when it shares no qubit with the anchor.
        if (!gate->control_qubits().empty()) return false;
        if (!fusable(*gate)) {
            exclude_escaped_qubits(open, *gate);  // a gate without a matrix is a wall
            return !open.empty();
        }
        // For an anchor on qubit 0, a neighbour on {0} joins. One on {0, 1} closes qubit 0, which
        // empties the open set and ends the scan in that direction.
        if (!exclude_escaped_qubits(open, *gate)) {
            positions.push_back(static_cast<int>(j));
            return true;
        }
        return !open.empty();
    };
    for (long i = length - 1; i >= 0; --i) {
        QGate* anchor = gate_at(i);
        if (!anchor || !anchor->control_qubits().empty() || anchor->qubits_num() != n || !fusable(*anchor)) continue;
        std::vector<size_t> open = anchor->qubits();
        std::vector<int> positions{static_cast<int>(i)};
        for (long j = i + 1; j < length && scan(j, open, positions);) ++j;
        std::reverse(positions.begin(), positions.end());
        // The backward scan starts with all the anchor's qubits open again, since a gate that
        // blocked a qubit after the anchor says nothing about those before it.
        open = anchor->qubits();
        for (long j = i - 1; j >= 0 && scan(j, open, positions);) --j;
        // An anchor without partners keeps its own gate type instead of becoming a general matrix
        // gate.
        if (positions.size() < 2) continue;
        // In place of erasing: the fused gate takes the anchor's position and
        // the merged gates stay behind as placeholders, so that positions do
        // not move during the pass.
        QGate fused = generate_fusion_gate(program, positions, qubits);
        for (const int p : positions) std::get<QGate>(list[static_cast<size_t>(p)]).set_gate_type(GateType::GATE_NOP);
        list[static_cast<size_t>(i)] = std::move(fused);
    }
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const QProgOperation& op) {
                                  const auto* gate = std::get_if<QGate>(&op);
                                  return gate && is_placeholder(*gate);
                              }),
               list.end());
    program.invalidate_caches();
}

// ---- whole programs and circuits -------------------------------------------------

void TCircuitFusion::fuse_run(std::vector<QGate>& run, std::vector<QProgOperation>& out, std::vector<size_t>& qubits,
                              bool pre_passes) {
    // Fuses the collected gates and moves the result to the end of `out`. The run is left empty,
    // ready for the next stretch of gates.
    if (run.empty()) return;
    if (pre_passes) {
        QProg part(size_t{0});
        part.operation_list.reserve(run.size());
        for (auto& gate : run) part.operation_list.emplace_back(std::move(gate));
        // Width one goes first, so that chains of single-qubit gates are already one gate when the
        // two-qubit anchors absorb them.
        fusion_gate(part, 1, qubits);
        fusion_gate(part, 2, qubits);
        run.clear();
        for (auto& op : part.operation_list) run.push_back(std::move(std::get<QGate>(op)));
    }
    aggreate(run, qubits);
    for (auto& gate : run)
        if (!is_placeholder(gate)) out.emplace_back(std::move(gate));
    run.clear();
}

void TCircuitFusion::fuse_operations(QProg& program, size_t qubits_num, bool pre_passes) {
    std::vector<size_t> qubits(qubits_num);
    for (size_t q = 0; q < qubits_num; ++q) qubits[q] = q;
    if (program.type != NORMAL) {
        // Branch and loop programs: each body on its own.
        for (auto& op : program.operation_list)
            if (auto* body = std::get_if<QProg>(&op)) fuse_operations(*body, qubits_num, pre_passes);
        program.invalidate_caches();
        return;
    }
    std::vector<QProgOperation> out;
    out.reserve(program.operation_list.size());
    std::vector<QGate> run;
    for (auto& op : program.operation_list) {
        if (auto* gate = std::get_if<QGate>(&op); gate && fusable(*gate)) {
            run.push_back(std::move(*gate));
            continue;
        }
        // The waiting gates must be written out before this operation, or they would end up behind
        // a measurement or loop that they precede.
        fuse_run(run, out, qubits, pre_passes);
        if (auto* sub = std::get_if<QProg>(&op)) fuse_operations(*sub, qubits_num, pre_passes);
        out.push_back(std::move(op));
    }
    // Gates after the last other operation are still waiting here and would be lost without this
    // call.
    fuse_run(run, out, qubits, pre_passes);
    program.operation_list = std::move(out);
    program.invalidate_caches();
}

void TCircuitFusion::fusion(QProg& program) {
    if (program.operation_list.empty()) return;
    require_fusion(program, "fusion");
    if (program.type == NORMAL) {
        // Only the list is replaced, so the program keeps its name and its other fields.
        program.operation_list = program.flatten_operations();
    } else {
        QProg flat = program.flatten();
        program.operation_list = std::move(flat.operation_list);
    }
    // The list was assigned directly, so the cached qubits have to be dropped before qubits_num()
    // is asked.
    program.invalidate_caches();
    const size_t n = program.qubits_num();
    // The pre-passes run for up to 17 qubits; wider programs go straight to the partition.
    fuse_operations(program, n, n < 18);
}

void TCircuitFusion::multi_bit_gate_fusion(QProg& program) {
    if (program.operation_list.empty()) return;
    require_fusion(program, "multi_bit_gate_fusion");
    program.operation_list = program.flatten().operation_list;
    program.invalidate_caches();
    // Unlike fusion(), this leaves out the pre-passes at every size and relies on the cost-driven
    // partition alone.
    fuse_operations(program, program.qubits_num(), false);
}

void TCircuitFusion::fusion(QCircuit& circuit) {
    QProg program(circuit);
    fusion(program);
    // The circuit is assigned only after fusion has succeeded, so an exception on the way leaves
    // it unchanged.
    circuit = program.to_circuit();
}

// The template bodies live in this source file, so other translation units can link only to the
// versions instantiated here.
template QGate& gate_node_ref<QProg>(QProg&, size_t);
template void TCircuitFusion::fusion_gate<QProg>(QProg&, size_t, std::vector<size_t>&);
template void TCircuitFusion::generate_operation<QProg>(QProg&, int&, std::vector<int>&, std::vector<size_t>&);
template QGate TCircuitFusion::generate_fusion_gate<QProg>(QProg&, std::vector<int>&, std::vector<size_t>&);

namespace {

void fuse_program(QProg& program) { TCircuitFusion(1.8).fusion(program); }
void fuse_circuit(QCircuit& circuit) { TCircuitFusion(1.8).fusion(circuit); }

// Circuits and programs reach the optimiser through the fusion hook.
const bool installed = [] {
    install_fusion_hook(FusionHook{fuse_program, fuse_circuit});
    return true;
}();

}  // namespace

}  // namespace Veltra3
