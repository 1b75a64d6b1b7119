"""Index expressions: the text written between the brackets of an array access."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import binop, name, num, ref, tup


# y: a decision variable whose program name differs from its own
Y = {"type": "dvar", "name": "y", "var_type": "float"}


def gen(decls=(Y,), data=None):
    g = GurobiCodeGenerator({"declarations": list(decls)}, data)
    g.gurobi_var_map["x"] = "x"
    g.gurobi_var_map["y"] = "y_var"
    return g


def index_text(index, g=None, scope=None):
    """The index text, read from a one-dimensional decision-variable access."""
    g = g or gen()
    text = g._traverse_expression({"type": "indexed_name", "name": "x", "dimensions": [index]},
                                  {"i": "i", "j": "j", "k": "k"} if scope is None else scope)
    assert text.startswith("x[") and text.endswith("]")
    return text[2:-1]


@pytest.mark.parametrize("index, text", [
    (ref("i"), "i"),                      # a loop variable, written as it stands
    (name("i"), "i"),                     # a name expression is written bare
    ({"type": "number_literal_index", "value": 3}, "3"),
    (num(2.5), "2.5"),
    ({"type": "boolean_literal", "value": True}, "True"),
    ({"type": "string_literal", "value": "a"}, "'a'"),
    (binop("+", ref("i"), {"type": "number_literal_index", "value": 1}), "(i + 1)"),
    (binop("*", binop("+", ref("i"), num(1)), num(2)), "((i + 1) * 2)"),
    (binop("-", name("k"), num(1)), "(k - 1)"),
    ({"type": "uminus", "value": ref("k")}, "-(k)"),
    ({"type": "parenthesized_expression", "expression": ref("k")}, "(k)"),
    (tup(name("i")), "(i,)"),
    (tup(name("i"), num(2)), "(i, 2)"),
    (tup(), "()"),
    (tup({"type": "boolean_literal", "value": 0}, "x"), "(False, 'x')"),
    ({"type": "other_kind", "name": "k"}, "k"),
    ({"type": "other_kind", "value": 4, "name": "k"}, "4"),
    ({"value": 7}, "7"),
])
def test_index_forms(index, text):
    assert index_text(index) == text


@pytest.mark.parametrize("decls, data, index", [
    ([{"type": "parameter_external", "name": "n"}], {"n": 3}, ref("n")),   # a scalar parameter
    ([{"type": "parameter_inline", "name": "n", "value": 3}], None, name("n")),
    ([{"type": "range_declaration_inline", "name": "n", "start": num(1), "end": num(2)}], None,
     ref("n")),                                                            # a range
    ([{"type": "typed_set", "name": "n", "value": ["a"]}], None, ref("n")),  # a set
])
def test_a_name_the_program_holds_is_written_as_it_stands(decls, data, index):
    assert index_text(index, gen(decls + [Y], data), scope={}) == "n"


@pytest.mark.parametrize("index", [
    ref("itme"),
    name("itme"),
    binop("+", ref("itme"), num(1)),                # inside arithmetic
    {"type": "uminus", "value": ref("itme")},
    {"type": "other_kind", "name": "itme"},
])
def test_an_index_naming_nothing_is_refused_as_an_undeclared_name(index):
    # a mistyped loop variable could only fail when the program runs
    with pytest.raises(ValueError) as e:
        index_text(index, scope={"item": "item"})
    assert str(e.value) == ("Undeclared variable or unhandled context: itme. "
                            "Did you mean 'item'?")


def test_tuple_elements_are_translated_as_expressions():
    # inside a tuple a name is resolved: a loop variable bare, a decision
    # variable by its program name, an unknown name rejected
    assert index_text(tup(name("i"), name("y")), scope={"i": "i"}) == "(i, y_var)"
    with pytest.raises(ValueError, match="Undeclared variable or unhandled context: zz"):
        index_text(tup(name("zz")))


def test_field_index_goes_to_field_access():
    g = gen()
    g.tuple_types = {"Arc": [{"name": "src"}, {"name": "dst"}]}
    node = {"type": "field_access_index", "base": {"type": "name", "value": "e", "sem_type": "Arc"},
            "field": "dst"}
    assert index_text(node, g, {"e": "e"}) == "(e['dst'] if isinstance(e, dict) else e[1])"
    node["type"] = "field_access"
    assert index_text(node, g, {"e": "e"}) == "(e['dst'] if isinstance(e, dict) else e[1])"


@pytest.mark.parametrize("index", [{"type": "other_kind"}, {}])
def test_unplaceable_index(index):
    with pytest.raises(ValueError) as e:
        index_text(index)
    assert str(e.value) == f"Unsupported index expr type: {index.get('type')}"


@pytest.mark.parametrize("index, key", [
    ({"type": "number_literal_index"}, "value"),
    ({"type": "name_reference_index"}, "name"),
    ({"type": "binop", "left": ref("i"), "right": ref("j")}, "op"),
    ({"type": "parenthesized_expression"}, "expression"),
])
def test_missing_keys(index, key):
    with pytest.raises(KeyError) as e:
        index_text(index)
    assert e.value.args == (key,)


# -- values computed from data as indexes ------------------------------------

def cmp_(op, left, right):
    return binop(op, left, right, sem_type="boolean")


T_IS_1 = cmp_("==", name("t"), num(1))
T_LESS_1 = binop("-", name("t"), num(1))


@pytest.mark.parametrize("index, text", [
    ({"type": "conditional", "condition": T_IS_1, "then": num(1), "else": T_LESS_1},
     "(1 if (t == 1) else (t - 1))"),
    ({"type": "maxl", "args": [num(1), T_LESS_1]}, "max(1, (t - 1))"),
    ({"type": "minl", "args": [name("n"), binop("+", name("t"), num(1))]}, "min(n, (t + 1))"),
    ({"type": "funcall", "name": "sqrt", "args": [name("n")]}, "math.sqrt(n)"),
    ({"type": "sum", "iterators": [{"iterator": "j", "range": {
        "type": "range_specifier", "start": num(1), "end": name("t")}}], "expression": name("j")},
     "sum(j for j in range(1, t + 1))"),
    ({"type": "not", "value": T_IS_1}, "(not ((t == 1)))"),
    # inside index arithmetic
    (binop("+", {"type": "maxl", "args": [num(1), T_LESS_1]}, num(1)), "(max(1, (t - 1)) + 1)"),
])
def test_values_computed_from_data_stand_as_indexes(index, text):
    g = gen([Y, {"type": "parameter_external", "name": "n"}], {"n": 4})
    assert index_text(index, g, scope={"t": "t"}) == text


@pytest.mark.parametrize("index", [
    {"type": "conditional", "condition": T_IS_1, "then": name("y"), "else": num(1)},
    {"type": "maxl", "args": [num(1), name("y")]},
    binop("+", ref("t"), {"type": "minl", "args": [name("y"), num(2)]}),
    name("y"),
    ref("y"),
    binop("+", ref("t"), name("y")),
])
def test_an_index_reading_a_decision_variable_is_refused(index):
    with pytest.raises(ValueError) as e:
        index_text(index, scope={"t": "t"})
    assert str(e.value).startswith("An index of 'x' reads the decision variable ")
    assert str(e.value).endswith("; it must be a plain value, known before the model is solved")


def lot_sizing():
    """Lot sizing over four periods, previous and next periods written as
    indexes that stay inside the range:

        int T = 4; range Periods = 1..T;
        float demand[Periods] = [3, 2, 4, 1]; float cost[Periods] = [2, 4, 3, 5];
        dvar int+ make[Periods] in 0..6; dvar float+ stock[0..T];
        minimize sum(t in Periods) (cost[t] * make[t] + stock[t]);
        stock[0] == 0;
        forall(t in Periods) stock[t] == stock[t - 1] + make[t] - demand[t];
        forall(t in Periods) make[t] - make[t == 1 ? 1 : t - 1] <= 2;
        forall(t in Periods) make[maxl(1, t - 1)] - make[t] <= 2;
        forall(t in Periods) stock[t] >= 0.5 * demand[minl(T, t + 1)];"""
    from nodes import (cons, dvar_over, forall, it, named_range, param_over, range_decl,
                       range_dim, range_index, times, total, idx)
    periods = range_dim("Periods", num(1), name("T"))
    each = [it("t", named_range("Periods"))]
    decls = [{"type": "parameter_external", "name": "T"},
             range_decl("Periods", num(1), name("T")),
             param_over("demand", periods), param_over("cost", periods),
             dvar_over("make", periods, var_type="int+", upper_bound=num(6)),
             dvar_over("stock", range_index(0, "T"), var_type="float+")]
    previous = {"type": "conditional", "condition": T_IS_1, "then": num(1), "else": T_LESS_1}
    constraints = [
        cons("==", idx("stock", 0), num(0)),
        forall(each, cons("==", idx("stock", "t"), binop("-", binop(
            "+", idx("stock", binop("-", ref("t"), num(1))), idx("make", "t")),
            idx("demand", "t")))),
        forall(each, cons("<=", binop("-", idx("make", "t"), idx("make", previous)), num(2))),
        forall(each, cons("<=", binop("-", idx("make", {"type": "maxl", "args": [
            num(1), T_LESS_1]}), idx("make", "t")), num(2))),
        forall(each, cons(">=", idx("stock", "t"), times(num(0.5), idx("demand", {
            "type": "minl", "args": [name("T"), binop("+", name("t"), num(1))]})))),
    ]
    objective = total(each, binop("+", times(idx("cost", "t"), idx("make", "t")),
                                  idx("stock", "t")))
    ast = {"declarations": decls, "constraints": constraints,
           "objective": {"type": "minimize", "expression": objective}}
    return ast, {"T": 4, "demand": [3, 2, 4, 1], "cost": [2, 4, 3, 5]}


def least_lot_sizing_cost(demand, cost):
    """The optimum of lot_sizing() found by trying every production plan."""
    import itertools
    periods = len(demand)
    best = None
    for make in itertools.product(range(7), repeat=periods):
        stock, total, ok = 0, 0, True
        for t in range(periods):
            stock += make[t] - demand[t]
            ok &= stock >= 0.5 * demand[min(periods - 1, t + 1)]
            ok &= t == 0 or abs(make[t] - make[t - 1]) <= 2
            total += cost[t] * make[t] + stock
        if ok and (best is None or total < best):
            best = total
    return best


def test_a_lot_sizing_model_with_computed_indexes_solves_to_its_optimum(run):
    ast, data = lot_sizing()
    code = GurobiCodeGenerator(ast, data).generate_code()
    assert "make[(1 if (t == 1) else (t - 1))]" in code and "make[max(1, (t - 1))]" in code
    out = run(code)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(
        least_lot_sizing_cost(data["demand"], data["cost"]))
