"""Indexed access: decision variables, arrays over sets of tuples, tuple-record
arrays, and parameters held as mappings or nested lists."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import binop, hash_calling, idx, name, num, param_over, range_index, ref, set_dim, tup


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


# (a mapping that holds neither the key nor rows is read by the key: its
# own error names it and the index)
LONG_COST = ("(cost[(i, j)] if isinstance(cost, dict) and ((i, j)) in cost else "
             "(cost[i][((j) - 1)] if isinstance(cost, dict) and i in cost and "
             "isinstance(cost[i], (list,tuple)) else (cost[(i, j)] if isinstance(cost, dict) "
             "else cost[((i) - 1)][((j) - 1)])))")


@pytest.mark.parametrize("decls, data, dvars, dict_params, node, text", [
    ([], None, ["x"], None, idx("x", "i"), "x[i]"),
    ([], None, ["x"], None, idx("x", "i", "j"), "x[(i, j)]"),
    ([], None, ["x"], None, idx("x", tup(name("i"), name("j"))), "x[(i, j)]"),
    ([], None, ["x"], None, idx("x"), "x[()]"),
    ([param_over("demand", range_index(1, 3))], {"demand": [1, 2, 3]}, [], ["demand"],
     idx("demand", "d"), "(demand[d] if isinstance(demand, dict) else demand[((d) - 1)])"),
    ([S, param_over("p", set_dim("S"))], {"p": {"a": 1}}, [], None, idx("p", "s"),
     "(p[s] if isinstance(p, dict) else p[S_index[s]])"),
    ([param_over("cost", range_index(1, 3), range_index(1, 3))], None, [], ["cost"],
     idx("cost", "i", "j"), LONG_COST),
    # one tuple index is spread over the positions
    ([param_over("cost", range_index(1, 3), range_index(1, 3))], None, [], ["cost"],
     idx("cost", tup(name("i"), name("j"))), LONG_COST),
    ([S, param_over("w", set_dim("S"), range_index(1, 3))], {"w": [[1]]}, [], [], idx("w", "s", "j"),
     "w[S_index[s]][((j) - 1)]"),
    # a set that nothing declares: its position dict is written all the same
    ([param_over("w", set_dim("S"), range_index(1, 3))], {"w": [[1]]}, [], [], idx("w", "s", "j"),
     "w[S_index[s]][((j) - 1)]"),
    ([T, param_over("P", set_dim("T"))], None, [], None, idx("P", "t"), "P[t]"),
    ([T, param_over("P", set_dim("T"))], None, [], None, idx("P", {"type": "name", "value": "t"}),
     "P[t]"),
    ([T, param_over("P", set_dim("T"))], None, [], None, idx("P", tup(name("a"), name("b"))),
     "(P[(a, b)] if isinstance(P, dict) else P[((a) - 1)][((b) - 1)])"),
    ([T, param_over("P", set_dim("T"))], None, [], None,
     idx("P", tup({"type": "boolean_literal", "value": True}, "k")),
     "(P[(True, 'k')] if isinstance(P, dict) else P[((1) - 1)][(('k') - 1)])"),
    # a decision-variable array over a set of tuples is addressed like one
    ([T, {"type": "dvar_indexed", "name": "y", "dimensions": [set_dim("T")]}], None, ["y"], None,
     idx("y", "e"), "y[e]"),
    # tuple-record arrays: raw keys, no guard
    ([{"type": "tuple_array", "name": "rec"}], None, [], None, idx("rec", "i", "j"),
     "rec[i][j]"),
    ([{"type": "tuple_array_external", "name": "rec"}], None, [], None, idx("rec", "i"),
     "rec[i]"),
    # mapping data without dict_params: guard; tuple keys: the long guard with one index
    ([param_over("m", range_index(1, 3))], {"m": {1: 5}}, [], None, idx("m", "i"),
     "(m[i] if isinstance(m, dict) else m[((i) - 1)])"),
    ([param_over("m", range_index(1, 3))], {"m": {(1,): 5}}, [], None, idx("m", "i"),
     "(m[(i)] if isinstance(m, dict) and ((i)) in m else (m[i][((i) - 1)] if isinstance(m, "
     "dict) and i in m and isinstance(m[i], (list,tuple)) else (m[(i)] if isinstance(m, dict) "
     "else m[((i) - 1)])))"),
    # list data, not listed: positions only
    ([param_over("l", range_index(1, 3))], {"l": [1]}, [], ["other"], idx("l", "i"), "l[((i) - 1)]"),
    ([param_over("free", range_index(1, 1), range_index(1, 2))], {"free": [[1, 2]]}, [], None,
     idx("free", "i", num(2)), "free[((i) - 1)][((2) - 1)]"),
    ([{"type": "parameter_external", "name": "free"}], {"free": 3}, [], None,
     {"type": "indexed_name", "name": "free"}, "free"),
    # an array access inside an index is embedded as it is
    ([param_over("l", range_index(1, 3))], {"l": [1]}, ["x"], None, idx("x", idx("l", "i")),
     "x[l[((i) - 1)]]"),
])
def test_addressing(decls, data, dvars, dict_params, node, text):
    g = gen(decls, data, dvars, dict_params)
    scope = {v: v for v in "ijabdest"}
    assert g._traverse_expression(node, scope) == text
    assert g._expr_indexed_name(node, scope, True) == text
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("index", [
    {"type": "number_literal_index", "value": 1},
    {"type": "binop", "op": "+", "left": ref("t"), "right": num(1)},
    {"type": "field_access", "base": {"type": "name", "value": "t"}, "field": "src"},
])
def test_unsupported_index_on_an_array_over_tuples(index):
    g = gen([T, param_over("P", set_dim("T"))])
    with pytest.raises(ValueError, match="Unsupported index expr type for 'P', an array over a "
                                         "set of tuples"):
        g._traverse_expression(idx("P", index), {"t": "t"})


# -- positions follow the declared start of the range -------------------------

@pytest.mark.parametrize("dim, text", [
    (range_index(0, 2), "l[((i) - 0)]"),
    (range_index(1, 2), "l[((i) - 1)]"),
    (range_index(5, 9), "l[((i) - 5)]"),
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
    g = gen([r, param_over("l", dim)], {"l": [1, 2, 3]})
    assert g._traverse_expression(idx("l", "i"), {"i": "i"}) == text


def test_guard_positions_subtract_the_range_start():
    g = gen([param_over("c", range_index(0, 1), range_index(0, 1))], None, [], ["c"])
    text = g._traverse_expression(idx("c", "i", "j"), {"i": "i", "j": "j"})
    assert text.endswith("else c[((i) - 0)][((j) - 0)])))")
    assert "(c[i][((j) - 0)] if" in text


# -- the position dict exists for typed sets only ------------------------------

@pytest.mark.parametrize("set_decl", [PLAIN, {"type": "set_of_tuples", "name": "Q"}])
def test_list_over_a_set_without_position_dict_is_refused(set_decl):
    decls = [set_decl, param_over("p", set_dim("Q"), range_index(1, 3))]
    g = gen(decls, {"p": [[1]]}, [], [])
    with pytest.raises(ValueError, match="only typed sets have a position dictionary"):
        g._traverse_expression(idx("p", "q", "i"), {"q": "q", "i": "i"})


def test_mapping_over_a_plain_set_keeps_its_guard():
    g = gen([PLAIN, param_over("p", set_dim("Q"))], {"p": {"a": 1}})
    assert g._traverse_expression(idx("p", "q"), {"q": "q"}) == \
        "(p[q] if isinstance(p, dict) else p[Q_index[q]])"


@pytest.mark.parametrize("kind", ["typed_set", "typed_set_external"])
def test_list_over_a_typed_set_uses_its_position_dict(kind):
    g = gen([{"type": kind, "name": "S"}, param_over("p", set_dim("S"))], {"p": [1, 2]})
    assert g._traverse_expression(idx("p", "s"), {"s": "s"}) == "p[S_index[s]]"


# -- errors -------------------------------------------------------------------

def test_missing_keys_and_indexes():
    with pytest.raises(KeyError):
        gen([])._traverse_expression({"type": "indexed_name", "dimensions": []}, {})
    with pytest.raises(KeyError):
        gen([], dvars=["x"])._traverse_expression({"type": "indexed_name", "name": "x"}, {})
    # no index where one is needed: refused naming the array
    with pytest.raises(ValueError) as e:
        gen([param_over("m")], None, [], ["m"])._traverse_expression(idx("m"), {})
    assert str(e.value) == ("'m' is indexed by 0 indexes, but its data is a mapping by index: an "
                            "element is read with its index")
    with pytest.raises(ValueError) as e:
        gen([T, param_over("P", set_dim("T"))])._traverse_expression(idx("P"), {})
    assert str(e.value) == "Parameter 'P' is indexed by 0 indexes but declared with 1 dimension"
    # nor more than its one index on an array over a set of tuples
    with pytest.raises(ValueError) as e:
        gen([T, {"type": "dvar_indexed", "name": "y", "dimensions": [set_dim("T")]}],
            dvars=["y"])._traverse_expression(idx("y", "e", "f"), {"e": "e", "f": "f"})
    assert str(e.value) == ("Decision variable 'y' is indexed by 2 indexes but declared with 1 "
                            "dimension")


@pytest.mark.parametrize("node", [
    idx("a b", "i"),
    idx("x", "i); import os"),
    idx("x", {"type": "number_literal_index", "value": "1]; import os; x[1"}),
    idx("x", {"type": "binop", "op": "**", "left": ref("i"), "right": num(2)}),
    idx("x", {"type": "other", "value": "os.system('x')"}),
])
def test_text_from_the_tree_is_checked(node):
    g = gen([], None, ["x", "a b"])
    with pytest.raises(ValueError):
        g._traverse_expression(node, {})


def test_set_name_of_a_position_dict_is_checked():
    g = gen([param_over("p", set_dim("S-1"))], {"p": {"a": 1}})
    with pytest.raises(ValueError, match="Invalid name"):
        g._traverse_expression(idx("p", "s"), {"s": "s"})


def _restart_in_place(decl):
    decl["dimensions"][0]["start"] = num(5)


def _replace_list_item(decl):
    decl["dimensions"][0] = {"type": "range_index", "start": num(5), "end": num(7)}


def _replace_list(decl):
    decl["dimensions"] = [{"type": "range_index", "start": num(5), "end": num(7)}]


def _rename(decl):
    decl["name"] = "q"  # p is no longer declared: its data alone is refused


@pytest.mark.parametrize("change, start", [
    (_restart_in_place, "5"),
    (_replace_list_item, "5"),
    (_replace_list, "5"),
    (_rename, None),
])
def test_declaration_changed_during_a_run_is_read_anew(change, start):
    # Python code run inside a key lookup of the translation (a name's own
    # __hash__) changes a declaration while generate_code runs: the access
    # after it reads the declaration as it stands.
    decl = {"type": "parameter_external_indexed", "name": "p",
            "dimensions": [{"type": "range_index", "start": num(3), "end": num(5)}]}
    changing = name(hash_calling("a", lambda: change(decl), once=True))
    texts = []

    class Inside(GurobiCodeGenerator):
        def _generate_constraints(self, constraints):
            access = idx("p", num(5))
            texts.append(self._traverse_expression(
                {"type": "binop", "op": "+", "left": access, "right": changing}, {"a": "a"}))
            texts.append(self._traverse_expression(access, {}))
            return super()._generate_constraints(constraints)

    run = Inside({"declarations": [decl], "constraints": []}, {"p": [1, 2, 3]}).generate_code
    first = "((p[5] if isinstance(p, dict) else p[((5) - 3)]) + a)"
    if start is None:
        with pytest.raises(ValueError, match="^Undeclared name 'p': the data gives it"):
            run()
        assert texts == [first]
        return
    run()
    assert texts == [first, "(p[5] if isinstance(p, dict) else p[((5) - %s)])" % start]


# -- the number of indexes ------------------------------------------------------

def counted_model(row):
    """int n = 2; range I = 1..n; {string} S = {"a", "b"}; tuple Arc {int u; int v;}
    {Arc} Out[S] = ...; float w[I]; float c[I][I]; dvar float+ x[I];
    dvar float+ y[I][I]; dexpr float e[i in I] = x[i];
    forall(i in I, s in S) ROW;"""
    from nodes import (cons, dexpr_indexed, dvar_over, forall, it, named_range, named_set,
                       range_decl, range_dim, tree, tuple_type, typed_set)
    dim = range_dim("I", num(1), name("n"))
    decls = [{"type": "parameter_external", "name": "n"}, range_decl("I", num(1), name("n")),
             typed_set("S", ["a", "b"]), tuple_type("Arc", "u", "v"),
             {"type": "set_of_tuples_array_external", "name": "Out", "dimensions": [set_dim("S")]},
             param_over("w", dim), param_over("c", dim, dim),
             dvar_over("x", dim, var_type="float+"), dvar_over("y", dim, dim, var_type="float+"),
             dexpr_indexed("e", [dim], [{"iterator": "i"}], idx("x", "i"))]
    body = forall([it("i", named_range("I")), it("s", named_set("S"))], cons("<=", row, num(9)))
    data = {"n": 2, "w": [1, 2], "c": [[1, 2], [3, 4]], "Out": {"a": [[1, 2]], "b": []}}
    return tree(decls, [body]), data


NO_VALUE = " has no value of its own; its elements are read by a loop over it"


@pytest.mark.parametrize("row, message", [
    # too few indexes, and none at all
    (idx("c", "i"), "Parameter 'c' is indexed by 1 indexes but declared with 2 dimensions"),
    (idx("w"), "Parameter 'w' is indexed by 0 indexes but declared with 1 dimension"),
    (idx("y", "i"), "Decision variable 'y' is indexed by 1 indexes but declared with 2 dimensions"),
    (idx("x"), "Decision variable 'x' is indexed by 0 indexes but declared with 1 dimension"),
    (idx("e"), "Decision expression 'e' is indexed by 0 indexes but declared with 1 dimension"),
    # too many, on scalars, sets and ranges too
    (idx("c", "i", "i", "i"), "Parameter 'c' is indexed by 3 indexes but declared with 2 "
                              "dimensions"),
    (idx("n", 1), "Parameter 'n' is indexed by 1 indexes but declared with 0 dimensions"),
    (idx("S", 1), "Set 'S' is indexed by 1 indexes but declared with 0 dimensions"),
    (idx("I", 1), "Range 'I' is indexed by 1 indexes but declared with 0 dimensions"),
    (idx("Out", "s", "s"), "Array of sets 'Out' is indexed by 2 indexes but declared with 1 "
                           "dimension"),
    # an array, a set or a range used as a number
    (name("c"), "Parameter 'c' is used as a number without indexes but declared with 2 "
                "dimensions; an element is read with 2 indexes"),
    (name("x"), "Decision variable 'x' is used as a number without indexes but declared with 1 "
                "dimension; an element is read with 1 index"),
    (name("e"), "Decision expression 'e' is used as a number without indexes but declared with "
                "1 dimension; an element is read with 1 index"),
    (name("S"), "Set 'S' is used as a number, but a set" + NO_VALUE),
    (name("I"), "Range 'I' is used as a number, but a range" + NO_VALUE),
    (name("Out"), "Array of sets 'Out' is used as a number, but an array of sets" + NO_VALUE),
])
def test_an_element_read_with_the_wrong_number_of_indexes_is_refused(row, message):
    ast, data = counted_model(row)
    with pytest.raises(ValueError) as e:
        GurobiCodeGenerator(ast, data).generate_code()
    assert str(e.value) == message


@pytest.mark.parametrize("row", [
    idx("c", "i", "i"), idx("y", tup(name("i"), name("i"))), idx("e", "i"), name("n"),
    # an array of sets read once is a set: its elements are walked by a loop
    {"type": "sum", "iterators": [{"iterator": "a", "range": {
        "type": "indexed_set", "name": "Out", "dimensions": [ref("s")]}}], "expression": num(1)},
])
def test_an_element_read_with_its_own_number_of_indexes_runs(row, run):
    ast, data = counted_model(row)
    assert run(GurobiCodeGenerator(ast, data).generate_code())["status"] == "OPTIMAL"


# -- indexes outside what their position takes ------------------------------------

def placed_model(row, loops=(), where=None, extra=()):
    """{string} P = {"north", "south"}; {string} M = {"x", "y", "z"};
    {string} Q = {"north", "west"}; int n = 3; range I = 1..n;
    float c[P][M]; float w[I]; dvar float+ s[P][M]; dvar float+ t[I];
    dvar float+ u[1..3]; dexpr float e[i in I] = t[i];
    forall(LOOPS : WHERE) ROW <= 9;   (a top-level row without loops)"""
    from nodes import (cons, dexpr_indexed, dvar_over, forall, range_decl, range_dim, tree,
                       typed_set)
    dim_i = range_dim("I", num(1), name("n"))
    decls = [typed_set("P", ["north", "south"]), typed_set("M", ["x", "y", "z"]),
             typed_set("Q", ["north", "west"]), {"type": "parameter_external", "name": "n"},
             range_decl("I", num(1), name("n")),
             param_over("c", set_dim("P"), set_dim("M")), param_over("w", dim_i),
             dvar_over("s", set_dim("P"), set_dim("M"), var_type="float+"),
             dvar_over("t", dim_i, var_type="float+"),
             dvar_over("u", range_index(1, 3), var_type="float+"),
             dexpr_indexed("e", [dim_i], [{"iterator": "i"}], idx("t", "i")), *extra]
    body = cons("<=", row, num(9))
    rows = [forall(list(loops), body, where=where) if loops else body]
    data = {"n": 3, "c": [[1, 2, 3], [4, 5, 6]], "w": [7, 8, 9]}
    return tree(decls, rows), data


def over_set(var, set_name):
    from nodes import it, named_set
    return it(var, named_set(set_name))


def over_span(var, lo, hi):
    from nodes import it, span
    return it(var, span(lo, hi))


def text(v):
    return {"type": "string_literal", "value": v}


NORTH_X = (text("north"), text("x"))
SWAPPED = ("none of whose values is in set 'P', which that position is declared over; it fits "
           "position 2: are the indexes in the declared order?")


@pytest.mark.parametrize("row, loops, message", [
    # a literal outside a set or range whose elements are known
    (idx("s", text("east"), text("x")), (),
     "Index 'east' at position 1 of decision variable 's' is not an element of set 'P'"),
    (idx("c", text("north"), text("q")), (),
     "Index 'q' at position 2 of parameter 'c' is not an element of set 'M'"),
    (idx("s", text("nort"), text("x")), (),
     "Index 'nort' at position 1 of decision variable 's' is not an element of set 'P'. Did you "
     "mean 'north'?"),
    (idx("t", 4), (), "Index 4 at position 1 of decision variable 't' is outside range 'I' (1..3)"),
    (idx("w", {"type": "uminus", "value": num(1)}), (),
     "Index -1 at position 1 of parameter 'w' is outside range 'I' (1..3)"),
    (idx("w", text("a")), (), "Index 'a' at position 1 of parameter 'w' is outside range 'I' "
                              "(1..3)"),
    (idx("u", num(0)), (), "Index 0 at position 1 of decision variable 'u' is outside range "
                           "1..3"),
    (idx("e", 7), (), "Index 7 at position 1 of decision expression 'e' is outside range 'I' "
                      "(1..3)"),
    # a loop variable over values none of which the position takes
    (idx("s", "m", "p"), (over_set("p", "P"), over_set("m", "M")),
     "Index 'm' at position 1 of decision variable 's' runs over set 'M', " + SWAPPED),
    (idx("c", "m", "p"), (over_set("p", "P"), over_set("m", "M")),
     "Index 'm' at position 1 of parameter 'c' runs over set 'M', " + SWAPPED),
    (idx("s", "i", text("x")), (over_span("i", 1, "n"),),
     "Index 'i' at position 1 of decision variable 's' runs over 1..3, none of whose values is "
     "in set 'P', which that position is declared over"),
    (idx("t", "p"), (over_set("p", "P"),),
     "Index 'p' at position 1 of decision variable 't' runs over set 'P', none of whose values "
     "is in range 'I' (1..3), which that position is declared over"),
    (idx("w", "i"), (over_span("i", 5, 7),),
     "Index 'i' at position 1 of parameter 'w' runs over 5..7, none of whose values is in range "
     "'I' (1..3), which that position is declared over"),
])
def test_an_index_outside_what_its_position_takes_is_refused(row, loops, message):
    ast, data = placed_model(row, loops)
    with pytest.raises(ValueError) as e:
        GurobiCodeGenerator(ast, data).generate_code()
    assert str(e.value) == message


def run_error(row, loops=(), where=None):
    """The KeyError the program of placed_model stops with, or its status."""
    from gurobi_run import run_program
    ast, data = placed_model(row, loops, where)
    code = GurobiCodeGenerator(ast, data).generate_code()
    try:
        return run_program(code)["status"]
    except KeyError as err:
        return err.args[0]


@pytest.mark.parametrize("row, loops, where, outcome", [
    # sets that overlap leave it to the program, which names the array and index
    (idx("s", "q", text("x")), (over_set("q", "Q"),), None,
     "s has no entry for index ('west', 'x')"),
    (idx("c", "q", text("x")), (over_set("q", "Q"),), None,
     "c has no entry for index ('west', 'x')"),
    # ... and a filter may keep the loop inside the set
    (idx("s", "q", text("x")), (over_set("q", "Q"),), binop("!=", name("q"), text("west")),
     "OPTIMAL"),
    # arithmetic on a loop variable
    (idx("t", binop("+", ref("i"), num(1))), (over_span("i", 1, "n"),), None,
     "t has no entry for index 4"),
    (idx("w", binop("+", ref("i"), num(1))), (over_span("i", 1, "n"),), None,
     "w has no entry for index 4"),
    (idx("e", binop("-", ref("i"), num(1))), (over_span("i", 1, "n"),), None,
     "e has no entry for index 0"),
    (idx("u", binop("*", ref("i"), num(2))), (over_span("i", 1, "n"),), None,
     "u has no entry for index 4"),
    # indexes inside what the position takes run
    (idx("s", "p", "m"), (over_set("p", "P"), over_set("m", "M")), None, "OPTIMAL"),
    (idx("t", binop("-", ref("i"), num(1))), (over_span("i", 2, "n"),), None, "OPTIMAL"),
    (binop("+", idx("s", *NORTH_X), idx("u", 3)), (), None, "OPTIMAL"),
])
def test_what_only_the_run_can_tell_stops_it_naming_the_array_and_index(row, loops, where,
                                                                        outcome):
    assert run_error(row, loops, where) == outcome
