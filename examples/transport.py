"""A transportation model over sets of cities with a cost matrix, as the
parser and the data reader hand it over.

Model (transport.mod):

    {string} Plants = ...;
    {string} Markets = ...;
    float supply[Plants] = ...;
    float demand[Markets] = ...;
    float cost[Plants][Markets] = ...;
    dvar float+ ship[Plants][Markets];

    minimize sum(p in Plants, m in Markets) cost[p][m] * ship[p][m];
    subject to {
        forall(p in Plants)
            capacity: sum(m in Markets) ship[p][m] <= supply[p];
        forall(m in Markets)
            demand_met: sum(p in Plants) ship[p][m] >= demand[m];
    }

Data (transport.dat), cost in dollars per case:

    Plants  = {"Seattle", "San-Diego"};
    Markets = {"New-York", "Chicago", "Topeka"};
    supply  = [350, 600];
    demand  = #["New-York": 325, "Chicago": 300, "Topeka": 275]#;
    cost    = [[225, 153, 162],
               [225, 162, 126]];

The optimum by hand: no plan costs less than serving every market from its
cheapest plant, Chicago from Seattle (300 * 153), Topeka from San-Diego
(275 * 126) and New-York from either (325 * 225). That plan is feasible:
Seattle ships 300 to Chicago and up to 50 more, San-Diego 275 to Topeka and
the rest of New-York's 325 (at most 600 in all). So the minimum is
45900 + 34650 + 73125 = 153675.
"""


def num(v):
    return {"type": "number", "value": v}


def ref(n):
    return {"type": "name_reference_index", "name": n}


def at(array, *indices):
    return {"type": "indexed_name", "name": array, "dimensions": [ref(i) for i in indices]}


def over(var, set_name):
    return {"iterator": var, "range": {"type": "named_set", "name": set_name}}


def total(iterators, expression):
    return {"type": "sum", "iterators": iterators, "expression": expression}


def over_set(set_name):
    return {"type": "named_set_dimension", "name": set_name}


def forall(iterators, label, op, left, right):
    return {"type": "forall_constraint", "iterators": iterators,
            "constraint": {"type": "constraint", "op": op, "left": left, "right": right,
                           "label_template": {"name": label,
                                              "iterators": [i["iterator"] for i in iterators]}}}


AST = {
    "declarations": [
        {"type": "typed_set_external", "name": "Plants"},
        {"type": "typed_set_external", "name": "Markets"},
        {"type": "parameter_external_indexed", "name": "supply",
         "dimensions": [over_set("Plants")]},
        {"type": "parameter_external_indexed", "name": "demand",
         "dimensions": [over_set("Markets")]},
        {"type": "parameter_external_indexed", "name": "cost",
         "dimensions": [over_set("Plants"), over_set("Markets")]},
        {"type": "dvar_indexed", "name": "ship", "var_type": "float+",
         "dimensions": [over_set("Plants"), over_set("Markets")]},
    ],
    "objective": {
        "type": "minimize",
        "expression": total([over("p", "Plants"), over("m", "Markets")],
                            {"type": "binop", "op": "*", "left": at("cost", "p", "m"),
                             "right": at("ship", "p", "m")}),
    },
    "constraints": [
        forall([over("p", "Plants")], "capacity", "<=",
               total([over("m", "Markets")], at("ship", "p", "m")), at("supply", "p")),
        forall([over("m", "Markets")], "demand_met", ">=",
               total([over("p", "Plants")], at("ship", "p", "m")), at("demand", "m")),
    ],
}

DATA = {
    "Plants": ["Seattle", "San-Diego"],
    "Markets": ["New-York", "Chicago", "Topeka"],
    "supply": [350, 600],
    "demand": {"New-York": 325, "Chicago": 300, "Topeka": 275},
    "cost": [[225, 153, 162],
             [225, 162, 126]],
}

OPTIMUM = 153675
