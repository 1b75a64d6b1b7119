"""The local stand-ins for the package modules outside the back end."""

import pytest

from zemlo.lpdirect import build_highs_model, export_linear_problem
from zemlo.lpwright_base import SciPyCodeGeneratorBase
from zemlo.lpwright_csc import LinearProblem, SciPyCSCCodeGenerator
from zemlo.modelfault import SemanticError
from zemlo.rowsetkit import TupleSetHelper


@pytest.mark.parametrize("kwargs, lineno",
                         [({}, None), ({"lineno": 7}, 7), ({"lineno": None}, None)])
def test_semantic_error(kwargs, lineno):
    err = SemanticError("Parameter 'p' is not defined.", **kwargs)
    assert isinstance(err, Exception)
    assert str(err) == "Parameter 'p' is not defined."
    assert err.lineno == lineno


def tuple_set_decl(name, value):
    return {"type": "set_of_tuples", "name": name, "value": value}


@pytest.mark.parametrize("data, decls, expected", [
    ({"S": [[1, "a"], (2, "b")]}, [], [(1, "a"), (2, "b")]),
    ({"S": {"elements": [[1, 2]]}}, [], [(1, 2)]),
    ({"S": [3, 4]}, [], [3, 4]),
    ({}, [tuple_set_decl("T", [[9]]), tuple_set_decl("S", [[1, 2]]), tuple_set_decl("S", [[5]])],
     [(1, 2)]),
    ({"S": [[1]]}, [tuple_set_decl("S", [[2]])], [(1,)]),  # the data wins
    (None, [tuple_set_decl("S", None)], []),
    ({}, [], []),
    ({"S": {"elements": []}}, [], []),
])
def test_get_tuple_set(data, decls, expected):
    got = TupleSetHelper.get_tuple_set("S", {"declarations": decls}, data)
    assert type(got) is list and got == expected


def test_scipy_side_stand_ins():
    assert issubclass(SciPyCSCCodeGenerator, SciPyCodeGeneratorBase)
    assert isinstance(LinearProblem, type)
    for fn in (build_highs_model, export_linear_problem):
        with pytest.raises(NotImplementedError):
            fn(None)
