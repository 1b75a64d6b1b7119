"""Sets, ranges and the arrays over them as whole models run under gurobipy:
ranges given only by the data, index names of declarations in either form,
empty sets and ranges, sets missing from the data, and the elements and
fields of sets of tuples. Each optimum is worked out by hand beside it."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

from gurobi_run import solve
from nodes import (cons, dexpr_indexed, dvar, dvar_over, forall, idx, it, name, named_range,
                   num, over, param_over, plus, range_dim, range_index, times, total, tree)


def optimum(declarations, constraints, objective, data=None, sense="maximize"):
    out, code, _ = solve(tree(declarations, constraints, objective, sense), data)
    assert out["status"] == "OPTIMAL", code
    return out["objective_value"]


def refusal(declarations, data, error=SemanticError, constraints=(), objective=None):
    with pytest.raises(error) as err:
        GurobiCodeGenerator(tree(declarations, constraints, objective), data).generate_code()
    return err.value


# ------------------------------------------------- ranges given by the data --

def data_range(start, end):
    return {"type": "range_data", "start": start, "end": end}


@pytest.mark.parametrize("bounds, c", [
    ((1, 3), [1, 2, 4]),
    ((0, 2), [1, 2, 4]),         # the array starts where the range does, not at 1
    ((1.0, "3"), [1, 2, 4]),     # an integral float and an integral numeral
    ((1, 0), []),                # no element: the sums are 0
])
def test_arrays_loops_and_name_of_a_range_given_only_by_the_data(bounds, c):
    # dvar int+ x[H]; float c[H]; dexpr twice[h in H] = 2 * x[h];
    # maximize sum(h in H) twice[h]; forall(h in H) x[h] <= c[h];
    # the optimum is 2 * sum(c)
    decls = [dvar_over("x", range_dim("H"), var_type="int+"), param_over("c", range_dim("H")),
             dexpr_indexed("twice", [range_dim("H")], [{"iterator": "h"}],
                           times(num(2), idx("x", "h")))]
    rows = [forall([it("h", named_range("H"))], cons("<=", idx("x", "h"), idx("c", "h")))]
    objective = total([it("h", named_range("H"))], idx("twice", "h"))
    assert optimum(decls, rows, objective, {"H": data_range(*bounds), "c": c}) == \
        pytest.approx(2 * sum(c))


@pytest.mark.parametrize("bounds, shown", [((1, 2.5), "end 2.5"), (("one", 3), "start 'one'")])
def test_a_range_given_by_the_data_needs_integer_bounds(bounds, shown):
    err = refusal([dvar_over("x", range_dim("H"))], {"H": data_range(*bounds)})
    assert str(err) == (f"Range 'H' given in the data has the {shown}, where an integer is "
                        "expected.")


# ------------------------------------------------ index names of declarations --

@pytest.mark.parametrize("names", [["i"], [{"iterator": "i"}]])
def test_index_names_of_declarations_in_either_form(names):
    # dvar int x[i in 1..3] in 0..i; dexpr float load[i in 1..3] = 2 * x[i];
    # maximize sum(j in 1..3) load[j]: 2 * (1 + 2 + 3)
    decls = [dvar_over("x", range_index(1, 3), var_type="int", lower_bound=num(0),
                       upper_bound=name("i"), iterators=names),
             dexpr_indexed("load", [range_index(1, 3)], names, times(num(2), idx("x", "i")))]
    assert optimum(decls, [], total([over("j", 1, 3)], idx("load", "j"))) == pytest.approx(12)
