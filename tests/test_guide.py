"""The user's guide (docs/guide.md) against the code: every node kind that
the generator dispatches on is documented, the first example of the guide
and of the README runs as printed, every python block of the guide runs and
gives what the guide says, and each example node runs in a model."""

import ast
import contextlib
import functools
import io
import re
from pathlib import Path

import pytest

import nodes
from gurobi_run import constr_names, run_program, solve
from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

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


# -- the guide's python blocks -------------------------------------------------
#
# Every ```python block of the guide runs (```text blocks show output). The
# HTML comment before a block, <!-- example: NAME -->, names its check below.

BLOCK = re.compile(r"(?:<!-- example: ([\w-]+) -->\n)?```(\w*)\n(.*?)```", re.S)


def guide_blocks():
    """[(name, language, text, the next block's text)] of the guide, in order."""
    found = [m.groups() for m in BLOCK.finditer(GUIDE.read_text())]
    return [(name, lang, text, found[k + 1][2] if k + 1 < len(found) else None)
            for k, (name, lang, text) in enumerate(found)]


def python_blocks():
    return {name: (text, after) for name, lang, text, after in guide_blocks() if lang == "python"}


def block_text(name):
    """The text of the python block `name` (empty when the guide has none:
    the check of the names reports it)."""
    return python_blocks().get(name, ("", None))[0]


def helpers():
    """num, var, ref and cmp as the guide defines them."""
    return {"num": nodes.num, "var": nodes.name, "ref": nodes.ref, "cmp": nodes.cmp}


def run_block(text):
    """Runs a block: (its namespace, what it printed)."""
    ns = helpers()
    with contextlib.redirect_stdout(io.StringIO()) as printed:
        exec(compile(text, str(GUIDE), "exec"), ns)
    return ns, printed.getvalue()


def listed_nodes(text):
    """The nodes a block of examples lists, one expression each."""
    ns = helpers()
    return [eval(compile(ast.Expression(stmt.value), str(GUIDE), "eval"), ns)
            for stmt in ast.parse(text).body if isinstance(stmt, ast.Expr)]


def check_first_model(ns, printed, after):
    out = ns["namespace"]["results_container"]["gurobi_output"]
    # {'status': 'OPTIMAL', 'objective_value': 12.0, ...}
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(12)
    assert printed.splitlines()[-1] == repr(out)


def check_examples(key, contexts):
    def check(ns, printed, after):
        for node in listed_nodes(block_text(key)):
            assert example_key(node) in contexts, f"no model runs the example {node}"
    return check


def check_errors(ns, printed, after):
    assert printed == after  # the block of output that follows it


def example_key(node):
    """An example node by its kind and the name it declares or labels."""
    body = node.get("constraint") or {}
    label = node.get("name") or node.get("label") or body.get("label_template", {}).get("name")
    return node["type"], label


# -- the models in which each example runs: (declarations before it, after it,
# data, constraints, objective, sense, optimum worked out by hand)

z = nodes.nonneg("z")
Z_MIN = nodes.name("z")
ARC = nodes.tuple_type("Arc", "src", "dst", "cap")
SITE = nodes.tuple_type("SiteInfo", "need", "cap")
ext_set = functools.partial(nodes.typed_set, kind="typed_set_external")


def at_least(*terms, over=()):
    """forall(over) z >= term, for each term."""
    rows = [nodes.cons(">=", Z_MIN, t) for t in terms]
    return [nodes.forall(over, r) if over else r for r in rows]


def each(var, set_name):
    return [nodes.it(var, nodes.named_set(set_name))]


ARCS_DATA = {"Arcs": [[1, 2, 4], [2, 3, 7]]}
EACH_ARC = at_least(nodes.field(nodes.name("a"), "cap"), over=each("a", "Arcs"))
SITES = {"Sites": ["north", "south"], "Site": [[3, 10], [5, 6]]}
EACH_SITE = at_least(nodes.field(nodes.idx("Site", "s"), "need"), over=each("s", "Sites"))

DECLARATIONS = {
    # minimise x with x >= 2
    ("dvar", "x"): ([], [], {}, [nodes.cons(">=", nodes.name("x"), nodes.num(2))],
                    nodes.name("x"), "minimize", 2),
    # maximise the number of items taken, Items = 1..4
    ("dvar_indexed", "take"): (
        [{"type": "parameter_external", "name": "n"},
         nodes.range_decl("Items", nodes.num(1), nodes.name("n"))], [], {"n": 4}, [],
        nodes.total([nodes.it("i", nodes.named_range("Items"))], nodes.idx("take", "i")),
        "maximize", 4),
    # three jobs, each start at most horizon 5: 15
    ("dvar_indexed", "start"): (
        [ext_set("Jobs"), {"type": "parameter_external", "name": "horizon"}], [],
        {"Jobs": ["a", "b", "c"], "horizon": 5}, [],
        nodes.total(each("j", "Jobs"), nodes.idx("start", "j")), "maximize", 15),
    # fixed >= 3, variable >= 4: cost 7
    ("dexpr", "cost"): (
        [nodes.nonneg("fixed"), nodes.nonneg("variable")], [], {},
        [nodes.cons(">=", nodes.name("fixed"), nodes.num(3)),
         nodes.cons(">=", nodes.name("variable"), nodes.num(4))],
        nodes.name("cost"), "minimize", 7),
    # x[i] >= i: the loads sum to 1 + 2 + 3
    ("dexpr_indexed", "load"): (
        [nodes.nonneg("x", nodes.range_index(1, 3))], [], {},
        [nodes.forall([nodes.over("i", 1, 3)],
                      nodes.cons(">=", nodes.idx("x", "i"), nodes.name("i")))],
        nodes.total([nodes.over("i", 1, 3)], nodes.idx("load", "i")), "minimize", 6),
    ("parameter_inline", "n"): ([z], [], {}, at_least(nodes.name("n")), Z_MIN, "minimize", 3),
    ("parameter_inline_indexed", "w"): (
        [nodes.typed_set("S", ["a", "b"]), z], [], {},
        at_least(nodes.idx("w", "s"), over=each("s", "S")), Z_MIN, "minimize", 2),
    ("parameter_external", "cap"): ([z], [], {"cap": 4}, at_least(nodes.name("cap")), Z_MIN,
                                    "minimize", 4),
    ("parameter_external_indexed", "cost"): (
        [ext_set("Plants"), ext_set("Markets"), z], [],
        {"Plants": ["Seattle", "San-Diego"], "Markets": ["Chicago"], "cost": [[153], [162]]},
        at_least(nodes.idx("cost", "p", "m"), over=each("p", "Plants") + each("m", "Markets")),
        Z_MIN, "minimize", 162),
    ("parameter_external_explicit", "capacity"): (
        [z], [], {"capacity": 7}, at_least(nodes.name("capacity")), Z_MIN, "minimize", 7),
    ("parameter_external_explicit_indexed", "demand"): (
        [ext_set("Markets"), z], [], {"Markets": ["New-York", "Chicago"], "demand": [325, 300]},
        at_least(nodes.idx("demand", "m"), over=each("m", "Markets")), Z_MIN, "minimize", 325),
    # Days = 1..4: 1 + 2 + 3 + 4
    ("range_declaration_inline", "Days"): (
        [{"type": "parameter_external", "name": "n"}, z], [], {"n": 4},
        at_least(nodes.total([nodes.it("d", nodes.named_range("Days"))], nodes.name("d"))),
        Z_MIN, "minimize", 10),
    ("range_declaration_external", "R"): (
        [z], [], {}, [], Z_MIN, "minimize",
        (SemanticError, "Range 'R' declared as external. Ranges must be defined in the model "
                        "with explicit bounds (e.g., range Items = 1..N;)")),
    ("set_declaration", "S"): ([z], [], {"S": [2, 5]},
                               at_least(nodes.name("s"), over=each("s", "S")), Z_MIN,
                               "minimize", 5),
    # three days, two workers: counted by a sum over the set
    ("typed_set", "Days"): ([z], [], {}, at_least(nodes.total(each("d", "Days"), nodes.num(1))),
                            Z_MIN, "minimize", 3),
    ("typed_set_external", "Workers"): (
        [z], [], {"Workers": ["Ann", "Bob"]},
        at_least(nodes.total(each("w", "Workers"), nodes.num(1))), Z_MIN, "minimize", 2),
    # the largest capacity of an arc: 7
    ("tuple_type", "Arc"): ([z], [{"type": "set_of_tuples_external", "name": "Arcs",
                                   "tuple_type": "Arc"}], ARCS_DATA, EACH_ARC, Z_MIN,
                            "minimize", 7),
    ("set_of_tuples", "Arcs"): ([ARC, z], [], ARCS_DATA, EACH_ARC, Z_MIN, "minimize", 7),
    ("set_of_tuples_external", "Arcs"): ([ARC, z], [], ARCS_DATA, EACH_ARC, Z_MIN,
                                         "minimize", 7),
    # the capacity leaving each node, the larger of 4 and 7 + 5
    ("set_of_tuples_array_external", "Out"): (
        [ARC, ext_set("Nodes"), z], [],
        {"Nodes": [1, 2], "Out": {1: [[1, 2, 4]], 2: [[2, 3, 7], [2, 1, 5]]}},
        at_least(nodes.total([nodes.it("a", nodes.indexed_set("Out", "n"))],
                             nodes.field(nodes.name("a"), "cap")), over=each("n", "Nodes")),
        Z_MIN, "minimize", 12),
    # the largest need of a site: 5
    ("tuple_array", "Site"): ([SITE, ext_set("Sites"), z], [], SITES, EACH_SITE, Z_MIN,
                              "minimize", 5),
    ("tuple_array_external", "Site"): ([SITE, ext_set("Sites"), z], [], SITES, EACH_SITE,
                                       Z_MIN, "minimize", 5),
}

# (declarations, data, objective, sense, optimum worked out by hand, the rows'
# names)
CONSTRAINTS = {
    # x + y <= 4, maximised
    ("constraint", "capacity"): (
        [nodes.nonneg("x"), nodes.nonneg("y")], {},
        nodes.binop("+", nodes.name("x"), nodes.name("y")), "maximize", 4, ["capacity"]),
    # two on Monday, one on Tuesday: three shifts
    ("forall_constraint", "cover"): (
        [ext_set("Days"), ext_set("Workers"),
         nodes.dvar_over("work", nodes.set_dim("Workers"), nodes.set_dim("Days"),
                         var_type="boolean"),
         nodes.param_over("need", nodes.set_dim("Days"))],
        {"Days": ["Mon", "Tue"], "Workers": ["Ann", "Bob", "Cy"],
         "need": {"Mon": 2, "Tue": 1}},
        nodes.total(each("w", "Workers") + each("d", "Days"), nodes.idx("work", "w", "d")),
        "minimize", 3, ["cover[Mon]", "cover[Tue]"]),
    # s1 <= 2 would ask s2 >= 9: s1 = 3, s2 = 0 is cheaper
    ("implication_constraint", None): (
        [nodes.dvar("s1", "int", lower_bound=nodes.num(0), upper_bound=nodes.num(10)),
         nodes.dvar("s2", "int", lower_bound=nodes.num(0), upper_bound=nodes.num(10))], {},
        nodes.binop("+", nodes.name("s1"), nodes.name("s2")), "minimize", 3, None),
}

CHECKS = {
    "first-model": check_first_model,
    "declarations": check_examples("declarations", DECLARATIONS),
    "constraints": check_examples("constraints", CONSTRAINTS),
    "errors": check_errors,
}


def test_every_python_block_of_the_guide_names_its_check():
    blocks = [(name, lang) for name, lang, _, _ in guide_blocks()]
    assert all(lang in ("python", "text") for _, lang in blocks), blocks
    named = [name for name, lang in blocks if lang == "python"]
    assert None not in named, "a python block of the guide has no <!-- example: NAME -->"
    assert sorted(named) == sorted(CHECKS)


@pytest.mark.parametrize("name", sorted(CHECKS))
def test_a_python_block_of_the_guide_gives_what_the_guide_says(name):
    text, after = python_blocks()[name]
    ns, printed = run_block(text)
    CHECKS[name](ns, printed, after)


def declaration_examples():
    return [pytest.param(node, id="%s %s" % example_key(node))
            for node in listed_nodes(block_text("declarations"))]


@pytest.mark.parametrize("node", declaration_examples())
def test_each_declaration_example_runs(node):
    before, after, data, constraints, objective, sense, optimum = DECLARATIONS[example_key(node)]
    model = nodes.tree(before + [node] + after, constraints, objective, sense)
    if isinstance(optimum, tuple):
        error, message = optimum
        with pytest.raises(error) as err:
            GurobiCodeGenerator(model, data).generate_code()
        assert str(err.value) == message
        return
    assert solve(model, data).out["objective_value"] == pytest.approx(optimum)


def constraint_examples():
    return [pytest.param(node, id="%s %s" % example_key(node))
            for node in listed_nodes(block_text("constraints"))]


@pytest.mark.parametrize("node", constraint_examples())
def test_each_constraint_example_runs(node):
    declarations, data, objective, sense, optimum, rows = CONSTRAINTS[example_key(node)]
    out, _, model = solve(nodes.tree(declarations, [node], objective, sense), data)
    assert out["objective_value"] == pytest.approx(optimum)
    if rows is not None:
        assert constr_names(model) == rows


# -- the data table's "written as" column: the line the program holds ---------

ROWS = [
    ([{"type": "parameter_external", "name": "n"}], {"n": 6}, "n = 6"),
    # (the same row: given as 6.0, a range bound's parameter is written 6)
    ([{"type": "parameter_external", "name": "n"},
      nodes.range_decl("R", nodes.num(1), nodes.name("n"))], {"n": 6.0}, "n = 6"),
    ([nodes.range_decl("Days", nodes.num(1), nodes.num(3)),
      nodes.param_over("demand", nodes.range_dim("Days"))], {"demand": [10, 0, 20]},
     "demand = _DataTable('demand', {1: 10, 2: 0, 3: 20})"),
    ([nodes.typed_set("Workers", ["Ann", "Bob"]),
      nodes.param_over("wage", nodes.set_dim("Workers"))], {"wage": [90, 70]},
     "wage = _DataTable('wage', {'Ann': 90, 'Bob': 70})"),
    *[([nodes.typed_set("Days", ["Mon", "Tue"]), nodes.param_over("need", nodes.set_dim("Days"))],
       {"need": need}, "need = _DataTable('need', {'Mon': 2, 'Tue': 1})")
      for need in ({"Mon": 2, "Tue": 1}, ["Mon", 2, "Tue", 1])],
    ([nodes.typed_set("Plants", ["Seattle", "San-Diego"]),
      nodes.typed_set("Markets", ["New-York", "Chicago"]),
      nodes.param_over("cost", nodes.set_dim("Plants"), nodes.set_dim("Markets"))],
     {"cost": [[225, 153], [225, 162]]},
     "cost = _DataTable('cost', {('Seattle', 'New-York'): 225, ('Seattle', 'Chicago'): 153, "
     "('San-Diego', 'New-York'): 225, ('San-Diego', 'Chicago'): 162})"),
    *[([nodes.typed_set("Plants", ["Seattle"]), nodes.typed_set("Markets", ["Chicago"]),
        nodes.param_over("cost", nodes.set_dim("Plants"), nodes.set_dim("Markets"))],
       {"cost": cost}, "cost = _DataTable('cost', {('Seattle', 'Chicago'): 153})")
      for cost in ({("Seattle", "Chicago"): 153}, {"Seattle": {"Chicago": 153}})],
    *[([nodes.typed_set("Sites", ["A"]), nodes.range_decl("Days", nodes.num(1), nodes.num(3)),
        nodes.param_over("cap", nodes.set_dim("Sites"), nodes.range_dim("Days"))],
       {"cap": cap}, "cap = _DataTable('cap', {('A', 1): 5, ('A', 2): 6, ('A', 3): 7})")
      for cap in ({"A": [5, 6, 7]}, [[5, 6, 7]])],
    *[([ext_set("Workers")], {"Workers": ["Ann", "Bob"]}, line)
      for line in ("Workers = ['Ann', 'Bob']",
                   "Workers_index = {v:i for i,v in enumerate(Workers)}")],
    ([ARC, {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}], ARCS_DATA,
     "Arcs = [(1, 2, 4), (2, 3, 7)]"),
    ([nodes.tuple_type("Arc", "src", "dst"), nodes.typed_set("Nodes", [1, 2]),
      {"type": "set_of_tuples_array_external", "name": "Out", "tuple_type": "Arc",
       "dimensions": [nodes.set_dim("Nodes")]}], {"Out": {1: [[1, 2]], 2: [[2, 3]]}},
     "Out = _DataTable('Out', {1: [(1, 2)], 2: [(2, 3)]})"),
    ([SITE, ext_set("Sites"),
      {"type": "tuple_array", "name": "Site", "tuple_type": "SiteInfo", "index_set": "Sites"}],
     SITES, "Site = _DataTable('Site', {'north': {'need': 3, 'cap': 10}, "
            "'south': {'need': 5, 'cap': 6}})"),
]


def table_row(data):
    """The row of the data table that shows `data` as its example data."""
    for line in GUIDE.read_text().splitlines():
        if not line.startswith("| "):
            continue
        for segment in re.findall(r"`([^`]*)`", line):
            try:
                if ast.literal_eval(segment) == data:
                    return line
            except (ValueError, SyntaxError):
                continue
    return ""


@pytest.mark.parametrize("declarations, data, line", ROWS)
def test_the_data_table_shows_the_line_the_program_holds(declarations, data, line):
    # the row of the name the line writes (of the set, for its position dict)
    written = line.split(" = ")[0]
    shown = {written: data[written]} if written in data else data
    assert f"`{line}`" in table_row(shown)
    code = GurobiCodeGenerator(nodes.tree(declarations), data).generate_code()
    assert line in code.splitlines()


@pytest.mark.parametrize("bound", [
    # forall(i in 1..zz) z >= i
    lambda: nodes.tree([nodes.nonneg("z")], [nodes.forall(
        [nodes.over("i", 1, "zz")], nodes.cons(">=", nodes.name("z"), nodes.name("i")))]),
    # dvar float+ z <= zz;
    lambda: nodes.tree([nodes.nonneg("z", upper_bound=nodes.name("zz"))]),
])
def test_the_mistake_the_guide_says_reaches_the_program(bound):
    # (the Errors section: a bound naming what nothing declares)
    code = GurobiCodeGenerator(bound(), {}).generate_code()
    with pytest.raises(NameError, match="^name 'zz' is not defined$"):
        with contextlib.redirect_stdout(io.StringIO()):
            run_program(code)
