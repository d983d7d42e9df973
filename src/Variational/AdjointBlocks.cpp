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

}  // namespace Veltra3::detail
