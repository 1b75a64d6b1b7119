"""Loop domains of forall blocks: range texts, declared ranges and sets, and
the loop header written over them."""

import pytest

from zemlo.modelfault import SemanticError

from harness import Recorder
from nodes import binop, it, name, num, ref, span

IMPORT = "import itertools  # needed for multi-index forall"

DECLS = [
    {"type": "range_declaration_inline", "name": "Days", "start": num(1), "end": name("n")},
    {"type": "range_declaration_inline", "name": "Slots", "start": num(0),
     "end": binop("-", name("n"), num(1))},
    {"type": "typed_set", "name": "Cities"},
    {"type": "set_of_tuples", "name": "Arcs"},
    {"type": "set_declaration", "name": "Both"},
    {"type": "range_declaration_inline", "name": "Both", "start": num(2), "end": num(5)},
    {"type": "set_of_tuples_array_external", "name": "Succ"},
    {"type": "parameter_external", "name": "cap"},
    {"type": "range_declaration_external", "name": "Ext"},
    {"type": "range_declaration_inline", "name": "Days", "start": num(7), "end": num(9)},
    {"type": "range_declaration_inline", "name": "NoEnd", "start": num(1)},
    {"type": "dvar", "name": "v", "var_type": "float"},
    {"type": "parameter_inline", "name": "n", "value": 4},
]


@pytest.fixture
def g():
    return Recorder(declarations=DECLS)


@pytest.mark.parametrize("rng, text", [
    (span(1, "n"), "range(1, n + 1)"),
    (span(num(0), binop("-", name("n"), num(1))), "range(0, (n - 1) + 1)"),
    ({"type": "named_range", "name": "Days"}, "range(1, n + 1)"),      # first of two wins
    ({"type": "named_range", "name": "Slots"}, "range(0, (n - 1) + 1)"),
    ({"type": "named_range", "name": "Cities"}, "Cities"),            # a set, no range
    ({"type": "named_range", "name": "Both"}, "range(2, 5 + 1)"),     # the range wins
    ({"type": "named_set", "name": "Cities"}, "Cities"),
    ({"type": "named_set_dimension", "name": "Arcs"}, "Arcs"),
    ({"type": "indexed_set", "name": "Succ", "dimensions": [ref("i")]},
     "(Succ[i] if isinstance(Succ, dict) else Succ[((i) - 1)])"),
    ({"type": "indexed_set", "name": "Succ", "dimensions": [ref("i"), ref("j")]},
     "Succ[((i) - 1)][((j) - 1)]"),
    ({"type": "indexed_set", "name": "Succ",
      "dimensions": [{"type": "number_literal_index", "value": 2}]}, "Succ[((2) - 1)]"),
    ({"type": "indexed_set", "name": "Succ"}, "Succ"),
])
def test_range_texts(g, rng, text):
    assert g._forall_range_expr(rng, {"i": "i", "j": "j"}) == text
    assert g.gurobi_code_lines == []


def test_bounds_are_translated_symbolically_start_first(g):
    g._forall_range_expr(span(1, "n"), {"k": "k"})
    assert g.translated == [("number", {"k": "k"}, True), ("name", {"k": "k"}, True)]
    g.translated.clear()
    assert g._emit_range_from_declaration("Days", {}, False) == "range(1, n + 1)"
    assert [t[2] for t in g.translated] == [False, False]


def test_element_text_with_its_own_choice_is_not_wrapped_again():
    class Choosing(Recorder):
        def _expr_indexed_name(self, node, current_iterators, symbolic):
            self.indexed = (node, symbolic)
            return "(S[i] if isinstance(S, dict) else S[i - 1])"

    g = Choosing()
    rng = {"type": "indexed_set", "name": "S", "dimensions": [ref("i")]}
    assert g._forall_range_expr(rng, {"i": "i"}) == "(S[i] if isinstance(S, dict) else S[i - 1])"
    assert g.indexed == ({"type": "indexed_name", "name": "S", "dimensions": [ref("i")]}, True)


@pytest.mark.parametrize("rng, exc, message", [
    ({"type": "named_range", "name": "Nowhere"}, ValueError,
     "Range or set 'Nowhere' not found in declarations."),
    ({"type": "named_range", "name": "Ext"}, ValueError,
     "Range or set 'Ext' not found in declarations."),
    ({"type": "named_set", "name": "Days"}, ValueError, "Set 'Days' not found in declarations."),
    ({"type": "named_set_dimension", "name": "Succ"}, ValueError,
     "Set 'Succ' not found in declarations."),
    ({"type": "range_index", "start": num(1), "end": num(2)}, ValueError,
     "Unsupported range type for forall: range_index"),
    ({"type": 7}, ValueError, "Unsupported range type for forall: 7"),
    ({"type": "named_range", "name": "NoEnd"}, KeyError, "end"),
    ({"type": "range_specifier", "start": num(1)}, KeyError, "end"),
    ({"name": "Days"}, KeyError, "type"),
])
def test_range_errors(g, rng, exc, message):
    with pytest.raises(exc) as info:
        g._forall_range_expr(rng, {})
    assert info.value.args == (message,)


def test_range_or_set_error_is_raised_while_handling_the_range_lookup(g):
    with pytest.raises(ValueError) as info:
        g._forall_range_expr({"type": "named_range", "name": "cap"}, {})
    assert isinstance(info.value.__context__, SemanticError)
    assert str(info.value.__context__) == "Range 'cap' not found in declarations."


def test_only_semantic_errors_fall_back_to_sets(g):
    class Broken(Recorder):
        def _emit_range_from_declaration(self, name, current_iterators, symbolic):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        Broken(declarations=DECLS)._forall_range_expr({"type": "named_range", "name": "Cities"}, {})


def test_declared_range_lookup(g):
    with pytest.raises(SemanticError) as info:
        g._emit_range_from_declaration("Ext", {}, True)
    assert info.value.args == ("Range 'Ext' not found in declarations.",)
    assert info.value.lineno is None


@pytest.mark.parametrize("set_name, result", [
    ("Cities", "Cities"), ("Arcs", "Arcs"), ("Both", "Both"),
    ("Succ", None), ("cap", None), ("Days", None), ("v", None), ("Nowhere", None),
])
def test_declared_set_lookup(g, set_name, result):
    assert g._emit_set_name_if_declared(set_name) == result


@pytest.mark.parametrize("bad", ["os.system('x') or S", "1x"])
def test_names_written_as_domains_must_be_identifiers(bad):
    g = Recorder(declarations=[{"type": "set_declaration", "name": bad}])
    with pytest.raises(ValueError, match="Invalid name"):
        g._emit_set_name_if_declared(bad)
    with pytest.raises(ValueError, match="Invalid name"):
        g._forall_range_expr({"type": "indexed_set", "name": bad, "dimensions": [ref("i")]}, {})
    with pytest.raises(ValueError, match="Invalid name"):
        g._forall_range_expr({"type": "indexed_set", "name": "S", "dimensions": [ref(bad)]}, {})


# ------------------------------------------------------------------ headers --

def test_header_for_one_variable_appends_nothing(g):
    assert g._construct_loop_header(["d"], ["range(1, n + 1)"]) == "for d in range(1, n + 1):"
    assert g.gurobi_code_lines == []


def test_header_over_independent_domains_is_a_product_after_the_import(g):
    g.indent_level = 2
    header = g._construct_loop_header(["i", "j", "k"], ["Cities", "range(1, n + 1)", "Arcs"])
    assert header == "for i, j, k in itertools.product(Cities, range(1, n + 1), Arcs):"
    assert g.gurobi_code_lines == ["        " + IMPORT]


@pytest.mark.parametrize("ranges, header", [
    (["range(1, n + 1)", "range((i + 1), n + 1)"],
     "for i, j in ((i, j) for i in range(1, n + 1) for j in range((i + 1), n + 1)):"),
    (["Nodes", "(Succ[i] if isinstance(Succ, dict) else Succ[i])"],
     "for i, j in ((i, j) for i in Nodes for j in "
     "(Succ[i] if isinstance(Succ, dict) else Succ[i])):"),
])
def test_header_over_dependent_domains_is_one_nested_generator(g, ranges, header):
    assert g._construct_loop_header(["i", "j"], ranges) == header
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("later", [
    "range(1, ii + 1)", "range(1, n_i + 1)", "S['i']", 'T["a\\"i"]', "range(1, i2)",
])
def test_lookalikes_of_an_earlier_variable_keep_the_product(g, later):
    header = g._construct_loop_header(["i", "k"], ["A", later])
    assert header.startswith("for i, k in itertools.product(")


def test_duplicate_loop_variables_are_refused(g):
    with pytest.raises(ValueError, match="Loop variable 'i' is repeated in one loop header"):
        g._construct_loop_header(["i", "i"], ["A", "B"])
    assert g.gurobi_code_lines == []


def test_a_domain_naming_a_later_variable_keeps_the_product(g):
    # j is not bound yet when i's domain is formed, in either form
    header = g._construct_loop_header(["i", "j"], ["range(1, j + 1)", "B"])
    assert header == "for i, j in itertools.product(range(1, j + 1), B):"


def test_header_errors(g):
    with pytest.raises(ValueError, match="no iterators"):
        g._construct_loop_header([], [])
    with pytest.raises(ValueError, match="Invalid name"):
        g._construct_loop_header(["i", "j) in [(1, 2)]; import os; for (a"], ["A", "B"])
    assert g.gurobi_code_lines == []


def test_extract_translates_later_domains_with_earlier_variables_in_scope(g):
    scope = {"o": "o"}
    loops = g._extract_forall_loops([it("i", span(1, "n")),
                                     it("j", span(binop("+", name("i"), num(1)), name("n")))],
                                    scope)
    assert loops == (["i", "j"], ["range(1, n + 1)", "range((i + 1), n + 1)"])
    assert [t[1] for t in g.translated] == [{"o": "o"}] * 2 + [{"o": "o", "i": "i"}] * 4
    assert scope == {"o": "o"}


def test_extract_translates_independent_domains_in_the_enclosing_scope():
    seen = []

    class Recording(Recorder):
        def _forall_range_expr(self, rng, current_iterators):
            seen.append(current_iterators)
            return super()._forall_range_expr(rng, current_iterators)

    scope = {"o": "o"}
    g = Recording(declarations=DECLS)
    loops = g._extract_forall_loops([it("i", {"type": "named_set", "name": "Cities"}),
                                     it("j", span(1, "n")),
                                     it("k", {"type": "named_range", "name": "Days"})], scope)
    assert loops == (["i", "j", "k"], ["Cities", "range(1, n + 1)", "range(1, n + 1)"])
    assert all(s is scope for s in seen) and len(seen) == 3
    assert [t[1] for t in g.translated] == [{"o": "o"}] * 4
    assert g._construct_loop_header(*loops) == (
        "for i, j, k in itertools.product(Cities, range(1, n + 1), range(1, n + 1)):")


@pytest.mark.parametrize("later", [
    {"type": "indexed_set", "name": "Succ", "dimensions": [ref("i")]},
    span(num(1), {"type": "field_access", "base": name("i"), "field": "cap"}),
    span(num(1), {"type": "uminus", "value": name("i")}),
])
def test_extract_gives_a_domain_naming_an_earlier_variable_that_variable(later):
    seen = []

    class Recording(Recorder):
        def _forall_range_expr(self, rng, current_iterators):
            seen.append(dict(current_iterators))
            return "R"

    Recording()._extract_forall_loops([it("i", span(1, 2)), it("j", later)], {"o": "o"})
    assert seen == [{"o": "o"}, {"o": "o", "i": "i"}]


@pytest.mark.parametrize("entry, exc", [
    ({"range": span(1, 2)}, KeyError),
    ({"iterator": "i"}, KeyError),
    (it("not a name", span(1, 2)), ValueError),
    (it(3, span(1, 2)), ValueError),
])
def test_extract_errors(g, entry, exc):
    with pytest.raises(exc):
        g._extract_forall_loops([entry], {})
