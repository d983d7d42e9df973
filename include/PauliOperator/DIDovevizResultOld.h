#pragma once
// The circuits made from a batch of parameter sets, arranged in a row-major
// n-dimensional shape, with the expectation values computed on them.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliOperator/PauliOperator.h"
#include "Utils/NdArrayBase.h"

namespace Veltra3 {

// Multi-index lookup: flat = sum of idx[k] * stride[k], accumulated in
// order; an index longer than the shape throws std::out_of_range, a running
// flat offset at or beyond the total throws IndexOutOfBoundsException, and
// the element is then read with a range check (std::out_of_range). The
// empty index is offset 0; a short index leaves the trailing dimensions at 0.
class DIDovevizResultOld {
public:
    // The program a circuit is evaluated on, made when the evaluation reaches
    // that circuit: a caller whose circuits other threads may change makes it
    // while it holds them still. Empty: QProg(circuit), which asks the memory
    // check for its copy.
    using ProgramOf = std::function<QProg(const QCircuit&)>;

    DIDovevizResultOld() = default;

    // Takes the circuits, then sets the shape (a refused shape leaves the
    // shape as it was; the circuits are taken either way).
    void set_data(std::vector<QCircuit>&& circuits, const std::vector<size_t>& sizes);
    // An empty list changes nothing. Refused with std::runtime_error
    // "NdArrayBase : failed to set dim_size_s\n": a 0 before the last size,
    // or a size not below SIZE_MAX / (product of the sizes before it).
    void set_dim_info(const std::vector<size_t>& sizes);

    std::vector<QCircuit>& circuits() { return m_circuits; }
    const std::vector<QCircuit>& circuits() const { return m_circuits; }
    QCircuit& at(const std::vector<size_t>& idx_s);
    const QCircuit& at(const std::vector<size_t>& idx_s) const;
    double expval_at(const std::vector<size_t>& idx_s) const;

    const std::vector<double>& values() const { return m_values; }
    const std::vector<size_t>& dim_sizes() const { return m_shape.dim_size_s; }
    const std::vector<size_t>& strides() const { return m_shape.strides; }
    size_t total() const { return m_shape.total; }

    // Recompute the value of every circuit in order (one driver call each,
    // on one program at a time: the batch is never copied) and return the
    // stored values; a failing circuit leaves the values before it and zeros
    // from it on. The value list is asked of the memory check first.
    std::vector<double>& expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                                            size_t used_threads, std::string backend,
                                            const ProgramOf& program_of = {});
    std::vector<double>& expval_pauli_operator(const PauliOperator& pauli_operator, size_t shots, NoiseModel model,
                                               size_t used_threads, std::string backend,
                                               const ProgramOf& program_of = {});
    // The value of the one circuit at idx_s; the stored values stay.
    double expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx_s, size_t shots,
                              NoiseModel model, size_t used_threads, std::string backend,
                              const ProgramOf& program_of = {});
    double expval_pauli_operator(const PauliOperator& pauli_operator, const std::vector<size_t>& idx_s, size_t shots,
                                 NoiseModel model, size_t used_threads, std::string backend,
                                 const ProgramOf& program_of = {});

private:
    QProg program_for(const QCircuit& circuit, const ProgramOf& program_of) const;
    size_t flat_offset(const std::vector<size_t>& idx_s) const;

    std::vector<QCircuit> m_circuits;
    std::vector<double> m_values;
    NdArrayBase<QCircuit> m_shape;
};

}  // namespace Veltra3
