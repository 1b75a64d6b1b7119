"""Forall blocks: the lines written, the loop state kept while the body is
written (and put back on every exit), body name prefixes and label templates."""

import pytest

from harness import Recorder
from nodes import binop, cons, forall, it, name, named_range, named_set, num, span

IMPORT = "import itertools  # needed for multi-index forall"
CITIES = [{"type": "set_declaration", "name": "Cities"},
          {"type": "range_declaration_inline", "name": "Days", "start": num(1), "end": name("n")}]


def loop(var, rng=None):
    return it(var, rng or span(1, "n"))


def row(var="i"):
    return cons("<=", name(var), num(5))


def test_single_variable_block():
    g = Recorder(declarations=CITIES)
    g._constraint_forall_constraint(
        forall([it("d", named_range("Days"))], row("d")), "c0", {})
    assert g.gurobi_code_lines == ["for d in range(1, n + 1):",
                                   "    model.addConstr(d <= 5, name='c0_d')"]
    assert g.indent_level == 0


def test_two_variables_with_filter_and_the_state_inside():
    g = Recorder(declarations=CITIES)
    node = forall([it("i", named_set("Cities")), loop("j")], row("j"),
                  where=binop("!=", name("i"), name("j")))
    g._constraint_forall_constraint(node, "c2", {})
    assert g.gurobi_code_lines == [
        IMPORT,
        "for i, j in itertools.product(Cities, range(1, n + 1)):",
        "    if (i != j):",
        "        model.addConstr(j <= 5, name='c2_i_j')",
    ]
    (body,) = g.seen
    assert body["scope"] == {"i": "i", "j": "j"}
    assert body["ranges"] == {"i": "Cities", "j": "range(1, n + 1)"}
    assert body["depth"] == 1
    assert body["indent"] == 2
    # afterwards: level back, depth 0, an (empty) mapping of loop ranges
    assert (g.indent_level, g._materialized_loop_depth, g._active_iterator_ranges) == (0, 0, {})


def test_filter_set_to_none_writes_no_filter_line():
    g = Recorder()
    g._constraint_forall_constraint(
        {"type": "forall_constraint", "iterators": [loop("i")], "index_constraint": None,
         "constraint": row()}, "c0", {})
    assert g.gurobi_code_lines == ["for i in range(1, n + 1):",
                                   "    model.addConstr(i <= 5, name='c0_i')"]


def test_nested_blocks_stack_their_state_and_restore_it():
    inner = forall([loop("j", span(1, "i")), loop("k")], row("k"))
    outer = forall([loop("i")], body_list=[inner, row()])
    g = Recorder()
    g.indent_level = 1
    g._active_iterator_ranges = {"s": "S"}
    caller_scope = {"s": "s"}
    g._constraint_forall_constraint(outer, "c3", caller_scope)
    assert g.gurobi_code_lines == [
        "    for i in range(1, n + 1):",
        "        " + IMPORT,
        "        for j, k in itertools.product(range(1, i + 1), range(1, n + 1)):",
        "            model.addConstr(k <= 5, name='c3_i_0_j_k')",
        "        model.addConstr(i <= 5, name='c3_i_1')",
    ]
    inner_seen, inner_row, outer_row = g.seen
    assert inner_seen["prefix"] == "c3_i_0" and inner_seen["depth"] == 1
    assert list(inner_row["ranges"]) == ["s", "i", "j", "k"]
    assert inner_row["depth"] == 2
    assert inner_row["scope"] == {"s": "s", "i": "i", "j": "j", "k": "k"}
    assert outer_row["ranges"] == {"s": "S", "i": "range(1, n + 1)"}
    assert outer_row["depth"] == 1
    assert g._active_iterator_ranges == {"s": "S"}
    assert g._materialized_loop_depth == 0
    assert g.indent_level == 1
    assert caller_scope == {"s": "s"}


def test_loop_variable_of_an_enclosing_loop_is_refused():
    # the inner loop would change the outer loop's variable for the rest of
    # the outer body
    g = Recorder()
    g._active_iterator_ranges = {"i": "A", "t": "T"}
    with pytest.raises(ValueError, match="Loop variable 'i' is already the variable of an "
                                         "enclosing loop"):
        g._constraint_forall_constraint(forall([loop("i")], row()), "c0", {"i": "i", "t": "t"})
    assert g.gurobi_code_lines == []


def test_dependent_domains_are_written_as_one_nested_generator_header():
    g = Recorder()
    node = forall([loop("i"), loop("j", span(binop("+", name("i"), num(1)), name("n")))],
                  cons("<", name("i"), name("j")))
    g._constraint_forall_constraint(node, "c0", {})
    assert g.gurobi_code_lines == [
        "for i, j in ((i, j) for i in range(1, n + 1) for j in range((i + 1), n + 1)):",
        "    model.addConstr(i <= (j) - 1e-05, name='c0_i_j')",
    ]
    assert g.seen[0]["ranges"] == {"i": "range(1, n + 1)", "j": "range((i + 1), n + 1)"}


PRODUCT = forall([it("i", named_set("Cities")), loop("j")], row("j"),
                 where=binop("!=", name("i"), name("j")))
NESTED = forall([loop("i"), loop("j", span(binop("+", name("i"), num(1)), name("n")))],
                cons("<", name("i"), name("j")))


@pytest.mark.parametrize("node", [PRODUCT, NESTED], ids=["product", "nested"])
@pytest.mark.parametrize("replaced", [(), ("_extract_forall_loops",), ("_construct_loop_header",),
                                      ("_extract_forall_loops", "_construct_loop_header")])
def test_replaced_loop_methods_are_called_and_write_the_same_block(node, replaced):
    # The block reads its iterators once and makes the header from what it
    # read; a subclass's version of either step is still the one called,
    # with what the other step gave.
    calls = []

    class Replacing(Recorder):
        pass

    for method in replaced:
        def version(self, *args, _method=method):
            calls.append((_method, args))
            return getattr(Recorder, _method)(self, *args)
        setattr(Replacing, method, version)

    plain = Recorder(declarations=CITIES)
    plain._constraint_forall_constraint(node, "c1", {})
    g = Replacing(declarations=CITIES)
    g._constraint_forall_constraint(node, "c1", {})
    assert g.gurobi_code_lines == plain.gurobi_code_lines
    assert g.seen == plain.seen
    assert [c[0] for c in calls] == list(replaced)
    if "_construct_loop_header" in replaced:
        assert calls[-1][1] == ([it["iterator"] for it in node["iterators"]],
                                [plain.seen[0]["ranges"][v["iterator"]] for v in node["iterators"]])


def test_header_method_installed_while_the_domains_are_read_is_the_one_called():
    # Python code run for a domain may put a header method on the instance:
    # the header is then asked of it.
    class Installing(Recorder):
        def _forall_range_expr(self, rng, current_iterators):
            self._construct_loop_header = lambda loop_vars, loop_ranges: (
                "for " + ", ".join(loop_vars) + " in zip(" + ", ".join(loop_ranges) + "):")
            return super()._forall_range_expr(rng, current_iterators)

    g = Installing(declarations=CITIES)
    g._constraint_forall_constraint(PRODUCT, "c1", {})
    assert g.gurobi_code_lines == [
        "for i, j in zip(Cities, range(1, n + 1)):",
        "    if (i != j):",
        "        model.addConstr(j <= 5, name='c1_i_j')",
    ]


# ------------------------------------------------------------------ failures --

class Failing(Recorder):
    def _generate_single_constraint(self, node, prefix, current_iterators):
        if node.get("fail"):
            raise RuntimeError("body failed")
        super()._generate_single_constraint(node, prefix, current_iterators)


@pytest.mark.parametrize("filtered", [False, True])
def test_failing_body_restores_loop_state_but_not_indentation(filtered):
    g = Failing()
    g._active_iterator_ranges = before = {"s": "S"}
    g._materialized_loop_depth = 3
    node = forall([loop("i")], body_list=[row(), {"type": "constraint", "fail": True}],
                  where=binop(">", name("i"), num(1)) if filtered else None)
    with pytest.raises(RuntimeError, match="body failed"):
        g._constraint_forall_constraint(node, "c0", {})
    assert g._materialized_loop_depth == 3
    assert g._active_iterator_ranges == {"s": "S"} and g._active_iterator_ranges is not before
    assert g.indent_level == (2 if filtered else 1)
    assert g.gurobi_code_lines[-1].endswith("name='c0_i_0')")  # earlier body rows stay


def test_missing_body_raises_after_the_header():
    g = Recorder()
    with pytest.raises(ValueError) as info:
        g._constraint_forall_constraint(forall([loop("i")]), "c0", {})
    assert info.value.args == ("Forall constraint node missing 'constraint' or 'constraints' key.",)
    assert g.gurobi_code_lines == ["for i in range(1, n + 1):"]
    assert (g.indent_level, g._materialized_loop_depth, g._active_iterator_ranges) == (1, 0, {})


def test_failing_filter_leaves_the_header_and_the_block_ranges():
    g = Recorder()
    node = forall([loop("i")], row(), where={"type": "funcall", "name": "f"})
    with pytest.raises(NotImplementedError):
        g._constraint_forall_constraint(node, "c0", {})
    assert g.gurobi_code_lines == ["for i in range(1, n + 1):"]
    assert g.indent_level == 1
    assert g._active_iterator_ranges == {"i": "range(1, n + 1)"}
    assert not hasattr(g, "_materialized_loop_depth")


@pytest.mark.parametrize("node, exc", [
    ({"type": "forall_constraint", "constraint": row()}, KeyError),
    (forall([loop("i"), it("j", named_set("Nope"))], row()), ValueError),
    (forall([], row()), ValueError),
    (forall([loop("i; import os")], row()), ValueError),
])
def test_errors_before_the_header_write_and_change_nothing(node, exc):
    g = Recorder()
    with pytest.raises(exc):
        g._constraint_forall_constraint(node, "c0", {})
    assert g.gurobi_code_lines == []
    assert g.indent_level == 0
    assert not hasattr(g, "_active_iterator_ranges")
    assert not hasattr(g, "_materialized_loop_depth")


# -------------------------------------------------------------------- bodies --

@pytest.mark.parametrize("filtered", [False, True])
def test_empty_body_list_writes_pass(filtered):
    g = Recorder()
    node = forall([loop("i")], body_list=[],
                  where=binop(">", name("i"), num(1)) if filtered else None)
    g._constraint_forall_constraint(node, "c0", {})
    assert g.gurobi_code_lines[-1] == ("        pass" if filtered else "    pass")
    compile("\n".join(g.gurobi_code_lines), "<generated>", "exec")


def test_both_body_keys_write_only_the_single_constraint():
    g = Recorder()
    node = forall([loop("i"), loop("j")], row(), body_list=[row("j"), row("j")])
    g._constraint_forall_constraint(node, "c2", {})
    assert [s["prefix"] for s in g.seen] == ["c2_i_j"]


def test_body_list_prefixes_carry_positions():
    g = Recorder()
    g._constraint_forall_constraint(forall([loop("i"), loop("j")], body_list=[row(), row("j")]),
                                    "c2", {})
    assert [s["prefix"] for s in g.seen] == ["c2_i_j_0", "c2_i_j_1"]


def test_body_list_that_cannot_be_iterated():
    with pytest.raises(TypeError):
        Recorder()._emit_forall_inner_constraints({"constraints": 5}, "c0", ["i"], {"i": "i"})


CAP_IJ = "('cap' + '[' + ','.join(str(v) for v in [i, j]) + ']')"


@pytest.mark.parametrize("forall_label, body, names", [
    (None, row() | {"label_template": {"name": "cap", "iterators": ["i", "j"]}}, [CAP_IJ]),
    (None, row() | {"label": "own", "label_template": {"name": "cap", "iterators": ["i", "j"]}},
     [CAP_IJ]),
    (None, row() | {"label": "own"}, ["'own'"]),
    ("outer", row() | {"label": "own"}, ["'outer'"]),
    ("outer", row(), ["'outer'"]),
    (None, row(), ["'c2_i_j'"]),
    (None, row() | {"label_template": {}}, ["'ct'"]),
    (None, row() | {"label_template": {"name": "t", "iterators": None}}, ["'t'"]),
    ("outer", row() | {"label_template": {"name": "t", "iterators": []}}, ["'t'"]),
])
def test_row_names_inside_a_body(forall_label, body, names):
    g = Recorder()
    node = forall([loop("i"), loop("j")], body)
    if forall_label:
        node["label"] = forall_label
    g._generate_single_constraint(node, "c2", {})
    assert [line.split("name=")[1][:-1] for line in g.gurobi_code_lines[2:]] == names
    assert g._active_label_name_expr is None


def test_template_applies_to_its_own_element_only():
    g = Recorder()
    templated = row() | {"label_template": {"name": "cap", "iterators": ["i"]}}
    node = forall([loop("i")], body_list=[templated, row()], label="outer")
    g._generate_single_constraint(node, "c0", {})
    assert [s["label"] for s in g.seen[1:]] == ["('cap' + '[' + ','.join(str(v) for v in [i]) "
                                                "+ ']')", "'outer'"]


def test_label_in_force_is_restored_when_a_body_or_its_template_fails():
    g = Failing()
    g._active_label_name_expr = "'L'"
    failing = {"type": "constraint", "fail": True, "label_template": {"name": "t"}}
    with pytest.raises(RuntimeError):
        g._emit_forall_inner_constraints({"constraint": failing}, "c0", ["i"], {"i": "i"})
    assert g._active_label_name_expr == "'L'"
    with pytest.raises(TypeError):
        g._emit_forall_inner_constraints({"constraint": row() | {"label_template": "t"}},
                                         "c0", ["i"], {"i": "i"})
    assert g._active_label_name_expr == "'L'"


@pytest.mark.parametrize("names, exc", [
    (["i]) + __import__('os').name + str(["], ValueError),
    (["i", "not a name"], ValueError),
    (["i", 3], TypeError),        # the join of the name expression refuses it
])
def test_template_iterator_names_must_be_identifiers(names, exc):
    from zemlo.mipwright import GurobiCodeGenerator

    for g in (Recorder(), GurobiCodeGenerator({"declarations": [], "constraints": []})):
        bad = row() | {"label_template": {"name": "t", "iterators": names}}
        with pytest.raises(exc):
            g._emit_forall_inner_constraints({"constraint": bad}, "c0", ["i"], {"i": "i"})
        assert g.gurobi_code_lines == []
        assert g._active_label_name_expr is None


def test_deeply_nested_foralls_raise_recursion_error():
    from zemlo.mipwright import GurobiCodeGenerator

    node = row()
    for k in range(20000):
        node = forall([it(f"i{k}", named_set("S"))], node)
    g = GurobiCodeGenerator({"declarations": [{"type": "set_declaration", "name": "S"}],
                             "objective": {"type": "minimize", "expression": num(0)},
                             "constraints": []})
    with pytest.raises(RecursionError):
        g._generate_single_constraint(node, "c0", {})
