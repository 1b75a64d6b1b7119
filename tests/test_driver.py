"""generate_code: fixed program text, section order, joining and the true/false rewrite."""

import re

import pytest

import zemlo.mipwright as mw
from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree

PROLOGUE = [
    "import gurobipy as gp",
    "from gurobipy import GRB",
    "import itertools  # needed for multi-index forall",
    "import math  # for math.sqrt and friends",
    "",
    "def _safe_get(container, key, default=0):",
    "    try:",
    "        return container[key]",
    "    except Exception:",
    "        return default",
    "",
]
MODEL = [
    "model = gp.Model('OPLModel')",
    "model.Params.OutputFlag = 1",
    "model.Params.LogToConsole = 1",
    "",
]
EPILOGUE = """\
print(f'Zemlo/Gurobi: variables={model.NumVars}, constraints={model.NumConstrs}, sense={model.ModelSense}')
try:
    _zemlo_progress_callback
except NameError:
    _zemlo_progress_callback = None
if _zemlo_progress_callback is not None:
    model.optimize(_zemlo_progress_callback)
else:
    model.optimize()
if model.status == GRB.INF_OR_UNBD:
    model.setParam(GRB.Param.DualReductions, 0)
    if _zemlo_progress_callback is not None:
        model.optimize(_zemlo_progress_callback)
    else:
        model.optimize()

results = {}
if model.status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars():
        print(f'{v.VarName}: {v.X}')
        solution[v.VarName] = v.X
    print(f'Objective value: {model.ObjVal}')
    results['solution'] = solution
    results['objective_value'] = model.ObjVal
    results['status'] = 'OPTIMAL'
    stats = {}
    try:
        stats['MIPGap'] = model.MIPGap
    except AttributeError:
        stats['MIPGap'] = None
    stats['Runtime'] = model.Runtime
    stats['NodeCount'] = model.NodeCount
    stats['IterCount'] = model.IterCount
    results['stats'] = stats
elif model.status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif model.status == GRB.INFEASIBLE:
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
elif model.status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
else:
    print(f'Optimization ended with status {model.status}')
    results['status'] = f'OPTIMIZATION_STATUS_{model.status}'
if model.status != GRB.OPTIMAL and model.SolCount > 0:
    print('Best solution found (not proven optimal):')
    solution = {}
    for v in model.getVars():
        print(f'{v.VarName}: {v.X}')
        solution[v.VarName] = v.X
    print(f'Objective value: {model.ObjVal}')
    results['solution'] = solution
    results['objective_value'] = model.ObjVal
    stats = {}
    try:
        stats['MIPGap'] = model.MIPGap
    except AttributeError:
        stats['MIPGap'] = None
    stats['Runtime'] = model.Runtime
    stats['NodeCount'] = model.NodeCount
    stats['IterCount'] = model.IterCount
    results['stats'] = stats
results_container['gurobi_output'] = results""".split("\n")


class Sections(GurobiCodeGenerator):
    """Records the order and arguments of the section calls."""

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.calls = []

    def _generate_data_declarations(self, data_dict):
        self.calls.append(("data", data_dict, self.indent_level))
        self._add_code_line("# data")

    def _generate_declarations(self, declarations):
        self.calls.append(("decls", declarations, self.indent_level))
        self._add_code_line("# decls")

    def _generate_objective(self, objective):
        self.calls.append(("objective", objective, self.indent_level))
        self._add_code_line("# objective")

    def _collect_variable_bounds(self, constraints):
        self.calls.append(("harvest", constraints, self.indent_level))

    def _generate_constraints(self, constraints):
        self.calls.append(("constraints", constraints, self.indent_level))
        self._add_code_line("# constraints")


def test_layout_and_section_order():
    tree = empty_tree()
    g = Sections(tree, {"a": 1})
    code = g.generate_code()
    assert code.split("\n") == (
        PROLOGUE + ["# data"] + MODEL + ["# decls", "# objective", "# constraints"] + EPILOGUE
    )
    assert not code.endswith("\n")
    assert [c[0] for c in g.calls] == ["data", "decls", "objective", "harvest", "constraints"]
    assert g.calls[0][1] is g.data_dict
    assert g.calls[1][1] is tree["declarations"]
    assert g.calls[2][1] is tree["objective"]
    assert all(level == 0 for *_, level in g.calls)
    assert g.indent_level == 0


def test_empty_model_program_in_full():
    code = GurobiCodeGenerator(empty_tree(), {}).generate_code()
    assert code.split("\n") == PROLOGUE + ["# Data from .dat file"] + MODEL + [
        "# Decision Variables and Parameters", "", "model.update()", "",
        "model.setObjective(0, GRB.MINIMIZE)", "",
        "# Constraints", "",
    ] + EPILOGUE


def test_harvest_gets_empty_list_when_constraints_missing():
    tree = empty_tree()
    del tree["constraints"]
    g = Sections(tree)
    with pytest.raises(KeyError, match="constraints"):
        g.generate_code()
    assert [c[0] for c in g.calls] == ["data", "decls", "objective", "harvest"]
    assert g.calls[-1][1] == []
    # the lines written before the failure stay
    assert g.gurobi_code_lines[-1] == "# objective"


def test_declarations_are_mandatory():
    tree = empty_tree()
    del tree["declarations"]
    g = Sections(tree)
    with pytest.raises(KeyError, match="declarations"):
        g.generate_code()
    assert "# data" in g.gurobi_code_lines


@pytest.mark.parametrize("drop", [True, False])
def test_objective_may_be_absent(drop):
    # A feasibility model: the objective writer is handed None.
    tree = empty_tree()
    if drop:
        del tree["objective"]
    else:
        tree["objective"] = None
    g = Sections(tree)
    g.generate_code()
    assert [c for c in g.calls if c[0] == "objective"] == [("objective", None, 0)]


@pytest.mark.parametrize("key, meant, hint", [
    ("objectve", "objective", " Did you mean 'objective'?"),
    ("constraint", "constraints", " Did you mean 'constraints'?"),
    ("Declarations", "declarations", " Did you mean 'declarations'?"),
    ("lineno", None, ""),
    (3, None, ""),
])
def test_a_key_the_model_tree_has_not_is_refused(key, meant, hint):
    # (a misspelt objective would otherwise leave a feasibility model)
    tree = empty_tree()
    tree[key] = tree.pop(meant) if meant else 1
    g = GurobiCodeGenerator(tree)
    with pytest.raises(ValueError) as err:
        g.generate_code()
    assert str(err.value) == (f"Unknown key {key!r} in the model tree: its keys are "
                              "'declarations', 'objective' and 'constraints'." + hint)
    assert g.gurobi_code_lines == []


def test_model_tree_is_read_at_each_step():
    other = empty_tree()

    class Swaps(Sections):
        def _generate_data_declarations(self, data_dict):
            super()._generate_data_declarations(data_dict)
            self.ast = other

    g = Swaps(empty_tree())
    g.generate_code()
    assert all(c[1] is other[c[0]] for c in g.calls if c[0] in ("objective", "constraints"))
    assert g.calls[1][1] is other["declarations"]


def test_second_call_appends_second_program():
    g = GurobiCodeGenerator(empty_tree())
    first = g.generate_code()
    both = g.generate_code()
    assert both == first + "\n" + first


class Emits(GurobiCodeGenerator):
    """Writes the given lines as its data section."""

    def __init__(self, lines):
        super().__init__(empty_tree())
        self.lines = lines

    def _generate_data_declarations(self, data_dict):
        for line in self.lines:
            self._add_code_line(line)


def data_lines(lines):
    code = Emits(lines).generate_code().split("\n")
    start = len(PROLOGUE)
    return code[start:start + len(lines)]


@pytest.mark.raw_lines
@pytest.mark.parametrize("line, expected", [
    ('p = {"a": true, "b": false}', 'p = {"a": True, "b": False}'),
    ("x = true and false", "x = True and False"),
    ("flag = (true)", "flag = (True)"),
    ("is_true = true_value", "is_true = true_value"),
    ("x = TRUE + True + False", "x = TRUE + True + False"),
    ("s = 'true'", "s = 'true'"),
    ('s = "it is true now"', 's = "it is true now"'),
    ("s = 'it is true now'", "s = 'it is true now'"),
    ("s = 'it is true'", "s = 'it is true'"),
    ("s = 'don\\'t say true or false'", "s = 'don\\'t say true or false'"),
    ("s = '''a true\nfalse b'''", "s = '''a true\nfalse b'''"),
    ("x = true  # true or false", "x = True  # true or false"),
    ("d = {'k': 'v'}; y = false", "d = {'k': 'v'}; y = False"),
    ("été = true", "été = True"),
    ("étrue = 1", "étrue = 1"),
    ("x = true\\", "x = true\\"),
    ("x = 1true2", "x = 1true2"),
])
def test_rewrite_of_bare_true_false(line, expected):
    assert data_lines(line.split("\n")) == expected.split("\n")


def test_rewrite_uses_module_re(monkeypatch):
    calls = []
    real_sub = re.sub

    class FakeRe:
        @staticmethod
        def sub(pattern, repl, text):
            calls.append(pattern)
            return real_sub(pattern, repl, text)

    monkeypatch.setattr(mw, "re", FakeRe)
    assert "x = True" in data_lines(["x = true"])
    assert calls == [r"""(?<![\w"\'\\])true(?![\w"\'\\])""",
                     r"""(?<![\w"\'\\])false(?![\w"\'\\])"""]


PIECES = ["true", "false", "True", "t", "rue", "f", "alse", " ", "_", "x", "1", "é", "²", "Ⅻ",
          "٣", "ß", "-", "(", "\n", "\\", "'", '"', "#", "'''"]


def random_texts(seed, count, pieces):
    import random
    rng = random.Random(seed)
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(1, 12))) for _ in range(count)]


def generated_body(text, monkeypatch=None, fake_re=None):
    if fake_re is not None:
        monkeypatch.setattr(mw, "re", fake_re)
    code = Emits([text]).generate_code()
    head = "\n".join(PROLOGUE) + "\n"
    assert code.startswith(head)
    return code[len(head):code.index("\n" + MODEL[0])]


@pytest.mark.raw_lines
@pytest.mark.parametrize("text", random_texts(7, 120, [p for p in PIECES if p not in
                                                       ("'", '"', "#", "'''")]))
def test_rewrite_matches_the_pattern_outside_strings(text):
    expected = re.sub(r"""(?<![\w"\'\\])true(?![\w"\'\\])""", "True", text)
    expected = re.sub(r"""(?<![\w"\'\\])false(?![\w"\'\\])""", "False", expected)
    assert generated_body(text) == expected


class PassThroughRe:
    sub = staticmethod(re.sub)


@pytest.mark.raw_lines
@pytest.mark.parametrize("text", random_texts(11, 120, PIECES))
def test_rewrite_same_through_a_replaced_re(text, monkeypatch):
    fast = generated_body(text)
    assert generated_body(text, monkeypatch, PassThroughRe) == fast


def test_replaced_re_result_is_passed_on_as_it_is(monkeypatch):
    # Whatever the replacement's sub() returns goes into its next call and,
    # from the last call, back to the caller.
    seen = []

    class Marker:
        pass

    class OddRe:
        @staticmethod
        def sub(pattern, repl, text):
            seen.append(text)
            return Marker()

    monkeypatch.setattr(mw, "re", OddRe)
    result = Emits(["x = true"]).generate_code()
    assert type(result) is Marker
    assert isinstance(seen[0], str) and type(seen[1]) is Marker


@pytest.mark.raw_lines
def test_text_without_utf8_form_is_still_rewritten():
    lone = "s = '\ud800 true'"
    assert data_lines([lone, "y = true"]) == [lone, "y = True"]


def test_removed_re_global_is_a_name_error(monkeypatch):
    monkeypatch.delattr(mw, "re")
    with pytest.raises(NameError, match="(?m)^name 're' is not defined$"):
        GurobiCodeGenerator(empty_tree()).generate_code()


def test_lines_are_joined_by_the_interpreter():
    g = GurobiCodeGenerator(empty_tree())
    g._add_code_line = lambda line: g.gurobi_code_lines.append(len(line))
    with pytest.raises(TypeError, match="(?m)^sequence item 0: expected str instance, int found$"):
        g.generate_code()


def rewrite_outside_literals(text):
    """The pattern's rewrite, kept out of the string and comment tokens that
    the interpreter's own tokenizer finds."""
    import io
    import tokenize
    starts = [0]
    for line in io.StringIO(text).readlines():
        starts.append(starts[-1] + len(line))
    kept = []
    for tok in tokenize.generate_tokens(io.StringIO(text).readline):
        if tok.type in (tokenize.STRING, tokenize.COMMENT, tokenize.FSTRING_START,
                        tokenize.FSTRING_MIDDLE, tokenize.FSTRING_END):
            kept.append((starts[tok.start[0] - 1] + tok.start[1],
                         starts[tok.end[0] - 1] + tok.end[1]))

    def rewrite(pattern, word, s):
        return re.sub(pattern, lambda m: m.group(0) if any(
            a <= m.start() < b for a, b in kept) else word, s)

    out = rewrite(r"""(?<![\w"\'\\])true(?![\w"\'\\])""", "True", text)
    return rewrite(r"""(?<![\w"\'\\])false(?![\w"\'\\])""", "False", out)


CODE_PIECES = ["true", "false", " ", "x", "_", "é", " 1 ", "()", "+", ",", "[x]",
               "'a true b'", '"false "', "'true'", "'''x\ntrue y'''", '"\\" true"',
               "f'{x} true'", "r'\\' false'", "b' true '"]


def random_program(seed):
    import random
    rng = random.Random(seed)
    lines = []
    for _ in range(rng.randint(1, 4)):
        line = "".join(rng.choice(CODE_PIECES) for _ in range(rng.randint(1, 10)))
        if rng.random() < 0.3:
            line += " # " + rng.choice(["true", "it is false", "x true_y", "'true'"])
        lines.append(line)
    return "\n".join(lines)


@pytest.mark.raw_lines
@pytest.mark.parametrize("seed", range(150))
def test_rewrite_agrees_with_the_tokenizer_on_literals(seed, monkeypatch):
    text = random_program(seed)
    expected = rewrite_outside_literals(text)
    assert generated_body(text) == expected
    assert generated_body(text, monkeypatch, PassThroughRe) == expected


# Lines the generator writes itself are read as they are written (whether
# their strings close and their brackets balance within them, and whether a
# bare true/false stands in their code); the finished program must be the
# one the reading of the whole text gives, however the line list was
# handled after the lines were written.
STRING_VALUES = ["(((true", "false)]", "a # true", "it's true", 'x"y(', "'''", "t\\rue",
                 "true\nfalse", "f", "é true"]


def string_parameters():
    return empty_tree(declarations=[
        {"type": "parameter_inline", "name": f"p{i}", "value": v}
        for i, v in enumerate(STRING_VALUES)])


def test_strings_written_by_the_generator_keep_their_true_false_and_brackets(monkeypatch):
    code = GurobiCodeGenerator(string_parameters(), {}).generate_code()
    lines = code.split("\n")
    for i, v in enumerate(STRING_VALUES):
        assert f"p{i} = {v!r}" in lines
    compile(code, "<generated>", "exec")
    monkeypatch.setattr(mw, "re", PassThroughRe)
    assert GurobiCodeGenerator(string_parameters(), {}).generate_code() == code


class Rearranges(GurobiCodeGenerator):
    """Handles the line list after the declarations are written."""

    def __init__(self, change):
        super().__init__(string_parameters(), {})
        self.change = change

    def _generate_objective(self, objective):
        self.change(self.gurobi_code_lines)
        super()._generate_objective(objective)


@pytest.mark.raw_lines
@pytest.mark.parametrize("change", [
    lambda lines: lines.insert(0, "flag = true"),
    lambda lines: lines.reverse(),
    lambda lines: lines.__setitem__(slice(-3, -3), ["x = (true,", "  false)", "y = '''", "true'''"]),
    lambda lines: lines.__setitem__(-2, lines[-2].replace("'", "")),
    lambda lines: lines.extend(lines[:]),
    lambda lines: lines.__delitem__(slice(0, 4)),
], ids=["inserted", "reversed", "open brackets and strings", "replaced", "repeated", "removed"])
def test_lines_handled_after_writing_are_read_as_they_stand(change, monkeypatch):
    fast = Rearranges(change).generate_code()
    monkeypatch.setattr(mw, "re", PassThroughRe)
    assert Rearranges(change).generate_code() == fast


def test_a_line_inserted_before_written_lines_is_rewritten():
    code = Rearranges(lambda lines: lines.insert(0, "flag = true")).generate_code()
    assert code.startswith("flag = True\nimport gurobipy as gp\n")
    assert "p0 = '(((true'" in code.split("\n")
