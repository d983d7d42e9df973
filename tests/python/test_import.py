import zazuridu3.core as core
import zazuridu3.didoveviz  # noqa: F401
import zazuridu3.hamiltonian  # noqa: F401


def test_gate_kinds_are_exposed_with_fixed_numbers():
    members = core.GateType.__members__
    assert len(members) == 43
    assert int(members["CNOT"]) == 26
    assert int(members["IDLE"]) == 58
    assert "RPhi" not in members
