// zazuridu3.core: gates, circuits, programs and noise models.
#include <pybind11/pybind11.h>

#include "core/Registration.h"

namespace py = pybind11;

PYBIND11_MODULE(core, m) {
    m.doc() = "Gates, circuits, programs and noise models of the Veltra3 library.";
    zazuridu3::register_gate_types(m);
}
