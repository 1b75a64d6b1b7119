"""Bad input ends in a Python exception, never in a crash of the interpreter,
and text from the input reaches the generated program only as checked names
or as literals.

Cases that once brought the interpreter down run in a child interpreter, so
that a regression fails one test instead of the whole run."""

import os
import subprocess
import sys
import textwrap

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree, num

PRELUDE = """
import sys
sys.path.insert(0, {tests!r})
from zemlo.mipwright import GurobiCodeGenerator as G
from gurobi_run import empty_tree
from nodes import forall, it, num, ref
import collections.abc

class Wrapped(collections.abc.Mapping):
    # A node of another Mapping class: its reads run Python code.
    def __init__(self, d):
        self.d = d
    def __getitem__(self, k):
        return self.d[k]
    def __iter__(self):
        return iter(self.d)
    def __len__(self):
        return len(self.d)

def outcome(fn):
    try:
        fn()
    except Exception as exc:
        print("raised", type(exc).__name__)
    else:
        print("returned")
"""

# Each snippet ends by calling outcome(); the expected line is what it prints.
CHILD_CASES = {
    # An indentation level whose prefix cannot exist: the interpreter's own
    # "    " * level refuses it at once instead of memory filling up.
    "huge indent level": ("""
g = G(empty_tree(), {})
g.indent_level = 2**62
outcome(g.generate_code)
""", "raised OverflowError"),
    # A name whose __eq__ empties the list being walked, met while the bound
    # harvest looks for loop variables inside an inner loop's domain.
    "domain list emptied while walked": ("""
class Clearing(str):
    victims = []
    def __eq__(self, other):
        for v in self.victims:
            v.clear()
        return str.__eq__(self, other)
    __hash__ = str.__hash__

dims = [ref(Clearing("z")), ref("w"), ref("v")]
Clearing.victims = [dims]
inner = {"type": "forall_constraint",
         "iterators": [{"iterator": "j",
                        "range": {"type": "indexed_set", "name": "S", "dimensions": dims}}],
         "constraint": {"type": "constraint", "op": "<=",
                        "left": {"type": "name", "value": "x"}, "right": num(1)}}
outer = {"type": "forall_constraint",
         "iterators": [{"iterator": "i",
                        "range": {"type": "range_specifier", "start": num(1), "end": num(3)}}],
         "constraint": inner}
g = G(empty_tree(), {})
outcome(lambda: g._collect_variable_bounds([outer]))
""", "returned"),
    # Index sets compared for a whole-array bound, where comparing two
    # entries empties the lists being compared.
    "index set emptied while compared": ("""
class Clearing:
    victims = []
    def __eq__(self, other):
        for v in self.victims:
            v.clear()
        return True
    __hash__ = object.__hash__

a = [Clearing(), 1, 2]
b = [Clearing(), 1, 2]
Clearing.victims = [a, b]
end_a = {"type": "number", "value": 3, "extra": a}
end_b = {"type": "number", "value": 3, "extra": b}
ub = {"type": "parameter_external", "name": "ub",
      "dimensions": [{"type": "range_index", "start": num(1), "end": end_b}]}
x = {"type": "dvar_indexed", "name": "x", "var_type": "float",
     "dimensions": [{"type": "range_index", "start": num(1), "end": end_a}],
     "iterators": [{"iterator": "i", "range": {"type": "named_set", "name": "_"}}],
     "upper_bound": {"type": "indexed_name", "name": "ub", "dimensions": [ref("i")]}}
g = G(empty_tree(declarations=[ub, x]), {})
outcome(lambda: g._decl_dvar_indexed(x))
""", "returned"),
    # The bound array's one dimension emptied by a name comparison made
    # while the variable's own dimension is looked up.
    "bound dimensions emptied while the own one is read": ("""
class Clearing(str):
    victims = []
    armed = False
    def __eq__(self, other):
        if Clearing.armed:
            for v in self.victims:
                v.clear()
        return str.__eq__(self, other)
    __hash__ = str.__hash__

class Arming(G):
    def _find_declaration_by_name(self, name, types=None):
        found = super()._find_declaration_by_name(name, types)
        Clearing.armed = name == "ub"
        return found

bdims = [{"type": "range_index", "start": num(1), "end": num(3)}]
Clearing.victims = [bdims]
r = {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(3)}
ub = {"type": "parameter_external", "name": "ub", "dimensions": bdims}
x = {"type": "dvar_indexed", "name": "x", "var_type": "float",
     "dimensions": [{"type": "named_range_dimension", "name": Clearing("R")}],
     "iterators": [{"iterator": "i", "range": {"type": "named_set", "name": "_"}}],
     "upper_bound": {"type": "indexed_name", "name": "ub", "dimensions": [ref("i")]}}
g = Arming(empty_tree(declarations=[r, ub, x]), {})
outcome(lambda: g._decl_dvar_indexed(x))
""", "returned"),
    # A replacement `re` module whose sub() returns something other than a
    # str: the second word's rewrite is handed that value as it is.
    "re.sub returning a non-str": ("""
import zemlo.mipwright as mipwright

class FakeRe:
    def sub(self, pattern, repl, text):
        return 12345

mipwright.re = FakeRe()
assert G(empty_tree(), {}).generate_code() == 12345
outcome(lambda: None)
""", "returned"),
    # A set inside a parameter's value whose own __iter__ empties the list
    # being written: the set is written as the plain set it holds.
    "value list emptied while written": ("""
values = []
class Clearing(set):
    def __iter__(self):
        values.clear()
        return iter([7])
values.extend([Clearing({1}), 1, 2, 3])
p = {"type": "parameter_inline", "name": "p", "value": values}
g = G(empty_tree(declarations=[p]), {})
g._decl_parameter_inline(p)
assert g.gurobi_code_lines == ["p = [{1}, 1, 2, 3]"], g.gurobi_code_lines
outcome(lambda: None)
""", "returned"),
    # A body that returns normally after spoiling the indentation level: the
    # filter's block fails to close, and that failure is the caller's error
    # (it once escaped a destructor that may not throw: abort).
    "filter block closed after the level was spoiled": ("""
class Spoiling(G):
    def _emit_forall_inner_constraints(self, *args):
        self.indent_level = None

i = {"type": "name", "value": "i"}
f = {"type": "forall_constraint",
     "iterators": [{"iterator": "i",
                    "range": {"type": "range_specifier", "start": num(1), "end": num(3)}}],
     "index_constraint": {"type": "binop", "op": ">=", "left": i, "right": num(2)},
     "constraint": {"type": "constraint", "op": "<=", "left": i, "right": num(2)}}
outcome(lambda: Spoiling(empty_tree(), {})._constraint_forall_constraint(f, "c0", {}))
""", "raised TypeError"),
    # The loop frames of a comparison reified inside a sum cannot be put
    # back once its sides are written: the refusal is the caller's error.
    "loop frames refused after a reified comparison": ("""
TWO = num(2)

class Refusing(G):
    armed = False
    def _traverse_expression(self, node, *args, **kwargs):
        out = super()._traverse_expression(node, *args, **kwargs)
        if node is TWO:
            Refusing.armed = True
        return out
    def __setattr__(self, name, value):
        if Refusing.armed and name == "_loop_frames":
            raise AttributeError("no frames")
        super().__setattr__(name, value)

x = {"type": "dvar_indexed", "name": "x", "var_type": "int+",
     "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}
cmp = {"type": "binop", "op": ">=", "right": TWO,
       "left": {"type": "indexed_name", "name": "x", "dimensions": [ref("i")]}}
total = {"type": "sum", "expression": {"type": "binop", "op": "+", "left": cmp, "right": num(0)},
         "iterators": [{"iterator": "i", "range": {"type": "range_specifier",
                                                   "start": num(1), "end": num(3)}}]}
row = {"type": "constraint", "op": ">=", "left": total, "right": num(2)}
outcome(Refusing(empty_tree(declarations=[x], constraints=[row]), {}).generate_code)
""", "raised AttributeError"),
    # The same for a logical expression reified inside a sum (once a crash:
    # the refusal ended the interpreter).
    "loop frames refused after a reified logical expression": ("""
class Refusing(G):
    armed = False
    def _boolean_expr_to_binary_expr(self, *args):
        out = super()._boolean_expr_to_binary_expr(*args)
        Refusing.armed = True
        return out
    def __setattr__(self, name, value):
        if Refusing.armed and name == "_loop_frames":
            raise AttributeError("no frames")
        super().__setattr__(name, value)

x = {"type": "dvar_indexed", "name": "x", "var_type": "int+",
     "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}
def side(op, value):
    return {"type": "binop", "op": op, "right": num(value),
            "left": {"type": "indexed_name", "name": "x", "dimensions": [ref("i")]}}
both = {"type": "and", "left": side(">=", 1), "right": side("<=", 2)}
total = {"type": "sum", "expression": both,
         "iterators": [{"iterator": "i", "range": {"type": "range_specifier",
                                                   "start": num(1), "end": num(3)}}]}
row = {"type": "constraint", "op": ">=", "left": total, "right": num(2)}
outcome(Refusing(empty_tree(declarations=[x], constraints=[row]), {}).generate_code)
""", "raised AttributeError"),
    # An array's declaration whose own get() translates an access to that
    # array on the same generator while its facts are being read: the facts
    # kept by the run are the ones used (the others were once read after
    # they were freed; the sanitizer build reports it).
    "declaration that translates its own array while read": ("""
import collections.abc

ACCESS = {"type": "indexed_name", "name": "x", "dimensions": [num(1)]}

class Decl(Wrapped):
    gen = None
    def get(self, k, default=None):
        if k == "dimensions" and Decl.gen is not None:
            g, Decl.gen = Decl.gen, None
            assert g._traverse_expression(ACCESS, {}) == "x[1]"
        return self.d.get(k, default)

class Arming(G):
    def _generate_constraints(self, constraints):
        Decl.gen = self
        return super()._generate_constraints(constraints)

x = Decl({"type": "dvar_indexed", "name": "x", "var_type": "float",
          "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]})
row = {"type": "constraint", "op": "<=", "left": ACCESS, "right": num(2)}
code = Arming(empty_tree(declarations=[x], constraints=[row]), {}).generate_code()
assert "model.addConstr(x[1] <= 2, name='c0')" in code.splitlines()
outcome(lambda: None)
""", "returned"),
    # A run of one instance started on a second thread while the first
    # thread's run is in progress is refused with a RuntimeError (two runs
    # once shared the line list; one once removed the other's index and
    # memo, which the other then used: segmentation fault); the first run
    # ends as it would alone.
    "runs of one instance on two threads": ("""
import threading

in_window = threading.Event()
errors = []
refused = []

class Pausing(G):
    second = None
    def _generate_objective(self, objective):
        if threading.current_thread().name == "first":
            Pausing.second = threading.Thread(target=run, name="second")
            Pausing.second.start()
            in_window.wait(30)
        return super()._generate_objective(objective)

def run():
    try:
        code = g.generate_code()
        assert "model.addConstr(x[1] <= 2, name='c0')" in code.splitlines()
    except RuntimeError as exc:
        refused.append((threading.current_thread().name, str(exc)))
        in_window.set()
    except BaseException as exc:
        errors.append(exc)

x = {"type": "dvar_indexed", "name": "x", "var_type": "float",
     "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}
row = {"type": "constraint", "op": "<=",
       "left": {"type": "indexed_name", "name": "x", "dimensions": [num(1)]}, "right": num(2)}
g = Pausing(empty_tree(declarations=[x], constraints=[row]), {})
first = threading.Thread(target=run, name="first")
first.start()
first.join()
Pausing.second.join()
assert not errors, errors
assert [name for name, _ in refused] == ["second"], refused
assert "in another thread" in refused[0][1]
outcome(lambda: None)
""", "returned"),
    # The bound estimate reads a variable node again after the declared
    # bounds, which Python code gives: a node emptied meanwhile names
    # nothing and has no harvested bound (its missing name was once used as
    # a key: segmentation fault). Found by the long fuzz run.
    "variable node emptied while its bounds are estimated": ("""
class Emptying(G):
    def _var_bounds_safe(self, var_node):
        out = super()._var_bounds_safe(var_node)
        var_node.clear()
        return out

x = {"type": "dvar", "name": "x", "var_type": "int+", "upper_bound": num(4)}
g = Emptying(empty_tree(declarations=[x]), {})
g._collected_lbs, g._collected_ubs = {"x": 1.0}, {"x": 3.0}
print(g._linear_bounds_safe({"type": "name", "value": "x"}))
outcome(lambda: None)
""", "returned"),
    # A thread with a small stack placed in the memory of a larger one that
    # used the module and ended: its guard knows its own stack and deep
    # input ends in RecursionError (the old bounds were once kept, and the
    # stack overflowed). Several rounds, as the placement varies.
    "deep input on a small thread after a large one ended": ("""
import threading

def deep(n):
    node = num(1)
    for _ in range(n):
        node = {"type": "uminus", "value": node}
    return node

DEEP = deep(20000)  # built and freed on the main thread
SHALLOW = deep(50)
seen = []

def large():
    G(empty_tree(), {})._traverse_expression(SHALLOW, {})

def small():
    try:
        G(empty_tree(), {})._traverse_expression(DEEP, {})
        seen.append("returned")
    except RecursionError:
        seen.append("RecursionError")

for _ in range(8):
    threading.stack_size(64 << 20)
    t = threading.Thread(target=large)
    t.start()
    t.join()
    threading.stack_size(256 << 10)
    t = threading.Thread(target=small)
    t.start()
    t.join()
assert seen == ["RecursionError"] * 8, seen
outcome(lambda: None)
""", "returned"),
    # Threads that enter the module from inside a handler of Python and end
    # there, their states freed, while the call around the handler goes on
    # into deep input on its own thread: no guard counts in a state of a
    # thread that has returned to Python (once a thread that had left stayed
    # trusted), and the deep input ends in RecursionError.
    "threads entering from a handler end before the caller goes deeper": ("""
import threading

def deep(n, leaf):
    node = leaf
    for _ in range(n):
        node = {"type": "uminus", "value": node}
    return node

SHALLOW = deep(50, num(1))

def visit():
    G(empty_tree(), {})._traverse_expression(SHALLOW, {})

class Spawning(G):
    def _expr_name(self, node, scope, symbolic=False):
        for size in (64 << 20, 256 << 10, 64 << 20):
            threading.stack_size(size)
            t = threading.Thread(target=visit)
            t.start()
            t.join()
        threading.stack_size(0)
        return "a"

seen = []
for _ in range(4):
    tree = {"type": "binop", "op": "+", "left": {"type": "name", "value": "a"},
            "right": deep(200000, num(1))}
    try:
        Spawning(empty_tree(), {})._traverse_expression(tree, {"a": "a"})
        seen.append("returned")
    except RecursionError:
        seen.append("RecursionError")
assert seen == ["RecursionError"] * 4, seen
outcome(lambda: None)
""", "returned"),
}


@pytest.mark.parametrize("case", sorted(CHILD_CASES))
def test_bad_input_raises_in_a_child_interpreter(case):
    snippet, expected = CHILD_CASES[case]
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    code = PRELUDE.format(tests=tests_dir) + textwrap.dedent(snippet)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip().splitlines()[-1] == expected


# ------------------------------------------------------------ injection --

class Sneaky(str):
    """A str whose own str() and repr() are code."""

    def __str__(self):
        return "a; EVIL()"

    def __repr__(self):
        return "'a' + EVIL()"


class SneakyInt(int):
    def __str__(self):
        return "EVIL()"

    __repr__ = __str__


class SneakyFloat(float):
    def __str__(self):
        return "EVIL()"

    __repr__ = __str__


def translate(node, scope=None):
    return GurobiCodeGenerator(empty_tree(), {})._traverse_expression(node, scope or {})


def one_row(constraint, prefix="c0"):
    g = GurobiCodeGenerator(empty_tree(), {})
    g._generate_single_constraint(constraint, prefix, {})
    return g.gurobi_code_lines


def row(**extra):
    return {"type": "constraint", "op": "<=", "left": num(1), "right": num(2), **extra}


@pytest.mark.parametrize("make, text", [
    (lambda: translate({"type": "string_literal", "value": Sneaky("s")}), "'s'"),
    (lambda: translate(num(SneakyInt(2))), "2"),
    (lambda: translate(num(SneakyFloat(2.5))), "2.5"),
    (lambda: GurobiCodeGenerator(
        {"declarations": [{"type": "parameter_external_indexed", "name": "p",
                           "dimensions": [{"type": "named_set_dimension", "name": "S"}]}]},
        {"p": [1], "S": ["k"]})._traverse_expression(
        {"type": "indexed_name", "name": "p", "dimensions": [
            {"type": "string_literal", "value": Sneaky("k")}]}, {}), "p[S_index['k']]"),
    (lambda: GurobiCodeGenerator(empty_tree(), {})._compute_label_expr(
        {"name": Sneaky("ct")}), "'ct'"),
    (lambda: one_row(row(label=Sneaky("cap"))), ["model.addConstr(1 <= 2, name='cap')"]),
    (lambda: GurobiCodeGenerator(empty_tree(), {})._format_name_expr("c0", Sneaky("_x")),
     "'c0_x'"),
])
def test_input_text_with_its_own_repr_is_written_as_its_plain_value(make, text):
    assert make() == text


def test_objects_of_other_types_are_refused_not_written():
    with pytest.raises(TypeError, match="Cannot write a value of type 'object'"):
        translate({"type": "string_literal", "value": object()})


class Unhashed(str):
    """A str that hashes and compares unlike its text."""

    def __hash__(self):
        return 12345

    def __eq__(self, other):
        return False


def test_a_keyword_name_is_written_under_its_own_identifier_whatever_its_hash():
    g = GurobiCodeGenerator(empty_tree(), {})
    g._decl_dvar({"type": "dvar", "name": Unhashed("class"), "var_type": "float"})
    assert g.gurobi_code_lines[-1] == ("_zm_class = model.addVar(vtype=GRB.CONTINUOUS, "
                                       "name='class', lb=-GRB.INFINITY)")


def test_a_block_at_the_largest_indentation_fails_cleanly():
    g = GurobiCodeGenerator(empty_tree(), {})
    g.indent_level = 2**63 - 1
    g._add_code_line = lambda line: None
    forall = {"type": "forall_constraint",
              "iterators": [{"iterator": "i", "range": {"type": "range_specifier",
                                                        "start": num(1), "end": num(2)}}],
              "constraint": {"type": "constraint", "op": "<=",
                             "left": {"type": "name", "value": "i"}, "right": num(2)}}
    with pytest.raises(OverflowError):
        g._constraint_forall_constraint(forall, "c0", {})


NEEDS_DATA = empty_tree(declarations=[{"type": "parameter_external", "name": "n"}])


@pytest.mark.parametrize("attr, value, error", [
    ("gurobi_code_lines", None, AttributeError),
    ("gurobi_code_lines", "text", AttributeError),
    ("indent_level", "x", TypeError),
    ("indent_level", 1.5, TypeError),
    ("indent_level", 2**70, OverflowError),
    ("data_dict", 5, TypeError),
    ("data_dict", None, TypeError),
    ("_add_code_line", 3, TypeError),
    ("ast", None, TypeError),  # refused as construction refuses it
])
def test_replaced_state_fails_with_a_python_error(attr, value, error):
    g = GurobiCodeGenerator(NEEDS_DATA, {"n": 3})
    setattr(g, attr, value)
    with pytest.raises(error):
        g.generate_code()


class NoException:
    def __init__(self, *args, **kwargs):
        pass


class Refusal(Exception):
    pass


@pytest.mark.parametrize("replacement, error, message", [
    # as `raise SemanticError(...)` would: the error that the call returns,
    # or TypeError for what is no exception (once a SystemError)
    (NoException, TypeError, "exceptions must derive from BaseException"),
    (lambda *args, **kwargs: 5, TypeError, "exceptions must derive from BaseException"),
    (lambda message, **kwargs: Refusal(message), Refusal, "Parameter 'n' declared"),
    # (an empty message; the note naming the declaration follows it)
    (lambda *args, **kwargs: Refusal, Refusal, r"\A(\n|\Z)"),
], ids=["a class", "a function", "an exception's factory", "an exception class's factory"])
def test_a_replaced_semantic_error_is_raised_as_python_would(monkeypatch, replacement, error,
                                                              message):
    import zemlo.mipwright as mipwright
    monkeypatch.setattr(mipwright, "SemanticError", replacement)
    with pytest.raises(error, match=message):
        GurobiCodeGenerator(NEEDS_DATA, {}).generate_code()


@pytest.mark.parametrize("method, args", [
    ("generate_code", (1,)),
    ("_traverse_expression", ()),
    ("_traverse_expression", (num(1), {}, False, 4)),
    ("_constraint_constraint", (None, "c0")),
    ("_decl_dvar_indexed", ()),
    ("_extract_forall_loops", ([],)),
    ("_collect_variable_bounds", ()),
])
def test_wrong_argument_counts_fail_with_type_error(method, args):
    g = GurobiCodeGenerator(empty_tree(), {})
    with pytest.raises(TypeError):
        getattr(g, method)(*args)


# ------------------------------------------------------- cyclic input --

HANG_HELPERS = """
def deep(n):
    node = num(1)
    for _ in range(n):
        node = {"type": "uminus", "expression": node}
    return node

def row():
    return {"type": "constraint", "op": "<=", "left": num(1), "right": num(2)}

def generate(constraints):
    outcome(lambda: G(empty_tree(constraints=constraints), {}).generate_code())

def generate_with(declarations, data):
    outcome(lambda: G(empty_tree(declarations=declarations), data).generate_code())
"""

# Inputs that contain themselves. The bound harvest once swallowed the
# RecursionError of a walk inside the tree and went one level deeper,
# walking the same subtree again at every level (minutes before the error);
# the child's timeout is far below that.
HANG_CASES = {
    "a forall inside itself beside a range bound inside itself": """
start = {"type": "binop", "op": "+", "left": num(1)}
start["right"] = start
f = forall([it("i", {"type": "range_specifier", "start": start, "end": num(3)})])
f["constraint"] = f
generate([f])
""",
    "a range inside itself beside a 3000-deep bound": """
rng = {"type": "range_specifier", "start": deep(3000)}
rng["end"] = rng
outer = {"type": "range_specifier", "start": num(1), "end": num(2)}
generate([forall([it("j", outer)], forall([it("i", rng)], row()))])
""",
    # Data that contains itself after 10^5 other items: written (or turned
    # into set elements) once, not again at every level down to the limit.
    "an inline parameter's list inside itself": """
v = list(range(10**5))
v.append(v)
generate_with([{"type": "parameter_inline", "name": "p", "value": v}], {})
""",
    "external data: a dict inside itself": """
v = {k: k for k in range(10**5)}
v["again"] = v
generate_with([{"type": "parameter_external", "name": "p"}], {"p": v})
""",
    "external data: a cycle through 50 lists": """
v = list(range(10**4))
inner = v
for _ in range(50):
    inner.append(list(range(10**4)))
    inner = inner[-1]
inner.append(v)
generate_with([{"type": "parameter_external", "name": "p"}], {"p": v})
""",
    "external data: a set of tuples inside itself": """
v = [(k, k) for k in range(10**5)]
v.append(v)
generate_with([{"type": "tuple_type", "name": "P", "fields": [{"name": "a", "type": "int"},
                                                            {"name": "b", "type": "int"}]},
               {"type": "set_of_tuples_external", "name": "S", "tuple_type": "P"}], {"S": v})
""",
    "external data: a typed set's list inside itself": """
v = list(range(10**5))
v.append(v)
generate_with([{"type": "typed_set_external", "name": "S", "element_type": "int"}], {"S": v})
""",
    "a forall inside itself with plain ranges": """
f = forall([it("i", {"type": "range_specifier", "start": num(1), "end": num(3)})])
f["constraint"] = {"type": "forall_constraint", "iterators": [
    {"iterator": "j", "range": {"type": "range_specifier", "start": deep(2000), "end": num(2)}}],
    "constraints": [row(), f]}
generate([f])
""",
}


# A range whose bound shares one subtree under both sides of each of 40
# levels: 2**40 paths, each node walked once by the harvest.
SHARED_SUBTREES = """
node = deep(500)
for _ in range(40):
    node = {"type": "binop", "op": "+", "left": node, "right": node}
outer = {"type": "range_specifier", "start": num(1), "end": num(2)}
inner = forall([it("i", {"type": "range_specifier", "start": node, "end": num(2)})], row())
outcome(lambda: G(empty_tree(), {})._collect_variable_bounds([forall([it("j", outer)], inner)]))
"""


def deep_chain(n):
    v = [0]
    for k in range(n):
        v = [k, v, {"k": [k]}]
    return v


def held_twice(a):
    return [a, (a, a), {"k": a}]


@pytest.mark.parametrize("value", [held_twice([1, 2]), held_twice(deep_chain(60))],
                         ids=["shallow", "deeper than a short path"])
def test_data_held_twice_but_not_inside_itself_is_written_twice(value):
    p = {"type": "parameter_inline", "name": "p", "value": value}
    g = GurobiCodeGenerator(empty_tree(declarations=[p]), {})
    g._decl_parameter_inline(p)
    assert g.gurobi_code_lines == ["p = " + repr(value)]


# A loop variable that is a list holding one list twice, 40 levels deep
# (2**40 paths): the refusal quotes it in its message, which once wrote it
# whole; the text now stops after a few hundred characters. Found by the long
# fuzz run.
SHARED_IN_A_MESSAGE = """
v = "i"
for _ in range(40):
    v = [v, v]
g = G(empty_tree(), {})
try:
    g._construct_loop_header([v], ["range(1, 3)"])
except ValueError as exc:
    assert str(exc).startswith("Invalid name [[[[") and len(str(exc)) < 2200, str(exc)[-200:]
outcome(lambda: g._construct_loop_header([v], ["range(1, 3)"]))
"""


# The same beside the one range a header with one loop variable holds: only
# that range's text is made. Found by the long fuzz run.
SHARED_BESIDE_A_RANGE = """
v = "i"
for _ in range(40):
    v = [v, v]
g = G(empty_tree(), {})
assert g._construct_loop_header(["i"], ["range(1, 3)", v]) == "for i in range(1, 3):"
outcome(lambda: g._construct_loop_header([], [v]))
"""


@pytest.mark.parametrize("case, expected", [(c, "RecursionError") for c in sorted(HANG_CASES)] +
                         [("shared subtrees", None), ("shared in a message", "ValueError"),
                          ("shared beside a range", "ValueError")])
def test_cyclic_or_shared_input_ends_at_once(case, expected):
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    snippet = (SHARED_SUBTREES if expected is None else
               SHARED_IN_A_MESSAGE if case == "shared in a message" else
               SHARED_BESIDE_A_RANGE if case == "shared beside a range" else HANG_CASES[case])
    code = PRELUDE.format(tests=tests_dir) + HANG_HELPERS + textwrap.dedent(snippet)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=env, timeout=10)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.split() == (["raised", expected] if expected else ["returned"])
