import threading
import warnings

import numpy as np
import pytest

from zazuridu3.core import CNOT, CRX, H, QCircuit, RX, RY, RZ, X
from zazuridu3.didoveviz import ADJOINT_DIFF, DIDoveviz
from reference import dense_operator, expectation, observable
from test_hostile_input import run_isolated

X0Z1 = observable({"X0 Z1": 1.0})
WARNING = ("DIDoveviz.{} : The input parameter A is not a one-dimensional array."
           + " " * 25 + "The elements of A will be processed in row-major order.")
COUNT = "DIDoveviz.{} : total of params should be same with total of parameter which self used."


def two_angle_ansatz():
    vqc = DIDoveviz()
    vqc.set_Param([2])
    vqc << H(0) << RX(1, vqc.Param([0], "theta")) << RY(0, vqc.Param([1], "phi"))
    return vqc


@pytest.mark.parametrize("method", ["get_gradients", "get_gradients_and_expectation"])
def test_value_counts_and_the_dimension_warning(method):
    vqc = two_angle_ansatz()
    call = getattr(vqc, method)
    flat = call(np.array([0.5, 1.2]), X0Z1, ADJOINT_DIFF).gradients()
    assert call([0.5, 1.2], X0Z1, ADJOINT_DIFF).gradients() == flat
    assert call(np.array([0, 1]), X0Z1, ADJOINT_DIFF).gradients() == \
        call(np.array([0.0, 1.0]), X0Z1, ADJOINT_DIFF).gradients()  # int64 converts
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert call(np.array([[0.5, 1.2]]), X0Z1, ADJOINT_DIFF).gradients() == flat
        for bad in [np.array([0.5]), np.zeros((2, 2))]:
            with pytest.raises(RuntimeError) as error:
                call(bad, X0Z1, ADJOINT_DIFF)
            assert str(error.value) == COUNT.format(method)
        for groups, n in [(3, 5), (3, 7), (0, 1), (2 ** 63, 0)]:
            with pytest.raises(RuntimeError, match="total of params should be same"):
                call(np.zeros(n), X0Z1, groups, ADJOINT_DIFF)
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, WARNING.format(method))]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            call(np.array([[0.5, 1.2]]), X0Z1, ADJOINT_DIFF)
    for bad in [np.array(["a", "b"]), "ab"]:
        with pytest.raises(TypeError):
            call(bad, X0Z1, ADJOINT_DIFF)
    with pytest.raises(RuntimeError, match="beyond the 2 qubits"):
        call(np.array([0.5, 1.2]), observable({"Z5": 1.0}), ADJOINT_DIFF)


def test_values_are_taken_in_row_major_order_of_the_view():
    vqc = DIDoveviz()
    vqc.set_Param([6])
    for q in range(3):
        vqc << RX(q, vqc.Param([2 * q])) << RY(q, vqc.Param([2 * q + 1]))
    zz = observable({"Z0 Z1": 1.0, "X2": 0.5, "Y1": 0.25})
    base = np.arange(6.0).reshape(2, 3) / 7
    for view in [base.T, base[::-1], base.T[::-1]]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = vqc.get_gradients(view, zz, ADJOINT_DIFF).gradients()
        assert got == vqc.get_gradients(np.ascontiguousarray(view).ravel(), zz, ADJOINT_DIFF).gradients()


def circuit_shapes_ansatz(dims):
    """One RY per element of a parameter array of dimensions `dims`, on 3 qubits."""
    vqc = DIDoveviz()
    vqc.set_Param(list(dims))
    for k, idx in enumerate(np.ndindex(*dims)):
        vqc << RY(k % 3, vqc.Param(list(idx)))
    return vqc


def angles_of(circuit):
    return [gate.parameters() for gate in circuit.gate_operations()]


SHAPE = "DIDoveviz.__call__ : values of shape {} do not end in the parameter shape {}"


def test_circuits_are_made_from_sets_and_batches_of_the_parameter_shape_only():
    # Accepted: one set of the parameter shape, or a batch whose shape ends
    # in it; every set of a batch gives the circuit of its own single call.
    # Refused, naming both shapes: anything else, which would otherwise be
    # read as sets it is not.
    accepted = [((1, 3), (1, 3)), ((1, 3), (2, 1, 3)), ((1, 3), (2, 2, 1, 3)), ((3,), (3,)), ((3,), (4, 3)),
                ((2, 3), (2, 3)), ((2, 3), (4, 2, 3)), ((2, 3), (5, 4, 2, 3))]
    z0 = observable({"Z0": 1.0, "X1 Y2": 0.5})
    for dims, shape in accepted:
        vqc = circuit_shapes_ansatz(dims)
        values = np.random.default_rng(len(shape)).uniform(-2, 2, shape)
        batch_shape = shape[:len(shape) - len(dims)] or (1,)
        sets = values.reshape((-1,) + dims)
        res = vqc(values)
        assert len(res.circuits()) == len(sets), (dims, shape)
        for flat, idx in enumerate(np.ndindex(*batch_shape)):
            single = vqc(sets[flat]).circuits()
            assert len(single) == 1
            assert angles_of(res.at(list(idx))) == angles_of(single[0]), (dims, shape, idx)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # values of several dimensions
            grouped = vqc.get_gradients_and_expectation(values, z0, len(sets), ADJOINT_DIFF).data()
            assert grouped == [vqc.get_gradients_and_expectation(s, z0, ADJOINT_DIFF).data() for s in sets]

    refused = [((1, 3), (2, 3), RuntimeError), ((1, 3), (2, 4), RuntimeError), ((1, 3), (1, 4), RuntimeError),
               ((1, 3), (3, 1), RuntimeError), ((1, 3), (2, 1, 4), RuntimeError),
               ((1, 3), (1, 3, 1), RuntimeError), ((1, 3), (3,), IndexError), ((1, 3), (6,), IndexError),
               ((1, 3), (), IndexError), ((3,), (3, 1), RuntimeError), ((3,), (6,), RuntimeError),
               ((3,), (2, 2), RuntimeError), ((2, 3), (3, 2), RuntimeError), ((2, 3), (2, 2, 3, 2), RuntimeError),
               ((2, 3), (6,), IndexError)]
    for dims, shape, error in refused:
        vqc = circuit_shapes_ansatz(dims)
        for values in [np.zeros(shape), np.zeros(shape).tolist()]:
            with pytest.raises(error) as raised:
                vqc(values)
            assert str(raised.value).startswith(SHAPE.format(shape, dims)), (dims, shape)


ANSATZ_VALUES = np.array([0.3, 0.7, 1.1])


def ry_cnot_rz(target, angle):
    return target << RY(0, angle(0)) << RY(1, angle(1)) << CNOT(0, 1) << RZ(1, angle(2))


@pytest.mark.parametrize("name,factors", [
    ("i Z0", [{"Z0": 1j}]),
    ("(1+i)/2 Y0 X1", [{"Y0 X1": 0.5 + 0.5j}]),
    ("1/2 Y0 X1", [{"Y0 X1": 0.5}]),
    ("several terms", [{"X0": 0.2 - 0.7j, "Z0 Z1": -0.4 + 0.9j, "Y1": 1.3j, "Y0 Z1": -0.6}]),
    ("purely imaginary", [{"X0 Y1": 0.8j, "Z1": -0.3j, "Y0": 1j}]),
    ("product", [{"X0": 1.0, "Y1": 0.5}, {"Y0": 1.0, "Z0 Y1": 0.3 - 0.2j, "X1": -0.4}]),
])
def test_gradients_of_complex_coefficients_are_the_derivatives_of_the_value(name, factors):
    # The value of sum c P is sum Re(c) <P> = Re <psi|H|psi>: every gradient
    # form returns its derivative, and returns the value that the circuits'
    # own expectation values give.
    vqc = DIDoveviz()
    vqc.set_Param([3])
    ry_cnot_rz(vqc, lambda k: vqc.Param([k]))
    hamiltonian = observable(factors[0])
    matrix = dense_operator(factors[0], 2)
    for factor in factors[1:]:
        hamiltonian = hamiltonian * observable(factor)
        matrix = matrix @ dense_operator(factor, 2)

    def value(p):
        return expectation(ry_cnot_rz(QCircuit(), lambda k: p[k]), matrix)

    def differences(p, step=1e-5):
        return [(value(p + step * e) - value(p - step * e)) / (2 * step) for e in np.eye(len(p))]

    sets = np.array([ANSATZ_VALUES, [-1.2, 0.4, 2.5], [0.9, -2.0, -0.35]])
    grouped = vqc.get_gradients_and_expectation(sets.ravel(), hamiltonian, 3, ADJOINT_DIFF)
    plain = vqc.get_gradients(sets.ravel(), hamiltonian, 3, ADJOINT_DIFF)
    batch_values = vqc(sets).expval_hamiltonian(hamiltonian)
    for g, p in enumerate(sets):
        one = vqc.get_gradients_and_expectation(p, hamiltonian, ADJOINT_DIFF)
        assert one.expectation_val() == pytest.approx(value(p), abs=1e-12), (name, g)
        assert one.expectation_val() == pytest.approx(batch_values[g], abs=1e-12), (name, g)
        np.testing.assert_allclose(one.gradients(), differences(p), rtol=0, atol=1e-7, err_msg=f"{name} set {g}")
        assert vqc.get_gradients(p, hamiltonian, ADJOINT_DIFF).gradients() == one.gradients()
        assert grouped.at(g).data() == one.data() and plain.at(g).gradients() == one.gradients()


def test_param_refusals_in_order():
    vqc = DIDoveviz()
    vqc.set_Param([2, 3])
    assert vqc.get_Param_dims() == [2, 3] and vqc.mutable_parameter_total() == 6
    cases = [
        ([], "Error. DIDoveviz.Param : idxs shouldn't be without data."),
        ([1], "Error. DIDoveviz.Param : the dims of idxs should be same with the parameter."),
        ([1, 3], "Error. DIDoveviz.Param : the 1th idx out of the range of the parameter's 1th dim .Please check."),
        ([2, 0], "Error. DIDoveviz.Param : the 0th idx out of the range of the parameter's 0th dim .Please check."),
    ]
    for idxs, text in cases:
        for call in [lambda: vqc.Param(idxs), lambda: vqc.Param(idxs, "")]:
            with pytest.raises(RuntimeError) as error:
                call()
            assert str(error.value) == text
    with pytest.raises(RuntimeError) as error:
        vqc.Param([0, 0], "")
    assert str(error.value) == "Error. DIDoveviz.Param : Can't set '' as label to a data element in the parameter"
    assert str(vqc.Param([1, 2])) == "Param([1,2])"
    assert str(vqc.Param([1, 2], "w")) == "w" and str(vqc.Param("w")) == "w"
    with pytest.raises(RuntimeError) as error:
        vqc.Param("nowhere")
    assert str(error.value) == "Error. DIDoveviz.Param : not found a data with label 'nowhere' in the parameter"
    for bad in [[-1, 0], [0.0, 1]]:
        with pytest.raises(TypeError):
            vqc.Param(bad)


def test_building_returns_the_circuit_itself(capfd):
    vqc = DIDoveviz(pre_split=False)
    vqc.set_Param([2], ["angle"])
    circuit = QCircuit()
    circuit << H(2)
    assert (vqc << X(0) << circuit << RZ(1, vqc.Param([0]))) is vqc
    assert vqc.qubits() == [0, 1, 2]
    text = vqc.display_ansatz()
    assert capfd.readouterr().out == text + "\n"
    assert text.index("X") < text.index("H") < text.index("RZ")

    sub = DIDoveviz()
    sub.set_Param([1])
    sub << RY(3, 2.0 * sub.Param([0]))
    for mapping in [[(sub.Param([0]), vqc.Param([1]))], ((sub.Param([0]), vqc.Param([1])),),
                    [[sub.Param([0]), vqc.Param([1])]]]:
        assert vqc.append(sub, mapping) is vqc
    assert vqc.qubits() == [0, 1, 2, 3]
    assert vqc.display_ansatz().count("2*Param([1])") == 3
    with pytest.raises(TypeError):
        vqc.append(sub, [(sub.Param([0]), vqc.Param([1]), vqc.Param([0]))])
    with pytest.raises(RuntimeError, match="Should set all placeholders of subvqc"):
        vqc.append(sub, [])
    before = vqc.display_ansatz()
    assert vqc.append(vqc, [(vqc.Param([0]), vqc.Param([1])), (vqc.Param([1]), vqc.Param([0]))]) is vqc
    assert vqc.display_ansatz().count("\n") == 2 * before.count("\n")


def hardware_efficient_ansatz(target, angle, n, layers):
    """Layers of RY and RZ on every qubit and a CNOT ladder, then gates whose
    angles are expressions of elements used above. `angle(idx)` gives a
    placeholder (variational build) or a float (concrete build)."""
    for layer in range(layers):
        for q in range(n):
            target << RY(q, angle([layer, q, 0])) << RZ(q, angle([layer, q, 1]))
        for q in range(n - 1):
            target << CNOT(q, q + 1)
    target << RX(0, 0.5 * angle([0, 1, 0]) + angle([1, 2, 1]) * angle([0, 0, 0]) + 0.25)
    target << CRX(2, 4, angle([1, 5, 0]) * 3.0)
    return target


def test_gradients_match_finite_differences_of_the_expectation():
    n, layers = 6, 2
    vqc = DIDoveviz()
    vqc.set_Param([layers, n, 2])
    hardware_efficient_ansatz(vqc, vqc.Param, n, layers)
    terms = {f"Z{i} Z{i + 1}": -1.0 for i in range(n - 1)}
    terms.update({f"X{i}": -0.7 for i in range(n)})
    terms["Y1 Y3"] = 0.3
    matrix = dense_operator(terms, n)

    def energy(values):
        values = values.reshape(layers, n, 2)
        return expectation(hardware_efficient_ansatz(QCircuit(), lambda i: values[tuple(i)], n, layers), matrix)

    params = np.random.default_rng(11).uniform(-np.pi, np.pi, vqc.mutable_parameter_total())
    hamiltonian = observable(terms)
    result = vqc.get_gradients_and_expectation(params, hamiltonian, ADJOINT_DIFF)
    assert result.expectation_val() == pytest.approx(energy(params), abs=1e-12)

    # central differences of expval_hamiltonian over one batch of 2P parameter sets
    step = 1e-5
    shifts = np.concatenate([np.eye(len(params)), -np.eye(len(params))]) * step
    batch = (params + shifts).reshape(2, len(params), layers, n, 2)
    values = np.array(vqc(batch).expval_hamiltonian(hamiltonian)).reshape(2, len(params))
    np.testing.assert_allclose(result.gradients(), (values[0] - values[1]) / (2 * step), atol=1e-6)


def test_threads_on_one_object_and_on_several_get_the_results_of_serial_calls():
    n, layers = 6, 2
    terms = {f"Z{i} Z{i + 1}": -1.0 for i in range(n - 1)}
    terms.update({f"X{i}": -0.7 for i in range(n)})
    hamiltonian = observable(terms)

    def build():
        vqc = DIDoveviz()
        vqc.set_Param([layers, n, 2])
        hardware_efficient_ansatz(vqc, vqc.Param, n, layers)
        return vqc

    shared = build()
    sets = [np.random.default_rng(k).uniform(-np.pi, np.pi, shared.mutable_parameter_total()) for k in range(6)]
    serial = [shared.get_gradients_and_expectation(p, hamiltonian, ADJOINT_DIFF).data() for p in sets]
    batch = shared(np.array(sets).reshape(len(sets), layers, n, 2))
    batch_serial = batch.expval_hamiltonian(hamiltonian)
    failures = []

    def worker(vqc, check_batch):
        try:
            for _ in range(4):
                for k, p in enumerate(sets):
                    if vqc.get_gradients_and_expectation(p, hamiltonian, ADJOINT_DIFF).data() != serial[k]:
                        failures.append(("gradient", k))
                if check_batch and batch.expval_hamiltonian(hamiltonian) != batch_serial:
                    failures.append(("batch",))
        except Exception as error:  # reported by the assertion below
            failures.append(error)

    threads = [threading.Thread(target=worker, args=(shared if t % 2 == 0 else build(), t < 2)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_a_parameter_array_beyond_the_memory_is_refused_before_it_is_allocated():
    # 2^30 gradients take 8 GiB: refused under a limit 96 MiB above the
    # loaded interpreter, as 2^40 is on any machine; the shape stays.
    done = run_isolated("""
        from zazuridu3.didoveviz import DIDoveviz
        vqc = DIDoveviz()
        vqc.set_Param([2, 3])
        for sizes in ([2**30], [2**20, 2**20], [2**20, 2**20, 2**20, 2**20]):
            try:
                vqc.set_Param(sizes)
            except MemoryError as e:
                print(e)
            except RuntimeError as e:
                print("RuntimeError", str(e).strip())
        vqc.set_Param([2**20])
        print(vqc.get_Param_dims(), vqc.mutable_parameter_total())
    """, address_space=96 << 20)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    subject = "Not enough memory for the gradients of a parameter array of "
    assert lines[0].startswith(subject + "1073741824 elements: 8589934592 bytes needed, ")
    assert lines[1].startswith(subject + "1099511627776 elements: 8796093022208 bytes needed, ")
    assert lines[1].endswith(" bytes available")
    assert lines[2] == "RuntimeError NdArrayBase : failed to set dim_size_s"
    assert lines[3:] == ["[1048576] 1048576"]
