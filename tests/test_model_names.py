"""Names from the model in the generated program and in its results: elements
beyond ASCII in the solver names of variable arrays."""

import pytest

from gurobi_run import solve
from nodes import (binop, cons, field, forall, idx, it, name, named_set, nonneg, over,
                   param_over, range_index, set_dim, total, tree, tuple_type, typed_set)


# ------------------------------------------------- elements beyond ASCII --

CITIES = ["Zürich", "São Paulo", "Oslo"]
CAP = {"Zürich": 1, "São Paulo": 2, "Oslo": 3}
ROUTE = tuple_type("Route", "src", "dst", "cap")
ROUTES = [["Zürich", "São Paulo", 4], ["São Paulo", "Oslo", 5]]
each_city = it("c", named_set("Cities"))
each_route = it("r", named_set("Routes"))
cities = typed_set("Cities", kind="typed_set_external")
cap = param_over("cap", set_dim("Cities"))


@pytest.mark.parametrize("decls, loops, element, bound, data, solution", [
    # over the set alone: x[c] <= cap[c]
    ([cities, cap, nonneg("x", set_dim("Cities"))], [each_city], idx("x", "c"), idx("cap", "c"),
     {"Cities": CITIES, "cap": list(CAP.values())},
     {f"x[{c}]": v for c, v in CAP.items()}),
    # over the set and a range: x[c][t] <= cap[c] * t
    ([cities, cap, nonneg("x", set_dim("Cities"), range_index(1, 2))],
     [each_city, over("t", 1, 2)], idx("x", "c", "t"),
     binop("*", idx("cap", "c"), name("t")), {"Cities": CITIES, "cap": list(CAP.values())},
     {f"x[{c},{t}]": v * t for c, v in CAP.items() for t in (1, 2)}),
    # over a set of tuples: x[r] <= r.cap
    ([ROUTE, {"type": "set_of_tuples", "name": "Routes", "tuple_type": "Route"},
      nonneg("x", set_dim("Routes"))], [each_route], idx("x", "r"), field(name("r"), "cap"),
     {"Routes": ROUTES}, {f"x[{s},{d},{c}]": c for s, d, c in ROUTES}),
    # an array whose own name is beyond ASCII: débit[t] <= t
    ([nonneg("débit", range_index(1, 2))], [over("t", 1, 2)], idx("débit", "t"), name("t"), {},
     {"débit[1]": 1, "débit[2]": 2}),
])
def test_solver_names_beyond_ascii_are_reported(decls, loops, element, bound, data, solution):
    # maximise the sum of the elements, each at its bound
    rows = [forall(loops, cons("<=", element, bound))]
    out, _, model = solve(tree(decls, rows, total(loops, element), "maximize"), data)
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == pytest.approx(solution)
    assert out["objective_value"] == pytest.approx(sum(solution.values()))
