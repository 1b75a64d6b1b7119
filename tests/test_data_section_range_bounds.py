"""Range bounds evaluated while the program is generated: the integer value of
a bound decides how many items a list over the range must hold and which
keys they get."""

import pytest

from data_section_support import run_section, table
from nodes import binop, name, num, param_over, range_decl, range_dim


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


UMINUS = {"type": "uminus", "value": num(1)}


@pytest.mark.parametrize("end, data, error, message", [
    (UMINUS, {}, Exception, "Unsupported range bound expr: " + str(UMINUS)),
    (binop("+", num(1), UMINUS), {}, Exception, "Unsupported range bound expr: " + str(UMINUS)),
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
        deep = binop("+", deep, num(0))
    with pytest.raises(RecursionError):
        run_section([range_decl("R", num(1), deep), param_over("p", range_dim("R"))], {"p": [1]})
