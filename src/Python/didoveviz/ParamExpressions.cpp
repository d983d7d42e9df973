// ParamExpression: symbolic gate angles over a DIDoveviz parameter array.
// The arithmetic methods are not marked as operators: an operand of no form
// raises TypeError instead of returning NotImplemented, and there is no
// subtraction, negation, division or power. The methods that read the
// parameter array's values, gradients or labels take the turn of the array,
// which a gradient call of its ansatz holds while it binds values and adds
// into the gradients without the interpreter lock.
#include <pybind11/pybind11.h>

#include <string>

#include "PythonResults.h"
#include "Utils/MemoryCheck.h"
#include "Variational/ParamExpression.h"
#include "didoveviz/ObjectTurn.h"
#include "didoveviz/Registration.h"

namespace py = pybind11;

namespace zazuridu3::didoveviz {

using Expr = Veltra3::VQCParamSystem::ParamExpression;

namespace {

// The turn of the expression's parameter array (none for an expression
// without placeholders).
const void* turn_of(const Expr& e) { return e.parameter().get(); }

}  // namespace

void declare_param_expression(py::module_& m) { py::class_<Expr>(m, "ParamExpression"); }

void define_param_expression(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Expr>>(m.attr("ParamExpression"));
    cls.def(py::init<>())
        .def(py::init([](const Expr& e) {
            Utils::require_memory(e.heap_bytes(), [&] {
                return "Not enough memory for a copy of an expression of " + std::to_string(e.flatten_exps().size()) +
                       " nodes";
            });
            return Expr(e);
        }))
        .def("calculate_expression_val", method_in_turn(&turn_of, py::overload_cast<>(&Expr::calculate_expression_val)), R"doc(
Calculate the value of the expression.

Call this method before using `get_expression_val` to update the
computed value.
)doc")
        .def("get_expression_val", py::overload_cast<>(&Expr::get_expression_val, py::const_), R"doc(
Get the computed value of the expression.

Call `calculate_expression_val` before using this method.

Returns
-------
float
    The value cached by the last `calculate_expression_val`.
)doc")
        .def("calculate_gradient_val", method_in_turn(&turn_of, py::overload_cast<double>(&Expr::calculate_gradient_val)), R"doc(
Calculate the gradient value of the expression on its placeholders.

The derivatives are added into the gradient entries of the parameter
array that the expression's placeholders refer to.

Parameters
----------
dg_div_df : float
    The outer derivative by which the expression's own derivatives are
    multiplied.
)doc")
        .def("__str__",
             [](const Expr& e) {
                 std::string text;
                 {
                     const ObjectTurn turn(turn_of(e));
                     text = e.to_string();
                 }
                 return python_text(text);
             })
        .def("__add__", [](const Expr& a, const Expr& b) { return a + b; })
        .def("__add__", [](const Expr& a, double c) { return a + c; })
        .def("__radd__", [](const Expr& a, double c) { return a + c; })
        .def("__mul__", [](const Expr& a, const Expr& b) { return a * b; })
        .def("__mul__", [](const Expr& a, double c) { return a * c; })
        .def("__rmul__", [](const Expr& a, double c) { return a * c; });
}

}  // namespace zazuridu3::didoveviz
