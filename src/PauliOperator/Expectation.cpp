#include "PauliOperator/Expectation.h"

#include <algorithm>
#include <bit>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <omp.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumMachine/GPUQVM/GPUQVM.h"
#include "PauliOperator/PauliStateAction.h"
#include "GroupedExpectation.h"

namespace Veltra3 {

using cd = std::complex<double>;

double expval_pauli(const std::vector<cd>& state, const HamiltonianPauli::PauliTerm& term, size_t threads, cd scale) {
    const size_t n = detail::state_qubit_count(state.size(), "expval_pauli");
    detail::check_term_fits(term, n, "expval_pauli");
    const double coef = term.coef().real();
    const detail::PauliMasks m = detail::pauli_masks(term);
    if (m.flip == 0 && m.phase == 0) return coef * scale.real();

    cd c = scale;
    add_y_phase(m.y_count, c);
    const size_t length = state.size();
    const int team = threads > 1 ? std::min(static_cast<int>(std::min<size_t>(threads, 1024)), _omp_thread_num(length))
                                 : 1;
    const cd* a = state.data();
    const size_t phase = m.phase;
    // Re(u * conj(v)) = u.re v.re + u.im v.im.
    auto re_dot = [](cd u, cd v) { return u.real() * v.real() + u.imag() * v.imag(); };
    auto sign = [phase](size_t i) { return (std::popcount(i & phase) & 1) ? -1.0 : 1.0; };

    double sum;
    if (m.flip == 0) {
        sum = parallel_sums<1>(static_cast<long>(length), team, [=](long i, double* acc) {
                  const auto iu = static_cast<size_t>(i);
                  acc[0] += sign(iu) * re_dot(c * a[iu], a[iu]);
              })[0];
    } else {
        const size_t flip = m.flip;
        const size_t low = (size_t{1} << m.high) - 1;
        sum = parallel_sums<1>(static_cast<long>(length / 2), team, [=](long k, double* acc) {
                  const auto ku = static_cast<size_t>(k);
                  const size_t e = ((ku & ~low) << 1) | (ku & low);
                  const size_t f = e ^ flip;
                  const cd se = a[e];
                  const cd sf = a[f];
                  acc[0] += sign(e) * re_dot(c * sf, se) + sign(f) * re_dot(se * c, sf);
              })[0];
    }
    return sum * coef;
}

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// The parity average of one rotated term: the program's gates, the basis
// change of every letter, then each letter's qubit measured into classical
// bit 0, 1, ... in ascending qubit order, so that the parity of an outcome
// string is exactly the parity of the term's qubits.
template <typename M>
double sampled_term(const QCircuit& gates, const HamiltonianPauli::PauliTerm& term, size_t shots,
                    const NoiseModel& model) {
    OperationHandler::require_copy(OperationHandler::heap_bytes(gates), "expval_pauli_operator",
                                   [&] { return gates.gate_count(); }, "gates in a copy of the circuit");
    QProg rotated;
    rotated << gates;
    std::vector<size_t> measured;
    term.for_each_letter([&](size_t q, int code) {
        if (code == HamiltonianPauli::BasePauli::PAULI_X) rotated << H(q);
        if (code == HamiltonianPauli::BasePauli::PAULI_Y) rotated << RX(q, kHalfPi);
        measured.push_back(q);
    });
    for (size_t bit = 0; bit < measured.size(); ++bit) rotated << QMeasure(measured[bit], CBit(bit));

    M machine;
    machine.run(rotated, shots, model);
    const QResult& result = machine.result();
    double total = 0.0;
    for (const auto& [outcome, count] : result.counts) {
        const auto ones = std::count(outcome.begin(), outcome.end(), '1');
        total += (ones % 2 ? -1.0 : 1.0) * static_cast<double>(count);
    }
    return total / static_cast<double>(result.shots);
}

}  // namespace

template <typename M>
double expval_pauli_operator_core(const QProg& program, const PauliOperator& op, size_t shots, NoiseModel model,
                                  size_t used_threads) {
    const size_t n = program.qubits_num();
    detail::check_operator_fits(op, n, "expval_pauli_operator");
    // Made first, so that a back end without a usable device fails before
    // any work, whatever the operator holds.
    M machine;
    const auto max_threads = static_cast<size_t>(omp_get_max_threads());
    QCircuit gates = program.to_circuit();

    if (model.is_enabled()) {
        if (program.get_measure_nodes().empty())
            std::cerr << "Warning: There is no measure nodes for excuting expectation with noise model. Here, append "
                         "all measure operations for all qubits\n";
        double value = 0.0;
        for (const auto& entry : op.term_map()) {
            const HamiltonianPauli::PauliTerm& term = entry.second;
            if (term.letter_count() == 0) {
                value += term.coef().real();
                continue;
            }
            if (shots == 0)
                throw std::runtime_error("expval_pauli_operator: 0 shots cannot estimate a term under a noise model");
            value += sampled_term<M>(gates, term, shots, model) * term.coef().real();
        }
        return value;
    }

    QProg exact(n);
    exact << std::move(gates);
    machine.run(exact, 1, NoiseModel());
    const std::vector<cd> state = std::move(machine.result().state);
    const size_t threads = std::min(used_threads, max_threads);
    return detail::grouped_expectation(state, op, static_cast<int>(threads));
}

template <typename T>
double expval_pauli_operator(const QProg& program, const PauliOperator& op, size_t shots, NoiseModel model,
                             size_t used_threads, std::string backend) {
    if (backend == "CPU") return expval_pauli_operator_core<CPUQVM<double>>(program, op, shots, model, used_threads);
    if (backend == "GPU") {
        try {
            return expval_pauli_operator_core<GPUQVM>(program, op, shots, model, used_threads);
        } catch (const std::exception&) {
            std::cerr << "GPU not supported by software package or machine; falling back to CPU." << std::endl;
            return expval_pauli_operator_core<CPUQVM<double>>(program, op, shots, model, used_threads);
        }
    }
    std::cerr << "The backend is invalid. It should be 'CPU' or 'GPU',falling back to CPU." << std::endl;
    return expval_pauli_operator_core<CPUQVM<double>>(program, op, shots, model, used_threads);
}

template <typename T>
double expval_hamiltonian(const QProg& program, const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                          size_t used_threads, std::string backend) {
    return expval_pauli_operator<T>(program, hamiltonian.paulis(), shots, model, used_threads, backend);
}

template double expval_pauli_operator_core<CPUQVM<double>>(const QProg&, const PauliOperator&, size_t, NoiseModel,
                                                            size_t);
template double expval_pauli_operator_core<GPUQVM>(const QProg&, const PauliOperator&, size_t, NoiseModel, size_t);
template double expval_pauli_operator<double>(const QProg&, const PauliOperator&, size_t, NoiseModel, size_t,
                                              std::string);
template double expval_hamiltonian<double>(const QProg&, const Hamiltonian&, size_t, NoiseModel, size_t, std::string);

}  // namespace Veltra3
