#pragma once
// Checks of routed gate lists against their input, through a small dense
// state-vector simulation (qubit q = bit q of the amplitude index).
#include <algorithm>
#include <complex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "TestSupport.h"
#include "Transpiler/TranspilationParameter.h"

namespace routing_test {

using Veltra3::GateType;
using Veltra3::QGate;
using Layout = std::unordered_map<int, int>;

inline Veltra3::TranspilationParameter parameter(const std::vector<std::vector<int>>& edges,
                                                 const std::string& method = "default") {
    return Veltra3::TranspilationParameter(edges, "default", "default", method, "default", "default", "default", 1,
                                           {});
}

inline Eigen::VectorXcd apply_gate(const Eigen::VectorXcd& psi, const QGate& g) {
    std::vector<size_t> qs = g.qubits();
    std::sort(qs.begin(), qs.end());
    return veltra_test::apply_embedded(psi, g.matrix(true), qs);
}

// The layout before the routed gates, read back from the final layout
// through the SWAPs of the output.
inline Layout initial_layout_of(const std::vector<QGate>& routed, const Layout& final_layout) {
    std::unordered_map<int, int> holder;  // physical -> logical
    for (const auto& [l, p] : final_layout) holder[p] = l;
    for (auto it = routed.rbegin(); it != routed.rend(); ++it) {
        if (it->gate_type() != GateType::SWAP) continue;
        const auto qs = it->qubits();
        const int x = static_cast<int>(qs[0]), y = static_cast<int>(qs[1]);
        const bool hx = holder.count(x), hy = holder.count(y);
        const int lx = hx ? holder[x] : -1, ly = hy ? holder[y] : -1;
        holder.erase(x);
        holder.erase(y);
        if (hx) holder[y] = lx;
        if (hy) holder[x] = ly;
    }
    Layout out;
    for (const auto& [p, l] : holder) out[l] = p;
    return out;
}

// Physical state holding the logical state `logical` (over `used`
// logical qubits 0..used-1) at the positions `layout` gives, zeros elsewhere.
inline Eigen::VectorXcd place(const Eigen::VectorXcd& logical, size_t used, const Layout& layout, size_t physical) {
    Eigen::VectorXcd out = Eigen::VectorXcd::Zero(Eigen::Index{1} << physical);
    for (Eigen::Index x = 0; x < logical.size(); ++x) {
        size_t y = 0;
        for (size_t l = 0; l < used; ++l)
            if ((static_cast<size_t>(x) >> l) & 1) y |= size_t{1} << layout.at(static_cast<int>(l));
        out[static_cast<Eigen::Index>(y)] = logical[x];
    }
    return out;
}

// Checks that `routed` (physical, on a chip of `physical` nodes with
// `adjacency`) realises `input` (logical qubits 0..used-1): two-qubit gates
// only on edges, only SWAPs added, barriers gone, and the same state under
// the initial and final layouts. Returns the initial layout.
inline Layout expect_routed(const std::vector<QGate>& input, size_t used, const std::vector<QGate>& routed,
                            const Layout& final_layout, const std::vector<std::vector<int>>& adjacency,
                            size_t physical) {
    size_t kept = 0, swaps = 0;
    for (const QGate& g : input)
        if (g.gate_type() != GateType::BARRIER) ++kept;
    for (const QGate& g : routed) {
        EXPECT_NE(g.gate_type(), GateType::BARRIER);
        if (g.gate_type() == GateType::SWAP) ++swaps;
        const auto qs = g.qubits();
        if (qs.size() == 2) {
            const auto& n = adjacency.at(qs[0]);
            EXPECT_NE(std::find(n.begin(), n.end(), static_cast<int>(qs[1])), n.end())
                << g.name() << " on " << qs[0] << "," << qs[1] << " is not on an edge";
        }
    }
    EXPECT_EQ(routed.size(), kept + swaps);
    const Layout initial = initial_layout_of(routed, final_layout);
    for (size_t l = 0; l < used; ++l) {
        EXPECT_TRUE(initial.count(static_cast<int>(l))) << "logical qubit " << l << " has no initial place";
        EXPECT_TRUE(final_layout.count(static_cast<int>(l))) << "logical qubit " << l << " has no final place";
    }
    if (::testing::Test::HasFailure()) return initial;
    const Eigen::VectorXcd psi = veltra_test::random_state(used, 99);
    Eigen::VectorXcd expected = psi;
    for (const QGate& g : input)
        if (g.gate_type() != GateType::BARRIER) expected = apply_gate(expected, g);
    Eigen::VectorXcd state = place(psi, used, initial, physical);
    for (const QGate& g : routed) state = apply_gate(state, g);
    EXPECT_TRUE(state.isApprox(place(expected, used, final_layout, physical), 1e-10));
    return initial;
}

// Random one- and two-qubit gates on logical qubits 0..used-1.
inline std::vector<QGate> random_gates(size_t used, size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    std::vector<QGate> gates;
    for (size_t i = 0; i < count; ++i) {
        const size_t a = rng() % used, b = (a + 1 + rng() % (used - 1)) % used;
        switch (rng() % 6) {
            case 0: gates.push_back(Veltra3::H(a)); break;
            case 1: gates.push_back(Veltra3::RY(a, angle(rng))); break;
            case 2: gates.push_back(Veltra3::CZ(a, b)); break;
            case 3: gates.push_back(Veltra3::RZ(b, angle(rng)).control(a)); break;
            default: gates.push_back(Veltra3::CNOT(a, b)); break;
        }
    }
    return gates;
}

}  // namespace routing_test
