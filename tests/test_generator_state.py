"""The generator's working state as Python code sees it while a run is in
progress: changes made to the class or the instance mid-run are used from
then on."""

import os
import subprocess
import sys
import threading

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import binop, cons, idx, it, name, nonneg, num, param_over, range_index, span, total, tree

# c over 2..4 given as a list: an element's position is its index minus the
# dimension's start, written by the start's translation.
OFFSET_DECLS = [param_over("c", range_index(2, 4)), nonneg("x", range_index(2, 4))]
OFFSET_ROWS = [cons("<=", idx("x", k), idx("c", k)) for k in (2, 3, 4)]


def parenthesised_number(self, expr_node, current_iterators, symbolic=False):
    return "(%s)" % expr_node["value"]


def declared_from_one(self, name, types=None):
    if name == "c":
        return param_over("c", range_index(1, 4))
    return GurobiCodeGenerator._find_declaration_by_name(self, name, types)


def row_text(k, start):
    return ("model.addConstr(x[%d] <= (c[%d] if isinstance(c, dict) else c[((%d) - %s)]), "
            "name='c%d')" % (k, k, k, start, k - 2))


@pytest.mark.parametrize("method, override, start", [
    ("_expr_number", parenthesised_number, "(2)"),
    ("_find_declaration_by_name", declared_from_one, "1"),
])
def test_a_class_override_installed_mid_run_is_used_from_then_on(method, override, start):
    class Late(GurobiCodeGenerator):
        def _generate_single_constraint(self, *args):
            super()._generate_single_constraint(*args)
            setattr(Late, method, override)  # after the first row

    code = Late(tree(OFFSET_DECLS, OFFSET_ROWS), {"c": [1, 2, 3]}).generate_code()
    rows = [line for line in code.splitlines() if line.startswith("model.addConstr(")]
    assert rows == [row_text(2, "2"), row_text(3, start), row_text(4, start)]


def test_the_class_holds_methods_only():
    assert [k for k, v in vars(GurobiCodeGenerator).items()
            if not callable(v) and not k.startswith("__")] == []


class SeesBothWays(GurobiCodeGenerator):
    """Notes the loop state at each x[...] as attribute access and as the
    instance's own dict give it."""

    def _expr_indexed_name(self, expr_node, current_iterators, symbolic):
        own = vars(self)
        self.seen.append(((self._loop_frames, dict(self._active_iterator_ranges)),
                          (own["_loop_frames"], dict(own["_active_iterator_ranges"]))))
        return super()._expr_indexed_name(expr_node, current_iterators, symbolic)


def test_inside_a_sum_the_instance_dict_holds_the_state_in_force():
    g = SeesBothWays(tree([nonneg("x", range_index(1, 3))]), {})
    g.gurobi_var_map["x"] = "x"
    g.seen = []
    inner = total([it("j", span(1, "i"))], idx("x", "j"), binop(">", name("j"), num(1)))
    node = total([it("i", span(1, 3))], binop("+", idx("x", "i"), inner))
    g._traverse_expression(node, {})
    outer = ("sum", ("i",), None)
    i_range, j_range = "range(1, 3 + 1)", "range(1, i + 1)"
    assert [attr for attr, own in g.seen] == [
        ((outer,), {"i": i_range}),
        ((outer, ("sum", ("j",), "(j > 1)")), {"i": i_range, "j": j_range}),
    ]
    assert all(attr == own for attr, own in g.seen)
    assert vars(g)["_loop_frames"] == () and vars(g)["_active_iterator_ranges"] == {}


# ------------------------------------------------------------------ threads --

SMALL = tree([nonneg("x", range_index(1, 3))], [cons("<=", idx("x", 1), num(4))])


class PausedInObjective(GurobiCodeGenerator):
    """Stops in the objective until released; may call generate_code again
    from there on its own thread."""

    again = False

    def _generate_objective(self, objective):
        if self.again:
            self.again = False
            self.inner = self.generate_code()
        else:
            self.started.set()
            self.release.wait(10)
        return super()._generate_objective(objective)


def test_a_second_thread_is_refused_while_a_run_is_in_progress():
    g = PausedInObjective(SMALL, {})
    g.started, g.release = threading.Event(), threading.Event()
    first = {}
    worker = threading.Thread(target=lambda: first.setdefault("code", g.generate_code()))
    worker.start()
    try:
        assert g.started.wait(10)
        with pytest.raises(RuntimeError, match="^generate_code is running on this "
                           "GurobiCodeGenerator in another thread: a generator serves one "
                           "thread at a time"):
            g.generate_code()
        # another generator is not held up meanwhile
        assert GurobiCodeGenerator(SMALL, {}).generate_code() == expected_program()
    finally:
        g.release.set()
        worker.join()
    assert first["code"] == expected_program()
    # once that run ended, the generator serves another thread again: the
    # second program is appended to the first
    g.started, g.release = threading.Event(), threading.Event()
    g.release.set()
    assert g.generate_code().count(expected_program()) == 1


def expected_program():
    return GurobiCodeGenerator(SMALL, {}).generate_code()


def test_a_run_may_call_generate_code_again_on_its_own_thread():
    g = PausedInObjective(SMALL, {})
    g.started, g.release = threading.Event(), threading.Event()
    g.release.set()
    g.again = True
    outer = g.generate_code()
    # the inner run wrote a whole program into the lines, which the outer
    # one goes on writing after
    assert expected_program().split("model.setObjective")[0] in g.inner
    assert outer.startswith(g.inner) and outer.endswith(expected_program().split("\n\n")[-1])


# ---------------------------------------------------------- sub-interpreters --

SUBINTERPRETER_SEQUENCE = r'''
import sys
import {module}
from zemlo.mipwright import GurobiCodeGenerator

TABLE = {{"declarations": [
    {{"type": "set_declaration", "name": "P"}},
    {{"type": "parameter_external_indexed", "name": "c", "dimensions": [
        {{"type": "named_set_dimension", "name": "P"}},
        {{"type": "range_index", "start": {{"type": "number", "value": 1}},
         "end": {{"type": "number", "value": 2}}}}]}}], "constraints": []}}
DATA = {{"P": ["a", "b"], "c": {{("a", 1): 1.5, ("a", 2): 2.5, ("b", 1): 3.5, ("b", 2): 4.5}}}}

sub = """
import sys
sys.path[:0] = %r
try:
    from zemlo.mipwright import GurobiCodeGenerator
except ImportError as error:
    print("refused:", error)
else:
    GurobiCodeGenerator(%r, %r).generate_code()
    g = GurobiCodeGenerator(%r, dict(%r, n=1))
    g.data_dict = dict(n=2, m=[0] * 1000)
    g._traverse_expression(dict(type="name", value="n"), dict())
    print("generated")
""" % (sys.path, TABLE, DATA, TABLE, DATA)
{run}
first = GurobiCodeGenerator(TABLE, DATA).generate_code()
for _ in range(20):
    g = GurobiCodeGenerator(TABLE, DATA)
    g.data_dict = dict(DATA)
    assert g.generate_code() == first
print("main generated")
'''

SUBINTERPRETERS = {
    # the legacy kind, which does not read the module's slot
    "legacy": ("_testcapi", "_testcapi.run_in_subinterp(sub)"),
    # an isolated one, which does
    "isolated": ("_interpreters",
                 "i = _interpreters.create(); _interpreters.run_string(i, sub); "
                 "_interpreters.destroy(i)"),
}


@pytest.mark.parametrize("kind", SUBINTERPRETERS)
def test_a_sub_interpreter_is_refused_the_module_and_the_main_one_goes_on(kind):
    module, run = SUBINTERPRETERS[kind]
    pytest.importorskip(module)
    code = SUBINTERPRETER_SEQUENCE.format(module=module, run=run)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    refused, main = done.stdout.splitlines()
    assert refused.startswith("refused: ") and "interpreter" in refused
    assert main == "main generated"
