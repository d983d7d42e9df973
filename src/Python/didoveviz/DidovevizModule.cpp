// zazuridu3.didoveviz: variational circuits and adjoint gradients.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(didoveviz, m) {
    m.doc() = "Variational quantum circuits with adjoint-differentiation gradients.";
}
