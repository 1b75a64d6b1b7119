"""Driving one part of the generator on its own: a generator made ready as
the declarations pass leaves it, the lines that one constraint or one
translation writes, and a call recorder.

Everything written is the generator's own. The recorder overrides a method
only to note how it is called, then hands the call on unchanged."""

from zemlo.mipwright import GurobiCodeGenerator

from nodes import tree

DECISION_KINDS = ("dvar", "dvar_indexed")


def generator(declarations=(), data=None, cls=GurobiCodeGenerator, lbs=None, ubs=None, **parts):
    """A generator over the given declarations whose decision variables are
    registered as the declarations pass registers them. `lbs`/`ubs` stand
    for the bound harvest's tables (both made when either is given)."""
    ast = tree(declarations)
    ast.update(parts)
    g = cls(ast, data)
    for d in declarations:
        if d.get("type") in DECISION_KINDS:
            g.gurobi_var_map[d["name"]] = d["name"]
    if lbs is not None or ubs is not None:
        g._collected_lbs, g._collected_ubs = dict(lbs or {}), dict(ubs or {})
    return g


def new_lines(g, fn, *args):
    """(what fn(*args) returns, the lines it appended)."""
    start = len(g.gurobi_code_lines)
    result = fn(*args)
    return result, g.gurobi_code_lines[start:]


def rows(g, node, prefix="c0", scope=None):
    """The lines that one comparison constraint writes."""
    return new_lines(g, g._constraint_constraint, node, prefix, {} if scope is None else scope)[1]


def written(g, node, scope=None):
    """(text, lines appended) for the translation of one expression."""
    return new_lines(g, g._traverse_expression, node, {} if scope is None else scope)


class Recorder(GurobiCodeGenerator):
    """Notes every constraint handed to `_generate_single_constraint` (with the
    loop state in force at that moment) and every expression handed to
    `_traverse_expression`."""

    def __init__(self, ast=None, data=None, *, declarations=(), constraints=()):
        super().__init__(tree(declarations, constraints) if ast is None else ast, data)
        self.seen = []          # one record per constraint written
        self.translated = []    # (node type, scope, symbolic) per translation

    def _generate_single_constraint(self, node, prefix, current_iterators):
        self.seen.append({
            "type": node["type"], "prefix": prefix, "scope": dict(current_iterators),
            "label": self._active_label_name_expr, "indent": self.indent_level,
            "ranges": dict(getattr(self, "_active_iterator_ranges", {})),
            "depth": getattr(self, "_materialized_loop_depth", 0),
        })
        super()._generate_single_constraint(node, prefix, current_iterators)

    def _traverse_expression(self, node, current_iterators, symbolic=False):
        kind = node.get("type") if isinstance(node, dict) else type(node).__name__
        self.translated.append((kind, dict(current_iterators), symbolic))
        return super()._traverse_expression(node, current_iterators, symbolic)
