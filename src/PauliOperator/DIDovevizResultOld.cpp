/*
 * Keeps a batch of circuits in one flat list and computes the expectation value of an observable
 * for a single circuit or for the whole batch. flat_offset turns a multi-dimensional index into
 * the position shared by m_circuits and m_values. The batch overloads refill m_values, which
 * expval_at reads, while the overloads that take an index return their value without storing it.
 * The Hamiltonian overloads pass their Pauli form on to the matching operator overloads.
 */
#include "PauliOperator/DIDovevizResultOld.h"

#include <utility>

#include <fmt/format.h>

#include "PauliOperator/Expectation.h"
#include "Utils/MemoryCheck.h"

namespace Veltra3 {

void DIDovevizResultOld::set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& sizes) {
    m_circuits = std::move(circuits);
    set_dim_info(sizes);
}

void DIDovevizResultOld::set_dim_info(const std::vector<size_t>& sizes) { m_shape.set_dim_size_s(sizes); }

// Sums index times stride: with strides {3, 1} and a total of 6, {1, 2} gives 1 * 3 + 2 = 5, while
// {2, 0} reaches 6 and throws. An index with fewer entries than dimensions leaves the remaining
// ones at zero.
size_t DIDovevizResultOld::flat_offset(const std::vector<size_t>& idx_s) const {
    size_t flat = 0;
    for (size_t k = 0; k < idx_s.size(); ++k) {
        // Testing after each step is enough, because the steps are unsigned and the sum can only
        // grow.
        size_t step = 0;
        // A product or sum that wraps lies beyond any total.
        if (__builtin_mul_overflow(idx_s[k], m_shape.strides.at(k), &step) ||
            __builtin_add_overflow(flat, step, &flat) || flat >= m_shape.total)
            throw IndexOutOfBoundsException();
    }
    return flat;
}

QCircuit& DIDovevizResultOld::at(const std::vector<size_t>& idx_s) { return m_circuits.at(flat_offset(idx_s)); }

const QCircuit& DIDovevizResultOld::at(const std::vector<size_t>& idx_s) const {
    return m_circuits.at(flat_offset(idx_s));
}

double DIDovevizResultOld::expval_at(const std::vector<size_t>& idx_s) const { return m_values.at(flat_offset(idx_s)); }

// Without a program_of the circuit is wrapped in a program as it stands.
QProg DIDovevizResultOld::program_for(const QCircuit& circuit, const ProgramOf& program_of) const {
    return program_of ? program_of(circuit) : QProg(circuit);
}

std::vector<double>& DIDovevizResultOld::expval_pauli_operator(const PauliOperator& pauli_operator, size_t shots,
                                                               NoiseModel model, size_t used_threads,
                                                               std::string backend, const ProgramOf& program_of) {
    const size_t count = m_circuits.size();
    Utils::require_memory(
        Utils::bytes_of(count, sizeof(double)),
        [&] { return fmt::format("Not enough memory for the expectation values of {} circuits", count); },
        Utils::bytes_of(m_values.capacity(), sizeof(double)));
    // Earlier values are dropped before the first run, so if a run throws, the entries from that
    // circuit on stay 0.0.
    m_values.assign(count, 0.0);
    // The Veltra3:: qualifier is needed because the member of the same name hides the free
    // function. model and backend are copied on each pass, as the next circuit needs them again.
    for (size_t i = 0; i < count; ++i)
        m_values[i] = Veltra3::expval_pauli_operator<double>(program_for(m_circuits[i], program_of), pauli_operator,
                                                             shots, model, used_threads, backend);
    return m_values;
}

std::vector<double>& DIDovevizResultOld::expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots,
                                                            NoiseModel model, size_t used_threads,
                                                            std::string backend, const ProgramOf& program_of) {
    return expval_pauli_operator(hamiltonian.paulis(), shots, std::move(model), used_threads, std::move(backend),
                                 program_of);
}

double DIDovevizResultOld::expval_pauli_operator(const PauliOperator& pauli_operator, const std::vector<size_t>& idx_s,
                                                 size_t shots, NoiseModel model, size_t used_threads,
                                                 std::string backend, const ProgramOf& program_of) {
    return Veltra3::expval_pauli_operator<double>(program_for(at(idx_s), program_of), pauli_operator, shots, model,
                                                  used_threads, backend);
}

double DIDovevizResultOld::expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx_s,
                                              size_t shots, NoiseModel model, size_t used_threads,
                                              std::string backend, const ProgramOf& program_of) {
    return expval_pauli_operator(hamiltonian.paulis(), idx_s, shots, std::move(model), used_threads,
                                 std::move(backend), program_of);
}

}  // namespace Veltra3
