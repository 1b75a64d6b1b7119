"""Builders of model-tree nodes shared by the tests."""


def num(v):
    return {"type": "number", "value": v}


def name(v, **extra):
    return {"type": "name", "value": v, **extra}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}
