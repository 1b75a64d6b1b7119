"""Range bounds evaluated while the program is generated: the integer value of
a bound decides how many items a list over the range must hold and which
keys they get."""

import pytest

from data_section_support import run_section, table
from gurobi_run import solve
from nodes import (binop, cons, forall, idx, it, name, named_range, nonneg, num, over, par,
                   param_over, plus, range_decl, range_dim, range_index, total, tree, uminus)
from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError


@pytest.mark.parametrize("start, end, data, keys", [
    (num(1), binop("-", name("n"), num(1)), {"n": 5}, [1, 2, 3, 4]),
    (num(1), binop("/", name("n"), num(2)), {"n": 5}, [1, 2]),
    (binop("/", name("n"), num(2)), num(-2), {"n": -5}, [-3, -2]),      # floor, not truncation
    (num(0), binop("*", num(2), num(3)), {}, [0, 1, 2, 3, 4, 5, 6]),
    (num(1), binop("+", name("n"), num(0)), {"n": 3.9}, [1, 2, 3]),    # int() truncates
    (num(-4), name("n"), {"n": -3.9}, [-4, -3]),
    (num(1), name("n"), {"n": "4"}, [1, 2, 3, 4]),
    (num(0), name("n"), {"n": True}, [0, 1]),
    (num(2.7), num(3), {}, [2, 3]),
    (uminus(num(2)), num(0), {}, [-2, -1, 0]),
    (uminus(par(binop("-", name("n"), num(1)))), uminus(num(1)), {"n": 3}, [-2, -1]),
    (num(1), par(plus(name("n"), num(1))), {"n": 2}, [1, 2, 3]),
    (num(1), binop("*", par(binop("+", num(1), num(1))), uminus(uminus(num(2)))), {}, [1, 2, 3, 4]),
])
def test_bound_values(start, end, data, keys):
    # a list as long as the range gets the range's integers as keys
    decls = [range_decl("R", start, end), param_over("p", range_dim("R"))]
    items = [10 * k for k in keys]
    _, lines = run_section(decls, {**data, "p": items})
    assert lines[-1] == table("p", repr(dict(zip(keys, items))))
    # one item more is refused with the size the bounds give
    with pytest.raises(Exception,
                       match=f"(?m)dimension 'R' of length {len(keys)} at dimension 1\\.$"):
        run_section(decls, {**data, "p": items + [0]})


def expect_error(end, data, error, message=None):
    decls = [range_decl("R", num(1), end), param_over("p", range_dim("R"))]
    with pytest.raises(error) as err:
        run_section(decls, {**data, "p": [1, 2]})
    if message is not None:
        assert str(err.value) == message
    return err.value


CALL = {"type": "funcall", "name": "card"}


@pytest.mark.parametrize("end, data, error, message", [
    (CALL, {}, Exception, "Unsupported range bound expr: " + str(CALL)),
    (binop("+", num(1), uminus(CALL)), {}, Exception, "Unsupported range bound expr: " + str(CALL)),
    (par(CALL), {}, Exception, "Unsupported range bound expr: " + str(CALL)),
    (binop("%", num(5), num(2)), {}, Exception, "Unsupported binop in range bound expr: %"),
    # an operand's error comes before the operator's
    (binop("%", name("missing"), num(2)), {}, KeyError, None),
    (name("n"), {"n": [1]}, TypeError, None),
    (name("n"), {"n": {"type": "range_data", "start": 1, "end": 2}}, TypeError, None),
    (name("n"), {"n": "two"}, ValueError, None),
    (binop("/", num(4), num(0)), {}, ZeroDivisionError, None),
    ({"value": 2}, {}, KeyError, None),                  # no kind
    (5, {}, TypeError, None),                            # a bare number is no node
    ({"type": "number"}, {}, KeyError, None),
])
def test_bound_errors(end, data, error, message):
    err = expect_error(end, data, error, message)
    if error is Exception:
        assert type(err) is Exception


def test_huge_bounds_cost_nothing_for_small_data():
    # the range is never listed: a mismatch is found from its size alone
    decls = [range_decl("R", num(1), num(10**10)), param_over("p", range_dim("R"))]
    with pytest.raises(Exception, match=r"(?m)^Parameter 'p' data length 2 does not match declared "
                                        r"dimension 'R' of length 10000000000 at dimension 1\.$"):
        run_section(decls, {"p": [1, 2]})


def test_keys_beyond_a_machine_integer():
    big = 2**70
    decls = [range_decl("R", num(big), num(big + 1)), param_over("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": [1, 2]})
    assert lines[-1] == f"p = _DataTable('p', {{{big}: 1, {big + 1}: 2}})"


def test_deep_bound_is_a_recursion_error():
    deep = num(1)
    for _ in range(100000):
        deep = binop("+", num(0), deep)  # 0 + (0 + (... + 1)): nested as brackets nest
    with pytest.raises(RecursionError):
        run_section([range_decl("R", num(1), deep), param_over("p", range_dim("R"))], {"p": [1]})


# -- declared parameters read by a range bound --------------------------------

N = param_over("n", kind="parameter_external", lineno=3)


@pytest.mark.parametrize("value, end", [(3, 3), (3.0, 3), ("3", 3), ("3.0", 3), (" 4 ", 4),
                                        (True, 1), (-0.0, 0)])
def test_integral_values_are_the_integer_in_the_data_and_the_program(value, end):
    decls = [N, range_decl("R", num(1), plus(name("n"), num(0))), param_over("p", range_dim("R"))]
    items = list(range(10, 10 * end + 1, 10))
    g, lines = run_section(decls, {"n": value, "p": items})
    assert lines[-1] == table("p", repr(dict(zip(range(1, end + 1), items))))
    assert isinstance(g.data_dict["n"], int) and g.data_dict["n"] == end


@pytest.mark.parametrize("value, shown", [(2.5, "2.5"), ("two", "'two'"), ("2.5", "'2.5'"),
                                          (float("inf"), "inf"), (float("nan"), "nan"),
                                          ("", "''")])
def test_values_that_are_no_integer_are_refused_naming_range_and_parameter(value, shown):
    decls = [N, range_decl("R", num(1), name("n")), param_over("p", range_dim("R"))]
    with pytest.raises(SemanticError) as err:
        run_section(decls, {"n": value, "p": [1, 2]})
    assert str(err.value) == (f"Range 'R' reads parameter 'n', whose value {shown} is not an "
                              "integer; range bounds take integers.")


@pytest.mark.parametrize("data, message, lineno", [
    ({}, "Parameter 'n' declared in .mod but not found in .dat file. Add its value to the .dat "
         "file (n = ...;).", 3),
    ({"nn": 3}, "Parameter 'n' declared in .mod but not found in .dat file. Add its value to the "
                ".dat file (n = ...;). The data gives 'nn'. Did you mean 'n'?", 3),
    ({"n": None}, "Parameter 'n' has no value: the data gives None.", None),
])
def test_missing_or_empty_values_get_the_missing_parameter_errors(data, message, lineno):
    for decls in ([N, range_decl("R", num(1), name("n")), param_over("p", range_dim("R"))],
                  [N, param_over("p", range_index(1, binop("-", name("n"), num(1))))]):
        with pytest.raises(SemanticError) as err:
            run_section(decls, {**data, "p": [1, 2]})
        assert str(err.value) == message
        assert err.value.lineno == lineno


def test_dimension_and_loop_bounds_name_their_place():
    decls = [N, param_over("p", range_index(1, "n"))]
    with pytest.raises(SemanticError, match=r"^A dimension of 'p' reads parameter 'n', whose "
                                            r"value 1\.5 is not"):
        run_section(decls, {"n": 1.5, "p": [1]})
    # a loop's range is read where its header is written
    row = cons("<=", total([over("j", 1, par(name("n")))], idx("x", "j")), num(1))
    for constraint in (forall([over("i", 1, uminus(uminus(name("n"))))],
                              cons("<=", idx("x", "i"), num(1))), row):
        model = tree([N, nonneg("x", range_index(1, 3))], [constraint])
        with pytest.raises(SemanticError) as err:
            GurobiCodeGenerator(model, {"n": "x"}).generate_code()
        assert str(err.value) == ("A loop range reads parameter 'n', whose value 'x' is not an "
                                  "integer; range bounds take integers.")
        assert err.value.__notes__[0].startswith("while writing constraint 0")


# -- runs -------------------------------------------------------------------------

def bounded_sum_model(range_end, loop_end):
    """range R = 1..<range_end>; float p[R]; dvar float+ x[R]; dvar float+ y[1..5];
    maximize sum(i in R) x[i] + sum(j in 1..<loop_end>) y[j];
    forall(i in R) x[i] <= p[i]; forall(j in 1..<loop_end>) y[j] <= 1;
    forall(j in 1..5) y[j] <= 100;"""
    decls = [N, param_over("m", kind="parameter_external_explicit"),
             range_decl("R", num(1), range_end), param_over("p", range_dim("R")),
             nonneg("x", range_dim("R")), nonneg("y", range_index(1, 5))]
    j_loop = [over("j", 1, loop_end)]
    return tree(decls, [forall([it("i", named_range("R"))], cons("<=", idx("x", "i"), idx("p", "i"))),
                        forall(j_loop, cons("<=", idx("y", "j"), num(1))),
                        forall([over("j", 1, 5)], cons("<=", idx("y", "j"), num(100)))],
                plus(total([it("i", named_range("R"))], idx("x", "i")),
                     total(j_loop, idx("y", "j"))), sense="maximize")


@pytest.mark.parametrize("n, m", [(3, 2), (3.0, 2.0), ("3", "2"), (3, "2.0")])
def test_data_readers_integral_floats_and_numerals_run(n, m):
    # x takes p = 1, 2, 4; y takes 1 for each j in 1..m (m = 2): 7 + 2
    out = solve(bounded_sum_model(name("n"), name("m")), {"n": n, "m": m, "p": [1, 2, 4]}).out
    assert out["objective_value"] == pytest.approx(9)


def test_negated_and_parenthesized_bounds_run():
    # R = -(m - 3)..(n + 1) = 1..4 with n = 3, m = 2; y over 1..(m) + 1 = 1..3
    out = solve(bounded_sum_model(par(plus(name("n"), num(1))), plus(par(name("m")), num(1))),
                {"n": 3, "m": 2, "p": [1, 2, 4, 8]}).out
    assert out["objective_value"] == pytest.approx(15 + 3)
    model = bounded_sum_model(par(plus(name("n"), num(1))), num(2))
    model["declarations"][2]["start"] = uminus(par(binop("-", name("m"), num(3))))
    out = solve(model, {"n": 3, "m": 2, "p": [1, 2, 4, 8]}).out
    assert out["objective_value"] == pytest.approx(15 + 2)
