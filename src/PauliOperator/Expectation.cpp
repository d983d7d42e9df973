#include "PauliOperator/Expectation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <omp.h>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QMeasure.h"
#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Core/QuantumMachine/CPUQVM/ThreadTeam.h"
#include "Core/QuantumMachine/GPUQVM/GPUQVM.h"
#include "Utils/MemoryCheck.h"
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

// Terms with letters in groups that commute qubit by qubit: on every qubit
// a group's terms act on, they carry one letter. One run that turns each
// such qubit's letter into Z (H for X, RX(pi/2) for Y) and measures it
// gives every term of the group its parity: the basis change of a term's
// qubits and its read-outs are those of a run of the term alone, and the
// other qubits' basis changes and errors act after the program on other
// qubits, so each term's samples keep their distribution.
struct SampledGroup {
    std::vector<std::pair<size_t, int>> basis;  // (qubit, letter), ascending qubit
    std::vector<size_t> terms;                  // positions among the operator's terms
};

// Groups by first fit, the terms with more letters placed first (ties in
// index order); each group's letters are kept per qubit while it forms.
std::vector<SampledGroup> qubit_wise_groups(const std::vector<const HamiltonianPauli::PauliTerm*>& terms,
                                            const std::vector<size_t>& sampled, size_t n) {
    std::vector<size_t> order(sampled);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return terms[a]->letter_count() > terms[b]->letter_count(); });
    std::vector<SampledGroup> groups;
    std::vector<std::vector<signed char>> letters;
    for (const size_t t : order) {
        size_t g = 0;
        for (; g < groups.size(); ++g) {
            bool fits = true;
            terms[t]->for_each_letter([&](size_t q, int code) {
                fits = fits && (letters[g][q] == 0 || letters[g][q] == code);
            });
            if (fits) break;
        }
        if (g == groups.size()) {
            // Its letters per qubit while it forms, then its basis.
            const size_t basis = Utils::bytes_of(n, sizeof(std::pair<size_t, int>));
            const size_t bytes =
                Utils::bytes_sum(Utils::heap_block(n), Utils::bytes_sum(basis, 2 * sizeof(SampledGroup)));
            Utils::require_memory(bytes, [&] {
                return "expval_pauli_operator: not enough memory for group " + std::to_string(g + 1) +
                       " of the terms measured together";
            });
            groups.emplace_back();
            letters.emplace_back(n, 0);
        }
        terms[t]->for_each_letter([&](size_t q, int code) { letters[g][q] = static_cast<signed char>(code); });
        groups[g].terms.push_back(t);
    }
    for (size_t g = 0; g < groups.size(); ++g)
        for (size_t q = 0; q < n; ++q)
            if (letters[g][q] != 0) groups[g].basis.emplace_back(q, letters[g][q]);
    return groups;
}

// The mean parity of each term of the group from one run of the program's
// gates, the group's basis change and each basis qubit measured into
// classical bit 0, 1, ... in ascending qubit order; mean[t] is set for
// every term t of the group.
template <typename M>
void sample_group(M& machine, const QCircuit& gates, const SampledGroup& group,
                  const std::vector<const HamiltonianPauli::PauliTerm*>& terms, size_t shots,
                  const NoiseModel& model, std::vector<double>& mean) {
    OperationHandler::require_copy(OperationHandler::heap_bytes(gates), "expval_pauli_operator",
                                   [&] { return gates.gate_count(); }, "gates in a copy of the circuit");
    QProg rotated;
    rotated << gates;
    for (const auto& [q, code] : group.basis) {
        if (code == HamiltonianPauli::BasePauli::PAULI_X) rotated << H(q);
        if (code == HamiltonianPauli::BasePauli::PAULI_Y) rotated << RX(q, kHalfPi);
    }
    for (size_t bit = 0; bit < group.basis.size(); ++bit) rotated << QMeasure(group.basis[bit].first, CBit(bit));
    machine.run(rotated, shots, model);
    const QResult& result = machine.result();

    // Per term the classical bits of its qubits, as a mask over words of
    // the outcome; per outcome its bits in the same words.
    const size_t k = group.basis.size();
    const size_t words = (k + 63) / 64;
    Utils::require_memory(Utils::heap_block(Utils::bytes_of(group.terms.size() + 1, (words + 1) * sizeof(uint64_t))),
                          "expval_pauli_operator: the parities of a group of terms");
    std::vector<uint64_t> masks(group.terms.size() * words, 0);
    std::vector<double> totals(group.terms.size(), 0.0);
    for (size_t i = 0; i < group.terms.size(); ++i)
        terms[group.terms[i]]->for_each_letter([&](size_t q, int) {
            const auto at = std::lower_bound(group.basis.begin(), group.basis.end(), std::make_pair(q, 0));
            const auto bit = static_cast<size_t>(at - group.basis.begin());
            masks[i * words + bit / 64] |= uint64_t{1} << (bit % 64);
        });
    std::vector<uint64_t> outcome(words);
    for (const auto& [key, count] : result.counts) {
        std::fill(outcome.begin(), outcome.end(), 0);
        // The highest classical bit first.
        for (size_t bit = 0; bit < k && bit < key.size(); ++bit)
            if (key[key.size() - 1 - bit] == '1') outcome[bit / 64] |= uint64_t{1} << (bit % 64);
        for (size_t i = 0; i < group.terms.size(); ++i) {
            int parity = 0;
            for (size_t w = 0; w < words; ++w) parity ^= std::popcount(outcome[w] & masks[i * words + w]) & 1;
            totals[i] += (parity != 0 ? -1.0 : 1.0) * static_cast<double>(count);
        }
    }
    for (size_t i = 0; i < group.terms.size(); ++i)
        mean[group.terms[i]] = totals[i] / static_cast<double>(result.shots);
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
        const auto& term_map = op.term_map();
        // Per term its pointer, its place among the sampled and in their
        // order, its place in a group and its mean.
        Utils::require_memory(Utils::heap_block(Utils::bytes_of(term_map.size(), 4 * sizeof(size_t) + sizeof(double))),
                              "expval_pauli_operator: the terms to sample");
        std::vector<const HamiltonianPauli::PauliTerm*> terms;
        std::vector<size_t> sampled;
        terms.reserve(term_map.size());
        for (const auto& entry : term_map) {
            if (entry.second.letter_count() != 0) sampled.push_back(terms.size());
            terms.push_back(&entry.second);
        }
        if (!sampled.empty() && shots == 0)
            throw std::runtime_error("expval_pauli_operator: 0 shots cannot estimate a term under a noise model");
        std::vector<double> mean(terms.size(), 1.0);
        for (const SampledGroup& group : qubit_wise_groups(terms, sampled, n))
            sample_group(machine, gates, group, terms, shots, model, mean);
        double value = 0.0;
        for (size_t t = 0; t < terms.size(); ++t) value += mean[t] * terms[t]->coef().real();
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
