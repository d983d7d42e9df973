"""Every example in the package's docstrings runs as written."""
import doctest
import inspect

import pytest

import zazuridu3.core
import zazuridu3.didoveviz
import zazuridu3.hamiltonian

MODULES = [zazuridu3.core, zazuridu3.hamiltonian, zazuridu3.didoveviz]


def _examples():
    for module in MODULES:
        yield module.__name__, module.__doc__
        for name, obj in vars(module).items():
            if inspect.isclass(obj) or callable(obj):
                yield f"{module.__name__}.{name}", getattr(obj, "__doc__", None)
            if inspect.isclass(obj):
                for attr, member in vars(obj).items():
                    yield f"{module.__name__}.{name}.{attr}", getattr(member, "__doc__", None)


DOCS = sorted({(name, doc) for name, doc in _examples() if doc and ">>>" in doc})


def test_the_main_classes_carry_examples():
    names = {name for name, _ in DOCS}
    for expected in ["zazuridu3.core", "zazuridu3.core.QCircuit", "zazuridu3.core.NoiseModel",
                     "zazuridu3.hamiltonian.PauliOperator", "zazuridu3.hamiltonian.Hamiltonian",
                     "zazuridu3.didoveviz", "zazuridu3.didoveviz.DIDoveviz", "zazuridu3.didoveviz.DIDoveviz.__init__",
                     "zazuridu3.didoveviz.VQCResult",
                     "zazuridu3.core.VariationalQuantumGate"]:
        assert expected in names


@pytest.mark.parametrize("name,doc", DOCS, ids=[name for name, _ in DOCS])
def test_docstring_example_runs(name, doc):
    test = doctest.DocTestParser().get_doctest(doc, {}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0, f"{name}: {runner.failures} example(s) failed (see captured output)"
