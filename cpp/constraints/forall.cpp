// Forall blocks: the loop written into the generated program for a
// `forall_constraint` node, its loop domains, its optional filter line and
// its body, with the loop state kept on the generator while the body is
// written. The header and the reading of the iterators are the loops
// module's.
#include "core/containers.hpp"
#include "core/model_reading.hpp"
#include "core/identifiers.hpp"
#include "core/where.hpp"
#include "expressions/expressions.hpp"
#include "loops/frames.hpp"
#include "loops/header.hpp"
#include "loops/loop_scope.hpp"

#include <optional>
#include "loops/state.hpp"

namespace zemlo::mip {

namespace {

nb::object semantic_error_class() {
    return module_global("SemanticError");
}

// ------------------------------------------------------ declared domains --

// range(start, end + 1): both bounds included.
std::string range_text(std::string_view start_text, std::string_view end_text) {
    return concat({"range(", start_text, ", ", end_text, " + 1)"});
}

} // namespace

std::string impl::_emit_range_from_declaration(const Gen& g, nb::handle name,
                                               nb::handle current_iterators, nb::handle symbolic) {
    nb::object decl = find_declaration(g, name, {Kind::range_declaration_inline});
    if (decl.is_none()) {
        // A range that only the data gives: its bounds are known integers.
        if (std::optional<DataRange> given = data_only_range(g, name))
            return range_text(str_of(given->start), str_of(given->end));
        raise_semantic("Range '" + str_of(name) + "' not found in declarations.");
    }
    std::string start_text =
        call::_traverse_expression(g, node::req(decl, "start"), current_iterators, symbolic);
    std::string end_text =
        call::_traverse_expression(g, node::req(decl, "end"), current_iterators, symbolic);
    return range_text(start_text, end_text);
}

nb::object impl::_emit_set_name_if_declared(const Gen& g, nb::handle name) {
    nb::object decl = find_declaration(g, name, kSetKinds);
    if (decl.is_none())
        return nb::none();
    // The set is iterated under its identifier in the program, given as a
    // plain str: a str subclass's own str() is never what reaches the
    // program.
    return make_str(program_name(name));
}

namespace {

// ------------------------------------------------------------ loop domains --

} // namespace
std::string impl::_forall_range_expr(const Gen& g, nb::handle rng, nb::handle current_iterators) {
    nb::object kind = node::req_kind(rng, "a range node");
    const Kind k = node::kind_of(kind);

    if (k == Kind::range_specifier) {
        nb::object start = expr::loop_bound(g, node::req(rng, "start"), current_iterators);
        std::string start_text =
            call::_traverse_expression(g, start, current_iterators, nb::bool_(true));
        nb::object end = expr::loop_bound(g, node::req(rng, "end"), current_iterators);
        std::string end_text =
            call::_traverse_expression(g, end, current_iterators, nb::bool_(true));
        expr::refuse_decision_variable_in_range(g, start, end, current_iterators);
        return range_text(start_text, end_text);
    }

    if (k == Kind::indexed_set)
        return indexed_set_range(g, rng, current_iterators);

    if (k == Kind::named_range) {
        nb::object name = node::req(rng, "name");
        try {
            return call::_emit_range_from_declaration(g, name, current_iterators, nb::bool_(true));
        } catch (nb::python_error& e) {
            if (!e.matches(semantic_error_class()))
                throw;
            nb::object set_name = call::_emit_set_name_if_declared(g, name);
            if (!set_name.is_none())
                return checked_name(set_name);
            raise_no_range_or_set(g, name, e.value());
        }
    }

    if (k == Kind::named_set || k == Kind::named_set_dimension) {
        nb::object name = node::req(rng, "name");
        nb::object set_name = call::_emit_set_name_if_declared(g, name);
        if (!set_name.is_none())
            return checked_name(set_name);
        raise_no_set(g, name);
    }

    raise_unsupported_range(kind, "forall");
}

namespace {

// -------------------------------------------------------------------- body --

// Write one body constraint inside its label scope: a `label_template` on
// it replaces the label in force while it is written.
void write_in_label_scope(const Gen& g, nb::handle child, const std::string& prefix,
                          nb::handle new_iterators) {
    SlotScope label(g, Slot::_active_label_name_expr, g.get(Slot::_active_label_name_expr));
    if (is_mapping(child) && node::has(child, "label_template")) {
        nb::object tmpl = node::req(child, "label_template");
        if (is_mapping(tmpl)) {
            // Its name is written as the start of the rows' names.
            nb::object name = node::opt(tmpl, "name", nb::str("ct"));
            if (!PyUnicode_Check(name.ptr())) [[unlikely]]
                raise_type_error("Constraint " + prefix + " has " + describe_value(name) +
                                 " as the name of its label template, where a str is expected.");
            // The template's iterator names are written as code, read when
            // the program runs by the rows below this constraint: each must
            // be a variable of a loop that encloses it or of a loop inside
            // it (a nested forall's). An entry that is no str is left to the
            // join of _compute_label_expr, which refuses it with its
            // TypeError.
            nb::object names = node::opt(tmpl, "iterators");
            if (truthy(names)) {
                std::unordered_set<std::string> inner;
                gather_loop_variables(child, inner);
                for (nb::handle name : names)
                    if (is_str(name)) {
                        model_name(name);
                        if (!inner.count(std::string(utf8(name))))
                            refuse_unknown_name(g, name, new_iterators);
                    }
            }
        }
        g.set(Slot::_active_label_name_expr, make_str(call::_compute_label_expr(g, tmpl)));
    }
    call::_generate_single_constraint(g, child, make_str(prefix), new_iterators);
}

} // namespace
void impl::_emit_forall_inner_constraints(const Gen& g, nb::handle constraint_node,
                                          nb::handle constr_name_prefix, nb::handle loop_vars,
                                          nb::handle new_iterators) {
    nb::object joined = nb::str("_").attr("join")(loop_vars);
    std::string base = str_of(constr_name_prefix) + "_" + str_of(joined);

    if (node::has(constraint_node, "constraint")) {
        nb::object body = node::req(constraint_node, "constraint");
        within(
            g, Where::Kind::Body,
            [&](Where&) { write_in_label_scope(g, body, base, new_iterators); }, body);
        return;
    }
    if (node::has(constraint_node, "constraints")) {
        nb::object body = node::req(constraint_node, "constraints");
        Py_ssize_t position = 0;
        within(g, Where::Kind::Body, [&](Where& here) {
            for (nb::handle element : body) {
                here.at(position, element);
                write_in_label_scope(g, element, base + "_" + std::to_string(position),
                                     new_iterators);
                ++position;
            }
        });
        // An empty body list still needs a statement under the loop.
        if (position == 0)
            g.emit("pass");
        return;
    }
    raise_value_error("Forall constraint node missing 'constraint' or 'constraints' key.");
}

namespace {

// ------------------------------------------------------------------- block --

} // namespace
void impl::_constraint_forall_constraint(const Gen& g, nb::handle constraint_node,
                                         nb::handle constr_name_prefix,
                                         nb::handle current_iterators) {
    // Forall blocks nest through the constraint writer.
    RecursionGuard guard(" in a forall block");
    nb::object iterators = node::req(constraint_node, "iterators");
    nb::object index_constraint = node::opt(constraint_node, "index_constraint");

    nb::object pair;
    std::string header;
    if (builtin_in_force(g, Method::_extract_forall_loops)) {
        // The iterators are read once: the header is made from the texts
        // just checked, unless a header method of its own is in force.
        loops::ForallLoops found = loops::forall_loops(g, iterators, current_iterators);
        pair = nb::make_tuple(found.vars, found.ranges);
        header = builtin_in_force(g, Method::_construct_loop_header)
                     ? loops::forall_header(g, found.names, found.texts)
                     : call::_construct_loop_header(g, found.vars, found.ranges);
    } else {
        nb::object given = call::_extract_forall_loops(g, iterators, current_iterators);
        pair = nb::steal(PySequence_Tuple(given.ptr()));
        if (!pair.is_valid())
            raise_current();
        Py_ssize_t size = PyTuple_GET_SIZE(pair.ptr());
        if (size > 2)
            raise_value_error("too many values to unpack (expected 2)");
        if (size < 2)
            raise_value_error("not enough values to unpack (expected 2, got " +
                              std::to_string(size) + ")");
        header = call::_construct_loop_header(g, PyTuple_GET_ITEM(pair.ptr(), 0),
                                              PyTuple_GET_ITEM(pair.ptr(), 1));
    }
    nb::handle loop_vars = PyTuple_GET_ITEM(pair.ptr(), 0);
    nb::handle loop_ranges = PyTuple_GET_ITEM(pair.ptr(), 1);

    Block loop(g, header);

    nb::object new_scope = dict_copy(current_iterators);
    for (nb::handle var : loop_vars)
        if (PyObject_SetItem(new_scope.ptr(), var.ptr(), var.ptr()) != 0)
            raise_current();

    // While the body is written its loop variables stand in the recorded
    // ranges and the forall counts as one more written-out loop; both are
    // put back (as they were, or as empty and 0) however the body ends. A
    // filter that fails leaves the ranges of the block in place.
    loops::WrittenLoop written(g, loop_vars, loop_ranges);

    // (Opened in place, not held in a std::optional: closing a block runs
    // Python code and may fail, which must reach the caller as its error.)
    Blocks filter(g);
    if (!index_constraint.is_none())
        filter.open(
            concat({"if ", call::_emit_index_condition(g, index_constraint, new_scope), ":"}));
    written.enter();

    call::_emit_forall_inner_constraints(g, constraint_node, constr_name_prefix, loop_vars,
                                         new_scope);
}

} // namespace zemlo::mip
