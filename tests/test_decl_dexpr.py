"""Decision expressions (dexpr): written after the other declarations, read
by every reader of a name as a holder of decision variables, and solved to
known optima."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from decl_support import decl_lines, generator, iters
from nodes import (binop, cons, dexpr, dexpr_indexed, dvar, forall, idx, it, name, named_range,
                   named_set, num, range_dim, set_dim, total, tree)


def between(n, lb, ub):
    """dvar float n in lb..ub"""
    return dvar(n, lower_bound=num(lb), upper_bound=num(ub))


RANGE_I = {"type": "range_declaration_inline", "name": "I", "start": num(1), "end": num(3)}


# ------------------------------------------------------------------ text --

def test_written_after_every_other_declaration_in_model_order():
    decls = [dexpr("tot", binop("+", name("x"), name("twice"))),
             dexpr("twice", binop("*", num(2), name("x"))),
             dvar("x", "float+")]
    with pytest.raises(ValueError) as e:
        decl_lines(decls)
    assert str(e.value) == ("Decision expression 'tot' reads the decision expression 'twice', "
                            "which is declared after it")
    decls = [decls[1], decls[0], decls[2]]
    assert decl_lines(decls) == ["x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)",
                                 "twice = (2 * x)",
                                 "tot = (x + twice)"]


def test_indexed_is_a_mapping_filled_over_its_dimensions():
    decls = [RANGE_I, {"type": "set_declaration", "name": "S", "value": ["a", "b"]},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+",
              "dimensions": [range_dim("I"), set_dim("S")]},
             dexpr_indexed("e", [range_dim("I"), set_dim("S")], iters("i", "s"),
                           binop("+", idx("x", "i", "s"), num(1))),
             dexpr_indexed("f", [range_dim("I")], iters("i"),
                           binop("*", num(2), idx("e", "i", {"type": "string_literal",
                                                             "value": "a"})))]
    lines = decl_lines(decls[:4], {"S": ["a", "b"]})
    assert lines[-5:] == [
        "e = _VarTable()",
        "e.name = 'e'",
        "import itertools  # needed for multi-index forall",
        "for i, s in itertools.product(range(1, I + 1), S):",
        "    e[i, s] = (x[(i, s)] + 1)",
    ]
    assert decl_lines(decls, {"S": ["a", "b"]})[-4:] == [
        "f = _VarTable()", "f.name = 'f'", "for i in range(1, I + 1):",
        "    f[i] = (2 * e[(i, 'a')])"]


@pytest.mark.parametrize("decl, message", [
    ({"type": "dexpr", "name": "tot"},
     "Decision expression 'tot' has no 'expression': nothing defines its value"),
    ({"type": "dexpr", "name": "tot", "expression": None},
     "Decision expression 'tot' has no 'expression': nothing defines its value"),
    ({"type": "dexpr_indexed", "name": "tot", "dimensions": [range_dim("I")],
      "iterators": [{"iterator": "i"}]},
     "Decision expression 'tot' has no 'expression': nothing defines its value"),
    (dexpr("tot", binop("+", name("tot"), num(1))),
     "Decision expression 'tot' is defined in terms of itself"),
    (dexpr_indexed("e", [range_dim("I")], iters(), num(1)),
     "Decision expression 'e' has 1 dimension but 0 index names; name the index of each "
     "dimension, as in e[i in I]"),
    (dexpr_indexed("e", [range_dim("I")], iters("i", "j"), num(1)),
     "Decision expression 'e' has 1 dimension but 2 index names; name the index of each "
     "dimension, as in e[i in I]"),
    (dexpr_indexed("e", [], iters(), num(1)), "Decision expression 'e' has no dimensions."),
])
def test_refusals(decl, message):
    with pytest.raises(ValueError) as e:
        decl_lines([RANGE_I, decl])
    assert str(e.value) == message


def test_every_reader_of_a_name_reads_it_as_holding_decision_variables():
    decls = [RANGE_I, {"type": "dvar_indexed", "name": "x", "var_type": "float+",
                       "dimensions": [range_dim("I")]},
             dexpr("tot", total([it("i", named_range("I"))], idx("x", "i"))),
             dexpr_indexed("e", [range_dim("I")], iters("i"), idx("x", "i"))]
    g = generator(decls)
    g._generate_declarations(decls)
    assert g._traverse_expression(idx("e", "k"), {"k": "k"}) == "e[k]"
    assert g._expr_depends_on_decision_var(name("tot")) is True
    assert g._expr_depends_on_decision_var(idx("e", "k")) is True
    with pytest.raises(ValueError) as e:
        g._emit_index_condition(binop(">=", name("tot"), num(1)), {})
    assert str(e.value) == "Index constraint may not reference decision variables (it reads 'tot')."
    with pytest.raises(ValueError) as e:
        g._traverse_expression({"type": "conditional", "condition": binop(">=", name("tot"), num(1)),
                                "then": num(1), "else": num(0)}, {})
    assert str(e.value) == ("The condition of a conditional expression reads the decision "
                            "expression 'tot'; it must be a plain value, known before the model "
                            "is solved")
    with pytest.raises(ValueError) as e:
        g._traverse_expression(idx("e", "k", "k"), {"k": "k"})
    assert str(e.value) == ("Decision expression 'e' is indexed by 2 indexes but declared with 1 "
                            "dimension")
    with pytest.raises(ValueError) as e:
        g._traverse_expression(idx("tot", "k"), {"k": "k"})
    assert str(e.value) == ("Decision expression 'tot' is indexed by 1 indexes but declared with 0 "
                            "dimensions")


# ---------------------------------------------------------------- bounds --

@pytest.mark.parametrize("decl, node, bounds", [
    # the bounds of its expression, never those of a declared type
    (dexpr("tot", binop("+", name("x"), name("y"))), name("tot"), (3.0, 12.0)),
    (dexpr("tot", binop("-", name("x"), num(10)), var_type="float+"), name("tot"), (-9.0, -5.0)),
    (dexpr("tot", binop("*", name("x"), name("y")), var_type="boolean"), name("tot"),
     (None, None)),
    # its own index names stand for any of their values
    (dexpr_indexed("e", [range_dim("I")], iters("i"),
                   binop("+", idx("b", "i"), binop("*", num(2), name("x")))),
     idx("e", "i"), (2.0, 11.0)),
    (dexpr_indexed("e", [range_dim("I")], iters("x"), binop("+", name("x"), num(1))),
     idx("e", "k"), (None, None)),
])
def test_bounds_come_from_the_defining_expression(decl, node, bounds):
    decls = [RANGE_I, between("x", 1, 5), between("y", 2, 7),
             {"type": "dvar_indexed", "name": "b", "var_type": "boolean",
              "dimensions": [range_dim("I")]}, decl]
    g = generator(decls)
    # (declared bounds of the scalars, as the harvest would find them)
    g._collect_variable_bounds([cons(">=", name("x"), num(1)), cons("<=", name("x"), num(5)),
                                cons(">=", name("y"), num(2)), cons("<=", name("y"), num(7))])
    assert g._linear_bounds_safe(node) == bounds
    assert g._var_bounds_safe(node) == (None, None)


def test_bounds_of_an_expression_that_reads_itself_are_open():
    g = generator([dexpr("a", binop("+", name("a"), num(1)))])
    g._collect_variable_bounds([])
    assert g._linear_bounds_safe(name("a")) == (None, None)


def test_harvested_bound_tightens_the_derived_one():
    decls = [between("x", 1, 5), between("y", 2, 7),
             dexpr("tot", binop("+", name("x"), name("y")))]
    g = generator(decls)
    g._collect_variable_bounds([cons(">=", name("x"), num(1)), cons("<=", name("x"), num(5)),
                                cons(">=", name("y"), num(2)), cons("<=", name("y"), num(7)),
                                cons("<=", name("tot"), num(9))])
    assert g._linear_bounds_safe(name("tot")) == (3.0, 9.0)


# ---------------------------------------------------------------- solved --

@pytest.mark.parametrize("sense, optimum", [("minimize", 3.0), ("maximize", 12.0)])
def test_scalar_dexpr_as_the_objective(run, sense, optimum):
    # dvar float x in 1..5; dvar float y in 2..7; dexpr float tot = x + y; minimize tot;
    t = tree([between("x", 1, 5), between("y", 2, 7),
              dexpr("tot", binop("+", name("x"), name("y")))],
             objective=name("tot"), sense=sense)
    out = run(GurobiCodeGenerator(t).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


def test_indexed_dexpr_in_a_forall_and_the_objective(run):
    # dexpr float e[i in I] = c[i] * x[i] + (x[i] >= 2);
    # minimize sum(i in I) e[i]; forall(i in I) e[i] >= 4;   c = [1, 2, 4]
    # By hand, per i: c = 1 needs x >= 3 (e = 4); c = 2 needs x >= 2 (e = 5,
    # since x < 2 gives 2x < 4); c = 4 takes x = 1 (e = 4). Optimum 13.
    decls = [RANGE_I,
             {"type": "parameter_external_indexed", "name": "c",
              "dimensions": [range_dim("I")]},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+",
              "dimensions": [range_dim("I")]},
             dexpr_indexed("e", [range_dim("I")], iters("i"),
                           binop("+", binop("*", idx("c", "i"), idx("x", "i")),
                                 binop(">=", idx("x", "i"), num(2))))]
    t = tree(decls, [forall([it("i", named_range("I"))], cons(">=", idx("e", "i"), num(4)))],
             total([it("i", named_range("I"))], idx("e", "i")))
    out = run(GurobiCodeGenerator(t, {"c": [1, 2, 4]}).generate_code())
    assert out["objective_value"] == pytest.approx(13.0)
    assert [out["solution"][f"x[{i}]"] for i in (1, 2, 3)] == pytest.approx([3.0, 2.0, 1.0])


def test_dexpr_over_a_set_read_by_another_dexpr(run):
    # {string} S = ...; float w[S] = ...; dvar float+ q[1..2][S];
    # dexpr float load[i in 1..2][s in S] = w[s] * q[i][s];
    # dexpr float tot = sum(i in 1..2, s in S) load[i][s];
    # minimize tot; forall(i in 1..2) sum(s in S) load[i][s] >= need[i];
    # Each row is met by its cheapest s (w = 3 for "b"): 3 * (4 + 5) / 3 = 9.
    i12 = {"type": "range_index", "start": num(1), "end": num(2)}
    decls = [{"type": "set_declaration", "name": "S"},
             {"type": "parameter_external_indexed", "name": "w", "dimensions": [set_dim("S")]},
             {"type": "parameter_external_indexed", "name": "need",
              "dimensions": [i12]},
             {"type": "dvar_indexed", "name": "q", "var_type": "float+",
              "dimensions": [i12, set_dim("S")]},
             dexpr_indexed("load", [i12, set_dim("S")], iters("i", "s"),
                           binop("*", idx("w", "s"), idx("q", "i", "s"))),
             dexpr("tot", total([{"iterator": "i", "range": {"type": "range_specifier",
                                                             "start": num(1), "end": num(2)}},
                                 {"iterator": "s", "range": {"type": "named_set", "name": "S"}}],
                                idx("load", "i", "s")))]
    rows = forall([{"iterator": "i", "range": {"type": "range_specifier", "start": num(1),
                                               "end": num(2)}}],
                  cons(">=", total([{"iterator": "s", "range": {"type": "named_set", "name": "S"}}],
                                  idx("load", "i", "s")), idx("need", "i")))
    t = tree(decls, [rows], name("tot"))
    data = {"S": ["a", "b"], "w": {"a": 5, "b": 3}, "need": [4, 5]}
    out = run(GurobiCodeGenerator(t, data).generate_code())
    assert out["objective_value"] == pytest.approx(9.0)


BOXED = [cons(">=", name("x"), num(0)), cons("<=", name("x"), num(10)),
         cons(">=", name("y"), num(0)), cons("<=", name("y"), num(10))]


@pytest.mark.parametrize("objective, rows, optimum, form", [
    # minimize tot - 6 * (tot >= 5): best at tot = 5, 5 - 6 = -1. The
    # objective comes before the bounds are harvested: indicator rows.
    (binop("-", name("tot"), binop("*", num(6), binop(">=", name("tot"), num(5)))), [], -1.0,
     "with indicator constraints"),
    # minimize tot; (tot >= 5) + (x >= 2) >= 1: x = 2, y = 0 gives 2. The
    # sides are continuous: an M from tot's bounds 0..20 (those of x + y)
    # would let the margin EPS be lost, so indicator rows again.
    (name("tot"), [cons(">=", binop("+", binop(">=", name("tot"), num(5)),
                                   binop(">=", name("x"), num(2))), num(1))], 2.0,
     "with indicator constraints"),
])
def test_dexpr_in_a_comparison_used_as_a_number(run, objective, rows, optimum, form):
    # dvar float x in 0..10; dvar float y in 0..10; dexpr float tot = x + y;
    # Read as data, the comparison would be a plain Python comparison of
    # solver objects; it is reified like a comparison of variables.
    t = tree([between("x", 0, 10), between("y", 0, 10),
              dexpr("tot", binop("+", name("x"), name("y")))],
             BOXED + rows, objective)
    code = GurobiCodeGenerator(t).generate_code()
    assert any(line.startswith("# Reify (tot >= 5) -> ") and form in line
               for line in code.splitlines())
    assert run(code)["objective_value"] == pytest.approx(optimum, abs=1e-4)


def test_dexpr_over_a_set_of_tuples_reads_fields_of_its_index(run):
    # tuple Arc {int src; int dst; int cap;} {Arc} Arcs = ...; dvar float+ x[Arcs];
    # dexpr float value[a in Arcs] = a.cap * x[a];
    # maximize sum(a in Arcs) value[a]; forall(a in Arcs) x[a] <= 1;   4 + 7 + 2 = 13
    arc_type = {"type": "tuple_type", "name": "Arc",
                "fields": [{"name": f, "type": "int"} for f in ("src", "dst", "cap")]}
    decls = [arc_type, {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+",
              "dimensions": [set_dim("Arcs")]},
             dexpr_indexed("value", [set_dim("Arcs")], iters("a"),
                           binop("*", {"type": "field_access", "base": name("a"), "field": "cap"},
                                 idx("x", "a")))]
    arcs = [it("a", named_set("Arcs"))]
    t = tree(decls, [forall(arcs, cons("<=", idx("x", "a"), num(1)))],
             total(arcs, idx("value", "a")), "maximize")
    out = run(GurobiCodeGenerator(t, {"Arcs": [[1, 2, 4], [2, 3, 7], [1, 3, 2]]}).generate_code())
    assert out["objective_value"] == pytest.approx(13.0)
