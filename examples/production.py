"""A small production-planning model, as the parser hands it over.

    dvar float+ x;  dvar float+ y;
    maximize 3*x + 2*y;
    subject to {
        capacity: x + y <= 4;
        labour:   x + 3*y <= 6;
        x <= 3;
    }

Its optimum is x = 3, y = 1 with objective 11.
"""


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


AST = {
    "declarations": [
        {"type": "dvar", "name": "x", "var_type": "float+"},
        {"type": "dvar", "name": "y", "var_type": "float+"},
    ],
    "objective": {
        "type": "maximize",
        "expression": binop("+", binop("*", num(3), name("x")), binop("*", num(2), name("y"))),
    },
    "constraints": [
        {"type": "constraint", "op": "<=", "label": "capacity",
         "left": binop("+", name("x"), name("y")), "right": num(4)},
        {"type": "constraint", "op": "<=", "label": "labour",
         "left": binop("+", name("x"), binop("*", num(3), name("y"))), "right": num(6)},
        {"type": "constraint", "op": "<=", "left": name("x"), "right": num(3)},
    ],
}

DATA = {}
