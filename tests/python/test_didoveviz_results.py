import math

import numpy as np
import pytest

from zazuridu3.core import GateType, H, NoiseModel, RX, RY, X, pauli_x_error
from zazuridu3.didoveviz import ADJOINT_DIFF, DIDoveviz, ParamExpression, VQCResult
from zazuridu3.hamiltonian import Hamiltonian, PauliOperator
from reference import observable

THETA, PHI = 0.5, 1.2


def two_angle_ansatz():
    """H(0), RX(1, theta), RY(0, phi): <X0 Z1> = cos(phi) cos(theta)."""
    vqc = DIDoveviz()
    vqc.set_Param([2])
    vqc << H(0) << RX(1, vqc.Param([0], "theta")) << RY(0, vqc.Param([1], "phi"))
    return vqc


X0Z1 = observable({"X0 Z1": 1.0})


def energy(t, p):
    return math.cos(p) * math.cos(t)


def gradient(t, p):
    return [-math.cos(p) * math.sin(t), -math.sin(p) * math.cos(t)]


def test_one_set_results():
    vqc = two_angle_ansatz()
    res = vqc.get_gradients_and_expectation(np.array([THETA, PHI]), X0Z1, ADJOINT_DIFF)
    assert res.expectation_val() == pytest.approx(energy(THETA, PHI), abs=1e-10)
    assert res.gradients() == pytest.approx(gradient(THETA, PHI), abs=1e-10)
    assert res.data() == (res.expectation_val(), res.gradients())
    assert str(res) == ('(gradient and expectation){"expectation":0.317999,"gradients":'
                        '{Parameter.at([0]):-0.173724,Parameter.at([1]):-0.817941}}')
    with pytest.raises(TypeError):
        len(res)
    with pytest.raises(TypeError):
        vqc.get_gradients(np.array([THETA, PHI]), X0Z1, 1)  # a plain int is not a DiffMethod
    grads = vqc.get_gradients(np.array([THETA, PHI]), X0Z1, ADJOINT_DIFF)
    assert str(grads) == "{gradient(double):{Parameter.at([0]):-0.173724,Parameter.at([1]):-0.817941}}"
    assert len(grads) == 2 and grads.gradients() == res.gradients()
    for r in (grads, res):
        # the stored shape is {1}: the multi-index reaches the first two values only
        assert r.at(1) == r.at([1]) == r.at(idx_s=(1,)) == r.gradients()[1]
        with pytest.raises(IndexError):
            r.at(2)
        with pytest.raises(IndexError):
            r.at([0, 0])
        # refusals of multi-indices name the index and the shape
        for bad in [[], [2]]:
            with pytest.raises(IndexError, match=r"index \[2?\] is out of range for shape \(1\)"):
                r.at(bad)
        for bad in [-1, 2.0, "0", b"0"]:
            with pytest.raises(TypeError):
                r.at(bad)


def test_n_set_results_equal_single_calls():
    vqc = two_angle_ansatz()
    sets = np.array([[0.1, 0.2], [0.3, 0.4], [THETA, PHI]])
    grads = vqc.get_gradients(sets.ravel(), X0Z1, 3, ADJOINT_DIFF)
    both = vqc.get_gradients_and_expectation(sets.ravel(), X0Z1, 3, ADJOINT_DIFF)
    assert len(grads) == len(both) == 3
    for i, s in enumerate(sets):
        single = vqc.get_gradients_and_expectation(s, X0Z1, ADJOINT_DIFF)
        assert grads.at(i).gradients() == single.gradients() == grads.data()[i]
        assert both.at(i).data() == single.data() == both.data()[i]
    assert str(grads).startswith("(gradient(double)):[{Parameter.at([0]):") and str(grads).count("},{") == 2
    assert str(both).startswith('((gradient and expectation)):[{"expectation":')
    a, b = both.at(0), both.at(0)
    assert a is not b and a.data() == b.data()
    del both
    assert a.expectation_val() == pytest.approx(energy(0.1, 0.2), abs=1e-10)
    with pytest.raises(RuntimeError, match=r"^ResN<ResGradients>::at : idx out of range\n$"):
        grads.at(3)
    empty = vqc.get_gradients_and_expectation(np.array([]), X0Z1, 0, ADJOINT_DIFF)
    assert len(empty) == 0 and empty.data() == [] and str(empty) == "((gradient and expectation)):[]"
    with pytest.raises(RuntimeError, match=r"ResN<ResGradientsAndExpectation>::at : idx out of range"):
        empty.at(0)


def test_expression_arithmetic_and_evaluation():
    vqc = two_angle_ansatz()
    t, p = vqc.Param("theta"), vqc.Param("phi")
    for left, right in [(2.0 + t, t + 2.0), (3 * t, t * 3), (t + 1, t + 1.0), (np.float64(0.5) * t, t * 0.5)]:
        assert str(left) == str(right)
    expression = 2.0 * t + t * p + 1
    assert str(expression) == "((2*theta+theta*phi)+1)"
    expression.calculate_expression_val()
    assert expression.get_expression_val() == 1.0  # never bound: placeholders read 0
    values = np.array([THETA, PHI])
    vqc.get_gradients(values, X0Z1, ADJOINT_DIFF)
    values[:] = 99.0  # the expressions read the values of the call, not the caller's buffer
    del values
    expression.calculate_expression_val()
    assert expression.get_expression_val() == pytest.approx(2 * THETA + THETA * PHI + 1, abs=1e-15)
    failing = np.array([0.25, 0.75])
    with pytest.raises(RuntimeError, match="beyond"):
        vqc.get_gradients(failing, observable({"Z7": 1.0}), ADJOINT_DIFF)
    failing[:] = 99.0  # a failed call leaves no binding to the caller's buffer either
    del failing
    expression.calculate_expression_val()
    assert expression.get_expression_val() == pytest.approx(2 * 0.25 + 0.25 * 0.75 + 1, abs=1e-15)
    vqc.get_gradients(np.array([THETA, PHI]), X0Z1, ADJOINT_DIFF)
    expression.calculate_expression_val()
    copy = ParamExpression(expression)
    copy.calculate_expression_val()
    assert copy.get_expression_val() == expression.get_expression_val()
    e = t
    e += 1.0
    assert e is not t and str(t) == "theta"
    expression.calculate_gradient_val(1)
    expression.calculate_gradient_val(1.0)
    with pytest.raises(RuntimeError, match="^parameter must same.$"):
        t + two_angle_ansatz().Param("theta")


def test_a_call_refused_after_the_array_grew_keeps_the_values_it_had():
    # The kept copy of the last values is what the expressions read. A call
    # that finds the array grown (a reshape keeps the binding) and is
    # refused before binding anything must leave that copy where it is, not
    # free it for a larger one.
    vqc = two_angle_ansatz()
    expression = vqc.Param("theta") + vqc.Param("phi")
    vqc(np.array([THETA, PHI]))
    vqc.set_Param([4000])
    with pytest.raises(RuntimeError, match=r"values of shape \(1,\) do not end in the parameter shape \(4000,\)"):
        vqc(np.array([0.25]))
    scribbled = [np.full(2, 99.0) for _ in range(200)]  # reuses freed blocks
    expression.calculate_expression_val()
    assert expression.get_expression_val() == THETA + PHI
    del scribbled


def test_circuit_batches_select_and_copy():
    vqc = two_angle_ansatz()
    sets = np.array([[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]])
    res = vqc(sets)
    assert isinstance(res, VQCResult) and len(res.circuits()) == 3
    assert res.at([2]).gate_operations()[1].parameters() == [0.5]
    assert res.at([]).gate_operations()[2].parameters() == [0.2]
    # an offset at or beyond the shape's total names the index and the shape
    for bad in [[3], [4], [0, 0]]:
        with pytest.raises(IndexError, match=r"is out of range for shape \(3\)"):
            res.at(bad)
    assert res.at([1]) is not res.at([1])
    copy = res.qcircuit_at([1])
    copy << X(0)
    assert res.at([1]).gate_count() == 3
    stored = res.circuits()[1]
    stored << X(0)  # refers into the result
    assert res.at([1]).gate_count() == 4 and res.qprog_at([1]).to_circuit().gate_count() == 4
    del res
    assert stored.gate_count() == 4
    assert len(vqc(np.array([THETA, PHI])).circuits()) == 1
    assert len(vqc(np.zeros((2, 3, 2))).circuits()) == 6
    with pytest.raises(IndexError):
        vqc(np.float64(0.5))
    with pytest.raises(RuntimeError):
        vqc(np.zeros((3, 1)))


def test_expectation_forms_pick_their_overload(capfd):
    vqc = two_angle_ansatz()
    sets = np.array([[0.1, 0.2], [0.3, 0.4]])
    res = vqc(sets)
    exact = [energy(*s) for s in sets]
    with pytest.raises(IndexError):
        res.expval_at([0])
    assert res.expval_hamiltonian(X0Z1) == pytest.approx(exact, abs=1e-12)
    assert res.expval_at([1]) == pytest.approx(exact[1], abs=1e-12)
    assert res.expval_hamiltonian(X0Z1, 100) == pytest.approx(exact, abs=1e-12)  # used_threads, exact
    assert res.expval_hamiltonian(X0Z1, [1]) == pytest.approx(exact[1], abs=1e-12)
    assert res.expval_hamiltonian(X0Z1, 4, "GPU") == pytest.approx(exact, abs=1e-12)
    assert res.expval_hamiltonian(X0Z1, 100, NoiseModel()) == pytest.approx(exact, abs=1e-12)
    op = PauliOperator(pauli_with_coef_s={"X0 Z1": 1.0})
    assert res.expval_pauli_operator(op) == pytest.approx(exact, abs=1e-12)
    assert res.expval_pauli_operator(op, [0], used_threads=2) == pytest.approx(exact[0], abs=1e-12)
    with pytest.raises(TypeError):
        res.expval_hamiltonian(X0Z1, shots=10)
    with pytest.raises(TypeError):
        res.expval_hamiltonian(X0Z1, 1.5)
    capfd.readouterr()
    assert res.expval_hamiltonian(X0Z1, backend="TPU") == pytest.approx(exact, abs=1e-12)
    assert "The backend is invalid. It should be 'CPU' or 'GPU',falling back to CPU." in capfd.readouterr().err
    assert VQCResult().circuits() == [] and VQCResult().expval_hamiltonian(X0Z1) == []


def test_noisy_expectations_are_sampled():
    vqc = DIDoveviz()
    vqc.set_Param([1])
    vqc << RX(0, vqc.Param([0]))
    res = vqc(np.array([0.0]))
    z0 = Hamiltonian(pauli_with_coef_s={"Z0": 1.0})
    flip = NoiseModel()
    flip.add_quantum_error(pauli_x_error(1.0), GateType.RX, [0])
    assert res.expval_hamiltonian(z0) == pytest.approx([1.0])
    assert res.expval_hamiltonian(z0, 200, flip) == pytest.approx([-1.0])
    assert res.expval_hamiltonian(z0, [0], 200, flip) == pytest.approx(-1.0)
    assert res.expval_at([0]) == pytest.approx(-1.0)  # the single-circuit form stores nothing


@pytest.mark.parametrize("seed", range(12))
def test_batch_expectations_equal_each_circuit_and_the_reference(seed):
    # The batch evaluates one circuit at a time on the stored circuits: every
    # form must give each circuit's value, as the dense reference of the
    # ansatz and of the stored circuit itself give it.
    from reference import expectation
    from test_differential import Ansatz, energy

    ansatz = Ansatz(300 + seed, trainable_only=False)
    hamiltonian, dense = ansatz.observable()
    sets = ansatz.rng.uniform(-2, 2, (2, 3, ansatz.elements))
    res = ansatz.vqc(sets)
    batch_h = res.expval_hamiltonian(hamiltonian)
    batch_p = res.expval_pauli_operator(hamiltonian.paulis(), 2)
    for flat, (i, j) in enumerate((i, j) for i in range(2) for j in range(3)):
        want = energy(ansatz, dense, sets[i, j])
        where = f"seed {seed} circuit {(i, j)}"
        assert batch_h[flat] == pytest.approx(want, abs=1e-10), where
        assert batch_p[flat] == pytest.approx(want, abs=1e-10), where
        assert res.expval_at([i, j]) == batch_p[flat], where
        assert res.expval_hamiltonian(hamiltonian, [i, j]) == pytest.approx(want, abs=1e-10), where
        assert res.expval_pauli_operator(hamiltonian.paulis(), [i, j], 1) == pytest.approx(want, abs=1e-10), where
        assert expectation(res.at([i, j]), dense) == pytest.approx(want, abs=1e-10), where
