"""Run a generated program the way the host does: under gurobipy, with a
`results_container` dictionary in its globals; or run the rows that one
part of the generator wrote against a model whose variables are fixed.
Every test that runs generated code under gurobipy runs it through here."""

from collections import namedtuple

from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree  # noqa: F401  (older imports find it here)


def run_namespace(code, callback=None, namespace=None):
    """Execute the program text; return its global namespace (the model is
    `model`, the results `results_container['gurobi_output']`)."""
    ns = {"__name__": "__zemlo_generated__", "results_container": {}}
    if callback is not None:
        ns["_zemlo_progress_callback"] = callback
    if namespace:
        ns.update(namespace)
    exec(compile(code, "<generated>", "exec"), ns)
    return ns


def run_program(code, callback=None, namespace=None):
    """Execute the program text; return its results dictionary."""
    return run_namespace(code, callback, namespace)["results_container"]["gurobi_output"]


Solved = namedtuple("Solved", "out code model")


def solve(source, data=None, cls=GurobiCodeGenerator):
    """Generate the program of a model tree (or of a generator already made)
    and run it: (results, program text, the gurobipy model, updated so that
    its rows and their names can be read)."""
    g = source if isinstance(source, GurobiCodeGenerator) else cls(source, data)
    code = g.generate_code()
    ns = run_namespace(code)
    model = ns.get("model")
    if model is not None:
        model.update()
    return Solved(ns["results_container"]["gurobi_output"], code, model)


def constr_names(model):
    """The names of the model's linear rows, in order."""
    return [c.ConstrName for c in model.getConstrs()]


def rows_admit(lines, fixed, data=None, after=None):
    """Whether generated lines that add rows to `model` admit a solution while
    each variable of `fixed` (name -> (value, vtype)) is held at its value.
    `data` gives plain values by name; `after(namespace)` may add rows of its
    own (say, to fix an auxiliary binary) before the model is solved."""
    import gurobipy as gp
    from gurobipy import GRB

    m = gp.Model()
    m.Params.OutputFlag = 0
    ns = {"model": m, "GRB": GRB, "gp": gp, **(data or {})}
    for var, (value, vtype) in fixed.items():
        ns[var] = m.addVar(lb=value, ub=value, vtype=vtype)
    exec(compile("\n".join(lines), "<rows>", "exec"), ns)
    if after is not None:
        after(ns)
    m.optimize()
    assert m.Status in (GRB.OPTIMAL, GRB.INFEASIBLE, GRB.INF_OR_UNBD), m.Status
    return m.Status == GRB.OPTIMAL
