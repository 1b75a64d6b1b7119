"""Names from the model in the generated program and in its results: names
that Python or the program keep for themselves, loop variables named like
the model's elements, the solver names of the variables the generator
makes, and elements beyond ASCII in the solver names of variable arrays."""

import builtins
import functools
import keyword
import re

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import run_program, solve
from nodes import (binop, cons, dexpr, dexpr_indexed, field, forall, idx, it, name, named_set, nonneg, num, over,
                   param, param_over, range_index, set_dim, total, tree, tuple_type, typed_set)


# ----------------------------------------- loop variables named like elements --

y01 = nonneg("y", range_index(0, 1))
y12 = nonneg("y", range_index(1, 2))
y13 = nonneg("y", range_index(1, 3))
x12 = {**nonneg("x", range_index(1, 2)), "var_type": "int+", "upper_bound": num(5)}
z = name("z")


@pytest.mark.parametrize("decls, rows, sense, objective, optimum", [
    # int n = 3; forall(n in 0..1) y[n] >= 1; z <= n; maximize z: after the
    # loop n is 3 again
    ([param("n", 3), y01, nonneg("z")],
     [forall([over("n", 0, 1)], cons(">=", idx("y", "n"), num(1))), cons("<=", z, name("n"))],
     "maximize", z, 3),
    # the same through the loop written for the auxiliaries of a count:
    # sum(n in 1..2) (x[n] >= 1) <= 2
    ([param("n", 3), x12, nonneg("z")],
     [cons("<=", total([over("n", 1, 2)], binop(">=", idx("x", "n"), num(1))), num(2)),
      cons("<=", z, name("n"))], "maximize", z, 3),
    # forall(z in 1..3) y[z] <= z over the variable z <= 5: maximize
    # z + y[1] + y[2] + y[3] = 5 + 1 + 2 + 3
    ([nonneg("z"), y13],
     [forall([over("z", 1, 3)], cons("<=", idx("y", "z"), z)), cons("<=", z, num(5))],
     "maximize", binop("+", z, total([over("k", 1, 3)], idx("y", "k"))), 11),
    # {int} S = {1, 2}; forall(S in 1..1) y[S] >= 1; forall(k in S) z >= y[k]:
    # minimize z + y[1] + y[2] = 1 + 1 + 0
    ([typed_set("S", [1, 2]), y12, nonneg("z")],
     [forall([over("S", 1, 1)], cons(">=", idx("y", "S"), num(1))),
      forall([it("k", named_set("S"))], cons(">=", z, idx("y", "k")))],
     "minimize", binop("+", z, total([it("k", named_set("S"))], idx("y", "k"))), 2),
    # a decision expression over n and bounds over n, with a parameter n = 10:
    # dexpr e[n in 1..2] = 2 * n; dvar x[n in 1..2] <= n; z >= e[2] + n;
    # minimize z - x[1] - x[2] = 4 + 10 - 1 - 2
    ([param("n", 10), {**nonneg("x", range_index(1, 2)), "upper_bound": name("n"),
                       "iterators": [{"iterator": "n"}]},
      dexpr_indexed("e", [range_index(1, 2)], [{"iterator": "n"}], binop("*", num(2), name("n"))),
      nonneg("z")],
     [cons(">=", z, binop("+", idx("e", 2), name("n")))], "minimize",
     binop("-", binop("-", z, idx("x", 1)), idx("x", 2)), 11),
])
def test_loop_variables_hide_elements_only_inside_their_loops(decls, rows, sense, objective,
                                                              optimum):
    out, _, _ = solve(tree(decls, rows, objective, sense))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


# ------------------------------------------- solver names of the auxiliaries --

def var(n, var_type="int+", **bounds):
    d = {"type": "dvar", "name": n, "var_type": var_type}
    d.update({k: num(v) for k, v in bounds.items()})
    return d


@pytest.mark.parametrize("decls, rows, objective, optimum, own", [
    # dvar int+ C3, C0; dvar boolean b; C3 <= 7; C0 <= 2; b == (C0 >= 1);
    # maximize C3 + b: the binary of C0 >= 1 is the model's third column
    ([var("C3"), var("C0"), var("b", "boolean")],
     [cons("<=", name("C3"), num(7)), cons("<=", name("C0"), num(2)),
      cons("==", name("b"), binop(">=", name("C0"), num(1)))],
     binop("+", name("C3"), name("b")), 8, {"C3": 7, "b": 1}),
    # variables named as the auxiliaries of "!=", a reified comparison and an
    # implication once were: x != 3 over x in 0..3; b == (y >= 2);
    # x >= 1 => y <= 2, each with a variable of that name at its upper bound
    ([var("x", upper_bound=3), var("neq_flag_c0", upper_bound=5)],
     [cons("!=", name("x"), num(3))], binop("+", name("x"), name("neq_flag_c0")), 7,
     {"x": 2, "neq_flag_c0": 5}),
    ([var("_cmp_expr_1", upper_bound=4), var("b", "boolean"), var("y", upper_bound=3)],
     [cons("==", name("b"), binop(">=", name("y"), num(2)))],
     binop("+", binop("+", name("_cmp_expr_1"), name("b")), name("y")), 8,
     {"_cmp_expr_1": 4, "b": 1, "y": 3}),
    ([var("x", upper_bound=5), var("y", upper_bound=5), var("implication_flag_c0", upper_bound=6)],
     [{"type": "implication_constraint", "antecedent": cons(">=", name("x"), num(1)),
       "consequent": cons("<=", name("y"), num(2))}],
     binop("+", binop("+", name("x"), name("y")), name("implication_flag_c0")), 13,
     {"implication_flag_c0": 6}),
])
def test_model_variables_named_like_default_or_auxiliary_names_report_their_own_values(
        decls, rows, objective, optimum, own):
    out, _, model = solve(tree(decls, rows, objective, "maximize"))
    assert out["objective_value"] == pytest.approx(optimum)
    for n, value in own.items():
        assert out["solution"][n] == pytest.approx(value)
    # every variable has a name of its own: the solution holds them all
    assert len(out["solution"]) == model.NumVars


def test_auxiliaries_made_in_loops_are_named_for_each_pass():
    # forall(j in 1..2) sum(i in 1..2) (x[i][j] >= 1) <= 1, with x[i][j] != 2
    # and b[j] == (x[1][j] >= 1) for j in 1..2: maximize the x and the b,
    # x in 0..3: each column holds one 3 and one 0: 3 + 3 + b[1] + b[2]
    x = {**nonneg("x", range_index(1, 2), range_index(1, 2)), "var_type": "int+",
         "upper_bound": num(3)}
    b = {**nonneg("b", range_index(1, 2)), "var_type": "boolean"}
    each = [over("i", 1, 2), over("j", 1, 2)]
    rows = [forall([over("j", 1, 2)], cons("<=", total([over("i", 1, 2)], binop(
                ">=", idx("x", "i", "j"), num(1))), num(1))),
            forall(each, cons("!=", idx("x", "i", "j"), num(2))),
            forall([over("j", 1, 2)], cons("==", idx("b", "j"), binop(">=", idx("x", 1, "j"),
                                                                      num(1))))]
    objective = binop("+", total(each, idx("x", "i", "j")), total([over("j", 1, 2)], idx("b", "j")))
    out, _, model = solve(tree([x, b], rows, objective, "maximize"))
    assert out["objective_value"] == pytest.approx(3 + 3 + 2)
    made = [n for n in out["solution"] if n.startswith("~")]
    # 4 count binaries, 4 flags of "!=", 2 binaries of the comparisons in b's rows
    assert len(made) >= 10 and len(out["solution"]) == model.NumVars


# ------------------------------------------------- elements beyond ASCII --

CITIES = ["Zürich", "São Paulo", "Oslo"]
CAP = {"Zürich": 1, "São Paulo": 2, "Oslo": 3}
ROUTE = tuple_type("Route", "src", "dst", "cap")
ROUTES = [["Zürich", "São Paulo", 4], ["São Paulo", "Oslo", 5]]
each_city = it("c", named_set("Cities"))
each_route = it("r", named_set("Routes"))
cities = typed_set("Cities", kind="typed_set_external")
cap = param_over("cap", set_dim("Cities"))


@pytest.mark.parametrize("decls, loops, element, bound, data, solution", [
    # over the set alone: x[c] <= cap[c]
    ([cities, cap, nonneg("x", set_dim("Cities"))], [each_city], idx("x", "c"), idx("cap", "c"),
     {"Cities": CITIES, "cap": list(CAP.values())},
     {f"x[{c}]": v for c, v in CAP.items()}),
    # over the set and a range: x[c][t] <= cap[c] * t
    ([cities, cap, nonneg("x", set_dim("Cities"), range_index(1, 2))],
     [each_city, over("t", 1, 2)], idx("x", "c", "t"),
     binop("*", idx("cap", "c"), name("t")), {"Cities": CITIES, "cap": list(CAP.values())},
     {f"x[{c},{t}]": v * t for c, v in CAP.items() for t in (1, 2)}),
    # over a set of tuples: x[r] <= r.cap
    ([ROUTE, {"type": "set_of_tuples", "name": "Routes", "tuple_type": "Route"},
      nonneg("x", set_dim("Routes"))], [each_route], idx("x", "r"), field(name("r"), "cap"),
     {"Routes": ROUTES}, {f"x[{s},{d},{c}]": c for s, d, c in ROUTES}),
    # an array whose own name is beyond ASCII: débit[t] <= t
    ([nonneg("débit", range_index(1, 2))], [over("t", 1, 2)], idx("débit", "t"), name("t"), {},
     {"débit[1]": 1, "débit[2]": 2}),
])
def test_solver_names_beyond_ascii_are_reported(decls, loops, element, bound, data, solution):
    # maximise the sum of the elements, each at its bound
    rows = [forall(loops, cons("<=", element, bound))]
    out, _, model = solve(tree(decls, rows, total(loops, element), "maximize"), data)
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == pytest.approx(solution)
    assert out["objective_value"] == pytest.approx(sum(solution.values()))


# ------------------------------------- names Python or the program keeps --

def base_model(role, nm):
    """A model that uses the name nm as the element `role` and takes the
    program through its own names: a header over two loop variables
    (itertools.product), a count of comparisons (len, auxiliary binaries),
    data tables (_DataTable) and a typed set with its position dict. With
    y[i] >= 1 over i, j in 1..2 and the count at least 2, y = (1, 1); the
    role's rows bound z below by `least`. The loops over i call their
    variable nm too: inside them it hides the element, after them the
    element is back. Returns (tree, data, least, value of nm in the
    solution or None)."""
    i = nm
    decls = [nonneg("z"), {**nonneg("y", range_index(1, 2)), "var_type": "int+"}]
    rows = [forall([over(i, 1, 2), over("j", 1, 2)], cons(">=", idx("y", i), num(1))),
            cons(">=", total([over(i, 1, 2)], binop(">=", idx("y", i), num(1))), num(2))]
    data = {}
    objective = binop("+", name("z"), total([over(i, 1, 2)], idx("y", i)))
    value = None
    if role == "scalar":
        decls.append(param(nm, 3))
        rows.append(cons(">=", name("z"), name(nm)))
        least = 3
    elif role == "array":
        decls.append(param_over(nm, range_index(1, 2)))
        data[nm] = [2, 5]
        rows.append(forall([over("k", 1, 2)], cons(">=", name("z"), idx(nm, "k"))))
        least = 5
    elif role == "set":
        decls.append(typed_set(nm, kind="typed_set_external"))
        data[nm] = [1, 4]
        rows.append(forall([it("k", named_set(nm))], cons(">=", name("z"), name("k"))))
        least = 4
    elif role == "variable":
        decls.append(nonneg(nm))
        rows += [cons(">=", name(nm), num(2)), cons(">=", name("z"), name(nm))]
        objective = binop("+", objective, name(nm))
        least, value = 2 + 2, 2
    elif role == "decision expression":
        decls.append(dexpr(nm, binop("+", binop("*", num(2), idx("y", 1)), num(1))))
        rows.append(cons(">=", name("z"), name(nm)))
        least = 3
    else:
        rows.append(forall([over(nm, 1, 3)], cons(">=", name("z"), name(nm))))
        least = 3
    return tree(decls, rows, objective), data, least + 2, value


ROLES = ["scalar", "array", "set", "variable", "decision expression", "loop variable"]


def program_names():
    """Every name a program of the base model holds: module aliases, the
    model, helpers and their arguments, the data table class, results,
    auxiliaries, builtins it calls, attributes."""
    todo = []
    for role in ROLES:
        tree_, data, _, _ = base_model(role, "Cities")
        todo.append(compile(GurobiCodeGenerator(tree_, data).generate_code(), "<program>", "exec"))
    found = set()
    while todo:
        c = todo.pop()
        found.update(c.co_names, c.co_varnames)
        todo += [k for k in c.co_consts if hasattr(k, "co_names")]
    return {n for n in found if n.isidentifier()} - {"z", "y", "i", "j", "k", "Cities"}


NAMES = sorted(set(keyword.kwlist) | set(keyword.softkwlist) | set(dir(builtins))
               | program_names()
               | {"__builtins__", "true", "false", "Cities_index", "_cmp_expr_1",
                  "neq_flag_c0", "implication_flag_c1", "cmp_b1_c0", "_and_bool_1_c0",
                  "_zm_model", "_zl_i"})


def programs(nm):
    """The program of each role for the name nm, each generated (and
    compiled) before any runs."""
    out = []
    for role in ROLES:
        tree_, data, least, value = base_model(role, nm)
        out.append((role, GurobiCodeGenerator(tree_, data).generate_code(), least, value))
    return out


PLAIN = "zz"  # a name that needs nothing of its own
PLAIN_PROGRAMS = programs(PLAIN)


# Comments, string literals, words and single characters of a program.
TOKEN = re.compile(r"#[^\n]*|'(?:[^'\\\n]|\\.)*'|\"(?:[^\"\\\n]|\\.)*\"|\w+|\S")


@functools.lru_cache(maxsize=len(ROLES))
def tokens(code):
    return [t for t in TOKEN.findall(code) if not t.startswith("#")]


# Names the program binds only inside its helpers or after the model is
# solved (the report's loop variable), and the module it imports by name.
UNBOUND = {"container", "key", "default", "self", "name", "entries", "v", "gurobipy"}


def written_as(plain_code, code, nm):
    """The identifier under which `code` writes nm where `plain_code` writes
    PLAIN, after checking that the two programs are one program: every other
    token the same (with PLAIN inside it read as nm, as in row and solver
    names and the auxiliaries' names made from a loop variable, or as that
    identifier, as in names derived from it), and that identifier nowhere
    else but as an attribute or a keyword argument."""
    a, b = tokens(plain_code), tokens(code)
    assert len(a) == len(b)
    written = {y for x, y in zip(a, b) if x == PLAIN}
    assert len(written) == 1
    (ident,) = written
    assert ident.isidentifier() and not keyword.iskeyword(ident)
    for x, y in zip(a, b):
        if x != y and x != PLAIN:
            assert y in (x.replace(PLAIN, nm), x.replace(PLAIN, ident)), (x, y)
    for k in [k for k, (x, y) in enumerate(zip(a, b)) if y == ident and x != PLAIN]:
        attribute = a[k - 1] == "."
        argument = a[k - 1] in "(," and a[k + 1] == "="
        assert attribute or argument or ident in UNBOUND, (a[k - 3:k + 3], b[k - 3:k + 3])
    return ident


# Names run under gurobipy in every role: keywords, names the program binds
# or calls, names of its auxiliaries and a few builtins it leaves alone.
RUN = ["lambda", "yield", "return", "class", "None", "True", "import", "match", "_", "gp", "GRB",
       "itertools", "math", "model", "_safe_get", "_DataTable", "_VarTable", "results",
       "results_container", "solution", "stats", "v", "self", "key", "_zemlo_progress_callback",
       "len", "range", "isinstance",
       "sum", "print", "super", "KeyError", "__builtins__", "__debug__", "true", "false",
       "Cities_index", "_cmp_sum_list_1", "cmp_aux_1_i", "_zm_model", "open", "id", "type"]


@pytest.mark.parametrize("nm", NAMES)
def test_names_python_or_the_program_keep_for_themselves(nm):
    # One program with the name written under an identifier of its own:
    # each role's program is the plain name's, which runs to its answer.
    mine = programs(nm)
    for (role, plain_code, _, _), (_, code, _, _) in zip(PLAIN_PROGRAMS, mine):
        written_as(plain_code, code, nm)
    if nm not in RUN:
        return
    for role, code, least, value in mine:
        out = run_program(code)
        assert (role, out["status"], out["objective_value"]) == \
            (role, "OPTIMAL", pytest.approx(least))
        if value is not None:
            assert out["solution"][nm] == pytest.approx(value)


@pytest.mark.parametrize("role", ROLES)
def test_the_plain_programs_run_to_their_answers(role):
    _, code, least, value = PLAIN_PROGRAMS[ROLES.index(role)]
    out = run_program(code)
    assert out["objective_value"] == pytest.approx(least)
    if value is not None:
        assert out["solution"][PLAIN] == pytest.approx(value)
