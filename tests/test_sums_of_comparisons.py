"""Sums of comparisons as program text: the auxiliary lists and their loops,
the records, reuse of an expansion, and where the lines stand inside
forall blocks and enclosing sums."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator, written
from nodes import (binop, cons, dvar_over, forall, idx, it, name, named_range, num, par, param,
                   range_decl, range_dim, span, total, tree)

N3 = param("n", 3)
R = range_decl("R", num(1), name("n"))
DECLS = [N3, R, dvar_over("x", range_dim("R"), var_type="float+"),
         dvar_over("y", range_dim("R"), range_dim("R"), var_type="float+")]
IMPORT = "import itertools  # needed for multi-index forall"


@pytest.fixture
def g():
    return generator(DECLS)


def over_r(*vars_):
    """each of vars_ over the declared range R"""
    return [it(v, named_range("R")) for v in vars_]


def ge(left, right):
    return binop(">=", left, right)


def solver_name(aux, loop_vars):
    """The solver name of an auxiliary made in the loops over loop_vars."""
    return f"('~{aux}[' + ','.join(str(v) for v in [{', '.join(loop_vars)}]) + ']')"


def reified(aux, left, op, right, indent="", loop_vars=("i",)):
    """The lines written for one term: its binary (named with the values of
    the loops around it), then the rows that bind it (the generator's own
    reification rows, whose text is checked in test_reification_rows.py).
    `left` and `right` are the sides' nodes."""
    g = generator(DECLS)
    left_text, right_text = (g._traverse_expression(side, {"i": "i", "j": "j"})
                             for side in (left, right))
    g._loop_frames = (("loop", tuple(loop_vars), 1),)
    rows = g._emit_reify_comparison(left, right, left_text, right_text, op, aux)
    return [indent + line for line in (
        f"{aux} = model.addVar(vtype=GRB.BINARY, name={solver_name(aux, loop_vars)})"
        f"  # reified ({left_text} {op} {right_text})",
        *rows.split("\n"))]


def count_x(var="i", right=num(1)):
    return total(over_r(var), ge(idx("x", var), right))


# ------------------------------------------------------------- expansions --

def test_unscoped_expansion_and_record(g):
    node = count_x()
    text, lines = written(g, node)
    assert text == "gp.quicksum(_cmp_sum_list_1)"
    assert lines == [
        "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons",
        "for i in range(1, n + 1):",
        f"    cmp_aux_1_i = model.addVar(vtype=GRB.BINARY, name={solver_name('cmp_aux_1_i', 'i')})"
        "  # reified (x[i] >= 1)",
        "    # Reify (x[i] >= 1) -> cmp_aux_1_i with indicator constraints",
        "    model.addGenConstrIndicator(cmp_aux_1_i, 1, (x[i] - 1) * 10 >= 0, "
        "name='aux_reify_ge1_cmp_aux_1_i' )",
        "    model.addGenConstrIndicator(cmp_aux_1_i, 0, (x[i] - 1) * 10 <= -0.0001, "
        "name='aux_reify_ge2_cmp_aux_1_i' )",
        "    _cmp_sum_list_1.append(cmp_aux_1_i)",
        "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms",
    ]
    record = g._comparison_sum_meta[id(node)]
    assert list(record.items()) == [("list_name", "_cmp_sum_list_1"),
                                    ("len_var", "_cmp_sum_list_1_len"),
                                    ("len_name", None), ("scope_vars", ())]
    assert g._sum_cmp_counter == 1
    assert list(g._comparison_sum_key_map.values()) == [record]
    assert g._comparison_sum_key_map[next(iter(g._comparison_sum_key_map))] is record


def test_scoped_expansion_inside_an_enclosing_sum(g):
    inner = total(over_r("j"), ge(idx("y", "i", "j"), num(1)))
    text, lines = written(g, total(over_r("i"), inner))
    assert text == "gp.quicksum(gp.quicksum(_cmp_sum_list_1[(i,)]) for i in range(1, n + 1))"
    assert lines == [
        "_cmp_sum_list_1 = {}  # scoped auxiliaries for sum of comparisons",
        "_cmp_sum_list_1_len = {}",
        "for i in range(1, n + 1):",
        "    _cmp_sum_list_1[(i,)] = []",
        "    for j in range(1, n + 1):",
        *reified("cmp_aux_1_j", idx("y", "i", "j"), ">=", num(1), "        ", ("i", "j")),
        "        _cmp_sum_list_1[(i,)].append(cmp_aux_1_j)",
        "    _cmp_sum_list_1_len[(i,)] = len(_cmp_sum_list_1[(i,)])"
        "  # cardinality of comparison terms",
    ]
    assert g._comparison_sum_meta[id(inner)] == {
        "list_name": "_cmp_sum_list_1", "len_var": None,
        "len_name": "_cmp_sum_list_1_len", "scope_vars": ("i",)}
    assert g._comparison_sum_accessors(g._comparison_sum_meta[id(inner)], {"i": "i"}) == (
        "_cmp_sum_list_1[(i,)]", "_cmp_sum_list_1_len[(i,)]")


@pytest.mark.parametrize("op", [">=", ">", "<=", "<", "=="])
def test_every_comparison_operator_and_parentheses(g, op):
    node = total(over_r("i"), par(par(binop(op, idx("x", "i"), num(2)))))
    _, lines = written(g, node)
    term = reified("cmp_aux_1_i", idx("x", "i"), op, num(2), "    ")
    assert lines[2:2 + len(term)] == term


def test_two_loop_variables_a_filter_and_a_dependent_domain(g):
    both = total(over_r("i", "j"), ge(idx("y", "i", "j"), num(1)),
                 binop("!=", name("i"), name("j")))
    _, lines = written(g, both)
    assert lines[1:4] == [IMPORT, "for i, j in itertools.product(range(1, n + 1), range(1, n + 1)):",
                          "    if (i != j):"]
    assert lines[4] == ("        cmp_aux_1_i_j = model.addVar(vtype=GRB.BINARY, "
                        f"name={solver_name('cmp_aux_1_i_j', ('i', 'j'))})"
                        "  # reified (y[(i, j)] >= 1)")
    assert lines[-2] == "        _cmp_sum_list_1.append(cmp_aux_1_i_j)"
    # a domain that names an earlier variable: a nested generator, no product
    dependent = total([it("i", span(1, "n")), it("j", span(binop("+", name("i"), num(1)), "n"))],
                      ge(idx("y", "i", "j"), num(1)))
    _, lines = written(g, dependent)
    assert lines[1] == ("for i, j in ((i, j) for i in range(1, n + 1) "
                        "for j in range((i + 1), n + 1)):")


def test_scope_loop_walks_the_enclosing_domains_under_their_filters(g):
    # enclosing sums over i and j (j after i, i != 2), counted over k >= j;
    # the loop over the scope variables must give exactly the keys that the
    # returned text reads inside the enclosing generator expressions
    inner = total([it("k", span("j", "n"))], ge(idx("x", "k"), name("i")))
    node = total([it("i", span(1, "n")), it("j", span(binop("+", name("i"), num(1)), "n"))],
                 inner, binop("!=", name("i"), num(2)))
    text, lines = written(g, node)
    assert text == ("gp.quicksum(gp.quicksum(_cmp_sum_list_1[(i, j)]) for i in range(1, n + 1) "
                    "for j in range((i + 1), n + 1) if (i != 2))")
    assert lines[2:5] == [
        "for i, j in ((i, j) for i in range(1, n + 1) for j in range((i + 1), n + 1) "
        "if (i != 2)):",
        "    _cmp_sum_list_1[(i, j)] = []",
        "    for k in range(j, n + 1):"]


COUNT_K = total(over_r("k"), ge(idx("y", "i", "k"), num(0)))


@pytest.mark.parametrize("node, header", [
    # one enclosing variable with a filter: an if line under the header
    (total(over_r("i"), COUNT_K, binop(">", name("i"), num(1))),
     ["for i in range(1, n + 1):", "    if (i > 1):", "        _cmp_sum_list_1[(i,)] = []"]),
    # two nested sums over independent domains, each with a filter
    (total(over_r("i"), total(over_r("j"), COUNT_K, binop("!=", name("j"), num(3))),
           binop(">", name("i"), num(1))),
     [IMPORT, "for i, j in itertools.product(range(1, n + 1), range(1, n + 1)):",
      "    if ((i > 1)) and ((j != 3)):", "        _cmp_sum_list_1[(i, j)] = []"]),
])
def test_enclosing_filters_guard_the_scope_loop(g, node, header):
    _, lines = written(g, node)
    start = lines.index("_cmp_sum_list_1_len = {}") + 1
    assert lines[start:start + len(header)] == header
    # the count of each key is taken under the same guard
    assert lines[-1].startswith("        _cmp_sum_list_1_len[")


def test_missing_side_keeps_the_record_and_restores_loop_state(g):
    node = total(over_r("i"), {"type": "binop", "op": ">=", "right": idx("x", "i")})
    g._active_iterator_ranges = {"q": "Q"}
    with pytest.raises(KeyError):
        g._traverse_expression(node, {})
    assert g._comparison_sum_meta[id(node)]["len_var"] is None
    assert g._active_iterator_ranges == {"q": "Q"}


def test_sum_of_comparisons_needs_an_iterator(g):
    with pytest.raises(ValueError, match="at least one iterator"):
        g._traverse_expression(total([], ge(name("x"), num(1))), {})


# ------------------------------------------------------------------ reuse --

def test_same_node_again_writes_nothing(g):
    node = count_x()
    first = written(g, node)
    assert written(g, node) == (first[0], [])
    assert g._sum_cmp_counter == 1


def test_equal_sum_is_served_from_the_first(g):
    first, second = count_x(), count_x()
    written(g, first)
    assert written(g, second) == ("gp.quicksum(_cmp_sum_list_1)", [])
    assert id(second) not in g._comparison_sum_meta


@pytest.mark.parametrize("second", [
    # same variable name, another domain
    total([it("i", span(2, "n"))], ge(idx("x", "i"), num(1))),
    # another filter
    total(over_r("i"), ge(idx("x", "i"), num(1)), binop(">", name("i"), num(1))),
    # another comparison
    count_x(right=num(2)),
])
def test_different_sums_are_expanded_apart(g, second):
    written(g, count_x())
    text, lines = written(g, second)
    assert text == "gp.quicksum(_cmp_sum_list_2)" and lines


def test_filters_that_cannot_be_keyed_are_never_shared():
    class Flag(GurobiCodeGenerator):
        """A filter node that only ordinary translation can write."""

        def _expr_flag(self, node, current_iterators, symbolic):
            if symbolic:
                raise ValueError("no symbolic form")
            return node["text"]

    g = generator(DECLS, cls=Flag)
    for text in ("(i > 1)", "(i > 2)"):
        written(g, total(over_r("i"), ge(idx("x", "i"), num(1)), {"type": "flag", "text": text}))
    assert g._sum_cmp_counter == 2
    assert not hasattr(g, "_comparison_sum_key_map")


def test_same_sum_at_top_level_and_inside_a_sum_is_expanded_twice(g):
    written(g, count_x("j"))
    text, lines = written(g, total(over_r("i"), count_x("j")))
    assert "_cmp_sum_list_2[(i,)]" in text and lines


def test_enclosing_filters_are_part_of_the_reuse_key(g):
    # the first list has no key i = 1, which the second sum reads
    filtered = total(over_r("i"), count_x("j"), binop(">", name("i"), num(1)))
    written(g, filtered)
    text, lines = written(g, total(over_r("i"), count_x("j")))
    assert "_cmp_sum_list_2[(i,)]" in text and lines


def test_record_out_of_scope_is_replaced(g):
    inner = count_x("j")
    written(g, total(over_r("i"), inner))
    assert g._comparison_sum_meta[id(inner)]["scope_vars"] == ("i",)
    text, lines = written(g, inner)
    assert text == "gp.quicksum(_cmp_sum_list_2)" and lines
    assert g._comparison_sum_meta[id(inner)]["scope_vars"] == ()


def test_side_holding_a_sum_of_comparisons_is_expanded_once_inside_the_term_loop(g):
    # how many i have at least two j with y[i][j] >= 1
    rows = total(over_r("j"), ge(idx("y", "i", "j"), num(1)))
    text, lines = written(g, total(over_r("i"), ge(rows, num(2))))
    assert text == "gp.quicksum(_cmp_sum_list_1)"
    assert [line for line in lines if "_cmp_sum_list_2 = " in line] == [
        "    _cmp_sum_list_2 = []  # auxiliaries for sum of comparisons"]
    assert g._sum_cmp_counter == 2


# ---------------------------------------------------------- inside foralls --

def forall_program(constraints, declarations=DECLS):
    g = GurobiCodeGenerator(tree(declarations, constraints))
    code = g.generate_code()
    lines = code.splitlines()
    start = lines.index("# Constraints") + 1
    return g, lines[start:next(k for k in range(start, len(lines)) if not lines[k])]


def body_list(*constraints):
    return forall([it("j", named_range("R"))], body_list=list(constraints))


def row_count(j_var="j"):
    return total(over_r("i"), ge(idx("y", "i", j_var), num(1)))


def test_count_directly_in_a_forall_uses_the_loop_variable_as_it_stands():
    g, lines = forall_program([forall([it("j", named_range("R"))],
                                      cons(">=", row_count(), name("j")))])
    assert lines == [
        "for j in range(1, n + 1):",
        "    _cmp_sum_list_1 = []  # auxiliaries for sum of comparisons",
        "    for i in range(1, n + 1):",
        *reified("cmp_aux_1_i", idx("y", "i", "j"), ">=", num(1), "        ", ("j", "i")),
        "        _cmp_sum_list_1.append(cmp_aux_1_i)",
        "    _cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms",
        "    model.addConstr(gp.quicksum(_cmp_sum_list_1) >= j, name='c0_j')",
    ]


def test_count_in_a_sum_in_a_forall_is_keyed_by_the_sum_variable_only():
    inner = total(over_r("k"), ge(idx("y", "i", "k"), name("j")))
    _, lines = forall_program([forall([it("j", named_range("R"))],
                                      cons("<=", total(over_r("i"), inner), num(4)))])
    assert lines[1:4] == ["    _cmp_sum_list_1 = {}  # scoped auxiliaries for sum of comparisons",
                          "    _cmp_sum_list_1_len = {}",
                          "    for i in range(1, n + 1):"]
    assert lines[-1] == ("    model.addConstr(gp.quicksum(gp.quicksum(_cmp_sum_list_1[(i,)]) "
                         "for i in range(1, n + 1)) <= 4, name='c0_j')")


def test_reuse_stays_within_one_loop_body():
    # two constraints of one body share the list; the same sum in a second
    # forall (and the very same node there) is written again
    shared = row_count()
    _, lines = forall_program([body_list(cons(">=", shared, num(1)), cons("<=", row_count(), num(2))),
                               body_list(cons(">=", shared, num(0)))])
    made = [line for line in lines if "= []  # auxiliaries" in line]
    assert made == ["    _cmp_sum_list_1 = []  # auxiliaries for sum of comparisons",
                    "    _cmp_sum_list_2 = []  # auxiliaries for sum of comparisons"]
    assert "    model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 2, name='c0_j_1')" in lines
    assert lines[-1] == "    model.addConstr(gp.quicksum(_cmp_sum_list_2) >= 0, name='c1_j_0_card')"


# --------------------------------------------------------- scope helpers --

@pytest.mark.parametrize("ranges, scope, local, expected", [
    (None, {"i": "i"}, (), ([], [])),
    ({}, {"i": "i"}, (), ([], [])),
    # order of the active ranges; out of scope and local variables left out
    ({"b": "B", "a": "A", "c": "C", "d": "D"}, {"a": "a", "b": "b", "d": "d"}, ("d",),
     (["b", "a"], ["B", "A"])),
])
def test_active_scope_iterators(g, ranges, scope, local, expected):
    if ranges is not None:
        g._active_iterator_ranges = ranges
    assert g._active_scope_iterators(scope, local) == expected


def test_active_scope_iterators_default_has_no_local_variables(g):
    g._active_iterator_ranges = {"i": "I"}
    assert g._active_scope_iterators({"i": "i"}) == (["i"], ["I"])


class ScopeSpy(GurobiCodeGenerator):
    """Notes each call of `_active_scope_iterators` and answers as the class's own."""

    def _active_scope_iterators(self, current_iterators, local_loop_vars=()):
        self.asked = getattr(self, "asked", []) + [(dict(current_iterators),
                                                    list(local_loop_vars))]
        return super()._active_scope_iterators(current_iterators, local_loop_vars)


@pytest.mark.parametrize("inner, text", [
    # decision terms, data terms, a comparison over decision variables
    (idx("y", "i", "j"), "gp.quicksum(gp.quicksum(y[(i, j)] for j in range(1, n + 1)) "
                         "for i in range(1, n + 1))"),
    (name("n"), "sum(sum(n for j in range(1, n + 1)) for i in range(1, n + 1))"),
    (ge(idx("y", "i", "j"), num(1)), "gp.quicksum(gp.quicksum(_cmp_sum_list_1[(i,)]) "
                                     "for i in range(1, n + 1))"),
])
def test_a_replaced_scope_method_is_asked_at_each_sum(inner, text):
    g = generator(DECLS, cls=ScopeSpy)
    node = total(over_r("i"), total(over_r("j"), inner))
    assert written(g, node)[0] == text
    assert g.asked == [({}, ["i"]), ({"i": "i"}, ["j"])]


@pytest.mark.parametrize("vars_, scope, key", [
    (["i"], {"i": "i"}, "(i,)"),
    (["i", "j"], {"i": "i", "j": "j"}, "(i, j)"),
    ([], {}, "()"),
    (["i", "j"], {"i": "k"}, "(k, j)"),
])
def test_format_scope_key_expr(g, vars_, scope, key):
    assert g._format_scope_key_expr(vars_, scope) == key


@pytest.mark.parametrize("meta, scope, expected", [
    ({"list_name": "L", "len_var": "L_len", "scope_vars": ()}, {}, ("L", "L_len")),
    ({"list_name": "L", "scope_vars": None}, {}, ("L", None)),
    ({"list_name": "L", "len_name": "C", "scope_vars": ("i",)}, {"i": "i"}, ("L[(i,)]", "C[(i,)]")),
    ({"list_name": "L", "len_name": "C", "scope_vars": ["i"]}, {}, ("L[(i,)]", "C[(i,)]")),
    ({"list_name": "L", "len_name": None, "scope_vars": ("i", "j")}, {"i": "i", "j": "j"},
     ("L[(i, j)]", None)),
])
def test_comparison_sum_accessors(g, meta, scope, expected):
    assert g._comparison_sum_accessors(meta, scope) == expected


def test_comparison_expr_accessor(g):
    assert g._comparison_expr_accessor({"name": "E", "scope_vars": ("i",)}, {"i": "i"}) == "E[(i,)]"
    assert g._comparison_expr_accessor({"name": "E"}, {}) == "E"


@pytest.mark.parametrize("call", [
    lambda g: g._comparison_sum_accessors({"scope_vars": ("i",)}, {}),
    lambda g: g._comparison_expr_accessor({"list_name": "L"}, {}),
])
def test_accessor_without_its_name(g, call):
    with pytest.raises(KeyError):
        call(g)
