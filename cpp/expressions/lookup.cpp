// Whether a name is data, and whether an expression mentions a decision
// variable (or a decision expression, which holds them). (The declaration
// lookup itself lives with the declaration index,
// core/declaration_index.cpp.)
#include "expressions/expressions.hpp"

#include <limits>
#include <unordered_set>
#include <vector>

#include "core/containers.hpp"
#include "core/model_reading.hpp"
#include "core/node_kind.hpp"
#include "core/checked_operators.hpp"
#include "loops/state.hpp"

namespace zemlo::mip {

bool impl::_is_data_array(const Gen& g, nb::handle name) {
    return node::contains(g.data(), name);
}

namespace {

// The dependency test below `n`, at most `levels` node levels deep; deeper
// than that a node is taken to mention a decision variable (and is never
// read). Each child is tested by the method in force, so an override of
// the test decides for the parts it is asked about.
bool depends_within(const Gen& g, nb::handle n, int levels) {
    RecursionGuard guard(" in the decision-variable dependency test");
    if (!is_mapping(n))
        return false;
    auto dep_of = [&](nb::handle child) {
        if (!builtin_in_force(g, Method::_expr_depends_on_decision_var))
            return call::_expr_depends_on_decision_var(g, child);
        if (levels <= 0)
            return is_mapping(child);
        return depends_within(g, child, levels - 1);
    };
    auto dep = [&](Key key) {
        return dep_of(node::opt(n, key));
    };
    // A decision expression holds decision variables as a variable does.
    auto declared_dvar = [&](Key key) {
        return declared_as(g, node::opt(n, key), kDecisionKinds);
    };

    switch (node::kind(n)) {
    case Kind::name:
        return declared_dvar("value");
    case Kind::indexed_name:
        return declared_dvar("name");
    case Kind::field_access:
        return dep("base");
    case Kind::parenthesized_expression:
        return dep("expression");
    case Kind::binop: {
        // A chain of binops is taken down its left spine without recursing:
        // the left operands first, then the right ones from the deepest
        // link up, each at the depth of its own link.
        nb::object left = node::opt(n, "left");
        auto continues = [&] {
            return levels > 0 && node::is(left, Kind::binop) &&
                   builtin_in_force(g, Method::_expr_depends_on_decision_var);
        };
        if (!continues())
            return dep_of(left) || dep("right");
        std::vector<nb::object> spine{nb::borrow(n)};
        while (continues()) {
            node::refuse_spine_cycle(spine, left, " in the decision-variable dependency test");
            spine.push_back(left);
            --levels;
            left = node::opt(left, "left");
        }
        if (dep_of(left))
            return true;
        for (size_t i = spine.size(); i-- > 0; ++levels)
            if (dep_of(node::opt(spine[i], "right")))
                return true;
        return false;
    }
    case Kind::constraint:
    case Kind::and_:
    case Kind::or_:
        return dep("left") || dep("right");
    case Kind::not_:
    case Kind::uminus:
        return dep("value");
    case Kind::conditional:
        return dep("condition") || dep("then") || dep("else");
    case Kind::sum:
    case Kind::min_agg:
    case Kind::max_agg:
        return dep("expression") || dep("index_constraint");
    case Kind::tuple_literal:
        for (nb::handle element : node::opt(n, "elements", nb::list())) {
            if (dep_of(element))
                return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace

bool impl::_expr_depends_on_decision_var(const Gen& g, nb::handle n) {
    return depends_within(g, n, std::numeric_limits<int>::max());
}

namespace expr {

bool depends_near(const Gen& g, nb::handle n, int levels) {
    if (!builtin_in_force(g, Method::_expr_depends_on_decision_var))
        return call::_expr_depends_on_decision_var(g, n);
    return depends_within(g, n, levels);
}

namespace {

// The containers the walk below has finished without finding a variable. A
// tree may hold one list or node under many parents (a list that holds the
// same two lists, 30 levels deep, is 2^30 paths): once the walk has taken
// more than a few thousand steps, each container is walked once.
struct Walked {
    static constexpr size_t kMemoAfter = 4096;
    size_t steps = 0;
    std::unordered_set<PyObject*> done;
    std::vector<nb::object> held; // so that no other object takes an address
    bool seen(nb::handle o) const { return !done.empty() && done.count(o.ptr()) != 0; }
    void finished(nb::handle o) {
        if (steps > kMemoAfter && done.insert(o.ptr()).second)
            held.push_back(nb::borrow(o));
    }
};

nb::object first_variable_in(const Gen& g, nb::handle tree, nb::handle current_iterators,
                             Walked& walked) {
    const bool sequence = PyList_Check(tree.ptr()) || PyTuple_Check(tree.ptr());
    if (!sequence && !is_mapping(tree))
        return nb::none();
    if (walked.seen(tree))
        return nb::none();
    ++walked.steps;
    RecursionGuard guard(" while looking for decision variables");
    nb::object found = nb::none();
    auto visit = [&](nb::handle child) {
        found = first_variable_in(g, child, current_iterators, walked);
        return !found.is_none();
    };
    if (sequence) {
        nb::object children = nb::steal(PySequence_Tuple(tree.ptr()));
        if (!children.is_valid())
            raise_current();
        for (nb::handle child : children)
            if (visit(child))
                return found;
        walked.finished(tree);
        return found;
    }
    const Kind kind = node::kind(tree);
    if (kind == Kind::name) {
        // A leaf: a decision variable unless a loop variable hides it.
        nb::object name = node::opt(tree, "value");
        if (!current_iterators.is_none() && node::contains(current_iterators, name))
            return nb::none();
        return declared_as(g, name, kDecisionKinds) ? name : nb::none();
    }
    if (kind == Kind::number || kind == Kind::string_literal || kind == Kind::boolean_literal)
        return nb::none();
    if (kind == Kind::indexed_name) {
        nb::object name = node::opt(tree, "name");
        if (declared_as(g, name, kDecisionKinds))
            return name;
    }
    if (!node::walk_values(tree, " while looking for decision variables", visit))
        walked.finished(tree);
    return found;
}

} // namespace

nb::object first_decision_variable(const Gen& g, nb::handle tree, nb::handle current_iterators) {
    Walked walked;
    return first_variable_in(g, tree, current_iterators, walked);
}

void refuse_decision_variable(const Gen& g, nb::handle tree, nb::handle current_iterators,
                              std::string_view what) {
    nb::object name = first_decision_variable(g, tree, current_iterators);
    if (name.is_none())
        return;
    const char* held = declared_as(g, name, kDexprKinds) ? " reads the decision expression "
                                                         : " reads the decision variable ";
    raise_value_error(std::string(what) + held + repr_of(name) +
                      "; it must be a plain value, known before the model is solved");
}

namespace {

// `shown`: the string as the program would write it.
[[noreturn]] void raise_text_beside(const Gen& g, std::string_view shown, nb::handle name,
                                    nb::handle op) {
    const bool comparison = node::is_comparison_op(op, true);
    raise_type_error(
        concat({declared_as(g, name, kDexprKinds) ? "Decision expression " : "Decision variable ",
                repr_of(name),
                comparison ? " is compared with the string " : " is combined with the string ",
                shown, " by ", repr_of(op), "; decision variables take numbers only"}));
}

// The first value of data held as (nested) lists or mappings by index: a
// parameter's values are all numbers or all texts, so it tells which.
nb::object first_value(nb::handle data) {
    RecursionGuard guard(" while reading parameter data");
    if (PyDict_Check(data.ptr())) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        if (!PyDict_Next(data.ptr(), &pos, &k, &v))
            return nb::object();
        return first_value(nb::borrow(v));
    }
    if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) {
        if (PySequence_Fast_GET_SIZE(data.ptr()) == 0)
            return nb::object();
        return first_value(nb::borrow(PySequence_Fast_GET_ITEM(data.ptr(), 0)));
    }
    return nb::borrow(data);
}

bool is_number(nb::handle v) {
    return v.is_valid() && (PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()));
}

// What the operand `other` is when it certainly holds a number in the
// program: "The number 3", "Parameter 'capacity'" (a name or an element of
// data that holds numbers), or that of an operand of its arithmetic. Empty
// when it may hold a text (a loop variable, data of texts, anything else).
std::string number_operand(const Gen& g, nb::handle other, nb::handle current_iterators) {
    RecursionGuard guard(" while looking for numbers");
    nb::object n = node::unwrap(other);
    if (!is_mapping(n))
        return {};
    const Kind kind = node::kind(n);
    if (kind == Kind::number) {
        nb::object value = node::opt(n, "value");
        return is_number(value) ? "The number " + number_text(value) : std::string();
    }
    if (kind == Kind::name || kind == Kind::indexed_name) {
        const bool element = kind == Kind::indexed_name;
        nb::object name = element ? node::opt(n, "name") : node::opt(n, "value");
        if (!PyUnicode_Check(name.ptr()) ||
            (!element && !current_iterators.is_none() && node::contains(current_iterators, name)))
            return {};
        nb::object data = g.data();
        if (!is_mapping(data) || !node::contains(data, name))
            return {};
        nb::object held = item(data, name);
        return is_number(element ? first_value(held) : held) ? "Parameter " + repr_of(name)
                                                             : std::string();
    }
    if (kind == Kind::uminus)
        return number_operand(g, node::opt(n, "value"), current_iterators);
    if (kind == Kind::binop && is_arithmetic_op(str_of(node::opt(n, "op")))) {
        // The left operand first, down a chain's left spine without
        // recursing; then the right operands from the deepest link up.
        std::vector<nb::object> spine{std::move(n)};
        nb::object left = node::unwrap(node::opt(spine.back(), "left"));
        while (is_mapping(left) && node::kind(left) == Kind::binop &&
               is_arithmetic_op(str_of(node::opt(left, "op")))) {
            node::refuse_spine_cycle(spine, left, " while looking for numbers");
            spine.push_back(left);
            left = node::unwrap(node::opt(left, "left"));
        }
        std::string found = number_operand(g, left, current_iterators);
        for (size_t i = spine.size(); found.empty() && i-- > 0;)
            found = number_operand(g, node::opt(spine[i], "right"), current_iterators);
        return found;
    }
    return {};
}

} // namespace

void refuse_text_operand(const Gen& g, std::string_view text, nb::handle other, nb::handle op,
                         nb::handle current_iterators) {
    nb::object name = first_decision_variable(g, other, current_iterators);
    if (!name.is_none())
        raise_text_beside(g, text, name, op);
    // Arithmetic between a number and a text fails when the program runs
    // (or repeats the text, for "*").
    if (PyUnicode_Check(op.ptr()) && is_arithmetic_op(utf8(op))) {
        std::string number = number_operand(g, other, current_iterators);
        if (!number.empty())
            raise_type_error(concat({number, " is combined with the string ", text, " by ",
                                     repr_of(op), "; arithmetic takes numbers only"}));
    }
}

ChainLeft::ChainLeft(const Gen& g, nb::handle current_iterators)
    : g_(g), current_iterators_(current_iterators) {}

ChainLeft::~ChainLeft() = default;

void ChainLeft::push(nb::handle operand) {
    pending_.push_back(nb::borrow(operand));
}

void ChainLeft::refuse_text(std::string_view text, nb::handle op) {
    for (nb::object& operand : pending_) {
        if (variable_.is_none())
            variable_ = first_decision_variable(g_, operand, current_iterators_);
        if (number_.empty())
            number_ = number_operand(g_, operand, current_iterators_);
    }
    pending_.clear();
    if (!variable_.is_none())
        raise_text_beside(g_, text, variable_, op);
    if (PyUnicode_Check(op.ptr()) && is_arithmetic_op(utf8(op)) && !number_.empty())
        raise_type_error(concat({number_, " is combined with the string ", text, " by ",
                                 repr_of(op), "; arithmetic takes numbers only"}));
}

void refuse_text_node_beside_decision_variable(const Gen& g, nb::handle a, nb::handle b,
                                               nb::handle op, nb::handle current_iterators) {
    for (auto [text, other] : {std::pair{a, b}, std::pair{b, a}}) {
        nb::object n = node::unwrap(text);
        if (!node::is(n, Kind::string_literal))
            continue;
        nb::object name = first_decision_variable(g, other, current_iterators);
        if (!name.is_none())
            raise_text_beside(g, repr_of(node::opt(n, "value")), name, op);
    }
}

void refuse_decision_variable_in_filter(const Gen& g, nb::handle filter,
                                        nb::handle current_iterators) {
    nb::object found = first_decision_variable(g, filter, current_iterators);
    if (!found.is_none())
        raise_value_error("Index constraint may not reference decision variables (it reads " +
                          repr_of(found) + ").");
}

namespace {

bool single_valued_parameter(nb::handle decl) {
    return node::is_any(decl, kParameterKinds) && !truthy(node::opt(decl, "dimensions"));
}

// `bound` with `key` holding `child` in a copy, or `bound` itself when the
// child is the one it holds.
nb::object with_child(nb::handle bound, Key key, nb::handle before, nb::handle child) {
    if (child.is(before))
        return nb::borrow(bound);
    nb::object copy = dict_copy(bound);
    if (PyObject_SetItem(copy.ptr(), key.str().ptr(), child.ptr()) != 0)
        raise_current();
    return copy;
}

} // namespace

nb::object loop_bound(const Gen& g, nb::handle bound, nb::handle current_iterators) {
    RecursionGuard guard(" in expression translation");
    if (!PyDict_Check(bound.ptr()))
        return nb::borrow(bound);
    switch (node::kind(bound)) {
    case Kind::name: {
        nb::object name = node::opt(bound, "value");
        if (!PyUnicode_Check(name.ptr()) ||
            (!current_iterators.is_none() && node::contains(current_iterators, name)))
            return nb::borrow(bound);
        nb::object data = g.data();
        if (!is_mapping(data) || !node::contains(data, name) ||
            !single_valued_parameter(find_declaration(g, name)))
            return nb::borrow(bound);
        nb::object value = item(data, name);
        nb::object whole = bound_integer("A loop range", name, value);
        if (!whole.is_valid() || whole.is(value))
            return nb::borrow(bound);
        nb::dict number;
        number["type"] = "number";
        number["value"] = whole;
        return number;
    }
    case Kind::binop: {
        // A chain of binops is taken down its left spine without recursing;
        // each link is then made (copied where an operand changed) from the
        // deepest up.
        struct Link {
            nb::object node, left, right;
            PyObject* ptr() const { return node.ptr(); }
        };
        std::vector<Link> spine;
        spine.push_back({nb::borrow(bound), node::opt(bound, "left"), node::opt(bound, "right")});
        while (PyDict_Check(spine.back().left.ptr()) &&
               node::kind(spine.back().left) == Kind::binop) {
            nb::object link = spine.back().left;
            node::refuse_spine_cycle(spine, link, " in expression translation");
            nb::object left = node::opt(link, "left");
            nb::object right = node::opt(link, "right");
            spine.push_back({std::move(link), std::move(left), std::move(right)});
        }
        nb::object made = loop_bound(g, spine.back().left, current_iterators);
        for (size_t i = spine.size(); i-- > 0;) {
            const Link& at = spine[i];
            nb::object r = loop_bound(g, at.right, current_iterators);
            nb::object out = with_child(at.node, "left", at.left, made);
            made = with_child(out, "right", at.right, r);
        }
        return made;
    }
    case Kind::uminus: {
        nb::object value = node::opt(bound, "value");
        return with_child(bound, "value", value, loop_bound(g, value, current_iterators));
    }
    case Kind::parenthesized_expression: {
        nb::object inner = node::opt(bound, "expression");
        return with_child(bound, "expression", inner, loop_bound(g, inner, current_iterators));
    }
    default:
        return nb::borrow(bound);
    }
}

namespace {

bool in_scope(nb::handle name, nb::handle current_iterators) {
    return !current_iterators.is_none() && is_mapping(current_iterators) &&
           node::contains(current_iterators, name);
}

// The name of the parameter that `n` (a name or an element) reads, or an
// invalid object.
nb::object parameter_read(const Gen& g, nb::handle n, nb::handle current_iterators) {
    const Kind k = node::kind(n);
    if (k != Kind::name && k != Kind::indexed_name)
        return nb::object();
    nb::object name = k == Kind::name ? node::opt(n, "value") : node::opt(n, "name");
    if (!PyUnicode_Check(name.ptr()) || (k == Kind::name && in_scope(name, current_iterators)))
        return nb::object();
    return node::is_any(find_declaration(g, name), kParameterKinds) ? name : nb::object();
}

// (element, text) of the first text in the field that `n` (a field access)
// reads of a tuple of a set, through a loop variable over that set; an
// invalid object when the field holds none.
nb::object text_field_read(const Gen& g, const Run& memo, nb::handle n,
                           nb::handle current_iterators) {
    if (!memo.text_fields.is_valid() || PyDict_GET_SIZE(memo.text_fields.ptr()) == 0 ||
        node::kind(n) != Kind::field_access)
        return nb::object();
    nb::object base = node::opt(n, "base");
    nb::object field = node::opt(n, "field");
    if (node::kind(base) != Kind::name || !PyUnicode_Check(field.ptr()))
        return nb::object();
    nb::object var = node::opt(base, "value");
    if (!PyUnicode_Check(var.ptr()) || !in_scope(var, current_iterators))
        return nb::object();
    nb::object ranges = loops::active_ranges(g, nb::none());
    if (!is_mapping(ranges) || !node::contains(ranges, var))
        return nb::object();
    nb::object set_name = item(ranges, var);
    if (!PyUnicode_Check(set_name.ptr()))
        return nb::object();
    PyObject* found =
        PyDict_GetItemWithError(memo.text_fields.ptr(), nb::make_tuple(set_name, field).ptr());
    if (!found && PyErr_Occurred())
        raise_current();
    return found ? nb::make_tuple(set_name, field, nb::handle(found)) : nb::object();
}

// `side` without its parentheses, and its kind (Kind::other for what is no
// plain dict, or for parentheses nested deeper than a program could hold).
nb::object without_parentheses(nb::handle side, Kind& kind) {
    nb::object n = nb::borrow(side);
    for (int i = 0; i < 256 && PyDict_CheckExact(n.ptr()); ++i) {
        kind = node::kind(n);
        if (kind != Kind::parenthesized_expression)
            return n;
        n = node::opt(n, "expression");
    }
    kind = Kind::other;
    return n;
}

// (index, value) that `records` holds for `name`, or null.
PyObject* record_of(nb::handle records, nb::handle name) {
    if (!records.is_valid())
        return nullptr;
    PyObject* found = PyDict_GetItemWithError(records.ptr(), name.ptr());
    if (!found && PyErr_Occurred())
        raise_current();
    return found;
}

// Whether `n` certainly holds a number when the program runs.
bool certainly_number(const Gen& g, const Run& memo, nb::handle side,
                      nb::handle current_iterators) {
    nb::object n = node::unwrap(side);
    if (!is_mapping(n))
        return false;
    switch (node::kind(n)) {
    case Kind::number:
    case Kind::uminus:
    case Kind::sum:
        return true;
    case Kind::binop: {
        nb::object op = node::opt(n, "op");
        return PyUnicode_Check(op.ptr()) && is_arithmetic_op(utf8(op));
    }
    case Kind::name:
    case Kind::indexed_name: {
        const bool element = node::kind(n) == Kind::indexed_name;
        nb::object name = element ? node::opt(n, "name") : node::opt(n, "value");
        if (!PyUnicode_Check(name.ptr()) || (!element && in_scope(name, current_iterators)))
            return false;
        if (declared_as(g, name, kDecisionKinds))
            return true;
        // Data of numbers: a parameter given in the data whose values are
        // not all text.
        nb::object data = g.data();
        return parameter_read(g, n, current_iterators).is_valid() && is_mapping(data) &&
               node::contains(data, name) && !record_of(memo.text_values, name);
    }
    default:
        return false;
    }
}

} // namespace

void refuse_odd_number_in_run(const Gen& g, nb::handle side, bool alone,
                              nb::handle current_iterators) {
    Kind k = Kind::other;
    nb::object n = without_parentheses(side, k);
    refuse_odd_number_of_kind(g, n, k, alone, current_iterators);
}

void refuse_odd_number_of_kind(const Gen& g, nb::handle side, Kind k, bool alone,
                               nb::handle current_iterators) {
    if (k == Kind::parenthesized_expression)
        return refuse_odd_number_in_run(g, side, alone, current_iterators);
    if (k != Kind::name && k != Kind::indexed_name && k != Kind::field_access &&
        k != Kind::conditional)
        return;
    Run* memo = run_of(g);
    if (!memo || !memo->odd_data || !PyDict_Check(side.ptr()))
        return;
    nb::handle n = side;
    if (k == Kind::conditional) {
        refuse_odd_number_in_run(g, node::opt(n, "then"), alone, current_iterators);
        refuse_odd_number_in_run(g, node::opt(n, "else"), alone, current_iterators);
        return;
    }
    if (k == Kind::field_access) {
        nb::object field = text_field_read(g, *memo, n, current_iterators);
        if (!field.is_valid())
            return;
        nb::handle found = PyTuple_GET_ITEM(field.ptr(), 2);
        raise_semantic("Set '" + str_of(PyTuple_GET_ITEM(field.ptr(), 0)) + "' element " +
                       repr_of(PyTuple_GET_ITEM(found.ptr(), 0)) + " holds the text " +
                       repr_of(PyTuple_GET_ITEM(found.ptr(), 1)) + " in field '" +
                       str_of(PyTuple_GET_ITEM(field.ptr(), 1)) +
                       "', where the model computes with a number.");
    }
    if (k != Kind::name && k != Kind::indexed_name)
        return;
    // The records first: most names have none.
    nb::object read = k == Kind::name ? node::opt(n, "value") : node::opt(n, "name");
    if (!PyUnicode_Check(read.ptr()))
        return;
    PyObject* text = record_of(memo->text_values, read);
    PyObject* infinite = alone ? nullptr : record_of(memo->infinite_values, read);
    PyObject* found = text ? text : infinite;
    if (!found || !parameter_read(g, n, current_iterators).is_valid())
        return;
    nb::object held = nb::borrow(found);
    nb::handle key = PyTuple_GET_ITEM(found, 0);
    nb::handle value = PyTuple_GET_ITEM(found, 1);
    std::string what = "Parameter '" + str_of(read) + "' value" +
                       (key.is_none() ? std::string() : " for index " + repr_of(key));
    if (text)
        raise_semantic(what + " is the text " + repr_of(value) +
                       ", where the model computes with a number.");
    raise_semantic(what + " is " + repr_of(value) +
                   ", which the model computes with; an infinite value may only be a bound (a "
                   "whole side of a comparison, a variable's bound).");
}

void refuse_odd_comparison_in_run(const Gen& g, nb::handle left, nb::handle right,
                                  nb::handle current_iterators) {
    Run* memo = run_of(g);
    if (!memo || !memo->odd_data)
        return;
    // Only a side that reads text asks whether the other is a number.
    auto reads_text = [&](nb::handle side) {
        Kind k = Kind::other;
        nb::object n = without_parentheses(side, k);
        if (k == Kind::field_access)
            return text_field_read(g, *memo, n, current_iterators).is_valid();
        if (k != Kind::name && k != Kind::indexed_name)
            return false;
        nb::object read = k == Kind::name ? node::opt(n, "value") : node::opt(n, "name");
        return PyUnicode_Check(read.ptr()) && record_of(memo->text_values, read) != nullptr &&
               parameter_read(g, n, current_iterators).is_valid();
    };
    if (reads_text(left) && certainly_number(g, *memo, right, current_iterators))
        refuse_odd_number_in_run(g, left, true, current_iterators);
    if (reads_text(right) && certainly_number(g, *memo, left, current_iterators))
        refuse_odd_number_in_run(g, right, true, current_iterators);
}

void refuse_odd_truth_in_run(const Gen& g, nb::handle truth, nb::handle current_iterators) {
    RecursionGuard guard(" in expression translation");
    Kind k = Kind::other;
    nb::object n = without_parentheses(truth, k);
    if (k == Kind::and_ || k == Kind::or_) {
        refuse_odd_truth_in_run(g, node::opt(n, "left"), current_iterators);
        refuse_odd_truth_in_run(g, node::opt(n, "right"), current_iterators);
    } else if (k == Kind::not_) {
        refuse_odd_truth_in_run(g, node::opt(n, "value"), current_iterators);
    } else if (node::is_comparison(n, true)) {
        refuse_odd_comparison_in_run(g, node::opt(n, "left"), node::opt(n, "right"),
                                     current_iterators);
    }
}

void refuse_decision_variable_in_range(const Gen& g, nb::handle start, nb::handle end,
                                       nb::handle current_iterators) {
    // Nearly every bound is a number, which holds nothing to look for: it
    // is told by its kind alone, so that a loop header pays next to nothing.
    if (node_kind(start) != Kind::number)
        refuse_decision_variable(g, start, current_iterators, "The start of a loop range");
    if (node_kind(end) != Kind::number)
        refuse_decision_variable(g, end, current_iterators, "The end of a loop range");
}

} // namespace expr

} // namespace zemlo::mip
