#pragma once
// Graph builders and unitary comparisons shared by the optimisation tests.
#include <cstddef>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "../../Core/QuantumCircuit/CircuitTestHelpers.h"
#include "../DagTestHelpers.h"
#include "Transpiler/DAGQCircuit.h"
#include "Transpiler/TranspilationParameter.h"
#include "Utils/NumberUtils.h"

namespace veltra_test {

// A graph of `gates` in order whose edges were never built.
inline Veltra3::DAGQCircuit graph_without_edges(const std::vector<Veltra3::QGate>& gates) {
    Veltra3::DAGQCircuit dag;
    for (const auto& g : gates) dag.append(g);
    return dag;
}

// A graph of `gates` in order, built when `edges` is set.
inline Veltra3::DAGQCircuit graph_of(const std::vector<Veltra3::QGate>& gates, bool edges) {
    return edges ? graph_of(gates) : graph_without_edges(gates);
}

// Settings of a run without topology or basis at `level`.
inline Veltra3::TranspilationParameter level_parameter(int level) {
    return Veltra3::TranspilationParameter({}, "", "", "default", "", "", "", level, {});
}

// Phase-blind distance of the unitaries of two gate sequences on n qubits,
// each built from the textbook matrices by dense embedding.
inline double unitary_distance(const std::vector<Veltra3::QGate>& a, const std::vector<Veltra3::QGate>& b,
                               size_t n) {
    return Utils::matrix_distance_squared(sequence_unitary(a, n), sequence_unitary(b, n));
}

// The node indices of the graph in list order.
inline std::vector<size_t> node_indices(const Veltra3::DAGQCircuit& dag) {
    std::vector<size_t> out;
    for (const auto& n : dag.node_list) out.push_back(n.index);
    return out;
}

// 0, 1, ..., n - 1: the node indices of a graph renumbered in list order.
inline std::vector<size_t> first_indices(size_t n) {
    std::vector<size_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

// A random circuit of one- and two-qubit gates on n qubits, with some
// repeated two-qubit gates so that cancellations and blocks occur.
inline std::vector<Veltra3::QGate> random_gates(size_t n, size_t count, unsigned seed) {
    using namespace Veltra3;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> qubit(0, n - 1);
    std::uniform_int_distribution<int> pick(0, 17);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<QGate> gates;
    while (gates.size() < count) {
        const size_t a = qubit(rng);
        size_t b = qubit(rng);
        while (b == a) b = qubit(rng);
        switch (pick(rng)) {
            case 0: gates.push_back(H(a)); break;
            case 1: gates.push_back(X(a)); break;
            case 2: gates.push_back(S(a).dagger()); break;
            case 3: gates.push_back(T(a)); break;
            case 4: gates.push_back(RX(a, angle(rng))); break;
            case 5: gates.push_back(RY(a, angle(rng)).dagger()); break;
            case 6: gates.push_back(RZ(a, angle(rng))); break;
            case 7: gates.push_back(U3(a, angle(rng), angle(rng), angle(rng))); break;
            case 8: gates.push_back(Y(a)); break;
            case 9: gates.push_back(CNOT(a, b)); break;
            case 10: gates.push_back(CNOT(a, b)); gates.push_back(CNOT(a, b)); break;
            case 11: gates.push_back(CZ(a, b)); break;
            case 12: gates.push_back(SWAP(a, b)); break;
            case 13: gates.push_back(CP(a, b, angle(rng))); break;
            case 14: gates.push_back(RZZ(a, b, angle(rng))); break;
            case 15: gates.push_back(ISWAP(a, b).dagger()); break;
            case 16: gates.push_back(CU(a, b, angle(rng), angle(rng), angle(rng), angle(rng))); break;
            default: gates.push_back(RX(a, angle(rng)).control({b})); break;
        }
    }
    return gates;
}

}  // namespace veltra_test
