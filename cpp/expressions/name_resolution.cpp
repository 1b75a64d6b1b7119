// Name resolution: what a bare identifier used as a value becomes.
#include "expressions/expressions.hpp"

#include "loops/loop_scope.hpp"
#include "core/expr_text.hpp"
#include "core/identifiers.hpp"
#include "core/model_reading.hpp"
#include "core/node_kind.hpp"

namespace zemlo::mip {

namespace {

bool is_external_parameter(Kind kind) {
    return kind == Kind::parameter_external || kind == Kind::parameter_external_indexed ||
           kind == Kind::parameter_external_explicit ||
           kind == Kind::parameter_external_explicit_indexed;
}

// A range that only the data gives ({"type": "range_data", ...}) is no
// number either.
void refuse_range_data_as_number(nb::handle value, nb::handle ident) {
    if (PyDict_Check(value.ptr()) && node::is(value, Kind::range_data))
        expr::refuse_as_number({"Range", 0, true}, ident);
}

} // namespace
namespace {

std::string name_text(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                      nb::handle symbolic) {
    nb::object ident = node::req(expr_node, "value");
    // The name bare is written into the program under its identifier there.
    auto bare = [&] {
        return program_name(ident);
    };

    if (node::contains(current_iterators, ident))
        return loop_variable_name(g, ident);
    nb::object var_map = g.get(Slot::gurobi_var_map);
    // The map's value is written as the text of a checked name, never
    // through its own str().
    if (node::contains(var_map, ident)) {
        // An array of variables is no number: its elements are.
        if (!truthy(symbolic))
            expr::refuse_as_number(expr::declared_shape(find_declaration(g, ident)), ident);
        return checked_name(item(var_map, ident));
    }
    refuse_stale_loop_variable(g, ident, current_iterators);
    nb::object data = g.get(Slot::data_dict);
    // The program holds only declared data: a name that only the data gives
    // could only fail when the program runs, in symbolic mode too.
    auto refuse_undeclared_data = [&] {
        bare(); // (a name that is no identifier is refused as such first)
        nb::object value = item(data, ident);
        refuse_range_data_as_number(value, ident);
        raise_undeclared_data(ident, value);
    };
    if (truthy(symbolic)) {
        if (node::contains(data, ident) && find_declaration(g, ident).is_none())
            refuse_undeclared_data();
        return bare();
    }
    // An array, a set or a range used as a number could only fail when the
    // program runs.
    nb::object decl = find_declaration(g, ident);
    expr::refuse_as_number(expr::declared_shape(decl), ident);
    if (node::contains(data, ident)) {
        if (decl.is_none())
            refuse_undeclared_data();
        return bare();
    }

    nb::object decls = node::opt(g.ast(), "declarations", nb::list());
    for (nb::handle decl : decls) {
        if (node::kind(decl) == Kind::parameter_inline && py_equals(node::req(decl, "name"), ident))
            return bare();
    }
    for (nb::handle decl : decls) {
        if (is_external_parameter(node::kind(decl)) && py_equals(node::req(decl, "name"), ident))
            raise_value_error("Parameter '" + str_of(ident) +
                              "' is declared as external in the model but no value was "
                              "provided in the data file.");
    }
    raise_undeclared(g, ident, current_iterators);
}

} // namespace

void put::_expr_name(const Gen& g, std::string& out, nb::handle expr_node,
                     nb::handle current_iterators, nb::handle symbolic) {
    out += name_text(g, expr_node, current_iterators, symbolic);
}

} // namespace zemlo::mip
