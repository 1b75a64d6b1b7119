// Tuple types, sets of tuples, ranges, declared sets and typed sets.
#include "core/declarations.hpp"

#include "core/literal.hpp"
#include "core/names.hpp"

namespace zemlo::mip {

namespace {

void decl_tuple_type(nb::handle self, nb::handle decl) {
    Gen g(self);
    nb::object fields = item(decl, "fields");
    nb::object types = g.attr("tuple_types");
    nb::object name = item(decl, "name");
    if (PyObject_SetItem(types.ptr(), name.ptr(), fields.ptr()) != 0)
        raise_current();
}

// Sets of tuples are written by the data section.
void decl_set_of_tuples(nb::handle, nb::handle) {}

// The program variable of a range holds its inclusive end value.
void decl_range_declaration_inline(nb::handle self, nb::handle decl) {
    Gen g(self);
    std::string name = checked_name(item(decl, "name"));
    std::string end = symbolic_text(g, item(decl, "end"), nb::dict());
    g.emit(name + " = " + end);
}

void decl_range_declaration_external(nb::handle, nb::handle decl) {
    std::string name = str_of(item(decl, "name"));
    raise_semantic("Range '" + name +
                   "' declared as external. Ranges must be defined in the model with explicit "
                   "bounds (e.g., range Items = 1..N;)");
}

void decl_set_declaration(nb::handle self, nb::handle decl) {
    Gen g(self);
    nb::object name_obj = item(decl, "name");
    std::string name = checked_name(name_obj);
    if (!has_key(g.data(), name_obj))
        raise_semantic("Set '" + name + "' declared in .mod but not found in .dat file.",
                       get(decl, "lineno"));
    g.emit(name + " = " + declaration_literal(item(g.data(), name_obj), name));
}

void decl_typed_set(nb::handle self, nb::handle decl) {
    Gen g(self);
    nb::object name_obj = item(decl, "name");
    std::string name = checked_name(name_obj);
    nb::object elements = get(decl, "value");
    if (!truthy(elements) && has_key(g.data(), name_obj))
        elements = item(g.data(), name_obj);
    if (elements.is_none())
        elements = nb::list();
    // Elements written as the data section writes them (lists as tuples),
    // so that the set's position dict and the tables keyed by it still
    // match the set after this line binds it again.
    g.emit(name + " = [" + declaration_literal_items(set_elements(elements), name) + "]");
}

} // namespace

void add_set_range_declaration_methods(MethodTable& t) {
    t.def("_decl_tuple_type", &decl_tuple_type, nb::arg("decl"));
    t.def("_decl_set_of_tuples", &decl_set_of_tuples, nb::arg("decl"));
    t.def("_decl_range_declaration_inline", &decl_range_declaration_inline, nb::arg("decl"));
    t.def("_decl_range_declaration_external", &decl_range_declaration_external, nb::arg("decl"));
    t.def("_decl_set_declaration", &decl_set_declaration, nb::arg("decl"));
    t.def("_decl_typed_set", &decl_typed_set, nb::arg("decl"));
}

} // namespace zemlo::mip
