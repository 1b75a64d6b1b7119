"""The user's guide (docs/guide.md) against the code: every node kind that
the generator dispatches on is documented, and the first example of the
guide and of the README runs as printed."""

import contextlib
import io
import re
from pathlib import Path

import pytest


ROOT = Path(__file__).resolve().parents[1]
GUIDE = ROOT / "docs" / "guide.md"
CPP = ROOT / "cpp"


def dispatched_kinds():
    """The node kinds the code dispatches on: the one node-kind list
    (core/node_kinds.def), which holds the handlers' kinds of the method list
    (core/methods.def) too (checked when the modules are compiled)."""
    listed = re.findall(r'X\(\w+, "(\w+)"\)', (CPP / "core" / "node_kinds.def").read_text())
    return dict.fromkeys(listed, "core/node_kinds.def")


KINDS = dispatched_kinds()


def test_the_kind_list_is_read_from_the_code():
    # a sample from each part of the list, so that a pattern that stops
    # matching shows
    for kind in ("dvar_indexed", "forall_constraint", "sum", "conditional",    # handlers
                 "range_index", "named_set_dimension", "number_literal_index",  # dimensions, indices
                 "typed_set_external", "set_of_tuples_array_external",          # declarations
                 "range_specifier", "indexed_set", "named_range",               # loop ranges
                 "not", "range_data", "maximize"):
        assert kind in KINDS


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_every_dispatched_kind_is_in_the_guide(kind):
    assert f"`{kind}`" in GUIDE.read_text(), \
        f"node kind {kind!r} ({KINDS[kind]}) is not documented in docs/guide.md"


# No file compares a kind by its text: every kind the code branches on is a
# Kind value of the one list (core/node_kinds.def).
COMPARING = re.compile(r"\b(?:str_equals|kind_text_is|is|is_any)\(")


def text_kind_comparisons(line):
    """The listed kinds a line of C++ spells out in a comparison."""
    if not COMPARING.search(line):
        return []
    return [kind for kind in re.findall(r'"(\w+)"', line) if kind in KINDS]


@pytest.mark.parametrize("line, found", [
    ('if (str_equals(kind, "binop"))', ["binop"]),
    ('if (str_equals(node::opt(n, "type"), "sum"))', ["sum"]),
    ('return node::is(n, "boolean_literal");', ["boolean_literal"]),
    ('node::is_any(d, {Kind::dvar, "named_set"})', ["named_set"]),
    ('if (str_equals(op, ">="))', []),
    ('if (node::kind(n) == Kind::binop)', []),
])
def test_the_text_comparison_check_finds_kinds(line, found):
    assert text_kind_comparisons(line) == found


def test_kinds_are_compared_as_kind_values():
    offenders = []
    for path in sorted(CPP.rglob("*.?pp")):
        rel = path.relative_to(CPP).as_posix()
        for number, line in enumerate(path.read_text().splitlines(), 1):
            for kind in text_kind_comparisons(line):
                offenders.append(f"{rel}:{number}: {kind!r}")
    assert not offenders, "kinds compared by text instead of Kind:\n" + "\n".join(offenders)


@pytest.mark.parametrize("doc, heading", [(GUIDE, "## Generate and run a model"),
                                          (ROOT / "README.md", "## Your own model")])
def test_the_documented_first_example_runs_as_printed(doc, heading):
    block = re.search(re.escape(heading) + r"\n.*?```python\n(.*?)```", doc.read_text(),
                      re.S).group(1)
    ns = {}
    with contextlib.redirect_stdout(io.StringIO()) as printed:
        exec(block, ns)
    out = ns["namespace"]["results_container"]["gurobi_output"]
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(12)
    assert out["solution"] == {"x": 4.0}
    assert printed.getvalue().splitlines()[-1] == repr(out)
