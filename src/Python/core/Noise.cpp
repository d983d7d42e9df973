// Noise: QuantumError (Kraus or Pauli-table channels), the standard channel
// builders and NoiseModel.
#include <pybind11/complex.h>
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "Core/Noise/ErrorChannels.h"
#include "Core/Noise/NoiseModel.h"
#include "Core/Noise/QuantumError.h"
#include "Docstring.h"
#include "core/Registration.h"

namespace py = pybind11;

namespace zazuridu3::core {

namespace {

using Veltra3::GateType;
using Veltra3::NoiseModel;
using Veltra3::QuantumError;

// The library stores a Kraus operator column by column (entry (r, c) at
// c*d + r), which is Eigen's own storage order.
Veltra3::NoiseUtils::MatrixSet kraus_set(const std::vector<Eigen::MatrixXcd>& matrices) {
    // For the matrix [[a, b], [c, d]] the stored order is a, c, b, d: entry (0, 1) lands at 1*2 +
    // 0 = 2. Callers in Python need not care about NumPy's row order, because pybind11 has already
    // turned each array into a column-major Eigen matrix.
    Veltra3::NoiseUtils::MatrixSet set;
    set.reserve(matrices.size());
    for (size_t i = 0; i < matrices.size(); ++i) {
        const auto& k = matrices[i];
        // The shape has to be checked here because the flat copy keeps just the element count: a
        // 1x4 matrix would look like a 2x2 one afterwards. The message gives the operator's
        // position in the list, and the exception becomes a ValueError in Python.
        if (k.rows() != k.cols() || (k.rows() != 2 && k.rows() != 4))
            throw std::invalid_argument("QuantumError : Kraus operator " + std::to_string(i) + " is " +
                                        std::to_string(k.rows()) + "x" + std::to_string(k.cols()) +
                                        "; expected 2x2 or 4x4");
        // Copies 4 or 16 entries in storage order, so the set does not depend on the input
        // matrices after the call.
        set.emplace_back(k.data(), k.data() + k.size());
    }
    return set;
}

// Undoes kraus_set: each flat operator becomes a square matrix again, with the entries in the same
// column order, so a matrix given from Python comes back with its rows and columns in place.
std::vector<Eigen::MatrixXcd> kraus_matrices(const QuantumError& e) {
    std::vector<Eigen::MatrixXcd> out;
    for (const auto& flat : e.karus_matrices()) {
        // The dimension is recovered from the length alone: 16 entries mean 4x4, and any other
        // length is read as 2x2. This relies on the operators having just the two sizes that
        // kraus_set accepts.
        const auto d = static_cast<Eigen::Index>(flat.size() == 16 ? 4 : 2);
        // The Map only views the flat data, and constructing the MatrixXcd copies it. The returned
        // matrices thus remain valid after the error object is gone.
        out.emplace_back(Eigen::Map<const Eigen::MatrixXcd>(flat.data(), d, d));
    }
    return out;
}

constexpr const char* k_prob = "Probability in [0, 1].";

// The builders that take one probability go through a table, and decoherence_error, with its three
// times, is bound by itself. All return a QuantumError, which Python can receive only because
// declare_noise registered that class.
void define_channel_builders(py::module_& m) {
    struct OneProbability {
        const char* name;
        QuantumError (*make)(double);
        const char* summary;
    };
    // Here p is not always the chance that something happens. By its summary the depolarizing
    // channel gives X, Y and Z p/4 each, so p = 0.04 means 0.01 for each of them and 0.97 for no
    // change.
    static constexpr OneProbability builders[] = {
        {"pauli_x_error", &Veltra3::pauli_x_error, "Bit flip: X with probability `p`."},
        {"pauli_y_error", &Veltra3::pauli_y_error, "Y flip with probability `p`."},
        {"pauli_z_error", &Veltra3::pauli_z_error, "Phase flip: Z with probability `p`."},
        {"depolarizing_error", &Veltra3::depolarizing_error,
         "Depolarizing channel: X, Y and Z with probability p/4 each."},
        {"phase_damping_error", &Veltra3::phase_damping_error, "Phase damping of strength `p`."},
        {"amplitude_damping_error", &Veltra3::amplitude_damping_error, "Amplitude damping of strength `p`."},
    };
    for (const auto& b : builders)
        m.def(b.name, b.make, py::arg("p"),
              numpy_doc(b.summary, {{"p", "float", k_prob}}, "QuantumError", "The one-qubit error.").c_str());
    // The three times need a common unit, since they enter only as ratios: with T1 = 50 and t = 50
    // the decay factor is exp(-1), about 0.37. The bound T2 <= 2*T1 is physical, as relaxation
    // alone already shrinks coherences at half its own rate; for T1 = 50 the largest T2 is 100.
    m.def("decoherence_error", &Veltra3::decoherence_error, py::arg("T1"), py::arg("T2"), py::arg("t"),
          numpy_doc("Relaxation and dephasing over a gate time: populations decay as exp(-t/T1), coherences as "
                    "exp(-t/T2).",
                    {{"T1", "float", "Relaxation time, above 0."},
                     {"T2", "float", "Coherence time, above 0 and at most 2*T1."},
                     {"t", "float", "Gate time, not negative."}},
                    "QuantumError", "The one-qubit Kraus error.")
              .c_str());
}

}  // namespace

// Registers both classes without constructors or methods; define_noise adds those later. The
// examples in the docstrings therefore work only after both functions have run.
void declare_noise(py::module_& m) {
    py::class_<QuantumError>(m, "QuantumError", R"doc(
One error channel on one or two qubits: Kraus operators or a Pauli table.

Examples
--------
>>> import numpy as np
>>> from zazuridu3.core import QuantumError, pauli_x_error
>>> pauli_x_error(0.1).qubit_num()
1
>>> flip = QuantumError({"X": 0.25, "I": 0.75})
>>> k0 = np.sqrt(0.75) * np.eye(2)
>>> k1 = np.sqrt(0.25) * np.array([[0, 1], [1, 0]])
>>> len(QuantumError([k0, k1]).karus_matrices())
2
)doc");
    py::class_<NoiseModel>(m, "NoiseModel", R"doc(
Error channels after chosen gate kinds on chosen qubits, and read-out errors.

Examples
--------
>>> from zazuridu3.core import NoiseModel, GateType, depolarizing_error
>>> model = NoiseModel()
>>> model.is_enabled()
False
>>> model.add_quantum_error(depolarizing_error(0.01), [GateType.RX, GateType.H])
>>> model.add_read_out_error([[0.98, 0.02], [0.05, 0.95]], 0)
>>> model.is_enabled()
True
)doc");
}

void define_noise(py::module_& m) {
    // Takes the class that declare_noise put on the module, since registering QuantumError a
    // second time would throw. If the attribute is missing, this raises and the import fails.
    auto error = py::reinterpret_borrow<py::class_<QuantumError>>(m.attr("QuantumError"));
    // The two constructors are told apart by the argument's type: a dict such as {"X": 0.25, "I":
    // 0.75} matches the Pauli table, and a list of matrices goes through kraus_set. The spelling
    // karus_matrices is both a keyword and a method name in Python, so changing it would break
    // scripts that use it.
    error
        .def(py::init<const Veltra3::NoiseUtils::PauliTable&>(), py::arg("pauli_table"),
             numpy_doc("A channel drawing one Pauli string per application.",
                       {{"pauli_table", "dict of str to float",
                         "Pauli string (letters X, Y, Z, I, letter j on the j-th qubit) to probability."}},
                       "", "")
                 .c_str())
        .def(py::init([](const std::vector<Eigen::MatrixXcd>& matrices) { return QuantumError(kraus_set(matrices)); }),
             py::arg("karus_matrices"),
             numpy_doc("A channel given by Kraus operators.",
                       {{"karus_matrices", "list of numpy.ndarray", "2x2 (one qubit) or 4x4 (two qubits) matrices."}},
                       "", "")
                 .c_str())
        .def("qubit_num", &QuantumError::qubit_num,
             numpy_doc("The number of qubits the error acts on.", {}, "int", "1 or 2.").c_str())
        .def("karus_matrices", &kraus_matrices,
             numpy_doc("The error's Kraus operators.", {}, "list of numpy.ndarray", "Square complex matrices.")
                 .c_str())
        .def("pauli_table", &QuantumError::pauli_table,
             numpy_doc("The error's Pauli table (empty for a Kraus error).", {}, "dict of str to float",
                       "Pauli string to probability.")
                 .c_str());
    // These are free functions on the module, not methods of the class, which is why they take m
    // and not the class object.
    define_channel_builders(m);

    auto model = py::reinterpret_borrow<py::class_<NoiseModel>>(m.attr("NoiseModel"));
    // The help texts are string literals shared by several overloads below, so a change in wording
    // shows up in each of them.
    const char* kinds_text = "Gate kinds the error follows.";
    // An empty list stands for all qubits, and it is also the default, so leaving qubits out
    // applies the error everywhere. The default is converted to a fresh C++ vector on each call,
    // so no state carries over between calls.
    const char* qubits_text =
        "Qubits (one-qubit kinds) or qubits whose pairs (two-qubit kinds) carry the error; empty for all.";
    // Two method names are each bound twice, for one GateType and for a list of them, and
    // overload_cast names the C++ overload because the name alone is ambiguous. The keyword
    // differs too: gate_type for one kind, gate_types for a list, so a keyword call must use the
    // one that fits. A bare integer such as 26 matches neither form, as pybind11 enums do not
    // convert from int.
    model.def(py::init<>(), numpy_doc("Construct a model without errors.", {}, "", "").c_str())
        .def("is_enabled", &NoiseModel::is_enabled,
             numpy_doc("Whether the model holds any gate or read-out error.", {}, "bool", "The flag.").c_str())
        .def("add_quantum_error",
             py::overload_cast<const QuantumError&, GateType, std::vector<size_t>>(&NoiseModel::add_quantum_error),
             py::arg("error"), py::arg("gate_type"), py::arg("qubits") = std::vector<size_t>{},
             numpy_doc("Add an error after gates of one kind.",
                       {{"error", "QuantumError", "The channel."},
                        {"gate_type", "GateType", "Gate kind the error follows."},
                        {"qubits", "list of int, optional", qubits_text}},
                       "", "")
                 .c_str())
        .def("add_quantum_error",
             py::overload_cast<const QuantumError&, std::vector<GateType>, std::vector<size_t>>(
                 &NoiseModel::add_quantum_error),
             py::arg("error"), py::arg("gate_types"), py::arg("qubits") = std::vector<size_t>{},
             numpy_doc("Add an error after gates of several kinds.",
                       {{"error", "QuantumError", "The channel."},
                        {"gate_types", "list of GateType", kinds_text},
                        {"qubits", "list of int, optional", qubits_text}},
                       "", "")
                 .c_str())
        .def("add_all_qubit_quantum_error",
             py::overload_cast<const QuantumError&, GateType>(&NoiseModel::add_all_qubit_quantum_error),
             py::arg("error"), py::arg("gate_type"),
             numpy_doc("Add an error after gates of one kind on every qubit.",
                       {{"error", "QuantumError", "The channel."}, {"gate_type", "GateType", kinds_text}}, "", "")
                 .c_str())
        .def("add_all_qubit_quantum_error",
             py::overload_cast<const QuantumError&, std::vector<GateType>>(&NoiseModel::add_all_qubit_quantum_error),
             py::arg("error"), py::arg("gate_types"),
             numpy_doc("Add an error after gates of several kinds on every qubit.",
                       {{"error", "QuantumError", "The channel."}, {"gate_types", "list of GateType", kinds_text}}, "",
                       "")
                 .c_str())
        .def("add_read_out_error", &NoiseModel::add_read_out_error, py::arg("matrix"), py::arg("qubit"),
             numpy_doc("Add a read-out error on one qubit.",
                       {{"matrix", "list of list of float",
                         "Row b gives the probabilities of reading 0 and 1 when the outcome is b; rows sum to 1."},
                        {"qubit", "int", "The qubit, or -1 for every qubit without its own entry."}},
                       "", "")
                 .c_str())
        .def("add_all_qubit_read_out_error", &NoiseModel::add_all_qubit_read_out_error, py::arg("matrix"),
             numpy_doc("Add a read-out error on every qubit.",
                       {{"matrix", "list of list of float", "As for `add_read_out_error`."}}, "", "")
                 .c_str());
}

}  // namespace zazuridu3::core
