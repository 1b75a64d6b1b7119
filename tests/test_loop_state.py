"""The loop state as Python code sees it: `_loop_frames` and
`_active_iterator_ranges` at every point where Python code runs mid-walk (a
property of a subclass, a str subclass's __hash__, a logging handler, an
override), and as a run or a failed run leaves them."""

import logging

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator
from nodes import (binop, cons, dvar_over, forall, hash_calling, idx, it, name, named_range, num,
                   param, range_decl, range_dim, span, total, tree)

DECLS = [param("n", 3), range_decl("I", num(1), num(3)),
         dvar_over("x", range_dim("I"), var_type="float+")]
I_RANGE = "range(1, 3 + 1)"
OUTER = ("sum", ("i",), None)
INNER = ("sum", ("j",), None)
FILTERED = ("sum", ("j",), "(j > 1)")
NESTED_TEXT = ("gp.quicksum((x[i] + gp.quicksum(x[j] for j in range(1, i + 1) if (j > 1))) "
               "for i in range(1, 3 + 1))")


def nested_sums():
    """sum(i in I) (x[i] + sum(j in 1..i: j > 1) x[j])"""
    inner = total([it("j", span(1, "i"))], idx("x", "j"), binop(">", name("j"), num(1)))
    return total([it("i", named_range("I"))], binop("+", idx("x", "i"), inner))


def forall_over_sum():
    """forall(k in I) sum(i in 1..k) x[i] <= 3"""
    return forall([it("k", named_range("I"))],
                  cons("<=", total([it("i", span(1, "k"))], idx("x", "i")), num(3)))


def state(g):
    return (getattr(g, "_loop_frames", "absent"),
            dict(getattr(g, "_active_iterator_ranges", {"absent": True})))


class WriteLog(GurobiCodeGenerator):
    """Keeps both attributes behind properties that note every write."""

    def __init__(self, *args):
        super().__init__(*args)
        self.writes = []
        self.__dict__["frames_"] = ()
        self.__dict__["ranges_"] = {}

    @property
    def _loop_frames(self):
        return self.__dict__["frames_"]

    @_loop_frames.setter
    def _loop_frames(self, value):
        self.writes.append(("frames", value))
        self.__dict__["frames_"] = value

    @property
    def _active_iterator_ranges(self):
        return self.__dict__["ranges_"]

    @_active_iterator_ranges.setter
    def _active_iterator_ranges(self, value):
        self.writes.append(("ranges", dict(value)))
        self.__dict__["ranges_"] = value


def sums_alone():
    g = WriteLog(tree(DECLS), {})
    g.gurobi_var_map["x"] = "x"
    assert g._traverse_expression(nested_sums(), {}) == NESTED_TEXT
    return g.writes


def sum_in_forall():
    g = WriteLog(tree(DECLS, [forall_over_sum()]), {})
    g.generate_code()
    return g.writes


LOOP_K = ("loop", ("k",), 1)
K_RANGES = {"k": I_RANGE}


@pytest.mark.parametrize("run, writes", [
    (sums_alone, [
        ("ranges", {"i": I_RANGE}),
        ("frames", (OUTER,)),
        ("ranges", {"i": I_RANGE, "j": "range(1, i + 1)"}),
        ("frames", (OUTER, INNER)),
        # the filter, once written, goes into the inner sum's frame
        ("frames", (OUTER, FILTERED)),
        ("frames", (OUTER,)),
        ("ranges", {"i": I_RANGE}),
        ("frames", ()),
        ("ranges", {}),
    ]),
    (sum_in_forall, [
        ("ranges", K_RANGES),
        ("frames", (LOOP_K,)),
        ("ranges", {**K_RANGES, "i": "range(1, k + 1)"}),
        ("frames", (LOOP_K, ("sum", ("i",), None))),
        ("frames", (LOOP_K,)),
        ("ranges", K_RANGES),
        ("frames", ()),
        ("ranges", {}),
    ]),
])
def test_a_property_of_a_subclass_sees_every_write(run, writes):
    assert run() == writes


def test_a_str_subclass_hash_reads_the_state_in_force():
    seen = []
    g = generator(DECLS, {})
    spy = hash_calling("i", lambda: seen.append(state(g)))
    node = total([it("i", named_range("I"))], binop("*", name(spy), idx("x", "i")))
    assert g._traverse_expression(node, {}) == "gp.quicksum((i * x[i]) for i in range(1, 3 + 1))"
    assert seen == [((OUTER,), {"i": I_RANGE})]
    assert state(g) == ((), {})


def test_a_logging_handler_reads_the_state_in_force():
    seen = []
    g = generator(DECLS, {})

    class Handler(logging.Handler):
        def emit(self, record):
            if "inner_expr_str" in record.getMessage():
                seen.append(state(g))

    logger = logging.getLogger("zemlo.mipwright")
    handler, level = Handler(), logger.level
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        assert g._traverse_expression(nested_sums(), {}) == NESTED_TEXT
    finally:
        logger.removeHandler(handler)
        logger.setLevel(level)
    assert seen == [((OUTER, FILTERED), {"i": I_RANGE, "j": "range(1, i + 1)"}),
                    ((OUTER,), {"i": I_RANGE})]


class FailsAtX(GurobiCodeGenerator):
    """Notes the state at the first x[...] and fails there."""

    def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
        self.seen = state(self)
        raise RuntimeError("boom")


@pytest.mark.parametrize("cls, seen", [
    (GurobiCodeGenerator, None),
    (FailsAtX, ((LOOP_K, ("sum", ("i",), None)), {**K_RANGES, "i": "range(1, k + 1)"})),
])
def test_state_after_a_run_and_after_a_failed_one(cls, seen):
    g = cls(tree(DECLS, [forall_over_sum()]), {})
    assert not hasattr(g, "_loop_frames") and not hasattr(g, "_active_iterator_ranges")
    if seen is None:
        g.generate_code()
    else:
        with pytest.raises(RuntimeError, match="boom"):
            g.generate_code()
        assert g.seen == seen
    # both are left as the loops put them back: empty, and present
    assert state(g) == ((), {})
    assert type(g._loop_frames) is tuple and type(g._active_iterator_ranges) is dict


def test_a_class_attribute_added_later_takes_every_write():
    # a class first seen without the attributes, then given a property for
    # one of them: the property sees the writes of the next translation
    class Late(GurobiCodeGenerator):
        pass

    g = generator(DECLS, {}, cls=Late)
    assert g._traverse_expression(nested_sums(), {}) == NESTED_TEXT
    writes = []
    Late._loop_frames = property(lambda self: self.__dict__.get("frames_", ()),
                                 lambda self, v: (writes.append(v),
                                                  self.__dict__.__setitem__("frames_", v)))
    assert g._traverse_expression(nested_sums(), {}) == NESTED_TEXT
    assert writes == [(OUTER,), (OUTER, INNER), (OUTER, FILTERED), (OUTER,), ()]


class ActsAtFirstX(GurobiCodeGenerator):
    """Runs `act` at the first x[...] (the outer sum's body) and notes the
    state then and at the inner sum's x[...]."""

    def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
        if not hasattr(self, "notes"):
            self.notes = []
            type(self).act(self)
        self.notes.append(state(self))
        return super()._expr_indexed_name(expr_node, current_iterators, symbolic)


Z = ("loop", ("z",), 7)


def write_dict(g):
    g.__dict__["_loop_frames"] = (Z,)


def replace_instance_dict(g):
    # a new attribute dict, holding other frames: nothing is written into
    # the one the sum pushed its frame on
    g.__dict__ = {**g.__dict__, "_loop_frames": (Z,)}


def set_list(g):
    g._loop_frames = [Z]


def delete(g):
    del g._loop_frames


@pytest.mark.parametrize("act, notes", [
    # written straight into the instance dict, behind attribute access
    (write_dict, [((Z,), {"i": I_RANGE}),
                  ((Z, FILTERED), {"i": I_RANGE, "j": "range(1, i + 1)"})]),
    (replace_instance_dict, [((Z,), {"i": I_RANGE}),
                             ((Z, FILTERED), {"i": I_RANGE, "j": "range(1, i + 1)"})]),
    # set to a list: the inner sum builds on it as a tuple
    (set_list, [([Z], {"i": I_RANGE}),
                ((Z, FILTERED), {"i": I_RANGE, "j": "range(1, i + 1)"})]),
    # deleted: the inner sum starts from no frames
    (delete, [("absent", {"i": I_RANGE}),
              ((FILTERED,), {"i": I_RANGE, "j": "range(1, i + 1)"})]),
])
def test_frames_replaced_mid_sum_are_built_on_and_put_back(act, notes):
    cls = type("Acting", (ActsAtFirstX,), {"act": staticmethod(act)})
    g = generator(DECLS, {}, cls=cls)
    assert g._traverse_expression(nested_sums(), {}) == NESTED_TEXT
    assert g.notes == notes
    assert state(g) == ((), {})


def add_in_place(g):
    g._active_iterator_ranges["z"] = "Z"


def replace_ranges(g):
    g._active_iterator_ranges = {"z": "Z"}


def delete_ranges(g):
    del g._active_iterator_ranges


def write_ranges_dict(g):
    g.__dict__["_active_iterator_ranges"] = {"z": "Z"}


def replace_dict_with_ranges(g):
    g.__dict__ = {**g.__dict__, "_active_iterator_ranges": {"z": "Z"}}


J_RANGE = "range(1, i + 1)"


def change_held_dict(g):
    # the dict set before the sum, changed through a reference kept to it
    g.held["y"] = "Y"


D_I = {"d": "D", "i": I_RANGE}


@pytest.mark.parametrize("act, notes, ranges_after", [
    # changed in place: the inner sum builds on the change
    (add_in_place, [{**D_I, "z": "Z"}, {**D_I, "z": "Z", "j": J_RANGE}], {"d": "D"}),
    (replace_ranges, [{"z": "Z"}, {"z": "Z", "j": J_RANGE}], {"d": "D"}),
    (write_ranges_dict, [{"z": "Z"}, {"z": "Z", "j": J_RANGE}], {"d": "D"}),
    (replace_dict_with_ranges, [{"z": "Z"}, {"z": "Z", "j": J_RANGE}], {"d": "D"}),
    # deleted: the inner sum starts from no ranges
    (delete_ranges, [{"absent": True}, {"j": J_RANGE}], {"d": "D"}),
    # the sums work on their own copies: the dict set before is not read
    (change_held_dict, [D_I, {**D_I, "j": J_RANGE}], {"d": "D"}),
])
def test_ranges_changed_mid_sum_are_built_on_and_put_back(act, notes, ranges_after):
    cls = type("Acting", (ActsAtFirstX,), {"act": staticmethod(act)})
    g = generator(DECLS, {}, cls=cls)
    g.held = g._active_iterator_ranges = {"d": "D"}
    assert g._traverse_expression(nested_sums(), {"d": "d"}) == NESTED_TEXT
    assert g.notes == [((OUTER,), notes[0]), ((OUTER, FILTERED), notes[1])]
    assert state(g) == ((), ranges_after)


@pytest.mark.parametrize("attr", ["_loop_frames", "_active_iterator_ranges"])
@pytest.mark.parametrize("access", [getattr, delattr])
def test_an_absent_attribute_raises_the_interpreters_error(attr, access):
    g = GurobiCodeGenerator(tree())
    with pytest.raises(AttributeError) as caught:
        access(g, attr)
    assert str(caught.value) == f"'GurobiCodeGenerator' object has no attribute '{attr}'"
    if access is getattr:
        assert caught.value.name == attr and caught.value.obj is g
    assert not hasattr(g, attr)
