#pragma once
// Seeded random circuits with nested sub-circuits, dagger marks and control
// marks, together with a reference of their action recorded while they are
// built from textbook gate matrices (TextbookGates.h): appending G means
// "then G", a dagger takes the adjoint of everything so far, and a control
// on qubits q that the circuit does not use keeps the part where some q
// reads 0 and applies everything so far where all read 1. Nothing of the
// library's flattening, matrices or engines enters the reference.
#include <cstddef>
#include <memory>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QCircuit.h"

namespace veltra_test {

struct MarkedCircuitOptions {
    size_t qubits = 5;
    size_t operations = 12;   // at the top level
    int depth = 2;            // nesting of sub-circuits
    bool oracles = true;      // dense gates on 1 to 3 qubits
    bool projectors = false;  // P0, P1, P00, P11
    bool control_marks = true;
    size_t max_width = 5;  // qubits of a gate, its own controls included
};

class MarkedCircuit {
public:
    struct Node;

    Veltra3::QCircuit circuit;

    // The circuit applied to a state of 2^qubits amplitudes (qubit q = bit q),
    // gate by gate without forming an operator.
    Eigen::VectorXcd apply(const Eigen::VectorXcd& psi) const;
    // The unitary on the options' qubits, column by column from `apply`.
    Eigen::MatrixXcd unitary() const;

    std::shared_ptr<const Node> reference;
    size_t qubits = 0;
};

MarkedCircuit random_marked_circuit(unsigned seed, const MarkedCircuitOptions& options = {});

}  // namespace veltra_test
