"""Text from the model tree or the data reaches the generated program only as
a checked name or a literal, written from the plain value that was checked:
never through the object's own str() or repr()."""

import ast
import functools
import types

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree, forall, it, name, num, ref

PAYLOAD = "__import__('os').system('id')"


class Evil(str):
    """A str whose own str() and repr() are a call."""

    def __str__(self):
        return PAYLOAD

    __repr__ = __str__


def calls_in(code):
    """The names of everything called in the program."""
    out = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Call):
            out.add(ast.unparse(node.func))
    return out


def variable_model(decl, expression):
    return empty_tree(
        declarations=[{"type": "set_declaration", "name": "S"}, decl],
        objective={"type": "minimize", "expression": expression},
        constraints=[forall([it("i", {"type": "named_set", "name": "S"})],
                            {"type": "constraint", "op": ">=", "left": expression,
                             "right": name("i")})])


ELEMENT = {"type": "indexed_name", "name": "x",
           "dimensions": [{"type": "number_literal_index", "value": 1}]}


@pytest.mark.parametrize("decl, expression, lines", [
    ({"type": "dvar", "name": Evil("x"), "var_type": "float+"}, name("x"),
     ["model.setObjective(x, GRB.MINIMIZE)", "    model.addConstr(x >= i, name='c0_i')"]),
    ({"type": "dvar_indexed", "name": Evil("x"), "var_type": "float+",
      "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}]}, ELEMENT,
     ["model.setObjective(x[1], GRB.MINIMIZE)",
      "    model.addConstr(x[1] >= i, name='c0_i')"]),
    ({"type": "dvar_indexed", "name": Evil("x"), "var_type": "float+",
      "dimensions": [{"type": "named_set_dimension", "name": "S"}]}, ELEMENT,
     ["model.setObjective(x[1], GRB.MINIMIZE)",
      "    model.addConstr(x[1] >= i, name='c0_i')"]),
], ids=["scalar", "array", "array over a set"])
def test_a_variable_name_is_written_as_its_checked_text(decl, expression, lines):
    code = GurobiCodeGenerator(variable_model(decl, expression), {"S": [1, 2]}).generate_code()
    for line in lines:
        assert line in code.splitlines()
    assert "system" not in code
    assert not any("system" in c or "__import__" in c for c in calls_in(code))


@pytest.mark.parametrize("range_kind", ["named_set", "named_set_dimension", "named_range"])
def test_a_set_name_in_a_loop_header_is_written_as_its_checked_text(range_kind):
    body = {"type": "constraint", "op": "<=", "left": name("i"), "right": num(5)}
    tree = empty_tree(declarations=[{"type": "set_declaration", "name": "S"}],
                      constraints=[forall([it("i", {"type": range_kind, "name": Evil("S")})], body)])
    code = GurobiCodeGenerator(tree, {"S": [1, 2]}).generate_code()
    assert "for i in S:" in code.splitlines()
    assert "system" not in code


def test_the_set_name_method_returns_the_plain_text():
    tree = empty_tree(declarations=[{"type": "set_declaration", "name": "S"}])
    out = GurobiCodeGenerator(tree, {"S": [1]})._emit_set_name_if_declared(Evil("S"))
    assert type(out) is str and out == "S"


# ------------------------------------------- hostile text in every field --

from zemlo.modelfault import SemanticError  # noqa: E402

from sample_model import logic_model, mid_size_model  # noqa: E402

HOSTILE = [
    "'", '"', "a'b", 'a"b', "'''", "\\", "a\\", "x\ny", "x\r\ny", "x\n__import__('os')",
    PAYLOAD, "x; " + PAYLOAD, "x) or " + PAYLOAD + " or (", "'+" + PAYLOAD + "+'",
    "x\u2028y", "x\u2029y", "x\x85y", "x\x0cy", "x\x00y", "\x00", "x\ud800", "\udfff",
    "x" * 100_000, "a b" * 20_000, "{x}", "%s", "#", "", " ", "class", "None", "__class__",
]


class EvilText(str):
    """Plain content, but str(), repr() and format() give a call."""

    def __str__(self):
        return PAYLOAD

    __repr__ = __str__

    def __format__(self, fmt):
        return PAYLOAD


class EqualsAll(EvilText):
    """Equal to everything, with one hash for all."""

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    def __hash__(self):
        return 7


class EqualsNothing(EvilText):
    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True

    def __hash__(self):
        return id(self)


class EvilLine(EvilText):
    """Plain content, but str() ends the line and writes a statement: a
    comment that held it would end there."""

    def __str__(self):
        return "1\n" + PAYLOAD + "\n"

    __repr__ = __str__


def hostile_values(original):
    yield from HOSTILE
    for cls in (EvilText, EvilLine, EqualsAll, EqualsNothing):
        yield cls(original)
        yield cls(PAYLOAD)


DOCUMENTED = (SemanticError, ValueError, TypeError, KeyError, NotImplementedError,
              RecursionError, IndexError, AttributeError, OverflowError)


def string_slots(obj, path=()):
    """(path, text) of every str value (and str key of a mapping) inside obj;
    a key's path ends in ("key", k)."""
    if isinstance(obj, dict):
        for k, v in obj.items():
            if isinstance(k, str):
                yield path + (("key", k),), k
            yield from string_slots(v, path + (k,))
    elif isinstance(obj, (list, tuple)):
        for i, v in enumerate(obj):
            yield from string_slots(v, path + (i,))
    elif isinstance(obj, str):
        yield path, obj


def replaced(root, path, value):
    """A copy of root with the slot at path holding value."""
    if not path:
        return value
    head, rest = path[0], path[1:]
    if isinstance(head, tuple) and head[0] == "key":
        return {(value if k == head[1] and type(k) is str else k): v for k, v in root.items()}
    if isinstance(root, dict):
        out = dict(root)
    else:
        out = list(root)
    out[head] = replaced(root[head], rest, value)
    return out


@functools.lru_cache(maxsize=256)
def vocabulary(code):
    """Every name the compiled program reads or binds: globals, attributes,
    imported modules, called functions and locals, of the module and of every
    function and comprehension inside it."""
    names = set()
    todo = [compile(code, "<generated>", "exec")]
    while todo:
        co = todo.pop()
        names.update(co.co_names, co.co_varnames, co.co_cellvars, co.co_freevars)
        todo.extend(c for c in co.co_consts if isinstance(c, types.CodeType))
    return frozenset(names)


# Models whose every str field is tried: the mid-size model (names, kinds,
# operators, var types, labels, templates, set elements, data keys) and one
# of comparisons used as values (a boolean tied to a comparison, sums of
# comparisons, a comparison as a number inside a sum).
MODELS = {"mid-size": mid_size_model, "logic": logic_model}


def model_facts(make):
    tree, data = make()
    base = vocabulary(GurobiCodeGenerator(tree, data).generate_code())
    names = {text for _, text in list(string_slots(tree)) + list(string_slots(data))
             if text.isidentifier()}
    return base, names


FACTS = {label: model_facts(make) for label, make in MODELS.items()}
SLOTS = [(label, where, path, text) for label, make in MODELS.items()
         for where, root in zip(("tree", "data"), make())
         for path, text in string_slots(root)]


@pytest.mark.parametrize("label", MODELS)
def test_the_models_have_string_fields_of_every_kind(label):
    kinds = {path[-1] if not isinstance(path[-1], tuple) else "key"
             for model, _, path, _ in SLOTS if model == label and path}
    assert {"name", "type", "op", "iterator", "key"} <= kinds
    if label == "mid-size":
        assert {"var_type", "label"} <= kinds


# Attributes of gurobipy the generator writes on paths the sample model does
# not take when a declaration is renamed (a name then reads as a parameter).
GENERATOR_NAMES = {"LinExpr", "getConstant"}


@pytest.mark.parametrize("label, where, path, original", SLOTS,
                         ids=[f"{m}:{w}:{'/'.join(map(str, p))}" for m, w, p, _ in SLOTS])
def test_hostile_text_in_a_field_gives_an_error_or_a_harmless_program(label, where, path,
                                                                      original):
    base, names = FACTS[label]
    for value in hostile_values(original):
        tree, data = MODELS[label]()
        if where == "tree":
            tree = replaced(tree, path, value)
        else:
            data = replaced(data, path, value)
        try:
            code = GurobiCodeGenerator(tree, data).generate_code()
        except DOCUMENTED:
            continue
        except Exception as exc:  # the data section's range bounds
            assert type(exc) is Exception, f"{value!r}: {type(exc).__name__}: {exc}"
            continue
        text = str.__str__(value)
        model_names = names | ({text} if text.isidentifier() else set())
        # Only the program's own vocabulary, the model's names (also under
        # the program's own identifiers for them) and names the generator
        # derives from them (such as S_index): no import, call or
        # attribute that came from the text.
        strange = {n for n in vocabulary(code) - base - GENERATOR_NAMES
                   if not any(n.startswith(p + m) for m in model_names
                              for p in ("", "_zm_", "_zl_"))}
        assert not strange, (repr(text)[:60], strange)
