"""Model-tree builders and small stand-ins for the services that comparison
constraints call (boolean linearisation, reification, bound estimation), so
that each form can be checked on its own."""

from zemlo.mipwright import GurobiCodeGenerator
from nodes import num, binop


def name(n):
    return {"type": "name", "value": n}


def idx(n, *indexes):
    return {"type": "indexed_name", "name": n,
            "dimensions": [{"type": "name_reference_index", "name": i} for i in indexes]}


def lit(v):
    return {"type": "boolean_literal", "value": v}


def par(e):
    return {"type": "parenthesized_expression", "expression": e}


def cons(op, left, right, **extra):
    return {"type": "constraint", "op": op, "left": left, "right": right, **extra}


def dvar(n, var_type="float"):
    return {"type": "dvar", "name": n, "var_type": var_type}


def param(n, value):
    return {"type": "parameter_inline", "name": n, "value": value}


COMPARISONS = (">=", "<=", "==", "!=", ">", "<")


def strip(node):
    while isinstance(node, dict) and node.get("type") == "parenthesized_expression":
        node = node.get("expression")
    return node


class WithServices(GurobiCodeGenerator):
    """Stand-ins for the reification services: a comparison becomes a binary
    tied to it by two indicator constraints (>= and <= only), and bounds come
    from the table `bounds` keyed by variable name."""

    bounds = {}

    def _is_boolean_expr_node(self, node):
        node = strip(node)
        if not isinstance(node, dict):
            return False
        if node.get("type") in ("and", "or", "not"):
            return True
        if node.get("type") in ("binop", "constraint") and node.get("op") in COMPARISONS:
            return True
        return node.get("type") == "boolean_literal"

    def _boolean_expr_to_binary_expr(self, node, current_iterators, constr_name_prefix):
        node = strip(node)
        if node.get("type") == "boolean_literal":
            return "1" if node["value"] else "0"
        return self._reify_scoped_comparison(node, current_iterators)

    def _reify_scoped_comparison(self, comp_node, current_iterators):
        node = strip(comp_node)
        left = self._traverse_expression(node["left"], current_iterators)
        right = self._traverse_expression(node["right"], current_iterators)
        if not self._expr_depends_on_decision_var(node):
            return f"(1 if ({left} {node['op']} {right}) else 0)"
        self._comparison_expr_counter = getattr(self, "_comparison_expr_counter", 0) + 1
        var = f"_cmp_expr_{self._comparison_expr_counter}"
        self._add_code_line(f"{var} = model.addVar(vtype=GRB.BINARY)")
        if node["op"] == ">=":
            self._add_code_line(f"model.addGenConstrIndicator({var}, True, {left} >= {right})")
            self._add_code_line(
                f"model.addGenConstrIndicator({var}, False, {left} <= {right} - 1e-05)")
        elif node["op"] == "<=":
            self._add_code_line(f"model.addGenConstrIndicator({var}, True, {left} <= {right})")
            self._add_code_line(
                f"model.addGenConstrIndicator({var}, False, {left} >= {right} + 1e-05)")
        return var

    def _linear_bounds_safe(self, node):
        if node.get("type") == "number":
            return (node["value"], node["value"])
        return self.bounds.get(node.get("value") or node.get("name"))


def generator(declarations=(), cls=WithServices, data=None, **tree):
    """A generator over the given declarations whose decision variables are
    registered as the declarations pass would register them."""
    ast = {"declarations": list(declarations),
           "objective": {"type": "minimize", "expression": num(0)},
           "constraints": [], **tree}
    g = cls(ast, data)
    for d in declarations:
        if d["type"] in ("dvar", "dvar_indexed"):
            g.gurobi_var_map[d["name"]] = d["name"]
    return g


def rows(g, node, prefix="c0", scope=None):
    """The lines that one comparison constraint writes."""
    start = len(g.gurobi_code_lines)
    g._constraint_constraint(node, prefix, {} if scope is None else scope)
    return g.gurobi_code_lines[start:]
