// zazuridu3.hamiltonian: Pauli operators and Hamiltonians.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(hamiltonian, m) {
    m.doc() = "Pauli operators and Hamiltonians of the Veltra3 library.";
}
