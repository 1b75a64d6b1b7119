"""Implications between randomly nested sides (comparisons as constraints and
as binops, literals, parentheses, not, and, or, sides compared with true or
false), checked against their truth: with the variables fixed at points on
and around every boundary, the generated rows must admit exactly the points
at which antecedent => consequent holds. A fixed seed keeps the cases the
same on every run."""

import operator
import random

import pytest
from gurobipy import GRB

from gurobi_run import rows_admit
from harness import generator
from nodes import and_, binop, cmp, cons, dvar, implication, lit, name, not_, num, or_, par, param

EPS = 1e-05
OPS = {">=": operator.ge, ">": operator.gt, "<=": operator.le, "<": operator.lt,
       "==": operator.eq}
# variable, the constant it is compared with, its type and the values tried
VARIABLES = {"x": ("float", GRB.CONTINUOUS, 5, (5 - EPS, 5, 5 + EPS, 0, 10)),
             "y": ("float", GRB.CONTINUOUS, 3, (3 - EPS, 3, 3 + EPS)),
             "k": ("int", GRB.INTEGER, 5, (4, 5, 6)),
             "b": ("boolean", GRB.BINARY, 1, (0, 1))}
DATA = {"p": (1, 2, 3)}  # a parameter compared with 2


class Sides:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def comparison(self):
        var = self.rng.choice(list(VARIABLES) + list(DATA))
        const = VARIABLES[var][2] if var in VARIABLES else 2
        op = self.rng.choice(list(OPS))
        shifted = self.rng.random() < 0.2
        left = binop("+", name(var), num(1)) if shifted else name(var)
        right = const + 1 if shifted else const
        if self.rng.random() < 0.5:
            node = cons(op, left, num(right))
        else:
            node = cmp(op, left, num(right))
        return node, lambda env: OPS[op](env[var] + (1 if shifted else 0), right)

    def side(self, depth=0):
        r = self.rng.random()
        if depth > 2 or r < 0.35:
            return self.comparison()
        if r < 0.42:
            t = self.rng.choice([True, False])
            return lit(t), lambda env: t
        if r < 0.5:
            node, truth = self.side(depth + 1)
            return par(node), truth
        if r < 0.6:
            node, truth = self.side(depth + 1)
            return not_(node), lambda env: not truth(env)
        if r < 0.72:
            node, truth = self.side(depth + 1)
            t = self.rng.choice([True, False])
            return cons("==", node, lit(t)), lambda env: truth(env) == t
        kind = self.rng.choice(["and", "or"])
        (left, lt), (right, rt) = self.side(depth + 1), self.side(depth + 1)
        if kind == "and":
            return and_(left, right), lambda e: lt(e) and rt(e)
        return or_(left, right), lambda e: lt(e) or rt(e)


def generated(antecedent, consequent, bounded):
    decls = [dvar(v, t + ("+" if bounded and t != "boolean" else ""))
             for v, (t, _, _, _) in VARIABLES.items()] + [param("p", 0)]
    if bounded:
        g = generator(decls, lbs={"x": 0.0, "y": 0.0, "k": 0.0},
                      ubs={"x": 10.0, "y": 6.0, "k": 10.0})
    else:
        g = generator(decls)
    g._constraint_implication_constraint(implication(antecedent, consequent), "c0", {})
    return g.gurobi_code_lines


def admits(lines, env):
    fixed = {v: (env[v], vtype) for v, (_, vtype, _, _) in VARIABLES.items()}
    return rows_admit(lines, fixed, data={"p": env["p"]})


@pytest.mark.parametrize("seed", range(8))
def test_random_implications_admit_exactly_their_truth(seed):
    sides = Sides(seed)
    values = {**{v: entry[3] for v, entry in VARIABLES.items()}, **DATA}
    written = 0
    for case in range(25):
        (antecedent, ant_truth), (consequent, cons_truth) = sides.side(), sides.side()
        bounded = sides.rng.random() < 0.5
        try:
            lines = generated(antecedent, consequent, bounded)
        except ValueError as e:  # "!=" is not supported inside implications
            assert "!=" in str(e) or "constraint" in str(e) or "binops" in str(e)
            continue
        written += 1
        for _ in range(5):
            env = {v: sides.rng.choice(vals) for v, vals in values.items()}
            holds = not ant_truth(env) or cons_truth(env)
            assert admits(lines, env) == holds, (case, env, antecedent, consequent, lines)
    assert written >= 15
