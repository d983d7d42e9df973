// QGate and the gate functions named after the kinds. Every function has a
// float form giving a fixed QGate and, for the kinds a variational ansatz
// can train, a form taking ParamExpression angles that gives a
// VariationalQuantumGate through the variational factories.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Core/QuantumCircuit/QuantumGate/QGate.h"
#include "Docstring.h"
#include "Variational/VariationalQuantumGate.h"
#include "core/Registration.h"

namespace py = pybind11;

namespace zazuridu3::core {

namespace {

using Veltra3::QGate;
using Veltra3::VariationalAngle;
using Veltra3::VariationalQuantumGate;
using Expr = Veltra3::VQCParamSystem::ParamExpression;

// Gives text such as <QGate RX qubits=[2] params=[0.5]> for RX(2, 0.5). Qubits come from qubits(),
// so controls and targets run together in one list. Numbers are printed with the stream's default
// six significant digits, so 0.123456789 shows as 0.123457 and the text cannot restore an angle
// exactly.
std::string gate_repr(const QGate& g) {
    std::ostringstream out;
    out << "<QGate " << g.name() << " qubits=[";
    const auto qubits = g.qubits();
    // The separator is written before every element but the first, so [3, 0, 1] has no leading or
    // trailing comma and an empty list would print as [].
    for (size_t i = 0; i < qubits.size(); ++i) out << (i ? ", " : "") << qubits[i];
    out << "]";
    const auto params = g.parameters();
    // A gate without parameters, such as H(0), leaves out the params part instead of showing empty
    // brackets.
    if (!params.empty()) {
        out << " params=[";
        for (size_t i = 0; i < params.size(); ++i) out << (i ? ", " : "") << params[i];
        out << "]";
    }
    if (g.is_dagger()) out << " dagger";
    out << ">";
    return out.str();
}

// Position of the first expression among the angles; angles.size() when all
// are numbers.
size_t first_expression(std::initializer_list<const VariationalAngle*> angles) {
    // For (0.5, expression, 0.1) the loop steps over position 0 and returns 1. Callers depend on
    // what this implies: each angle before the returned position holds a double and the angle at
    // that position holds an Expr, while later angles may hold either. The list carries pointers
    // so that the variants are not copied into it.
    size_t k = 0;
    for (const VariationalAngle* a : angles) {
        if (std::holds_alternative<Expr>(*a)) return k;
        ++k;
    }
    return k;
}

// std::get throws std::bad_variant_access when the variant holds the other alternative. The makers
// below call this only for angles that first_expression has already passed over, or when it found
// no expression.
double number(const VariationalAngle& a) { return std::get<double>(a); }
// Returns a reference into the variant, so it stays valid only as long as the argument does. It is
// meant for the angle at the position first_expression returned.
const Expr& expression(const VariationalAngle& a) { return std::get<Expr>(a); }

constexpr const char* k_qubit = "Index of the qubit.";

// The text is returned by value and callers pass its c_str() straight to m.def. That temporary
// lives long enough because pybind11 copies docstrings while it registers the function.
std::string one_qubit_doc(const char* kind) {
    const std::string summary = std::string(kind) + " gate on one qubit.";
    return numpy_doc(summary, {{"qubit", "int", k_qubit}}, "QGate", "The new gate.");
}

// The flag changes the documented parameter names and the return text. The names must match the
// py::arg names that define_fixed_makers picks with the same flag, or the help text would describe
// keywords that Python refuses.
std::string two_qubit_doc(const char* kind, bool controlled) {
    const std::string summary = std::string(kind) + " gate on two qubits.";
    if (controlled)
        return numpy_doc(summary, {{"control", "int", "Control qubit."}, {"target", "int", "Target qubit."}}, "QGate",
                         "The new gate; both qubits stand in its target list, control first.");
    return numpy_doc(summary, {{"first", "int", "First qubit."}, {"second", "int", "Second qubit."}}, "QGate",
                     "The new gate.");
}

// Docstring of a one-angle maker: the fixed form returns a QGate, the
// variational form a VariationalQuantumGate.
std::string angle_doc(const char* kind, const char* first, const char* second, bool variational) {
    // One helper serves four cases: variational selects the types and wording, and a null second
    // selects the one-qubit layout. For example ("RX", "qubit", nullptr, false) documents qubit
    // and a float angle, while ("CRX", "control", "target", true) documents two qubits and a
    // ParamExpression.
    const std::string summary =
        std::string(kind) + (variational ? " gate with a trainable angle." : " gate with a fixed angle.");
    const char* angle_type = variational ? "ParamExpression" : "float";
    const char* angle_text = variational ? "Angle as an expression over a `DIDoveviz` parameter array."
                                         : "Angle in radians.";
    const char* ret_type = variational ? "VariationalQuantumGate" : "QGate";
    // first and second are used as the documented parameter names themselves, so callers must pass
    // the same strings they give to py::arg.
    if (second == nullptr)
        return numpy_doc(summary, {{first, "int", k_qubit}, {"angle", angle_type, angle_text}}, ret_type,
                         "The new gate.");
    return numpy_doc(summary, {{first, "int", "First qubit (the control of a controlled kind)."},
                               {second, "int", "Second qubit (the target of a controlled kind)."},
                               {"angle", angle_type, angle_text}},
                     ret_type, "The new gate.");
}

// Registers the makers that have no trainable form. Each table row holds the Python name and the
// library function, so a new gate with one of these two signatures needs just a row here; its
// docstring is built from the name.
void define_fixed_makers(py::module_& m) {
    struct OneQubit {
        const char* name;
        QGate (*make)(size_t);
    };
    static constexpr OneQubit one_qubit[] = {
        {"I", &Veltra3::I},   {"X", &Veltra3::X},   {"Y", &Veltra3::Y}, {"Z", &Veltra3::Z}, {"X1", &Veltra3::X1},
        {"Y1", &Veltra3::Y1}, {"Z1", &Veltra3::Z1}, {"H", &Veltra3::H}, {"T", &Veltra3::T}, {"S", &Veltra3::S},
    };
    // Indices are size_t, so pybind11 rejects a negative Python int with a TypeError before the
    // library function is called.
    for (const auto& g : one_qubit) m.def(g.name, g.make, py::arg("qubit"), one_qubit_doc(g.name).c_str());

    struct TwoQubit {
        const char* name;
        QGate (*make)(size_t, size_t);
        // Selects keyword names and docstring text only; it does not alter the gate that make
        // builds.
        bool controlled;
    };
    static constexpr TwoQubit two_qubit[] = {
        {"CNOT", &Veltra3::CNOT, true},  {"CZ", &Veltra3::CZ, true},          {"MS", &Veltra3::MS, false},
        {"ISWAP", &Veltra3::ISWAP, false}, {"SQISWAP", &Veltra3::SQISWAP, false}, {"SWAP", &Veltra3::SWAP, false},
    };
    for (const auto& g : two_qubit) {
        // The keyword names differ by kind: CNOT(control=0, target=1) but SWAP(first=0, second=1).
        // Scripts may call by keyword, so moving a row from one group to the other changes the
        // Python interface.
        if (g.controlled)
            m.def(g.name, g.make, py::arg("control"), py::arg("target"), two_qubit_doc(g.name, true).c_str());
        else
            m.def(g.name, g.make, py::arg("first"), py::arg("second"), two_qubit_doc(g.name, false).c_str());
    }

    // Bound apart from the tables because it takes a float value besides the qubit, a signature
    // neither table holds.
    m.def("ECHO", &Veltra3::ECHO, py::arg("qubit"), py::arg("value"),
          numpy_doc("ECHO gate on one qubit.", {{"qubit", "int", k_qubit}, {"value", "float", "The gate's value."}},
                    "QGate", "The new gate.")
              .c_str());
}

// Registers every name twice, once for a float angle and once for a ParamExpression, and leaves
// the choice to pybind11's overload resolution. The float form comes first, so a plain number
// gives a QGate: RX(1, 0.25) uses fixed, while RX(1, expression) does not match in the first round
// and goes on to variational.
void define_one_angle_makers(py::module_& m) {
    struct OneQubit {
        const char* name;
        // The two pointer types do the overload selection: in a row, the same &Veltra3::RX is
        // written twice and each member's type picks the matching function. Changing a member's
        // signature therefore changes which library overload is bound, or stops the row from
        // compiling.
        QGate (*fixed)(size_t, double);
        VariationalQuantumGate (*variational)(size_t, Expr);
    };
    static const OneQubit one_qubit[] = {
        {"P", &Veltra3::P, &Veltra3::P},    {"RX", &Veltra3::RX, &Veltra3::RX}, {"RY", &Veltra3::RY, &Veltra3::RY},
        {"RZ", &Veltra3::RZ, &Veltra3::RZ}, {"U1", &Veltra3::U1, &Veltra3::U1},
    };
    for (const auto& g : one_qubit) {
        m.def(g.name, g.fixed, py::arg("qubit"), py::arg("angle"), angle_doc(g.name, "qubit", nullptr, false).c_str());
        // Shares name and keyword names with the fixed form, so a script can swap a number for an
        // expression without changing how it calls the gate. Only the docstring and the return
        // type differ.
        m.def(g.name, g.variational, py::arg("qubit"), py::arg("angle"),
              angle_doc(g.name, "qubit", nullptr, true).c_str());
    }

    // Same pairing for two qubits. The controlled flag is used for keyword names and docstrings
    // only; any control list comes from the functions in the row.
    struct TwoQubit {
        const char* name;
        QGate (*fixed)(size_t, size_t, double);
        VariationalQuantumGate (*variational)(size_t, size_t, Expr);
        bool controlled;
    };
    // A controlled rotation with a float angle is the rotation on the target
    // with one control, as the variational form stores it.
    static const auto crx = [](size_t c, size_t t, double a) { return Veltra3::RX(t, a).control(c); };
    // For CRY(0, 1, 0.5) this builds RY on qubit 1 with angle 0.5 and then gives it qubit 0 as
    // control. The target list is thus [1] and the control list [0], unlike CNOT, whose two qubits
    // both stand in the target list.
    static const auto cry = [](size_t c, size_t t, double a) { return Veltra3::RY(t, a).control(c); };
    static const auto crz = [](size_t c, size_t t, double a) { return Veltra3::RZ(t, a).control(c); };
    // The unary plus turns a captureless lambda into the plain function pointer that fixed needs;
    // a lambda with a capture would not convert. The CR row pairs CP for floats with CR for
    // expressions, so CR(0, 1, 0.5) returns exactly what CP(0, 1, 0.5) returns.
    static const TwoQubit two_qubit[] = {
        {"CP", &Veltra3::CP, &Veltra3::CP, true},
        {"CR", &Veltra3::CP, &Veltra3::CR, true},
        {"RXX", &Veltra3::RXX, &Veltra3::RXX, false},
        {"RYY", &Veltra3::RYY, &Veltra3::RYY, false},
        {"RZZ", &Veltra3::RZZ, &Veltra3::RZZ, false},
        {"RZX", &Veltra3::RZX, &Veltra3::RZX, false},
        {"CRX", +crx, &Veltra3::CRX, true},
        {"CRY", +cry, &Veltra3::CRY, true},
        {"CRZ", +crz, &Veltra3::CRZ, true},
    };
    for (const auto& g : two_qubit) {
        // These two strings feed both py::arg and angle_doc, which keeps the accepted keywords and
        // the documented ones the same.
        const char* a = g.controlled ? "control" : "first";
        const char* b = g.controlled ? "target" : "second";
        m.def(g.name, g.fixed, py::arg(a), py::arg(b), py::arg("angle"), angle_doc(g.name, a, b, false).c_str());
        m.def(g.name, g.variational, py::arg(a), py::arg(b), py::arg("angle"), angle_doc(g.name, a, b, true).c_str());
    }

    // Both IDLE overloads share this one text, so it has to describe the int and the expression
    // form together.
    const std::string idle_doc = numpy_doc(
        "IDLE gate: the qubit waits for a duration.",
        {{"qubit", "int", k_qubit}, {"duration", "int or ParamExpression", "Duration, or a trainable expression."}},
        "QGate or VariationalQuantumGate", "A `QGate` for an int, a `VariationalQuantumGate` for a `ParamExpression`.");
    // IDLE stands outside the table because its duration is a size_t, not a double. pybind11 does
    // not turn a Python float into an integer argument, so 1.5 does not match this form. The cast
    // is needed since m.def cannot choose between overloads by name alone.
    m.def("IDLE", static_cast<QGate (*)(size_t, size_t)>(&Veltra3::IDLE), py::arg("qubit"), py::arg("duration"),
          idle_doc.c_str());
    m.def("IDLE", static_cast<VariationalQuantumGate (*)(size_t, Expr)>(&Veltra3::IDLE), py::arg("qubit"),
          py::arg("duration"), idle_doc.c_str());
}

// The kinds with several angles: the float form first, then one form taking
// floats or expressions in any position, which calls the factory overload
// for the position of the first expression.
void define_multi_angle_makers(py::module_& m) {
    // These texts and each gate's docstring are shared by the two registrations under its name, so
    // a change to one shows up for both forms.
    const char* multi = "float or ParamExpression";
    const char* ret = "A `QGate` when every angle is a float, else a `VariationalQuantumGate`.";

    const std::string u2_doc =
        numpy_doc("U2 gate on one qubit.",
                  {{"qubit", "int", k_qubit}, {"phi", multi, "First angle."}, {"lambda_", multi, "Second angle."}},
                  "QGate or VariationalQuantumGate", ret);
    // Must stay ahead of the mixed form below. pybind11 tries overloads in registration order and
    // the mixed form accepts floats too, so with the order reversed U2(0, 0.1, 0.2) would return a
    // VariationalQuantumGate instead of a QGate.
    m.def("U2", static_cast<QGate (*)(size_t, double, double)>(&Veltra3::U2), py::arg("qubit"), py::arg("phi"),
          py::arg("lambda_"), u2_doc.c_str());
    m.def(
        "U2",
        [](size_t q, const VariationalAngle& a, const VariationalAngle& b) {
            // The library has one overload for each position of the first expression: doubles
            // before it, an Expr at it and variants after it. With (0.3, expression) the result is
            // 1, so a is unpacked as a double and b as an Expr. In case 0 b is passed on as a
            // variant, since it may be a number or an expression.
            switch (first_expression({&a, &b})) {
                case 0: return Veltra3::U2(q, expression(a), b);
                case 1: return Veltra3::U2(q, number(a), expression(b));
                // All angles are numbers here, so the fixed gate is built and then wrapped. The
                // wrapping is needed because the lambda's return type is deduced and all of its
                // returns must have one type.
                default: return VariationalQuantumGate(Veltra3::U2(q, number(a), number(b)));
            }
        },
        py::arg("qubit"), py::arg("phi"), py::arg("lambda_"), u2_doc.c_str());

    const std::string rphi_doc =
        numpy_doc("RPHI gate: rotation by `theta` about the axis at angle `phi` in the XY plane.",
                  {{"qubit", "int", k_qubit}, {"theta", multi, "Rotation angle."}, {"phi", multi, "Axis angle."}},
                  "QGate or VariationalQuantumGate", ret);
    m.def("RPHI", static_cast<QGate (*)(size_t, double, double)>(&Veltra3::RPHI), py::arg("qubit"),
          py::arg("theta"), py::arg("phi"), rphi_doc.c_str());
    m.def(
        "RPHI",
        [](size_t q, const VariationalAngle& a, const VariationalAngle& b) {
            // Same dispatch as for U2, with theta as position 0 and phi as position 1. RPHI(0,
            // expression, 0.2) takes case 0 and hands 0.2 over still inside its variant.
            switch (first_expression({&a, &b})) {
                case 0: return Veltra3::RPHI(q, expression(a), b);
                case 1: return Veltra3::RPHI(q, number(a), expression(b));
                default: return VariationalQuantumGate(Veltra3::RPHI(q, number(a), number(b)));
            }
        },
        py::arg("qubit"), py::arg("theta"), py::arg("phi"), rphi_doc.c_str());

    const std::string u3_doc = numpy_doc(
        "U3 gate on one qubit.",
        {{"qubit", "int", k_qubit}, {"theta", multi, "Angle theta."}, {"phi", multi, "Angle phi."},
         {"lambda_", multi, "Angle lambda."}},
        "QGate or VariationalQuantumGate", ret);
    // The cast picks the all-double overload out of those the mixed form below also calls by this
    // name.
    m.def("U3", static_cast<QGate (*)(size_t, double, double, double)>(&Veltra3::U3), py::arg("qubit"),
          py::arg("theta"), py::arg("phi"), py::arg("lambda_"), u3_doc.c_str());
    m.def(
        "U3",
        [](size_t q, const VariationalAngle& a, const VariationalAngle& b, const VariationalAngle& c) {
            // With (0.1, 0.2, expression) the result is 2, so a and b are read as doubles and c as
            // an Expr. With (0.1, expression, 0.2) it is 1 and c goes on as a variant. The pointer
            // order must match the parameter order, or number() would be called on an expression
            // and throw.
            switch (first_expression({&a, &b, &c})) {
                case 0: return Veltra3::U3(q, expression(a), b, c);
                case 1: return Veltra3::U3(q, number(a), expression(b), c);
                case 2: return Veltra3::U3(q, number(a), number(b), expression(c));
                default: return VariationalQuantumGate(Veltra3::U3(q, number(a), number(b), number(c)));
            }
        },
        py::arg("qubit"), py::arg("theta"), py::arg("phi"), py::arg("lambda_"), u3_doc.c_str());

    const std::string u4_doc = numpy_doc(
        "U4 gate on one qubit: exp(i alpha) RZ(beta) RY(gamma) RZ(delta).",
        {{"qubit", "int", k_qubit}, {"alpha", multi, "Global phase."}, {"beta", multi, "First Z angle."},
         {"gamma", multi, "Y angle."}, {"delta", multi, "Second Z angle."}},
        "QGate or VariationalQuantumGate", ret);
    // alpha, the phase, comes first, so the angle order is not that of U3 with one more angle at
    // the end. Positional callers depend on this order.
    m.def("U4", static_cast<QGate (*)(size_t, double, double, double, double)>(&Veltra3::U4), py::arg("qubit"),
          py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"), u4_doc.c_str());
    m.def(
        "U4",
        [](size_t q, const VariationalAngle& a, const VariationalAngle& b, const VariationalAngle& c,
           const VariationalAngle& d) {
            // Each case unpacks exactly the angles up to its own index. With (0.1, expression,
            // 0.2, expression) the result is 1: a becomes a double, b an Expr, and c and d stay
            // variants, so the second expression is kept for the library to handle.
            switch (first_expression({&a, &b, &c, &d})) {
                case 0: return Veltra3::U4(q, expression(a), b, c, d);
                case 1: return Veltra3::U4(q, number(a), expression(b), c, d);
                case 2: return Veltra3::U4(q, number(a), number(b), expression(c), d);
                case 3: return Veltra3::U4(q, number(a), number(b), number(c), expression(d));
                default:
                    return VariationalQuantumGate(Veltra3::U4(q, number(a), number(b), number(c), number(d)));
            }
        },
        py::arg("qubit"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"), py::arg("delta"), u4_doc.c_str());

    // The docstring lists six parameters in the order of the py::arg names below: both qubits,
    // then the four angles as for U4.
    const std::string cu_doc = numpy_doc(
        "Controlled U4 gate.",
        {{"control", "int", "Control qubit."}, {"target", "int", "Target qubit."}, {"alpha", multi, "Global phase."},
         {"beta", multi, "First Z angle."}, {"gamma", multi, "Y angle."}, {"delta", multi, "Second Z angle."}},
        "QGate or VariationalQuantumGate", ret);
    m.def("CU", static_cast<QGate (*)(size_t, size_t, double, double, double, double)>(&Veltra3::CU),
          py::arg("control"), py::arg("target"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
          py::arg("delta"), cu_doc.c_str());
    m.def(
        "CU",
        [](size_t c0, size_t t, const VariationalAngle& a, const VariationalAngle& b, const VariationalAngle& c,
           const VariationalAngle& d) {
            // Only the angles are counted, not the two qubits, so 0 means alpha as in U4. The
            // control is called c0 because c is already the third angle; mixing them up would not
            // fail at the list, which takes only variants, but would pass a wrong argument further
            // down.
            switch (first_expression({&a, &b, &c, &d})) {
                case 0: return Veltra3::CU(c0, t, expression(a), b, c, d);
                case 1: return Veltra3::CU(c0, t, number(a), expression(b), c, d);
                case 2: return Veltra3::CU(c0, t, number(a), number(b), expression(c), d);
                case 3: return Veltra3::CU(c0, t, number(a), number(b), number(c), expression(d));
                default:
                    return VariationalQuantumGate(Veltra3::CU(c0, t, number(a), number(b), number(c), number(d)));
            }
        },
        py::arg("control"), py::arg("target"), py::arg("alpha"), py::arg("beta"), py::arg("gamma"),
        py::arg("delta"), cu_doc.c_str());
}

}  // namespace

// Registers the bare class, without methods, so that other declarations and definitions can refer
// to it by its Python name. No constructor is bound here or in define_gates, so calling QGate()
// from Python raises a TypeError and gates come from the maker functions.
void declare_gates(py::module_& m) {
    py::class_<QGate>(m, "QGate", R"doc(
One quantum gate: kind, qubits (controls, then targets), parameters and dagger flag.

Gates are made by the functions named after the kinds (`H`, `RX`, `CNOT`, ...).

Examples
--------
>>> from zazuridu3.core import RX, CNOT
>>> g = RX(2, 0.5)
>>> g.name, g.qubits(), g.parameters()
('RX', [2], [0.5])
>>> CNOT(0, 1).control([3]).qubits()
[3, 0, 1]
)doc");
}

void define_gates(py::module_& m) {
    // Gets the class object that declare_gates stored on the module. Building py::class_<QGate> a
    // second time would throw because the type is already registered. reinterpret_borrow does not
    // check the type, so the attribute must really be that class.
    auto gate = py::reinterpret_borrow<py::class_<QGate>>(m.attr("QGate"));
    // name is a property while the others are methods, so Python code writes g.name but
    // g.qubits().
    gate.def_property_readonly("name", &QGate::name, "The gate's name (the kind's name).")
        .def("gate_type", &QGate::gate_type, numpy_doc("The gate's kind.", {}, "GateType", "The kind.").c_str())
        .def("qubits", &QGate::qubits,
             numpy_doc("The qubits of the gate: controls, then targets.", {}, "list of int", "The qubits.").c_str())
        .def("target_qubits", &QGate::target_qubits,
             numpy_doc("The target qubits in the order given.", {}, "list of int", "The targets.").c_str())
        .def("control_qubits", &QGate::control_qubits,
             numpy_doc("The control qubits in the order given.", {}, "list of int", "The controls.").c_str())
        .def("parameters", &QGate::parameters,
             numpy_doc("The gate's real parameters (angles in radians).", {}, "list of float", "The parameters.")
                 .c_str())
        .def("is_dagger", &QGate::is_dagger,
             numpy_doc("Whether the gate takes effect daggered.", {}, "bool", "The dagger flag.").c_str())
        .def("dagger", &QGate::dagger,
             numpy_doc("A copy with the dagger flag toggled.", {}, "QGate", "The new gate.").c_str())
        .def(
            "control",
            [](const QGate& gate, const std::vector<size_t>& qubits) {
                // Refused here rather than when the gate is first simulated.
                const std::vector<size_t> targets = gate.target_qubits();
                // Each requested control is looked up in the gate's target list, which for CNOT
                // holds both qubits: CNOT(0, 1).control([0]) is refused, while control([3])
                // passes. The exception reaches Python as a RuntimeError. With an empty list the
                // loop does nothing and the empty list goes on to the library.
                for (const size_t q : qubits)
                    if (std::find(targets.begin(), targets.end(), q) != targets.end())
                        throw std::runtime_error("You have set same control and target qubit " + std::to_string(q));
                return gate.control(qubits);
            },
            py::arg("qubits"),
             numpy_doc("A copy whose control list is `qubits`.",
                       {{"qubits", "list of int", "The control qubits; none may be a target."}}, "QGate",
                       "The new gate.")
                 .c_str())
        .def("matrix", &QGate::matrix, py::arg("expanded") = true,
             numpy_doc("The gate's unitary matrix.",
                       {{"expanded", "bool, optional",
                         "``True`` (default): the full unitary over controls and targets, bit k of its index being "
                         "the k-th smallest qubit, dagger applied. ``False``: the kind's own matrix."}},
                       "numpy.ndarray", "A complex square matrix.")
                 .c_str())
        .def("__repr__", &gate_repr);

    // The three groups share no Python name, so their order among themselves is free. Only the
    // order of overloads inside a group decides which form a call gets.
    define_fixed_makers(m);
    define_one_angle_makers(m);
    define_multi_angle_makers(m);
}

}  // namespace zazuridu3::core
