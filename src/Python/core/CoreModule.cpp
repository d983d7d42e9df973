// zazuridu3.core: gates, circuits, programs, variational gates and noise
// models.
#include <pybind11/pybind11.h>

#include "core/Registration.h"

namespace py = pybind11;

PYBIND11_MODULE(core, m) {
    m.doc() = R"doc(
Gates, circuits, programs, variational gates and noise models of Veltra3.

Gate functions are named after the gate kinds. An angle is a float, which
gives a fixed `QGate`, or a `ParamExpression` of `zazuridu3.didoveviz`,
which gives a `VariationalQuantumGate` for a `DIDoveviz` ansatz.

Examples
--------
>>> from zazuridu3.core import QCircuit, QProg, H, CNOT, RX
>>> circuit = QCircuit()
>>> _ = circuit << H(0) << CNOT(0, 1) << RX(1, 0.25)
>>> circuit.qubits()
[0, 1]
>>> [g.name for g in circuit.gate_operations()]
['H', 'CNOT', 'RX']
>>> QProg(circuit).qubits()
[0, 1]
)doc";
    using namespace zazuridu3::core;
    // The declare calls come first and the define calls second, so the types are on the module
    // before functions use them. define_gates fetches QGate with m.attr, which raises if
    // declare_gates has not run, and pybind11 writes a signature with a type's Python name only
    // once that type is registered.
    declare_gate_types(m);
    declare_gates(m);
    declare_circuits(m);
    declare_variational_gates(m);
    declare_noise(m);

    define_gates(m);
    define_circuits(m);
    define_variational_gates(m);
    define_noise(m);
}
