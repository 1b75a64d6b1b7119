"""Helpers for driving the declarations section on its own and for running
models made of declarations under gurobipy."""

from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree, it, named_set

HEADER = "# Decision Variables and Parameters"
CLOSING = ["", "model.update()", ""]

# The class of the program's arrays of variables, written before the first.
VAR_TABLE_CLASS = [
    "class _VarTable(gp.tupledict):",
    '    """Variables keyed by index; an index outside them is an error naming them."""',
    "    def __missing__(self, key):",
    "        raise KeyError(f'{self.name} has no entry for index {key!r}')",
]


def var_table(name):
    """The line after an array's addVars that makes a missing index an error naming it."""
    return f"{name}.__class__, {name}.name = _VarTable, {name!r}"


def iters(*names):
    return [it(n, named_set("_")) for n in names]


def generator(decls, data=None, cls=GurobiCodeGenerator, **attrs):
    g = cls(empty_tree(declarations=decls), data)
    for k, v in attrs.items():
        setattr(g, k, v)
    return g


def decl_lines(decls, data=None, **attrs):
    """The lines the declarations pass writes between its header and its closing."""
    g = generator(decls, data, **attrs)
    g._generate_declarations(decls)
    lines = g.gurobi_code_lines
    assert lines[0] == HEADER and lines[-3:] == CLOSING
    return lines[1:-3]


class Model(GurobiCodeGenerator):
    """A generator whose objective and constraints are fixed lines over the
    declared variables, so that models made of declarations can be solved."""

    def __init__(self, decls, data=None, objective="0", sense="GRB.MINIMIZE", rows=()):
        super().__init__(empty_tree(declarations=decls), data)
        self._objective_text, self._sense, self._rows = objective, sense, rows

    def _generate_objective(self, objective):
        self._add_code_line(f"model.setObjective({self._objective_text}, {self._sense})")

    def _generate_constraints(self, constraints):
        for row in self._rows:
            self._add_code_line(row)
