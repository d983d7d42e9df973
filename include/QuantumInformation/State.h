#pragma once
// The interface of quantum-information objects that carry a matrix.
#include <complex>

#include "QuantumInformation/Matrix.h"

namespace Veltra3::QuantumInformation {

class State {
public:
    // Accepted by the constructors of derived objects; not interpreted.
    enum SystemType : int { Closed = 1 };

    virtual void repair_dim() = 0;
    virtual Matrix<std::complex<double>> get_state_data() const = 0;
    virtual Matrix<std::complex<double>> get_density_matrix() const = 0;
    virtual int get_state_type() const = 0;

protected:
    ~State() = default;
};

}  // namespace Veltra3::QuantumInformation
