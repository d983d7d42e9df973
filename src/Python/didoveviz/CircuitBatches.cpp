// VQCResult: the circuits an ansatz generated for a batch of parameter
// sets, and expectation values on them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/OperationHandler.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliOperator/PauliOperator.h"
#include "PythonResults.h"
#include "Utils/MemoryCheck.h"
#include "didoveviz/MultiIndex.h"
#include "didoveviz/ObjectTurn.h"
#include "didoveviz/ObservableReach.h"
#include "didoveviz/Registration.h"

namespace py = pybind11;

namespace zazuridu3::didoveviz {

namespace {

using Batch = Veltra3::DIDovevizResultOld;
using Veltra3::Hamiltonian;
using Veltra3::NoiseModel;
using Veltra3::PauliOperator;
using Indices = std::vector<size_t>;

Veltra3::QCircuit& circuit_at(Batch& b, const Indices& idxs) {
    return with_index_error(idxs, b.dim_sizes(), [&]() -> Veltra3::QCircuit& { return b.at(idxs); });
}

// An independent copy of the circuit at `idxs`, asked of the memory check.
Veltra3::QCircuit circuit_copy(Batch& b, const Indices& idxs) {
    const Veltra3::QCircuit& circuit = circuit_at(b, idxs);
    Veltra3::OperationHandler::require_copy(Veltra3::OperationHandler::heap_bytes(circuit), "VQCResult.at",
                                            [&] { return circuit.gate_count(); }, "gates in a copy of the circuit");
    return circuit;
}

// What the list of circuits() adds per circuit: its slot, the Python object
// that refers to the circuit, the registry's entry for that object and the
// entry that keeps the result alive for it.
constexpr size_t kPythonReferenceBytes = sizeof(void*) + 64 + 48 + 48;

constexpr const char* k_all_h = R"doc(
Calculate expectation values of a Hamiltonian for all circuits.

Parameters
----------
hamiltonian : Hamiltonian
    The observable.
shots : int
    Number of shots of the sampled computation (with `model`).
model : NoiseModel
    Noise model; a model without errors gives the exact value.
used_threads : int, optional
    Threads of the per-term evaluation, default ``4``.
backend : str, optional
    ``"CPU"`` (default) or ``"GPU"``.

Returns
-------
list of float
    One value per circuit, in flat order; also stored for `expval_at`.
)doc";

constexpr const char* k_all_p = R"doc(
Calculate expectation values of a Pauli operator for all circuits.

Parameters
----------
pauli_operator : PauliOperator
    The observable.
shots : int
    Number of shots of the sampled computation (with `model`).
model : NoiseModel
    Noise model; a model without errors gives the exact value.
used_threads : int, optional
    Threads of the per-term evaluation, default ``4``.
backend : str, optional
    ``"CPU"`` (default) or ``"GPU"``.

Returns
-------
list of float
    One value per circuit, in flat order; also stored for `expval_at`.
)doc";

constexpr const char* k_one_h = R"doc(
Calculate expectation value of specific Hamiltonian terms.

The whole Hamiltonian is evaluated on the circuit at multi-index `idx_s`.

Parameters
----------
hamiltonian : Hamiltonian
    The observable.
idx_s : list of int
    Multi-index of the circuit.
shots : int
    Number of shots of the sampled computation (with `model`).
model : NoiseModel
    Noise model; a model without errors gives the exact value.
used_threads : int, optional
    Threads of the per-term evaluation, default ``4``.
backend : str, optional
    ``"CPU"`` (default) or ``"GPU"``.

Returns
-------
float
    The expectation value (not stored).
)doc";

constexpr const char* k_one_p = R"doc(
Calculate expectation value of specific Pauli operator terms.

The whole operator is evaluated on the circuit at multi-index `idx_s`.

Parameters
----------
pauli_operator : PauliOperator
    The observable.
idx_s : list of int
    Multi-index of the circuit.
shots : int
    Number of shots of the sampled computation (with `model`).
model : NoiseModel
    Noise model; a model without errors gives the exact value.
used_threads : int, optional
    Threads of the per-term evaluation, default ``4``.
backend : str, optional
    ``"CPU"`` (default) or ``"GPU"``.

Returns
-------
float
    The expectation value (not stored).
)doc";

constexpr const char* k_at = R"doc(
Get a QCircuit at the specified index.

Parameters
----------
idxs : list of int
    Multi-index of the circuit in the batch.

Returns
-------
QCircuit
    An independent copy of the circuit.
)doc";

// The batch's evaluation for each observable type, so that one binding
// template serves both observables.
template <typename... Args>
decltype(auto) expval(Batch& b, const Hamiltonian& h, Args&&... args) {
    return b.expval_hamiltonian(h, std::forward<Args>(args)...);
}
template <typename... Args>
decltype(auto) expval(Batch& b, const PauliOperator& p, Args&&... args) {
    return b.expval_pauli_operator(p, std::forward<Args>(args)...);
}

// Whether the observable has a letter beyond the circuit's qubits.
bool beyond(const PauliOperator& p, const Veltra3::QCircuit& circuit) {
    return qubits_needed(p) > register_of(circuit.qubits());
}
bool beyond(const Hamiltonian& h, const Veltra3::QCircuit& circuit) { return beyond(h.paulis(), circuit); }

py::arg_v used_threads() { return py::arg("used_threads") = size_t{4}; }
py::arg_v backend() { return py::arg("backend") = std::string("CPU"); }

// The values of an all-circuit call as a new list, asked for first.
py::list values_list(const Batch& b) {
    return float_list(b.values(),
                      [&] { return "the list of " + std::to_string(b.values().size()) + " expectation values"; });
}

// The program of a circuit for an evaluation without the interpreter lock:
// copied while the lock is held, so that a change made through circuits()
// by another thread meanwhile is seen whole or not at all.
Veltra3::QProg program_under_lock(const Veltra3::QCircuit& circuit) {
    const py::gil_scoped_acquire hold;
    return Veltra3::QProg(circuit);
}

// Expectation values are computed without the interpreter lock on the
// stored circuits, one program at a time: each circuit is copied into its
// program, with the lock held, when the evaluation reaches it (the batch is
// never copied). The list of circuits never changes size from Python, and a
// call takes the result's turn, which every method reading the stored
// values takes too. The observable and the noise model are copied while the
// lock is held: other threads may change them meanwhile. An all-circuit
// call stores its values in the result, after a failure too (the values
// before the failing circuit, zeros from it on).
// An observable beyond the first circuit's qubits is not copied
// (ObservableReach.h): the library refuses it at the first circuit, before
// it simulates.
template <typename Observable>
py::list expval_all(Batch& b, const Observable& o, size_t shots, const NoiseModel& model, size_t threads,
                    std::string be) {
    const ObjectTurn turn(&b);
    if (!b.circuits().empty() && beyond(o, b.circuits().front())) {
        expval(b, o, shots, model, threads, std::move(be));
        return values_list(b);
    }
    const Observable observable = o;
    NoiseModel noise = model;
    without_gil([&] { expval(b, observable, shots, std::move(noise), threads, std::move(be), &program_under_lock); });
    return values_list(b);
}

// The one circuit selected by `idx_s`, copied into its program as above.
template <typename Observable>
double expval_one(Batch& b, const Observable& o, const Indices& idx_s, size_t shots, const NoiseModel& model,
                  size_t threads, std::string be) {
    const ObjectTurn turn(&b);
    if (beyond(o, b.at(idx_s))) return expval(b, o, idx_s, shots, model, threads, std::move(be));
    const Observable observable = o;
    NoiseModel noise = model;
    return without_gil([&] {
        return expval(b, observable, idx_s, shots, std::move(noise), threads, std::move(be), &program_under_lock);
    });
}

// Every observable has a sampled form (shots and a noise model) followed by
// an exact one (one shot, no noise); the order fixes overload resolution.
template <typename Observable>
void def_expval_all(py::class_<Batch>& cls, const char* name, const char* observable, const char* doc) {
    cls.def(name, &expval_all<Observable>, py::arg(observable), py::arg("shots"), py::arg("model"), used_threads(),
            backend(), doc);
    cls.def(
        name,
        [](Batch& b, const Observable& o, size_t threads, std::string be) {
            return expval_all(b, o, 1, NoiseModel(), threads, std::move(be));
        },
        py::arg(observable), used_threads(), backend(), doc);
}

template <typename Observable>
void def_expval_one(py::class_<Batch>& cls, const char* name, const char* observable, const char* doc) {
    cls.def(name, &expval_one<Observable>, py::arg(observable), py::arg("idx_s"), py::arg("shots"), py::arg("model"),
            used_threads(), backend(), doc);
    cls.def(
        name,
        [](Batch& b, const Observable& o, const Indices& idx_s, size_t threads, std::string be) {
            return expval_one(b, o, idx_s, 1, NoiseModel(), threads, std::move(be));
        },
        py::arg(observable), py::arg("idx_s"), used_threads(), backend(), doc);
}

}  // namespace

void declare_circuit_batches(py::module_& m) {
    py::class_<Batch>(m, "VQCResult", R"doc(
The circuits a `DIDoveviz` gave for parameter values, and expectation
values on them.

``vqc(values)`` with values of the parameter array's shape gives one
circuit; leading batch dimensions give one circuit per parameter set,
addressed by its batch multi-index (`at`, `qprog_at`, `expval_at`) or in
flat row-major order (`circuits`). The expectation calls give exact values,
or, with a shot count and a `NoiseModel` that holds errors, values sampled
under that noise.

Examples
--------
>>> import numpy as np
>>> from zazuridu3.core import RY
>>> from zazuridu3.didoveviz import DIDoveviz
>>> from zazuridu3.hamiltonian import Hamiltonian
>>> vqc = DIDoveviz()
>>> vqc.set_Param([1])
>>> _ = vqc << RY(0, vqc.Param([0]))
>>> batch = vqc(np.array([[0.0], [np.pi / 3], [np.pi]]))
>>> len(batch.circuits())
3
>>> z = Hamiltonian(pauli_with_coef_s={"Z0": 1.0})
>>> [f"{value:.6f}" for value in batch.expval_hamiltonian(z)]
['1.000000', '0.500000', '-1.000000']
>>> print(f"{batch.expval_at([1]):.6f}")
0.500000
)doc");
}

void define_circuit_batches(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Batch>>(m.attr("VQCResult"));
    cls.def(py::init<>(), R"doc(
Construct a new VQCResult.
)doc");
    cls.def(
        "circuits",
        [](Batch& b) -> std::vector<Veltra3::QCircuit>& {
            const size_t count = b.circuits().size();
            Utils::require_memory(
                Utils::bytes_sum(kPythonListBytes, Utils::bytes_of(count, kPythonReferenceBytes)),
                [&] { return "Not enough memory for the list of " + std::to_string(count) + " circuits"; });
            return b.circuits();
        },
        py::return_value_policy::reference_internal, R"doc(
Get the internal list of quantum circuits.

Returns
-------
list of QCircuit
    The stored circuits themselves (not copies), in flat order; each keeps
    this result alive. An expectation call copies each circuit when it
    reaches it: a change made meanwhile by another thread shows in that call
    for the circuits it has not reached yet, and in the next call for the
    others.
)doc");
    cls.def("at", &circuit_copy, py::arg("idxs"), py::return_value_policy::reference_internal, k_at);
    cls.def("qcircuit_at", &circuit_copy, py::arg("idxs"), py::return_value_policy::reference_internal, k_at);
    cls.def(
        "qprog_at", [](Batch& b, const Indices& idxs) { return Veltra3::QProg(circuit_at(b, idxs)); }, py::arg("idxs"),
        R"doc(
Get a QProg at the specified index.

Parameters
----------
idxs : list of int
    Multi-index of the circuit in the batch.

Returns
-------
QProg
    A new program holding a copy of the circuit.
)doc");
    cls.def(
        "expval_at",
        [](const Batch& b, const Indices& idxs) {
            const ObjectTurn turn(&b);
            return with_index_error(idxs, b.dim_sizes(), [&] { return b.expval_at(idxs); });
        },
        py::arg("idxs"), R"doc(
Calculate the expectation value of a QCircuit at the specified index.

Nothing is computed: the value stored by the last all-circuit expectation
call is returned.

Parameters
----------
idxs : list of int
    Multi-index of the circuit in the batch.

Returns
-------
float
    The stored expectation value.
)doc");

    def_expval_all<Hamiltonian>(cls, "expval_hamiltonian", "hamiltonian", k_all_h);
    def_expval_all<PauliOperator>(cls, "expval_pauli_operator", "pauli_operator", k_all_p);
    def_expval_one<Hamiltonian>(cls, "expval_hamiltonian", "hamiltonian", k_one_h);
    def_expval_one<PauliOperator>(cls, "expval_pauli_operator", "pauli_operator", k_one_p);
}

}  // namespace zazuridu3::didoveviz
