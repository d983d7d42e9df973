// Parameter: the labelled parameter array of an ansatz, read-only from
// Python (no method of this module returns one; the class is registered so
// that the type is known to every module of the package).
#include <pybind11/pybind11.h>

#include "Variational/Parameter.h"
#include "didoveviz/Registration.h"

namespace py = pybind11;

namespace zazuridu3::didoveviz {

void declare_parameter(py::module_& m) { py::class_<Veltra3::Parameter>(m, "Parameter"); }

void define_parameter(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Veltra3::Parameter>>(m.attr("Parameter"));
    cls.def("size", &Veltra3::Parameter::size);
}

}  // namespace zazuridu3::didoveviz
