// The declarations section: decision variables, ranges, sets, tuple types
// and parameters. This file holds the pass over the declarations and the
// helpers the handlers share; the handlers live in their own files.
#include "declarations/declarations.hpp"

#include "core/model_reading.hpp"
#include "core/program_text.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "core/where.hpp"

#include <vector>

namespace zemlo::mip {

// Turns the model's list of declarations into program text in one walk, choosing a writer by each
// entry's kind, and holds decision expressions back for a second loop. Variable arrays over a
// single named set are written here directly; other entries go to writers reached through call::
// or dispatch_declaration. The Domain helpers reduce a dimension node to a comparable value, so
// that a caller can tell whether two arrays run over the same index set. Steps share state through
// the slots of Gen, such as gurobi_var_map, which gains an array's name once its line is out.
std::string symbolic_text(const Gen& g, nb::handle expr, nb::handle scope) {
    return call::_traverse_expression(g, expr, scope, nb::bool_(true));
}

// ----------------------------------------------------------------- domains --

bool same_domain(const Domain& a, const Domain& b) {
    // Two unknown domains are not the same either, so false alone does not prove that the index
    // sets differ; a caller that needs proof tests both kinds for Unknown first.
    if (a.kind == Domain::Unknown || a.kind != b.kind)
        return false;
    if (a.kind == Domain::Set)
        return py_equals(a.name, b.name);
    // The ends are compared as expressions, not by value: a range ending at 3 and one ending at 2
    // + 1 do not match.
    return node::same(a.start, b.start) && node::same(a.end, b.end);
}

Domain set_domain(nb::handle name) {
    Domain d;
    d.kind = Domain::Set;
    d.name = nb::borrow(name);
    return d;
}

Domain range_domain(nb::handle start, nb::handle end) {
    Domain d;
    // A half-known range stays Unknown, and so matches nothing.
    if (!start.is_valid() || !end.is_valid() || start.is_none() || end.is_none())
        return d;
    d.kind = Domain::Range;
    d.start = nb::borrow(start);
    d.end = nb::borrow(end);
    return d;
}

Domain dimension_domain(const Gen& g, nb::handle dim) {
    if (!is_mapping(dim))
        return {};
    nb::object kind = node::opt(dim, "type");
    const Kind k = node::kind_of(kind);
    if (k == Kind::range_index)
        return range_domain(node::opt(dim, "start"), node::opt(dim, "end"));
    nb::object name = node::opt(dim, "name");
    if (k == Kind::named_set_dimension)
        return set_domain(name);
    if (k == Kind::named_range_dimension)
        return named_range_domain(g, name, dim);
    return {};
}

Domain named_range_domain(const Gen& g, nb::handle name, nb::handle dim) {
    nb::object decl = find_declaration(g, name, {Kind::range_declaration_inline});
    if (!decl.is_none()) {
        // The dimension's own start wins over the declared one: for a range declared 1..10, a
        // dimension that starts at 3 gives 3..10. Without a dimension node the handle is invalid
        // and must not be read.
        nb::object start = dim.is_valid() ? node::opt(dim, "start") : nb::none();
        if (start.is_none())
            start = node::opt(decl, "start");
        return range_domain(start, node::opt(decl, "end"));
    }
    // Reached only when no inline range has the name, so a range takes precedence over a set.
    if (!find_declaration(g, name, kSetKinds).is_none())
        return set_domain(name);
    return {};
}

namespace {

bool starts_with(nb::handle text, const char* prefix) {
    // The interpreter's own str.startswith, so that a kind that is not a
    // string fails as it would in Python.
    return truthy(text.attr("startswith")(prefix));
}

// An array over exactly one named set, written here rather than by the
// handler of variable arrays.
void write_direct_array(const Gen& g, nb::handle decl) {
    nb::object dim = item(node::req(decl, "dimensions"), nb::int_(0));
    nb::object set_name = node::req(dim, "name");
    std::string set = program_name(set_name);
    nb::object vtype = node::opt(decl, "var_type");
    check_var_type(vtype, model_name(node::req(decl, "name")));
    // The line written below reads the set by its bare name, so a name that neither the model nor
    // the data gives is refused before anything is emitted.
    refuse_undeclared_set(g, set_name);
    // Stands for float and float+. The type check above lets only five types through, so the "int"
    // prefix below matches just int and int+.
    const char* grb_vtype = "GRB.CONTINUOUS";
    bool is_boolean = str_equals(vtype, "boolean");
    if (is_boolean)
        grb_vtype = "GRB.BINARY";
    else if (starts_with(vtype, "int"))
        grb_vtype = "GRB.INTEGER";

    nb::object name_obj = node::req(decl, "name");
    std::string name = program_name(name_obj);
    check_var_type(vtype, model_name(name_obj));
    // The text brings its own leading commas, as in ", lb=0, ub=10", and is empty without bounds,
    // so it can be appended as it is.
    std::string bound_args = call::_decl_dvar_bound_args(g, decl);
    bool has_explicit_lb = node::has(decl, "lower_bound");
    const char* lb_arg = "";
    // addVars takes 0 as its default lower bound, so int and float must ask for minus infinity.
    // With an explicit bound the default is left out, since bound_args already holds lb and Python
    // refuses a repeated keyword.
    if (!is_boolean && !has_explicit_lb)
        lb_arg = (str_equals(vtype, "int+") || str_equals(vtype, "float+")) ? ", lb=0"
                                                                            : ", lb=-GRB.INFINITY";
    std::string line = name;
    line += " = model.addVars(";
    line += set;
    line += ", vtype=";
    line += grb_vtype;
    line += ", name=";
    line += python_literal(name_obj);
    line += lb_arg;
    line += bound_args;
    line += ")";
    emit_variable_table(g, line, name, name_obj);
    // Must follow the array's own line, because the naming line reads the array's keys and values.
    if (names_beyond_ascii(g, name_obj, node::req(decl, "dimensions")))
        name_array_elements(g, name, name_obj);
    g.get(Slot::gurobi_var_map)[name_obj] = make_str(name);
}

} // namespace
void impl::_generate_declarations(const Gen& g, nb::handle declarations) {
    g.emit("# Decision Variables and Parameters");
    g.set(Slot::tuple_types, nb::dict());
    nb::object logger = module_global("logger");
    logger.attr("debug")("Entering _generate_declarations");

    nb::str k_type("type");
    // Decision expressions are written after every other declaration (see
    // dexpr_declarations.cpp), in model order, each under its own position.
    std::vector<std::pair<Py_ssize_t, nb::object>> dexprs;
    nb::object iter = nb::steal(PyObject_GetIter(declarations.ptr()));
    if (!iter.is_valid())
        raise_current();
    within(g, Where::Kind::Declarations, [&](Where& here) {
        // Counts skipped and postponed entries too, so a position is the entry's place in the
        // model's list, from 0.
        Py_ssize_t position = -1;
        while (PyObject* raw = PyIter_Next(iter.ptr())) {
            nb::object decl = nb::steal(raw);
            here.at(++position, decl);
            nb::object kind = declaration_kind(decl, position);
            // The bounds of its dimensions take data only: refused before
            // anything of the array is written or read.
            refuse_decision_variable_in_dimensions(g, decl);
            Kind k = node::kind_of(kind);
            if (k == Kind::dexpr || k == Kind::dexpr_indexed) {
                // The pair owns a reference, which keeps the node alive until the second loop.
                dexprs.emplace_back(position, decl);
                continue;
            }
            if (starts_with(node::opt(decl, k_type, nb::str("")), "parameter_")) {
                module_global("logger").attr("debug")(
                    "_generate_declarations: Emitting parameter '%s' type=%s inline=%s external=%s",
                    node::opt(decl, "name"), node::opt(decl, k_type), node::opt(decl, "inline"),
                    node::opt(decl, "external"));
            }
            kind = node::opt(decl, k_type);
            k = node::kind_of(kind);
            if (k == Kind::set_of_tuples || k == Kind::set_of_tuples_external ||
                k == Kind::set_of_tuples_array_external) {
                call::_decl_set_of_tuples(g, decl);
                continue;
            }
            if (k == Kind::tuple_array || k == Kind::tuple_array_external)
                continue;
            if (k == Kind::typed_set || k == Kind::typed_set_external) {
                call::_decl_typed_set(g, decl);
                continue;
            }
            if (k == Kind::dvar_indexed) {
                nb::object dims = node::opt(decl, "dimensions", nb::list());
                Py_ssize_t n = PyObject_Size(dims.ptr());
                if (n < 0)
                    raise_current();
                // One named set takes the direct path; one range, or two named sets, goes on to
                // dispatch_declaration.
                if (n == 1 && node::kind(item(node::req(decl, "dimensions"), nb::int_(0))) ==
                                  Kind::named_set_dimension) {
                    write_direct_array(g, decl);
                    continue;
                }
            }
            if (starts_with(kind, "parameter_")) {
                // A parameter named in this slot gets no line here; when the slot is unset, the
                // empty default skips none.
                nb::object dict_params = g.get_or(Slot::dict_params, nb::set());
                if (node::contains(dict_params, node::opt(decl, "name")))
                    continue;
            }
            dispatch_declaration(g, kind, decl);
        }
        here.clear();
        // PyIter_Next returns null both at the end and on failure; without this test a failing
        // iterator would pass for a shorter list.
        if (PyErr_Occurred())
            raise_current();
        // Model order matters: a decision expression is refused if it reads one whose name is not
        // yet in gurobi_var_map.
        for (const auto& [at, decl] : dexprs) {
            here.at(at, decl);
            dispatch_declaration(g, node::opt(decl, k_type), decl);
        }
    });

    g.emit("");
    // gurobipy queues new variables until an update, so this comes after the last declaration.
    g.emit("model.update()");
    g.emit("");
}

} // namespace zemlo::mip
