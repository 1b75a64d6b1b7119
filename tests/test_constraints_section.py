"""The constraint section: name prefixes, dispatch by type and label scopes."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import cons, empty_tree, forall, num, over


class Recorder(GurobiCodeGenerator):
    """Notes what the comparison and forall handlers receive, with the label
    in force, and hands the call on (a node marked `fail` fails instead)."""

    def __init__(self, tree=None):
        super().__init__(tree or empty_tree())
        self.calls = []

    def _constraint_constraint(self, constraint_node, constr_name_prefix, current_iterators):
        self.calls.append((constraint_node.get("id"), constr_name_prefix, dict(current_iterators),
                           self._active_label_name_expr))
        if constraint_node.get("fail"):
            raise RuntimeError("handler failed")
        super()._constraint_constraint(constraint_node, constr_name_prefix, current_iterators)

    def _constraint_forall_constraint(self, constraint_node, constr_name_prefix, current_iterators):
        self.calls.append(("forall", constr_name_prefix, dict(current_iterators),
                           self._active_label_name_expr))
        super()._constraint_forall_constraint(constraint_node, constr_name_prefix,
                                              current_iterators)


def leaf(ident, **extra):
    """The row 1 <= 2, told apart by its id."""
    return cons("<=", num(1), num(2), id=ident, **extra)


def loop(body, **extra):
    """forall(i in 1..1) body"""
    return forall([over("i", 1, 1)], body, **extra)


def row(name_expr):
    return f"model.addConstr(1 <= 2, name={name_expr})"


def test_section_lines_and_prefixes():
    g = Recorder()
    g._generate_constraints([leaf("a"), loop(leaf("b")),
                             leaf("c")])
    assert [c[1] for c in g.calls] == ["c0", "c1", "c1_i", "c2"]
    assert [c[2] for c in g.calls] == [{}, {}, {"i": "i"}, {}]
    assert g.gurobi_code_lines == ["# Constraints", row("'c0'"), "for i in range(1, 1 + 1):",
                                   "    " + row("'c1_i'"), row("'c2'"), ""]
    assert g.indent_level == 0


def test_empty_section():
    g = GurobiCodeGenerator(empty_tree())
    g._generate_constraints([])
    assert g.gurobi_code_lines == ["# Constraints", ""]


def test_each_top_level_constraint_gets_a_new_scope():
    seen = []

    class Keep(Recorder):
        def _constraint_constraint(self, constraint_node, constr_name_prefix, current_iterators):
            current_iterators["leak"] = "leak"
            seen.append(current_iterators)

    Keep()._generate_constraints([leaf("a"), leaf("b")])
    assert seen[0] is not seen[1]


@pytest.mark.parametrize("label, expected", [
    ("cap", row("'cap'")),
    ("it's", row("\"it's\"")),
    ("", row("''")),  # the empty label is still a label
])
def test_label_names_the_rows(label, expected):
    g = Recorder()
    g._generate_constraints([leaf("a", label=label), leaf("b")])
    assert g.gurobi_code_lines[1:3] == [expected, row("'c1'")]
    assert g._active_label_name_expr is None


@pytest.mark.parametrize("label, shown", [
    (3, "the int 3"), (["cap"], "a list of 1 item"), (None, "None")])
def test_a_label_that_is_no_str_is_refused_naming_the_constraint(label, shown):
    # it would be written as the row's name, which gurobipy refuses
    g = Recorder()
    with pytest.raises(TypeError) as err:
        g._generate_constraints([leaf("a"), loop(leaf("b"), label=label)])
    assert str(err.value) == f"Constraint c1 has {shown} as its label, where a str is expected."
    assert g._active_label_name_expr is None


def test_an_enclosing_label_wins_over_one_that_is_no_str():
    # the inner label is never written
    g = Recorder()
    g._generate_constraints([loop(leaf("b", label=3), label="outer")])
    assert g.gurobi_code_lines[2] == "    " + row("'outer'")


def test_enclosing_label_wins():
    g = Recorder()
    g._generate_constraints([loop(leaf("b", label="inner"), label="outer")])
    assert [c[3] for c in g.calls] == ["'outer'", "'outer'"]
    assert g.gurobi_code_lines[2] == "    " + row("'outer'")


def test_label_of_a_node_of_another_mapping_class_is_its_name():
    from collections import UserDict

    g = Recorder()
    node = UserDict(leaf("a", label="cap"))
    g._generate_single_constraint(node, "c0", {})
    assert g.calls[0][3] == "'cap'"
    assert g._active_label_name_expr is None


@pytest.mark.parametrize("node, error, message", [
    ({"type": "soft_constraint", "label": "x"}, NotImplementedError,
     "Constraint type 'soft_constraint' is not supported by the Gurobi code generator."),
    ({"type": 7}, NotImplementedError,
     "Constraint type '7' is not supported by the Gurobi code generator."),
    ({"label": "x"}, KeyError, "type"),
    (leaf("a", label="x", fail=True), RuntimeError, "handler failed"),
])
def test_label_restored_after_errors(node, error, message):
    g = Recorder()
    g._active_label_name_expr = None
    with pytest.raises(error) as info:
        g._generate_single_constraint(node, "c0", {})
    assert message in str(info.value)
    assert g._active_label_name_expr is None
    # a label in force stays in force
    g._active_label_name_expr = "'outer'"
    with pytest.raises(error):
        g._generate_single_constraint(node, "c0", {})
    assert g._active_label_name_expr == "'outer'"


def test_error_ends_the_section():
    g = Recorder()
    with pytest.raises(NotImplementedError):
        g._generate_constraints([leaf("a"), {"type": "soft"}, leaf("c")])
    assert g.gurobi_code_lines == ["# Constraints", row("'c0'")]


def test_handlers_are_found_by_name():
    class Custom(GurobiCodeGenerator):
        def _constraint_soft(self, node, prefix, scope):
            self._add_code_line(f"soft {prefix}")

    g = Custom(empty_tree())
    g._generate_constraints([{"type": "soft"}])
    assert g.gurobi_code_lines == ["# Constraints", "soft c0", ""]


def test_type_with_embedded_nul_has_no_handler():
    g = Recorder()
    with pytest.raises(NotImplementedError, match="is not supported"):
        g._generate_single_constraint({"type": "constraint\0x"}, "c0", {})
    assert g.calls == []


@pytest.mark.parametrize("change", [
    lambda g: setattr(g, "_active_label_name_expr", "'inner'"),
    lambda g: delattr(g, "_active_label_name_expr"),
    lambda g: g.__dict__.update(_active_label_name_expr="'inner'"),
    lambda g: setattr(g, "__dict__", {**g.__dict__, "_active_label_name_expr": "'inner'"}),
])
def test_label_put_back_after_a_handler_changes_it(change):
    class Changing(GurobiCodeGenerator):
        def _constraint_soft(self, node, prefix, scope):
            change(self)

    g = Changing(empty_tree())
    g._generate_single_constraint(cons("<=", num(1), num(2)), "c0", {})  # answers kept
    g._generate_single_constraint({"type": "soft"}, "c1", {})
    assert g._active_label_name_expr is None
    g._generate_constraints([cons("<=", num(1), num(2))])
    assert g.gurobi_code_lines[-2] == "model.addConstr(1 <= 2, name='c0')"


@pytest.mark.parametrize("between, name_expr", [
    (lambda g: setattr(g, "_active_label_name_expr", "'outer'"), "'outer'"),
    (lambda g: g.__dict__.update(_active_label_name_expr="'outer'"), "'outer'"),
    (lambda g: (delattr(g, "_active_label_name_expr"),
                setattr(type(g), "_active_label_name_expr", "'cls'")), "'cls'"),
])
def test_label_set_between_two_constraints_is_in_force_for_the_second(between, name_expr):
    class Own(GurobiCodeGenerator):
        pass

    g = Own(empty_tree())
    g._generate_single_constraint(cons("<=", num(1), num(2)), "c0", {})
    between(g)
    g._generate_single_constraint(cons("<=", num(1), num(2)), "c1", {})
    assert g.gurobi_code_lines == [row("'c0'"), row(name_expr)]


def test_label_set_while_the_row_is_written_names_it():
    class Midway(GurobiCodeGenerator):
        def _expr_number(self, node, current_iterators=None, symbolic=None):
            if node["value"] == 2:
                self._active_label_name_expr = "'mid'"
            return super()._expr_number(node, current_iterators, symbolic)

    g = Midway(empty_tree())
    g._generate_single_constraint(cons("<=", num(1), num(3)), "c0", {})
    g._generate_single_constraint(cons("<=", num(1), num(2)), "c1", {})
    g._generate_single_constraint(cons("<=", num(1), num(3)), "c2", {})
    assert g.gurobi_code_lines == ["model.addConstr(1 <= 3, name='c0')", row("'mid'"),
                                   "model.addConstr(1 <= 3, name='c2')"]
    assert g._active_label_name_expr is None
