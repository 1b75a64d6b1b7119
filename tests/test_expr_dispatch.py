"""Expression dispatch, literals, operators, conditionals and function calls."""

import gc
import math
import random
import struct
import threading

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import binop, cond, hash_calling, name, num, par


def gen(*decls, data=None, dvars=()):
    g = GurobiCodeGenerator({"declarations": list(decls)}, data)
    for v in dvars:
        g.gurobi_var_map[v] = v
    return g


X = {"type": "dvar", "name": "x", "var_type": "float+"}


@pytest.mark.parametrize("node, text", [
    (num(3), "3"),
    (num(-4), "-4"),
    (num(2.5), "2.5"),
    (num(100.0), "100.0"),
    (num(1e-05), "1e-05"),
    (num(1e16), "1e+16"),
    (num(-0.0), "-0.0"),
    (num(-2**63), "-9223372036854775808"),
    (num(2**70), "1180591620717411303424"),
    (num(True), "True"),
    ({"type": "boolean_literal", "value": True}, "1"),
    ({"type": "boolean_literal", "value": 0}, "0"),
    ({"type": "boolean_literal", "value": "yes"}, "1"),
    ({"type": "string_literal", "value": "a'b"}, repr("a'b")),
    ({"type": "string_literal"}, "None"),
    (par(binop("+", name("a"), num(1))), "((a + 1))"),
    ({"type": "uminus", "value": name("a")}, "-(a)"),
    ({"type": "not", "value": name("a")}, "(not (a))"),
    ({"type": "and", "left": name("a"), "right": num(1)}, "((a) and (1))"),
    ({"type": "or", "left": name("a"), "right": num(0)}, "((a) or (0))"),
    (binop("/", name("a"), num(2)), "(a / 2)"),
    (binop("!=", name("a"), num(2)), "(a != 2)"),
    (binop("*", binop("-", name("a"), num(1)), name("x")), "((a - 1) * x)"),
    ({"type": "funcall", "name": "sqrt", "args": [name("a")]}, "math.sqrt(a)"),
    ({"type": "minl", "args": [name("a"), num(1), name("a")]}, "min(a, 1, a)"),
    ({"type": "maxl", "args": [num(2)]}, "max(2)"),
    ({"type": "minl"}, "min()"),
    ({"type": "maxl", "args": []}, "max()"),
    # a negation carries no outer pair of its own; a conditional does
    (binop("+", {"type": "not", "value": name("a")}, num(1)), "((not (a)) + 1)"),
    (binop("+", num(2), {"type": "conditional", "condition": binop(">", name("a"), num(3)),
                         "then": num(10), "else": num(0)}), "(2 + (10 if (a > 3) else 0))"),
])
def test_forms(node, text):
    g = gen(X, dvars=["x"])
    assert g._traverse_expression(node, {"a": "a"}) == text
    assert g.gurobi_code_lines == []


def test_dispatch_hands_its_arguments_to_the_handler_by_name():
    seen = []

    class G(GurobiCodeGenerator):
        def _expr_custom(self, expr_node, current_iterators, symbolic):
            seen.append((expr_node, current_iterators, symbolic))
            return 42

    node, scope = {"type": "custom"}, {"i": "i"}
    g = G({"declarations": []})
    assert g._traverse_expression(node, scope, symbolic=True) == 42
    assert g._traverse_expression(expr_node=node, current_iterators=scope) == 42
    assert seen == [(node, scope, True), (node, scope, False)]
    # operands of a form are inserted by their str text
    assert g._traverse_expression(binop("+", node, num(1)), scope) == "(42 + 1)"


@pytest.mark.parametrize("kind, hint", [
    # kinds of the tree without a handler here, and kinds near none: no suggestion
    ("min_agg", ""), ("max_agg", ""), ("tuple_literal", ""), ("bogus", ""), (None, ""), (7, ""),
    # near the kind of a handler
    ("number\x00x", " Did you mean 'number'?"), ("indexed_nam", " Did you mean 'indexed_name'?"),
])
def test_kind_without_handler(kind, hint):
    with pytest.raises(NotImplementedError) as e:
        gen()._traverse_expression({"type": kind}, {})
    assert str(e.value) == (f"Expression type '{kind}' is not supported by the Gurobi code "
                            "generator." + hint)


@pytest.mark.parametrize("kind", ["maximize", "range_data", "constraint"])
def test_a_kind_of_the_tree_is_no_misspelling_of_a_near_handler(kind):
    # the tree's kinds are the whole kind list, so a subclass's handler of a
    # near name is not offered for one of them standing out of place
    class G(GurobiCodeGenerator):
        def _expr_maximise(self, expr_node, current_iterators, symbolic):
            return "0"

        def _expr_range_dat(self, expr_node, current_iterators, symbolic):
            return "0"

        def _expr_constrain(self, expr_node, current_iterators, symbolic):
            return "0"

    with pytest.raises(NotImplementedError) as e:
        G({"declarations": []})._traverse_expression({"type": kind}, {})
    assert str(e.value) == (f"Expression type '{kind}' is not supported by the Gurobi code "
                            "generator.")


@pytest.mark.parametrize("node, key", [
    ({}, "type"),
    ({"type": "number"}, "value"),
    ({"type": "binop", "op": "+", "left": num(1)}, "right"),
    ({"type": "conditional", "condition": num(1), "then": num(2)}, "else"),
    ({"type": "uminus"}, "value"),
])
def test_missing_mandatory_key(node, key):
    with pytest.raises(KeyError) as e:
        gen()._traverse_expression(node, {})
    assert e.value.args == (key,)


@pytest.mark.parametrize("node, name_text", [
    ({"type": "funcall", "name": "sqrt", "args": [num(1), num(2)]}, "sqrt"),
    ({"type": "funcall", "name": "abs", "args": [num(1)]}, "abs"),
    ({"type": "funcall", "args": [num(1)]}, "None"),
    ({"type": "funcall", "name": "sqrt"}, "sqrt"),
])
def test_unsupported_function_call(node, name_text):
    with pytest.raises(NotImplementedError) as e:
        gen()._traverse_expression(node, {})
    assert str(e.value) == (f"Unsupported function call '{name_text}' in expression: only sqrt "
                            "is supported, with one argument.")


def test_function_arguments_are_not_translated_before_the_check():
    # the unknown name inside would raise ValueError if it were translated
    node = {"type": "funcall", "name": "log", "args": [name("nobody")]}
    with pytest.raises(NotImplementedError):
        gen()._traverse_expression(node, {})


# -- outside input that is written as code --------------------------------

@pytest.mark.parametrize("op", ["**", "//", "%", "and", "+ __import__('os')", "", None, 1])
def test_unknown_operator_is_refused(op):
    with pytest.raises(ValueError, match="Unsupported operator"):
        gen()._traverse_expression(binop(op, num(1), num(2)), {})


@pytest.mark.parametrize("value, text", [
    (float("inf"), "float('inf')"), (float("-inf"), "float('-inf')"), (float("nan"), "float('nan')"),
])
def test_non_finite_numbers_are_written_as_expressions(value, text):
    g = gen()
    assert g._traverse_expression(num(value), {}) == text
    written = g._traverse_expression(binop("-", num(value), num(1)), {})
    assert repr(eval(written)) == repr(value)


HARD_NUMBERS = [
    0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
    1e-4, math.nextafter(1e-4, 0), 1e-5, 0.1 + 0.2, 1.5, 100.0, 123456789012345.6,
    0.000123456789012345, 1e15, math.nextafter(1e15, 0), 999999999999999.9, 1e16,
    9999999999999998.0, 1e22, 1e23, 2.0 ** 53, 2.0 ** 53 + 2, float(2 ** 63),
    -float(2 ** 64), 1.7976931348623157e308,
    0, -1, 2 ** 63 - 1, -2 ** 63, 2 ** 63, -2 ** 64, 10 ** 30, True, False,
]


@pytest.mark.parametrize("value", HARD_NUMBERS, ids=repr)
def test_number_is_written_as_its_str(value):
    g = gen()
    assert g._traverse_expression(num(value), {}) == str(value)
    assert g._expr_number(num(value), {}, False) == str(value)
    assert g._traverse_expression(binop("-", name("a"), num(value)), {"a": "a"}) == \
        f"(a - {value})"


def test_floats_of_every_scale_are_written_as_their_str():
    # random bit patterns reach every exponent, subnormals included; random
    # short decimals the usual model constants
    rng = random.Random(24)
    values = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
              for _ in range(20000)]
    values = [v for v in values if math.isfinite(v)]
    values += [float(f"{rng.randint(1, 10 ** rng.randint(1, 15))}e{rng.randint(-21, 16)}")
               for _ in range(20000)]
    g = gen()
    texts = [g._traverse_expression(num(v), {}) for v in values]
    assert texts == [str(v) for v in values]


@pytest.mark.parametrize("value", ["__import__('os').system('x')", "1", None, [1], b"1"])
def test_number_must_be_int_or_float(value):
    with pytest.raises(ValueError, match="Invalid number"):
        gen()._traverse_expression(num(value), {})


# -- conditional ------------------------------------------------------------


@pytest.mark.parametrize("condition, text", [
    (binop(">", name("a"), num(0)), "(1 if (a > 0) else 2)"),
    (name("a"), "(1 if (a) else 2)"),
    # two pairs: only the outer one goes
    (par(binop(">", name("a"), num(0))), "(1 if ((a > 0)) else 2)"),
    # a conditional as the condition: its own pair goes
    (cond(par(name("a")), par(name("a")), par(num(3))),
     "(1 if ((a) if (a) else (3)) else 2)"),
    ({"type": "and", "left": name("a"), "right": num(1)}, "(1 if ((a) and (1)) else 2)"),
    # brackets inside a string literal are not counted
    (binop("==", {"type": "string_literal", "value": ")("}, name("a")),
     "(1 if ('),(' == a) else 2)".replace("'),('", repr(")("))),
])
def test_conditional_strips_one_enclosing_pair(condition, text):
    assert gen()._traverse_expression(cond(condition, num(1), num(2)), {"a": "a"}) == text


def test_nested_conditional_condition_runs():
    # a conditional used as the condition of another stays valid Python
    inner = cond(par(name("a")), par(num(0)), par(num(1)))
    text = gen()._traverse_expression(cond(inner, num(10), num(20)), {"a": "a"})
    assert eval(text, {"a": 1}) == 20
    assert eval(text, {"a": 0}) == 10


# -- symbolic mode and reification of comparisons ---------------------------

class Reifier(GurobiCodeGenerator):
    """Records the comparisons handed to reification, then reifies them."""

    def _reify_scoped_comparison(self, comp_node, current_iterators):
        self.calls = getattr(self, "calls", []) + [comp_node]
        return super()._reify_scoped_comparison(comp_node, current_iterators)


@pytest.mark.parametrize("op", [">=", "!="])
def test_comparison_operand_of_arithmetic_is_reified(op):
    g = Reifier({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    cmp_node = par(binop(op, name("x"), num(2)))
    assert g._traverse_expression(binop("+", name("a"), cmp_node), {"a": "a"}) == \
        "(a + _cmp_expr_1)"
    assert g.calls == [cmp_node]  # handed over whole, parentheses included
    # the binary, then the rows that bind it (test_reification_rows.py checks them)
    assert g.gurobi_code_lines[:2] == ["_cmp_expr_1 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1')",
                                       f"# Reify (x {op} 2) -> _cmp_expr_1 with indicator "
                                       "constraints"]


def test_comparison_operand_in_symbolic_mode_stays_plain():
    g = Reifier({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    node = binop("+", name("a"), par(binop(">=", name("x"), num(2))))
    assert g._traverse_expression(node, {"a": "a"}, symbolic=True) == "(a + ((x >= 2)))"
    assert g.gurobi_code_lines == []


def test_not_equal_operand_in_symbolic_mode_stays_plain():
    g = Reifier({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    node = binop("+", name("a"), par(binop("!=", name("x"), num(2))))
    assert g._traverse_expression(node, {"a": "a"}, symbolic=True) == "(a + ((x != 2)))"
    assert not hasattr(g, "calls")


def test_comparison_of_comparisons_is_not_reified():
    g = Reifier({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    node = binop("==", binop(">=", name("x"), num(1)), num(1))
    assert g._traverse_expression(node, {}) == "((x >= 1) == 1)"
    assert not hasattr(g, "calls")


def test_parentheses_leave_symbolic_mode():
    g = Reifier({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    inner = binop("+", binop(">=", name("x"), num(1)), num(1))
    assert g._traverse_expression(inner, {}, symbolic=True) == "((x >= 1) + 1)"
    assert g._traverse_expression(par(inner), {}, symbolic=True) == "((_cmp_expr_1 + 1))"


def test_left_operand_is_reified_before_the_right():
    g = Reifier({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    first, second = binop(">=", name("x"), num(1)), binop("<", name("x"), num(5))
    g._traverse_expression(binop("-", first, second), {})
    assert g.calls == [first, second]


def test_comparison_operand_is_reified_into_a_binary():
    g = gen(X, dvars=["x"])
    text = g._traverse_expression(binop("+", binop(">=", name("x"), num(1)), num(1)), {})
    assert text == "(_cmp_expr_1 + 1)"
    assert g.gurobi_code_lines[0] == "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1')"


def test_sum_reaches_its_handler():
    assert gen()._traverse_expression(
        {"type": "sum", "iterators": [], "expression": num(1)}, {}) == "sum(1 )"


@pytest.mark.parametrize("wrap", [
    lambda e: {"type": "uminus", "value": e},
    lambda e: {"type": "not", "value": e},
    lambda e: {"type": "and", "left": num(1), "right": e},
    lambda e: {"type": "or", "left": e, "right": num(1)},
    par,
])
def test_operands_of_these_forms_leave_symbolic_mode(wrap):
    g = gen()
    with pytest.raises(ValueError, match="Undeclared variable or unhandled context: zz"):
        g._traverse_expression(wrap(name("zz")), {}, symbolic=True)
    # symbolic mode passes through binop, conditional, funcall, minl and maxl
    for node in (binop("+", name("zz"), num(1)), cond(name("zz"), num(1), num(2)),
                 {"type": "funcall", "name": "sqrt", "args": [name("zz")]},
                 {"type": "maxl", "args": [name("zz")]}):
        assert "zz" in g._traverse_expression(node, {}, symbolic=True)


@pytest.mark.parametrize("stack_size", [0, 512 * 1024])
def test_deep_expression_raises_recursion_error(stack_size):
    # nested to the right, as only brackets nest a sum: 1 + (1 + (1 + ...))
    node = num(1)
    for _ in range(100000):
        node = binop("+", num(1), node)
    outcome = []

    def work():
        try:
            gen()._traverse_expression(node, {})
        except RecursionError as e:
            outcome.append(e)

    # No collection inside the thread: freeing deep garbage of other tests
    # there could exhaust a small stack in the interpreter itself.
    gc.collect()
    gc.disable()
    old = threading.stack_size(stack_size)
    try:
        t = threading.Thread(target=work)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
        gc.enable()
    assert len(outcome) == 1


def test_cyclic_expression_raises_recursion_error():
    node = binop("+", num(1), num(1))
    node["right"] = node
    with pytest.raises(RecursionError):
        gen()._traverse_expression(node, {})


def test_self_containing_parentheses_around_an_operand_raise_recursion_error():
    node = par(None)
    node["expression"] = node
    with pytest.raises(RecursionError):
        gen()._traverse_expression(binop("+", node, num(1)), {})


class NoTextNames(GurobiCodeGenerator):
    """Names translate to no text at all."""

    def _expr_name(self, expr_node, current_iterators, symbolic):
        return None


@pytest.mark.parametrize("node, text", [
    (par(name("a")), "(None)"),
    (binop("+", name("a"), num(1)), "(None + 1)"),
    ({"type": "uminus", "value": name("a")}, "-(None)"),
    ({"type": "not", "value": name("a")}, "(not (None))"),
    ({"type": "and", "left": name("a"), "right": num(1)}, "((None) and (1))"),
    ({"type": "or", "left": num(0), "right": name("a")}, "((0) or (None))"),
    ({"type": "conditional", "condition": name("a"), "then": name("a"), "else": num(2)},
     "(None if (None) else 2)"),
    ({"type": "funcall", "name": "sqrt", "args": [name("a")]}, "math.sqrt(None)"),
])
def test_operand_without_text_is_written_as_none(node, text):
    g = NoTextNames({"declarations": []})
    assert g._traverse_expression(node, {}) == text


class SwitchingNames(GurobiCodeGenerator):
    """Names switch the number handler of this instance on and off."""

    def _expr_name(self, expr_node, current_iterators, symbolic):
        if expr_node["value"] == "on":
            self._expr_number = lambda node, iterators, symbolic: "N%s" % node["value"]
        else:
            del self._expr_number
        return expr_node["value"]


def test_handler_replaced_halfway_through_an_expression_is_used_from_then_on():
    g = SwitchingNames({"declarations": []})
    tree = binop("+", binop("*", binop("-", num(1), name("on")), num(2)),
                 binop("/", name("off"), num(3)))
    assert g._traverse_expression(tree, {}) == "(((1 - on) * N2) + (off / 3))"
    assert g._traverse_expression(num(4), {}) == "4"


class SwitchingEmitter(GurobiCodeGenerator):
    """Its emitter gives this instance a number handler of its own."""

    def _add_code_line_impl(self, line):
        self._expr_number = lambda node, iterators, symbolic: "N%s" % node["value"]
        self.gurobi_code_lines.append("    " * self.indent_level + line)


def test_handler_set_by_an_emitter_of_python_is_used_from_then_on():
    # The built-in reification of the left operand writes lines through
    # the Python emitter; the right operand, translated after, sees its
    # change.
    g = SwitchingEmitter({"declarations": [X]})
    g.gurobi_var_map["x"] = "x"
    text = g._traverse_expression(binop("+", binop(">=", name("x"), num(1)), num(1)), {})
    assert text == "(_cmp_expr_1 + N1)"
    assert g.gurobi_code_lines[0] == "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1')"


class RangesWatcher(GurobiCodeGenerator):
    """Setting the active ranges gives this instance a number handler."""

    @property
    def _active_iterator_ranges(self):
        return self.__dict__.get("_ranges", {})

    @_active_iterator_ranges.setter
    def _active_iterator_ranges(self, value):
        self.__dict__["_ranges"] = value
        self._expr_number = lambda node, iterators, symbolic: "N%s" % node["value"]


def test_handler_set_by_a_property_setter_is_used_from_then_on():
    # The sum sets the active ranges after writing its domain's bounds.
    total = {"type": "sum", "expression": name("i"), "iterators": [
        {"iterator": "i", "range": {"type": "range_specifier", "start": num(1), "end": num(3)}}]}
    g = RangesWatcher({"declarations": []})
    text = g._traverse_expression(binop("+", total, num(1)), {})
    assert text == "(sum(i for i in range(1, 3 + 1)) + N1)"


def _number_override(node, iterators, symbolic=False):
    return "N%s" % node["value"]


def _on_instance(g):
    g._expr_number = _number_override


def _through_new_dict(g):
    # A new attribute dict, holding the override, put in place of the old.
    g.__dict__ = dict(g.__dict__, _expr_number=_number_override)


def _on_the_class(g):
    type(g)._expr_number = lambda self, node, iterators, symbolic=False: "N%s" % node["value"]


@pytest.mark.parametrize("install", [_on_instance, _through_new_dict, _on_the_class])
def test_handler_installed_inside_a_key_lookup_is_used_from_then_on(install):
    # Python code that runs inside a dictionary lookup of the translation
    # itself (a name's own __hash__) changes the handler: the nodes after
    # it use the new one, as a lookup at every node finds it.
    class Fresh(GurobiCodeGenerator):
        pass

    g = Fresh({"declarations": [{"type": "parameter_external", "name": "a"}]}, {"a": 1})
    tree = binop("+", binop("+", num(1), name(hash_calling("a", lambda: install(g), once=True))),
                 num(2))
    assert g._traverse_expression(tree, {}) == "((1 + a) + N2)"
    assert g._traverse_expression(num(3), {}) == "N3"


def test_plain_attribute_replaced_inside_a_key_lookup_is_read_anew():
    # The variables map read for one access is the one the instance holds
    # at that access, also when a key's __hash__ replaced it just before.
    g = GurobiCodeGenerator({"declarations": [X]}, {})

    def replace_map():
        g.gurobi_var_map = {"x": "x", "y": "y"}

    access = {"type": "indexed_name", "name": "y", "dimensions": [
        {"type": "name_reference_index", "name": "i"}]}
    scope = {hash_calling("i", replace_map): "i"}
    assert (g._traverse_expression(binop("+", name(hash_calling("i", replace_map)), access), scope)
            == "(i + y[i])")


class MarkedParts(GurobiCodeGenerator):
    """Parentheses and operators marked by handlers of the subclass."""

    def _expr_parenthesized_expression(self, expr_node, current_iterators, symbolic):
        return "<" + self._traverse_expression(expr_node["expression"], current_iterators) + ">"

    def _expr_binop(self, expr_node, current_iterators, symbolic):
        return "B" + super()._expr_binop(expr_node, current_iterators, symbolic)


def marked_on_instance():
    g = gen()
    g._expr_parenthesized_expression = lambda node, iterators, symbolic: (
        "<" + g._traverse_expression(node["expression"], iterators) + ">")
    plain_binop = g._expr_binop
    g._expr_binop = lambda node, iterators, symbolic: "B" + plain_binop(node, iterators, symbolic)
    return g


# The operands of arithmetic and of a negation are read for the comparison
# test before they are translated; a replaced handler of their kind still
# translates them, wherever the replacement stands.
@pytest.mark.parametrize("make", [lambda: MarkedParts({"declarations": []}), marked_on_instance],
                         ids=["subclass", "instance attribute"])
@pytest.mark.parametrize("node, text", [
    (binop("+", par(num(1)), num(2)), "B(<1> + 2)"),
    (binop("*", par(par(name("a"))), num(2)), "B(<<a>> * 2)"),
    (binop("-", binop("*", num(2), name("a")), par(binop("/", name("a"), num(4)))),
     "B(B(2 * a) - <B(a / 4)>)"),
    ({"type": "uminus", "value": par(binop("+", name("a"), num(1)))}, "-(<B(a + 1)>)"),
    ({"type": "uminus", "value": binop("-", name("a"), num(1))}, "-(B(a - 1))"),
])
def test_replaced_handlers_translate_operands_read_for_the_comparison_test(make, node, text):
    assert make()._traverse_expression(node, {"a": "a"}) == text


class ParensOnAfterFirstName(GurobiCodeGenerator):
    """The first name read gives this instance a parentheses handler."""

    def _expr_name(self, expr_node, current_iterators, symbolic):
        self._expr_parenthesized_expression = lambda node, iterators, symbolic: "P"
        return expr_node["value"]


def test_parentheses_handler_set_halfway_applies_to_an_operand_read_after():
    g = ParensOnAfterFirstName({"declarations": []})
    tree = binop("+", binop("*", par(num(1)), name("a")), par(num(2)))
    assert g._traverse_expression(tree, {"a": "a"}) == "(((1) * a) + P)"


class MarkedBinops(GurobiCodeGenerator):
    """Only the binop handler is the subclass's own."""

    def _expr_binop(self, expr_node, current_iterators, symbolic):
        return "B" + super()._expr_binop(expr_node, current_iterators, symbolic)


class MarkedNumbers(GurobiCodeGenerator):
    """Only the number handler is the subclass's own."""

    def _expr_number(self, expr_node, current_iterators, symbolic):
        return "N%s" % expr_node["value"]


# An operand inside one pair of parentheses, and a number operand, are
# written with what the comparison test read of them only while their own
# handler is the class's: a replaced one is called for them.
@pytest.mark.parametrize("cls, node, text", [
    (MarkedBinops, binop("*", par(binop("+", name("a"), num(1))), num(2)), "B((B(a + 1)) * 2)"),
    (MarkedBinops, {"type": "uminus", "value": par(binop("-", name("a"), num(1)))},
     "-((B(a - 1)))"),
    (MarkedNumbers, binop("*", par(binop("+", name("a"), num(1))), num(2)), "(((a + N1)) * N2)"),
    (MarkedNumbers, binop("-", num(3), par(num(4))), "(N3 - (N4))"),
    (GurobiCodeGenerator, binop("*", par(binop("+", name("a"), num(1))), num(2.5)),
     "(((a + 1)) * 2.5)"),
])
def test_operands_read_for_the_test_reach_a_replaced_handler(cls, node, text):
    assert cls({"declarations": []})._traverse_expression(node, {"a": "a"}) == text
