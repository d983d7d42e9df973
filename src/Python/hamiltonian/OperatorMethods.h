/*
 * Defines, once for two library types, how a Pauli sum is built from Python data, printed,
 * compared and combined. Reading methods go through the accessor `paulis`, while equality and
 * arithmetic run on `Op` itself and wrap the result in `Op` again, so a Hamiltonian plus a
 * Hamiltonian stays a Hamiltonian. Dictionary input passes through operator_from_dict and comes
 * back through operator_data, both keeping term order. The class must already be registered when
 * define_operator_methods receives it.
 */
#pragma once
// The methods that PauliOperator and Hamiltonian share in Python: building
// from a dictionary, the text and data forms, and the algebra. `Op` is the
// library type; `paulis(op)` gives the PauliOperator it is or wraps.
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "Docstring.h"
#include "PythonResults.h"
#include "PauliOperator/PauliOperator.h"
#include "Utils/MemoryCheck.h"

namespace zazuridu3::hamiltonian {

namespace py = pybind11;

// The terms in the order of the Python dictionary: the library's map form
// would take them in hash order, and term order shows in every text form.
template <typename Op>
Op operator_from_dict(const py::dict& terms) {
    // Parallel lists: coefs[i] belongs to keys[i], so each pass of the loop has to append to both
    // or throw.
    std::vector<std::string> keys;
    std::vector<std::complex<double>> coefs;
    keys.reserve(terms.size());
    coefs.reserve(terms.size());
    for (const auto& [key, value] : terms) {
        if (!py::isinstance<py::str>(key)) throw py::type_error("pauli_with_coef_s : every key must be a str");
        keys.push_back(py::cast<std::string>(key));
        // A failed cast would surface as a general cast error; it becomes a TypeError that names
        // the entry. The key was appended just before, so keys.back() is the one whose value
        // failed.
        try {
            coefs.push_back(py::cast<std::complex<double>>(value));
        } catch (const py::cast_error&) {
            throw py::type_error("pauli_with_coef_s : the coefficient of '" + keys.back() + "' is not a number");
        }
    }
    // An empty dictionary arrives here as two empty lists. The key text itself is parsed by the
    // library constructor, not checked above.
    return Op(keys, coefs);
}

// Key text to coefficient, in term order (read from the stored terms, not
// from copies of them).
inline py::dict operator_data(const Veltra3::PauliOperator& op) {
    // Python dictionaries keep insertion order, so filling this one while walking the stored terms
    // is what preserves their order.
    py::dict out;
    for (const auto& [index, term] : op.term_map()) {
        auto [key, coef] = term.data_2tuple_complex_coeff();
        out[py::str(key)] = coef;
    }
    return out;
}

// `paulis` is copied into each lambda and lives as long as the binding, so it should hold no
// reference to anything local to the caller. The reference it returns has to stay valid for the
// whole call.
template <typename Op, typename Paulis>
void define_operator_methods(py::class_<Op>& cls, const char* name, Paulis paulis) {
    using C = std::complex<double>;
    // pybind11 copies docstrings when a method is defined, so this string and the temporaries
    // behind the c_str() calls below may die afterwards.
    const std::string dict_doc =
        numpy_doc("Construct from Pauli strings and their coefficients.",
                  {{"pauli_with_coef_s", "dict of str to complex",
                    "Keys like \"X0 Z1\" (letter, qubit; blank-separated; \"\" for the identity), values the "
                    "coefficients. Terms keep the dictionary's order; like terms merge."}},
                  "", "");
    // Overloads are tried in the order they are defined: `op * 2.0` fails to match the operator
    // product and then reaches the complex overload, while `2.0 * op` arrives through __rmul__.
    // With is_operator an operand of an unsuitable type yields NotImplemented instead of
    // TypeError, so Python can try the other operand's method, and `op == 3` ends as False.
    cls.def(py::init<>(), numpy_doc("Construct the empty operator.", {}, "", "").c_str())
        .def(py::init(&operator_from_dict<Op>), py::arg("pauli_with_coef_s"), dict_doc.c_str())
        .def(
            "to_string_with_I", [paulis](const Op& op, bool reverse) { return python_text(paulis(op).to_string_with_I(reverse)); },
            py::arg("reverse") = false,
            numpy_doc("Text with one letter per qubit for every term, identities written as I.",
                      {{"reverse", "bool, optional", "Write each letter string from the highest qubit down."}}, "str",
                      "The text.")
                .c_str())
        .def(
            "to_string_without_I",
            [paulis](const Op& op, bool reverse) { return python_text(paulis(op).to_string_without_I(reverse)); },
            py::arg("reverse") = false,
            numpy_doc("Text with letters and qubit numbers for every term.",
                      {{"reverse", "bool, optional", "List each term's letters from the highest qubit down."}}, "str",
                      "The text.")
                .c_str())
        .def(
            "data_dict_str",
            [paulis](const Op& op, bool with_imag, bool double_quote) {
                // The defaults leave imaginary parts out of the text; use data() where complex
                // coefficients must survive.
                return python_text(paulis(op).data_dict_str(with_imag, double_quote));
            },
            py::arg("with_imag") = false, py::arg("double_quote") = false,
            numpy_doc("Dictionary text with 18 decimals, readable by `from_dict_str`.",
                      {{"with_imag", "bool, optional", "Also write imaginary parts."},
                       {"double_quote", "bool, optional", "Quote keys with double quotes."}},
                      "str", "The text.")
                .c_str())
        .def(
            "data", [paulis](const Op& op) { return operator_data(paulis(op)); },
            numpy_doc("The terms as a dictionary.", {}, "dict of str to complex",
                      "Key text to coefficient, in term order.")
                .c_str())
        .def(
            "max_qbit_idx", [paulis](const Op& op) { return paulis(op).max_qbit_idx(); },
            numpy_doc("The highest qubit index the terms span.", {}, "int", "The span.").c_str())
        .def(
            "__len__", [paulis](const Op& op) { return paulis(op).size(); }, "The number of terms.")
        .def(
            "__str__", [paulis](const Op& op) { return python_text(paulis(op).to_string_without_I(false)); },
            "The text of `to_string_without_I`.")
        .def(
            "__eq__", [](Op& a, Op& b) { return a.is_equal_with(b); }, py::is_operator(),
            "Same span and terms, coefficients within 1e-4.")
        .def(
            "__add__", [](Op& a, const Op& b) { return Op(a + b); }, py::is_operator())
        .def(
            "__sub__", [](const Op& a, const Op& b) { return Op(a - b); }, py::is_operator())
        .def(
            "__mul__", [](const Op& a, const Op& b) { return Op(a * b); }, py::is_operator())
        .def(
            "__mul__", [](const Op& a, C c) { return Op(a * c); }, py::is_operator())
        .def(
            "__rmul__", [](const Op& a, C c) { return Op(a * c); }, py::is_operator())
        .def(
            "__neg__", [](const Op& a) { return Op(-a); }, py::is_operator());
    // Equality with a tolerance cannot agree with a hash: with 1e-4, coefficients 1.0 and 1.00008
    // match, as do 1.00008 and 1.00016, yet 1.0 and 1.00016 do not. Objects are therefore
    // unhashable and cannot serve as dictionary keys or set members.
    cls.attr("__hash__") = py::none();
    // Parsing always yields a PauliOperator; the outer Op(...) wraps it when the class is
    // Hamiltonian.
    cls.def_static(
        "from_dict_str", [](const std::string& text) { return Op(Veltra3::PauliOperator::from_dict_str(text)); },
        py::arg("text"),
        numpy_doc(std::string("Read ") + name + " from dictionary text such as \"'X0 Z1':1.0,'Y2':0.5\".",
                  {{"text", "str", "Items 'key':value separated by commas or blanks; real values."}}, name,
                  "The operator.")
            .c_str());
}

}  // namespace zazuridu3::hamiltonian
