// Sums: `_expr_sum` writes a plain sum as one gp.quicksum over a generator
// expression, and a sum of comparisons as a list of 0/1 auxiliaries (one
// per term, tied to its comparison by the reification rows) that the
// program fills before the statement using it, then sums.
#include "loops/frames.hpp"

#include "core/expr_text.hpp"
#include "core/containers.hpp"
#include "core/program_text.hpp"
#include "loops/header.hpp"
#include "loops/loop_scope.hpp"
#include "loops/state.hpp"
#include "core/identifiers.hpp"
#include "core/checked_operators.hpp"
#include "core/program_limits.hpp"
#include "expressions/expressions.hpp"

#include <optional>

namespace zemlo::mip {
namespace agg {

using namespace loops;

namespace {

// Debug records of sums. Their texts hold whole nodes (str of a deep node is
// costly), so they are made only when the logger takes debug records (asked
// at each sum: the logger keeps that answer itself).
bool debug_enabled() {
    // logger.isEnabledFor(10) as the interpreter calls a method: no bound
    // method is made for it.
    nb::object logger = module_global("logger");
    PyObject* args[] = {logger.ptr(), PyLong_FromLong(10)}; // (a small int: never freed)
    nb::object enabled = nb::steal(PyObject_VectorcallMethod(
        fixed_key<"isEnabledFor">().ptr(), args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!enabled.is_valid())
        raise_current();
    return truthy(enabled);
}

void log_debug(const std::string& text) {
    module_global("logger").attr("debug")(make_str(text));
}

nb::object node_id(nb::handle node) {
    nb::object id = nb::steal(PyLong_FromVoidPtr(node.ptr()));
    if (!id.is_valid())
        raise_current();
    return id;
}

void set_item(nb::handle mapping, nb::handle key, nb::handle value) {
    if (PyObject_SetItem(mapping.ptr(), key.ptr(), value.ptr()) != 0)
        raise_current();
}

// The record's scope variables as a tuple (empty for an unscoped record).
nb::object recorded_scope(nb::handle record) {
    nb::object vars = get(record, "scope_vars");
    if (!truthy(vars))
        return nb::tuple();
    return as_tuple(vars);
}

bool all_in_scope(nb::handle names, nb::handle current_iterators) {
    for (nb::handle name : names)
        if (!node::contains(current_iterators, name))
            return false;
    return true;
}

// "gp.quicksum(" + the list text of the record where the sum stands + ")".
std::string quicksum_of(const Gen& g, nb::handle record, nb::handle current_iterators) {
    nb::object pair = call::_comparison_sum_accessors(g, record, current_iterators);
    return "gp.quicksum(" + str_of(item(pair, nb::int_(0))) + ")";
}

// ------------------------------------------------------------- ranges --

// The domain of one sum iterator: its text, and the str that the ranges
// hold for it where one was handed back (a range written here gets its str
// only when a reader needs one).
struct RangeText {
    std::string text;
    nb::object str;
};

RangeText range_text_of(nb::object str) {
    std::string text = str_of(str);
    return {std::move(text), std::move(str)};
}

RangeText range_text_of(std::string text) {
    return {std::move(text), nb::object()};
}

// Appends the text of one bound of a range start..end, as the walk writes
// it. A plain dict is read for its kind once; where it is a number node of
// a plain int or float and the walk goes to the class's own writer for it,
// the number is written here and true returned: the bound reads no
// decision variable, and writing it ran no other code.
bool append_bound(const Gen& g, std::string& text, nb::handle bound, nb::handle scope) {
    if (!PyDict_CheckExact(bound.ptr())) {
        expr::append_expression(g, text, bound, scope, Py_True);
        return false;
    }
    nb::object kind = node::req(bound, fixed_key<"type">());
    if (node::kind_of(kind) != Kind::number || !PyUnicode_CheckExact(kind.ptr()) ||
        !expr::walks_to_builtin(g, Method::_expr_number)) {
        nb::object read = expr::loop_bound(g, bound, scope);
        if (read.is(bound))
            expr::append_expression_of_kind(g, text, bound, kind, scope, Py_True);
        else
            expr::append_expression(g, text, read, scope, Py_True);
        return false;
    }
    RecursionGuard guard(" in expression translation"); // (as the walk's own)
    nb::object value = node::req(bound, "value");
    const bool plain = PyFloat_CheckExact(value.ptr()) || PyLong_CheckExact(value.ptr());
    expr::append_number(text, value);
    return plain;
}

RangeText sum_range_text(const Gen& g, nb::handle rng, nb::handle scope) {
    nb::object kind = node::req_kind(rng, "a range node");
    const Kind k = node::kind_of(kind);

    if (k == Kind::range_specifier) {
        // The bounds are written straight after each other into the text.
        std::string text = "range(";
        nb::object start_node = node::req(rng, "start");
        const bool start_number = append_bound(g, text, start_node, scope);
        text += ", ";
        nb::object end_node = node::req(rng, "end");
        const bool end_number = append_bound(g, text, end_node, scope);
        // (Two plain numbers read no decision variable, and nothing ran
        // since their kinds were read.)
        if (!start_number || !end_number)
            expr::refuse_decision_variable_in_range(g, start_node, end_node, scope);
        text += " + 1)";
        return range_text_of(std::move(text));
    }

    if (k == Kind::named_range) {
        nb::object name = node::req(rng, "name");
        try {
            return range_text_of(
                call::_emit_range_from_declaration(g, name, scope, nb::bool_(true)));
        } catch (nb::python_error& e) {
            if (!e.matches(module_global("SemanticError")))
                throw;
            nb::object set_name = call::_emit_set_name_if_declared(g, name);
            if (truthy(set_name))
                return range_text_of(std::move(set_name));
            raise_no_range_or_set(g, name, e.value());
        }
    }

    if (k == Kind::indexed_set)
        return range_text_of(indexed_set_range(g, rng, scope));

    if (k == Kind::named_set || k == Kind::named_set_dimension) {
        nb::object name = node::req(rng, "name");
        nb::object set_name = call::_emit_set_name_if_declared(g, name);
        if (truthy(set_name))
            return range_text_of(std::move(set_name));
        raise_no_set(g, name);
    }

    raise_unsupported_range(kind, "sum");
}

// ----------------------------------------------------- reuse and keys --

// True when translating `node` could write hoisted lines: it holds a sum
// (a sum of comparisons expands), a logical expression or a comparison used
// as a number (an operand of arithmetic, a branch of a conditional: they
// are reified). Such a side is never translated a second
// time just to build a reuse key.
bool may_hoist(nb::handle node) {
    RecursionGuard guard(" in the terms of a sum");
    nb::object children;
    if (is_mapping(node)) {
        const Kind kind = node::kind(node);
        // A logical expression over decision variables is reified where it
        // is translated outside symbolic mode (inside parentheses, say).
        if (kind == Kind::sum || kind == Kind::and_ || kind == Kind::or_ || kind == Kind::not_)
            return true;
        auto comparison_at = [&](Key key) {
            nb::object operand = node::unwrap(node::opt(node, key));
            return node::is_any(operand, {Kind::binop, Kind::constraint}) &&
                   (node::is_comparison_op(node::opt(operand, "op")) ||
                    str_equals(node::opt(operand, "op"), "!="));
        };
        if (kind == Kind::binop || kind == Kind::constraint) {
            nb::object op = node::opt(node, "op");
            if (is_str(op) && is_arithmetic_op(utf8(op)))
                for (Key side : {Key("left"), Key("right")})
                    if (comparison_at(side))
                        return true;
        }
        // A comparison as a branch of a conditional.
        if (kind == Kind::conditional && (comparison_at("then") || comparison_at("else")))
            return true;
        children = nb::steal(PyMapping_Values(node.ptr()));
    } else if (PyList_Check(node.ptr()) || PyTuple_Check(node.ptr())) {
        children = as_tuple(node);
    } else {
        return false;
    }
    if (!children.is_valid())
        raise_current();
    for (nb::handle child : children)
        if (may_hoist(child))
            return true;
    return false;
}

// Where the lines of a sum of comparisons stand: the written loop body and
// the loop over the scope variables (with its domains and filters). A list
// is reused only where both are the same, so that its lines have run for
// every combination that the using statement reads.
struct Placement {
    ScopeLoop loop;
    std::string context;
};

Placement placement(const Gen& g, nb::handle scope_vars, nb::handle scope_ranges) {
    Placement p;
    p.loop = scope_loop(g, scope_vars, scope_ranges);
    p.context = "body " + body_token(loop_frames(g)) + " | scope " + p.loop.describe();
    return p;
}

// The structural key of a sum of comparisons, or nothing when the sum
// cannot be keyed safely (a side or filter that cannot be translated, or
// whose translation would write lines).
std::optional<std::string> struct_key(const Gen& g, nb::handle node, nb::handle loop_vars,
                                      nb::handle loop_ranges, nb::handle index_constraint,
                                      nb::handle new_iterators, const std::string& context) {
    if (!node::is(node, Kind::sum))
        return std::nullopt;
    nb::object body = node::unwrap(node::opt(node, "expression"));
    if (!node::is_any(body, {Kind::binop, Kind::constraint}))
        return std::nullopt;
    nb::object op = node::opt(body, "op");
    if (!node::is_comparison_op(op, true))
        return std::nullopt;

    std::string left, right, cond = "None";
    try {
        nb::object left_node = node::req(body, "left");
        nb::object right_node = node::req(body, "right");
        if (may_hoist(left_node) || may_hoist(right_node))
            return std::nullopt;
        left = call::_traverse_expression(g, left_node, new_iterators, nb::bool_(true));
        right = call::_traverse_expression(g, right_node, new_iterators, nb::bool_(true));
        if (!index_constraint.is_none()) {
            if (may_hoist(index_constraint))
                return std::nullopt;
            cond = call::_traverse_expression(g, index_constraint, new_iterators, nb::bool_(true));
        }
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return std::nullopt;
    }
    std::string key = "cmp_sum|";
    key += str_of(as_tuple(loop_vars));
    key += "|" + std::string(utf8(op)) + "|" + left + "|" + right + "|" + cond;
    key += "|" + str_of(as_tuple(loop_ranges));
    key += "|" + context;
    return key;
}

// The record of this very node, when it was expanded where the sum stands
// now; nothing otherwise.
std::optional<std::string> reuse_by_identity(const Gen& g, nb::handle node, nb::handle iterators,
                                             nb::handle current_iterators) {
    if (!g.has(Slot::_comparison_sum_meta))
        return std::nullopt;
    nb::object meta_map = g.get(Slot::_comparison_sum_meta);
    nb::object id = node_id(node);
    if (!node::contains(meta_map, id))
        return std::nullopt;
    nb::object record = item(meta_map, id);
    if (!truthy(node::opt(record, "list_name")))
        return std::nullopt;
    nb::object recorded = recorded_scope(record);
    if (PyTuple_GET_SIZE(recorded.ptr()) != 0 && !all_in_scope(recorded, current_iterators))
        return std::nullopt;

    // A node expanded by this generator carries its placement: one that
    // stands elsewhere now (another loop body, another enclosing sum) is
    // expanded again.
    nb::object places = g.get_or(Slot::_comparison_sum_places, nb::none());
    if (!places.is_none() && node::contains(places, id)) {
        nb::object place = item(places, id);
        nb::list names;
        for (nb::handle entry : iterators)
            names.append(node::req(nb::borrow(entry), "iterator"));
        auto [scope_vars, scope_ranges] =
            unpack_pair(call::_active_scope_iterators(g, current_iterators, names));
        Placement here = placement(g, scope_vars, scope_ranges);
        if (!str_equals(item(place, nb::int_(1)), here.context))
            return std::nullopt;
    }
    return quicksum_of(g, record, current_iterators);
}

// --------------------------------------------------------------- paths --

struct SumParts {
    nb::handle node;
    nb::handle index_constraint;
    nb::handle inner;
    nb::handle current_iterators;
    nb::list loop_vars;
    std::vector<std::string> var_names;
    // The ranges of the variables (texts, and strs where made), as the
    // sum adds them to the ranges in force.
    loops::AddedRanges ranges;
    nb::object new_iterators;
    nb::object scope_vars;
    nb::object scope_ranges;
    bool debug = false;
};

// The sum's ranges as a list of strs (each made from its text where none
// was made yet, and kept).
nb::list loop_ranges(const SumParts& s) {
    nb::list ranges;
    for (size_t k = 0; k < s.ranges.texts.size(); ++k)
        ranges.append(nb::handle(s.ranges.str(k)));
    return ranges;
}

// A sum written as one generator expression, appended to `out`. Over
// decision variables it is gp.quicksum(...); a sum whose terms hold none is
// a plain number of the program, written with the built-in sum(...), so
// that it may stand where only a number will do (a range end, a condition,
// a bound, math.sqrt). `counts`: the terms are data comparisons, each
// counted as 1 where it holds.
void plain_sum(const Gen& g, std::string& out, const SumParts& s, bool data_only, bool counts) {
    // "sum(body  if cond)" would not compile: a filter needs a loop.
    if (s.var_names.empty() && !s.index_constraint.is_none())
        raise_value_error("A sum with a filter needs at least one iterator.");
    // The body and the filter are written inside the sum's parentheses.
    InlineSum inline_sum(g);
    // The sum's frame is put in force, and the frames before it are what
    // the attribute is put back to.
    FramesScope frames(g, FrameKind::sum, s.loop_vars, nb::none());
    std::optional<std::string> cond;
    if (!s.index_constraint.is_none()) {
        // The filter is known before the body, so that auxiliaries made
        // inside the body walk only the filtered terms.
        cond = call::_traverse_expression(g, s.index_constraint, s.new_iterators);
        frames.retell(make_str(*cond));
    }
    // The terms are written straight into the text of the whole expression.
    const size_t start = out.size();
    out += data_only ? "sum(" : "gp.quicksum(";
    const size_t body_at = out.size();
    if (counts) {
        // The comparison (a binop or a constraint node) read side by side,
        // as the terms of a sum of comparisons are.
        nb::object body = node::unwrap(s.inner);
        std::string op = checked_operator(node::req(body, "op"));
        std::string left = call::_traverse_expression(g, node::req(body, "left"), s.new_iterators);
        std::string right =
            call::_traverse_expression(g, node::req(body, "right"), s.new_iterators);
        out += zemlo::concat({"(1 if (", left, " ", op, " ", right, ") else 0)"});
    } else {
        expr::append_expression(g, out, s.inner, s.new_iterators);
    }
    if (s.debug)
        log_debug("[GurobiCodeGen] SUM inner_expr_str: " + out.substr(body_at));
    out += ' ';
    append_clauses(out, written_loop_variables(g, s.loop_vars), s.ranges.texts);
    if (cond) {
        if (s.debug)
            log_debug("[GurobiCodeGen] SUM cond_str: " + *cond);
        out += " if ";
        out += *cond;
    }
    if (s.debug)
        log_debug("[GurobiCodeGen] SUM generated quicksum: " + out.substr(start) + ")");
    out += ')';
}

// A mapping of records of the generator (`slot`), made empty where the
// generator has none (or None).
nb::object records(const Gen& g, Slot slot) {
    nb::object map = g.get_or(slot, nb::none());
    if (map.is_none()) {
        map = nb::dict();
        g.set(slot, map);
    }
    return map;
}

std::string comparison_sum(const Gen& g, const SumParts& s, nb::handle body) {
    // The sides and the filter are written on the lines of the auxiliaries.
    OwnLines own_lines(g);
    Placement place = placement(g, s.scope_vars, s.scope_ranges);
    std::optional<std::string> key = struct_key(g, s.node, s.loop_vars, loop_ranges(s),
                                                s.index_constraint, s.new_iterators, place.context);
    nb::object scope_tuple = as_tuple(s.scope_vars);

    if (key && g.has(Slot::_comparison_sum_key_map)) {
        nb::object key_map = g.get(Slot::_comparison_sum_key_map);
        nb::object key_obj = make_str(*key);
        if (node::contains(key_map, key_obj)) {
            nb::object record = item(key_map, key_obj);
            nb::object recorded = recorded_scope(record);
            if (py_equals(recorded, scope_tuple) && (PyTuple_GET_SIZE(recorded.ptr()) == 0 ||
                                                     all_in_scope(recorded, s.current_iterators)))
                return quicksum_of(g, record, s.current_iterators);
        }
    }

    if (s.var_names.empty())
        raise_value_error("A sum of comparisons needs at least one iterator.");

    const std::string n = str_of(g.next(Slot::_sum_cmp_counter));
    const std::string list_name = "_cmp_sum_list_" + n;
    const std::string len_name = list_name + "_len";

    nb::object meta_map = g.get_or(Slot::_comparison_sum_meta, nb::none());
    if (meta_map.is_none())
        meta_map = nb::dict();
    g.set(Slot::_comparison_sum_meta, meta_map);
    nb::dict record;
    record["list_name"] = make_str(list_name);
    record["len_var"] = nb::none();
    record["len_name"] = nb::none();
    record["scope_vars"] = scope_tuple;
    nb::object id = node_id(s.node);
    set_item(meta_map, id, record);
    // The node is kept with its placement, which also keeps its identity
    // from being taken by another object while the record exists.
    set_item(records(g, Slot::_comparison_sum_places), id,
             nb::make_tuple(s.node, make_str(place.context)));
    if (key)
        set_item(records(g, Slot::_comparison_sum_key_map), make_str(*key), record);

    FramesScope frames(g);
    {
        {
            const bool scoped = !place.loop.empty();
            std::string target = list_name;
            std::string key_text;
            Blocks scope_blocks(g);
            if (scoped) {
                g.emit(list_name + " = {}  # scoped auxiliaries for sum of comparisons");
                g.emit(len_name + " = {}");
                record["len_name"] = make_str(len_name);
                open_loop(g, scope_blocks, place.loop.vars, place.loop.ranges, place.loop.filters);
                push_written_loop(g, s.scope_vars);
                nb::dict own;
                for (nb::handle v : scope_tuple)
                    own[v] = v;
                key_text = call::_format_scope_key_expr(g, scope_tuple, own);
                target = list_name + "[" + key_text + "]";
                g.emit(target + " = []");
            } else {
                g.emit(list_name + " = []  # auxiliaries for sum of comparisons");
            }

            Blocks term_blocks(g);
            open_loop(g, term_blocks, written_loop_variables(g, s.loop_vars), s.ranges.texts);
            push_written_loop(g, s.loop_vars);
            if (!s.index_constraint.is_none())
                term_blocks.open(
                    "if " + call::_traverse_expression(g, s.index_constraint, s.new_iterators) +
                    ":");

            nb::object left_node = node::req(body, "left");
            nb::object right_node = node::req(body, "right");
            expr::refuse_text_node_beside_decision_variable(g, left_node, right_node,
                                                            node::req(body, "op"), s.new_iterators);
            nb::object op = node::req(body, "op");
            // A side that is itself a truth value counts as its binary.
            std::string left = expr::as_number(g, left_node, s.new_iterators);
            std::string right = expr::as_number(g, right_node, s.new_iterators);
            const std::string aux = "cmp_aux_" + n + "_" + joined(s.var_names, "_");
            // The operator's own text, never its str(): a str() of its own
            // could end the comment and write a statement.
            g.emit(aux + " = model.addVar(vtype=GRB.BINARY, name=" + aux_name_arg(g, aux) +
                   ")  # reified (" + left + " " + checked_operator(op) + " " + right + ")");
            emit_lines(g, call::_emit_reify_comparison(g, left_node, right_node, make_str(left),
                                                       make_str(right), op, make_str(aux)));
            g.emit(target + ".append(" + aux + ")");
            term_blocks.close();

            if (scoped) {
                g.emit(len_name + "[" + key_text + "] = len(" + target +
                       ")  # cardinality of comparison terms");
                scope_blocks.close();
            } else {
                g.emit(len_name + " = len(" + list_name + ")  # cardinality of comparison terms");
                record["len_var"] = make_str(len_name);
            }
        }
    }

    return quicksum_of(g, record, s.current_iterators);
}

void sum_text(const Gen& g, std::string& out, nb::handle expr_node, nb::handle current_iterators) {
    RecursionGuard guard(" in a sum");
    nb::object iterators = node::req(expr_node, "iterators");
    nb::object index_constraint = node::opt(expr_node, "index_constraint");
    nb::object inner = node::req(expr_node, "expression");

    if (auto reused = reuse_by_identity(g, expr_node, iterators, current_iterators)) {
        out += *reused;
        return;
    }

    const bool debug = debug_enabled();
    if (debug)
        log_debug("[GurobiCodeGen] SUM: iterators=" + str_of(iterators) + ", index_constraint=" +
                  str_of(index_constraint) + ", inner_expression=" + str_of(inner));

    SumParts s;
    s.node = expr_node;
    s.index_constraint = index_constraint;
    s.inner = inner;
    s.current_iterators = current_iterators;

    // Each domain sees the variables of the iterators before it.
    nb::object temp = dict_copy(current_iterators);
    // Each variable is new: not repeated in the header, not an enclosing
    // loop's.
    s.var_names = read_iterators(
        iterators, current_iterators,
        [&](nb::handle entry) {
            if (debug)
                log_debug("[GurobiCodeGen] SUM iterator: " + str_of(entry));
        },
        [&](nb::handle var, nb::handle rng, const node::Names&) {
            RangeText range;
            {
                // (Not counted as inside this sum: the domain may go to a
                // loop header of its own.)
                OwnLines own_lines(g);
                range = sum_range_text(g, rng, temp);
            }
            s.ranges.strs.push_back(std::move(range.str));
            s.loop_vars.append(var);
            s.ranges.texts.push_back(std::move(range.text));
            set_item(temp, var, var);
        });
    // The domains' scope is handed on as the body's when nothing else holds
    // it (a copy is made otherwise, which no code that kept it can change).
    s.new_iterators =
        Py_REFCNT(temp.ptr()) == 1 && PyDict_CheckExact(temp.ptr()) ? temp : dict_copy(temp);
    if (debug)
        log_debug("[GurobiCodeGen] SUM loop_vars=" + str_of(s.loop_vars) +
                  ", loop_ranges=" + str_of(loop_ranges(s)));
    s.debug = debug;

    // The terms without their parentheses, and whether they are a
    // comparison: a plain dict's kind is read once for both.
    nb::object body;
    bool comparison = false;
    if (PyDict_CheckExact(inner.ptr())) {
        const Kind k = node::kind(inner);
        if (k != Kind::parenthesized_expression) {
            body = nb::borrow(inner);
            comparison = (k == Kind::binop || k == Kind::constraint) &&
                         node::is_comparison_op(get(inner, "op"), true);
        }
    }
    // The enclosing sum variables that key an auxiliary are used only by a
    // sum of comparisons. They are asked for (by name) wherever the method
    // is replaced, the loop state is read through attribute access, or the
    // terms may be a comparison; otherwise the class's own answer, which
    // only reads that state, is left unasked.
    if (!body.is_valid() || comparison || !builtin_in_force(g, Method::_active_scope_iterators) ||
        !loops::state_read_plainly(g))
        std::tie(s.scope_vars, s.scope_ranges) =
            unpack_pair(call::_active_scope_iterators(g, current_iterators, s.loop_vars));

    // The sum's own variables are enclosing loops for what its body holds;
    // the ranges before are put back as a dict of their own, which no code
    // that kept the attribute's dict can change.
    s.ranges.vars = s.loop_vars;
    loops::RangesScope ranges(g, s.ranges);
    // The terms are added up: they are numbers.
    expr::refuse_odd_number(g, inner, false, s.new_iterators);
    // The filter picks the terms before the model is solved.
    if (!index_constraint.is_none())
        expr::refuse_decision_variable_in_filter(g, index_constraint, s.new_iterators);
    if (!body.is_valid()) {
        body = node::unwrap(inner);
        comparison = node::is_comparison(body, true);
    }
    // Whether the terms hold a decision variable is looked for only as deep
    // as a program could nest: a sum with terms deeper than that is refused
    // at the nesting limit while it is translated, and what lies below the
    // limit is never read.
    constexpr int kLevels = 2 * kMaxBracketDepth;
    const bool data_only =
        !expr::depends_near(g, inner, kLevels) &&
        (index_constraint.is_none() || !expr::depends_near(g, index_constraint, kLevels));
    // A count of comparisons ("!=" included) over decision variables takes
    // one binary per term; over data it is a plain count.
    if (comparison && !data_only) {
        out += comparison_sum(g, s, body);
        return;
    }
    plain_sum(g, out, s, data_only, comparison);
}

} // namespace

} // namespace agg

void put::_expr_sum(const Gen& g, std::string& out, nb::handle expr_node,
                    nb::handle current_iterators, nb::handle) {
    agg::sum_text(g, out, expr_node, current_iterators);
}

// The accessors that read an expanded sum of comparisons back at the place
// where it is used.
nb::object impl::_comparison_sum_accessors(const Gen& g, nb::handle meta,
                                           nb::handle current_iterators) {
    nb::object list_name = node::req(meta, "list_name");
    nb::object vars = agg::recorded_scope(meta);
    if (PyTuple_GET_SIZE(vars.ptr()) == 0)
        return nb::make_tuple(list_name, get(meta, "len_var"));
    std::string key = call::_format_scope_key_expr(g, vars, current_iterators);
    nb::object list_expr = make_str(str_of(list_name) + "[" + key + "]");
    nb::object len_name = get(meta, "len_name");
    nb::object len_expr = nb::none();
    if (truthy(len_name))
        len_expr = make_str(str_of(len_name) + "[" + key + "]");
    return nb::make_tuple(list_expr, len_expr);
}

std::string impl::_comparison_expr_accessor(const Gen& g, nb::handle meta,
                                            nb::handle current_iterators) {
    nb::object name = node::req(meta, "name");
    nb::object vars = agg::recorded_scope(meta);
    if (PyTuple_GET_SIZE(vars.ptr()) == 0)
        return str_of(name);
    std::string key = call::_format_scope_key_expr(g, vars, current_iterators);
    return str_of(name) + "[" + key + "]";
}

} // namespace zemlo::mip
