"""The user's guide (docs/guide.md) against the code: every node kind that
the generator dispatches on is documented, and the first example of the
guide and of the README runs as printed."""

import contextlib
import io
import re
from pathlib import Path

import pytest

from zemlo.mipwright import GurobiCodeGenerator

ROOT = Path(__file__).resolve().parents[1]
GUIDE = ROOT / "docs" / "guide.md"
CPP = ROOT / "cpp"
FAMILIES = {"DECL": "_decl_", "EXPR": "_expr_", "CONSTRAINT": "_constraint_"}


def dispatched_kinds():
    """The node kinds the code dispatches on: the handlers of the method list
    (core/methods.def) and the kinds the translators compare a node's `type`
    with."""
    kinds = {}
    text = (CPP / "core" / "methods.def").read_text()
    for family, kind in re.findall(r"^GEN_(DECL|EXPR|CONSTRAINT)\((\w+)\)", text, re.M):
        assert callable(getattr(GurobiCodeGenerator, FAMILIES[family] + kind))
        kinds[kind] = "core/methods.def"
    patterns = [
        r'X\(\w+, "(\w+)"\)',                      # the node-kind list (core/node_kind.hpp)
        r'str_equals\(kind, "(\w+)"\)',
        r'\bis\((?:\w+, )?"(\w+)"\)',              # is("x"), node::is(n, "x")
        r'is_any\(\w+, \{((?:"\w+"(?:, )?)+)\}\)',
    ]
    for path in sorted(CPP.rglob("*.?pp")):
        source = path.read_text()
        for pattern in patterns:
            for found in re.findall(pattern, source):
                for kind in re.findall(r"\w+", found):
                    kinds.setdefault(kind, str(path.relative_to(CPP)))
    return kinds


KINDS = dispatched_kinds()


def test_the_kind_list_is_read_from_the_code():
    # a sample from each source, so that a pattern that stops matching shows
    for kind in ("dvar_indexed", "forall_constraint", "sum", "conditional",    # methods.def
                 "range_index", "named_set_dimension", "number_literal_index",  # node kinds
                 "typed_set_external", "set_of_tuples_array_external",          # declarations pass
                 "range_specifier", "indexed_set", "named_range"):              # loop ranges
        assert kind in KINDS


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_every_dispatched_kind_is_in_the_guide(kind):
    assert f"`{kind}`" in GUIDE.read_text(), \
        f"node kind {kind!r} ({KINDS[kind]}) is not documented in docs/guide.md"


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
