#pragma once
// A small machine over the adapter for the tests (deferred or shot-by-shot
// runs, as the virtual machines do them), and conversions to Eigen.
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

#include "Core/QuantumCircuit/QProg.h"
#include "Core/QuantumMachine/CPUQVM/QStateCPU.h"
#include "Core/QuantumMachine/QuantumState.h"
#include "TestSupport.h"

namespace adapter_test {

using cd = std::complex<double>;
using Vec = Eigen::VectorXcd;

inline std::vector<cd> to_std(const Vec& v) { return {v.data(), v.data() + v.size()}; }

template <typename T>
Vec to_eigen(const std::vector<std::complex<T>>& a) {
    Vec v(static_cast<Eigen::Index>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) v[static_cast<Eigen::Index>(i)] = {a[i].real(), a[i].imag()};
    return v;
}

template <typename T>
class TestMachine : public Veltra3::QuantumState<Veltra3::QStateCPU<T>> {
public:
    using Base = Veltra3::QuantumState<Veltra3::QStateCPU<T>>;
    using Base::m_traversal_info;

    // Starts from |0...0> of n qubits.
    void start(size_t n) { this->state().init_state(n, {}); }

    Vec amplitudes() { return to_eigen(this->state().current_state()); }

    // One run: deferred when the pre-pass allows (one walk, then sampling),
    // otherwise one walk per shot.
    void run(const Veltra3::QProg& prog, size_t shots) {
        this->reset_traversal();
        if (prog.control_flow) this->set_optimize_status(false);
        this->pre_process_operations(prog.operation_list);
        const size_t n = prog.qubits_num();
        this->result().reset(n);
        if (this->is_optimize_measure()) {
            start(n);
            this->process_operations(prog.operation_list, false);
            this->result().state = this->state().get_state_vector();
            this->measure_noncollapsing(shots);
            return;
        }
        for (size_t s = 0; s < shots; ++s) {
            start(n);
            this->process_operations(prog.operation_list, false);
            this->result().state = this->state().get_state_vector();
            this->result().store_measure_result();
        }
    }
};

}  // namespace adapter_test
