"""Generated programs run under gurobipy and honour their contract with the host."""

from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree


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
