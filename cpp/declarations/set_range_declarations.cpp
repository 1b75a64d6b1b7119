// Tuple types, sets of tuples, ranges, declared sets and typed sets.
#include "declarations/declarations.hpp"

#include "core/model_reading.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"

namespace zemlo::mip {

void impl::_decl_tuple_type(const Gen& g, nb::handle decl) {
    nb::object fields = node::req(decl, "fields");
    nb::object types = g.get(Slot::tuple_types);
    nb::object name = node::req(decl, "name");
    if (PyObject_SetItem(types.ptr(), name.ptr(), fields.ptr()) != 0)
        raise_current();
}

bool set_missing_from_data(nb::handle data, nb::handle decl, nb::handle name) {
    if (name.is_none() || node::contains(data, name))
        return false;
    return node::is_any(decl, {Kind::set_declaration, Kind::set_of_tuples_array_external}) ||
           node::opt(decl, "value").is_none();
}

namespace {

bool missing_from_data(const Gen& g, nb::handle decl, nb::handle name) {
    return set_missing_from_data(g.data(), decl, name);
}

} // namespace

// Sets of tuples are written by the data section; one the data must give is
// refused here when it does not.
void impl::_decl_set_of_tuples(const Gen& g, nb::handle decl) {
    if (missing_from_data(g, decl, node::opt(decl, "name")))
        raise_set_not_in_data(g, decl);
}

// The program variable of a range holds its inclusive end value.
void impl::_decl_range_declaration_inline(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    // The bounds are read before the model is solved (and the decision
    // expressions are written after the ranges).
    expr::refuse_decision_variable(g, node::opt(decl, "start"), nb::dict(),
                                   "The start of range '" + name + "'");
    expr::refuse_decision_variable(g, node::req(decl, "end"), nb::dict(),
                                   "The end of range '" + name + "'");
    std::string end = symbolic_text(g, node::req(decl, "end"), nb::dict());
    g.emit(program_name(name_obj) + " = " + end);
}

void impl::_decl_range_declaration_external(const Gen&, nb::handle decl) {
    std::string name = str_of(node::req(decl, "name"));
    raise_semantic("Range '" + name +
                   "' declared as external. Ranges must be defined in the model with explicit "
                   "bounds (e.g., range Items = 1..N;)");
}

void raise_set_not_in_data(const Gen& g, nb::handle decl) {
    raise_missing_from_data(g, "Set", node::req(decl, "name"), decl,
                            "declared in .mod but not found in .dat file.");
}

void impl::_decl_set_declaration(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    if (!node::contains(g.data(), name_obj))
        raise_set_not_in_data(g, decl);
    g.emit(program_name(name_obj) + " = " + declaration_literal(item(g.data(), name_obj), name));
}

void impl::_decl_typed_set(const Gen& g, nb::handle decl) {
    nb::object name_obj = node::req(decl, "name");
    std::string name = model_name(name_obj);
    if (missing_from_data(g, decl, name_obj))
        raise_set_not_in_data(g, decl);
    nb::object elements = node::opt(decl, "value");
    if (!truthy(elements) && node::contains(g.data(), name_obj))
        elements = item(g.data(), name_obj);
    if (elements.is_none())
        elements = nb::list();
    // Elements written as the data section writes them (lists as tuples),
    // so that the set's position dict and the tables keyed by it still
    // match the set after this line binds it again.
    g.emit(program_name(name_obj) + " = [" +
           declaration_literal_items(set_elements(elements), name) + "]");
}

} // namespace zemlo::mip
