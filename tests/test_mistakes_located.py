"""Typical mistakes in a small model and its data are refused while the
program is generated, each with an exception of the documented type, a
message naming the element at fault (and, where a near name exists, the one
meant), and one note naming where in the model it stands: the declaration,
the constraint with its label and loops, the objective, or the data of a
name. The notes are made only when an error passes, once per error, on the
thread that raised it."""

import re
import threading

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def text(v):
    return {"type": "string_literal", "value": v}


def at(array, *indexes):
    return {"type": "indexed_name", "name": array,
            "dimensions": [{"type": "name_reference_index", "name": i} for i in indexes]}


def binop(op, left, right):
    return {"type": "binop", "op": op, "left": left, "right": right}


def over_items(expression):
    return {"type": "sum", "iterators": [{"iterator": "i",
                                          "range": {"type": "named_range", "name": "Items"}}],
            "expression": expression}


ITEMS = {"type": "named_range_dimension", "name": "Items", "start": num(1), "end": name("n")}
FOODS = {"type": "named_set_dimension", "name": "Foods"}


def knapsack():
    """A knapsack over Items with a budget per food of Foods:

        int n = ...; range Items = 1..n; {string} Foods = ...;
        float value[Items] = ...; float weight[Items] = ...;
        float cost[Foods] = ...; float capacity = ...;
        dvar boolean take[Items]; dvar float+ buy[Foods];
        maximize sum(i in Items) value[i] * take[i];
        capacity_limit: sum(i in Items) weight[i] * take[i] <= capacity;
        forall(f in Foods) cost[f] * buy[f] <= 10;

    With values 10, 13, 7 and weights 5, 7, 4 under a capacity of 9 the
    best is items 1 and 3: 17."""
    ast = {
        "declarations": [
            {"type": "parameter_external", "name": "n"},
            {"type": "range_declaration_inline", "name": "Items", "start": num(1),
             "end": name("n")},
            {"type": "typed_set", "name": "Foods", "value": None},
            {"type": "parameter_external_indexed", "name": "value", "dimensions": [ITEMS]},
            {"type": "parameter_external_indexed", "name": "weight", "dimensions": [ITEMS]},
            {"type": "parameter_external_indexed", "name": "cost", "dimensions": [FOODS]},
            {"type": "parameter_external", "name": "capacity"},
            {"type": "dvar_indexed", "name": "take", "var_type": "boolean",
             "dimensions": [ITEMS]},
            {"type": "dvar_indexed", "name": "buy", "var_type": "float+", "dimensions": [FOODS]},
        ],
        "objective": {"type": "maximize",
                      "expression": over_items(binop("*", at("value", "i"), at("take", "i")))},
        "constraints": [
            {"type": "constraint", "op": "<=", "label": "capacity_limit",
             "left": over_items(binop("*", at("weight", "i"), at("take", "i"))),
             "right": name("capacity")},
            {"type": "forall_constraint",
             "iterators": [{"iterator": "f", "range": {"type": "named_set", "name": "Foods"}}],
             "constraint": {"type": "constraint", "op": "<=",
                            "left": binop("*", at("cost", "f"), at("buy", "f")),
                            "right": num(10)}},
        ],
    }
    data = {"n": 3, "value": [10, 13, 7], "weight": [5, 7, 4], "capacity": 9,
            "Foods": ["food", "milk"], "cost": {"food": 2, "milk": 3}}
    return ast, data


def test_the_model_as_written_runs(run):
    ast, data = knapsack()
    assert run(GurobiCodeGenerator(ast, data).generate_code())["objective_value"] == \
        pytest.approx(17)


def test_names_the_program_holds_stay_indexes_as_they_stand(run):
    # take[n] <= 0 with n from the data, take[Items] unchanged: without item
    # 3 the best is item 2 alone, 13
    ast, data = knapsack()
    ast["constraints"].append({"type": "constraint", "op": "<=", "left": at("take", "n"),
                               "right": num(0)})
    assert run(GurobiCodeGenerator(ast, data).generate_code())["objective_value"] == \
        pytest.approx(13)


# Where each part of the model stands, as the notes say it.
CAPACITY = "while writing constraint 0 'capacity_limit'"
BUDGET = "while writing constraint 1, inside forall(f in Foods)"
OBJECTIVE = "while writing the objective"


def declaration(position, what):
    return f"while writing declaration {position}, {what}"


def data_of(what):
    return f"while writing the data of {what}"


def constraint(ast, k):
    return ast["constraints"][k]


def body(ast):
    return ast["constraints"][1]["constraint"]


def decl(ast, k):
    return ast["declarations"][k]


def with_arcs(ast, data, value):
    """Adds tuple Arc {int src; int dst;} {Arc} Arcs = ...; with `value` as its data."""
    ast["declarations"] += [
        {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "dst"}]},
        {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}]
    data["Arcs"] = value


def over_span(var, end, expression):
    """sum(var in 1..end) expression"""
    return {"type": "sum", "iterators": [{"iterator": var, "range": {
        "type": "range_specifier", "start": num(1), "end": end}}], "expression": expression}


LOAD = {"type": "dexpr", "name": "load", "expression": over_items(
    binop("*", at("weight", "i"), at("take", "i")))}


# (id, mistake applied to (ast, data), exception type, message (a regular
# expression searched in the message alone), the one note)
MISTAKES = [
    # ------------------------------------------------- names and kinds --
    ("undeclared array",
     lambda a, d: constraint(a, 0)["left"]["expression"].update(left=at("wieght", "i")),
     ValueError, r"^Undeclared variable or unhandled context: wieght\. Did you mean 'weight'\?$",
     CAPACITY),
    ("undeclared scalar", lambda a, d: constraint(a, 0).update(right=name("capacty")),
     ValueError, r"^Undeclared variable or unhandled context: capacty\. Did you mean "
                 r"'capacity'\?$", CAPACITY),
    ("expression kind misspelt",
     lambda a, d: constraint(a, 0)["left"]["expression"]["left"].update(type="indexed_nam"),
     NotImplementedError, r"^Expression type 'indexed_nam' is not supported by the Gurobi code "
                          r"generator\. Did you mean 'indexed_name'\?$", CAPACITY),
    ("constraint kind cut short", lambda a, d: constraint(a, 1).update(type="forall"),
     NotImplementedError, r"^Constraint type 'forall' is not supported .* Did you mean "
                          r"'forall_constraint'\?$", "while writing constraint 1"),
    ("declaration kind misspelt", lambda a, d: decl(a, 6).update(type="paramter_external"),
     NotImplementedError, r"^Declaration type 'paramter_external' .* Did you mean "
                          r"'parameter_external'\?$",
     declaration(6, "'capacity' of type 'paramter_external'")),
    ("range kind misspelt",
     lambda a, d: constraint(a, 1)["iterators"][0]["range"].update(type="named_sets"),
     ValueError, r"^Unsupported range type for forall: named_sets\. Did you mean "
                 r"'named_set'\?$", "while writing constraint 1, inside forall(f in ...)"),
    ("dimension kind misspelt",
     lambda a, d: decl(a, 7).update(dimensions=[dict(ITEMS, type="named_range_dim")]),
     ValueError, r"^Unsupported dimension type in declaration for take: named_range_dim\. "
                 r"Did you mean 'named_range_dimension'\?$",
     declaration(7, "decision variable 'take'")),
    ("index kind unknown",
     lambda a, d: body(a)["left"]["right"].update(dimensions=[{"type": "name_ref", "id": "f"}]),
     ValueError, r"^Unsupported index expr type: name_ref\. Did you mean "
                 r"'name_reference_index'\?$", BUDGET),
    ("set of a loop misspelt",
     lambda a, d: constraint(a, 1)["iterators"][0]["range"].update(name="Food"),
     ValueError, r"^Set 'Food' not found in declarations\. Did you mean 'Foods'\?$",
     "while writing constraint 1, inside forall(f in Food)"),
    ("range of a sum misspelt",
     lambda a, d: a["objective"]["expression"]["iterators"][0]["range"].update(name="Item"),
     ValueError, r"^Range or set 'Item' not found in declarations\. Did you mean 'Items'\?$",
     OBJECTIVE),
    ("objective sense misspelt", lambda a, d: a["objective"].update(type="maximise"),
     ValueError, r"^Unsupported objective type 'maximise': expected 'minimize' or 'maximize'\. "
                 r"Did you mean 'maximize'\?$", OBJECTIVE),
    ("variable type misspelt", lambda a, d: decl(a, 7).update(var_type="bool"),
     ValueError, r"^Unknown variable type 'bool' of decision variable 'take': expected boolean, "
                 r"int, int\+, float or float\+\. Did you mean 'boolean'\?$",
     declaration(7, "decision variable 'take'")),
    ("variable type missing", lambda a, d: decl(a, 7).pop("var_type"),
     ValueError, r"^Unknown variable type None of decision variable 'take': expected boolean, "
                 r"int, int\+, float or float\+$", declaration(7, "decision variable 'take'")),
    ("an index naming nothing", lambda a, d: body(a)["left"].update(right=at("buy", "g")),
     ValueError, r"^Undeclared variable or unhandled context: g$", BUDGET),
    ("a loop variable mistyped in an index",
     lambda a, d: constraint(a, 0)["left"]["expression"].update(right=at("take", "ii")),
     ValueError, r"^Undeclared variable or unhandled context: ii\. Did you mean 'i'\?$", CAPACITY),
    ("a filter naming nothing",
     lambda a, d: constraint(a, 1).update(index_constraint=binop("!=", name("g"), text("milk"))),
     ValueError, r"^Undeclared variable or unhandled context: g$", BUDGET),
    ("a label template naming nothing",
     lambda a, d: body(a).update(label_template={"name": "budget", "iterators": ["ff"]}),
     ValueError, r"^Undeclared variable or unhandled context: ff\. Did you mean 'f'\?$", BUDGET),
    # ---------------------------------------------------------- operators --
    ("= for ==", lambda a, d: constraint(a, 0).update(op="="),
     ValueError, r"^Unsupported operator '='; the comparisons accepted are '>=', '<=', '==', "
                 r"'!=', '>' and '<'\. Did you mean '=='\?$", CAPACITY),
    ("unknown arithmetic operator",
     lambda a, d: a["objective"]["expression"]["expression"].update(op="x"),
     ValueError, r"^Unsupported operator 'x'; the operators accepted are '\+', '-', '\*', '/', "
                 r"'>=', '<=', '==', '!=', '>' and '<'$", OBJECTIVE),
    ("function other than sqrt",
     lambda a, d: constraint(a, 0).update(right={"type": "funcall", "name": "log",
                                                 "args": [name("capacity")]}),
     NotImplementedError, r"^Unsupported function call 'log' in expression: only sqrt is "
                          r"supported, with one argument\.$", CAPACITY),
    ("variable compared with a string", lambda a, d: constraint(a, 0).update(right=text("yes")),
     TypeError, r"^Decision variable 'take' is compared with the string 'yes' by '<='",
     CAPACITY),
    ("variable combined with a string",
     lambda a, d: a["objective"].update(expression=over_items(
         binop("+", at("take", "i"), text("x")))),
     TypeError, r"^Decision variable 'take' is combined with the string 'x' by '\+'", OBJECTIVE),
    ("a number times a string",
     lambda a, d: constraint(a, 0).update(right=binop("*", num(3), text("a"))),
     TypeError, r"^The number 3 is combined with the string 'a' by '\*'; arithmetic takes numbers "
                r"only$", CAPACITY),
    ("a string plus data",
     lambda a, d: body(a).update(right=binop("+", text("a"), at("cost", "f"))),
     TypeError, r"^Parameter 'cost' is combined with the string 'a' by '\+'; arithmetic takes "
                r"numbers only$", BUDGET),
    ("a number times a string in a filter",
     lambda a, d: constraint(a, 1).update(
         index_constraint=binop("==", binop("*", num(3), text("a")), name("f"))),
     TypeError, r"^The number 3 is combined with the string 'a' by '\*'; arithmetic takes numbers "
                r"only$", BUDGET),
    # ------------------------------------------------------------ labels --
    ("a number as a label", lambda a, d: constraint(a, 0).update(label=3),
     TypeError, r"^Constraint c0 has the int 3 as its label, where a str is expected\.$",
     "while writing constraint 0"),
    ("a list as a label", lambda a, d: constraint(a, 1).update(label=["budget", "food"]),
     TypeError, r"^Constraint c1 has a list of 2 items as its label, where a str is expected\.$",
     "while writing constraint 1"),
    ("None as a label", lambda a, d: constraint(a, 0).update(label=None),
     TypeError, r"^Constraint c0 has None as its label, where a str is expected\.$",
     "while writing constraint 0"),
    ("a number as the name of a label template",
     lambda a, d: body(a).update(label_template={"name": 3, "iterators": ["f"]}),
     TypeError, r"^Constraint c1_f has the int 3 as the name of its label template, where a str "
                r"is expected\.$", BUDGET),
    # ------------------------------------------------------- node shapes --
    ("a side as a bare name", lambda a, d: constraint(a, 0).update(right="capacity"),
     TypeError, r"^Expected an expression node \(a mapping with a 'type' key\), got the str "
                r"'capacity'$", CAPACITY),
    ("a side as a number", lambda a, d: body(a).update(right=10),
     TypeError, r"^Expected an expression node .*, got the int 10$", BUDGET),
    ("an operand as a bare name", lambda a, d: body(a)["left"].update(left="cost"),
     TypeError, r"^Expected an expression node .*, got the str 'cost'$", BUDGET),
    ("an iterator as a bare name", lambda a, d: constraint(a, 1).update(iterators=["f"]),
     TypeError, r"^Expected an iterator entry \(a mapping with 'iterator' and 'range' keys\), "
                r"got the str 'f'$", "while writing constraint 1, inside forall(... in ...)"),
    ("a loop range as a bare name",
     lambda a, d: constraint(a, 1)["iterators"][0].update(range="Foods"),
     TypeError, r"^Expected a range node \(a mapping with a 'type' key\), got the str 'Foods'$",
     "while writing constraint 1, inside forall(f in ...)"),
    ("an index as a bare name", lambda a, d: body(a)["left"]["right"].update(dimensions=["f"]),
     TypeError, r"^Expected an index node \(a mapping with a 'type' key\), got the str 'f'$",
     BUDGET),
    ("a dimension as a bare name", lambda a, d: decl(a, 7).update(dimensions=["Items"]),
     TypeError, r"^Expected a dimension node \(a mapping with a 'type' key\), got the str "
                r"'Items'$", declaration(7, "decision variable 'take'")),
    ("a constraint as text", lambda a, d: a["constraints"].insert(0, "x <= 3"),
     TypeError, r"^Expected a constraint node \(a mapping with a 'type' key\), got the str "
                r"'x <= 3'$", "while writing constraint 0"),
    # ------------------------------------------------------ missing keys --
    ("a side missing", lambda a, d: constraint(a, 0).pop("right"),
     KeyError, r"^'right'$", CAPACITY),
    ("a misspelt objective key",
     lambda a, d: a["objective"].update(expresion=a["objective"].pop("expression")),
     KeyError, r"^'expression'$", OBJECTIVE),
    ("a misspelt iterator key",
     lambda a, d: constraint(a, 1)["iterators"][0].update(
         iter=constraint(a, 1)["iterators"][0].pop("iterator")),
     KeyError, r"^'iterator'$", "while writing constraint 1, inside forall(... in Foods)"),
    ("a misspelt key of a name",
     lambda a, d: constraint(a, 0).update(right={"type": "name", "name": "capacity"}),
     KeyError, r"^'value'$", CAPACITY),
    ("a declaration without its kind", lambda a, d: decl(a, 6).pop("type"),
     KeyError, r"^'type'$", declaration(6, "'capacity'")),
    ("a number as a declaration's kind", lambda a, d: decl(a, 6).update(type=7),
     TypeError, r"^Declaration 6 has the int 7 as its 'type', where a str naming its kind",
     declaration(6, "'capacity'")),
    ("a name declared twice",
     lambda a, d: a["declarations"].append({"type": "dvar", "name": "take", "var_type": "int"}),
     SemanticError, r"^Name 'take' is declared twice, by declaration 7 and by declaration 9: ",
     declaration(9, "decision variable 'take'")),
    # ---------------------------------------------- values and their place --
    ("decision expression in a bound",
     lambda a, d: a["declarations"].extend([
         {"type": "dexpr", "name": "load", "expression": over_items(
             binop("*", at("weight", "i"), at("take", "i")))},
         {"type": "dvar", "name": "slack", "var_type": "float", "upper_bound": name("load")}]),
     ValueError, r"^The upper bound of decision variable 'slack' reads the decision expression "
                 r"'load'; it must be a plain value", declaration(10, "decision variable 'slack'")),
    ("decision expression in a range",
     lambda a, d: a["declarations"].extend([
         {"type": "dexpr", "name": "load", "expression": at("take", "i")},
         {"type": "range_declaration_inline", "name": "Loads", "start": num(1),
          "end": name("load")}]),
     ValueError, r"^The end of range 'Loads' reads the decision expression 'load'",
     declaration(10, "range 'Loads'")),
    ("decision variable in the range of a forall",
     lambda a, d: (a["declarations"].append({"type": "dvar", "name": "tw", "var_type": "int"}),
                   constraint(a, 1)["iterators"][0].update(range={
                       "type": "range_specifier", "start": num(1), "end": name("tw")})),
     ValueError, r"^The end of a loop range reads the decision variable 'tw'; it must be a plain "
                 r"value, known before the model is solved$",
     "while writing constraint 1, inside forall(f in 1..tw)"),
    ("decision expression in the range of a sum",
     lambda a, d: (a["declarations"].append(LOAD), a["objective"].update(
         expression=over_span("i", name("load"), at("take", "i")))),
     ValueError, r"^The end of a loop range reads the decision expression 'load'", OBJECTIVE),
    ("decision variable in the start of the range of a sum",
     lambda a, d: a["objective"].update(expression=dict(
         over_span("i", name("n"), at("take", "i")),
         iterators=[{"iterator": "i", "range": {"type": "range_specifier",
                                                "start": at("take", "n"), "end": name("n")}}])),
     ValueError, r"^The start of a loop range reads the decision variable 'take'; it must be a "
                 r"plain value, known before the model is solved$", OBJECTIVE),
    ("decision variable in the filter of a sum",
     lambda a, d: constraint(a, 0)["left"].update(
         index_constraint=binop(">=", at("take", "i"), num(1))),
     ValueError, r"^Index constraint may not reference decision variables \(it reads 'take'\)\.$",
     CAPACITY),
    ("variable array over an undeclared range",
     lambda a, d: a["declarations"].append({
         "type": "dvar_indexed", "name": "spare", "var_type": "float",
         "dimensions": [{"type": "named_range_dimension", "name": "Item"}]}),
     ValueError, r"^Range or set 'Item' not found in declarations\. Did you mean 'Items'\?$",
     declaration(9, "decision variable 'spare'")),
    ("variable array over an undeclared set",
     lambda a, d: a["declarations"].append({
         "type": "dvar_indexed", "name": "spare", "var_type": "float",
         "dimensions": [{"type": "named_set_dimension", "name": "Food"}]}),
     ValueError, r"^Set 'Food' not found in declarations\. Did you mean 'Foods'\?$",
     declaration(9, "decision variable 'spare'")),
    # --------------------------------------------------------------- data --
    ("a data key misspelt", lambda a, d: d.update(cost={"fod": 2, "milk": 3}),
     SemanticError, r"^Parameter 'cost' has no value for index 'food'; the data has a value for "
                    r"index 'fod', which is not an element of set 'Foods'\. Did you mean "
                    r"'food'\?$", data_of("parameter 'cost'")),
    ("a data key outside its range", lambda a, d: d.update(weight={1: 5, 2: 7, 7: 4}),
     SemanticError, r"^Parameter 'weight' has no value for index 3; the data has a value for "
                    r"index 7, which is outside range 'Items' \(1\.\.3\)\.$",
     data_of("parameter 'weight'")),
    ("one value for an array", lambda a, d: d.update(weight=5),
     SemanticError, r"^Parameter 'weight' is declared with 1 dimension, but its data is the int "
                    r"5, where a list or a mapping by index is expected\.$",
     data_of("parameter 'weight'")),
    ("a text for an array", lambda a, d: d.update(cost="2 3"),
     SemanticError, r"^Parameter 'cost' is declared with 1 dimension, but its data is the str "
                    r"'2 3'", data_of("parameter 'cost'")),
    ("lists nested too deep", lambda a, d: d.update(weight=[[5], [7], [4]]),
     SemanticError, r"^Parameter 'weight' declared with 1 dimension expects scalar values per "
                    r"key, but data provides an array for key 1\.$", data_of("parameter 'weight'")),
    ("a list too short", lambda a, d: d.update(weight=[5, 7]),
     SemanticError, r"^Parameter 'weight' data length 2 does not match declared dimension "
                    r"'Items' of length 3", data_of("parameter 'weight'")),
    ("text among numbers", lambda a, d: d.update(weight=[5, "7", 4]),
     SemanticError, r"^Parameter 'weight' value for index 2 is the text '7'",
     data_of("parameter 'weight'")),
    ("a number for a set", lambda a, d: d.update(Foods=5),
     TypeError, r"^Set 'Foods' has the int 5 as its elements, where a list of them is "
                r"expected\.$", data_of("set 'Foods'")),
    ("a Python set for a set", lambda a, d: d.update(Foods={"food", "milk"}),
     TypeError, r"^Set 'Foods' is given as a set of 2 items, whose order changes from run to run; "
                r"give its elements as a list \(or a tuple\)", data_of("set 'Foods'")),
    ("a key of range data misspelt", lambda a, d: (  # a range given in the data only
        decl(a, 4).update(dimensions=[{"type": "named_range_dimension", "name": "R"}]),
        d.update(R={"type": "range_data", "strat": 1, "end": 3})),
     KeyError, r"^'start'$", data_of("parameter 'weight'")),
    ("a range bound missing from the data", lambda a, d: d.pop("n"),
     SemanticError, r"^Parameter 'n' declared in \.mod but not found in \.dat file\. Add its "
                    r"value to the \.dat file \(n = \.\.\.;\)\.$",
     data_of("range 'Items'")),
    ("a range bound given as None", lambda a, d: d.update(n=None),
     SemanticError, r"^Parameter 'n' has no value: the data gives None\.$", data_of("range 'Items'")),
    ("a range bound given as a fraction", lambda a, d: d.update(n=2.5),
     SemanticError, r"^Range 'Items' reads parameter 'n', whose value 2\.5 is not an integer; "
                    r"range bounds take integers\.$", data_of("range 'Items'")),
    ("the elements key of a set of tuples misspelt",
     lambda a, d: with_arcs(a, d, {"element": [[1, 2], [2, 3]]}),
     TypeError, r"^Set 'Arcs' is given as a mapping without the key 'elements' \(its keys: "
                r"'element'\), where a list of its tuples or a mapping holding them under "
                r"'elements' is expected\. Did you mean 'elements'\?$",
     data_of("set of tuples 'Arcs'")),
    ("a set of tuples as an empty mapping", lambda a, d: with_arcs(a, d, {}),
     TypeError, r"^Set 'Arcs' is given as a mapping without the key 'elements' \(it is empty\)",
     data_of("set of tuples 'Arcs'")),
    ("a data name misspelt", lambda a, d: d.update(capacityy=d.pop("capacity")),
     SemanticError, r"^Parameter 'capacity' declared in \.mod but not found in \.dat file\. Add "
                    r"its value to the \.dat file \(capacity = \.\.\.;\)\. The data gives "
                    r"'capacityy'\. Did you mean 'capacity'\?$",
     declaration(6, "parameter 'capacity'")),
]


@pytest.mark.parametrize("mistake, error, message, note",
                         [m[1:] for m in MISTAKES], ids=[m[0] for m in MISTAKES])
def test_each_mistake_is_refused_at_generation_naming_where(mistake, error, message, note):
    ast, data = knapsack()
    mistake(ast, data)
    with pytest.raises(error) as err:
        GurobiCodeGenerator(ast, data).generate_code()
    assert type(err.value) is error
    # (the message alone: pytest's own match reads the notes too)
    assert re.search(message, str(err.value)), str(err.value)
    assert err.value.__notes__ == [note]


def test_a_declaration_that_is_no_node_is_refused_at_construction():
    ast, data = knapsack()
    ast["declarations"][2] = "{string} Foods"
    with pytest.raises(TypeError) as err:
        GurobiCodeGenerator(ast, data)
    assert str(err.value) == ("Expected a declaration node (a mapping with a 'type' key), got the "
                              "str '{string} Foods'")
    assert err.value.__notes__ == ["while reading declaration 2"]


@pytest.mark.parametrize("ast, data, message", [
    ([], None, "ast must be a mapping (the model tree, with 'declarations', 'objective' and "
               "'constraints'), not list"),
    ("model.mod", None, "ast must be a mapping (the model tree, with 'declarations', "
                        "'objective' and 'constraints'), not str"),
    ({}, [{"n": 3}], "data_dict must be a mapping from the names of the data file to their "
                     "values, or None, not list"),
    ({}, "n = 3;", "data_dict must be a mapping from the names of the data file to their "
                   "values, or None, not str"),
])
def test_arguments_of_the_wrong_kind_are_refused_naming_the_argument(ast, data, message):
    with pytest.raises(TypeError) as err:
        GurobiCodeGenerator(ast, data)
    assert str(err.value) == "GurobiCodeGenerator: " + message


# ---------------------------------------------------------- where it stands --

def nested_rows():
    """constraint 2 'outer': forall(f in Foods) forall(j in 1..n) { take[j] <= 1;
    inner: take[j] <= nope; } with the lines of the model file."""
    ast, data = knapsack()
    inner = {"type": "forall_constraint",
             "iterators": [{"iterator": "j", "range": {"type": "range_specifier",
                                                       "start": num(1), "end": name("n")}}],
             "constraints": [{"type": "constraint", "op": "<=", "left": at("take", "j"),
                              "right": num(1)},
                             {"type": "constraint", "op": "<=", "label": "inner", "lineno": 14,
                              "left": at("take", "j"), "right": name("nope")}]}
    ast["constraints"].append({"type": "forall_constraint", "label": "outer", "lineno": 12,
                               "iterators": [{"iterator": "f", "range": {"type": "named_set",
                                                                         "name": "Foods"}}],
                               "constraint": inner})
    return ast, data


def test_the_note_follows_nested_loops_to_the_body_constraint_with_its_line():
    ast, data = nested_rows()
    with pytest.raises(ValueError, match="^Undeclared variable or unhandled context: nope") as err:
        GurobiCodeGenerator(ast, data).generate_code()
    assert err.value.__notes__ == [
        "while writing constraint 2 'outer' (line 12), inside forall(f in Foods), "
        "forall(j in 1..n), body constraint 1 'inner' (line 14)"]


def test_methods_called_on_their_own_name_what_they_walk():
    ast, data = knapsack()
    g = GurobiCodeGenerator(ast, data)
    bad = {"type": "constraint", "op": "<=", "left": name("zz"), "right": num(1)}
    with pytest.raises(ValueError) as err:
        g._generate_constraints([constraint(ast, 0), bad])
    assert err.value.__notes__ == ["while writing constraint 1"]
    # below the level of an element there is nothing to name
    with pytest.raises(ValueError) as err:
        g._traverse_expression(name("zz"), {})
    assert not hasattr(err.value, "__notes__")


class Hooked(GurobiCodeGenerator):
    """Calls `hook(self, node)` before each comparison row is written."""
    hook = None

    def _constraint_constraint(self, node, prefix, iterators):
        if self.hook:
            self.hook(node)
        return super()._constraint_constraint(node, prefix, iterators)


def hooked(hook, ast=None, data=None):
    if ast is None:
        ast, data = knapsack()
    g = Hooked(ast, data)
    g.hook = hook
    return g


def test_an_error_raised_by_an_override_gets_the_note_type_and_message_unchanged():
    def hook(node):
        raise RuntimeError("from the override")

    with pytest.raises(RuntimeError) as err:
        hooked(hook).generate_code()
    assert err.value.args == ("from the override",)
    assert err.value.__notes__ == [CAPACITY]


def test_an_error_passing_through_an_override_keeps_the_full_path_once():
    # the override calls the generator's own row writer, which fails inside
    # the forall: the note names the forall, once, as without the override
    ast, data = knapsack()
    body(ast).update(right=name("tenn"))
    with pytest.raises(ValueError) as err:
        hooked(lambda node: None, ast, data).generate_code()
    assert err.value.__notes__ == [BUDGET]


def test_an_error_caught_by_an_override_leaves_nothing_behind():
    # the override writes the first row itself when the generator's writer
    # fails; the error of the next row is located as it stands
    ast, data = knapsack()
    constraint(ast, 0).update(right=name("capacty"))
    body(ast).update(right=name("tenn"))

    class Forgiving(GurobiCodeGenerator):
        def _constraint_constraint(self, node, prefix, iterators):
            try:
                return super()._constraint_constraint(node, prefix, iterators)
            except ValueError as error:
                if "capacty" not in str(error):
                    raise
                self._add_code_line("pass")

    with pytest.raises(ValueError, match="tenn") as err:
        Forgiving(ast, data).generate_code()
    assert err.value.__notes__ == [BUDGET]


def test_a_run_started_inside_a_run_names_its_own_element():
    # an override generates another model, whose error reaches the first
    # run's frames already located
    other, other_data = knapsack()
    other["declarations"][7]["var_type"] = "bool"

    def hook(node):
        GurobiCodeGenerator(other, other_data).generate_code()

    with pytest.raises(ValueError, match="^Unknown variable type 'bool'") as err:
        hooked(hook).generate_code()
    assert err.value.__notes__ == [declaration(7, "decision variable 'take'")]


def test_an_exception_that_takes_no_note_passes_unchanged():
    class NoNotes(Exception):
        def add_note(self, note):
            raise RuntimeError("no notes here")

    def hook(node):
        raise NoNotes("as raised")

    with pytest.raises(NoNotes) as err:
        hooked(hook).generate_code()
    assert err.value.args == ("as raised",)
    assert not hasattr(err.value, "__notes__")


def test_runs_on_two_threads_at_once_each_name_their_own_element():
    # both runs stand inside their rows at the same time (the barrier holds
    # each in its first row until the other has reached its own), then each
    # fails in a row of its own
    first, first_data = knapsack()
    constraint(first, 0).update(right=name("capacty"))
    second, second_data = knapsack()
    body(second).update(right=name("tenn"))
    barrier = threading.Barrier(2, timeout=30)
    seen = threading.local()

    def hook(node):
        if not getattr(seen, "waited", False):
            seen.waited = True
            barrier.wait()

    errors = {}

    def run(key, ast, data):
        try:
            hooked(hook, ast, data).generate_code()
        except ValueError as error:
            errors[key] = error

    threads = [threading.Thread(target=run, args=("first", first, first_data)),
               threading.Thread(target=run, args=("second", second, second_data))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert "capacty" in str(errors["first"]) and errors["first"].__notes__ == [CAPACITY]
    assert "tenn" in str(errors["second"]) and errors["second"].__notes__ == [BUDGET]


def test_a_deep_nest_of_loops_is_named_by_its_ends():
    row = {"type": "constraint", "op": "<=", "left": name("nope"), "right": num(1)}
    for k in range(300):
        row = {"type": "forall_constraint", "constraint": row,
               "iterators": [{"iterator": f"i{k}", "range": {
                   "type": "range_specifier", "start": num(1), "end": num(2)}}]}
    ast, data = knapsack()
    ast["constraints"] = [row]
    with pytest.raises(ValueError) as err:
        GurobiCodeGenerator(ast, data).generate_code()
    # (refused at the nesting limit of loop blocks, 22 foralls in)
    assert "statically nested blocks" in str(err.value)
    [note] = err.value.__notes__
    assert note.startswith("while writing constraint 0, inside forall(i299 in 1..2), ")
    assert ", ... (11 more levels), inside forall(i283 in 1..2), " in note
    assert note.endswith(", forall(i278 in 1..2)")
