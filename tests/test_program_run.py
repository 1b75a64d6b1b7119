"""Generated programs run under gurobipy and honour their contract with the host."""

import itertools

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import cons, dvar_over, empty_tree, idx, over, param_over, range_index, times, total, tree


def test_empty_model_solves(run):
    out = run(GurobiCodeGenerator(empty_tree()).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {}
    assert out["objective_value"] == 0.0
    assert set(out["stats"]) == {"MIPGap", "Runtime", "NodeCount", "IterCount"}


def test_progress_callback_is_called(run):
    seen = []

    def callback(model, where):
        seen.append(where)

    out = run(GurobiCodeGenerator(empty_tree()).generate_code(), callback=callback)
    assert out["status"] == "OPTIMAL"
    assert seen


class Lines(GurobiCodeGenerator):
    def __init__(self, decls, objective):
        super().__init__(empty_tree())
        self._decls, self._objective = decls, objective

    def _generate_declarations(self, declarations):
        for line in self._decls:
            self._add_code_line(line)

    def _generate_objective(self, objective):
        self._add_code_line(self._objective)


def test_report_for_infeasible_and_unbounded(run):
    infeasible = Lines(["x = model.addVar(lb=0, ub=1, name='x')",
                        "model.addConstr(x >= 2, name='c0')"], "model.setObjective(x)")
    assert run(infeasible.generate_code()) == {"status": "INFEASIBLE"}
    unbounded = Lines(["x = model.addVar(lb=0, name='x')"],
                      "model.setObjective(x, GRB.MAXIMIZE)")
    # the first solve reports INF_OR_UNBD; the retry without dual reductions settles it
    assert run(unbounded.generate_code()) == {"status": "UNBOUNDED"}


def test_solution_keys_are_solver_names(run):
    g = Lines(["x = model.addVar(lb=1, ub=4, name='x')",
               "y = model.addVar(vtype=GRB.INTEGER, lb=0, ub=2.5, name='y')"],
              "model.setObjective(x + y, GRB.MAXIMIZE)")
    out = run(g.generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"x": 4.0, "y": 2.0}
    assert out["objective_value"] == 6.0


# A 0-1 knapsack: take[i] for six items of these values and weights, capacity 15.
VALUES, WEIGHTS, CAPACITY = [10, 13, 7, 8, 12, 6], [5, 7, 4, 3, 6, 2], 15
ITEMS = range_index(1, 6)
KNAPSACK = tree(
    [param_over("value", ITEMS), param_over("weight", ITEMS),
     dvar_over("take", ITEMS, var_type="boolean")],
    [cons("<=", total([over("i", 1, 6)], times(idx("weight", "i"), idx("take", "i"))),
          {"type": "number", "value": CAPACITY})],
    total([over("i", 1, 6)], times(idx("value", "i"), idx("take", "i"))), sense="maximize")


def worth(chosen):
    return sum(v for v, c in zip(VALUES, chosen) if c)


def test_a_solve_stopped_at_its_first_solution_reports_that_solution(run):
    from gurobipy import GRB

    found = []

    def first_solution(model, where):
        if where == GRB.Callback.MIPSOL:
            found.append((model.cbGet(GRB.Callback.MIPSOL_OBJ),
                          model.cbGetSolution(model.getVars())))
            model.terminate()

    code = GurobiCodeGenerator(KNAPSACK, {"value": VALUES, "weight": WEIGHTS}).generate_code()
    out = run(code, callback=first_solution)
    assert out["status"] == f"OPTIMIZATION_STATUS_{GRB.INTERRUPTED}"
    # the solver's first (and only) incumbent, reported in full
    assert len(found) == 1
    objective, values = found[0]
    assert out["solution"] == {f"take[{i}]": v for i, v in enumerate(values, 1)}
    assert out["objective_value"] == objective
    chosen = [round(out["solution"][f"take[{i}]"]) for i in range(1, 7)]
    assert sum(w for w, c in zip(WEIGHTS, chosen) if c) <= CAPACITY
    assert out["objective_value"] == worth(chosen)
    # no better than the optimum, found here by trying every selection
    optimum = max(worth(c) for c in itertools.product((0, 1), repeat=6)
                  if sum(w for w, x in zip(WEIGHTS, c) if x) <= CAPACITY)
    assert optimum == 33 and out["objective_value"] <= optimum
    assert set(out["stats"]) == {"MIPGap", "Runtime", "NodeCount", "IterCount"}
    assert out["stats"]["MIPGap"] >= 0
    # run to its end, the same model reports its optimum as before
    out = run(code)
    assert (out["status"], out["objective_value"]) == ("OPTIMAL", 33.0)


def test_a_solve_stopped_before_any_solution_reports_its_status_alone(run):
    from gurobipy import GRB

    def at_once(model, where):
        model.terminate()

    code = GurobiCodeGenerator(KNAPSACK, {"value": VALUES, "weight": WEIGHTS}).generate_code()
    assert run(code, callback=at_once) == {"status": f"OPTIMIZATION_STATUS_{GRB.INTERRUPTED}"}
