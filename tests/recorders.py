"""Call recorders: the generator with a method overridden to note how it is
called, then hand the call on unchanged. What is written is the generator's
own; only the record is added."""

from zemlo.mipwright import GurobiCodeGenerator

from nodes import tree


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
