"""Name resolution: loop variables, decision variables, data and parameters."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import name


EXTERNAL_KINDS = ["parameter_external", "parameter_external_indexed",
                  "parameter_external_explicit", "parameter_external_explicit_indexed"]


def gen(decls=(), data=None, dvars=None):
    g = GurobiCodeGenerator({"declarations": list(decls)}, data)
    g.gurobi_var_map.update(dvars or {})
    return g


@pytest.mark.parametrize("symbolic", [False, True])
def test_resolution_order(symbolic):
    g = gen([{"type": "parameter_inline", "name": "p", "value": 3},
             {"type": "range_declaration_inline", "name": "R"},
             {"type": "parameter_external", "name": "n"}],
            data={"n": 5, "x": 1}, dvars={"x": "x_var", "y": "y_var"})
    scope = {"y": "y"}
    t = lambda v: g._traverse_expression(name(v), scope, symbolic=symbolic)
    assert t("y") == "y"          # the loop variable wins over the decision variable
    assert t("x") == "x_var"      # a decision variable is its program name, data or not
    assert t("n") == "n"          # a parameter given by the data
    assert t("p") == "p"          # inline parameter (merged into the data at construction)


def test_inline_parameter_found_in_declarations():
    g = gen([{"type": "parameter_inline", "name": "p", "value": 3}])
    del g.data_dict["p"]
    assert g._traverse_expression(name("p"), {}) == "p"


def test_inline_parameter_wins_over_external_of_the_same_name():
    g = gen([{"type": "parameter_external", "name": "p"},
             {"type": "parameter_inline", "name": "p", "value": 3}])
    del g.data_dict["p"]
    assert g._traverse_expression(name("p"), {}) == "p"


@pytest.mark.parametrize("kind", EXTERNAL_KINDS)
def test_external_parameter_without_data(kind):
    g = gen([{"type": kind, "name": "cap"}])
    with pytest.raises(ValueError) as e:
        g._traverse_expression(name("cap"), {})
    assert str(e.value) == ("Parameter 'cap' is declared as external in the model but no "
                            "value was provided in the data file.")
    assert g._traverse_expression(name("cap"), {}, symbolic=True) == "cap"
    assert gen([{"type": kind, "name": "cap"}], data={"cap": 4}) \
        ._traverse_expression(name("cap"), {}) == "cap"


UNDECLARED = "Undeclared variable or unhandled context: zz"
NO_VALUE = " has no value of its own; its elements are read by a loop over it"


@pytest.mark.parametrize("decl, message", [
    (None, UNDECLARED),
    ({"type": "dexpr", "name": "zz"}, UNDECLARED),
    # declared, but nothing that a number could be
    ({"type": "range_declaration_inline", "name": "zz"},
     "Range 'zz' is used as a number, but a range" + NO_VALUE),
    ({"type": "set_declaration", "name": "zz"},
     "Set 'zz' is used as a number, but a set" + NO_VALUE),
])
def test_undeclared_name(decl, message):
    g = gen([decl] if decl else [])
    with pytest.raises(ValueError) as e:
        g._traverse_expression(name("zz"), {})
    assert str(e.value) == message
    assert g._traverse_expression(name("zz"), {}, symbolic=True) == "zz"


def test_missing_value_and_missing_declaration_name():
    with pytest.raises(KeyError):
        gen()._traverse_expression({"type": "name"}, {})
    g = gen([{"type": "parameter_external"}])
    with pytest.raises(KeyError):
        g._traverse_expression(name("q"), {})


@pytest.mark.parametrize("bad", ["a b", "os.system('x')", "1a", ""])
@pytest.mark.parametrize("where", ["scope", "data", "symbolic"])
def test_names_written_bare_must_be_identifiers(bad, where):
    g = gen(data={bad: 1} if where == "data" else None)
    scope = {bad: bad} if where == "scope" else {}
    with pytest.raises(ValueError, match="Invalid name"):
        g._traverse_expression(name(bad), scope, symbolic=where == "symbolic")
