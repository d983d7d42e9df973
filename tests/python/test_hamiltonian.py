import itertools

import numpy as np
import pytest

from reference import dense_operator
from zazuridu3.hamiltonian import PauliOperator


def dense(op, n):
    return dense_operator(op.data(), n)


def test_text_forms_keep_the_dictionary_order():
    op = PauliOperator(pauli_with_coef_s={"X0 Z2": 1.0, "Y1": 0.5})
    assert str(op) == "{ qbit_total = 3, pauli_with_coef_s = { 'X0 Z2 ':1 + 0j, 'Y1 ':0.5 + 0j, } }"
    assert op.to_string_with_I() == "{ qbit_totql = 3, paulis = [ 'XIZ', 'IYI', ], coefs = [ 1 + 0j, 0.5 + 0j, ] }"
    assert op.to_string_with_I(reverse=True).startswith("{ qbit_totql = 3, paulis = [ 'ZIX', 'IYI'")
    assert op.data_dict_str() == "'X0 Z2':1.000000000000000000,'Y1':0.500000000000000000"
    assert op.data() == {"X0 Z2": 1.0, "Y1": 0.5}
    assert len(op) == 2 and op.max_qbit_idx() == 2
    assert PauliOperator.from_dict_str(op.data_dict_str(double_quote=True)) == op
    assert str(PauliOperator()) == "{ qbit_total = 1, pauli_with_coef_s = { } }"
    assert PauliOperator(pauli_with_coef_s={"Z0": 1 - 2j}).data_dict_str(with_imag=True) == \
        "'Z0':1.000000000000000000-2.000000000000000000j"


def test_algebra_matches_dense_matrices():
    rng = np.random.default_rng(5)
    keys = [" ".join(f"{l}{q}" for q, l in enumerate(ls) if l != "I")
            for ls in itertools.product("IXYZ", repeat=2)]
    a = PauliOperator(pauli_with_coef_s={k: complex(*rng.normal(size=2)) for k in rng.choice(keys, 5)})
    b = PauliOperator(pauli_with_coef_s={k: complex(*rng.normal(size=2)) for k in rng.choice(keys, 5)})
    da, db = dense(a, 2), dense(b, 2)
    np.testing.assert_allclose(dense(a * b, 2), da @ db, atol=1e-12)
    np.testing.assert_allclose(dense(a + b, 2), da + db, atol=1e-12)
    np.testing.assert_allclose(dense(a - b, 2), da - db, atol=1e-12)
    np.testing.assert_allclose(dense(2j * a, 2), 2j * da, atol=1e-12)
    np.testing.assert_allclose(dense(-b, 2), -db, atol=1e-12)


def test_refusals():
    with pytest.raises(RuntimeError):
        PauliOperator(pauli_with_coef_s={"Q0": 1.0})
    with pytest.raises(TypeError):
        PauliOperator(pauli_with_coef_s={"X0": "one"})
    with pytest.raises(TypeError):
        PauliOperator(pauli_with_coef_s={0: 1.0})
    with pytest.raises(TypeError):
        PauliOperator({"X0": 1.0}, 3)
