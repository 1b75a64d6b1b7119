"""Jobs on one machine with logical constraints, as the parser and the data
reader hand it over: each pair of jobs runs one after the other (a
disjunction), and one condition ties two jobs by an implication.

Model (scheduling.mod):

    int n = ...;
    int horizon = ...;
    range Jobs = 1..n;
    int duration[Jobs] = ...;
    int release[Jobs] = ...;
    int weight[Jobs] = ...;
    dvar int start[Jobs] in 0..horizon;

    minimize sum(j in Jobs) weight[j] * (start[j] + duration[j]);
    subject to {
        forall(j in Jobs)
            released: start[j] >= release[j];
        forall(i in Jobs, j in Jobs : i < j)
            no_overlap: (start[i] + duration[i] <= start[j])
                        || (start[j] + duration[j] <= start[i]);
        // when job 1 starts early, job 2 waits until 9
        start[1] <= 2 => start[2] >= 9;
    }

Data (scheduling.dat):

    n = 4;  horizon = 15;
    duration = [3, 2, 4, 1];
    release  = [0, 1, 0, 5];
    weight   = [3, 1, 2, 2];

The optimum, 50: job 1 from 0 to 3, job 3 from 3 to 7, job 4 from 7 to 8
and job 2 from 9 to 11, with weighted completion times 3*3 + 2*7 + 2*8 +
1*11. Without the implication the order 1, 2, 4, 3 would give 3*3 + 1*5 +
2*6 + 2*10 = 46, but job 2 may not start at 3 once job 1 starts at 0; and
starting job 1 at 3 or later costs more than 50. The test finds the
optimum, with and without the implication, by trying every integer start
time up to the horizon.
"""


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def at(array, index):
    dimension = ({"type": "number_literal_index", "value": index} if isinstance(index, int)
                 else {"type": "name_reference_index", "name": index})
    return {"type": "indexed_name", "name": array, "dimensions": [dimension]}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def compare(op, left, right):
    # a comparison used as a value: the parser marks it boolean
    return {**binop(op, left, right), "sem_type": "boolean"}


def over(*iterators):
    return [{"iterator": i, "range": {"type": "named_range", "name": "Jobs"}} for i in iterators]


def ends(job):
    return binop("+", at("start", job), at("duration", job))


JOBS = {"type": "named_range_dimension", "name": "Jobs", "start": num(1), "end": name("n")}

AST = {
    "declarations": [
        {"type": "parameter_external", "name": "n"},
        {"type": "parameter_external", "name": "horizon"},
        {"type": "range_declaration_inline", "name": "Jobs", "start": num(1), "end": name("n")},
        {"type": "parameter_external_indexed", "name": "duration", "dimensions": [JOBS]},
        {"type": "parameter_external_indexed", "name": "release", "dimensions": [JOBS]},
        {"type": "parameter_external_indexed", "name": "weight", "dimensions": [JOBS]},
        {"type": "dvar_indexed", "name": "start", "var_type": "int", "dimensions": [JOBS],
         "lower_bound": num(0), "upper_bound": name("horizon")},
    ],
    "objective": {
        "type": "minimize",
        "expression": {"type": "sum", "iterators": over("j"),
                       "expression": binop("*", at("weight", "j"),
                                           {"type": "parenthesized_expression",
                                            "expression": ends("j")})},
    },
    "constraints": [
        {"type": "forall_constraint", "iterators": over("j"),
         "constraint": {"type": "constraint", "op": ">=", "left": at("start", "j"),
                        "right": at("release", "j"),
                        "label_template": {"name": "released", "iterators": ["j"]}}},
        {"type": "forall_constraint", "iterators": over("i", "j"),
         "index_constraint": binop("<", name("i"), name("j")),
         "constraint": {"type": "constraint", "op": "==",
                        "left": {"type": "or",
                                 "left": compare("<=", ends("i"), at("start", "j")),
                                 "right": compare("<=", ends("j"), at("start", "i"))},
                        "right": {"type": "boolean_literal", "value": True},
                        "label_template": {"name": "no_overlap", "iterators": ["i", "j"]}}},
        {"type": "implication_constraint",
         "antecedent": {"type": "constraint", "op": "<=", "left": at("start", 1), "right": num(2)},
         "consequent": {"type": "constraint", "op": ">=", "left": at("start", 2),
                        "right": num(9)}},
    ],
}

DATA = {
    "n": 4,
    "horizon": 15,
    "duration": [3, 2, 4, 1],
    "release": [0, 1, 0, 5],
    "weight": [3, 1, 2, 2],
}

OPTIMUM = 50
