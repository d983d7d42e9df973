import pytest

import zazuridu3.didoveviz as dv
from zazuridu3.didoveviz import ParamExpression


def test_module_docstring_opens_with_the_title():
    assert dv.__doc__.startswith("\nVariational Quantum Circuit (VQC) module for Veltra3.\n")
    assert dv.__doc__.endswith("\n") and not dv.__doc__.endswith("\n\n")


def test_classes_are_registered_in_order():
    classes = [name for name, obj in vars(dv).items() if isinstance(obj, type)]
    expected = ["Parameter", "ResGradients", "ResNGradients", "DiffMethod", "ResGradientsAndExpectation",
                "ResNResGradientsAndExpectation", "DIDoveviz", "VQCResult", "ParamExpression"]
    assert classes == [name for name in expected if hasattr(dv, name)]


def test_diff_method_enum():
    assert dv.ADJOINT_DIFF is dv.DiffMethod.ADJOINT_DIFF
    assert dv.ADJOINT_DIFF.value == 1 and int(dv.ADJOINT_DIFF) == 1 and dv.ADJOINT_DIFF == 1
    assert dv.ADJOINT_DIFF != None  # noqa: E711
    assert repr(dv.ADJOINT_DIFF) == "<DiffMethod.ADJOINT_DIFF: 1>"
    assert str(dv.ADJOINT_DIFF) == "DiffMethod.ADJOINT_DIFF"
    assert dv.DiffMethod(1) == dv.ADJOINT_DIFF and hash(dv.ADJOINT_DIFF) == 1
    assert dv.DiffMethod.__doc__.startswith("Members:")
    with pytest.raises(TypeError):
        dv.ADJOINT_DIFF < dv.ADJOINT_DIFF


@pytest.mark.parametrize("cls", ["Parameter", "ResGradients", "ResNGradients", "ResGradientsAndExpectation",
                                 "ResNResGradientsAndExpectation"])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match=f"^zazuridu3.didoveviz.{cls}: No constructor defined!$"):
        getattr(dv, cls)()


def test_instances_take_no_new_attributes():
    e = ParamExpression()
    assert not hasattr(e, "__dict__")
    with pytest.raises(AttributeError):
        e.anything = 1


def test_empty_expressions_are_refused_not_read():
    e = ParamExpression()
    copy = ParamExpression(e)
    for call in [e.calculate_expression_val, e.get_expression_val, lambda: e.calculate_gradient_val(1.0),
                 lambda: str(copy), lambda: e + 1.0, lambda: 2 * e, lambda: e * e]:
        with pytest.raises(RuntimeError, match="The ParamExpression object is empty"):
            call()


def test_operands_of_no_form_are_type_errors():
    e = ParamExpression()
    for call in [lambda: e + "a", lambda: None + e, lambda: e - 1.0, lambda: -e, lambda: e / 2.0, lambda: e ** 2,
                 lambda: e.calculate_gradient_val(dg_div_df=1.0), lambda: ParamExpression(other=e),
                 lambda: e + None, lambda: e * None, lambda: ParamExpression(None)]:
        with pytest.raises(TypeError):
            call()
