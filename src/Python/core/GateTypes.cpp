/*
 * Fills the Python GateType enum from the library's gate_kind_table, so names and numbers have a
 * single source, and then hands the enum and the collected numbers to refuse_values_outside.
 */
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/GateType.h"
#include "EnumValues.h"
#include "core/Registration.h"

namespace py = pybind11;

namespace zazuridu3::core {

void declare_gate_types(py::module_& m) {
    py::enum_<Veltra3::GateType> kinds(m, "GateType", R"doc(
Gate kinds with their fixed numbers.

Every kind of the library, including the controlled forms (CRX, ...) that
only variational gates and the transpiler make; the integer values are the
numbers stored in gates.

Examples
--------
>>> from zazuridu3.core import GateType
>>> int(GateType.CNOT)
26
)doc");
    std::vector<long long> numbers;
    // A row with an empty name is skipped altogether: it gives neither an enum member nor an entry
    // in numbers.
    for (const auto& k : Veltra3::gate_kind_table)
        if (!k.name.empty()) {
            kinds.value(std::string(k.name).c_str(), static_cast<Veltra3::GateType>(k.number));
            numbers.push_back(static_cast<long long>(k.number));
        }
    refuse_values_outside(kinds, std::move(numbers), "GateType");
}

}  // namespace zazuridu3::core
