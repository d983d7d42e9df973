#include "AdjointBlocks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3::detail {

namespace {

// Gates further ahead than this are not considered for the open block.
constexpr size_t kLookAhead = 256;

uint64_t qubit_mask(const QGate& gate) {
    uint64_t mask = 0;
    for (size_t q : gate.qubits()) mask |= uint64_t{1} << q;
    return mask;
}

// The gate's full matrix (controls and dagger included, index bit s the s-th
// smallest qubit), row-major; false for a gate that has none or that repeats
// a qubit.
bool gate_matrix(const QGate& gate, std::vector<amplitude>& out) {
    const std::vector<size_t> qubits = gate.qubits();
    if (qubits.empty() || static_cast<size_t>(std::popcount(qubit_mask(gate))) != qubits.size()) return false;
    if (gate.gate_type() >= GateType::BARRIER) return false;
    try {
        const Eigen::MatrixXcd m = gate.matrix(true);
        const auto d = static_cast<size_t>(m.rows());
        if (d != (size_t{1} << qubits.size()) || static_cast<size_t>(m.cols()) != d) return false;
        out.resize(d * d);
        for (size_t r = 0; r < d; ++r)
            for (size_t c = 0; c < d; ++c)
                out[r * d + c] = m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Local bit of each qubit of `mask`, in the block on `qubits`.
std::vector<size_t> local_bits(uint64_t mask, const std::vector<size_t>& qubits) {
    std::vector<size_t> bits;
    for (size_t s = 0; s < qubits.size(); ++s)
        if ((mask >> qubits[s]) & 1U) bits.push_back(s);
    return bits;
}

inline amplitude mul(const amplitude& a, const amplitude& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// v := M v on local vectors of D amplitudes, M dense over the local `bits`
// (index bit s = bits[s]). Each row is summed left to right.
void apply_local(const std::vector<size_t>& bits, const amplitude* m, amplitude* v, size_t d) {
    const size_t k = bits.size();
    if (k == 1) {
        const size_t b = size_t{1} << bits[0];
        for (size_t j = 0; j < d; ++j) {
            if (j & b) continue;
            const amplitude x0 = v[j], x1 = v[j | b];
            v[j] = mul(m[0], x0) + mul(m[1], x1);
            v[j | b] = mul(m[2], x0) + mul(m[3], x1);
        }
        return;
    }
    const size_t dim = size_t{1} << k;
    size_t op_mask = 0;
    size_t offset[kSweepLocal];
    for (size_t j = 0; j < dim; ++j) {
        size_t o = 0;
        for (size_t s = 0; s < k; ++s)
            if ((j >> s) & 1U) o |= size_t{1} << bits[s];
        offset[j] = o;
    }
    for (size_t s = 0; s < k; ++s) op_mask |= size_t{1} << bits[s];
    amplitude x[kSweepLocal];
    for (size_t j = 0; j < d; ++j) {
        if (j & op_mask) continue;
        for (size_t c = 0; c < dim; ++c) x[c] = v[j | offset[c]];
        for (size_t r = 0; r < dim; ++r) {
            amplitude sum = mul(m[r * dim], x[0]);
            for (size_t c = 1; c < dim; ++c) sum += mul(m[r * dim + c], x[c]);
            v[j | offset[r]] = sum;
        }
    }
}

}  // namespace

std::vector<amplitude> adjoint(const std::vector<amplitude>& m) {
    const auto d = static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(m.size()))));
    std::vector<amplitude> out(m.size());
    for (size_t r = 0; r < d; ++r)
        for (size_t c = 0; c < d; ++c) out[c * d + r] = std::conj(m[r * d + c]);
    return out;
}

size_t block_bytes_bound(size_t qubits) {
    auto block = [](size_t bytes) { return Utils::heap_block(bytes); };
    // A block of its own with its qubit list (each list of a block or an op
    // grown by push_back to at most twice its length), its op in the op list,
    // its local bits and its matrix; the list of blocks grown likewise.
    size_t bytes = 2 * sizeof(Block) + block(2 * kSweepQubits * sizeof(size_t)) + 2 * sizeof(BlockOp);
    bytes = Utils::bytes_sum(bytes, block(Utils::bytes_of(std::min(qubits, kSweepQubits), sizeof(size_t))));
    if (qubits <= kSweepQubits) bytes = Utils::bytes_sum(bytes, block(sizeof(amplitude) << (2 * qubits)));
    return bytes;
}

std::vector<Block> make_blocks(const std::vector<QGate>& gates, size_t width) {
    std::vector<Block> blocks;
    std::vector<char> taken(gates.size(), 0);
    std::vector<amplitude> matrix;
    for (size_t first = 0; first < gates.size(); ++first) {
        if (taken[first]) continue;
        taken[first] = 1;
        const QGate& head = gates[first];
        uint64_t block_mask = qubit_mask(head);
        if (static_cast<size_t>(std::popcount(block_mask)) > width || !gate_matrix(head, matrix)) {
            Block alone;
            alone.alone = true;
            alone.index = first;
            blocks.push_back(std::move(alone));
            continue;
        }
        std::vector<size_t> members{first};
        uint64_t blocked = 0;
        for (size_t i = first + 1; i < gates.size() && i <= first + kLookAhead; ++i) {
            if (taken[i]) continue;
            const uint64_t m = qubit_mask(gates[i]);
            if ((m & blocked) == 0 && static_cast<size_t>(std::popcount(block_mask | m)) <= width &&
                gate_matrix(gates[i], matrix)) {
                taken[i] = 1;
                block_mask |= m;
                members.push_back(i);
            } else {
                blocked |= m;
            }
            if ((block_mask & ~blocked) == 0) break;
        }
        Block block;
        for (size_t q = 0; q < 64; ++q)
            if ((block_mask >> q) & 1U) block.qubits.push_back(q);
        for (size_t i : members) {
            BlockOp op;
            op.index = i;
            gate_matrix(gates[i], op.matrix);
            op.bits = local_bits(qubit_mask(gates[i]), block.qubits);
            block.ops.push_back(std::move(op));
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<amplitude> block_matrix(const Block& block) {
    const size_t d = size_t{1} << block.qubits.size();
    // Column c of the product is the product applied to basis vector c.
    std::vector<amplitude> columns(d * d, amplitude(0.0));
    for (size_t c = 0; c < d; ++c) {
        amplitude* v = columns.data() + c * d;
        v[c] = 1.0;
        for (const BlockOp& op : block.ops) apply_local(op.bits, op.matrix.data(), v, d);
    }
    std::vector<amplitude> out(d * d);
    for (size_t c = 0; c < d; ++c)
        for (size_t r = 0; r < d; ++r) out[r * d + c] = columns[c * d + r];
    return out;
}

namespace {

// Row r of a monomial matrix has its one nonzero entry in column perm[r].
bool monomial(const std::vector<amplitude>& m, size_t d, uint32_t* perm) {
    for (size_t r = 0; r < d; ++r) {
        size_t nonzero = 0;
        for (size_t c = 0; c < d; ++c)
            if (m[r * d + c] != amplitude(0.0)) {
                ++nonzero;
                perm[r] = static_cast<uint32_t>(c);
            }
        if (nonzero != 1) return false;
    }
    return true;
}

// v[r] := factor[r] v[perm[r]] over the whole block.
SweepOp monomial_op(size_t d, const uint32_t* perm, const amplitude* factor, std::vector<double>& entries) {
    SweepOp op;
    op.kind = SweepOp::Monomial;
    op.dim = static_cast<uint32_t>(d);
    op.unit = true;
    op.entry = entries.size();
    entries.resize(entries.size() + 2 * d);
    double* re = entries.data() + op.entry;
    for (size_t r = 0; r < d; ++r) {
        op.perm[r] = perm[r];
        re[r] = factor[r].real();
        re[d + r] = factor[r].imag();
        op.unit = op.unit && factor[r] == amplitude(1.0);
        // The step acts on bit b unless it keeps b, does the same whatever
        // b holds (its move and its factor), i.e. it is the identity on b.
        op.support |= static_cast<uint32_t>(r) ^ perm[r];
        for (uint32_t b = 1; b < d; b <<= 1)
            if (factor[r] != factor[r ^ b] || perm[r ^ b] != (perm[r] ^ b)) op.support |= b;
    }
    return op;
}

SweepOp dense_op(const std::vector<amplitude>& m, const std::vector<size_t>& bits, size_t block_qubits,
                 std::vector<double>& entries) {
    SweepOp op;
    op.kind = SweepOp::Dense;
    op.dim = static_cast<uint32_t>(size_t{1} << bits.size());
    for (size_t s = 0; s < bits.size(); ++s) op.mask |= 1U << bits[s];
    op.support = op.mask;
    for (uint32_t c = 0; c < op.dim; ++c)
        for (size_t s = 0; s < bits.size(); ++s)
            if ((c >> s) & 1U) op.offset[c] |= 1U << bits[s];
    op.entry = entries.size();
    entries.resize(entries.size() + 2 * m.size());
    double* re = entries.data() + op.entry;
    for (size_t x = 0; x < m.size(); ++x) {
        re[x] = m[x].real();
        re[m.size() + x] = m[x].imag();
    }
    for (uint32_t j = 0; j < (1U << block_qubits); ++j)
        if ((j & op.mask) == 0) op.bases[op.base_count++] = j;
    return op;
}

// Appends the inverse of the fixed gates `run` (circuit order) to the
// sweep: their inverses last to first, consecutive permutations-with-phases
// (CNOT, CZ, SWAP, X, phases, ...) composed into one step over the block,
// other gates as dense steps on their own bits. Composing costs d per gate
// where multiplying out the products of a wide block would cost d^2.
void add_inverse_run(const Block& block, const std::vector<const BlockOp*>& run, SweepBlock& sweep) {
    const size_t d = size_t{1} << block.qubits.size();
    // The composed step: v[r] := factor[r] v[perm[r]].
    uint32_t perm[kSweepLocal];
    amplitude factor[kSweepLocal];
    bool pending = false;
    auto reset = [&] {
        for (size_t r = 0; r < d; ++r) {
            perm[r] = static_cast<uint32_t>(r);
            factor[r] = 1.0;
        }
        pending = false;
    };
    auto flush = [&] {
        if (pending) sweep.ops.push_back(monomial_op(d, perm, factor, sweep.entries));
        reset();
    };
    reset();
    uint32_t gate_perm[kSweepLocal];
    for (auto it = run.rbegin(); it != run.rend(); ++it) {
        const BlockOp& op = **it;
        const std::vector<amplitude> inverse = adjoint(op.matrix);
        const size_t m = size_t{1} << op.bits.size();
        if (!monomial(inverse, m, gate_perm)) {
            flush();
            sweep.ops.push_back(dense_op(inverse, op.bits, block.qubits.size(), sweep.entries));
            continue;
        }
        // The gate's step on the block: row r reads its own bits as local
        // index g, takes column gate_perm[g] of the gate.
        uint32_t step_perm[kSweepLocal];
        amplitude step_factor[kSweepLocal];
        uint32_t mask = 0;
        for (size_t s = 0; s < op.bits.size(); ++s) mask |= 1U << op.bits[s];
        for (size_t r = 0; r < d; ++r) {
            uint32_t g = 0;
            for (size_t s = 0; s < op.bits.size(); ++s) g |= ((r >> op.bits[s]) & 1U) << s;
            uint32_t from = static_cast<uint32_t>(r) & ~mask;
            for (size_t s = 0; s < op.bits.size(); ++s) from |= ((gate_perm[g] >> s) & 1U) << op.bits[s];
            step_perm[r] = from;
            step_factor[r] = inverse[g * m + gate_perm[g]];
        }
        // The step after the composed one: v2[r] = f2[r] f1[p2[r]] v0[p1[p2[r]]].
        uint32_t next_perm[kSweepLocal];
        amplitude next_factor[kSweepLocal];
        for (size_t r = 0; r < d; ++r) {
            next_perm[r] = perm[step_perm[r]];
            next_factor[r] = step_factor[r] * factor[step_perm[r]];
        }
        for (size_t r = 0; r < d; ++r) {
            perm[r] = next_perm[r];
            factor[r] = next_factor[r];
        }
        pending = true;
    }
    flush();
}

bool same_pairs(const SweepOp& a, const SweepOp& b) {
    return a.kind == SweepOp::Rotation && b.kind == SweepOp::Rotation && a.target == b.target &&
           a.controls == b.controls;
}

// Moves each rotation back next to the previous rotation on the same pairs
// when only steps on other bits stand between them (steps on disjoint bits
// commute, and so leave every overlap unchanged), then marks neighbouring
// rotations on the same pairs to run in one visit.
void pair_rotations(std::vector<SweepOp>& ops) {
    for (size_t i = 1; i < ops.size(); ++i) {
        if (ops[i].kind != SweepOp::Rotation) continue;
        for (size_t j = i; j-- > 0;) {
            if (same_pairs(ops[j], ops[i])) {
                std::rotate(ops.begin() + static_cast<long>(j) + 1, ops.begin() + static_cast<long>(i),
                            ops.begin() + static_cast<long>(i) + 1);
                break;
            }
            if (ops[j].support & ops[i].support) break;
        }
    }
    for (size_t i = 0; i + 1 < ops.size(); ++i)
        if (same_pairs(ops[i], ops[i + 1])) {
            ops[i].paired = true;
            ++i;
        }
}

uint32_t local_bit(const std::vector<size_t>& qubits, size_t q) {
    return static_cast<uint32_t>(std::lower_bound(qubits.begin(), qubits.end(), q) - qubits.begin());
}

}  // namespace

SweepBlock make_sweep(const Block& block, const std::vector<QGate>& gates, const std::vector<int>& letters) {
    SweepBlock sweep;
    sweep.qubits = block.qubits;
    std::vector<const BlockOp*> run;  // fixed gates after the last trainable seen, circuit order
    for (auto it = block.ops.rbegin(); it != block.ops.rend(); ++it) {
        const int letter = letters[it->index];
        if (letter == 0) {
            run.insert(run.begin(), &*it);
            continue;
        }
        add_inverse_run(block, run, sweep);
        run.clear();
        const QGate& gate = gates[it->index];
        const double angle = gate.parameters().at(0);
        // The gate applies R_P(a), or R_P(-a) when daggered; the sweep
        // applies the inverse.
        const double inverse = gate.is_dagger() ? angle : -angle;
        SweepOp op;
        op.kind = SweepOp::Rotation;
        op.letter = letter;
        op.target = local_bit(block.qubits, gate.target_qubits().at(0));
        for (size_t q : gate.control_qubits()) op.controls |= 1U << local_bit(block.qubits, q);
        const uint32_t t = 1U << op.target;
        for (uint32_t a = 0; a < (1U << block.qubits.size()); ++a)
            if ((a & t) == 0 && (a & op.controls) == op.controls) op.bases[op.base_count++] = a;
        op.support = t | op.controls;
        op.c = std::cos(inverse / 2);
        op.s = std::sin(inverse / 2);
        op.slot = sweep.slots++;
        sweep.owners.push_back(it->index);
        sweep.ops.push_back(op);
    }
    add_inverse_run(block, run, sweep);
    pair_rotations(sweep.ops);
    return sweep;
}

}  // namespace Veltra3::detail
