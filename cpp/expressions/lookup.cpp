// Declaration lookup and the test whether an expression mentions a
// decision variable.
#include "expressions/expressions.hpp"

namespace zemlo::mip::expr {

namespace {

nb::object find_declaration_by_name(nb::handle self, nb::handle name, nb::handle types) {
    Gen g(self);
    nb::str k_name("name"), k_type("type");
    for (nb::handle decl : declarations(g)) {
        if (!py_equals(get(decl, k_name), name))
            continue;
        if (types.is_none() || contains(types, get(decl, k_type)))
            return nb::borrow(decl);
    }
    return nb::none();
}

bool is_data_array(nb::handle self, nb::handle name) {
    return contains(Gen(self).data(), name);
}

bool depends_on_decision_var(nb::handle self, nb::handle node) {
    RecursionGuard guard(" in the decision-variable dependency test");
    if (!is_mapping(node))
        return false;
    Gen g(self);
    auto dep = [&](const char* key) {
        return truthy(g.call("_expr_depends_on_decision_var", get(node, key)));
    };
    auto declared_dvar = [&](const char* key) {
        nb::object decl = g.call("_find_declaration_by_name", get(node, key));
        if (decl.is_none())
            return false;
        nb::object kind = get(decl, "type");
        return str_equals(kind, "dvar") || str_equals(kind, "dvar_indexed");
    };

    nb::object kind = get(node, "type");
    auto is = [&](const char* k) {
        return str_equals(kind, k);
    };
    if (is("name"))
        return declared_dvar("value");
    if (is("indexed_name"))
        return declared_dvar("name");
    if (is("field_access"))
        return dep("base");
    if (is("parenthesized_expression"))
        return dep("expression");
    if (is("binop") || is("constraint") || is("and") || is("or"))
        return dep("left") || dep("right");
    if (is("not") || is("uminus"))
        return dep("value");
    if (is("conditional"))
        return dep("condition") || dep("then") || dep("else");
    if (is("sum") || is("min_agg") || is("max_agg"))
        return dep("expression") || dep("index_constraint");
    if (is("tuple_literal")) {
        for (nb::handle element : get(node, "elements", nb::list())) {
            if (truthy(g.call("_expr_depends_on_decision_var", element)))
                return true;
        }
    }
    return false;
}

} // namespace

void add_lookup_methods(MethodTable& t) {
    t.def("_is_data_array", &is_data_array, nb::arg("name").none());
    t.def("_find_declaration_by_name", &find_declaration_by_name, nb::arg("name").none(),
          nb::arg("types").none() = nb::none());
    t.def("_expr_depends_on_decision_var", &depends_on_decision_var, nb::arg("node").none());
}

} // namespace zemlo::mip::expr
