// VQCResult: the circuits an ansatz generated for a batch of parameter
// sets, and expectation values on them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Core/Noise/NoiseModel.h"
#include "Core/QuantumCircuit/QCircuit.h"
#include "Core/QuantumCircuit/QProg.h"
#include "PauliOperator/DIDovevizResultOld.h"
#include "PauliOperator/Hamiltonian.h"
#include "PauliOperator/PauliOperator.h"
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

// Expectation values are computed without the interpreter lock on copies
// taken while it is held: of the circuits (other threads may change the
// stored ones through `circuits()` meanwhile), of the observable and of the
// noise model. An all-circuit call then stores its values in the result,
// after a failure too (the values before the failing circuit, zeros from it
// on). Calls on one result take its turn and so follow each other.
// Neither the circuits nor an observable beyond the first circuit's qubits
// are copied (ObservableReach.h): the library refuses that observable at the
// first circuit, before it simulates.
template <typename Observable>
std::vector<double> expval_all(Batch& b, const Observable& o, size_t shots, const NoiseModel& model, size_t threads,
                               std::string be) {
    const ObjectTurn turn(&b);
    if (!b.circuits().empty() && beyond(o, b.circuits().front())) {
        expval(b, o, shots, model, threads, std::move(be));
        return b.values();
    }
    Batch copy = b;
    const Observable observable = o;
    const NoiseModel noise = model;
    try {
        without_gil([&] { expval(copy, observable, shots, noise, threads, std::move(be)); });
    } catch (...) {
        b.set_values(copy.values());
        throw;
    }
    b.set_values(copy.values());
    return b.values();
}

// The one circuit selected by `idx_s`, copied into a batch of its own.
template <typename Observable>
double expval_one(Batch& b, const Observable& o, const Indices& idx_s, size_t shots, const NoiseModel& model,
                  size_t threads, std::string be) {
    const ObjectTurn turn(&b);
    if (beyond(o, b.at(idx_s))) return expval(b, o, idx_s, shots, model, threads, std::move(be));
    Batch one;
    one.set_data({b.at(idx_s)}, {1});
    const Observable observable = o;
    const NoiseModel noise = model;
    return without_gil([&] { return expval(one, observable, Indices{0}, shots, noise, threads, std::move(be)); });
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

void declare_circuit_batches(py::module_& m) { py::class_<Batch>(m, "VQCResult"); }

void define_circuit_batches(py::module_& m) {
    auto cls = py::reinterpret_borrow<py::class_<Batch>>(m.attr("VQCResult"));
    cls.def(py::init<>(), R"doc(
Construct a new VQCResult.
)doc");
    cls.def(
        "circuits", [](Batch& b) -> std::vector<Veltra3::QCircuit>& { return b.circuits(); },
        py::return_value_policy::reference_internal, R"doc(
Get the internal list of quantum circuits.

Returns
-------
list of QCircuit
    The stored circuits themselves (not copies), in flat order; each keeps
    this result alive. An expectation call computes on copies taken when it
    starts: a change made meanwhile by another thread shows in the next
    call.
)doc");
    cls.def(
        "at", [](Batch& b, const Indices& idxs) { return Veltra3::QCircuit(circuit_at(b, idxs)); }, py::arg("idxs"),
        py::return_value_policy::reference_internal, k_at);
    cls.def(
        "qcircuit_at", [](Batch& b, const Indices& idxs) { return Veltra3::QCircuit(circuit_at(b, idxs)); },
        py::arg("idxs"),
        py::return_value_policy::reference_internal, k_at);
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
