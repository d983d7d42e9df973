// QCircuit and QProg: building by `<<`, read-outs, and the drawing as the
// text form.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "Docstring.h"
#include "Utils/MemoryCheck.h"
#include "Visualization/DrawText.h"
#include "core/Registration.h"

namespace py = pybind11;

namespace zazuridu3::core {

namespace {

using Veltra3::QCircuit;
using Veltra3::QGate;
using Veltra3::QProg;

using Veltra3::OperationHandler;

// `<<` appends a copy and hands back the object it was applied to, so that
// shifts chain and `c << g` evaluates to `c` itself. A copy of a circuit or
// program is first asked of the memory check (MemoryError when it does not
// fit, the target unchanged).
template <typename Target, typename Op>
Target& append(Target& target, const Op& op) {
    if constexpr (std::is_same_v<Op, QCircuit>)
        OperationHandler::require_copy(OperationHandler::heap_bytes(op), "<<", op.gate_count(),
                                       "gates in a copy of the circuit");
    else if constexpr (std::is_same_v<Op, QProg>)
        OperationHandler::require_copy(OperationHandler::heap_bytes(op), "<<", op.operation_list.size(),
                                       "operations in a copy of the program");
    target << op;
    return target;
}

// What the list handed to Python adds per gate: its slot, the object and
// the gate the object takes over (its lists move with it).
constexpr size_t kPythonGateBytes = sizeof(void*) + 64 + Utils::heap_block(sizeof(QGate));

// gate_operations, and the Python list it becomes asked of the memory check
// before the conversion.
template <typename Holder>
std::vector<QGate> gate_list(const Holder& holder, bool only_two_qubit) {
    std::vector<QGate> gates = holder.gate_operations(only_two_qubit);
    OperationHandler::require_copy(Utils::bytes_of(gates.size(), kPythonGateBytes), "gate_operations", gates.size(),
                                   "gates in a Python list");
    return gates;
}

// The picture as a Python string, made from its pieces without a second
// whole text: the string is sized from the pieces (characters and widest
// character, read from the UTF-8 lead bytes), asked of the memory check,
// and filled piece by piece, each piece given back once copied. A piece
// that is not UTF-8 raises UnicodeDecodeError, as converting the text would.
py::str picture_str(Veltra3::PictureText text) {
    auto& pieces = text.pieces();
    size_t characters = 0;
    unsigned char widest = 0;
    size_t written = 0;
    size_t largest = 0;
    for (const auto& piece : pieces) {
        for (const char c : piece) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte & 0xC0) == 0x80) continue;
            ++characters;
            widest = std::max(widest, byte);
        }
        written += piece.size();
        largest = std::max(largest, piece.size());
    }
    // Lead bytes from F0 start characters above U+FFFF, from C4 (and the
    // three-byte forms) characters above U+FF, C2 and C3 those above U+7F.
    const Py_UCS4 max_char = widest >= 0xF0 ? 0x10FFFF : widest >= 0xC4 ? 0xFFFF : widest >= 0x80 ? 0xFF : 0x7F;
    const size_t width = widest >= 0xF0 ? 4 : widest >= 0xC4 ? 2 : 1;
    // The string, and the largest piece decoded on its own on the way; the
    // pieces given back meanwhile are what was written into them (the room
    // behind was never touched), all but the largest.
    const size_t bytes = Utils::bytes_sum(Utils::bytes_of(Utils::bytes_sum(characters, largest), width), 128);
    Utils::require_memory(
        Utils::heap_block(bytes),
        [&] { return "str: a picture of " + std::to_string(characters) + " characters"; }, written - largest);
    auto result = py::reinterpret_steal<py::str>(PyUnicode_New(static_cast<Py_ssize_t>(characters), max_char));
    if (!result) throw py::error_already_set();
    Py_ssize_t at = 0;
    for (auto& piece : pieces) {
        auto part = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(piece.data(), static_cast<Py_ssize_t>(piece.size()), "strict"));
        if (!part) throw py::error_already_set();
        const Py_ssize_t length = PyUnicode_GET_LENGTH(part.ptr());
        if (PyUnicode_CopyCharacters(result.ptr(), at, part.ptr(), 0, length) < 0) throw py::error_already_set();
        at += length;
        std::string().swap(piece);
    }
    return result;
}

}  // namespace

void declare_circuits(py::module_& m) {
    py::class_<QCircuit>(m, "QCircuit", R"doc(
An ordered list of gates and sub-circuits, with dagger and control marks.

`circuit << gate` appends a copy of a `QGate` or `QCircuit` and returns the
circuit itself. `str(circuit)` is its text drawing.

Examples
--------
>>> from zazuridu3.core import QCircuit, H, CNOT
>>> bell = QCircuit()
>>> _ = bell << H(0) << CNOT(0, 1)
>>> bell.gate_count(), bell.depth()
(2, 2)
>>> print(bell.tessarir(), end="")
QINIT 2
CREG 1
H q[0]
CNOT q[0],q[1]
>>> [g.name for g in bell.dagger().gate_operations()]
['CNOT', 'H']
)doc");
    py::class_<QProg>(m, "QProg", R"doc(
A program: gates, circuits and sub-programs in order.

Examples
--------
>>> from zazuridu3.core import QCircuit, QProg, H, X
>>> circuit = QCircuit()
>>> _ = circuit << H(1)
>>> prog = QProg(circuit)
>>> _ = prog << X(0)
>>> sorted(prog.qubits())
[0, 1]
)doc");
}

void define_circuits(py::module_& m) {
    auto circuit = py::reinterpret_borrow<py::class_<QCircuit>>(m.attr("QCircuit"));
    circuit.def(py::init<>(), numpy_doc("Construct an empty circuit.", {}, "", "").c_str())
        .def("__lshift__", &append<QCircuit, QGate>, py::arg("qgate"), py::return_value_policy::reference,
             numpy_doc("Append a copy of a gate.", {{"qgate", "QGate", "The gate."}}, "QCircuit", "This circuit.")
                 .c_str())
        .def("__lshift__", &append<QCircuit, QCircuit>, py::arg("qcircuit"), py::return_value_policy::reference,
             numpy_doc("Append a copy of a circuit.", {{"qcircuit", "QCircuit", "The circuit."}}, "QCircuit",
                       "This circuit.")
                 .c_str())
        .def_readonly("name", &QCircuit::name, "The circuit's generated name.")
        .def("qubits", &QCircuit::qubits,
             numpy_doc("Every qubit the circuit uses, ascending.", {}, "list of int", "The qubits.").c_str())
        .def("gate_operations", &gate_list<QCircuit>, py::arg("only_two_qubit") = false,
             numpy_doc("The gates in order of effect, with daggers and controls applied; MemoryError when the "
                       "copies do not fit in memory.",
                       {{"only_two_qubit", "bool, optional", "Keep only two-qubit gates (default ``False``)."}},
                       "list of QGate", "Copies of the gates.")
                 .c_str())
        .def("gate_count", &QCircuit::gate_count,
             numpy_doc("The number of gates.", {}, "int", "The length of `gate_operations()`.").c_str())
        .def("depth", &QCircuit::depth, py::arg("only_two_qubit") = false,
             numpy_doc("The number of gate layers.",
                       {{"only_two_qubit", "bool, optional", "Count only two-qubit gates (default ``False``)."}}, "int",
                       "The depth.")
                 .c_str())
        .def("count_ops", &QCircuit::count_ops, py::arg("only_two_qubit") = false,
             numpy_doc("The number of gates of each name, counted in place without copies.",
                       {{"only_two_qubit", "bool, optional", "Count only two-qubit gates (default ``False``)."}},
                       "dict of str to int", "Gate name to count.")
                 .c_str())
        .def("dagger", &QCircuit::dagger,
             numpy_doc("The inverse circuit.", {}, "QCircuit", "A new circuit.").c_str())
        .def("control", py::overload_cast<const std::vector<size_t>&>(&QCircuit::control, py::const_),
             py::arg("qubits"),
             numpy_doc("A copy controlled by `qubits`.",
                       {{"qubits", "list of int", "Control qubits, none used by the circuit."}}, "QCircuit",
                       "A new circuit.")
                 .c_str())
        .def("tessarir", &QCircuit::tessarir, py::arg("precision") = 8u,
             numpy_doc("The circuit as TessarIR text.",
                       {{"precision", "int, optional", "Digits after the decimal point of parameters (default ``8``)."}},
                       "str", "The complete text, headers first.")
                 .c_str())
        .def("matrix", &QCircuit::matrix,
             numpy_doc("The circuit's unitary, computed by simulating every basis state.", {}, "numpy.ndarray",
                       "A complex 2^n x 2^n matrix over qubits 0 .. n-1, qubit q being bit q of the index.")
                 .c_str())
        .def("__str__", [](const QCircuit& circuit) { return picture_str(Veltra3::draw_text_pieces(circuit)); });

    auto prog = py::reinterpret_borrow<py::class_<QProg>>(m.attr("QProg"));
    prog.def(py::init<>(), numpy_doc("Construct an empty program.", {}, "", "").c_str())
        .def(py::init<const QCircuit&>(), py::arg("qcircuit"),
             numpy_doc("Construct a program holding a copy of a circuit.",
                       {{"qcircuit", "QCircuit", "The circuit."}}, "", "")
                 .c_str())
        .def("__lshift__", &append<QProg, QGate>, py::arg("qgate"), py::return_value_policy::reference,
             numpy_doc("Append a copy of a gate.", {{"qgate", "QGate", "The gate."}}, "QProg", "This program.").c_str())
        .def("__lshift__", &append<QProg, QCircuit>, py::arg("qcircuit"), py::return_value_policy::reference,
             numpy_doc("Append a copy of a circuit.", {{"qcircuit", "QCircuit", "The circuit."}}, "QProg",
                       "This program.")
                 .c_str())
        .def("__lshift__", &append<QProg, QProg>, py::arg("qprog"), py::return_value_policy::reference,
             numpy_doc("Append a copy of a program.", {{"qprog", "QProg", "The program."}}, "QProg", "This program.")
                 .c_str())
        .def_readonly("name", &QProg::name, "The program's generated name.")
        .def("qubits", &QProg::qubits,
             numpy_doc("Every qubit the program uses, in order of first use.", {}, "list of int", "The qubits.").c_str())
        .def("gate_operations", &gate_list<QProg>, py::arg("only_two_qubit") = false,
             numpy_doc("The gates in order of effect; MemoryError when the copies do not fit in memory.",
                       {{"only_two_qubit", "bool, optional", "Keep only two-qubit gates (default ``False``)."}},
                       "list of QGate", "Copies of the gates.")
                 .c_str())
        .def("tessarir", &QProg::tessarir, py::arg("precision") = 8u,
             numpy_doc("The program as TessarIR text.",
                       {{"precision", "int, optional", "Digits after the decimal point of parameters (default ``8``)."}},
                       "str", "The complete text, headers first.")
                 .c_str())
        .def("to_circuit", &QProg::to_circuit,
             numpy_doc("The program's gates as a circuit.", {}, "QCircuit", "A new circuit.").c_str())
        .def("__str__", [](const QProg& prog) { return picture_str(Veltra3::draw_text_pieces(prog)); });
}

}  // namespace zazuridu3::core
