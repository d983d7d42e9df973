#pragma once
// The circuits made from a batch of parameter sets, arranged in a row-major
// n-dimensional shape, with the expectation values computed on them.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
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
    // Replaces the stored values: those computed on a copy of this result
    // while this one stayed free to change.
    void set_values(std::vector<double> values) { m_values = std::move(values); }
    const std::vector<size_t>& dim_sizes() const { return m_shape.dim_size_s; }
    const std::vector<size_t>& strides() const { return m_shape.strides; }
    size_t total() const { return m_shape.total; }

    // Recompute the value of every circuit in order (one driver call each)
    // and return the stored values; a failing circuit leaves the values
    // before it and zeros from it on.
    std::vector<double>& expval_hamiltonian(const Hamiltonian& hamiltonian, size_t shots, NoiseModel model,
                                            size_t used_threads, std::string backend);
    std::vector<double>& expval_pauli_operator(const PauliOperator& pauli_operator, size_t shots, NoiseModel model,
                                               size_t used_threads, std::string backend);
    // The value of the one circuit at idx_s; the stored values stay.
    double expval_hamiltonian(const Hamiltonian& hamiltonian, const std::vector<size_t>& idx_s, size_t shots,
                              NoiseModel model, size_t used_threads, std::string backend);
    double expval_pauli_operator(const PauliOperator& pauli_operator, const std::vector<size_t>& idx_s, size_t shots,
                                 NoiseModel model, size_t used_threads, std::string backend);

private:
    size_t flat_offset(const std::vector<size_t>& idx_s) const;

    std::vector<QCircuit> m_circuits;
    std::vector<double> m_values;
    NdArrayBase<QCircuit> m_shape;
};

}  // namespace Veltra3
