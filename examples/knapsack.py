"""A 0-1 knapsack over an inline range, as the parser and the data reader
hand it over.

Model (knapsack.mod):

    int n = ...;
    range Items = 1..n;
    float value[Items] = ...;
    float weight[Items] = ...;
    float capacity = ...;
    dvar boolean take[Items];

    maximize sum(i in Items) value[i] * take[i];
    subject to {
        weight_limit: sum(i in Items) weight[i] * take[i] <= capacity;
    }

Data (knapsack.dat):

    n = 6;
    value    = [10, 13, 7, 8, 12, 6];
    weight   = [ 5,  7, 4, 3,  6, 2];
    capacity = 15;

The optimum: items 3, 4, 5 and 6 (weight 4 + 3 + 6 + 2 = 15, the whole
capacity) are worth 7 + 8 + 12 + 6 = 33. Nothing is worth more: by value
per weight the items rank 6 (3.0), 4 (2.67), 1 and 5 (2.0), 2 (1.86), 3
(1.75), so the linear relaxation takes 6, 4, 1 and 5/6 of item 5 and bounds
every selection by 14 + 10 + 10 = 34; of the 64 selections (the test tries
them all) none reaches 34, and 3, 4, 5, 6 is the only one worth 33.
"""


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def at(array, index):
    return {"type": "indexed_name", "name": array,
            "dimensions": [{"type": "name_reference_index", "name": index}]}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


ITEMS = {"type": "named_range_dimension", "name": "Items", "start": num(1), "end": name("n")}
OVER_ITEMS = [{"iterator": "i", "range": {"type": "named_range", "name": "Items"}}]


def over_items(expression):
    return {"type": "sum", "iterators": OVER_ITEMS, "expression": expression}


AST = {
    "declarations": [
        {"type": "parameter_external", "name": "n"},
        {"type": "range_declaration_inline", "name": "Items", "start": num(1), "end": name("n")},
        {"type": "parameter_external_indexed", "name": "value", "dimensions": [ITEMS]},
        {"type": "parameter_external_indexed", "name": "weight", "dimensions": [ITEMS]},
        {"type": "parameter_external", "name": "capacity"},
        {"type": "dvar_indexed", "name": "take", "var_type": "boolean", "dimensions": [ITEMS]},
    ],
    "objective": {"type": "maximize",
                  "expression": over_items(binop("*", at("value", "i"), at("take", "i")))},
    "constraints": [
        {"type": "constraint", "op": "<=", "label": "weight_limit",
         "left": over_items(binop("*", at("weight", "i"), at("take", "i"))),
         "right": name("capacity")},
    ],
}

DATA = {
    "n": 6,
    "value": [10, 13, 7, 8, 12, 6],
    "weight": [5, 7, 4, 3, 6, 2],
    "capacity": 15,
}

OPTIMUM = 33
