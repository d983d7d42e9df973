// DIDoveviz: the variational circuit. The binding converts NumPy arrays and
// lists, checks parameter counts, shapes and indices with its own messages,
// warns about arrays of several dimensions, and keeps the last bound values
// alive for the expressions that read them after the call. Every method takes the
// ansatz's turn, which its gradient calls hold while they run without the
// interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "PauliOperator/DIDovevizResultOld.h"
#include "PauliOperator/Hamiltonian.h"
#include "PythonResults.h"
#include "Utils/MemoryCheck.h"
#include "Variational/VariationalQuantumCircuit.h"
#include "didoveviz/KeptValues.h"
#include "didoveviz/MultiIndex.h"
#include "didoveviz/ObjectTurn.h"
#include "didoveviz/ObservableReach.h"
#include "didoveviz/ParameterValues.h"
#include "didoveviz/Registration.h"

namespace py = pybind11;

namespace zazuridu3::didoveviz {

namespace {

using Veltra3::DiffMethod;
using Veltra3::Hamiltonian;
using VQC = Veltra3::VariationalQuantumCircuit;
using Expr = Veltra3::VQCParamSystem::ParamExpression;
namespace Res = Veltra3::DIDovevizResult;

// The turn of an ansatz is the turn of its parameter array, which the
// expressions over it share: a gradient that binds values and adds into
// the array's gradients excludes an expression that reads or adds into them.
const void* turn_of(const VQC& vqc) { return vqc.parameter().get(); }

// Checks the value count of a gradient call (`groups` parameter sets, or one
// set when `groups` is empty). The expected count is refused when it does
// not fit in 64 bits: no array can hold it.
void check_value_count(const char* method, const VQC& vqc, size_t count, std::optional<size_t> groups) {
    const size_t per_set = vqc.mutable_parameter_total();
    const std::optional<size_t> expected = groups ? checked_product(per_set, *groups) : std::optional<size_t>(per_set);
    if (!expected || *expected != count)
        throw std::runtime_error(std::string("DIDoveviz.") + method +
                                 " : total of params should be same with total of parameter which self used.");
}

// The count check, then a warning about arrays of several dimensions.
void check_gradient_values(const char* method, const VQC& vqc, const ValuesView& v, std::optional<size_t> groups) {
    check_value_count(method, vqc, v.count, groups);
    if (v.shape.size() >= 2) {
        const std::string text = std::string("DIDoveviz.") + method +
                                 " : The input parameter A is not a one-dimensional array." + std::string(25, ' ') +
                                 "The elements of A will be processed in row-major order.";
        py::module_::import("warnings").attr("warn")(text);
    }
}

// Around a library call that binds the caller's values: when the call ends,
// normally or by an exception, the Parameter is re-bound to a kept copy of
// one parameter set of the call (the last one after a success, the first
// one after a failure), so that no later read reaches the caller's buffer.
class KeepBoundValues {
public:
    // The room of the kept copy is taken first: keeping never fails after
    // the call bound the caller's values.
    KeepBoundValues(VQC& vqc, const ValuesView& values) : m_vqc(vqc), m_values(values) {
        reserve_kept_values(m_vqc.parameter());
    }
    KeepBoundValues(const KeepBoundValues&) = delete;
    KeepBoundValues& operator=(const KeepBoundValues&) = delete;
    // After a success: keep set `sets - 1`, or nothing when no set was bound.
    void succeeded(size_t sets) {
        m_done = true;
        if (sets != 0) keep(sets - 1);
    }
    ~KeepBoundValues() {
        if (m_done) return;
        try {
            keep(0);
        } catch (...) {  // the call's own exception is the one to report
        }
    }

private:
    void keep(size_t set) {
        const size_t per_set = m_vqc.mutable_parameter_total();
        if (per_set == 0 || m_values.count / per_set <= set) return;
        keep_last_values(m_vqc.parameter(), m_values.data + set * per_set);
    }

    VQC& m_vqc;
    const ValuesView& m_values;
    bool m_done = false;
};

// A gradient call without the interpreter lock. The values and the
// observable are copied first, so that no other thread changes them while
// the library reads them; the ansatz is read in its turn. The count is
// checked again in the turn: another thread may have reshaped the parameter
// array meanwhile. The warning is given before the turn is taken, so that
// no Python code runs while it is held. An observable beyond the ansatz's
// qubits is not copied (ObservableReach.h): the library refuses it on the
// caller's own, before it simulates.
template <typename Call>
auto gradient_call(const char* method, VQC& vqc, const ParamValues& params, const Hamiltonian& observable,
                   std::optional<size_t> groups, Call&& call) {
    const ValuesView given = view_of(params);
    check_gradient_values(method, vqc, given, groups);
    Utils::require_memory(Utils::bytes_of(given.count, sizeof(double)), [&] {
        return "Not enough memory for a copy of " + std::to_string(given.count) + " parameter values";
    });
    const std::vector<double> values(given.data, given.data + given.count);
    const ObjectTurn turn(turn_of(vqc));
    check_value_count(method, vqc, values.size(), groups);
    const ValuesView own{values.data(), values.size(), given.shape};
    KeepBoundValues keep(vqc, own);
    if (qubits_needed(observable.paulis()) > register_of(vqc.qubits())) {
        auto result = call(std::span<const double>(values), observable.paulis());
        keep.succeeded(groups.value_or(1));
        return result;
    }
    const Veltra3::PauliOperator paulis = observable.paulis();
    auto result = without_gil([&] { return call(std::span<const double>(values), paulis); });
    keep.succeeded(groups.value_or(1));
    return result;
}

// The library's gradient operations take the Pauli operator a Hamiltonian wraps.
template <typename Result>
Result one_set(const char* method, VQC& vqc, const ParamValues& params, const Hamiltonian& observable,
               DiffMethod diff_method,
               Result (VQC::*call)(std::span<const double>, const Veltra3::PauliOperator&, DiffMethod)) {
    return gradient_call(method, vqc, params, observable, std::nullopt,
                         [&](std::span<const double> values, const Veltra3::PauliOperator& paulis) {
                             return (vqc.*call)(values, paulis, diff_method);
                         });
}

template <typename Result>
Result n_sets(const char* method, VQC& vqc, const ParamValues& params, const Hamiltonian& observable, size_t groups,
              DiffMethod diff_method,
              Result (VQC::*call)(std::span<const double>, const Veltra3::PauliOperator&, size_t, DiffMethod)) {
    return gradient_call(method, vqc, params, observable, groups,
                         [&](std::span<const double> values, const Veltra3::PauliOperator& paulis) {
                             return (vqc.*call)(values, paulis, groups, diff_method);
                         });
}

// The values of `__call__` are one parameter set, of the parameter array's
// shape, or a batch of sets, whose shape ends in it. Any other shape is
// refused, naming both shapes: one with fewer dimensions than the array as
// the library refuses it (IndexError), any other with RuntimeError, as too
// few values are; a set of the wrong shape is never read as another one.
void check_batch_shape(const VQC& vqc, const std::vector<size_t>& shape) {
    const std::vector<size_t>& dims = vqc.parameter()->dims();
    const bool fewer = shape.size() < dims.size();
    if (!fewer && std::equal(dims.begin(), dims.end(), shape.end() - static_cast<long>(dims.size()))) return;
    const std::string text = "DIDoveviz.__call__ : values of shape " + shape_text(shape) +
                             " do not end in the parameter shape " + shape_text(dims) +
                             ": the values are one parameter set or a batch of sets along leading dimensions";
    if (fewer) throw std::out_of_range(text);
    throw std::runtime_error(text);
}

// One circuit per parameter set: the dimensions before the parameter
// array's own are batch dimensions and give the result's shape ({1} when
// there are none).
Veltra3::DIDovevizResultOld call(VQC& vqc, const ParamValues& params) {
    const ValuesView v = view_of(params);
    std::vector<Veltra3::QCircuit> circuits;
    const ObjectTurn turn(turn_of(vqc));
    check_batch_shape(vqc, v.shape);
    KeepBoundValues keep(vqc, v);
    const size_t k = vqc.generate_qcircuit({v.data, v.count}, v.shape, circuits);
    const size_t sets = circuits.size();
    Veltra3::DIDovevizResultOld result;
    result.set_data(std::move(circuits), k == 0 ? std::vector<size_t>{1}
                                                : std::vector<size_t>(v.shape.begin(), v.shape.begin() + k));
    keep.succeeded(sets);
    return result;
}

// `vqc << item` in the ansatz's turn; returns the ansatz.
template <typename Item>
VQC& shift_in(VQC& vqc, const Item& item) {
    const ObjectTurn turn(turn_of(vqc));
    return vqc << item;
}

void check_param_idxs(const VQC& vqc, const std::vector<size_t>& idxs) {
    if (idxs.empty()) throw std::runtime_error("Error. DIDoveviz.Param : idxs shouldn't be without data.");
    const std::vector<size_t> dims = vqc.get_Param_dims();
    if (idxs.size() != dims.size())
        throw std::runtime_error("Error. DIDoveviz.Param : the dims of idxs should be same with the parameter.");
    for (size_t k = 0; k < idxs.size(); ++k)
        if (idxs[k] >= dims[k])
            throw std::runtime_error("Error. DIDoveviz.Param : the " + std::to_string(k) +
                                     "th idx out of the range of the parameter's " + std::to_string(k) +
                                     "th dim .Please check.");
}

}  // namespace

void declare_ansatz(py::module_& m) { py::class_<VQC>(m, "DIDoveviz"); }

void define_ansatz(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<VQC>>(m.attr("DIDoveviz"));
    cls.def(py::init<bool>(), py::arg("pre_split") = true, R"doc(
Construct a new variational quantum circuit.

Parameters
----------
pre_split : bool, optional
    Whether to pre-split the circuit template. Default is ``True``.

Examples
--------
>>> from zazuridu3.didoveviz import DIDoveviz
>>> vqc = DIDoveviz()
)doc");
    cls.def("__lshift__", &shift_in<Veltra3::QGate>, py::arg("qgate"), py::return_value_policy::reference, R"doc(
Insert a quantum gate into the variational quantum circuit.

Parameters
----------
qgate : QGate
    A quantum gate with fixed parameters or no parameters.

Returns
-------
DIDoveviz
    This circuit.
)doc");
    cls.def("__lshift__", &shift_in<Veltra3::QCircuit>, py::arg("qcircuit"), py::return_value_policy::reference,
            R"doc(
Insert a quantum circuit into the variational quantum circuit.

Parameters
----------
qcircuit : QCircuit
    A quantum circuit whose gates have fixed parameters or no parameters.

Returns
-------
DIDoveviz
    This circuit.
)doc");
    cls.def("__lshift__", &shift_in<Veltra3::VariationalQuantumGate>, py::arg("vqgate"),
            py::return_value_policy::reference, R"doc(
Insert a variational quantum gate into the variational quantum circuit.

Parameters
----------
vqgate : VariationalQuantumGate
)doc");
    cls.def("__call__", &call, py::arg("params"), R"doc(
Apply parameter values and generate quantum circuits.

The values are applied to the circuit's parameter array and the resulting
circuits are returned as a `VQCResult` object: one circuit for an array of
the parameter array's shape, one per parameter set when the array has
leading batch dimensions.

Parameters
----------
params : numpy.ndarray
    One parameter set, of the parameter array's shape, or a batch of sets
    whose shape ends in it; values of any other shape are refused.
)doc");
    cls.def(
        "append",
        [](VQC& vqc, const VQC& sub, const std::vector<std::tuple<Expr, Expr>>& placeholder_map) -> VQC& {
            const ObjectTurn turn({turn_of(vqc), turn_of(sub)});
            return vqc.append(sub, placeholder_map);
        },
        py::arg("sub_vqc"), py::arg("placeholder_map"), py::return_value_policy::reference, R"doc(
Append a sub-DIDoveviz with a placeholder map.

All gates of `sub_vqc` are added to this circuit; only the placeholders
are re-mapped: an expression keeps its form while its placeholders are
replaced by those of this circuit.

Parameters
----------
sub_vqc : DIDoveviz
    The circuit whose gates are appended.
placeholder_map : list of tuple of (ParamExpression, ParamExpression)
    Each tuple maps a placeholder of `sub_vqc` (first element) to a
    placeholder of this circuit (second element); every placeholder of
    `sub_vqc` must be mapped.

Returns
-------
DIDoveviz
    This circuit with `sub_vqc` appended.
)doc");

    cls.def(
        "get_gradients",
        [](VQC& vqc, const ParamValues& params, const Hamiltonian& observable, DiffMethod diff_method) {
            return one_set<Res::ResGradients>("get_gradients", vqc, params, observable, diff_method,
                                              &VQC::get_gradients);
        },
        py::arg("params"), py::arg("observable"), py::arg("diff_method"), R"doc(
Compute gradients of the expectation value for a single parameter set.

Parameters
----------
params : numpy.ndarray
    A 1-D array whose length must equal mutable_parameter_total().
observable : Hamiltonian
    The Hamiltonian whose expectation value is differentiated.
diff_method : DiffMethod
    The differentiation method.

Returns
-------
ResGradients
    The gradient of every parameter element.

Raises
------
RuntimeError
    If the number of values differs from mutable_parameter_total().
)doc");
    cls.def(
        "get_gradients",
        [](VQC& vqc, const ParamValues& params, const Hamiltonian& observable, size_t groups, DiffMethod diff_method) {
            return n_sets<Res::ResN<Res::ResGradients>>("get_gradients", vqc, params, observable, groups, diff_method,
                                                        &VQC::get_gradients);
        },
        py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"), R"doc(
Compute gradients of the expectation value for N parameter sets.

Parameters
----------
params : numpy.ndarray
    An array whose length must equal mutable_parameter_total() times
    `param_group_total`; group i is the i-th block of values.
observable : Hamiltonian
    The Hamiltonian whose expectation value is differentiated.
param_group_total : int
    The number of parameter groups (N).
diff_method : DiffMethod
    The differentiation method.

Returns
-------
ResNGradients
    One gradient result per group.

Raises
------
RuntimeError
    If the number of values differs from the expected total.
)doc");
    cls.def(
        "get_gradients_and_expectation",
        [](VQC& vqc, const ParamValues& params, const Hamiltonian& observable, DiffMethod diff_method) {
            return one_set<Res::ResGradientsAndExpectation>("get_gradients_and_expectation", vqc, params, observable,
                                                            diff_method, &VQC::get_gradients_and_expectation);
        },
        py::arg("params"), py::arg("observable"), py::arg("diff_method"), R"doc(
Compute gradients and expectation value for a single parameter set.

Parameters
----------
params : numpy.ndarray
    A 1-D array whose length must equal mutable_parameter_total().
observable : Hamiltonian
    The Hamiltonian whose expectation value is computed and differentiated.
diff_method : DiffMethod
    The differentiation method.

Returns
-------
ResGradientsAndExpectation
    The expectation value and the gradient of every parameter element.

Raises
------
RuntimeError
    If the number of values differs from mutable_parameter_total().
)doc");
    cls.def(
        "get_gradients_and_expectation",
        [](VQC& vqc, const ParamValues& params, const Hamiltonian& observable, size_t groups, DiffMethod diff_method) {
            return n_sets<Res::ResN<Res::ResGradientsAndExpectation>>("get_gradients_and_expectation", vqc, params,
                                                                      observable, groups, diff_method,
                                                                      &VQC::get_gradients_and_expectation);
        },
        py::arg("params"), py::arg("observable"), py::arg("param_group_total"), py::arg("diff_method"), R"doc(
Compute gradients and expectation value for N parameter sets.

Parameters
----------
params : numpy.ndarray
    An array whose length must equal mutable_parameter_total() times
    `param_group_total`; group i is the i-th block of values.
observable : Hamiltonian
    The Hamiltonian whose expectation value is computed and differentiated.
param_group_total : int
    The number of parameter groups (N).
diff_method : DiffMethod
    The differentiation method.

Returns
-------
ResNResGradientsAndExpectation
    One result per group.

Raises
------
RuntimeError
    If the number of values differs from the expected total.
)doc");

    cls.def(
        "display_ansatz",
        [](const VQC& vqc) {
            std::string text;
            {
                const ObjectTurn turn(turn_of(vqc));
                text = vqc.display_ansatz();
            }
            return python_text(text);
        },
        R"doc(
Display the structure of the variational quantum circuit ansatz.

Returns
-------
str
    A string representation of the ansatz structure.
)doc");
    cls.def("get_Param_dims", method_in_turn(&turn_of, &VQC::get_Param_dims), R"doc(
Get the dimension sizes of the parameter array.

Returns
-------
list of int
    The size of each dimension.
)doc");
    cls.def("set_Param", method_in_turn(&turn_of, py::overload_cast<const std::vector<size_t>&, const std::vector<std::string>&>(&VQC::set_Param)),
            py::arg("dim_size_s"), py::arg("dim_label_s"), R"doc(
Set the dimension sizes and labels for the parameter array.

Parameters
----------
dim_size_s : list of int
    Dimension sizes.
dim_label_s : list of str
    Labels for each dimension.
)doc");
    cls.def("set_Param", method_in_turn(&turn_of, py::overload_cast<const std::vector<size_t>&>(&VQC::set_Param)), py::arg("dim_size_s"), R"doc(
Set the dimension sizes for the parameter array.

Parameters
----------
dim_size_s : list of int
    Dimension sizes.
)doc");
    cls.def(
        "Param",
        [](VQC& vqc, const std::vector<size_t>& idxs, const std::string& label) {
            const ObjectTurn turn(turn_of(vqc));
            check_param_idxs(vqc, idxs);
            if (label.empty())
                throw std::runtime_error(
                    "Error. DIDoveviz.Param : Can't set '' as label to a data element in the parameter");
            return vqc.Param(idxs, label);
        },
        py::arg("idxs"), py::arg("emement_label"), R"doc(
Create a parameter placeholder at the given indices with a label.

Parameters
----------
idxs : list of int
    Multi-index of the element, one index per dimension.
emement_label : str
    Label given to the element.

Returns
-------
ParamExpression
    The placeholder.

Raises
------
RuntimeError
    If `idxs` is empty, has wrong dimensionality, is out of range, or if
    the label is an empty string.
)doc");
    cls.def(
        "Param",
        [](const VQC& vqc, const std::vector<size_t>& idxs) {
            const ObjectTurn turn(turn_of(vqc));
            check_param_idxs(vqc, idxs);
            return vqc.Param(idxs);
        },
        py::arg("idxs"), R"doc(
Create a parameter placeholder at the given indices.

Parameters
----------
idxs : list of int
    Multi-index of the element, one index per dimension.

Returns
-------
ParamExpression
    The placeholder.

Raises
------
RuntimeError
    If `idxs` is empty, has wrong dimensionality, or is out of range.
)doc");
    cls.def(
        "Param",
        [](const VQC& vqc, const std::string& label) {
            const ObjectTurn turn(turn_of(vqc));
            try {
                return vqc.Param(label);
            } catch (const std::exception&) {
                throw std::runtime_error("Error. DIDoveviz.Param : not found a data with label '" + label +
                                         "' in the parameter");
            }
        },
        py::arg("emement_label"), R"doc(
Get a parameter placeholder by label.

Parameters
----------
emement_label : str
    The element's label.

Returns
-------
ParamExpression
    The placeholder.

Raises
------
RuntimeError
    If no parameter with the given label is found.
)doc");
    cls.def("mutable_parameter_total", method_in_turn(&turn_of, &VQC::mutable_parameter_total), R"doc(
Get the total number of mutable parameters.

Returns
-------
int
    The number of values of one parameter set.
)doc");
    cls.def("qubits", method_in_turn(&turn_of, &VQC::qubits), R"doc(
Get the qubit indices used by the circuit.

Returns
-------
list of int
    The qubits, ascending.
)doc");
}

}  // namespace zazuridu3::didoveviz
