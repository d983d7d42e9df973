// zazuridu3.hamiltonian: Pauli operators and Hamiltonians.
#include <pybind11/pybind11.h>

#include "hamiltonian/Registration.h"

namespace py = pybind11;

PYBIND11_MODULE(hamiltonian, m) {
    m.doc() = R"doc(
Pauli operators and Hamiltonians of Veltra3.

Both are sums of Pauli strings with complex coefficients, built from a
dictionary that maps strings such as "X0 Z1" (letter X on qubit 0, Z on
qubit 1) to coefficients.

Examples
--------
>>> from zazuridu3.hamiltonian import Hamiltonian, PauliOperator
>>> op = PauliOperator(pauli_with_coef_s={"X0 Z1": 1.0, "Y2": 0.5})
>>> print(op)
{ qbit_total = 3, pauli_with_coef_s = { 'X0 Z1 ':1 + 0j, 'Y2 ':0.5 + 0j, } }
>>> print(Hamiltonian(op) * 2.0)
{ qbit_total = 3, pauli_with_coef_s = { 'X0 Z1 ':2 + 0j, 'Y2 ':1 + 0j, } }
)doc";
    using namespace zazuridu3::hamiltonian;
    // Both classes are registered before any method, because pybind11 writes a signature when the
    // method is defined: the Hamiltonian constructor taking a PauliOperator then shows the Python
    // name, not the C++ one.
    declare_pauli_operator(m);
    declare_hamiltonian(m);
    // Each define step looks its class up as an attribute of m, so it fails if declare has not
    // run.
    define_pauli_operator(m);
    define_hamiltonian(m);
}
