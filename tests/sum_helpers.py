"""Model-tree builders for sums and a generator whose reification rows are a
stand-in, so that sums of comparisons can be written (and their programs
solved) on their own.

The stand-in ties each auxiliary binary to the truth of its comparison
exactly, with indicator constraints: 1 when the comparison holds, 0 when it
fails by at least MARGIN (for "==", when the sides differ by at least
MARGIN). The margin is well above gurobipy's integrality tolerance (1e-5):
with a margin of 1e-5 an integer variable may sit at 2.99999, count as the
integer 3 and still fail x >= 3 by the margin, so the count would be wrong."""

from zemlo.mipwright import GurobiCodeGenerator
from nodes import num, name, binop

MARGIN = 0.001


def ref(v):
    return {"type": "name_reference_index", "name": v}


def idx(array, *dims):
    """An indexed access; str dimensions are loop variables."""
    return {"type": "indexed_name", "name": array,
            "dimensions": [ref(d) if isinstance(d, str) else d for d in dims]}


def cons(op, left, right, **extra):
    return {"type": "constraint", "op": op, "left": left, "right": right, **extra}


def par(e):
    return {"type": "parenthesized_expression", "expression": e}


def span(start, end):
    as_node = lambda v: num(v) if isinstance(v, (int, float)) else (
        name(v) if isinstance(v, str) else v)
    return {"type": "range_specifier", "start": as_node(start), "end": as_node(end)}


def named_range(n):
    return {"type": "named_range", "name": n}


def it(var, rng):
    return {"iterator": var, "range": rng}


def total(iterators, expression, index_constraint=None):
    node = {"type": "sum", "iterators": list(iterators), "expression": expression}
    if index_constraint is not None:
        node["index_constraint"] = index_constraint
    return node


def forall(iterators, body=None, body_list=None, index_constraint=None):
    node = {"type": "forall_constraint", "iterators": list(iterators)}
    if body is not None:
        node["constraint"] = body
    if body_list is not None:
        node["constraints"] = body_list
    if index_constraint is not None:
        node["index_constraint"] = index_constraint
    return node


def rng_decl(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


def dim(n, start=None, end=None):
    d = {"type": "named_range_dimension", "name": n}
    if start is not None:
        d["start"], d["end"] = start, end
    return d


def dvar_over(n, *dims, var_type="float+", **extra):
    return {"type": "dvar_indexed", "name": n, "var_type": var_type, "dimensions": list(dims),
            **extra}


def param_over(n, *dims):
    return {"type": "parameter_external_indexed", "name": n, "dimensions": list(dims)}


def tree(declarations, constraints=(), objective=None, sense="minimize"):
    return {"declarations": list(declarations), "constraints": list(constraints),
            "objective": {"type": sense, "expression": objective if objective else num(0)}}


class WithRows(GurobiCodeGenerator):
    """The generator with exact stand-in reification rows."""

    def _emit_reify_comparison(self, left_node, right_node, left_expr, right_expr, op, aux_sym):
        d = f"({left_expr}) - ({right_expr})"
        ind = "model.addGenConstrIndicator"
        lines = [f"# Reify ({left_expr} {op} {right_expr}) -> {aux_sym}"]
        holds, fails = {
            ">=": (f"{d} >= 0", f"{d} <= -{MARGIN}"),
            ">": (f"{d} >= {MARGIN}", f"{d} <= 0"),
            "<=": (f"{d} <= 0", f"{d} >= {MARGIN}"),
            "<": (f"{d} <= -{MARGIN}", f"{d} >= 0"),
            "==": (f"{d} == 0", None),
        }[op]
        lines.append(f"{ind}({aux_sym}, 1, {holds})")
        if fails:
            lines.append(f"{ind}({aux_sym}, 0, {fails})")
        else:
            lines += [f"{aux_sym}_lo = model.addVar(vtype=GRB.BINARY)",
                      f"{aux_sym}_hi = model.addVar(vtype=GRB.BINARY)",
                      f"model.addConstr({aux_sym}_lo + {aux_sym}_hi == 1 - {aux_sym})",
                      f"{ind}({aux_sym}_lo, 1, {d} <= -{MARGIN})",
                      f"{ind}({aux_sym}_hi, 1, {d} >= {MARGIN})"]
        return "\n".join(lines)


def expression_generator(declarations=(), data=None, cls=WithRows):
    """A generator whose decision variables are registered as the
    declarations pass registers them, for translating single expressions."""
    g = cls(tree(declarations), data)
    for d in declarations:
        if d["type"] in ("dvar", "dvar_indexed"):
            g.gurobi_var_map[d["name"]] = d["name"]
    return g


def written(g, node, scope=None):
    """(text, lines appended) for one translation."""
    start = len(g.gurobi_code_lines)
    text = g._traverse_expression(node, {} if scope is None else scope)
    return text, g.gurobi_code_lines[start:]


def solve(generator):
    """Generate, run under gurobipy, return (results, code, model)."""
    code = generator.generate_code()
    ns = {"results_container": {}}
    exec(compile(code, "<generated>", "exec"), ns)
    return ns["results_container"]["gurobi_output"], code, ns["model"]
