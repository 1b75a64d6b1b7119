"""The generator's working state as Python code sees it while a run is in
progress: changes made to the class or the instance mid-run are used from
then on."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import binop, cons, idx, it, name, nonneg, num, param_over, range_index, span, total, tree

# c over 2..4 given as a list: an element's position is its index minus the
# dimension's start, written by the start's translation.
OFFSET_DECLS = [param_over("c", range_index(2, 4)), nonneg("x", range_index(2, 4))]
OFFSET_ROWS = [cons("<=", idx("x", k), idx("c", k)) for k in (2, 3, 4)]


def parenthesised_number(self, expr_node, current_iterators, symbolic=False):
    return "(%s)" % expr_node["value"]


def declared_from_one(self, name, types=None):
    if name == "c":
        return param_over("c", range_index(1, 4))
    return GurobiCodeGenerator._find_declaration_by_name(self, name, types)


def row_text(k, start):
    return ("model.addConstr(x[%d] <= (c[%d] if isinstance(c, dict) else c[((%d) - %s)]), "
            "name='c%d')" % (k, k, k, start, k - 2))


@pytest.mark.parametrize("method, override, start", [
    ("_expr_number", parenthesised_number, "(2)"),
    ("_find_declaration_by_name", declared_from_one, "1"),
])
def test_a_class_override_installed_mid_run_is_used_from_then_on(method, override, start):
    class Late(GurobiCodeGenerator):
        def _generate_single_constraint(self, *args):
            super()._generate_single_constraint(*args)
            setattr(Late, method, override)  # after the first row

    code = Late(tree(OFFSET_DECLS, OFFSET_ROWS), {"c": [1, 2, 3]}).generate_code()
    rows = [line for line in code.splitlines() if line.startswith("model.addConstr(")]
    assert rows == [row_text(2, "2"), row_text(3, start), row_text(4, start)]


def test_the_class_holds_methods_only():
    assert [k for k, v in vars(GurobiCodeGenerator).items()
            if not callable(v) and not k.startswith("__")] == []


class SeesBothWays(GurobiCodeGenerator):
    """Notes the loop state at each x[...] as attribute access and as the
    instance's own dict give it."""

    def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
        own = vars(self)
        self.seen.append(((self._loop_frames, dict(self._active_iterator_ranges)),
                          (own["_loop_frames"], dict(own["_active_iterator_ranges"]))))
        return super()._expr_indexed_name(expr_node, current_iterators, symbolic)


def test_inside_a_sum_the_instance_dict_holds_the_state_in_force():
    g = SeesBothWays(tree([nonneg("x", range_index(1, 3))]), {})
    g.gurobi_var_map["x"] = "x"
    g.seen = []
    inner = total([it("j", span(1, "i"))], idx("x", "j"), binop(">", name("j"), num(1)))
    node = total([it("i", span(1, 3))], binop("+", idx("x", "i"), inner))
    g._traverse_expression(node, {})
    outer = ("sum", ("i",), None)
    i_range, j_range = "range(1, 3 + 1)", "range(1, i + 1)"
    assert [attr for attr, own in g.seen] == [
        ((outer,), {"i": i_range}),
        ((outer, ("sum", ("j",), "(j > 1)")), {"i": i_range, "j": j_range}),
    ]
    assert all(attr == own for attr, own in g.seen)
    assert vars(g)["_loop_frames"] == () and vars(g)["_active_iterator_ranges"] == {}
