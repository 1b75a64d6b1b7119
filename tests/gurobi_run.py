"""Run a generated program the way the host does: under gurobipy, with a
`results_container` dictionary in its globals."""


def run_program(code, callback=None, namespace=None):
    ns = {"__name__": "__zemlo_generated__", "results_container": {}}
    if callback is not None:
        ns["_zemlo_progress_callback"] = callback
    if namespace:
        ns.update(namespace)
    exec(compile(code, "<generated>", "exec"), ns)
    return ns["results_container"]["gurobi_output"]


def empty_tree(**extra):
    """A model tree with no declarations and no constraints."""
    tree = {
        "declarations": [],
        "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
        "constraints": [],
    }
    tree.update(extra)
    return tree
