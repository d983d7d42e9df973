// The gradient result classes and DiffMethod. Results are read-only copies
// of the numbers a gradient computation produced; every method returns new
// Python objects.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "EnumValues.h"
#include "PythonResults.h"
#include "Utils/MemoryCheck.h"
#include "Variational/GradientResults.h"
#include "Variational/VariationalQuantumCircuit.h"
#include "didoveviz/MultiIndex.h"
#include "didoveviz/Registration.h"

namespace py = pybind11;

namespace zazuridu3::didoveviz {

namespace {

namespace Res = Veltra3::DIDovevizResult;
using Grad = Res::ResGradients;
using GradExp = Res::ResGradientsAndExpectation;

// Hands out a reference into the result, not a copy, so it is valid only while the result lives.
// It is called with ResGradientsAndExpectation results too, which lets both result classes share
// the lookup and list code below.
const std::vector<double>& gradients_of(const Grad& r) { return r.gradients; }
const Veltra3::NdArrayBase<double>& shape_of(const Grad& r) { return r.shape; }
double expectation_of(const GradExp& r) { return r.expectation; }
template <typename T>
size_t group_count(const Res::ResN<T>& r) {
    return r.size();
}

// Multi-index lookup: only the strides and the total of the stored shape
// take part; a running flat index beyond the total is refused, one equal to
// it falls to the range-checked read.
// The empty index names no element and is refused; so is an index whose
// step or sum wraps. Refusals are IndexError naming the index and the shape.
double gradient_at(const Grad& r, const std::vector<size_t>& idx_s) {
    const auto& shape = shape_of(r);
    // Without this check the loop would not run, n would stay 0 and the first gradient would come
    // back for an empty index.
    if (idx_s.empty()) throw_index_error(idx_s, shape.dim_size_s);
    // The wrapper also catches std::out_of_range, which covers an index with more entries than
    // there are strides (strides.at(k)) and the final read of the gradients.
    return with_index_error(idx_s, shape.dim_size_s, [&] {
        size_t n = 0;
        for (size_t k = 0; k < idx_s.size(); ++k) {
            size_t step = 0;
            // The wrap checks must come before the comparison with the total, since a wrapped
            // number can look small: with a 64-bit size_t, 2^63 times a stride of 2 wraps to 0 and
            // would pass as element 0.
            if (__builtin_mul_overflow(idx_s[k], shape.strides.at(k), &step) || __builtin_add_overflow(n, step, &n) ||
                n > shape.total)
                throw Veltra3::IndexOutOfBoundsException();
        }
        // With strides {3, 1} and a total of 6, [1, 2] reads element 5. [2, 0] gives 6, which
        // passes the loop and is refused here if six gradients are stored; [2, 1] gives 7 and is
        // refused in the loop.
        return gradients_of(r).at(n);
    });
}

// "(<title>):[<group 0>,<group 1>,...]": every group's untitled text,
// bounded beforehand, so that the whole text is asked for before it is made.
template <typename T>
py::str group_text(const Res::ResN<T>& r, const char* title) {
    const std::string head = std::string("(") + title + "):[";
    // The 1 is for the closing bracket. In the loop each group adds 1 for a comma, one more than
    // is written. A 20-character head with group bounds of 10 and 12 gives 20 + 1 + 11 + 13 = 45,
    // while the text needs at most 44.
    size_t bound = Utils::bytes_sum(head.size(), 1);
    for (size_t i = 0; i < group_count(r); ++i) bound = Utils::bytes_sum(bound, r.at(i).text_bound(false) + 1);
    // The further byte is for the string's terminating null.
    Utils::require_memory(Utils::bytes_sum(bound, 1), [&] {
        return "Not enough memory for the text of " + std::to_string(group_count(r)) + " gradient results";
    });
    std::string text;
    // One reservation of the bound keeps the appends from reallocating, which could take more
    // memory than was asked for. This holds as long as text_bound and append_to are given the same
    // flag.
    text.reserve(bound);
    text += head;
    for (size_t i = 0; i < group_count(r); ++i) {
        if (i != 0) text += ",";
        r.at(i).append_to(text, false);
    }
    text += "]";
    return python_text(text);
}

// Completes the "Not enough memory for ..." messages. Callers wrap it in a lambda, so the string
// is not built just by making the check.
std::string gradients_subject(const Grad& r) {
    return "the list of " + std::to_string(gradients_of(r).size()) + " gradients";
}

// The bytes of the tuple (expectation value, gradients).
size_t tuple_bytes(const GradExp& r) {
    // Counts the tuple as a fixed object part, two pointer slots and one float object for the
    // expectation value, then adds the gradient list it points to.
    return Utils::bytes_sum(kPythonListBytes + 2 * sizeof(void*) + kPythonFloatBytes,
                            python_floats_bytes(gradients_of(r).size()));
}

// Asks for no memory itself, so the caller must have done so: expectation_and_gradients for one
// tuple, the batch's data method for all its tuples in one request.
py::tuple expectation_and_gradients_unchecked(const GradExp& r) {
    return py::make_tuple(expectation_of(r), float_list_unchecked(gradients_of(r)));
}

py::tuple expectation_and_gradients(const GradExp& r) {
    Utils::require_memory(tuple_bytes(r), [&] { return "Not enough memory for " + gradients_subject(r); });
    return expectation_and_gradients_unchecked(r);
}

// A copy of one group's result, asked first.
template <typename T>
T group_copy(Res::ResN<T>& r, size_t idx) {
    // The group is looked up before the memory request because its gradient count sets the size:
    // 1000 gradients ask for 8000 bytes. Binding a reference puts off the copy until the return.
    const T& group = r.at(idx);
    Utils::require_memory(Utils::bytes_of(gradients_of(group).size(), sizeof(double)), [&] {
        return "Not enough memory for a copy of " + std::to_string(gradients_of(group).size()) + " gradients";
    });
    // The copy is made here and returned by value, so pybind11 moves it into the Python object
    // whatever return policy the binding names.
    return group;
}

// A result's own text, handed to Python.
template <typename R>
py::str result_text(const R& r) {
    // The flag is true here and false in group_text, where one title stands for the whole batch.
    return python_text(r.to_string(true));
}

template <typename Cls>
void define_single_result_lookups(Cls& cls) {
    using R = typename Cls::type;
    // Both overloads share the name and pybind11 tries them in order. A plain int is not a
    // sequence, so at(3) falls through to the flat lookup, while at([3]) goes through the strides.
    // A flat index past the end throws std::out_of_range, which pybind11 turns into IndexError.
    cls.def(
           "at", [](const R& r, const std::vector<size_t>& idx_s) { return gradient_at(r, idx_s); },
           py::arg("idx_s"), R"doc(
Get a gradient value by multi-dimensional index.

Parameters
----------
idx_s : list of int
    Multi-index into the result's shape.

Returns
-------
float
    The gradient value.
)doc")
        .def(
            "at", [](const R& r, size_t idx) { return gradients_of(r).at(idx); }, py::arg("idx"), R"doc(
Get a gradient value by flat index.

Parameters
----------
idx : int
    Flat index of the parameter element.

Returns
-------
float
    The gradient value.
)doc");
}

constexpr const char* k_gradients = R"doc(
Get all gradient values.

Returns
-------
list of float
    The gradients in the parameter array's flat order.
)doc";

}  // namespace

// Creates the Python types without methods. The names given here are the keys that
// define_gradient_results looks up, so a rename has to be made in both.
void declare_gradient_results(py::module_& m) {
    py::class_<Grad>(m, "ResGradients",
                     "Manage gradient values for a single parameter set applied to a variational quantum circuit "
                     "ansatz.");
    py::class_<Res::ResN<Grad>>(m, "ResNGradients",
                                "Manage gradient values for N parameter sets applied to a variational quantum circuit "
                                "ansatz under a single Hamiltonian.");
    py::enum_<Veltra3::DiffMethod> methods(m, "DiffMethod");
    methods
        .value("ADJOINT_DIFF", Veltra3::DiffMethod::ADJOINT_DIFF,
               "Adjoint differentiation method: one forward simulation and one backward sweep over the circuit. "
               "See \"Efficient calculation of gradients in classical simulations of variational quantum "
               "algorithms\", arXiv:2009.02823.")
        .export_values();
    // This list repeats the values registered above; a new DiffMethod member has to be entered in
    // both places.
    refuse_values_outside(methods, {static_cast<long long>(Veltra3::DiffMethod::ADJOINT_DIFF)}, "DiffMethod");
    // No base class is named to pybind11, so in Python this is not a subclass of ResGradients and
    // inherits none of its methods; the shared ones are defined on it again.
    py::class_<GradExp>(m, "ResGradientsAndExpectation",
                        "Manage gradient values and the expectation value for a single parameter set applied to a "
                        "variational quantum circuit ansatz.");
    py::class_<Res::ResN<GradExp>>(m, "ResNResGradientsAndExpectation",
                                   "Manage gradient values and expectation values for N parameter sets applied to a "
                                   "variational quantum circuit ansatz under a single Hamiltonian.");
}

void define_gradient_results(py::module_& m) {
    // reinterpret_borrow takes a new reference to the existing type and does not check it, so the
    // C++ type written here must be the one declared under that name.
    auto grad = py::reinterpret_borrow<py::class_<Grad>>(m.attr("ResGradients"));
    define_single_result_lookups(grad);
    grad.def(
            "gradients",
            [](const Grad& r) { return float_list(gradients_of(r), [&] { return gradients_subject(r); }); },
            k_gradients)
        .def("__str__", &result_text<Grad>)
        .def(
            "__len__", [](const Grad& r) { return gradients_of(r).size(); }, R"doc(
Return the number of gradient values.
)doc");

    auto n_grad = py::reinterpret_borrow<py::class_<Res::ResN<Grad>>>(m.attr("ResNGradients"));
    n_grad.def("__str__", [](const Res::ResN<Grad>& r) { return group_text(r, "gradient(double)"); })
        .def(
            "__len__", [](const Res::ResN<Grad>& r) { return group_count(r); }, R"doc(
Return the total number of gradient groups (N).
)doc")
        .def(
            "at", &group_copy<Grad>, py::arg("idx"),
            py::return_value_policy::reference_internal, R"doc(
Get all gradient values for a specific parameter group.

Parameters
----------
idx : int
    Index of the parameter group.

Returns
-------
ResGradients
    A copy of the group's result.
)doc")
        .def(
            "data",
            [](Res::ResN<Grad>& r) {
                // Adds up the outer list's pointer slots, then each group's floats, then the outer
                // list object, so one request covers the whole nested result and a refusal comes
                // before any list is built.
                size_t bytes = Utils::bytes_of(group_count(r), sizeof(void*));
                for (size_t i = 0; i < group_count(r); ++i)
                    bytes = Utils::bytes_sum(bytes, python_floats_bytes(gradients_of(r.at(i)).size()));
                Utils::require_memory(Utils::bytes_sum(bytes, kPythonListBytes), [&] {
                    return "Not enough memory for the lists of " + std::to_string(group_count(r)) + " gradient groups";
                });
                // A list made with a size starts with empty slots, so each must be filled before
                // Python code can see the list.
                py::list out(group_count(r));
                // PyList_SET_ITEM takes over the reference it is given, hence release(); otherwise
                // the temporary would drop a reference the list still counts on.
                for (size_t i = 0; i < group_count(r); ++i)
                    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                                    float_list_unchecked(gradients_of(r.at(i))).release().ptr());
                return out;
            },
            R"doc(
Get all gradient data as nested lists.

Returns
-------
list of list of float
    One list of gradient values per group.
)doc");

    auto grad_exp = py::reinterpret_borrow<py::class_<GradExp>>(m.attr("ResGradientsAndExpectation"));
    grad_exp.def("__str__", &result_text<GradExp>)
        .def("data", &expectation_and_gradients, R"doc(
Get internal data as a tuple of expectation value and gradient list.

Returns
-------
tuple of (float, list of float)
    The expectation value, then the gradients.
)doc")
        .def(
            "expectation_val", [](const GradExp& r) { return expectation_of(r); }, R"doc(
Get the expectation value.

Returns
-------
float
    The expectation value.
)doc")
        .def(
            "gradients",
            [](const GradExp& r) { return float_list(gradients_of(r), [&] { return gradients_subject(r); }); },
            k_gradients);
    // Adds the same two at overloads that ResGradients has; they read the gradients only, never
    // the expectation value.
    define_single_result_lookups(grad_exp);

    auto n_grad_exp = py::reinterpret_borrow<py::class_<Res::ResN<GradExp>>>(m.attr("ResNResGradientsAndExpectation"));
    n_grad_exp
        .def(
            "at", &group_copy<GradExp>, py::arg("idx"),
            py::return_value_policy::reference_internal, R"doc(
Get gradients and expectation value for a specific parameter group.

Parameters
----------
idx : int
    Index of the parameter group.

Returns
-------
ResGradientsAndExpectation
    A copy of the group's result.
)doc")
        .def("__str__",
             [](const Res::ResN<GradExp>& r) { return group_text(r, "(gradient and expectation)"); })
        .def(
            "__len__", [](const Res::ResN<GradExp>& r) { return group_count(r); }, R"doc(
Return the total number of gradient and expectation groups (N).
)doc")
        .def(
            "data",
            [](Res::ResN<GradExp>& r) {
                // The sum follows the one in ResNGradients, but tuple_bytes brings in the tuple
                // and its expectation float for each group besides the gradient list.
                size_t bytes = Utils::bytes_of(group_count(r), sizeof(void*));
                for (size_t i = 0; i < group_count(r); ++i) bytes = Utils::bytes_sum(bytes, tuple_bytes(r.at(i)));
                Utils::require_memory(Utils::bytes_sum(bytes, kPythonListBytes), [&] {
                    return "Not enough memory for the tuples of " + std::to_string(group_count(r)) +
                           " gradient groups";
                });
                py::list out(group_count(r));
                // The unchecked builder is used because the request above already covers every
                // tuple; the checked one would ask again for each group.
                for (size_t i = 0; i < group_count(r); ++i)
                    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i),
                                    expectation_and_gradients_unchecked(r.at(i)).release().ptr());
                return out;
            },
            R"doc(
Get all gradient and expectation data as a list of tuples.

Returns
-------
list of tuple of (float, list of float)
    One (expectation value, gradients) tuple per group.
)doc");
}

}  // namespace zazuridu3::didoveviz
