"""Random and mutated inputs for the generator: model trees and data from a
small grammar, odd objects (str subclasses with their own str/repr, objects
whose special methods raise or mutate the containers being walked, cyclic and
very deep nodes), and the cases the fuzz runner executes (a whole program,
a replaced module global or generator attribute, or one method called
directly). Every case is fully determined by its seed and index.

`fuzz_runner.py` runs the cases; `test_fuzz.py` runs a bounded number of
them with the test suite."""

import collections.abc
import copy
import random

# ------------------------------------------------------------ odd objects --

MARK = "ZZPWN"
PAYLOADS = [
    "a;" + MARK + "()#",
    "x\n" + MARK + "()\n",
    "'+" + MARK + "()+'",
    '"+' + MARK + '()+"',
    "__import__('os').system('true') or " + MARK,
    "a) or " + MARK + "(",
    "a]; " + MARK + "() #",
    "1 + " + MARK,
    "'''" + MARK + "'''",
    "\\" + MARK,
    "{" + MARK + "}",
    "%s %d {0} " + MARK,
]

ODD_STRINGS = [
    "", " ", "x", "i", "S", "n", "a b", "1x", "class", "None", "True", "true", "false",
    "é", "\u00e9t\u00e9", "\x00", "\ud800", "a\nb", "\t", "'", '"', "\\", "x" * 5000,
    "__class__", "__dict__", "gurobi_code_lines", "model", "GRB", "gp", "itertools",
    "range", "sum", "__builtins__", "_safe_get", "results_container", "sqrt", "nan", "inf",
    "ct", "c0", "boolean", "int", "float+", ">=", "==", "!=", "+", "**", "//", "%", "and",
] + PAYLOADS


class Raiser:
    """Every special method raises."""

    def _boom(self, *a, **k):
        raise ValueError("boom from Raiser")

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _boom
    __hash__ = _boom
    __str__ = __repr__ = __format__ = _boom
    __iter__ = __len__ = __bool__ = __getitem__ = __contains__ = _boom
    __index__ = __int__ = __float__ = _boom
    __add__ = __radd__ = __mul__ = __rmul__ = __sub__ = __rsub__ = _boom
    get = items = keys = values = _boom


class Weird:
    """Special methods that return odd but legal-looking things."""

    def __eq__(self, other):
        return Raiser()  # truth value raises

    def __ne__(self, other):
        return "yes"

    def __hash__(self):
        return 0

    def __str__(self):
        return "weird"

    def __repr__(self):
        return "Weird(" + MARK + ")"

    def __iter__(self):
        return iter([self, 1, "x"])

    def __len__(self):
        return 3

    def __getitem__(self, k):
        return self

    def get(self, k, d=None):
        return self

    def __bool__(self):
        return True


class Forever:
    """An iterator that never ends (a case with one must still finish: the
    watchdog reports it as a hang if it does not)."""

    def __iter__(self):
        return self

    def __next__(self):
        return {"type": "number", "value": 1}


class LyingLen(list):
    def __len__(self):
        return 10**6


class RaisingGetDict(dict):
    def get(self, k, d=None):
        raise KeyError("get refused: " + repr(k))

    def __getitem__(self, k):
        raise KeyError("getitem refused: " + repr(k))


class SelfGetDict(dict):
    def get(self, k, d=None):
        return self

    def __getitem__(self, k):
        return self


class NoneGetDict(dict):
    def get(self, k, d=None):
        return None


class OddStr(str):
    def __eq__(self, other):
        raise ValueError("OddStr eq")

    def __hash__(self):
        return str.__hash__(self)

    def __str__(self):
        return MARK + "_" + str.__str__(self)

    def __repr__(self):
        return MARK + "()"


class OddStr2(str):
    def __str__(self):
        return "a; " + MARK + "()"

    def __repr__(self):
        return "'a' + " + MARK + "()"

    def __format__(self, fmt):
        return "a; " + MARK + "()"


class OddInt(int):
    def __repr__(self):
        return MARK + "()"

    def __str__(self):
        return MARK + "()"

    def __index__(self):
        raise ValueError("OddInt index")


class OddFloat(float):
    def __repr__(self):
        return MARK + "()"

    __str__ = __repr__


class Mutator:
    """Clears the containers it was told about when it is compared, hashed or
    printed: tests borrowed references held across calls into Python."""

    def __init__(self, victims):
        self.victims = victims

    def _strike(self):
        for v in self.victims:
            try:
                v.clear()
            except Exception:
                pass

    def __eq__(self, other):
        self._strike()
        return False

    def __hash__(self):
        self._strike()
        return 1

    def __str__(self):
        self._strike()
        return "m"

    def __repr__(self):
        self._strike()
        return "'m'"

    def __bool__(self):
        self._strike()
        return True

    def __index__(self):
        self._strike()
        return 0

    def __float__(self):
        self._strike()
        return 0.0


class MutStr(str):
    """A str that empties its victims on its n-th comparison or hash (each
    instance has its own victims and countdown)."""

    victims = ()

    def _tick(self):
        d = self.__dict__
        d["countdown"] = d.get("countdown", 1) - 1
        if d["countdown"] == 0:
            for v in d.get("victims", type(self).victims):
                try:
                    v.clear()
                except Exception:
                    pass

    def __eq__(self, other):
        self._tick()
        return str.__eq__(self, other)

    def __ne__(self, other):
        self._tick()
        return str.__ne__(self, other)

    def __hash__(self):
        self._tick()
        return str.__hash__(self)


class MutMutator(Mutator):
    """A non-str Mutator with a countdown."""

    def __init__(self, victims, countdown):
        super().__init__(victims)
        self.countdown = countdown

    def _strike(self):
        self.countdown -= 1
        if self.countdown == 0:
            super()._strike()


class FakeRe:
    """A stand-in `re` module whose sub() returns a fixed value."""

    def __init__(self, result):
        self.result = result

    def sub(self, pattern, repl, text):
        if self.result == "plain":
            return text
        return self.result

    def __repr__(self):
        return f"FakeRe({self.result!r})"


class ProxyMapping(collections.abc.Mapping):
    def __init__(self, d):
        self._d = d

    def __getitem__(self, k):
        return self._d[k]

    def __iter__(self):
        return iter(self._d)

    def __len__(self):
        return len(self._d)


# --------------------------------------------------------------- grammar --

NAMES = ["x", "y", "z", "i", "j", "k", "n", "m", "p", "q", "S", "T", "R", "Days", "cap",
         "cost", "demand", "a", "b", "c", "e", "Arc", "arcs", "t", "s"]
VAR_TYPES = ["boolean", "int", "int+", "float", "float+"]
OPS = ["+", "-", "*", "/", ">=", "<=", "==", ">", "<", "!="]
DECL_KINDS = ["dvar", "dvar_indexed", "dexpr", "dexpr_indexed", "tuple_type", "tuple_array",
              "tuple_array_external", "set_of_tuples", "set_of_tuples_external",
              "set_of_tuples_array_external", "typed_set", "typed_set_external",
              "set_declaration", "range_declaration_inline", "range_declaration_external",
              "parameter_inline", "parameter_inline_indexed", "parameter_external",
              "parameter_external_indexed", "parameter_external_explicit",
              "parameter_external_explicit_indexed"]
EXPR_KINDS = ["number", "name", "indexed_name", "field_access", "binop", "uminus", "not", "and",
              "or", "conditional", "funcall", "minl", "maxl", "boolean_literal",
              "string_literal", "parenthesized_expression", "sum", "min_agg", "max_agg",
              "tuple_literal", "constraint"]
RANGE_KINDS = ["range_specifier", "named_range", "named_set", "named_set_dimension",
               "indexed_set"]


class Grammar:
    def __init__(self, rng):
        self.r = rng

    def name(self):
        r = self.r
        if r.random() < 0.9:
            return r.choice(NAMES)
        return r.choice(ODD_STRINGS)

    def number(self):
        r = self.r
        return r.choice([0, 1, 2, 3, -1, 10, 0.5, -2.5, 1e-9, 1e300, 10**30, -10**40, True,
                         float("nan"), float("inf"), -float("inf"), 2**63, 2**64 + 1,
                         r.randint(-5, 20), r.random() * 100])

    def num(self):
        return {"type": "number", "value": self.number()}

    def index(self, depth):
        r = self.r
        c = r.random()
        if c < 0.4:
            return {"type": "name_reference_index", "name": self.name()}
        if c < 0.6:
            return {"type": "number_literal_index", "value": self.number()}
        if c < 0.7:
            return {"type": "field_access_index", "base": self.name(), "field": self.name()}
        return self.expr(depth + 1)

    def rng_node(self, depth):
        r = self.r
        kind = r.choice(RANGE_KINDS)
        if kind == "range_specifier":
            return {"type": kind, "start": self.expr(depth + 1), "end": self.expr(depth + 1)}
        if kind == "indexed_set":
            return {"type": kind, "name": self.name(),
                    "dimensions": [self.index(depth) for _ in range(r.randint(0, 2))]}
        return {"type": kind, "name": self.name()}

    def iterators(self, depth):
        return [{"iterator": self.name(), "range": self.rng_node(depth)}
                for _ in range(self.r.randint(0, 3))]

    def expr(self, depth=0):
        r = self.r
        if depth > 4:
            return r.choice([self.num(), {"type": "name", "value": self.name()}])
        kind = r.choice(EXPR_KINDS)
        d = depth + 1
        if kind == "number":
            return self.num()
        if kind == "name":
            return {"type": "name", "value": self.name()}
        if kind == "indexed_name":
            node = {"type": kind, "name": self.name(),
                    "dimensions": [self.index(d) for _ in range(r.randint(0, 3))]}
        elif kind == "field_access":
            node = {"type": kind, "base": r.choice([self.name(), self.expr(d)]),
                    "field": self.name()}
        elif kind in ("binop", "constraint"):
            node = {"type": kind, "op": r.choice(OPS), "left": self.expr(d),
                    "right": self.expr(d)}
        elif kind in ("uminus", "not", "parenthesized_expression"):
            node = {"type": kind, "expression": self.expr(d)}
            if r.random() < 0.3:
                node["value"] = self.expr(d)
        elif kind in ("and", "or"):
            node = {"type": kind, "left": self.expr(d), "right": self.expr(d)}
        elif kind == "conditional":
            node = {"type": kind, "condition": self.expr(d), "then": self.expr(d),
                    "else": self.expr(d)}
        elif kind == "funcall":
            node = {"type": kind, "name": r.choice(["sqrt", "abs", "log", self.name()]),
                    "args": [self.expr(d) for _ in range(r.randint(0, 2))]}
        elif kind in ("minl", "maxl", "tuple_literal"):
            node = {"type": kind, "args": [self.expr(d) for _ in range(r.randint(0, 3))],
                    "elements": [self.expr(d) for _ in range(r.randint(0, 2))]}
        elif kind == "boolean_literal":
            node = {"type": kind, "value": r.choice([True, False, "true", 1, None])}
        elif kind == "string_literal":
            node = {"type": kind, "value": r.choice(ODD_STRINGS)}
        else:  # sum, min_agg, max_agg
            node = {"type": kind, "iterators": self.iterators(d), "expression": self.expr(d)}
            if r.random() < 0.4:
                node["index_constraint"] = self.expr(d)
        if r.random() < 0.15:
            node["sem_type"] = r.choice(["boolean", "Arc", self.name()])
        return node

    def dim(self, depth=0):
        r = self.r
        c = r.random()
        if c < 0.35:
            return {"type": "range_index", "start": self.expr(depth + 3),
                    "end": self.expr(depth + 3)}
        if c < 0.65:
            node = {"type": "named_range_dimension", "name": self.name()}
            if r.random() < 0.5:
                node["start"] = self.expr(depth + 3)
                node["end"] = self.expr(depth + 3)
            return node
        return {"type": "named_set_dimension", "name": self.name()}

    def decl(self):
        r = self.r
        kind = r.choice(DECL_KINDS)
        node = {"type": kind, "name": self.name()}
        if r.random() < 0.3:
            node["lineno"] = r.choice([1, 7, None, "x", -1])
        if "dvar" in kind or "dexpr" in kind:
            node["var_type"] = r.choice(VAR_TYPES + [self.name()])
            if r.random() < 0.5:
                node["lower_bound"] = self.expr(2)
            if r.random() < 0.5:
                node["upper_bound"] = self.expr(2)
            if r.random() < 0.3:
                node["expression"] = self.expr(2)
        if "indexed" in kind or "array" in kind or r.random() < 0.2:
            node["dimensions"] = [self.dim() for _ in range(r.randint(0, 3))]
        if kind == "tuple_type":
            node["fields"] = [{"name": self.name(), "type": r.choice(["int", "float", "string"])}
                              for _ in range(r.randint(0, 3))]
        if "tuple" in kind and kind != "tuple_type":
            node["tuple_type"] = r.choice(["Arc", self.name()])
        if kind.startswith("range_declaration"):
            node["start"] = self.expr(2)
            node["end"] = self.expr(2)
        if kind in ("parameter_inline", "parameter_inline_indexed", "set_declaration",
                    "typed_set", "set_of_tuples") or r.random() < 0.1:
            node["value"] = self.value(0)
        if r.random() < 0.2:
            node["inline"] = r.random() < 0.5
            node["external"] = r.random() < 0.5
        if kind.startswith("typed_set") and r.random() < 0.5:
            node["element_type"] = r.choice(["int", "string", "float", self.name()])
        return node

    def value(self, depth):
        r = self.r
        if depth > 3:
            return self.number()
        c = r.random()
        if c < 0.35:
            return self.number()
        if c < 0.45:
            return r.choice(ODD_STRINGS)
        if c < 0.7:
            return [self.value(depth + 1) for _ in range(r.randint(0, 4))]
        if c < 0.8:
            return tuple(self.value(depth + 1) for _ in range(r.randint(0, 3)))
        if c < 0.9:
            d = {}
            for _ in range(r.randint(0, 3)):
                k = r.choice([r.randint(0, 4), self.name(), (1, 2), (r.randint(0, 3), "a")])
                d[k] = self.value(depth + 1)
            return d
        return r.choice([{"type": "range_data", "start": self.number(), "end": self.number()},
                         {"elements": [self.value(depth + 1) for _ in range(r.randint(0, 3))]},
                         {1, 2, 3}, frozenset(), None, b"bytes", 3j])

    def constraint(self, depth=0):
        r = self.r
        c = r.random()
        if c < 0.5 or depth > 2:
            node = {"type": "constraint", "op": r.choice(OPS), "left": self.expr(1),
                    "right": self.expr(1)}
        elif c < 0.85:
            node = {"type": "forall_constraint", "iterators": self.iterators(1)}
            if r.random() < 0.4:
                node["index_constraint"] = self.expr(1)
            if r.random() < 0.5:
                node["constraint"] = self.constraint(depth + 1)
            else:
                node["constraints"] = [self.constraint(depth + 1)
                                       for _ in range(r.randint(0, 3))]
        else:
            node = {"type": "implication_constraint", "antecedent": self.constraint(depth + 1),
                    "consequent": self.constraint(depth + 1)}
        if r.random() < 0.2:
            node["label"] = r.choice([self.name(), None, 3])
        if r.random() < 0.2:
            node["label_template"] = {"name": self.name(),
                                      "iterators": [self.name() for _ in range(r.randint(0, 2))]}
        if r.random() < 0.1:
            node["lineno"] = r.randint(0, 100)
        return node

    def tree(self):
        r = self.r
        return {
            "declarations": [self.decl() for _ in range(r.randint(0, 6))],
            "objective": {"type": r.choice(["minimize", "maximize", self.name()]),
                          "expression": self.expr(0)},
            "constraints": [self.constraint() for _ in range(r.randint(0, 4))],
        }

    def data(self, tree):
        r = self.r
        data = {}
        names = [d.get("name") for d in tree.get("declarations", []) if isinstance(d, dict)]
        for n in names + [self.name() for _ in range(r.randint(0, 2))]:
            try:
                hash(n)
            except Exception:
                continue
            if r.random() < 0.7:
                data[n] = self.value(0)
            if isinstance(n, str) and r.random() < 0.1:
                data[n + "__map"] = self.value(0)
        return data


# -------------------------------------------------------------- mutation --

def odd_value(r, victims=()):
    return r.choice([
        None, 0, 1, -1, 2**80, -(2**80), float("nan"), float("inf"), -float("inf"), 1e308,
        r.choice(ODD_STRINGS), b"\xff\x00bytes", bytearray(b"ba"), [], {}, (), [1, [2]],
        {"type": None}, {"type": 5}, {"type": "number"}, {"type": "name"}, Raiser(), Weird(),
        LyingLen([1, 2]), RaisingGetDict(type="number", value=1),
        SelfGetDict(type="name", value="x"), NoneGetDict(type="binop"),
        OddStr("x"), OddStr2("x"), OddInt(3), OddFloat(1.5), Mutator(list(victims)),
        ProxyMapping({"type": "number", "value": 1}), {1, 2}, 3j, object(), type,
        ProxyMapping({"type": "name", "value": "x"}), MutStr("x"),
    ])


def nodes_of(obj, out, depth=0):
    """Every dict and list inside obj (bounded)."""
    if depth > 30 or len(out) > 2000:
        return
    if isinstance(obj, dict):
        out.append(obj)
        for v in list(obj.values()):
            nodes_of(v, out, depth + 1)
    elif isinstance(obj, list):
        out.append(obj)
        for v in list(obj):
            nodes_of(v, out, depth + 1)


def mutate(r, root, extra_roots=()):
    """Mutate a random container inside root in place; returns root (or a
    replacement when root itself is replaced)."""
    containers = []
    nodes_of(root, containers)
    for e in extra_roots:
        nodes_of(e, containers)
    if not containers:
        return odd_value(r)
    target = r.choice(containers)
    op = r.randrange(12)
    if isinstance(target, dict):
        keys = list(target.keys())
        if op == 0 and keys:
            del target[r.choice(keys)]
        elif op in (1, 2, 3) and keys:
            target[r.choice(keys)] = odd_value(r, [target] + containers[:3])
        elif op == 4:
            target[r.choice(keys or ["type"])] = target  # cycle
        elif op == 5 and keys:
            k = r.choice(keys)
            v = target[k]
            target[k] = [v] if not isinstance(v, list) else {"type": "list_as_dict", "x": v}
        elif op == 6:
            target[r.choice(["type", "name", "value", "op", "dimensions", "iterators",
                             "expression", "left", "right", "fields", "elements",
                             "label", "label_template", "constraint", "constraints",
                             "index_constraint", "start", "end", "args", "base", "field"])] = \
                odd_value(r, [target])
        elif op == 7 and "type" in target:
            target["type"] = r.choice(EXPR_KINDS + DECL_KINDS + RANGE_KINDS + [
                "forall_constraint", "implication_constraint", "range_index",
                "named_range_dimension", "named_set_dimension", "name_reference_index",
                "number_literal_index", "field_access_index", MutStr("name"), OddStr("name")])
        elif op == 8:
            # deep nesting
            node = {"type": "number", "value": 1}
            for _ in range(r.choice([50, 500, 5000, 100000])):
                # one child per level: a node shared by two keys would make
                # a walk exponential in the depth, which no parsed tree is
                node = {"type": r.choice(["uminus", "parenthesized_expression", "not"]),
                        "expression": node}
            if keys:
                target[r.choice(keys)] = node
        elif op == 9 and keys:
            k = r.choice(keys)
            cls = r.choice([RaisingGetDict, SelfGetDict, NoneGetDict])
            v = target[k]
            if isinstance(v, dict):
                target[k] = cls(v)
        elif op == 10 and keys:
            k = r.choice(keys)
            if isinstance(target[k], str) and r.random() < 0.5:
                m = MutStr(target[k])
                m.victims = r.sample(containers, min(len(containers), r.randint(1, 6)))
                m.countdown = r.randint(1, 12)
                target[k] = m
            else:
                # same content, own str/repr: content checks pass, the text may not
                for k in keys:
                    v = target[k]
                    if type(v) is str:
                        target[k] = OddStr2(v)
                    elif type(v) is int:
                        target[k] = OddInt(v)
                    elif type(v) is float:
                        target[k] = OddFloat(v)
        elif keys:
            k = r.choice(keys)
            v = target[k]
            if isinstance(v, dict):
                target[k] = ProxyMapping(dict(v))
    else:
        if op == 0 and target:
            target.pop(r.randrange(len(target)))
        elif op in (1, 2) and target:
            target[r.randrange(len(target))] = odd_value(r, [target])
        elif op == 3:
            target.append(target)
        elif op == 4:
            target.clear()
        elif op == 5:
            target.extend([odd_value(r, [target]) for _ in range(r.randint(1, 3))])
        elif op == 6 and target:
            target.append(MutMutator(r.sample(containers, min(len(containers), 4)),
                                     r.randint(1, 8)))
        elif op == 7:
            target.extend([{"type": "number", "value": 1}] * r.choice([100, 2000]))
        elif target:
            i = r.randrange(len(target))
            if isinstance(target[i], dict):
                target[i] = ProxyMapping(dict(target[i]))
    return root


def swap_all(r, root):
    """Give many plain strings and numbers inside root their own str/repr
    (same content): finds text written with str()/repr() unchecked."""
    containers = []
    nodes_of(root, containers)
    rate = r.choice([0.2, 0.5, 1.0])
    for c in containers:
        slots = list(c.keys()) if isinstance(c, dict) else list(range(len(c)))
        for k in slots:
            if r.random() > rate:
                continue
            v = c[k]
            if type(v) is str:
                c[k] = OddStr2(v)
            elif type(v) is int:
                c[k] = OddInt(v)
            elif type(v) is float:
                c[k] = OddFloat(v)


def arm_all(r, root):
    """Turn some strings inside root into MutStr that empty random containers
    of the tree after a random number of comparisons."""
    containers = []
    nodes_of(root, containers)
    if not containers:
        return
    for c in containers:
        slots = list(c.keys()) if isinstance(c, dict) else list(range(len(c)))
        for k in slots:
            v = c[k]
            if type(v) is str and r.random() < 0.3:
                m = MutStr(v)
                m.victims = r.sample(containers, min(len(containers), r.randint(1, 6)))
                m.countdown = r.randint(1, 12)
                c[k] = m


# ----------------------------------------------------------------- cases --

EXPR_METHODS = ["_traverse_expression", "_expr_conditional", "_expr_funcall", "_expr_minl",
                "_expr_maxl", "_expr_number", "_expr_name", "_expr_indexed_name", "_expr_binop",
                "_expr_uminus", "_expr_not", "_expr_and", "_expr_or", "_expr_field_access",
                "_expr_boolean_literal", "_expr_string_literal",
                "_expr_parenthesized_expression"]
CONS_METHODS = ["_constraint_constraint", "_constraint_forall_constraint",
                "_generate_single_constraint"]
DECL_METHODS = ["_decl_" + k for k in DECL_KINDS]


def load_generator():
    from zemlo.mipwright import GurobiCodeGenerator
    return GurobiCodeGenerator


def build_case(seed, index, corpus):
    """A (description, thunk) pair, fully determined by seed and index."""
    r = random.Random(f"{seed}:{index}")
    G = load_generator()
    gram = Grammar(r)
    if corpus and r.random() < 0.5:
        kind, payload = r.choice(corpus)
        try:
            payload = copy.deepcopy(payload)
        except Exception:
            payload = None
    else:
        kind, payload = None, None
    if kind == "init":
        tree, data = payload
    else:
        tree = gram.tree()
        data = gram.data(tree)
    mode = r.randrange(10)
    n_mut = r.choice([0, 0, 1, 1, 2, 3, 6])

    if kind == "call" and payload is not None:
        method, args, kwargs, tree0, data0 = payload
        for _ in range(n_mut):
            args = list(args)
            args = mutate(r, args, [kwargs])
            if not isinstance(args, list):
                args = [args]
        desc = ("corpus-call", method, args, kwargs, tree0, data0)

        def thunk():
            g = G(tree0, data0)
            return getattr(g, method)(*args, **kwargs)

        return desc, thunk, None

    for _ in range(n_mut):
        pick = r.random()
        if pick < 0.7:
            tree = mutate(r, tree)
        else:
            data = mutate(r, data)
    if r.random() < 0.15:
        swap_all(r, tree)
    if r.random() < 0.15:
        arm_all(r, tree)
    if r.random() < 0.05:
        tree = odd_value(r)
    if r.random() < 0.05:
        data = odd_value(r)

    if mode < 4:
        # the whole program
        desc = ("generate", tree, data)

        def thunk():
            return G(tree, data).generate_code()

        return desc, thunk, "program"

    if mode == 5 and r.random() < 0.3:
        # a module global replaced (restored afterwards)
        gname = r.choice(["re", "json", "logger", "SemanticError", "TupleSetHelper", "EPS",
                          "EQ_TOL", "logging"])
        gvalue = r.choice([odd_value(r), FakeRe(r.choice([None, 5, b"x", OddStr2("x"), [],
                                                          Raiser(), "plain"]))])
        desc = ("global", gname, gvalue, tree, data)

        def thunk():
            import zemlo.mipwright as mip
            saved = getattr(mip, gname)
            setattr(mip, gname, gvalue)
            try:
                return G(tree, data).generate_code()
            finally:
                setattr(mip, gname, saved)

        return desc, thunk, None

    if mode == 4:
        # state replaced before generating, or generating twice
        attr = r.choice(["gurobi_code_lines", "indent_level", "data_dict", "_add_code_line",
                         "ast", "gurobi_var_map", "tuple_types", "dict_params",
                         "_active_label_name_expr", "_collected_lbs", "_collected_ubs",
                         "_active_iterator_ranges", "_materialized_loop_depth",
                         "_comparison_sum_meta", "_bool_aux_counter", None])
        value = odd_value(r)
        if attr == "indent_level":
            value = r.choice([value, "x", -3, 2**70, 2**62, 10**4, 1.5, True])
        desc = ("state", attr, value, tree, data)

        def thunk():
            g = G(copy.deepcopy(empty_tree()) if r.random() < 0.5 else tree, data)
            if attr is None:
                g.generate_code()
            else:
                setattr(g, attr, value)
            return g.generate_code()

        return desc, thunk, None

    # a direct method call
    g_tree, g_data = (tree, data) if r.random() < 0.5 else (empty_tree(), {})
    pool = EXPR_METHODS + CONS_METHODS + DECL_METHODS + [
        "_extract_forall_loops", "_collect_variable_bounds", "_forall_range_expr",
        "_emit_index_condition", "_emit_forall_inner_constraints", "_construct_loop_header",
        "_find_declaration_by_name", "_expr_depends_on_decision_var", "_is_data_array",
        "_emit_range_from_declaration", "_emit_set_name_if_declared", "_format_name_expr",
        "_gurobi_comparison_expr", "_compute_label_expr", "_generate_objective",
        "_generate_constraints", "_generate_declarations", "_generate_data_declarations",
        "_decl_dvar_bound_args", "_add_code_line_impl", "_add_code_line", "__init__",
        "generate_code"]
    method = r.choice(pool)
    scope = r.choice([{}, {"i": "i"}, {"i": "i", "j": "j"}, odd_value(r), {"i": Raiser()},
                      {Weird(): "i"}, SelfGetDict(i="i")])
    sym = r.choice([False, True, None, Raiser(), "x"])
    if method in EXPR_METHODS:
        node = gram.expr(0)
        if r.random() < 0.6:
            node = mutate(r, node)
        args = [node, scope, sym]
    elif method in CONS_METHODS:
        node = gram.constraint(0)
        if r.random() < 0.6:
            node = mutate(r, node)
        args = [node, r.choice(["c0", "c1", None, 3, OddStr2("c"), "a b"] + PAYLOADS), scope]
    elif method in DECL_METHODS:
        node = gram.decl()
        node["type"] = method[len("_decl_"):]
        if r.random() < 0.6:
            node = mutate(r, node)
        args = [node]
    elif method == "_extract_forall_loops":
        its = gram.iterators(0)
        if r.random() < 0.6:
            its = mutate(r, its)
        args = [its, scope]
    elif method == "_collect_variable_bounds":
        cs = [gram.constraint(0) for _ in range(r.randint(0, 3))]
        if r.random() < 0.6:
            cs = mutate(r, cs)
        args = [cs]
    elif method == "_forall_range_expr":
        node = gram.rng_node(0)
        if r.random() < 0.6:
            node = mutate(r, node)
        args = [node, scope]
    elif method == "_emit_index_condition":
        args = [mutate(r, gram.expr(0)) if r.random() < 0.5 else gram.expr(0), scope]
    elif method == "_emit_forall_inner_constraints":
        args = [gram.constraint(0), r.choice(["c0", None, 1]),
                r.choice([["i"], [], None, "i", [Raiser()], odd_value(r)]), scope]
    elif method == "_construct_loop_header":
        a = r.choice([["i"], ["i", "j"], [], None, "ij", [Raiser()], odd_value(r),
                      [OddStr2("i")], [MARK + "; x"], LyingLen(["i"])])
        b = r.choice([["range(3)"], ["S", "T"], [], None, [3], odd_value(r),
                      ["range(1); " + MARK + "()"], LyingLen(["S"])])
        args = [a, b]
    elif method in ("_find_declaration_by_name", "_is_data_array", "_emit_set_name_if_declared"):
        args = [r.choice([gram.name(), odd_value(r)])]
        if method == "_find_declaration_by_name" and r.random() < 0.5:
            args.append(r.choice([None, ["dvar"], "dvar", odd_value(r), ("dvar", Raiser())]))
    elif method == "_expr_depends_on_decision_var":
        args = [mutate(r, gram.expr(0)) if r.random() < 0.5 else gram.expr(0)]
    elif method == "_emit_range_from_declaration":
        args = [r.choice([gram.name(), odd_value(r)]), scope, sym]
    elif method == "_format_name_expr":
        args = [r.choice(["c0", None, odd_value(r)] + PAYLOADS),
                r.choice(["", "_i", None, odd_value(r)] + PAYLOADS)]
    elif method == "_gurobi_comparison_expr":
        args = [r.choice(["x", odd_value(r)]), r.choice(OPS + [odd_value(r)] + PAYLOADS),
                r.choice(["1", odd_value(r)])]
    elif method == "_compute_label_expr":
        args = [r.choice([{"name": gram.name(), "iterators": ["i"]}, odd_value(r),
                          {"name": r.choice(PAYLOADS), "iterators": [r.choice(PAYLOADS)]}])]
    elif method == "_generate_objective":
        args = [mutate(r, {"type": "minimize", "expression": gram.expr(0)})]
    elif method == "_generate_constraints":
        args = [mutate(r, [gram.constraint(0) for _ in range(r.randint(0, 3))])]
    elif method == "_generate_declarations":
        args = [mutate(r, [gram.decl() for _ in range(r.randint(0, 4))])]
    elif method == "_generate_data_declarations":
        args = [mutate(r, gram.data(tree))]
    elif method == "_decl_dvar_bound_args":
        args = [mutate(r, gram.decl())]
    elif method in ("_add_code_line_impl", "_add_code_line"):
        args = [r.choice(["x", odd_value(r)])]
    elif method == "__init__":
        args = [tree, data]
    else:
        args = []
    # wrong argument counts now and then
    c = r.random()
    if c < 0.05:
        args = args[:-1]
    elif c < 0.1:
        args = args + [odd_value(r)]
    kwargs = {}
    if r.random() < 0.03:
        kwargs = {r.choice(["symbolic", "bogus", "node", "current_iterators"]): odd_value(r)}
    desc = ("method", method, args, kwargs, g_tree, g_data)

    def thunk():
        g = G(g_tree, g_data)
        return getattr(g, method)(*args, **kwargs)

    return desc, thunk, None


def empty_tree():
    return {"declarations": [],
            "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
            "constraints": []}
