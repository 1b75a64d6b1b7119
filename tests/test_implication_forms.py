"""The lines an implication writes: which form it takes for each shape of its
sides, the exact text of each form, row names under labels and loops, the
shared numbering of auxiliary binaries, and the errors of unsupported sides."""

import pytest

from harness import generator, new_lines
from nodes import binop, cmp, cons, dvar, idx, implication, lit, name, num, par, param

IND = "model.addGenConstrIndicator("


DECLS = [dvar("b", "boolean"), dvar("x", "float"), dvar("y", "float"), dvar("z", "float"),
         dvar("k", "int"), param("p", 1),
         {"type": "dvar_indexed", "name": "prod", "var_type": "float+",
          "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}]


def make(decls=DECLS, ubs=None):
    return generator(decls, ubs=ubs)


def write(node, prefix="c3", scope=None, g=None):
    g = make() if g is None else g
    return new_lines(g, g._constraint_implication_constraint, node, prefix,
                     {} if scope is None else scope)[1]


# ------------------------------------------------------ indicator forms --

@pytest.mark.parametrize("antecedent, consequent, line", [
    (cons(">", name("x"), num(5)), cons("==", name("b"), num(1)),
     IND + "b, 0, (x - 5) * 10 <= 0, name='c3_indicator_contra')"),
    (cons(">=", name("x"), num(5)), cons("==", name("b"), lit(True)),
     IND + "b, 0, (x - 5) * 10 <= -0.0001, name='c3_indicator_contra_ge')"),
    # between integer sides the antecedent fails by 1
    (cons(">", name("k"), num(5)), cons("==", name("b"), num(1.0)),
     IND + "b, 0, k <= 5, name='c3_indicator_contra')"),
    (cons(">=", name("k"), num(5)), cons("==", name("b"), num(1)),
     IND + "b, 0, k <= 4.0, name='c3_indicator_contra_ge')"),
    # the consequent as the flag form's indicator rows: with a margin of 1
    # between integers as they stand; between continuous sides multiplied
    # so that the margin EPS (EQ_TOL for "==") becomes 1e-4
    (cons("==", name("b"), num(1)), cons(">=", name("x"), num(3)),
     IND + "b, 1, (x - 3) * 10 >= 0, name='c3_indicator')"),
    (cons(">=", name("b"), num(1)), cons(">", name("x"), num(3)),
     IND + "b, 1, (x - 3) * 10 >= 0.0001, name='c3_indicator')"),
    (cons("<=", name("b"), num(0)), cons("<=", name("x"), num(3)),
     IND + "b, 0, (x - 3) * 10 <= 0, name='c3_indicator')"),
    (cons("==", name("b"), num(1)), cons("<", name("k"), name("x")),
     IND + "b, 1, (k - x) * 10 <= -0.0001, name='c3_indicator')"),
    (cons("==", name("b"), num(1)), cons(">", name("k"), num(5)),
     IND + "b, 1, k - 5 >= 1, name='c3_indicator')"),
    (cons("==", name("b"), lit(False)), cons("==", name("x"), num(3)),
     [IND + "b, 0, (x - 3) * 100 <= 0.0001, name='c3_indicator_eq1')",
      IND + "b, 0, (3 - x) * 100 <= 0.0001, name='c3_indicator_eq2')",
      IND + "b, 0, (x - 3) * 100 >= -0.0001, name='c3_indicator_eq3')",
      IND + "b, 0, (3 - x) * 100 >= -0.0001, name='c3_indicator_eq4')"]),
    (cons("==", idx("prod", 1), num(1)), cons("<", name("x"), name("y")),
     None),  # prod is no binary: the flag form
])
def test_indicator_forms(antecedent, consequent, line):
    lines = write(implication(antecedent, consequent))
    if line is None:
        assert lines[0].startswith("implication_flag_c3 = ")
    else:
        assert lines == (line if isinstance(line, list) else [line])


@pytest.mark.parametrize("antecedent, consequent", [
    (cons(">=", name("b"), num(0)), cons(">=", name("x"), num(3))),   # always true
    (cons("<=", name("b"), num(1)), cons(">=", name("x"), num(3))),
    (cons("==", name("b"), num(2)), cons(">=", name("x"), num(3))),
    (cons("==", name("b"), name("p")), cons(">=", name("x"), num(3))),  # no constant
    (cons("==", name("b"), idx("prod", 1)), cons(">=", name("x"), num(3))),
    (cons("==", name("b"), num(1)), cons(">=", name("p"), num(3))),   # consequent over data
    (cons(">", name("x"), name("y")), cons("==", name("b"), num(1))),  # no number on the right
    (cons(">=", name("x"), num(5)), cons("==", name("b"), num(0))),   # sets b to 0
])
def test_shapes_without_an_indicator_form_take_the_flag_form(antecedent, consequent):
    assert write(implication(antecedent, consequent))[0].startswith("implication_flag_c3 = ")


def test_label_names_the_rows_but_not_the_flag():
    g = make()
    g._active_label_name_expr = "'cap'"
    assert write(implication(cons("==", name("b"), num(1)), cons(">=", name("x"), num(3))),
                 g=g) == [IND + "b, 1, (x - 3) * 10 >= 0, name=('cap' + '_indicator'))"]
    lines = write(implication(cons(">=", name("x"), num(5)), cons(">=", name("y"), num(5))), g=g)
    assert lines[0].endswith("name='~implication_flag_c3')  # 1 if antecedent true")
    assert [ln.rsplit("name=", 1)[1] for ln in lines[1:]] == [
        "('cap' + '_ant_ge_ind1'))", "('cap' + '_ant_ge_ind0'))", "('cap' + '_cons_ge'))"]


# ------------------------------------------------------------ flag form --

FLAG_C1 = ("implication_flag_c1 = model.addVar(vtype=GRB.BINARY, name='~implication_flag_c1')"
           "  # 1 if antecedent true")


@pytest.mark.parametrize("ubs, consequent_row", [
    # no upper bound of prod: no finite M, an indicator on the flag
    (None, IND + "implication_flag_c1, 1, (prod[2] - 5) * 10 >= 0, name='c1_cons_ge')"),
    # prod <= 10: prod[2] - 5 lies in [-5, 5], and M = 5 + EPS would let the
    # integrality tolerance lose the margin EPS: an indicator again
    ({"prod": 10.0},
     IND + "implication_flag_c1, 1, (prod[2] - 5) * 10 >= 0, name='c1_cons_ge')"),
])
def test_flag_form(ubs, consequent_row):
    node = implication(cons(">=", idx("prod", 1), num(5)), cons(">=", idx("prod", 2), num(5)))
    assert write(node, "c1", g=make(ubs=ubs)) == [
        FLAG_C1,
        IND + "implication_flag_c1, 1, (prod[1] - 5) * 10 >= 0, name='c1_ant_ge_ind1')",
        IND + "implication_flag_c1, 0, (prod[1] - 5) * 10 <= -0.0001, name='c1_ant_ge_ind0')",
        consequent_row,
    ]


@pytest.mark.parametrize("op, rows", [
    (">", ["(x - y) * 10 >= 0.0001, name='c1_ant_gt_ind1')", "(x - y) * 10 <= 0, name='c1_ant_gt_ind0')"]),
    ("<=", ["(x - y) * 10 <= 0, name='c1_ant_le_ind1')", "(x - y) * 10 >= 0.0001, name='c1_ant_le_ind0')"]),
    ("<", ["(x - y) * 10 <= -0.0001, name='c1_ant_lt_ind1')", "(x - y) * 10 >= 0, name='c1_ant_lt_ind0')"]),
])
def test_antecedent_links(op, rows):
    lines = write(implication(cons(op, name("x"), name("y")), cons("<=", name("z"), num(1))), "c1")
    assert lines[1:3] == [IND + f"implication_flag_c1, {v}, " + r for v, r in zip((1, 0), rows)]


def test_equality_antecedent_without_bounds_forces_the_flag_both_ways():
    lines = write(implication(cons("==", name("x"), num(3)), cons(">=", name("y"), num(5))), "c1")
    assert lines[1:] == [
        IND + "implication_flag_c1, 1, (x - 3) * 100 <= 0.0001, name='c1_ant_eq1')",
        IND + "implication_flag_c1, 1, (-(x - 3)) * 100 <= 0.0001, name='c1_ant_eq2')",
        IND + "implication_flag_c1, 1, (x - 3) * 100 >= -0.0001, name='c1_ant_eq3')",
        IND + "implication_flag_c1, 1, (-(x - 3)) * 100 >= -0.0001, name='c1_ant_eq4')",
        "implication_flag_c1_side = model.addVar(vtype=GRB.BINARY, name='~implication_flag_c1_side')",
        "implication_flag_c1_side_neg = model.addVar(vtype=GRB.BINARY, "
        "name='~implication_flag_c1_side_neg')",
        IND + "implication_flag_c1_side, 1, (x - 3) * 10 >= 0.0001, name='c1_ant_neq1')",
        IND + "implication_flag_c1_side_neg, 1, (-(x - 3)) * 10 >= 0.0001, name='c1_ant_neq2')",
        "model.addConstr(implication_flag_c1 + implication_flag_c1_side + "
        "implication_flag_c1_side_neg == 1, name='c1_ant_eq_link')",
        IND + "implication_flag_c1, 1, (y - 5) * 10 >= 0, name='c1_cons_ge')",
    ]


@pytest.mark.parametrize("op, rows", [
    ("==", ["y - 3 <= 1e-06 + 4.0 * (1 - f), name='c1_cons_eq1')",
            "3 - y <= 1e-06 + 4.0 * (1 - f), name='c1_cons_eq2')",
            "y - 3 >= -1e-06 - 4.0 * (1 - f), name='c1_cons_eq3')",
            "3 - y >= -1e-06 - 4.0 * (1 - f), name='c1_cons_eq4')"]),
    (">", ["y - 3 >= 1 - 4.0 * (1 - f), name='c1_cons_gt')"]),
    ("<=", ["y - 3 <= 4.0 * (1 - f), name='c1_cons_le')"]),
    ("<", ["y - 3 <= -1 + 4.0 * (1 - f), name='c1_cons_lt')"]),
])
def test_consequent_big_M_rows(op, rows):
    # y integer in [0, 6]: the margin 1, M = 3 + 1
    g = make([dvar("x", "float"), dvar("y", "int+")], ubs={"y": 6.0})
    lines = write(implication(cons(">=", name("x"), num(5)), cons(op, name("y"), num(3))), "c1", g=g)
    assert lines[3:] == ["model.addConstr(" + r.replace(" f)", " implication_flag_c1)")
                         for r in rows]


def test_strict_consequent_between_integers_is_separated_by_one():
    g = make([dvar("x", "float"), dvar("n", "int+")], ubs={"n": 6.0})
    lines = write(implication(cons(">=", name("x"), num(5)), cons(">", name("n"), num(3))), "c1", g=g)
    assert lines[-1] == ("model.addConstr(n - 3 >= 1 - 4.0 * (1 - implication_flag_c1), "
                         "name='c1_cons_gt')")


def test_flag_inside_a_loop_has_a_name_of_its_own():
    lines = write(implication(cons("==", name("x"), name("i")), cons(">=", name("y"), name("i"))),
                  "c1_i", scope={"i": "i"})
    assert lines[0] == ("implication_flag_c1_i = model.addVar(vtype=GRB.BINARY, "
                        "name='~implication_flag_c1_i')  # 1 if antecedent true")
    assert ("implication_flag_c1_i_side = model.addVar(vtype=GRB.BINARY, "
            "name='~implication_flag_c1_i_side')") in lines
    assert lines[1].endswith("name='c1_i_ant_eq1')")


# ------------------------------------------------------- logical sides --

def test_conjunction_implies_equality_lines():
    node = implication({"type": "and", "left": cmp(">=", name("x"), num(1)),
                        "right": cmp("<=", name("y"), num(2))}, cons("==", name("z"), num(3)))
    # integers in [0, 4]: big-M rows with the margin 1
    g = make([dvar("x", "int"), dvar("y", "int"), dvar("z", "int")],
             ubs={"x": 4.0, "y": 4.0, "z": 4.0})
    g._collected_lbs = {"x": 0.0, "y": 0.0, "z": 0.0}
    assert write(node, "c2", g=g) == [
        "cmp_b1_c2 = model.addVar(vtype=GRB.BINARY, name='~cmp_b1_c2')",
        "model.addConstr(x - 1 >= -4.0 * (1 - cmp_b1_c2), name='c2_aux_ge_cmp_b1_c2')",
        "model.addConstr(x - 1 <= -1 + 4.0 * cmp_b1_c2, name='c2_aux_ge_relax_cmp_b1_c2')",
        "cmp_b2_c2 = model.addVar(vtype=GRB.BINARY, name='~cmp_b2_c2')",
        "model.addConstr(y - 2 <= 3.0 * (1 - cmp_b2_c2), name='c2_aux_le_cmp_b2_c2')",
        "model.addConstr(y - 2 >= 1 - 3.0 * cmp_b2_c2, name='c2_aux_le_relax_cmp_b2_c2')",
        "and_b3_c2 = model.addVar(vtype=GRB.BINARY, name='~and_b3_c2')",
        "model.addConstr(and_b3_c2 <= cmp_b1_c2, name='c2_and1_and_b3_c2' )",
        "model.addConstr(and_b3_c2 <= cmp_b2_c2, name='c2_and2_and_b3_c2' )",
        "model.addConstr(and_b3_c2 >= cmp_b1_c2 + cmp_b2_c2 - 1, name='c2_and3_and_b3_c2' )",
        "cmp_b4_c2 = model.addVar(vtype=GRB.BINARY, name='~cmp_b4_c2')",
        "model.addConstr(z - 3 <= 1e-06 + 4.0 * (1 - cmp_b4_c2), name='c2_aux_eq1_cmp_b4_c2')",
        "model.addConstr(3 - z <= 1e-06 + 4.0 * (1 - cmp_b4_c2), name='c2_aux_eq2_cmp_b4_c2')",
        "model.addConstr(z - 3 >= -1e-06 - 4.0 * (1 - cmp_b4_c2), name='c2_aux_eq3_cmp_b4_c2')",
        "model.addConstr(3 - z >= -1e-06 - 4.0 * (1 - cmp_b4_c2), name='c2_aux_eq4_cmp_b4_c2')",
        "cmp_b4_c2_side = model.addVar(vtype=GRB.BINARY, name='~cmp_b4_c2_side')",
        "model.addConstr(z - 3 >= 1 - 4.0 * (1 - cmp_b4_c2_side) - 4.0 * cmp_b4_c2, "
        "name='c2_aux_neq1_cmp_b4_c2')",
        "model.addConstr(3 - z >= 1 - 4.0 * cmp_b4_c2_side - 4.0 * cmp_b4_c2, "
        "name='c2_aux_neq2_cmp_b4_c2')",
        "model.addConstr(and_b3_c2 <= cmp_b4_c2, name='c2_impl_bin')",
    ]


def test_negation_literals_and_numbering():
    g = make()
    lines = write(implication({"type": "not", "value": cmp(">=", name("x"), num(1))},
                              {"type": "or", "left": lit(True), "right": lit(False)}), "c0", g=g)
    decls = [ln for ln in lines if "addVar" in ln]
    assert [d.split(" =")[0] for d in decls] == ["cmp_b1_c0", "not_b2_c0", "lit_b3_c0",
                                                 "lit_b4_c0", "or_b5_c0"]
    assert "model.addConstr(not_b2_c0 + cmp_b1_c0 == 1, name='c0_notlink_not_b2_c0' )" in lines
    assert "model.addConstr(lit_b3_c0 == 1, name='c0_lit_lit_b3_c0' )" in lines
    assert "model.addConstr(lit_b4_c0 == 0, name='c0_lit_lit_b4_c0' )" in lines
    assert lines[-1] == "model.addConstr(not_b2_c0 <= or_b5_c0, name='c0_impl_bin')"
    # the next implication goes on with the numbering
    nxt = write(implication(par({"type": "not", "value": cmp("<", name("y"), num(0))}),
                            cons(">=", name("z"), num(0))), "c1", g=g)
    assert nxt[0].startswith("cmp_b6_c1 = ")


@pytest.mark.parametrize("side", [
    cmp(">=", name("x"), num(1)),
    cons(">=", name("x"), num(1)),
    cons("==", cmp(">=", name("x"), num(1)), lit(True)),
    par(par(cmp(">=", name("x"), num(1)))),
])
def test_spellings_of_one_comparison_give_the_same_lines(side):
    def lines_for(s):
        return write(implication({"type": "and", "left": s, "right": lit(True)},
                                 cons(">=", name("y"), num(0))), "c0")
    assert lines_for(side) == lines_for(cmp(">=", name("x"), num(1)))


@pytest.mark.parametrize("spelled", [
    lambda p, q: cons("==", {"type": "and", "left": p, "right": q}, lit(True)),
    lambda p, q: cons("==", par({"type": "and", "left": p, "right": q}), lit(True)),
    lambda p, q: {"type": "constraint", "op": "==", "left": {"type": "and", "left": p, "right": q}},
    lambda p, q: par({"type": "and", "left": p, "right": q}),
])
def test_combination_compared_with_true_is_the_combination(spelled):
    p, q = cmp(">=", name("x"), num(1)), cmp("<=", name("y"), num(2))
    plain = write(implication({"type": "and", "left": p, "right": q}, cons(">=", name("z"), num(0))))
    assert write(implication(spelled(p, q), cons(">=", name("z"), num(0)))) == plain


def test_side_compared_with_false_is_its_negation():
    p = cmp(">=", name("x"), num(1))
    negated = write(implication({"type": "not", "value": p}, cons(">=", name("z"), num(0))))
    assert write(implication(cons("==", p, lit(False)), cons(">=", name("z"), num(0)))) == negated


def test_counter_starts_with_every_implication_and_is_shared():
    g = make()
    assert not hasattr(g, "_bool_aux_counter")
    write(implication(cons("==", name("b"), num(1)), cons(">=", name("x"), num(3))), g=g)
    assert g._bool_aux_counter == 0
    g._bool_aux_counter = 4  # binaries of constraint sides
    lines = write(implication({"type": "not", "value": cmp(">=", name("x"), num(1))},
                              cons(">=", name("y"), num(0))), g=g)
    assert lines[0].startswith("cmp_b5_c3 = ")


def test_comparison_between_data_in_a_logical_side():
    lines = write(implication({"type": "and", "left": cmp(">=", name("x"), num(1)),
                               "right": cmp(">", name("p"), num(0))},
                              cons(">=", name("y"), num(0))), "c0")
    assert "model.addConstr(cmp_b2_c0 == (1 if ((p > 0)) else 0), name='c0_aux_gt_cmp_b2_c0')" in lines


# ------------------------------------------------- antecedents over data --

def test_antecedent_over_data_inside_a_loop():
    decls = [{"type": "parameter_external_indexed", "name": "demand",
              "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]},
             {"type": "dvar_indexed", "name": "open", "var_type": "boolean",
              "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}]
    g = make(decls)
    g.data_dict["demand"] = {1: 0, 2: 5, 3: 0}
    g.dict_params = {"demand"}
    at_i = [{"type": "name_reference_index", "name": "i"}]
    node = implication(par(cons(">", {"type": "indexed_name", "name": "demand", "dimensions": at_i},
                                num(0))),
                       cons("==", {"type": "indexed_name", "name": "open", "dimensions": at_i},
                            num(1)))
    lines = write(node, "c0_i", scope={"i": "i"}, g=g)
    assert len(lines) == 2 and lines[0].startswith("if (") and lines[0].endswith(" > 0)):")
    assert lines[1] == "    model.addConstr(_zm_open[i] == 1, name='c0_i_cons_eq')"
    assert g.indent_level == 0


# -------------------------------------------------------------- errors --

def test_missing_sides_raise_before_any_line():
    g = make()
    for node in ({"type": "implication_constraint", "consequent": lit(True)},
                 {"type": "implication_constraint", "antecedent": cons(">=", name("x"), num(1))},
                 {"type": "implication_constraint", "antecedent": cons(">", name("p"), num(0))}):
        with pytest.raises(KeyError):
            g._constraint_implication_constraint(node, "c0", {})
    assert g.gurobi_code_lines == []
    with pytest.raises(TypeError):
        g._constraint_implication_constraint(constraint_node=None, constr_name_prefix="c0",
                                             current_iterators=None)


def no_truth(what, n):
    return f"{what} stands where a truth value is expected{{}}: compare it, as in '{n} >= 1'."


@pytest.mark.parametrize("node, error, message, written", [
    (implication(cons(">=", name("x"), num(1)), {"type": "sum"}), ValueError,
     "Implication constraints must be between constraints or binops.", 0),
    (implication(binop("+", name("x"), num(1)), cons(">=", name("y"), num(1))), ValueError,
     "Unsupported antecedent operator in implication: +", 1),
    (implication({"type": "not", "value": binop(">=", name("x"), num(1))},
                 cons(">=", name("y"), num(1))), ValueError,
     "Unsupported boolean expression type for auxiliary binary: binop", 0),
    # a name that is no boolean decision value cannot stand for a truth value
    (implication(name("x"), cons(">=", name("y"), num(1))), ValueError,
     no_truth("The decision variable 'x' (float)", "x").format("; only a boolean variable can"),
     0),
    (implication(cons(">=", name("y"), num(1)), idx("prod", 2)), ValueError,
     no_truth("The decision variable 'prod' (float+)", "prod").format(
         "; only a boolean variable can"), 0),
    (implication({"type": "not", "value": name("k")}, cons(">=", name("y"), num(1))), ValueError,
     no_truth("The decision variable 'k' (int)", "k").format("; only a boolean variable can"), 0),
    (implication(name("p"), cons(">=", name("y"), num(1))), ValueError,
     no_truth("'p'", "p").format(", but it is no boolean decision variable"), 0),
])
def test_errors(node, error, message, written):
    g = make()
    with pytest.raises(error) as info:
        g._constraint_implication_constraint(node, "c0", {})
    assert str(info.value) == message
    assert len(g.gurobi_code_lines) == written


def test_names_that_become_code_are_checked():
    with pytest.raises(ValueError, match="Invalid name"):
        write(implication(cons(">=", name("x"), num(1)), cons(">=", name("y"), num(1))),
              prefix="c0; import os")
