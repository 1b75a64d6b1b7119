"""Models that Python could not compile as a program are refused at generation
with a ValueError that names the limit: brackets nested more than 200 deep,
more than 21 nested loop blocks, 100 levels of indentation. Up to each limit
the program is written and compiles."""

import collections.abc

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
        # (a binop nested to the right: 1 + (1 + (...)) nests as it is written)
        e = binop("+", num(1), e) if kind == "binop" else {"type": kind, "expression": e}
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


X = nonneg("x")


def nested_sums(n, body=None, prefix="i"):
    e = body or name("x")
    for k in range(n):
        e = {"type": "sum", "iterators": [over(f"{prefix}{k}", 1, 2)], "expression": e}
    return e


def nested_comparison_sums(n):
    """sum(i0) (sum(i1) (... >= 1) >= 1): the inner sums' rows are written
    inside the outer sums' loops."""
    e = name("x")
    for k in range(n):
        e = {"type": "sum", "iterators": [over(f"i{k}", 1, 2)], "expression": binop(">=", e, num(1))}
    return e


def row_over(left):
    return empty_tree(declarations=[X], constraints=[
        {"type": "constraint", "op": ">=", "left": left, "right": num(0)}])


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
    # model.addConstr(gp.quicksum(... for i0 in range(1, 2 + 1)) >= 0)
    (lambda n: (row_over(nested_sums(n)), None), 198, 199, BRACKETS),
    (lambda n: (row_over(nested_comparison_sums(n)), None), 21, 22, BLOCKS),
], ids=["parentheses", "arithmetic", "inline list", "data list", "table of tuple keys",
        "table of frozensets", "nested-list table", "set of tuples", "set of lists",
        "typed set", "foralls", "filtered foralls", "sums", "sums of comparisons"])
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


def refusal(tree):
    with pytest.raises(ValueError) as refused:
        GurobiCodeGenerator(tree, {}).generate_code()
    return str(refused.value)


@pytest.mark.parametrize("outer, inner, fits", [(190, 190, True), (5, 197, True),
                                                (197, 5, False), (5, 198, False)])
def test_text_written_on_lines_of_its_own_starts_at_no_enclosing_sum(outer, inner, fits):
    # `outer` sums around x + (x >= <`inner` sums>): the comparison's sides
    # are written on the rows of its binary, not inside the outer sums.
    body = binop("+", name("x"), binop(">=", name("x"), nested_sums(inner, prefix="j")))
    tree = row_over(nested_sums(outer, body))
    if fits:
        compile(GurobiCodeGenerator(tree, {}).generate_code(), "<generated>", "exec")
    else:
        assert BRACKETS in refusal(tree)


def test_deep_input_gets_the_message_of_the_first_fault_in_the_text():
    # A 201-deep row before 30 nested foralls: the brackets are reported,
    # as the check of the whole text reports them, though the foralls are
    # refused while they are translated.
    deep_row = {"type": "constraint", "op": "<=", "right": num(2),
                "left": nested_expression("parenthesized_expression", 201)["objective"][
                    "expression"]}
    foralls = nested_foralls(30)["constraints"]
    assert BRACKETS in refusal(empty_tree(constraints=[deep_row] + foralls))
    assert BLOCKS in refusal(empty_tree(constraints=[row()] + foralls))


class Untouched(collections.abc.Mapping):
    """A node that notes whether it was read beyond its kind (the variable
    bounds are collected from every row before any is written, which looks
    at the kinds of a row's sides, and no further)."""

    def __init__(self, node):
        self.node = node
        self.read = False

    def __getitem__(self, key):
        if key != "type":
            self.read = True
        return self.node[key]

    def __iter__(self):
        self.read = True
        return iter(self.node)

    def __len__(self):
        self.read = True
        return len(self.node)


def deepest_untouched(tree):
    """The tree with its deepest sum, row or number made Untouched, and that
    node."""
    parent, key = None, None
    node = tree["constraints"][0]
    while True:
        inner = [(k, v) for k, v in node.items() if isinstance(v, dict) and
                 v.get("type") in ("sum", "forall_constraint", "constraint", "binop", "number")]
        if not inner:
            break
        parent, (key, node) = node, inner[0]
    leaf = Untouched(node)
    parent[key] = leaf
    return tree, leaf


# Far beyond a limit the refusal comes at the limit, with the message of the
# input just beyond it, and the input below the limit is never read: the
# work is in proportion to the limit. (Such input was once translated whole
# first, each level copying the scopes of all enclosing loops: seconds, and
# a RecursionError instead far enough down.)
@pytest.mark.parametrize("make, just_beyond, far", [
    (lambda n: row_over(nested_sums(n)), 199, 2_000),
    (lambda n: row_over(nested_comparison_sums(n)), 22, 1_000),
    (nested_foralls, 22, 500),
], ids=["sums", "sums of comparisons", "foralls"])
def test_input_far_beyond_a_limit_is_refused_at_the_limit(make, just_beyond, far):
    tree, deepest = deepest_untouched(make(far))
    assert refusal(tree) == refusal(make(just_beyond))
    assert not deepest.read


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


def parenthesized(n):
    e = num(1)
    for _ in range(n):
        e = {"type": "parenthesized_expression", "expression": e}
    return e


@pytest.mark.parametrize("n, deepest", [(198, 200), (199, 201)])
def test_brackets_that_close_and_open_again_on_one_line_count_as_they_nest(n, deepest):
    # Two nests side by side on one line: the depth falls back before it
    # rises again, so the line is within the limit until one nest passes it.
    tree = empty_tree(objective={"type": "minimize",
                                 "expression": binop("+", parenthesized(n), parenthesized(n))})
    g = GurobiCodeGenerator(tree, {})
    if deepest > 200:
        with pytest.raises(ValueError, match="would nest brackets 201 levels deep"):
            g.generate_code()
    else:
        code = g.generate_code()
        line = next(line for line in code.split("\n") if line.startswith("model.setObjective("))
        depth = reached = 0
        for c in line:
            depth += (c == "(") - (c == ")")
            reached = max(reached, depth)
        assert reached == deepest and " + " in line
        compile(code, "<generated>", "exec")
