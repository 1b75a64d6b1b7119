"""A generator whose expression translation, declaration lookup and constraint
writer are small stand-ins, so that forall blocks can be driven (and their
generated programs run) on their own. Every stand-in records what it saw."""

from zemlo.mipwright import GurobiCodeGenerator
from nodes import num, name, binop


def ref(v):
    return {"type": "name_reference_index", "name": v}


def idx(array, *dims):
    return {"type": "indexed_name", "name": array, "dimensions": list(dims)}


def span(start, end):
    return {"type": "range_specifier", "start": start, "end": end}


def it(var, rng):
    return {"iterator": var, "range": rng}


def forall(iterators, body=None, body_list=None, index_constraint=None, **extra):
    node = {"type": "forall_constraint", "iterators": iterators, **extra}
    if body is not None:
        node["constraint"] = body
    if body_list is not None:
        node["constraints"] = body_list
    if index_constraint is not None:
        node["index_constraint"] = index_constraint
    return node


def cons(left, op, right, **extra):
    return {"type": "constraint", "op": op, "left": left, "right": right, **extra}


class StandIn(GurobiCodeGenerator):
    """Forall handling over stand-in translation and constraint writing.

    `decls` lines are written as the declarations and `objective` as the
    objective line; constraints are written as model.addConstr rows whose
    name is the label in force or the quoted name prefix."""

    def __init__(self, constraints=(), declarations=(), decls=(), objective=None):
        super().__init__({"declarations": list(declarations),
                          "objective": {"type": "minimize", "expression": num(0)},
                          "constraints": list(constraints)})
        self._decls = list(decls)
        self._objective = objective
        self.seen = []          # one record per body constraint written
        self.translated = []    # (node type, scope, symbolic) per translation

    # -- program skeleton --------------------------------------------------
    def _generate_declarations(self, declarations):
        for line in self._decls:
            self._add_code_line(line)

    def _generate_objective(self, objective):
        if self._objective:
            self._add_code_line(self._objective)

    def _generate_constraints(self, constraints):
        for i, node in enumerate(constraints):
            self._generate_single_constraint(node, f"c{i}", {})

    # -- constraint writer -------------------------------------------------
    def _generate_single_constraint(self, node, prefix, current_iterators):
        saved = self._active_label_name_expr
        if isinstance(node, dict) and "label" in node and not saved:
            self._active_label_name_expr = repr(node["label"])
        try:
            self.seen.append({
                "type": node["type"], "prefix": prefix, "scope": dict(current_iterators),
                "label": self._active_label_name_expr, "indent": self.indent_level,
                "ranges": dict(getattr(self, "_active_iterator_ranges", {})),
                "depth": getattr(self, "_materialized_loop_depth", 0),
            })
            if node["type"] == "forall_constraint":
                self._constraint_forall_constraint(node, prefix, current_iterators)
            elif node["type"] == "constraint":
                left = self._traverse_expression(node["left"], current_iterators)
                right = self._traverse_expression(node["right"], current_iterators)
                label = self._active_label_name_expr
                self._add_code_line(f"model.addConstr({left} {node['op']} {right}, "
                                    f"name={label if label else repr(prefix)})")
            else:
                raise RuntimeError(f"stand-in cannot write {node['type']}")
        finally:
            self._active_label_name_expr = saved

    def _compute_label_expr(self, label_template):
        if not isinstance(label_template, dict):
            raise TypeError("label_template must be a dict")
        tname = label_template.get("name", "ct")
        its = label_template.get("iterators") or []
        if its:
            return (f"({tname!r} + '[' + ','.join(str(v) for v in "
                    f"[{', '.join(its)}]) + ']')")
        return repr(tname)

    # -- expressions -------------------------------------------------------
    def _find_declaration_by_name(self, name, types=None):
        for d in self.ast.get("declarations", []):
            if d.get("name") == name and (types is None or d.get("type") in types):
                return d
        return None

    def _traverse_expression(self, node, current_iterators, symbolic=False):
        self.translated.append((node["type"], dict(current_iterators), symbolic))
        t = node["type"]
        if t == "number":
            return str(node["value"])
        if t == "name":
            return node["value"]
        if t == "binop":
            left = self._traverse_expression(node["left"], current_iterators, symbolic)
            right = self._traverse_expression(node["right"], current_iterators, symbolic)
            return f"({left} {node['op']} {right})"
        if t == "indexed_name":
            return self._expr_indexed_name(node, current_iterators, symbolic)
        if t == "uminus":
            return f"(-{self._traverse_expression(node['value'], current_iterators)})"
        raise NotImplementedError(
            f"Expression type '{t}' is not supported by the Gurobi code generator.")

    def _expr_indexed_name(self, node, current_iterators, symbolic):
        dims = []
        for d in node["dimensions"]:
            if d["type"] == "name_reference_index":
                dims.append(d["name"])
            elif d["type"] == "number_literal_index":
                dims.append(str(d["value"]))
            else:
                dims.append(self._traverse_expression(d, current_iterators, symbolic))
        return f"{node['name']}[{', '.join(dims)}]"
