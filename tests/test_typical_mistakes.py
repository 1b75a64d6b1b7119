"""Typical mistakes a new user makes on two small models, the knapsack and the
transportation model of examples/: each is refused while the program is
generated, with an exception naming the element at fault, or, where only
the run can tell (an index that a loop's arithmetic or an overlapping set
carries outside the data), stops the program with an error naming the
array and the index. None reaches gurobipy as an error that names nothing
of the model."""

import copy
import math
import re
import sys
from pathlib import Path

import pytest

from gurobi_run import run_program
from nodes import binop, cons, forall, idx, it, name, named_range, named_set, num, ref, span
from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import knapsack  # noqa: E402
import transport  # noqa: E402

sys.path.pop(0)


def text(v):
    return {"type": "string_literal", "value": v}


def models():
    return {"knapsack": (copy.deepcopy(knapsack.AST), copy.deepcopy(knapsack.DATA)),
            "transport": (copy.deepcopy(transport.AST), copy.deepcopy(transport.DATA))}


# -- what a mistake changes ----------------------------------------------------

def row(expression, bound=1000):
    """Adds the row `expression <= bound`."""
    def change(ast, data):
        ast["constraints"].append(cons("<=", expression, num(bound)))
    return change


def each(iterators, expression, where=None):
    """Adds forall(iterators : where) expression <= 1000."""
    def change(ast, data):
        ast["constraints"].append(forall(iterators, cons("<=", expression, num(1000)),
                                         where=where))
    return change


def set_data(**values):
    def change(ast, data):
        data.update(values)
    return change


def drop_data(key):
    def change(ast, data):
        data.pop(key)
    return change


def rename_data(old, new):
    def change(ast, data):
        data[new] = data.pop(old)
    return change


def declaration(k, **keys):
    """Sets keys of declaration k (None removes the key)."""
    def change(ast, data):
        for key, value in keys.items():
            if value is None:
                ast["declarations"][k].pop(key)
            else:
                ast["declarations"][k][key] = value
    return change


def both(*changes):
    def change(ast, data):
        for c in changes:
            c(ast, data)
    return change


OVER_ITEMS = [it("i", named_range("Items"))]
OVER_PLANTS = [it("p", named_set("Plants"))]
OVER_BOTH = [it("p", named_set("Plants")), it("m", named_set("Markets"))]
# Cities: the markets and one city that is none of them
CITIES = both(lambda ast, data: ast["declarations"].insert(
    2, {"type": "typed_set_external", "name": "Cities"}),
    set_data(Cities=["New-York", "Chicago", "Topeka", "Denver"]))


def refused(error, message):
    return ("refused", error, message)


def stops(message):
    """The program stops with KeyError(message)."""
    return ("stops", KeyError, message)


def waits(branch):
    """A mistake that another line of work refuses."""
    return pytest.mark.xfail(strict=False, reason=f"waits for {branch}")


INDEXED_BY = r"is indexed by {} indexes but declared with {} dimensions?$"
NO_VALUE = r"has no value of its own; its elements are read by a loop over it$"

# (id, model, the mistake, what follows)
MISTAKES = [
    # ----------------------------------------------------- the data file --
    ("knapsack: a parameter missing from the data", "knapsack", drop_data("capacity"),
     refused(SemanticError, r"^Parameter 'capacity' declared in \.mod but not found in \.dat")),
    ("knapsack: a data key misspelt", "knapsack", rename_data("capacity", "capacty"),
     refused(SemanticError, r"^Parameter 'capacity' declared in \.mod but not found in \.dat "
                            r"file\..*Did you mean 'capacity'\?$")),
    ("knapsack: a range bound missing from the data", "knapsack", drop_data("n"),
     refused(SemanticError, r"^Parameter 'n' declared in \.mod but not found in \.dat file")),
    ("knapsack: a range bound None", "knapsack", set_data(n=None),
     refused(SemanticError, r"^Parameter 'n' has no value: the data gives None")),
    ("knapsack: a list too short", "knapsack", set_data(value=[10, 13, 7]),
     refused(SemanticError, r"^Parameter 'value' data length 3 does not match declared "
                            r"dimension 'Items' of length 6")),
    ("knapsack: a list too long", "knapsack", set_data(weight=[5, 7, 4, 3, 6, 2, 9]),
     refused(SemanticError, r"^Parameter 'weight' data length 7 does not match")),
    ("knapsack: one text among numbers", "knapsack", set_data(value=[10, "13", 7, 8, 12, 6]),
     refused(SemanticError, r"^Parameter 'value' value for index 2 is the text '13'")),
    ("knapsack: every value a text", "knapsack",
     set_data(value=["10", "13", "7", "8", "12", "6"]),
     refused(SemanticError, r"^Parameter 'value' value for index 1 is the text '10', where the "
                            r"model computes with a number\.$")),
    ("knapsack: a text for a scalar", "knapsack", set_data(capacity="ten"),
     refused(SemanticError, r"^Parameter 'capacity' value is the text 'ten', where the model "
                            r"computes with a number\.$")),
    ("knapsack: NaN in the data", "knapsack", set_data(weight=[5, 7, math.nan, 3, 6, 2]),
     refused(SemanticError, r"^Parameter 'weight' value for index 3 is NaN")),
    ("knapsack: a list for a scalar", "knapsack", set_data(capacity=[15]),
     refused(SemanticError, r"^Parameter 'capacity' is declared as a single value, but the data "
                            r"gives a list")),
    ("knapsack: lists nested too deep", "knapsack", set_data(weight=[[5], [7], [4], [3], [6], [2]]),
     refused(SemanticError, r"^Parameter 'weight' .*expects scalar values per key")),
    ("transport: a set missing from the data", "transport", drop_data("Markets"),
     refused(SemanticError, r"^Set 'Markets' declared in \.mod but not found in \.dat file")),
    ("transport: a set misspelt in the data", "transport", rename_data("Plants", "Plant"),
     refused(SemanticError, r"^Set 'Plants' declared in \.mod but not found in \.dat file\. The "
                            r"data gives 'Plant'\. Did you mean 'Plants'\?$")),
    ("transport: a set given as one text", "transport", set_data(Plants="Seattle, San-Diego"),
     refused(TypeError, r"^Set 'Plants' has the str 'Seattle, San-Diego' as its elements")),
    ("transport: a list of the wrong length", "transport", set_data(supply=[350]),
     refused(SemanticError, r"^Parameter 'supply' data length 1 does not match declared "
                            r"dimension 'Plants' of length 2")),
    ("transport: a data key misspelt", "transport",
     set_data(demand={"New-York": 325, "Chicgo": 300, "Topeka": 275}),
     refused(SemanticError, r"^Parameter 'demand' has no value for index 'Chicago'; .*'Chicgo'.*"
                            r"Did you mean 'Chicago'\?$")),
    ("transport: a row too short", "transport", set_data(cost=[[225, 153], [225, 162, 126]]),
     refused(SemanticError, r"^Parameter 'cost' data length 2 does not match declared "
                            r"dimension 'Markets' of length 3 at dimension 2")),
    ("transport: a list for one value", "transport",
     set_data(demand={"New-York": [325], "Chicago": 300, "Topeka": 275}),
     refused(SemanticError, r"^Parameter 'demand' .*array for key 'New-York'")),
    ("transport: NaN in a table", "transport", set_data(cost=[[225, math.nan, 162],
                                                              [225, 162, 126]]),
     refused(SemanticError, r"^Parameter 'cost' value for index \('Seattle', 'Chicago'\) is "
                            r"NaN")),
    # ------------------------------------------------------ declarations --
    ("knapsack: a variable type misspelt", "knapsack", declaration(5, var_type="bool"),
     refused(ValueError, r"^Unknown variable type 'bool' of decision variable 'take'.*Did you "
                         r"mean 'boolean'\?$")),
    ("knapsack: a variable type missing", "knapsack", declaration(5, var_type=None),
     refused(ValueError, r"^Unknown variable type None of decision variable 'take'")),
    ("knapsack: a declaration kind misspelt", "knapsack",
     declaration(4, type="paramter_external"),
     refused(NotImplementedError, r"^Declaration type 'paramter_external' .*Did you mean "
                                  r"'parameter_external'\?$")),
    ("knapsack: a range left to the data", "knapsack",
     declaration(1, type="range_declaration_external"),
     refused(SemanticError, r"^Range 'Items' declared as external\. Ranges must be defined in "
                            r"the model with explicit bounds")),
    ("knapsack: one name declared twice", "knapsack",
     lambda ast, data: ast["declarations"].append({"type": "parameter_external",
                                                    "name": "capacity"}),
     refused(SemanticError, r"^Name 'capacity' is declared twice")),
    ("transport: a dimension kind misspelt", "transport",
     declaration(5, dimensions=[{"type": "named_set_dim", "name": "Plants"},
                                {"type": "named_set_dimension", "name": "Markets"}]),
     refused(ValueError, r"^Unsupported dimension type in declaration for ship: named_set_dim\. "
                         r"Did you mean 'named_set_dimension'\?$")),
    ("transport: a variable over an undeclared set", "transport",
     declaration(5, dimensions=[{"type": "named_set_dimension", "name": "Plant"},
                                {"type": "named_set_dimension", "name": "Markets"}]),
     refused(ValueError, r"^Set 'Plant' not found in declarations\. Did you mean 'Plants'\?$")),
    # ---------------------------------------------- the model tree's keys --
    ("knapsack: a key of a row misspelt", "knapsack",
     lambda ast, data: ast["constraints"][0].update(rigth=ast["constraints"][0].pop("right")),
     refused(KeyError, r"^'right'$")),
    ("knapsack: an expression kind misspelt", "knapsack",
     lambda ast, data: ast["objective"]["expression"].update(type="summ"),
     refused(NotImplementedError, r"^Expression type 'summ' .*Did you mean 'sum'\?$")),
    ("knapsack: the objective sense misspelt", "knapsack",
     lambda ast, data: ast["objective"].update(type="maximise"),
     refused(ValueError, r"^Unsupported objective type 'maximise'.*Did you mean 'maximize'\?$")),
    ("knapsack: = for ==", "knapsack", lambda ast, data: ast["constraints"][0].update(op="="),
     refused(ValueError, r"^Unsupported operator '='.*Did you mean '=='\?$")),
    ("knapsack: a name misspelt", "knapsack",
     lambda ast, data: ast["constraints"][0].update(right=name("capacty")),
     refused(ValueError, r"^Undeclared variable or unhandled context: capacty\. Did you mean "
                         r"'capacity'\?$")),
    ("transport: a set of a loop misspelt", "transport",
     lambda ast, data: ast["constraints"][0]["iterators"][0]["range"].update(name="Plant"),
     refused(ValueError, r"^Set 'Plant' not found in declarations\. Did you mean 'Plants'\?$")),
    ("transport: a loop variable misspelt", "transport",
     each(OVER_PLANTS, idx("supply", "pp")),
     refused(ValueError, r"^Undeclared variable or unhandled context: pp\. Did you mean 'p'\?$")),
    # --------------------------------------------- indexes: how many --
    ("knapsack: a variable array used as a number", "knapsack", row(name("take")),
     refused(ValueError, r"^Decision variable 'take' is used as a number without indexes but "
                         r"declared with 1 dimension")),
    ("knapsack: a variable read with no index", "knapsack", row(idx("take")),
     refused(ValueError, "^Decision variable 'take' " + INDEXED_BY.format(0, 1))),
    ("knapsack: a parameter read with no index", "knapsack", row(idx("value")),
     refused(ValueError, "^Parameter 'value' " + INDEXED_BY.format(0, 1))),
    ("knapsack: a variable read with two indexes", "knapsack", row(idx("take", 1, 1)),
     refused(ValueError, "^Decision variable 'take' " + INDEXED_BY.format(2, 1))),
    ("knapsack: a scalar read with an index", "knapsack", row(idx("capacity", 1)),
     refused(ValueError, "^Parameter 'capacity' " + INDEXED_BY.format(1, 0))),
    ("knapsack: a range used as a number", "knapsack", row(name("Items")),
     refused(ValueError, "^Range 'Items' is used as a number, but a range " + NO_VALUE)),
    ("transport: a variable read with one index of two", "transport",
     each(OVER_PLANTS, idx("ship", "p")),
     refused(ValueError, "^Decision variable 'ship' " + INDEXED_BY.format(1, 2))),
    ("transport: a table read with one index of two", "transport",
     each(OVER_PLANTS, idx("cost", "p")),
     refused(ValueError, "^Parameter 'cost' " + INDEXED_BY.format(1, 2))),
    ("transport: a table used as a number", "transport", row(name("cost")),
     refused(ValueError, r"^Parameter 'cost' is used as a number without indexes but declared "
                         r"with 2 dimensions")),
    ("transport: a set used as a number", "transport", row(name("Plants")),
     refused(ValueError, "^Set 'Plants' is used as a number, but a set " + NO_VALUE)),
    ("transport: a one-dimensional table read with two indexes", "transport",
     each(OVER_BOTH, idx("supply", "p", "m")),
     refused(ValueError, "^Parameter 'supply' " + INDEXED_BY.format(2, 1))),
    # ------------------------------------- indexes: outside their set --
    ("knapsack: a literal index past the range", "knapsack", row(idx("take", 7)),
     refused(ValueError, r"^Index 7 at position 1 of decision variable 'take' is outside range "
                         r"'Items' \(1\.\.6\)$")),
    ("knapsack: a literal index 0 in a range from 1", "knapsack", row(idx("value", 0)),
     refused(ValueError, r"^Index 0 at position 1 of parameter 'value' is outside range 'Items' "
                         r"\(1\.\.6\)$")),
    ("knapsack: a loop over another range", "knapsack",
     each([it("j", span(7, 9))], idx("take", "j")),
     refused(ValueError, r"^Index 'j' at position 1 of decision variable 'take' runs over "
                         r"7\.\.9, none of whose values is in range 'Items' \(1\.\.6\)")),
    ("knapsack: the next item past the last", "knapsack",
     each(OVER_ITEMS, idx("take", binop("+", ref("i"), num(1)))),
     stops("take has no entry for index 7")),
    ("knapsack: the previous weight before the first", "knapsack",
     each(OVER_ITEMS, idx("weight", binop("-", ref("i"), num(1)))),
     stops("weight has no entry for index 0")),
    ("transport: indexes swapped on a variable", "transport",
     each(OVER_BOTH, idx("ship", "m", "p")),
     refused(ValueError, r"^Index 'm' at position 1 of decision variable 'ship' runs over set "
                         r"'Markets', none of whose values is in set 'Plants', .*it fits "
                         r"position 2")),
    ("transport: indexes swapped on a table", "transport",
     each(OVER_BOTH, idx("cost", "m", "p")),
     refused(ValueError, r"^Index 'm' at position 1 of parameter 'cost' runs over set "
                         r"'Markets'")),
    ("transport: a city that is no plant", "transport",
     row(idx("ship", text("Boston"), text("Chicago"))),
     refused(ValueError, r"^Index 'Boston' at position 1 of decision variable 'ship' is not an "
                         r"element of set 'Plants'$")),
    ("transport: a market misspelt", "transport", row(idx("demand", text("Chicgo"))),
     refused(ValueError, r"^Index 'Chicgo' at position 1 of parameter 'demand' is not an "
                         r"element of set 'Markets'\. Did you mean 'Chicago'\?$")),
    ("transport: a loop over a set that overlaps", "transport",
     both(CITIES, each([it("p", named_set("Plants")), it("c", named_set("Cities"))],
                       idx("ship", "p", "c"))),
     stops("ship has no entry for index ('Seattle', 'Denver')")),
    ("transport: a table over a set that overlaps", "transport",
     both(CITIES, each([it("p", named_set("Plants")), it("c", named_set("Cities"))],
                       idx("cost", "p", "c"))),
     stops("cost has no entry for index ('Seattle', 'Denver')")),
]


def cases():
    found = []
    for ident, model, mistake, outcome in MISTAKES:
        marks = ()
        if hasattr(outcome, "marks"):  # (a case that waits for other work)
            outcome, marks = outcome.values[0], outcome.marks
        found.append(pytest.param(model, mistake, outcome, id=ident, marks=marks))
    return found


@pytest.mark.parametrize("model, mistake, outcome", cases())
def test_a_typical_mistake_is_refused_or_stops_the_program_naming_what_is_wrong(
        model, mistake, outcome):
    ast, data = models()[model]
    mistake(ast, data)
    kind, error, message = outcome
    if kind == "refused":
        with pytest.raises(error) as err:
            GurobiCodeGenerator(ast, data).generate_code()
        # the message alone (pytest's own match reads the notes too)
        assert re.search(message, str(err.value) if error is not KeyError else
                         repr(err.value.args[0])), str(err.value)
        return
    code = GurobiCodeGenerator(ast, data).generate_code()
    with pytest.raises(error) as err:
        run_program(code)
    assert err.value.args == (message,)


@pytest.mark.parametrize("model", ["knapsack", "transport"])
def test_the_models_as_written_run(model):
    ast, data = models()[model]
    out = run_program(GurobiCodeGenerator(ast, data).generate_code())
    assert out["objective_value"] == pytest.approx(
        {"knapsack": knapsack.OPTIMUM, "transport": transport.OPTIMUM}[model])
