"""A small staff roster over typed sets of strings, as the parser and the
data reader hand it over: one set written in the model, one read from the
data file, and parameters over them given as a list, a mapping and a nested
list.

Model (rostering.mod):

    {string} Days = {"Mon", "Tue", "Wed"};
    {string} Workers = ...;
    float wage[Workers] = ...;
    int need[Days] = ...;
    int available[Workers][Days] = ...;
    int max_days = ...;
    dvar boolean work[Workers][Days];

    minimize sum(w in Workers, d in Days) wage[w] * work[w][d];
    subject to {
        forall(d in Days)
            cover: sum(w in Workers) work[w][d] >= need[d];
        forall(w in Workers, d in Days)
            only_when_available: work[w][d] <= available[w][d];
        forall(w in Workers)
            at_most: sum(d in Days) work[w][d] <= max_days;
    }

Data (rostering.dat):

    Workers   = {"Ann", "Bob", "Cem", "Dia"};
    wage      = [90, 70, 80, 60];
    need      = #["Mon": 2, "Tue": 1, "Wed": 2]#;
    available = [[1, 1, 0],
                 [1, 0, 1],
                 [0, 1, 1],
                 [1, 1, 0]];
    max_days  = 2;

The optimum by hand, 340: the days need five shifts (2 + 1 + 2), and no one
works more than two, so the cheapest conceivable roster gives two shifts to
Dia (60), two to Bob (70) and one to the next cheapest, Cem (80): 2*60 +
2*70 + 80 = 340. It can be had: Dia on Mon and Tue, Bob on Mon and Wed, Cem
on Wed, each on days they are available. The test checks all 2^12 rosters.
"""


def name(n):
    return {"type": "name", "value": n}


def at(array, *indices):
    return {"type": "indexed_name", "name": array,
            "dimensions": [{"type": "name_reference_index", "name": i} for i in indices]}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def over(*pairs):
    return [{"iterator": i, "range": {"type": "named_set", "name": s}} for i, s in pairs]


def total(pairs, expression):
    return {"type": "sum", "iterators": over(*pairs), "expression": expression}


def forall(pairs, label, op, left, right):
    return {"type": "forall_constraint", "iterators": over(*pairs),
            "constraint": {"type": "constraint", "op": op, "left": left, "right": right,
                           "label_template": {"name": label, "iterators": [i for i, _ in pairs]}}}


def over_set(set_name):
    return {"type": "named_set_dimension", "name": set_name}


AST = {
    "declarations": [
        {"type": "typed_set", "name": "Days", "value": ["Mon", "Tue", "Wed"]},
        {"type": "typed_set_external", "name": "Workers"},
        {"type": "parameter_external_indexed", "name": "wage", "dimensions": [over_set("Workers")]},
        {"type": "parameter_external_indexed", "name": "need", "dimensions": [over_set("Days")]},
        {"type": "parameter_external_indexed", "name": "available",
         "dimensions": [over_set("Workers"), over_set("Days")]},
        {"type": "parameter_external", "name": "max_days"},
        {"type": "dvar_indexed", "name": "work", "var_type": "boolean",
         "dimensions": [over_set("Workers"), over_set("Days")]},
    ],
    "objective": {
        "type": "minimize",
        "expression": total([("w", "Workers"), ("d", "Days")],
                            binop("*", at("wage", "w"), at("work", "w", "d"))),
    },
    "constraints": [
        forall([("d", "Days")], "cover", ">=",
               total([("w", "Workers")], at("work", "w", "d")), at("need", "d")),
        forall([("w", "Workers"), ("d", "Days")], "only_when_available", "<=",
               at("work", "w", "d"), at("available", "w", "d")),
        forall([("w", "Workers")], "at_most", "<=",
               total([("d", "Days")], at("work", "w", "d")), name("max_days")),
    ],
}

DATA = {
    "Workers": ["Ann", "Bob", "Cem", "Dia"],
    "wage": [90, 70, 80, 60],
    "need": {"Mon": 2, "Tue": 1, "Wed": 2},
    "available": [[1, 1, 0],
                  [1, 0, 1],
                  [0, 1, 1],
                  [1, 1, 0]],
    "max_days": 2,
}

OPTIMUM = 340
