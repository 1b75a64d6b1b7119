"""Models that the generated program could not run as meant, refused while
the program is generated, each with an error naming the element at fault:
loop variables read outside their loops or bound twice, names the program
uses itself, and decision variables where the program needs plain values."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

import nodes
from gurobi_run import constr_names, run_program, solve
from nodes import binop, cond, cons, dvar, forall, idx as at, name, num, param, total


def over(var, start=1, end=3):
    """var in 1..3 unless told"""
    return nodes.over(var, start, end)


def count(var, body):
    return total([over(var)], body)


X = {"type": "dvar_indexed", "name": "x", "var_type": "float+",
     "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}
D = {"type": "parameter_inline_indexed", "name": "d", "value": [1, 2, 3],
     "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}
DECLS = [X, D, dvar("z", "float+"), dvar("y", "float+"), param("n", 3)]
FIRST = forall([over("i")], cons(">=", at("x", "i"), num(1)))


def generate(constraints, declarations=DECLS, objective=None):
    tree = {"declarations": list(declarations), "constraints": constraints,
            "objective": {"type": "minimize", "expression": objective or name("z")}}
    return GurobiCodeGenerator(tree).generate_code()


# ----------------------------------------------------------- stale loop variables --

STALE = "Loop variable 'i' is used outside the loop over it"


@pytest.mark.parametrize("later", [
    # an index: x[i] >= 4 after the loop over i
    cons(">=", at("x", "i"), num(4)),
    # a loop domain
    forall([over("j", 1, name("i"))], cons(">=", at("x", "j"), num(0))),
    # a filter
    forall([over("j")], cons(">=", at("x", "j"), num(0)), where=binop("<", name("j"), name("i"))),
    # a parameter element and a plain name on a row side
    cons(">=", name("z"), at("d", "i")),
    cons(">=", name("z"), name("i")),
    # a label template naming the earlier loop's variable
    forall([over("j")], cons(">=", at("x", "j"), num(0),
                             label_template={"name": "c", "iterators": ["i"]})),
])
def test_loop_variable_after_its_loop_is_refused(later):
    with pytest.raises(ValueError, match=STALE):
        generate([FIRST, later])


def test_loop_variable_of_a_sum_is_refused_outside_it():
    # the counting sum in the filter binds k; the row after the loop reads it
    flt = binop(">=", count("k", binop(">=", name("k"), num(2))), num(1))
    rows = [forall([over("j")], cons(">=", at("x", "j"), num(0)), where=flt),
            cons(">=", name("z"), at("d", "k"))]
    with pytest.raises(ValueError, match="Loop variable 'k' is used outside the loop over it"):
        generate(rows)


def test_loops_that_reuse_a_name_one_after_another_still_run():
    # x[i] >= 1 and then x[i] >= i over i in 1..3, z >= d[j] over j in 1..3:
    # z + x[1] + x[2] + x[3] = 3 + 1 + 2 + 3
    rows = [FIRST, forall([over("i")], cons(">=", at("x", "i"), name("i"))),
            forall([over("j")], cons(">=", name("z"), at("d", "j")))]
    objective = name("z")
    for v in (1, 2, 3):
        objective = binop("+", objective, at("x", v))
    out = run_program(generate(rows, objective=objective))
    assert out["objective_value"] == pytest.approx(9)


def test_template_on_a_nested_forall_may_name_its_variables():
    # the template of the inner forall names its own j: the rows below it run
    # inside j's loop; w[i,j] <= i + j maximised: 2 + 3 + 3 + 4
    W = {"type": "dvar_indexed", "name": "w", "var_type": "float+",
         "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}] * 2}
    inner = forall([over("j", 1, 2)], cons("<=", at("w", "i", "j"),
                                           binop("+", name("i"), name("j"))))
    inner["label_template"] = {"name": "cap", "iterators": ["i", "j"]}
    tree = {"declarations": [W], "constraints": [forall([over("i", 1, 2)], inner)],
            "objective": {"type": "maximize", "expression": binop(
                "+", binop("+", at("w", 1, 1), at("w", 1, 2)),
                binop("+", at("w", 2, 1), at("w", 2, 2)))}}
    out, _, model = solve(tree)
    assert out["objective_value"] == pytest.approx(12)
    assert constr_names(model) == ["cap[1,1]", "cap[1,2]", "cap[2,1]", "cap[2,2]"]


# ------------------------------------------------------ repeated loop variables --

@pytest.mark.parametrize("rows, message", [
    ([forall([over("i", 1, 2), over("i", 5, 6)], cons(">=", at("x", "i"), num(0)))],
     "Loop variable 'i' is repeated in one loop header"),
    ([forall([over("i")], forall([over("i")], cons(">=", at("x", "i"), num(0))))],
     "Loop variable 'i' is already the variable of an enclosing loop"),
    # a counting sum in a filter that rebinds the forall's variable
    ([forall([over("i")], cons(">=", at("x", "i"), num(0)),
             where=binop(">=", count("i", binop(">=", name("i"), num(2))), num(1)))],
     "Loop variable 'i' is already the variable of an enclosing loop"),
])
def test_repeated_loop_variables_are_refused(rows, message):
    with pytest.raises(ValueError, match=message):
        generate(rows)


# ---------------------------------------------------------------- reserved names --

def element(kind, nm):
    if kind == "Decision variable":
        return [dvar(nm, "float+")], []
    if kind == "Parameter":
        return [param(nm, 3)], []
    if kind == "Range":
        return [{"type": "range_declaration_inline", "name": nm, "start": num(1),
                 "end": num(3)}], []
    if kind == "Set":
        return [{"type": "typed_set", "name": nm, "value": [1, 2]}], []
    return [], [forall([over(nm)], cons(">=", name("z"), num(0)))]


def bound_by(kind, nm):
    """Rows that bound z below by the element, and z's least value: a variable
    nm >= 2 with z >= nm, a parameter 3, the largest member of a range 1..3
    or of a set {1, 2}, the largest value of a loop variable over 1..3."""
    if kind == "Decision variable":
        return [cons(">=", name(nm), num(2)), cons(">=", name("z"), name(nm))], 2
    if kind == "Parameter":
        return [cons(">=", name("z"), name(nm))], 3
    if kind == "Loop variable":
        return [forall([over(nm)], cons(">=", name("z"), name(nm)))], 3
    domain = nodes.named_range(nm) if kind == "Range" else nodes.named_set(nm)
    return [forall([nodes.it("k", domain)], cons(">=", name("z"), name("k")))], \
        3 if kind == "Range" else 2


# Names the program uses itself are written under identifiers of their own;
# the model's own name stays the solver name.
@pytest.mark.parametrize("kind, nm", [
    ("Decision variable", "model"), ("Loop variable", "model"), ("Loop variable", "GRB"),
    ("Parameter", "dict"), ("Parameter", "math"), ("Parameter", "true"), ("Parameter", "false"),
    ("Parameter", "results_container"), ("Range", "range"), ("Set", "results"),
    ("Decision variable", "_safe_get"), ("Parameter", "_zemlo_progress_callback"),
    ("Loop variable", "isinstance"), ("Parameter", "gp"), ("Parameter", "itertools"),
    ("Parameter", "_DataTable"), ("Set", "KeyError"), ("Decision variable", "_VarTable"),
    # the generator's auxiliaries
    ("Decision variable", "neq_flag_c0"), ("Decision variable", "_cmp_expr_1"),
    ("Decision variable", "cmp_aux_1_i"), ("Decision variable", "implication_flag_c0"),
    ("Decision variable", "_reify_neq_side"), ("Decision variable", "_and_bool_1"),
    ("Decision variable", "cmp_b1_c0"),
])
def test_names_the_program_uses_itself_are_written_under_their_own_identifiers(kind, nm):
    decls = [dvar("z", "float+")] + (element(kind, nm)[0] if kind != "Loop variable" else [])
    rows, least = bound_by(kind, nm)
    out = run_program(generate(rows, declarations=decls))
    assert out["objective_value"] == pytest.approx(least)
    if kind == "Decision variable":
        assert out["solution"] == {"z": least, nm: 2}


@pytest.mark.parametrize("nm", ["models", "Model", "and_budget", "cmp_b", "v", "total_sum"])
def test_names_near_reserved_ones_are_accepted(nm):
    out = run_program(generate([cons(">=", name("z"), name(nm))],
                               declarations=[dvar("z", "float+"), param(nm, 4)]))
    assert out["objective_value"] == pytest.approx(4)


# Python reads an identifier in its NFKC normal form: a name that is not in
# it would be another name in the program (a reserved one, or another model
# element's), so it is refused, naming the name Python would read.
@pytest.mark.parametrize("kind, nm, normal", [
    ("Parameter", "\uff43ap", "cap"),  # fullwidth c, beside a parameter cap below
    ("Decision variable", "\uff4dodel", "model"), ("Parameter", "\uff47p", "gp"),
    ("Range", "\uff52ange", "range"), ("Parameter", "_\uff24ataTable", "_DataTable"),
    ("Set", "\uff52esults_container", "results_container"),
    ("Loop variable", "\uff4d", "m"), ("Parameter", "\u210c", "H"),
    ("Parameter", "e\u0301", "\u00e9"),  # a combining accent: the composed letter
])
def test_names_that_python_reads_as_other_names_are_refused(kind, nm, normal):
    decls, rows = element(kind, nm)
    with pytest.raises(ValueError, match=f"Invalid name '{nm}': Python reads it as '{normal}'"):
        generate(rows, declarations=[dvar("z", "float+"), param("cap", 10)] + decls)


def test_names_already_in_normal_form_are_accepted():
    # z >= \u00e9 + \u03bb with both parameters: 7
    nms = ["\u00e9", "\u03bb"]
    out = run_program(generate([cons(">=", name("z"), binop("+", name(nms[0]), name(nms[1])))],
                               declarations=[dvar("z", "float+"), param(nms[0], 3),
                                             param(nms[1], 4)]))
    assert out["objective_value"] == pytest.approx(7)


# -------------------------------------------- decision variables as plain values --

@pytest.mark.parametrize("row, message", [
    (forall([over("i")], cons(">=", at("x", "i"), num(0)), where=binop(">", name("y"), num(0))),
     r"Index constraint may not reference decision variables \(it reads 'y'\)"),
    (cons(">=", name("z"), {"type": "funcall", "name": "sqrt", "args": [name("y")]}),
     "The argument of sqrt\\(\\) reads the decision variable 'y'"),
    (forall([over("i")], cons(">=", name("z"), {"type": "maxl", "args": [num(1), at("x", "i")]})),
     "The argument list of maxl\\(\\) reads the decision variable 'x'"),
    (cons(">=", name("z"), {"type": "minl", "args": [name("y"), num(3)]}),
     "The argument list of minl\\(\\) reads the decision variable 'y'"),
    (cons(">=", name("z"), cond(binop(">", name("y"), num(1)), num(1), num(2))),
     "The condition of a conditional expression reads the decision variable 'y'"),
])
def test_decision_variables_where_plain_values_are_needed_are_refused(row, message):
    with pytest.raises(ValueError, match=message):
        generate([row])


def test_decision_variables_in_the_branches_of_a_conditional_are_fine():
    # z >= (n > 2 ? y : 0) with y >= 5: z = 5
    rows = [cons(">=", name("z"), cond(binop(">", name("n"), num(2)), name("y"), num(0))),
            cons(">=", name("y"), num(5))]
    out = run_program(generate(rows))
    assert out["objective_value"] == pytest.approx(5)


# ------------------------------------------------------------------------ sums --

@pytest.mark.parametrize("rows, objective, message", [
    # a sum over i inside a forall over i
    ([forall([over("i")], cons("<=", at("x", "i"), total([over("i")], at("d", "i"))))], None,
     "Loop variable 'i' is already the variable of an enclosing loop"),
    # one sum header naming i twice
    ([cons(">=", name("z"), total([over("i"), over("i")], at("d", "i")))], None,
     "Loop variable 'i' is repeated in one loop header"),
    # an inner sum reusing the outer sum's variable
    ([cons(">=", name("z"), total([over("i")], total([over("i")], at("d", "i"))))], None,
     "Loop variable 'i' is already the variable of an enclosing loop"),
    # the sum's variable read after the sum (here the sum of comparisons
    # writes its own loop over i at module level)
    ([cons(">=", name("z"), total([over("i")], binop(">=", at("x", "i"), num(1)))),
      cons(">=", at("x", "i"), num(4))], None,
     "Loop variable 'i' is used outside the loop over it"),
    ([cons(">=", at("x", "i"), num(4))], total([over("i")], at("x", "i")),
     "Loop variable 'i' is used outside the loop over it"),
])
def test_sums_refuse_the_same_loop_variables(rows, objective, message):
    with pytest.raises(ValueError, match=message):
        generate(rows, objective=objective)


def test_a_sum_over_a_name_the_program_uses_itself():
    # z >= sum(model in 1..3) d[model]: 6
    rows = [cons(">=", name("z"), total([over("model")], at("d", "model")))]
    assert run_program(generate(rows))["objective_value"] == pytest.approx(6)


def test_sums_one_after_another_may_share_their_variable():
    # z >= sum(i) d[i] and x[i] >= 1 over a forall over i: z = 6, x = 1, 1, 1
    rows = [cons(">=", name("z"), total([over("i")], at("d", "i"))),
            forall([over("i")], cons(">=", at("x", "i"), num(1)))]
    objective = binop("+", name("z"), total([over("i")], at("x", "i")))
    out = run_program(generate(rows, objective=objective))
    assert out["objective_value"] == pytest.approx(9)
