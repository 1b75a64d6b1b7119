"""Sums as program text: plain sums as one gp.quicksum (the built-in sum over
data alone), their domains, filters, errors and debug records, and the loop
state a sum keeps while its body is translated."""

import logging

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator, written
from nodes import (binop, dvar_over, idx, indexed_set, it, name, named_range, named_set, num, par,
                   param, param_over, range_decl, range_dim, set_decl, set_dim, span, total, tup)

N3 = param("n", 3)
DAYS = range_decl("Days", num(1), name("n"))
I3 = range_decl("I", num(1), num(3))
S = set_decl("S")
SUCC = param_over("Succ", range_dim("I"))
DECLS = [N3, DAYS, I3, S, SUCC, dvar_over("prod", range_dim("Days"), var_type="float+"),
         dvar_over("x", range_dim("I"), var_type="float+")]
DATA = {"S": [1, 2], "Succ": [[2, 3], [3], []]}


class Int(int):
    def __repr__(self):
        return "Int!"


class Float(float):
    def __repr__(self):
        return "Float!"


@pytest.fixture
def g():
    return generator(DECLS, DATA)


def days(var):
    return it(var, named_range("Days"))


@pytest.mark.parametrize("node, scope, text", [
    # the objective of a request: a sum over a declared range
    (total([days("d")], idx("prod", "d")), {},
     "gp.quicksum(prod[d] for d in range(1, n + 1))"),
    # a filter that reads an enclosing loop variable
    (total([days("e")], idx("prod", "e"), binop("<=", name("e"), name("d"))), {"d": "d"},
     "gp.quicksum(prod[e] for e in range(1, n + 1) if (e <= d))"),
    # the second domain sees the first variable
    (total([it("i", span(1, "n")), it("j", span("i", "n"))], idx("x", "j")), {},
     "gp.quicksum(x[j] for i in range(1, n + 1) for j in range(i, n + 1))"),
    # a body in parentheses keeps them
    (total([it("i", named_range("I"))], par(binop("+", idx("x", "i"), num(1)))), {},
     "gp.quicksum(((x[i] + 1)) for i in range(1, 3 + 1))"),
    # sets, by a named range that names a set and by a named set; terms
    # without decision variables are a plain number: the built-in sum
    (total([it("s", named_range("S"))], name("s")), {}, "sum(s for s in S)"),
    (total([it("s", named_set("S"))], name("s")), {},
     "sum(s for s in S)"),
    # data comparisons are counted
    (total([it("s", named_range("S"))], binop("!=", name("s"), num(1))), {},
     "sum((1 if (s != 1) else 0) for s in S)"),
    # a filter over data does not make the sum one of decision variables
    (total([it("s", named_range("S"))], idx("x", "s"), binop(">", name("s"), num(1))), {},
     "gp.quicksum(x[s] for s in S if (s > 1))"),
    # an element of an array of sets, chosen at run time by the data's shape
    (total([it("k", indexed_set("Succ", "i"))],
           idx("x", "k")), {"i": "i"},
     "gp.quicksum(x[k] for k in (Succ[i] if isinstance(Succ, dict) else Succ[((i) - 1)]))"),
    # a sum inside a sum sees the outer variable
    (total([days("i")], total([it("j", span(1, "i"))], idx("prod", "j"))), {},
     "gp.quicksum(gp.quicksum(prod[j] for j in range(1, i + 1)) for i in range(1, n + 1))"),
    # bounds written by their value: plain numbers, and subclasses of int
    # and float by the number they hold, never by their own repr
    (total([it("i", {"type": "range_specifier", "start": num(-1), "end": num(2.5)})],
           idx("x", "i")), {},
     "gp.quicksum(x[i] for i in range(-1, 2.5 + 1))"),
    (total([it("i", {"type": "range_specifier", "start": num(Float(1.0)), "end": num(Int(3))})],
           idx("x", "i")), {},
     "gp.quicksum(x[i] for i in range(1.0, 3 + 1))"),
    # no iterators: the blank before the (empty) clauses stays
    (total([], num(1)), {}, "sum(1 )"),
])
def test_plain_sum_text(g, node, scope, text):
    assert written(g, node, scope) == (text, [])


@pytest.mark.parametrize("rng, error, message", [
    ({"type": "range_index"}, ValueError, "Unsupported range type for sum: range_index"),
    (named_range("Nope"), ValueError, "Range or set 'Nope' not found in declarations."),
    ({"type": "named_set", "name": "Days"}, ValueError, "Set 'Days' not found in declarations."),
    ({"type": "named_set_dimension", "name": "Nope"}, ValueError,
     "Set 'Nope' not found in declarations."),
    ({"type": "range_specifier", "start": num(1)}, KeyError, "end"),
    ({"name": "Days"}, KeyError, "type"),
])
def test_domain_errors(g, rng, error, message):
    with pytest.raises(error) as caught:
        g._traverse_expression(total([it("i", rng)], num(1)), {})
    assert message in str(caught.value)


def test_unfound_range_is_reported_while_its_lookup_error_is_handled(g):
    with pytest.raises(ValueError) as caught:
        g._traverse_expression(total([it("i", named_range("Nope"))], num(1)), {})
    assert type(caught.value.__context__).__name__ == "SemanticError"


@pytest.mark.parametrize("node, error", [
    ({"type": "sum", "expression": num(1)}, KeyError),
    ({"type": "sum", "iterators": []}, KeyError),
    # a filter without a loop ("gp.quicksum(1  if (2 >= 1))" would not compile)
    (total([], num(1), binop(">=", num(2), num(1))), ValueError),
    ({"type": "sum", "iterators": [{"range": span(1, 2)}], "expression": num(1)}, KeyError),
    (total([it("i; import os", span(1, 2))], num(1)), ValueError),
    (total([it(None, span(1, 2))], num(1)), ValueError),
])
def test_malformed_sums(g, node, error):
    with pytest.raises(error):
        g._traverse_expression(node, {})
    assert g.gurobi_code_lines == []


def test_debug_records(g, caplog):
    node = total([days("e")], idx("prod", "e"), binop("<=", name("e"), num(2)))
    with caplog.at_level(logging.DEBUG, logger="zemlo.mipwright"):
        g._traverse_expression(node, {})
    assert [r.getMessage() for r in caplog.records] == [
        "[GurobiCodeGen] SUM: iterators=" + str(node["iterators"])
        + ", index_constraint=" + str(node["index_constraint"])
        + ", inner_expression=" + str(node["expression"]),
        "[GurobiCodeGen] SUM iterator: " + str(node["iterators"][0]),
        "[GurobiCodeGen] SUM loop_vars=['e'], loop_ranges=['range(1, n + 1)']",
        "[GurobiCodeGen] SUM inner_expr_str: prod[e]",
        "[GurobiCodeGen] SUM cond_str: (e <= 2)",
        "[GurobiCodeGen] SUM generated quicksum: "
        "gp.quicksum(prod[e] for e in range(1, n + 1) if (e <= 2))",
    ]
    assert all(r.levelno == logging.DEBUG and not r.args for r in caplog.records)


class Seen(GurobiCodeGenerator):
    """Records the active loop ranges whenever a name is translated; the
    name `boom` raises."""

    def _expr_name(self, expr_node, current_iterators, symbolic):
        self.seen = dict(getattr(self, "_active_iterator_ranges", {}))
        if expr_node["value"] == "boom":
            raise RuntimeError("boom")
        return super()._expr_name(expr_node, current_iterators, symbolic)


@pytest.mark.parametrize("body", [name("i"), name("boom")])
def test_body_sees_the_sum_variables_and_they_are_put_back(body):
    g = generator(DECLS, DATA, cls=Seen)
    g._active_iterator_ranges = {"i": "OLD", "d": "D"}
    node = total([days("i"), it("j", span(1, 2))], body)
    try:
        g._traverse_expression(node, {"d": "d"})
    except RuntimeError:
        assert body["value"] == "boom"
    # the shadowed variable keeps its place and takes the sum's range
    assert list(g.seen.items()) == [("i", "range(1, n + 1)"), ("d", "D"), ("j", "range(1, 2 + 1)")]
    assert g._active_iterator_ranges == {"i": "OLD", "d": "D"}


def test_index_translated_once_per_occurrence():
    # every index node is translated once (a translation may write hoisted
    # lines): the elements of a tuple index, and array elements used as
    # indexes of a list parameter (with one and with two indexes)
    class Counting(GurobiCodeGenerator):
        names = 0
        inner = 0

        def _expr_name(self, expr_node, current_iterators, symbolic):
            type(self).names += 1
            return super()._expr_name(expr_node, current_iterators, symbolic)

        def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
            if expr_node["name"] == "p":
                type(self).inner += 1
            return super()._expr_indexed_name(expr_node, current_iterators, symbolic)

    tset = {"type": "set_of_tuples", "name": "T"}
    decls = [I3, tset, param_over("w", set_dim("T")),
             param_over("c", range_dim("I"), range_dim("I")),
             param_over("v", range_dim("I")), param_over("p", range_dim("I"))]
    data = {"w": [1], "c": [[1, 2, 3]] * 3, "v": [1, 2, 3], "p": [1, 2, 3]}
    g = generator(decls, data, cls=Counting)
    scope = {"a": "a", "b": "b"}
    g._traverse_expression(idx("w", tup(name("a"), name("b"))), scope)
    assert Counting.names == 2
    assert g._traverse_expression(idx("c", idx("p", "a"), "b"), scope) == \
        "c[((p[((a) - 1)]) - 1)][((b) - 1)]"
    assert g._traverse_expression(idx("v", idx("p", "b")), scope) == "v[((p[((b) - 1)]) - 1)]"
    assert Counting.inner == 2


# ------------------------------------------- loop state seen by overrides --

class StateReader(GurobiCodeGenerator):
    """Records the loop frames, the active ranges and the scope handed in
    at every indexed name (in a body) and name (in a filter)."""

    def _record(self, current_iterators):
        self.seen.append((getattr(self, "_loop_frames", "absent"),
                          dict(getattr(self, "_active_iterator_ranges", {})),
                          dict(current_iterators)))

    def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
        self._record(current_iterators)
        return super()._expr_indexed_name(expr_node, current_iterators, symbolic)

    def _expr_name(self, expr_node, current_iterators, symbolic):
        self._record(current_iterators)
        return super()._expr_name(expr_node, current_iterators, symbolic)


def nested_sums():
    """sum(i in Days) (prod[i] + sum(j in 1..i: j > 1) x[j])"""
    inner = total([it("j", span(1, "i"))], idx("x", "j"), binop(">", name("j"), num(1)))
    return total([days("i")], binop("+", idx("prod", "i"), inner))


OUTER = ("sum", ("i",), None)
FILTERED = ("sum", ("j",), "(j > 1)")
RANGES = {"i": "range(1, n + 1)", "j": "range(1, i + 1)"}
WRITTEN = ("loop", ("d",), 7)


@pytest.mark.parametrize("before, scope, frames_after, ranges_after", [
    # nothing recorded before: the sums' own frames and ranges only
    ({}, {}, (), {}),
    # a written loop recorded by hand stays under the sums' frames
    ({"_loop_frames": (WRITTEN,), "_active_iterator_ranges": {"d": "D"}}, {"d": "d"},
     (WRITTEN,), {"d": "D"}),
])
def test_override_reads_the_loop_state_mid_sum(before, scope, frames_after, ranges_after):
    g = generator(DECLS, DATA, cls=StateReader)
    g.seen = []
    for attr, value in before.items():
        setattr(g, attr, value)
    text = g._traverse_expression(nested_sums(), scope)
    assert text == ("gp.quicksum((prod[i] + gp.quicksum(x[j] for j in range(1, i + 1) "
                    "if (j > 1))) for i in range(1, n + 1))")
    base_frames = tuple(before.get("_loop_frames", ()))
    base_ranges = dict(before.get("_active_iterator_ranges", {}))
    # the range end n (read before the sum's state is in force), prod[i],
    # the inner range end i, the filter's j (its frame has no filter yet),
    # then x[j] under the filtered frame
    assert g.seen == [
        ((before["_loop_frames"] if before else "absent"), base_ranges, scope),
        (base_frames + (OUTER,), {**base_ranges, "i": RANGES["i"]}, {**scope, "i": "i"}),
        (base_frames + (OUTER,), {**base_ranges, "i": RANGES["i"]}, {**scope, "i": "i"}),
        (base_frames + (OUTER, ("sum", ("j",), None)), {**base_ranges, **RANGES},
         {**scope, "i": "i", "j": "j"}),
        (base_frames + (OUTER, FILTERED), {**base_ranges, **RANGES},
         {**scope, "i": "i", "j": "j"}),
    ]
    assert g._loop_frames == frames_after
    assert g._active_iterator_ranges == ranges_after


class StateSetter(GurobiCodeGenerator):
    """Sets the loop state at prod[...]; records it at x[...]."""

    def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
        if expr_node["name"] == "prod":
            self._loop_frames = (("loop", ("z",), 99),)
            self._active_iterator_ranges = {"z": "Z"}
        else:
            self.seen = (self._loop_frames, dict(self._active_iterator_ranges))
        return super()._expr_indexed_name(expr_node, current_iterators, symbolic)


def test_state_set_by_an_override_is_built_on_and_put_back():
    g = generator(DECLS, DATA, cls=StateSetter)
    g._loop_frames = (WRITTEN,)
    g._active_iterator_ranges = {"d": "D"}
    g._traverse_expression(nested_sums(), {"d": "d"})
    # the inner sum, translated after the override set the state, builds
    # on what was set
    assert g.seen == ((("loop", ("z",), 99), FILTERED), {"z": "Z", "j": "range(1, i + 1)"})
    # every sum puts back the state it found
    assert g._loop_frames == (WRITTEN,)
    assert g._active_iterator_ranges == {"d": "D"}
