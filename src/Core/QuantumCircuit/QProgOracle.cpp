// Folding a short list of one- and two-qubit gates into one gate.
#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <omp.h>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Utils/MemoryCheck.h"
#include "Utils/NameGenerator.h"

namespace Veltra3 {

namespace {

constexpr const char* more_than_two = "get_circuit_state not support circuits with more than two qubits";

int local_position(const std::unordered_map<int, int>& positions, size_t qubit) {
    const auto it = positions.find(static_cast<int>(qubit));
    if (it == positions.end())
        throw std::runtime_error("get_circuit_state: qubit " + std::to_string(qubit) +
                                 " of a gate is not in the qubit list");
    return it->second;
}

// One gate in local terms: its bit masks and its matrix over its qubits in
// ascending order (QGate::matrix(true)), which is also ascending local
// position because positions follow qubit order.
struct LocalGate {
    bool cnot = false;
    size_t first = 0;   // mask of the first qubit (the control of a CNOT)
    size_t second = 0;  // mask of the second qubit; 0 for a one-qubit gate
    Eigen::MatrixXcd u;
};

std::vector<LocalGate> localise(const std::vector<QGate>& gates, const std::unordered_map<int, int>& positions) {
    std::vector<LocalGate> out;
    out.reserve(gates.size());
    for (const QGate& gate : gates) {
        const std::vector<size_t> qubits = gate.qubits();
        if (qubits.empty() || qubits.size() > 2) throw std::runtime_error(more_than_two);
        LocalGate g;
        g.first = size_t{1} << local_position(positions, qubits[0]);
        if (qubits.size() == 2) g.second = size_t{1} << local_position(positions, qubits[1]);
        g.cnot = qubits.size() == 2 && gate.gate_type() == GateType::CNOT;
        if (!g.cnot) g.u = gate.matrix(true);
        out.push_back(std::move(g));
    }
    return out;
}

// The gates applied to `state` in list order; bit p of a basis index is
// local position p. Trusts its input (see localise).
void apply_gates(std::vector<std::complex<double>>& state, const std::vector<LocalGate>& gates) {
    std::vector<std::complex<double>> old;
    const size_t dim = state.size();
    for (const LocalGate& g : gates) {
        if (g.second == 0) {
            const size_t bit = g.first;
            for (size_t i = 0; i < dim; ++i) {
                if (i & bit) continue;
                const std::complex<double> a0 = state[i], a1 = state[i | bit];
                state[i] = g.u(0, 0) * a0 + g.u(0, 1) * a1;
                state[i | bit] = g.u(1, 0) * a0 + g.u(1, 1) * a1;
            }
            continue;
        }
        if (g.cnot) {
            for (size_t i = 0; i < dim; ++i)
                if ((i & g.first) && !(i & g.second)) std::swap(state[i], state[i | g.second]);
            continue;
        }
        const size_t lo = std::min(g.first, g.second), hi = std::max(g.first, g.second);
        old = state;
        for (size_t i = 0; i < dim; ++i) {
            const size_t base = i & ~(lo | hi);
            const auto r = static_cast<Eigen::Index>(((i & hi) ? 2 : 0) + ((i & lo) ? 1 : 0));
            state[i] = g.u(r, 0) * old[base] + g.u(r, 1) * old[base | lo] + g.u(r, 2) * old[base | hi] +
                       g.u(r, 3) * old[base | lo | hi];
        }
    }
}

}  // namespace

void QProg::get_circuit_state(std::vector<std::complex<double>>& state, const std::vector<QGate>& gates,
                              const std::vector<size_t>& qubits, std::unordered_map<int, int>& positions) const {
    if (static_cast<double>(state.size()) != std::pow(2.0, static_cast<double>(qubits.size())))
        throw std::runtime_error("init_state.size() != std::pow(2, qubits.size())");
    apply_gates(state, localise(gates, positions));
}

QGate QProg::generate_operation_oracle(std::vector<QGate>& gates, std::vector<size_t>& qubits) {
    const size_t k = qubits.size();
    if (k == 0 || k > 30)
        throw std::runtime_error("generate_operation_oracle: the qubit list holds " + std::to_string(k) +
                                 " qubits, 1 to 30 are possible");
    std::sort(qubits.begin(), qubits.end());
    if (std::adjacent_find(qubits.begin(), qubits.end()) != qubits.end()) {
        VELTRA_ERROR_LINE("the QOracle qubit_vector has duplicate members");
        throw std::invalid_argument("the QOracle qubit_vector has duplicate members");
    }
    std::unordered_map<int, int> positions;
    for (size_t p = 0; p < k; ++p) positions[static_cast<int>(qubits[p])] = static_cast<int>(p);
    // Every check happens here, on the caller's thread: nothing inside the
    // column loop below may throw.
    const std::vector<LocalGate> local = localise(gates, positions);

    const size_t m = size_t{1} << k;
    const size_t work = m * m * std::max<size_t>(gates.size(), 1);
    const int threads = work > (size_t{1} << 14) ? omp_get_max_threads() : 1;
    // The matrix, its copy in the gate, and a column per thread.
    Utils::require_memory(
        Utils::bytes_of(2 * m * m + static_cast<size_t>(threads) * m, sizeof(std::complex<double>)), [&] {
            return "generate_operation_oracle: the matrix of a gate on " + std::to_string(k) + " qubits";
        });
    Eigen::MatrixXcd matrix = Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(m));
    parallel_for(static_cast<long>(m), threads, [&](long c) {
        std::vector<std::complex<double>> column(m, 0.0);
        column[static_cast<size_t>(c)] = 1.0;
        apply_gates(column, local);
        for (size_t r = 0; r < m; ++r) matrix(static_cast<Eigen::Index>(r), c) = column[r];
    });

    if (k == 1) return unitary_to_u4_gate(qubits[0], Eigen::Matrix2cd(matrix));
    if (!matrix.isUnitary(1e-6)) throw std::invalid_argument("Non-unitary matrix for QOracle-gate.");
    return QOracle(qubits, matrix);
}

}  // namespace Veltra3
