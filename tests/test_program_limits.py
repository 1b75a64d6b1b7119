"""Models that Python could not compile as a program are refused at generation
with a ValueError that names the limit: brackets nested more than 200 deep,
more than 21 nested loop blocks, 100 levels of indentation. Up to each limit
the program is written and compiles."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import (binop, cons, empty_tree, forall, idx, name, nonneg, num, over, range_decl,
                   range_dim, range_index, typed_set)


def row():
    return cons("<=", num(1), num(2))


def nested_foralls(n, filtered=False):
    body = row()
    for k in range(n):
        body = forall([over(f"i{k}", 1, 1)], body,
                      binop(">=", name(f"i{k}"), num(1)) if filtered else None)
    return empty_tree(constraints=[body])


def nested_expression(kind, n):
    e = num(1)
    for _ in range(n):
        e = binop("+", e, num(1)) if kind == "binop" else {"type": kind, "expression": e}
    return empty_tree(objective={"type": "minimize", "expression": e})


def nested_list(n):
    v = 1
    for _ in range(n):
        v = [v]
    return v


def inline_data(n):
    return empty_tree(declarations=[
        {"type": "parameter_inline", "name": "p", "value": nested_list(n)}])


def external_data(n):
    return empty_tree(declarations=[{"type": "parameter_external", "name": "p"}])


def nested_tuple(n):
    v = 1
    for _ in range(n):
        v = (v,)
    return v


def nested_frozenset(n):
    v = 1
    for _ in range(n):
        v = frozenset([v])
    return v


RANGE_R = range_decl("R", num(1), num(1))
OVER_R = range_dim("R", num(1), num(1))


def table_over_range(value):
    """p = _DataTable('p', {1: value}): the value two brackets in."""
    return empty_tree(declarations=[
        RANGE_R, {"type": "parameter_external_indexed", "name": "p", "dimensions": [OVER_R]}]), \
        {"p": [value]}


def table_keyed_by(key):
    """p = _DataTable('p', {key: 1}): a set's element keys the table, two
    brackets in (values of a table are single values)."""
    return empty_tree(declarations=[
        {"type": "set_declaration", "name": "S"},
        {"type": "parameter_external_indexed", "name": "p",
         "dimensions": [{"type": "named_set_dimension", "name": "S"}]}]), {"S": [key], "p": [1]}


def nested_table(value):
    """q = _DataTable('q', {(1, 1): value}) from a nested list (a list or
    tuple value would be read as one more level of it)."""
    return empty_tree(declarations=[
        RANGE_R, {"type": "parameter_external_indexed", "name": "q",
                  "dimensions": [OVER_R, dict(OVER_R)]}]), {"q": [[value]]}


def tuple_set(element):
    """Arcs = [element]: the element one bracket in."""
    return empty_tree(declarations=[
        {"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]},
        {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "T"}]), {"Arcs": [element]}


def typed_set_of(element):
    return empty_tree(declarations=[typed_set("S")]), {"S": [element]}


BRACKETS = "levels of nested parentheses, brackets and braces"
BLOCKS = "statically nested blocks"


# (the model at the deepest nesting that compiles, the model one deeper,
#  the message of the refusal)
@pytest.mark.parametrize("make, fits, too_deep, message", [
    (lambda n: (nested_expression("parenthesized_expression", n), None), 199, 200, BRACKETS),
    (lambda n: (nested_expression("binop", n), None), 199, 200, BRACKETS),
    (lambda n: (inline_data(n), None), 200, 201, BRACKETS),
    (lambda n: (external_data(n), {"p": nested_list(n)}), 200, 201, BRACKETS),
    # data lines written by the data section, whose literals the check
    # passes over knowing their depth
    (lambda n: table_keyed_by(nested_tuple(n)), 198, 199, BRACKETS),
    (lambda n: table_over_range(nested_frozenset(n)), 99, 100, BRACKETS),
    (lambda n: nested_table(nested_frozenset(n)), 99, 100, BRACKETS),
    (lambda n: tuple_set(nested_tuple(n)), 199, 200, BRACKETS),
    (lambda n: tuple_set(nested_list(n)), 199, 200, BRACKETS),
    (lambda n: typed_set_of(nested_tuple(n)), 199, 200, BRACKETS),
    (lambda n: (nested_foralls(n), None), 21, 22, BLOCKS),
    (lambda n: (nested_foralls(n, filtered=True), None), 21, 22, BLOCKS),
], ids=["parentheses", "arithmetic", "inline list", "data list", "table of tuple keys",
        "table of frozensets", "nested-list table", "set of tuples", "set of lists",
        "typed set", "foralls", "filtered foralls"])
def test_nesting_up_to_the_limit_compiles_and_beyond_it_is_refused(make, fits, too_deep,
                                                                     message):
    tree, data = make(fits)
    compile(GurobiCodeGenerator(tree, data).generate_code(), "<generated>", "exec")
    tree, data = make(too_deep)
    with pytest.raises(ValueError, match="Python compiles at most .*" + message):
        GurobiCodeGenerator(tree, data).generate_code()
    # far beyond it as well (the text is never handed out); a walk this deep
    # may meet the guard of the native stack first, which is RecursionError
    tree, data = make(5 * too_deep)
    with pytest.raises((ValueError, RecursionError)) as refused:
        GurobiCodeGenerator(tree, data).generate_code()
    if refused.type is ValueError:
        assert message in str(refused.value)


class DeepIfs(GurobiCodeGenerator):
    """Writes `levels` nested if statements as its constraint section (no
    loop blocks, so only the indentation limit applies)."""

    levels = 0

    def _generate_constraints(self, constraints):
        for k in range(self.levels):
            self._add_code_line(f"if {k} >= 0:")
            self.indent_level += 1
        self._add_code_line("pass")
        self.indent_level -= self.levels


@pytest.mark.parametrize("levels, refused", [(99, False), (100, True)])
def test_indentation_beyond_the_limit_is_refused(levels, refused):
    g = DeepIfs(empty_tree(), {})
    g.levels = levels
    if refused:
        with pytest.raises(ValueError, match="fewer than 100 levels of indentation"):
            g.generate_code()
    else:
        compile(g.generate_code(), "<generated>", "exec")


def test_brackets_inside_string_literals_do_not_count():
    tree = empty_tree(declarations=[
        {"type": "parameter_inline", "name": "p", "value": "(" * 500 + "'\"[{"}])
    compile(GurobiCodeGenerator(tree, {}).generate_code(), "<generated>", "exec")


def var(n, dims=0):
    """a non-negative variable, an array over 1..2 in each of dims dimensions"""
    return nonneg(n, *[range_index(1, 2)] * dims)


def indexed(n, count):
    """n[1, 1, ...] with count indexes"""
    return idx(n, *[1] * count)


@pytest.mark.parametrize("dims, given", [(1, 2), (2, 3), (0, 1)])
def test_a_variable_with_more_indexes_than_dimensions_is_refused(dims, given):
    tree = empty_tree(declarations=[var("y", dims)],
                      objective={"type": "minimize", "expression": indexed("y", given)})
    with pytest.raises(ValueError, match=f"'y' is indexed by {given} indexes but declared "
                                         f"with {dims} dimension"):
        GurobiCodeGenerator(tree, {}).generate_code()


def test_a_variable_with_as_many_indexes_as_dimensions_is_written():
    tree = empty_tree(declarations=[var("y", 2)],
                      objective={"type": "minimize", "expression": indexed("y", 2)})
    assert "model.setObjective(y[(1, 1)], GRB.MINIMIZE)" in \
        GurobiCodeGenerator(tree, {}).generate_code().splitlines()
