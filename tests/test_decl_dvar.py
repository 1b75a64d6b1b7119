"""Decision variables: scalar variables, variable arrays, their index sets and
their bounds; every form is also solved under gurobipy."""

import pytest

from decl_support import VAR_TABLE_CLASS, Model, decl_lines, generator, iters, var_table
from nodes import binop, dvar, dvar_over, idx, name, num, range_dim, range_index, set_dim

N3 = {"type": "parameter_inline", "name": "n", "value": 3}
DAYS = {"type": "range_declaration_inline", "name": "Days", "start": num(1), "end": name("n")}


@pytest.mark.parametrize("var_type, line", [
    ("boolean", "x = model.addVar(vtype=GRB.BINARY, name='x')"),
    ("int+", "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=0)"),
    ("int", "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)"),
    ("float+", "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)"),
    ("float", "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=-GRB.INFINITY)"),
])
def test_scalar_lines(var_type, line):
    g = generator([])
    g._decl_dvar(dvar("x", var_type))
    assert g.gurobi_code_lines == [line]
    assert g.gurobi_var_map == {"x": "x"}


@pytest.mark.parametrize("var_type, bounds, line", [
    ("float", {"upper_bound": num(4)},
     "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=-GRB.INFINITY, ub=4)"),
    ("int+", {"lower_bound": num(2), "upper_bound": name("n")},
     "x = model.addVar(vtype=GRB.INTEGER, name='x', lb=2, ub=n)"),
    ("boolean", {"upper_bound": num(0)}, "x = model.addVar(vtype=GRB.BINARY, name='x', ub=0)"),
])
def test_scalar_keeps_its_bounds(var_type, bounds, line):
    assert decl_lines([N3, dvar("x", var_type, **bounds)])[1] == line


def test_scalar_bounds_hold_in_the_solved_model(run):
    decls = [N3, dvar("x", "int+", lower_bound=num(2), upper_bound=name("n")),
             dvar("y", "float", upper_bound=num(-1.5))]
    out = run(Model(decls, objective="x + y", sense="GRB.MAXIMIZE").generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"x": 3.0, "y": -1.5}
    out = run(Model(decls, objective="x").generate_code())
    assert out["solution"]["x"] == 2.0


@pytest.mark.parametrize("decl, line", [
    (dvar_over("x", range_index(1, 10), var_type="float+"),
     "x = model.addVars(range(1, 10 + 1), vtype=GRB.CONTINUOUS, name='x', lb=0)"),
    (dvar_over("y", range_dim("Days"), var_type="int"),
     "y = model.addVars(range(1, Days + 1), vtype=GRB.INTEGER, name='y', lb=-GRB.INFINITY)"),
    (dvar_over("y", range_dim("Days", start=num(0)), var_type="int"),
     "y = model.addVars(range(0, Days + 1), vtype=GRB.INTEGER, name='y', lb=-GRB.INFINITY)"),
    (dvar_over("b", range_index(1, 2), range_index(1, 2), var_type="boolean",
         upper_bound=num(0)),
     "b = model.addVars(itertools.product(range(1, 2 + 1), range(1, 2 + 1)), vtype=GRB.BINARY, "
     "name='b')"),
    (dvar_over("z", range_index(1, 3), var_type="int+", upper_bound=num(7)),
     "z = model.addVars(range(1, 3 + 1), vtype=GRB.INTEGER, name='z', lb=0, ub=7)"),
    (dvar_over("z", range_index(1, 3), var_type="float", lower_bound=name("n")),
     "z = model.addVars(range(1, 3 + 1), vtype=GRB.CONTINUOUS, name='z', lb=n)"),
])
def test_array_lines(decl, line):
    assert decl_lines([N3, DAYS, decl])[2:] == VAR_TABLE_CLASS + [line, var_table(decl["name"])]


def test_array_over_sets_writes_each_set_once(monkeypatch):
    import zemlo.mipwright as mw

    calls = []
    real = mw.TupleSetHelper

    class Helper:
        @staticmethod
        def get_tuple_set(n, ast, data):
            calls.append(n)
            return real.get_tuple_set(n, ast, data)

    monkeypatch.setattr(mw, "TupleSetHelper", Helper)
    decls = [dvar_over("z", range_dim("Days"), set_dim("S"), var_type="float",
                 lower_bound=name("lo"), upper_bound=num(100)),
             dvar_over("b", set_dim("S"), set_dim("T"), var_type="boolean")]
    lines = decl_lines([N3, DAYS] + decls, {"S": [[1, 2], [3, 4]], "T": ["a"]})
    assert lines[2:] == [
        "S = [(1, 2), (3, 4)]",
        *VAR_TABLE_CLASS,
        "z = model.addVars(itertools.product(range(1, Days + 1), S), vtype=GRB.CONTINUOUS, "
        "name='z', lb=lo, ub=100)",
        var_table("z"),
        "T = ['a']",
        "b = model.addVars(itertools.product(S, T), vtype=GRB.BINARY, name='b')",
        var_table("b"),
    ]
    assert calls == ["S", "S", "T"]


def test_emitted_sets_are_remembered_across_calls():
    g = generator([], {"S": [1, 2]})
    decl = dvar_over("x", set_dim("S"), range_index(1, 2), var_type="float")
    g._decl_dvar_indexed(decl)
    g._decl_dvar_indexed(decl)
    assert g.gurobi_code_lines.count("S = [1, 2]") == 1
    assert g._emitted_tuple_sets == {"S"}


def test_named_range_dimension_over_a_declared_set_iterates_the_set():
    decls = [{"type": "set_declaration", "name": "S"},
             dvar_over("x", range_dim("S"), range_index(1, 2), var_type="float+")]
    assert decl_lines(decls, {"S": ["a", "b"]}) == [
        "S = ['a', 'b']",
        *VAR_TABLE_CLASS,
        "x = model.addVars(itertools.product(S, range(1, 2 + 1)), vtype=GRB.CONTINUOUS, "
        "name='x', lb=0)",
        var_table("x"),
    ]


def test_empty_dimensions_are_refused():
    g = generator([])
    with pytest.raises(ValueError, match="'x' has no dimensions"):
        g._decl_dvar_indexed(dvar_over("x", var_type="float"))
    assert g.gurobi_code_lines == []


def test_unsupported_dimension_keeps_earlier_set_line():
    g = generator([], {"S": [1]})
    with pytest.raises(ValueError) as err:
        g._decl_dvar_indexed(dvar_over("x", set_dim("S"), {"type": "weird"}, var_type="float"))
    assert str(err.value) == "Unsupported dimension type in declaration for x: weird"
    assert g.gurobi_code_lines == ["S = [1]"]


@pytest.mark.parametrize("decl, missing", [
    ({"type": "dvar", "var_type": "int"}, "name"),
    (dvar_over("x", {"type": "range_index", "start": num(1)}, var_type="int"), "end"),
])
def test_missing_keys(decl, missing):
    with pytest.raises(KeyError, match=missing):
        decl_lines([decl])


@pytest.mark.parametrize("decl", [{"type": "dvar", "name": "x"},
                                  dvar_over("x", range_index(1, 3), var_type=None),
                                  dvar_over("x", set_dim("S"), var_type=None)])
def test_missing_type_is_refused_as_an_unknown_one(decl):
    decl = {k: v for k, v in decl.items() if k != "var_type"}
    with pytest.raises(ValueError) as err:
        decl_lines([decl])
    assert str(err.value) == ("Unknown variable type None of decision variable 'x': "
                              "expected boolean, int, int+, float or float+")


# ------------------------------------------------------------------ bounds --

def bound_args(decl):
    # (the set and the range that arrays below are declared over)
    return generator([decl, {"type": "typed_set", "name": "S", "value": ["a"]}, DAYS, N3]
                     )._decl_dvar_bound_args(decl)


@pytest.mark.parametrize("decl, text", [
    (dvar_over("x", range_index(1, 3), var_type="float"), ""),
    (dvar_over("x", range_index(1, 3), var_type="float", upper_bound=num(2)), ", ub=2"),
    (dvar_over("x", range_index(1, 3), var_type="float", lower_bound=name("lo"), upper_bound=num(2)),
     ", lb=lo, ub=2"),
    # one-dimensional array bounded by an array at its own index: the array whole
    (dvar_over("x", range_index(1, 3), var_type="float", iterators=iters("i"),
         upper_bound=idx("cap", "i")), ", ub=cap"),
    # the same on a node that holds only what the bound arguments read
    ({"iterators": iters("i"), "lower_bound": idx("cap", "i"), "upper_bound": num(5)},
     ", lb=cap, ub=5"),
    # a bound that varies per element otherwise: one bound per key
    (dvar_over("x", range_index(1, 3), var_type="float", iterators=iters("i"),
         upper_bound=binop("*", num(2), name("i"))),
     ", ub={i: (2 * i) for i in range(1, 3 + 1)}"),
    (dvar_over("x", set_dim("S"), range_dim("Days"), var_type="float", iterators=iters("s", "d"),
         lower_bound=name("d")),
     ", lb={(s, d): d for s, d in itertools.product(S, range(1, Days + 1))}"),
    # an array indexed by other than the array's own index name
    (dvar_over("x", range_index(1, 3), var_type="float", iterators=iters("i"),
         upper_bound={"type": "indexed_name", "name": "cap",
                      "dimensions": [binop("+", name("i"), num(1))]}),
     ", ub={i: cap[(((i + 1)) - 1)] for i in range(1, 3 + 1)}"),
    # a bound that does not mention the index names stays one value
    (dvar_over("x", range_index(1, 3), var_type="float", iterators=iters("i"),
         upper_bound=binop("+", name("n"), num(1))), ", ub=(n + 1)"),
])
def test_bound_arguments(decl, text):
    assert bound_args(decl) == text


def test_bound_indexed_by_a_name_that_names_nothing_is_refused():
    # j is no index name of x, nor declared: the program could not read it
    decl = dvar_over("x", range_index(1, 3), var_type="float", iterators=iters("i"),
                     upper_bound=idx("cap", "j"))
    with pytest.raises(ValueError, match=r"^Undeclared variable or unhandled context: j$"):
        bound_args(decl)


def test_bound_with_index_names_not_matching_dimensions_is_refused():
    decl = dvar_over("x", range_index(1, 3), range_index(1, 3), var_type="float",
               iterators=iters("i"), upper_bound=name("i"))
    with pytest.raises(ValueError, match="index names that do not match its dimensions"):
        bound_args(decl)


def test_per_element_bounds_in_the_solved_model(run):
    # x[i in 1..3] <= 2*i, y[i in 1..2][j in 1..2] >= i + j, z[s in S] <= cap[s]
    decls = [
        dvar_over("x", range_index(1, 3), var_type="float+", iterators=iters("i"),
            upper_bound=binop("*", num(2), name("i"))),
        dvar_over("y", range_index(1, 2), range_index(1, 2), var_type="int",
            iterators=iters("i", "j"), lower_bound=binop("+", name("i"), name("j"))),
        {"type": "parameter_external", "name": "cap"},
        {"type": "set_declaration", "name": "S"},
        dvar_over("z", set_dim("S"), var_type="float+", iterators=iters("s"),
                  upper_bound=idx("cap", "s")),
    ]
    data = {"S": ["a", "b"], "cap": [1.5, 4]}
    g = Model(decls, data, objective="x.sum() - y.sum() + z.sum()", sense="GRB.MAXIMIZE")
    out = run(g.generate_code())
    assert out["status"] == "OPTIMAL"
    sol = out["solution"]
    assert [sol[f"x[{i}]"] for i in (1, 2, 3)] == [2.0, 4.0, 6.0]
    assert {k: v for k, v in sol.items() if k.startswith("y")} == {
        "y[1,1]": 2.0, "y[1,2]": 3.0, "y[2,1]": 3.0, "y[2,2]": 4.0}
    assert (sol["z[a]"], sol["z[b]"]) == (1.5, 4.0)
    assert out["objective_value"] == 12.0 - 12.0 + 5.5


def test_every_array_form_runs(run):
    # Days = 1..n with n = 3; S a set of pairs, T a typed set
    decls = [N3, DAYS,
             {"type": "set_declaration", "name": "P"},
             {"type": "typed_set", "name": "T", "value": ["u", "v"]},
             dvar_over("a", range_dim("Days"), var_type="int+", upper_bound=num(2)),
             dvar_over("b", set_dim("P"), set_dim("T"), var_type="boolean"),
             dvar_over("c", range_index(0, binop("-", name("n"), num(1))), set_dim("P"),
                       var_type="float", lower_bound=num(-1), upper_bound=num(1)),
             dvar_over("d", set_dim("T"), var_type="boolean"),
             dvar("e", "int", lower_bound=num(-4), upper_bound=num(4)),
             dvar_over("f", range_dim("T"), var_type="int+", upper_bound=num(1))]
    data = {"P": [[1, 2], [2, 1]]}
    rows = ["model.addConstr(b[(1, 2), 'u'] + b[(2, 1), 'v'] <= 1, name='r')"]
    objective = "a.sum() + b.sum() + c.sum() + d.sum() + e + f.sum()"
    out = run(Model(decls, data, objective=objective, sense="GRB.MAXIMIZE", rows=rows)
              .generate_code())
    assert out["status"] == "OPTIMAL"
    # a: 3 x 2, b: 4 pairs minus one, c: 6 x 1, d: 2, e: 4, f: 2 x 1
    assert out["objective_value"] == 6 + 3 + 6 + 2 + 4 + 2
    assert len(out["solution"]) == 3 + 4 + 6 + 2 + 1 + 2
    assert (out["solution"]["f[u]"], out["solution"]["f[v]"]) == (1.0, 1.0)


def test_every_scalar_form_runs(run):
    decls = [dvar("a", "boolean"), dvar("b", "int"), dvar("c", "int+"), dvar("d", "float"),
             dvar("e", "float+")]
    rows = ["model.addConstr(b >= -3, name='r1')", "model.addConstr(d >= -1.5, name='r2')"]
    out = run(Model(decls, objective="a + b + c + d + e", rows=rows).generate_code())
    assert out["status"] == "OPTIMAL"
    # b and d reach below zero
    assert out["solution"] == {"a": 0.0, "b": -3.0, "c": 0.0, "d": -1.5, "e": 0.0}


def test_direct_array_with_a_bound_per_element_runs(run):
    # x[s in S] >= cost[s] - 1, where cost is keyed by the set's elements
    decls = [{"type": "set_declaration", "name": "S"},
             {"type": "parameter_inline_indexed", "name": "cost", "dimensions": [set_dim("S")],
              "value": [3, 4.5]},
             dvar_over("x", set_dim("S"), var_type="float", iterators=iters("s"),
                 lower_bound=binop("-", idx("cost", "s"), num(1)))]
    data = {"S": ["p", "q"]}
    g = Model(decls, data, objective="x.sum()")
    code = g.generate_code()
    assert ("x = model.addVars(S, vtype=GRB.CONTINUOUS, name='x', "
            "lb={s: ((cost[s] if isinstance(cost, dict) else cost[S_index[s]]) - 1) "
            "for s in S})") in code.splitlines()
    out = run(code)
    assert out["solution"] == {"x[p]": 2.0, "x[q]": 3.5}


def test_array_bounds_per_element_of_two_dimensions(run):
    # z[d in Days][s in S] in cap[d]..ub[d][s]: each element gets its own bounds,
    # where passing the array cap whole would not fit the index set
    decls = [
        {"type": "parameter_inline", "name": "n", "value": 2}, DAYS,
        {"type": "set_declaration", "name": "S"},
        {"type": "parameter_external", "name": "cap", "dimensions": [range_dim("Days")]},
        {"type": "parameter_external", "name": "ub",
         "dimensions": [range_dim("Days"), set_dim("S")]},
        dvar_over("z", range_dim("Days"), set_dim("S"), var_type="float", iterators=iters("d", "s"),
            lower_bound=idx("cap", "d"), upper_bound=idx("ub", "d", "s")),
    ]
    data = {"S": ["a", "b"], "cap": [1, 2],
            "ub": {(1, "a"): 5, (1, "b"): 6, (2, "a"): 7, (2, "b"): 8}}
    line = decl_lines(decls, data)[-2]
    assert line.startswith("z = model.addVars(itertools.product(range(1, Days + 1), S), "
                           "vtype=GRB.CONTINUOUS, name='z', lb={(d, s): ")
    low = run(Model(decls, data, objective="z.sum()").generate_code())
    assert low["solution"] == {"z[1,a]": 1.0, "z[1,b]": 1.0, "z[2,a]": 2.0, "z[2,b]": 2.0}
    high = run(Model(decls, data, objective="z.sum()", sense="GRB.MAXIMIZE").generate_code())
    assert high["objective_value"] == 26.0


def test_whole_array_bound_from_a_parameter_over_a_set(run):
    # cost is keyed by the set's plain elements, so it fits x's keys as it is
    decls = [{"type": "set_declaration", "name": "S"},
             {"type": "parameter_inline_indexed", "name": "cost", "dimensions": [set_dim("S")],
              "value": [3, 4.5]},
             dvar_over("x", set_dim("S"), var_type="float+", iterators=iters("s"),
                 upper_bound=idx("cost", "s"))]
    data = {"S": ["p", "q"]}
    assert decl_lines(decls, data)[-2:] == [
        "x = model.addVars(S, vtype=GRB.CONTINUOUS, name='x', lb=0, ub=cost)", var_table("x")]
    out = run(Model(decls, data, objective="x.sum()", sense="GRB.MAXIMIZE").generate_code())
    assert out["solution"] == {"x[p]": 3.0, "x[q]": 4.5}


CAP_1_TO_3 = {"type": "parameter_external", "name": "cap", "dimensions": [range_index(1, 3)]}


@pytest.mark.parametrize("x_dim, line", [
    # same index set as cap: cap is passed whole
    (range_index(1, 3),
     "x = model.addVars(range(1, 3 + 1), vtype=GRB.CONTINUOUS, name='x', lb=cap)"),
    # fewer elements than cap: each element reads its own entry
    (range_index(1, 2),
     "x = model.addVars(range(1, 2 + 1), vtype=GRB.CONTINUOUS, name='x', "
     "lb={i: cap[((i) - 1)] for i in range(1, 2 + 1)})"),
])
def test_whole_array_bound_only_over_the_same_index_set(run, x_dim, line):
    decls = [CAP_1_TO_3, dvar_over("x", x_dim, var_type="float", iterators=iters("i"),
                             lower_bound=idx("cap", "i"))]
    data = {"cap": [5, 6, 7]}
    assert decl_lines(decls, data)[-2:] == [line, var_table("x")]
    out = run(Model(decls, data, objective="x.sum()").generate_code())
    assert out["status"] == "OPTIMAL"
    assert list(out["solution"].values()) == [5.0, 6.0, 7.0][:len(out["solution"])]


def test_set_written_by_its_declaration_is_written_again_by_a_product_array():
    # the array's own line for the set rebinds it to the helper's elements
    decls = [{"type": "set_declaration", "name": "Nodes"},
             dvar_over("f", set_dim("Nodes"), set_dim("Nodes"), var_type="float+"),
             dvar_over("g", set_dim("Nodes"), var_type="float+")]
    assert decl_lines(decls, {"Nodes": [1, 2, 3, 4]}) == [
        "Nodes = [1, 2, 3, 4]",
        "Nodes = [1, 2, 3, 4]",
        *VAR_TABLE_CLASS,
        "f = model.addVars(itertools.product(Nodes, Nodes), vtype=GRB.CONTINUOUS, name='f', "
        "lb=0)",
        var_table("f"),
        "g = model.addVars(Nodes, vtype=GRB.CONTINUOUS, name='g', lb=0)",
        var_table("g"),
    ]


@pytest.mark.parametrize("cap_dim, x_dim, whole", [
    (range_dim("Days"), range_dim("Days", start=num(1)), True),
    (range_dim("Days"), range_index(1, "n"), True),
    (set_dim("S"), set_dim("S"), True),
    (range_dim("Days"), range_index(2, "n"), False),
    (set_dim("S"), range_dim("Days"), False),
    # an index set that cannot be pinned down keeps the array whole
    ({"type": "odd"}, range_index(1, "n"), True),
])
def test_whole_array_bound_compares_declared_index_sets(cap_dim, x_dim, whole):
    decls = [N3, DAYS, {"type": "typed_set", "name": "S", "value": ["a"]},
             {"type": "parameter_external", "name": "cap", "dimensions": [cap_dim]},
             dvar_over("x", x_dim, var_type="float", iterators=iters("i"),
                       upper_bound=idx("cap", "i"))]
    text = generator(decls)._decl_dvar_bound_args(decls[-1])
    assert (text == ", ub=cap") is whole
    assert whole or text.startswith(", ub={i: ")


@pytest.mark.parametrize("var_type, hint", [
    ("flaot", " Did you mean 'float'?"),
    ("Float", " Did you mean 'float'?"),
    ("in+", " Did you mean 'int+'?"),
    # words of other tools are no types of this one
    ("integer", " Did you mean 'int'?"),
    ("binary", " Did you mean 'boolean'?"),
    ("continuous", " Did you mean 'float'?"),
    ("string", ""),
])
@pytest.mark.parametrize("form", [
    lambda t: dvar("x", t),
    lambda t: dvar_over("x", range_index(1, 3), var_type=t),
    lambda t: dvar_over("x", set_dim("S"), var_type=t),
    lambda t: dvar_over("x", set_dim("S"), range_index(1, 3), var_type=t),
], ids=["scalar", "array", "direct array", "array of two dimensions"])
def test_an_unknown_var_type_is_refused_naming_the_variable(form, var_type, hint):
    g = generator([{"type": "set_declaration", "name": "S"}, form(var_type)], {"S": [1, 2]})
    with pytest.raises(ValueError) as err:
        g.generate_code()
    assert str(err.value) == (f"Unknown variable type '{var_type}' of decision variable 'x': "
                              "expected boolean, int, int+, float or float+" + (hint and "." + hint))
