#include "Transpiler/PreTranslation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include <Eigen/Dense>

#include "MergingTranslation.h"
#include "Transpiler/BasicTranslationPass.h"
#include "Transpiler/EquivalenceLibrary.h"
#include "Utils/ForkRenewal.h"

namespace Veltra3 {

namespace {

// The unitary of `gates` (no controls, acting only on `qubits`) with
// qubits[k] as bit k of the index.
Eigen::MatrixXcd local_unitary(const std::vector<QGate>& gates, const std::vector<size_t>& qubits) {
    const Eigen::Index dim = Eigen::Index{1} << qubits.size();
    Eigen::MatrixXcd u = Eigen::MatrixXcd::Identity(dim, dim);
    for (const QGate& gate : gates) {
        std::vector<size_t> own = gate.qubits();
        std::sort(own.begin(), own.end());
        std::vector<size_t> position(own.size());
        for (size_t j = 0; j < own.size(); ++j)
            position[j] = static_cast<size_t>(std::find(qubits.begin(), qubits.end(), own[j]) - qubits.begin());
        // matrix(true): bit j of its index is the j-th smallest of its qubits.
        const Eigen::MatrixXcd m = gate.matrix(true);
        Eigen::MatrixXcd full = Eigen::MatrixXcd::Zero(dim, dim);
        for (Eigen::Index col = 0; col < dim; ++col) {
            Eigen::Index sub_col = 0, rest = col;
            for (size_t j = 0; j < own.size(); ++j) {
                sub_col |= ((col >> position[j]) & 1) << j;
                rest &= ~(Eigen::Index{1} << position[j]);
            }
            for (Eigen::Index sub_row = 0; sub_row < m.rows(); ++sub_row) {
                Eigen::Index row = rest;
                for (size_t j = 0; j < own.size(); ++j) row |= ((sub_row >> j) & 1) << position[j];
                full(row, col) = m(sub_row, sub_col);
            }
        }
        u = full * u;
    }
    return u;
}

// The rules hold up to a global phase, which turns into a relative phase
// once the gates take controls. The phase is measured and undone by a phase
// gate on the controls: P(-phase) on the first, controlled by the others.
void undo_global_phase(const QGate& bare, const std::vector<QGate>& translated, const std::vector<size_t>& controls,
                       std::vector<QGate>& out) {
    std::vector<size_t> qubits = bare.qubits();
    std::sort(qubits.begin(), qubits.end());
    const std::complex<double> overlap = (bare.matrix(true).adjoint() * local_unitary(translated, qubits)).trace();
    const double phase = std::arg(overlap);
    if (std::abs(phase) < 1e-14) return;
    QGate fix = P(controls[0], -phase);
    if (controls.size() > 1) fix.control_in_place(std::vector<size_t>(controls.begin() + 1, controls.end()));
    out.push_back(std::move(fix));
}

}  // namespace

namespace {
namespace K = GateKinds;
// Made on first use by a LazyStatic, which a forked child never waits for.
constinit detail::LazyStatic<const std::vector<GateType>, [] {
    return std::vector<GateType>{K::CU, K::CZ, K::CP, K::ORACLE, K::CNOT, K::TOFFOLI, K::H,
                                 K::I,  K::RX, K::RY, K::RZ,     K::U1,   K::U2,      K::U3,
                                 K::U4, K::X,  K::X1, K::Y,      K::Y1,   K::Z,       K::Z1,
                                 K::S,  K::P,  K::T,  K::Measure, K::BARRIER};
}> g_pre_handle_basis;
}  // namespace

const std::vector<GateType>& pre_handle_basis() { return g_pre_handle_basis.get(); }

void pre_handle(DAGQCircuit& circuit) {
    std::vector<const QGate*> gates;
    gates.reserve(circuit.node_list.size());
    GateKindSet kinds;
    for (const DAGNode& node : circuit.node_list) {
        gates.push_back(&node.gate);
        kinds.insert(node.gate.gate_type());
    }
    const EquivalenceLibrary library = EquivalenceLibrary::get_std_library();
    const RuleChainMap chains = library.basic_search(std::move(kinds), pre_handle_basis());

    // The rules read their qubits from qubits(), controls first, so a
    // controlled gate is translated without its controls, which then go
    // onto every gate of the translation. The one-control kinds 40..54 are
    // the exception: their control is part of the kind, and their rules
    // read it. Controls turn a rule's global phase into a relative one,
    // which a phase gate on the controls undoes.
    auto translate = [&chains](detail::ChainCache& cache, const QGate& gate, std::vector<QGate>& out) {
        const std::vector<size_t>& controls = gate.controls_view();
        const int kind = gate.gate_type();
        const bool own_control = kind >= GateType::CY && kind <= GateType::CU3;
        if (controls.empty() || own_control || !chains.contains(gate.gate_type())) {
            cache.translate(gate, out);
            return;
        }
        QGate bare = gate;
        bare.clear_control();
        std::vector<QGate> translated;
        cache.translate(bare, translated);
        const size_t first = out.size();
        for (QGate& g : translated) out.push_back(g);
        for (size_t k = first; k < out.size(); ++k) out[k].control_in_place(controls);
        undo_global_phase(bare, translated, controls, out);
    };
    std::vector<std::list<DAGNode>> parts = detail::translate_to_nodes(gates, chains, translate);
    circuit.refill(parts);
}

}  // namespace Veltra3
