// Two of the library's C++-only tools: the transpiler, which places a
// program on a chip and rewrites it into the chip's gates, and the
// matrix-product-state engine, which holds states of many qubits whose
// entanglement stays small. Exits with status 1 when a result is not what
// the circuits give, so it doubles as a check of an installed library.
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/CPUQVM.h"
#include "Core/QuantumMachine/MPSQVM/QStateMPS.h"
#include "Transpiler/Topology.h"
#include "Transpiler/Transpiler.h"

using namespace Veltra3;

// A six-qubit GHZ state made by CNOTs from qubit 0 to each other qubit,
// transpiled onto a 3x3 grid into {CZ, U3} and sampled. No node of the grid
// has five neighbours, so routing must add SWAPs.
static bool transpile_onto_grid() {
    const size_t n = 6;
    QProg prog;
    prog << H(0);
    for (size_t q = 1; q < n; ++q) prog << CNOT(0, q);
    for (size_t q = 0; q < n; ++q) prog << QMeasure(q, q);

    // "square" makes a grid of side floor(sqrt(n)) + 1: n = 4 gives 3x3.
    const auto grid = generate_topology(4, "square");
    Transpiler transpiler;
    const QProg routed = transpiler.transpile(prog, grid, {}, 1, {"CZ", "U3"});
    std::printf("3x3 grid, %zu edges: %zu two-qubit gates after transpiling\n", grid.size(),
                routed.gate_operations(true).size());

    const size_t shots = 2000;
    CPUQVM<double> machine;
    machine.run(routed, shots);
    const std::map<std::string, size_t> counts(machine.result().counts.begin(), machine.result().counts.end());
    size_t ghz = 0;
    for (const auto& [outcome, count] : counts) {
        std::printf("  %s: %zu\n", outcome.c_str(), count);
        if (outcome == std::string(n, '0') || outcome == std::string(n, '1')) ghz += count;
    }
    return ghz == shots;
}

// A 60-qubit GHZ state on the matrix-product-state engine: every bond holds
// two Schmidt values, and |1...1> has amplitude 1/sqrt(2).
static bool ghz_on_mps() {
    const size_t n = 60;
    QStateMPS mps;
    mps.init_state(0, 0, n);

    const double r = 1.0 / std::sqrt(2.0);
    QStateMPS::matrix_type hadamard{r, r, r, -r};
    // Row-major on (control, target), the control the high bit.
    QStateMPS::matrix_type cnot{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    mps.apply_single_gate(0, hadamard, false, GateType::H);
    for (size_t q = 0; q + 1 < n; ++q) mps.apply_double_gate(q, q + 1, cnot, false, GateType::CNOT);

    std::printf("60-qubit GHZ state on the MPS engine, bond dimensions:");
    bool bonds_ok = true;
    for (size_t p : {size_t{0}, size_t{1}, n / 2, n - 2}) {
        std::printf(" %zu", static_cast<size_t>(mps.lambdas[p].size()));
        bonds_ok = bonds_ok && mps.lambdas[p].size() == 2;
    }
    const std::complex<double> ones = mps.pmeasure_bin_index(std::string(n, '1'));
    std::printf("\n  <1...1|psi> = %.12f%+.12fi (expected 1/sqrt(2) = %.12f)\n", ones.real(), ones.imag(), r);
    return bonds_ok && std::abs(ones - r) < 1e-12;
}

int main() {
    const bool grid_ok = transpile_onto_grid();
    const bool mps_ok = ghz_on_mps();
    return grid_ok && mps_ok ? 0 : 1;
}
