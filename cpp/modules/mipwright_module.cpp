// zemlo.mipwright: module globals and the GurobiCodeGenerator class.
#include "core/mipwright.hpp"

#include <string>
#include <vector>

namespace nb = nanobind;
using namespace zemlo::mip;

namespace {

// The class body, in order. Methods not yet defined are left out.
const std::vector<const char*> kClassBody = {
    "_expr_conditional",
    "__init__",
    "_add_code_line_impl",
    "generate_code",
    "_collect_variable_bounds",
    "_generate_data_declarations",
    "_generate_declarations",
    "_format_name_expr",
    "_gurobi_comparison_expr",
    "_compute_label_expr",
    "_generate_objective",
    "_generate_constraints",
    "_generate_single_constraint",
    "_var_bounds_safe",
    "_linear_bounds_safe",
    "_constraint_implication_constraint",
    "_decl_tuple_type",
    "_decl_set_of_tuples",
    "_decl_dvar",
    "_decl_dvar_indexed",
    "_decl_dvar_bound_args",
    "_decl_range_declaration_inline",
    "_decl_range_declaration_external",
    "_decl_set_declaration",
    "_decl_typed_set",
    "_decl_parameter_inline",
    "_decl_parameter_inline_indexed",
    "_decl_parameter_external",
    "_decl_parameter_external_indexed",
    "_decl_parameter_external_explicit",
    "_decl_parameter_external_explicit_indexed",
    "_constraint_constraint",
    "_emit_index_condition",
    "_constraint_forall_constraint",
    "_extract_forall_loops",
    "_forall_range_expr",
    "_emit_forall_inner_constraints",
    "_traverse_expression",
    "_expr_funcall",
    "_expr_minl",
    "_expr_maxl",
    "_expr_number",
    "_expr_name",
    "_expr_indexed_name",
    "_expr_binop",
    "_expr_uminus",
    "_expr_not",
    "_expr_and",
    "_expr_or",
    "_comparison_sum_accessors",
    "_format_scope_key_expr",
    "_active_scope_iterators",
    "_comparison_expr_accessor",
    "_is_boolean_expr_node",
    "_new_boolean_aux",
    "_boolean_expr_to_binary_expr",
    "_reify_scoped_comparison",
    "_expr_sum",
    "_emit_reify_comparison",
    "_expr_field_access",
    "_expr_boolean_literal",
    "_expr_string_literal",
    "_expr_parenthesized_expression",
    "_is_data_array",
    "_find_declaration_by_name",
    "_expr_depends_on_decision_var",
    "_emit_range_from_declaration",
    "_emit_set_name_if_declared",
    "_construct_loop_header",
};

} // namespace

// The binding layer's own init function gets another name; the importer's
// entry point below runs the module's imports first and then calls it.
#define PyInit_mipwright zemlo_bindings_init_mipwright
NB_MODULE(mipwright, m) {
    set_module(m);
    m.attr("json") = nb::module_::import_("json");
    m.attr("logging") = nb::module_::import_("logging");
    m.attr("re") = nb::module_::import_("re");

    // The exception and set-of-tuples modules are siblings in our package.
    nb::str name = nb::borrow<nb::str>(m.attr("__name__"));
    nb::object package = name.attr("rpartition")(".")[0];
    std::string prefix = zemlo::str_of(package);
    if (!prefix.empty())
        prefix += ".";
    m.attr("SemanticError") = zemlo::import_from((prefix + "modelfault").c_str(), "SemanticError");
    m.attr("TupleSetHelper") = zemlo::import_from((prefix + "rowsetkit").c_str(), "TupleSetHelper");

    m.attr("logger") = m.attr("logging").attr("getLogger")(name);
    m.attr("EPS") = nb::float_(1e-05);
    m.attr("EQ_TOL") = nb::float_(1e-06);

    // A plain Python class (root base object, instance __dict__), so that
    // its state is ordinary attributes and Python subclasses work as usual.
    nb::dict ns;
    ns["__module__"] = name;
    ns["__qualname__"] = "GurobiCodeGenerator";
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    nb::object cls = type("GurobiCodeGenerator", nb::make_tuple(), ns);

    MethodTable table;
    add_core_methods(table);
    add_expression_methods(table);
    add_constraint_methods(table);
    add_forall_methods(table);
    add_aggregation_methods(table);
    add_logic_methods(table);
    add_data_section_methods(table);
    table.install(cls, kClassBody);

    m.attr("GurobiCodeGenerator") = cls;
}

// The importer's entry point. The imports of the module body come first, so
// that a missing sibling module or name fails the import with the
// interpreter's own error; the bindings then import the same (cached)
// objects.
#undef PyInit_mipwright
extern "C" NB_EXPORT PyObject* PyInit_mipwright(void) {
    if (!zemlo::run_imports("import json\nimport logging\nimport re\n"
                            "from zemlo.modelfault import SemanticError\n"
                            "from zemlo.rowsetkit import TupleSetHelper\n"))
        return nullptr;
    return zemlo_bindings_init_mipwright();
}
