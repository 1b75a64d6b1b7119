"""Indexed access: decision variables, arrays over sets of tuples, tuple-record
arrays, and parameters held as mappings or nested lists."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import num, name


def ref(n):
    return {"type": "name_reference_index", "name": n}


def idx(array, *dims):
    return {"type": "indexed_name", "name": array, "dimensions": list(dims)}


def tup(*elements):
    return {"type": "tuple_literal", "elements": list(elements)}


def rng(start=1, end=3):
    return {"type": "range_index", "start": num(start), "end": num(end)}


def over(set_name):
    return {"type": "named_set_dimension", "name": set_name}


def param(name, *dims):
    return {"type": "parameter_external_indexed", "name": name, "dimensions": list(dims)}


S = {"type": "typed_set", "name": "S"}
T = {"type": "set_of_tuples", "name": "T", "tuple_type": "Arc"}
PLAIN = {"type": "set_declaration", "name": "Q"}


def gen(decls, data=None, dvars=(), dict_params=None):
    g = GurobiCodeGenerator({"declarations": list(decls)}, data)
    for v in dvars:
        g.gurobi_var_map[v] = v
    if dict_params is not None:
        g.dict_params = set(dict_params)
    return g


LONG_COST = ("(cost[(i, j)] if isinstance(cost, dict) and ((i, j)) in cost else "
             "(cost[i][((j) - 1)] if isinstance(cost, dict) and i in cost and "
             "isinstance(cost[i], (list,tuple)) else cost[((i) - 1)][((j) - 1)]))")


@pytest.mark.parametrize("decls, data, dvars, dict_params, node, text", [
    ([], None, ["x"], None, idx("x", ref("i")), "x[i]"),
    ([], None, ["x"], None, idx("x", ref("i"), ref("j")), "x[(i, j)]"),
    ([], None, ["x"], None, idx("x", tup(name("i"), name("j"))), "x[(i, j)]"),
    ([], None, ["x"], None, idx("x"), "x[()]"),
    ([param("demand", rng())], {"demand": [1, 2, 3]}, [], ["demand"], idx("demand", ref("d")),
     "(demand[d] if isinstance(demand, dict) else demand[((d) - 1)])"),
    ([S, param("p", over("S"))], {"p": {"a": 1}}, [], None, idx("p", ref("s")),
     "(p[s] if isinstance(p, dict) else p[S_index[s]])"),
    ([param("cost", rng(), rng())], None, [], ["cost"], idx("cost", ref("i"), ref("j")),
     LONG_COST),
    # one tuple index is spread over the positions
    ([param("cost", rng(), rng())], None, [], ["cost"], idx("cost", tup(name("i"), name("j"))),
     LONG_COST),
    ([S, param("w", over("S"), rng())], {"w": [[1]]}, [], [], idx("w", ref("s"), ref("j")),
     "w[S_index[s]][((j) - 1)]"),
    # a set that nothing declares: its position dict is written all the same
    ([param("w", over("S"), rng())], {"w": [[1]]}, [], [], idx("w", ref("s"), ref("j")),
     "w[S_index[s]][((j) - 1)]"),
    ([T, param("P", over("T"))], None, [], None, idx("P", ref("t")), "P[t]"),
    ([T, param("P", over("T"))], None, [], None, idx("P", {"type": "name", "value": "t"}),
     "P[t]"),
    ([T, param("P", over("T"))], None, [], None, idx("P", tup(name("a"), name("b"))),
     "(P[(a, b)] if isinstance(P, dict) else P[((a) - 1)][((b) - 1)])"),
    ([T, param("P", over("T"))], None, [], None,
     idx("P", tup({"type": "boolean_literal", "value": True}, "k")),
     "(P[(True, 'k')] if isinstance(P, dict) else P[((1) - 1)][(('k') - 1)])"),
    # a decision-variable array over a set of tuples is addressed like one
    ([T, {"type": "dvar_indexed", "name": "y", "dimensions": [over("T")]}], None, ["y"], None,
     idx("y", ref("e"), ref("ignored")), "y[e]"),
    # tuple-record arrays: raw keys, no guard
    ([{"type": "tuple_array", "name": "rec"}], None, [], None, idx("rec", ref("i"), ref("j")),
     "rec[i][j]"),
    ([{"type": "tuple_array_external", "name": "rec"}], None, [], None, idx("rec", ref("i")),
     "rec[i]"),
    # mapping data without dict_params: guard; tuple keys: the long guard with one index
    ([param("m", rng())], {"m": {1: 5}}, [], None, idx("m", ref("i")),
     "(m[i] if isinstance(m, dict) else m[((i) - 1)])"),
    ([param("m", rng())], {"m": {(1,): 5}}, [], None, idx("m", ref("i")),
     "(m[(i)] if isinstance(m, dict) and ((i)) in m else (m[i][((i) - 1)] if isinstance(m, "
     "dict) and i in m and isinstance(m[i], (list,tuple)) else m[((i) - 1)]))"),
    # list data, not listed: positions only; no declaration at all likewise
    ([param("l", rng())], {"l": [1]}, [], ["other"], idx("l", ref("i")), "l[((i) - 1)]"),
    ([], {"free": [[1, 2]]}, [], None, idx("free", ref("i"), num(2)),
     "free[((i) - 1)][((2) - 1)]"),
    ([], {"free": 3}, [], None, {"type": "indexed_name", "name": "free"}, "free"),
    # an array access inside an index is embedded as it is
    ([param("l", rng())], {"l": [1]}, ["x"], None, idx("x", idx("l", ref("i"))),
     "x[l[((i) - 1)]]"),
])
def test_addressing(decls, data, dvars, dict_params, node, text):
    g = gen(decls, data, dvars, dict_params)
    scope = {v: v for v in "ijab"}
    assert g._traverse_expression(node, scope) == text
    assert g._expr_indexed_name(node, scope, True) == text
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("index", [
    {"type": "number_literal_index", "value": 1},
    {"type": "binop", "op": "+", "left": ref("t"), "right": num(1)},
    {"type": "field_access", "base": {"type": "name", "value": "t"}, "field": "src"},
])
def test_unsupported_index_on_an_array_over_tuples(index):
    g = gen([T, param("P", over("T"))])
    with pytest.raises(ValueError, match="Unsupported index expr type for 'P', an array over a "
                                         "set of tuples"):
        g._traverse_expression(idx("P", index), {"t": "t"})


# -- positions follow the declared start of the range -------------------------

@pytest.mark.parametrize("dim, text", [
    (rng(0, 2), "l[((i) - 0)]"),
    (rng(1, 2), "l[((i) - 1)]"),
    (rng(5, 9), "l[((i) - 5)]"),
    ({"type": "range_index", "start": {"type": "name", "value": "lo"}, "end": num(9)},
     "l[((i) - lo)]"),
    ({"type": "named_range_dimension", "name": "R", "start": num(0)}, "l[((i) - 0)]"),
    # no start on the dimension: the range declaration's
    ({"type": "named_range_dimension", "name": "R"}, "l[((i) - 2)]"),
    ({"type": "named_range_dimension", "name": "nothing"}, "l[((i) - 1)]"),
    # a start written without an outer pair is enclosed in one
    ({"type": "range_index", "end": num(9), "start": {
        "type": "conditional", "condition": {"type": "name", "value": "lo"}, "then": num(0),
        "else": num(1)}}, "l[((i) - (0 if (lo) else 1))]"),
])
def test_position_subtracts_the_range_start(dim, text):
    r = {"type": "range_declaration_inline", "name": "R", "start": num(2), "end": num(4)}
    g = gen([r, param("l", dim)], {"l": [1, 2, 3]})
    assert g._traverse_expression(idx("l", ref("i")), {}) == text


def test_guard_positions_subtract_the_range_start():
    g = gen([param("c", rng(0, 1), rng(0, 1))], None, [], ["c"])
    text = g._traverse_expression(idx("c", ref("i"), ref("j")), {})
    assert text.endswith("else c[((i) - 0)][((j) - 0)]))")
    assert "(c[i][((j) - 0)] if" in text


# -- the position dict exists for typed sets only ------------------------------

@pytest.mark.parametrize("set_decl", [PLAIN, {"type": "set_of_tuples", "name": "Q"}])
def test_list_over_a_set_without_position_dict_is_refused(set_decl):
    decls = [set_decl, param("p", over("Q"), rng())]
    g = gen(decls, {"p": [[1]]}, [], [])
    with pytest.raises(ValueError, match="only typed sets have a position dictionary"):
        g._traverse_expression(idx("p", ref("q"), ref("i")), {})


def test_mapping_over_a_plain_set_keeps_its_guard():
    g = gen([PLAIN, param("p", over("Q"))], {"p": {"a": 1}})
    assert g._traverse_expression(idx("p", ref("q")), {}) == \
        "(p[q] if isinstance(p, dict) else p[Q_index[q]])"


@pytest.mark.parametrize("kind", ["typed_set", "typed_set_external"])
def test_list_over_a_typed_set_uses_its_position_dict(kind):
    g = gen([{"type": kind, "name": "S"}, param("p", over("S"))], {"p": [1, 2]})
    assert g._traverse_expression(idx("p", ref("s")), {}) == "p[S_index[s]]"


# -- errors -------------------------------------------------------------------

def test_missing_keys_and_indexes():
    with pytest.raises(KeyError):
        gen([])._traverse_expression({"type": "indexed_name", "dimensions": []}, {})
    with pytest.raises(KeyError):
        gen([], dvars=["x"])._traverse_expression({"type": "indexed_name", "name": "x"}, {})
    with pytest.raises(IndexError):
        gen([param("m")], None, [], ["m"])._traverse_expression(idx("m"), {})
    with pytest.raises(IndexError):
        gen([T, param("P", over("T"))])._traverse_expression(idx("P"), {})


@pytest.mark.parametrize("node", [
    idx("a b", ref("i")),
    idx("x", ref("i); import os")),
    idx("x", {"type": "number_literal_index", "value": "1]; import os; x[1"}),
    idx("x", {"type": "binop", "op": "**", "left": ref("i"), "right": num(2)}),
    idx("x", {"type": "other", "value": "os.system('x')"}),
])
def test_text_from_the_tree_is_checked(node):
    g = gen([], None, ["x", "a b"])
    with pytest.raises(ValueError):
        g._traverse_expression(node, {})


def test_set_name_of_a_position_dict_is_checked():
    g = gen([param("p", over("S-1"))], {"p": {"a": 1}})
    with pytest.raises(ValueError, match="Invalid name"):
        g._traverse_expression(idx("p", ref("s")), {})
