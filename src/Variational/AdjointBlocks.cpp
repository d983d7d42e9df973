#include "AdjointBlocks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <exception>

#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"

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
    size_t offset[1 << kBlockQubits];
    for (size_t j = 0; j < dim; ++j) {
        size_t o = 0;
        for (size_t s = 0; s < k; ++s)
            if ((j >> s) & 1U) o |= size_t{1} << bits[s];
        offset[j] = o;
    }
    for (size_t s = 0; s < k; ++s) op_mask |= size_t{1} << bits[s];
    amplitude x[1 << kBlockQubits];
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

std::vector<Block> make_blocks(const std::vector<QGate>& gates) {
    std::vector<Block> blocks;
    std::vector<char> taken(gates.size(), 0);
    std::vector<amplitude> matrix;
    for (size_t first = 0; first < gates.size(); ++first) {
        if (taken[first]) continue;
        taken[first] = 1;
        const QGate& head = gates[first];
        uint64_t block_mask = qubit_mask(head);
        if (static_cast<size_t>(std::popcount(block_mask)) > kBlockQubits || !gate_matrix(head, matrix)) {
            Block alone;
            alone.alone = true;
            alone.gate = head;
            alone.index = first;
            blocks.push_back(std::move(alone));
            continue;
        }
        std::vector<size_t> members{first};
        uint64_t blocked = 0;
        for (size_t i = first + 1; i < gates.size() && i <= first + kLookAhead; ++i) {
            if (taken[i]) continue;
            const uint64_t m = qubit_mask(gates[i]);
            if ((m & blocked) == 0 && static_cast<size_t>(std::popcount(block_mask | m)) <= kBlockQubits &&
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

SweepOp monomial_op(const std::vector<amplitude>& m, size_t d, const uint32_t* perm) {
    SweepOp op;
    op.kind = SweepOp::Monomial;
    op.dim = static_cast<uint32_t>(d);
    op.unit = true;
    for (size_t r = 0; r < d; ++r) {
        op.perm[r] = perm[r];
        const amplitude x = m[r * d + perm[r]];
        op.re[r] = x.real();
        op.im[r] = x.imag();
        op.unit = op.unit && x == amplitude(1.0);
    }
    return op;
}

SweepOp dense_op(const std::vector<amplitude>& m, const std::vector<size_t>& bits, size_t block_qubits) {
    SweepOp op;
    op.kind = SweepOp::Dense;
    op.dim = static_cast<uint32_t>(size_t{1} << bits.size());
    for (size_t s = 0; s < bits.size(); ++s) op.mask |= 1U << bits[s];
    for (uint32_t c = 0; c < op.dim; ++c)
        for (size_t s = 0; s < bits.size(); ++s)
            if ((c >> s) & 1U) op.offset[c] |= 1U << bits[s];
    for (size_t x = 0; x < m.size(); ++x) {
        op.re[x] = m[x].real();
        op.im[x] = m[x].imag();
    }
    for (uint32_t j = 0; j < (1U << block_qubits); ++j)
        if ((j & op.mask) == 0) op.bases[op.base_count++] = j;
    return op;
}

// Appends the inverse of the fixed gates `run` (circuit order) to `out`.
void add_inverse_run(const Block& block, const std::vector<const BlockOp*>& run, std::vector<SweepOp>& out) {
    if (run.empty()) return;
    const size_t d = size_t{1} << block.qubits.size();
    Block part;
    part.qubits = block.qubits;
    for (const BlockOp* op : run) part.ops.push_back(*op);
    const std::vector<amplitude> inverse = adjoint(block_matrix(part));
    uint32_t perm[kSweepLocal];
    // Multiplications per local amplitude: d for a monomial, d for the whole
    // run as one matrix, the gate's own dimension for each gate alone.
    if (monomial(inverse, d, perm)) {
        out.push_back(monomial_op(inverse, d, perm));
        return;
    }
    size_t separate = 0;
    for (const BlockOp* op : run) separate += size_t{1} << op->bits.size();
    if (run.size() == 1 || separate < d) {
        for (auto it = run.rbegin(); it != run.rend(); ++it) out.push_back(dense_op(adjoint((*it)->matrix), (*it)->bits, block.qubits.size()));
        return;
    }
    std::vector<size_t> all(block.qubits.size());
    for (size_t s = 0; s < all.size(); ++s) all[s] = s;
    out.push_back(dense_op(inverse, all, all.size()));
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
        add_inverse_run(block, run, sweep.ops);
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
        op.c = std::cos(inverse / 2);
        op.s = std::sin(inverse / 2);
        op.slot = sweep.slots++;
        sweep.owners.push_back(it->index);
        sweep.ops.push_back(op);
    }
    add_inverse_run(block, run, sweep.ops);
    return sweep;
}

}  // namespace Veltra3::detail
