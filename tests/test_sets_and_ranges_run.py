"""Sets, ranges and the arrays over them as whole models run under gurobipy:
ranges given only by the data, index names of declarations in either form,
empty sets and ranges, sets missing from the data, and the elements and
fields of sets of tuples. Each optimum is worked out by hand beside it."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

from gurobi_run import solve
from nodes import (cmp, cons, dexpr_indexed, dvar, dvar_over, field, forall, idx, indexed_set,
                   it, name, named_range, named_set, nonneg, num, over, param_over, plus,
                   range_decl, range_dim, range_index, set_decl, set_dim, span, times, total,
                   tree, tuple_type, typed_set)


def optimum(declarations, constraints, objective, data=None, sense="maximize"):
    out, code, _ = solve(tree(declarations, constraints, objective, sense), data)
    assert out["status"] == "OPTIMAL", code
    return out["objective_value"]


ARC = tuple_type("Arc", "u", "v")


def tuple_set(n, kind="set_of_tuples_external", type_name="Arc", **extra):
    return {"type": kind, "name": n, "tuple_type": type_name, **extra}


def refusal(declarations, data, error=SemanticError, constraints=(), objective=None):
    with pytest.raises(error) as err:
        GurobiCodeGenerator(tree(declarations, constraints, objective), data).generate_code()
    return err.value


# ------------------------------------------------- ranges given by the data --

def data_range(start, end):
    return {"type": "range_data", "start": start, "end": end}


@pytest.mark.parametrize("bounds, c", [
    ((1, 3), [1, 2, 4]),
    ((0, 2), [1, 2, 4]),         # the array starts where the range does, not at 1
    ((1.0, "3"), [1, 2, 4]),     # an integral float and an integral numeral
    ((1, 0), []),                # no element: the sums are 0
])
def test_arrays_loops_and_name_of_a_range_given_only_by_the_data(bounds, c):
    # dvar int+ x[H]; float c[H]; dexpr twice[h in H] = 2 * x[h];
    # maximize sum(h in H) twice[h]; forall(h in H) x[h] <= c[h];
    # the optimum is 2 * sum(c)
    decls = [dvar_over("x", range_dim("H"), var_type="int+"), param_over("c", range_dim("H")),
             dexpr_indexed("twice", [range_dim("H")], [{"iterator": "h"}],
                           times(num(2), idx("x", "h")))]
    rows = [forall([it("h", named_range("H"))], cons("<=", idx("x", "h"), idx("c", "h")))]
    objective = total([it("h", named_range("H"))], idx("twice", "h"))
    assert optimum(decls, rows, objective, {"H": data_range(*bounds), "c": c}) == \
        pytest.approx(2 * sum(c))


@pytest.mark.parametrize("bounds, shown", [((1, 2.5), "end 2.5"), (("one", 3), "start 'one'")])
def test_a_range_given_by_the_data_needs_integer_bounds(bounds, shown):
    err = refusal([dvar_over("x", range_dim("H"))], {"H": data_range(*bounds)})
    assert str(err) == (f"Range 'H' given in the data has the {shown}, where an integer is "
                        "expected.")


# ------------------------------------------------ index names of declarations --

@pytest.mark.parametrize("names", [["i"], [{"iterator": "i"}]])
def test_index_names_of_declarations_in_either_form(names):
    # dvar int x[i in 1..3] in 0..i; dexpr float load[i in 1..3] = 2 * x[i];
    # maximize sum(j in 1..3) load[j]: 2 * (1 + 2 + 3)
    decls = [dvar_over("x", range_index(1, 3), var_type="int", lower_bound=num(0),
                       upper_bound=name("i"), iterators=names),
             dexpr_indexed("load", [range_index(1, 3)], names, times(num(2), idx("x", "i")))]
    assert optimum(decls, [], total([over("j", 1, 3)], idx("load", "j"))) == pytest.approx(12)


# ------------------------------------------- dimensions with bounds of their own --

# range R = 1..3; a dimension over R that carries the bounds 1..2 of its own
R_OWN = range_dim("R", num(1), num(2))


def two_dim_cost(*dims):
    return [typed_set("S", ["a", "b"]), range_decl("R", num(1), num(3)),
            param_over("Cost", *dims), dvar("z")]


@pytest.mark.parametrize("dims, indexes, data", [
    ((set_dim("S"), R_OWN), ("s", "r"), [[1, 2], [3, 4]]),
    ((set_dim("S"), R_OWN), ("s", "r"), {"a": [1, 2], "b": [3, 4]}),
    ((set_dim("S"), R_OWN), ("s", "r"), [["a", [1, 2]], ["b", [3, 4]]]),
    ((R_OWN, set_dim("S")), ("r", "s"), [[1, 3], [2, 4]]),
])
def test_data_is_measured_by_the_dimensions_own_bounds(dims, indexes, data):
    # maximize z; z <= sum(s in S, r in 1..2) Cost[s][r]: 1 + 2 + 3 + 4
    loops = [it("s", named_set("S")), over("r", 1, 2)]
    row = cons("<=", name("z"), total(loops, idx("Cost", *indexes)))
    assert optimum(two_dim_cost(*dims), [row], name("z"), {"Cost": data}) == pytest.approx(10)


def test_rows_longer_than_the_dimensions_own_bounds_are_refused():
    err = refusal(two_dim_cost(set_dim("S"), R_OWN), {"Cost": [[1, 2, 5], [3, 4, 6]]})
    assert str(err) == ("Parameter 'Cost' data length 3 does not match declared dimension 'R' "
                        "of length 2 at dimension 2.")


# ------------------------------------------------------------------- empty --

# Each empty domain D: its declarations, a dimension over it, a loop over it
# and its data.
EMPTY = {
    "typed set from the data": ([typed_set("D", kind="typed_set_external")], set_dim("D"),
                                named_set("D"), {"D": []}),
    "typed set in the model": ([typed_set("D", [])], set_dim("D"), named_set("D"), {}),
    "plain set": ([set_decl("D")], set_dim("D"), named_set("D"), {"D": []}),
    "set of tuples": ([ARC, tuple_set("D")], set_dim("D"), named_set("D"), {"D": []}),
    "set of tuples, elements": ([ARC, tuple_set("D", "set_of_tuples")], set_dim("D"),
                                named_set("D"), {"D": {"elements": []}}),
    "range 1..0": ([range_decl("D", num(1), num(0))], range_dim("D", num(1), num(0)),
                   named_range("D"), {}),
    "range given by the data": ([], range_dim("D"), named_range("D"), {"D": data_range(1, 0)}),
    "literal range": ([], range_index(1, 0), span(1, 0), {}),
}


@pytest.mark.parametrize("c", [[], {}])
@pytest.mark.parametrize("domain", EMPTY)
def test_empty_sets_and_ranges_with_their_arrays(domain, c):
    # dvar float+ x[D]; float c[D]; dexpr y[d in D] = 2 * x[d];
    # forall(d in D) x[d] <= c[d]; sum(d in D) (x[d] >= 1) <= 5;
    # maximize z; z <= 1 + sum(d in D) (y[d] + c[d]): 1
    decls, dim, loop, data = EMPTY[domain]
    decls = decls + [nonneg("x", dim), param_over("c", dim), dvar("z"),
                     dexpr_indexed("y", [dim], ["d"], times(num(2), idx("x", "d")))]
    rows = [forall([it("d", loop)], cons("<=", idx("x", "d"), idx("c", "d"))),
            cons("<=", total([it("d", loop)], cmp(">=", idx("x", "d"), num(1))), num(5)),
            cons("<=", name("z"),
                 plus(num(1), total([it("d", loop)], plus(idx("y", "d"), idx("c", "d")))))]
    assert optimum(decls, rows, name("z"), {**data, "c": c}) == pytest.approx(1)


@pytest.mark.parametrize("nodes, out, best", [
    (["p"], {"p": []}, 1),
    (["p"], [[]], 1),
    ([], [], 10),
    ([], {}, 10),
])
def test_empty_arrays_of_sets_of_tuples(nodes, out, best):
    # {Arc} Out[N]; maximize z; z <= 10; forall(n in N) z <= 1 + sum(a in Out[n]) a.v
    decls = [ARC, typed_set("N", kind="typed_set_external"), dvar("z"),
             tuple_set("Out", "set_of_tuples_array_external", dimensions=[set_dim("N")])]
    rows = [cons("<=", name("z"), num(10)),
            forall([it("n", named_set("N"))],
                   cons("<=", name("z"),
                        plus(num(1), total([it("a", indexed_set("Out", "n"))],
                                           field(name("a"), "v")))))]
    assert optimum(decls, rows, name("z"), {"N": nodes, "Out": out}) == pytest.approx(best)


# ------------------------------------------------------ fields of tuple elements --

OUT_DATA = [
    {1: [[1, 2, 4], [1, 3, 5]], 2: [[2, 3, 7]]},      # keyed by node
    [[[1, 2, 4], [1, 3, 5]], [[2, 3, 7]]],            # in the order of the nodes
]


def arc_arrays(nodes, out):
    # tuple Arc {u; v; cap}; {int} Nodes = ...; {Arc} Out[Nodes] = ...;
    # {Arc} Out2 = ...; dvar float+ f[Nodes]
    return [typed_set(nodes, kind="typed_set_external"), tuple_type("Arc", "u", "v", "cap"),
            tuple_set(out, "set_of_tuples_array_external", dimensions=[set_dim(nodes)]),
            tuple_set(out + "2"), nonneg("f", set_dim(nodes))]


# the names as written, and names the program writes under identifiers of
# their own (a builtin, a keyword)
@pytest.mark.parametrize("nodes, out, a", [("Nodes", "Out", "a"), ("len", "class", "in")])
@pytest.mark.parametrize("out_data", OUT_DATA)
def test_fields_of_the_elements_of_an_array_of_sets_of_tuples(out_data, nodes, out, a):
    each_node, f_n = it("n", named_set(nodes)), idx("f", "n")
    cap = field(name(a), "cap")
    data = {nodes: [1, 2], out: out_data, out + "2": [[1, 2, 6]]}
    decls = arc_arrays(nodes, out)
    # forall(n in Nodes) f[n] <= sum(a in Out[n]) a.cap: (4 + 5) + 7
    by_sum = forall([each_node], cons("<=", f_n, total([it(a, indexed_set(out, "n"))], cap)))
    assert optimum(decls, [by_sum], total([each_node], f_n), data) == pytest.approx(16)
    # forall(n in Nodes, a in Out[n]) f[n] <= a.cap: min(4, 5) + 7
    by_arc = forall([each_node, it(a, indexed_set(out, "n"))], cons("<=", f_n, cap))
    assert optimum(decls, [by_arc], total([each_node], f_n), data) == pytest.approx(11)
    # forall(n in Nodes, a in Out2) f[n] <= a.cap: 6 + 6
    by_set = forall([each_node, it(a, named_set(out + "2"))], cons("<=", f_n, cap))
    assert optimum(decls, [by_set], total([each_node], f_n), data) == pytest.approx(12)


# ------------------------------------------------------ sets the data must give --

@pytest.mark.parametrize("decl", [
    typed_set("M", kind="typed_set_external", lineno=4),
    typed_set("M", lineno=4),                                    # no elements in the model
    set_decl("M", lineno=4),
    tuple_set("M", lineno=4),
    tuple_set("M", "set_of_tuples", lineno=4),
    tuple_set("M", "set_of_tuples_array_external", dimensions=[range_index(1, 2)], lineno=4),
])
def test_a_set_missing_from_the_data_is_refused(decl):
    # {string} M = ...; maximize z; z <= 1 + sum(m in M) 1: no set, no answer
    row = cons("<=", name("z"), plus(num(1), total([it("m", named_set("M"))], num(1))))
    err = refusal([tuple_type("Arc", "u", "v"), decl, dvar("z")], {"Markets": ["a"]},
                  constraints=[row], objective=name("z"))
    assert str(err) == "Set 'M' declared in .mod but not found in .dat file."
    assert err.lineno == 4
    assert err.__notes__[0].startswith("while writing declaration 1, set")


@pytest.mark.parametrize("decl, data, message", [
    (tuple_set("Arcs"), [[1, 2, 3], [2, 3]],
     "Set 'Arcs' has the element [2, 3], with 2 values, where tuple type 'Arc' has 3 fields "
     "(u, v, cap)."),
    (tuple_set("Arcs", "set_of_tuples"), {"elements": [(1, 2, 3, 4)]},
     "Set 'Arcs' has the element (1, 2, 3, 4), with 4 values, where tuple type 'Arc' has 3 "
     "fields (u, v, cap)."),
    (tuple_set("Arcs"), [[1, 2, 3], 7],
     "Set 'Arcs' has the element 7, which is not a tuple, where tuple type 'Arc' has 3 fields "
     "(u, v, cap)."),
    (tuple_set("Arcs", "set_of_tuples_array_external", dimensions=[range_index(1, 2)]),
     {1: [[1, 2, 3]], 2: [[1, 2]]},
     "Set 'Arcs' at index 2 has the element [1, 2], with 2 values, where tuple type 'Arc' has 3 "
     "fields (u, v, cap)."),
    (typed_set("Arcs", kind="typed_set_external", tuple_type="Arc"), [[1, 2, 3], [4, 5]],
     "Set 'Arcs' has the element [4, 5], with 2 values, where tuple type 'Arc' has 3 fields "
     "(u, v, cap)."),
    # NaN equals nothing: the element could not be found in its set, nor its
    # field used as a number.
    (tuple_set("Arcs"), [[1, 2, 3.5], [2, 3, float("nan")]],
     "Set 'Arcs' has the element [2, 3, nan] whose field 'cap' is NaN, where a number is "
     "expected."),
    (tuple_set("Arcs", "set_of_tuples_array_external", dimensions=[range_index(1, 2)]),
     {1: [[1, 2, 3]], 2: [(float("nan"), 2, 3)]},
     "Set 'Arcs' at index 2 has the element (nan, 2, 3) whose field 'u' is NaN, where a number "
     "is expected."),
    (tuple_set("Arcs"), [(k, k + 1, 5) for k in range(20000)] + [(0, 2, float("nan"))],
     "Set 'Arcs' has the element (0, 2, nan) whose field 'cap' is NaN, where a number is "
     "expected."),
])
def test_tuples_that_do_not_fit_their_type_are_refused(decl, data, message):
    err = refusal([tuple_type("Arc", "u", "v", "cap"), decl], {"Arcs": data})
    assert str(err) == message


@pytest.mark.parametrize("decl, data, message", [
    (typed_set("S", kind="typed_set_external"), [{"a": 1}],
     "Set 'S' has the element {'a': 1}, which cannot be a set element (a dict cannot be "
     "hashed): give numbers, strings, or tuples or lists of them."),
    (set_decl("S"), ["a", [1, {2}]],
     "Set 'S' has the element (1, {2}), which cannot be a set element (a set cannot be "
     "hashed): give numbers, strings, or tuples or lists of them."),
    (tuple_set("S", "set_of_tuples_array_external", dimensions=[range_index(1, 1)]),
     {1: [[1, {}]]},
     "Set 'S' at index 1 has the element (1, {}), which cannot be a set element (a dict cannot "
     "be hashed): give numbers, strings, or tuples or lists of them."),
])
def test_elements_that_cannot_be_keys_are_refused(decl, data, message):
    err = refusal([decl], {"S": data}, TypeError)
    assert str(err) == message


@pytest.mark.parametrize("key, message", [
    ("w", "Field 'w' of a (an element of set 'Arcs') is not a field of tuple type 'Arc', whose "
          "fields are u, v."),
    ("vv", "Field 'vv' of a (an element of set 'Arcs') is not a field of tuple type 'Arc', whose "
           "fields are u, v. Did you mean 'v'?"),
])
def test_a_field_the_tuple_type_lacks_is_refused(key, message):
    # tuple Arc {u; v}; {Arc} Arcs = ...; maximize z; z <= sum(a in Arcs) a.<key>
    row = cons("<=", name("z"), total([it("a", named_set("Arcs"))], field(name("a"), key)))
    err = refusal([ARC, tuple_set("Arcs"), dvar("z")], {"Arcs": [[1, 2]]}, ValueError,
                  constraints=[row], objective=name("z"))
    assert str(err) == message
    assert err.__notes__ == ["while writing constraint 0"]
