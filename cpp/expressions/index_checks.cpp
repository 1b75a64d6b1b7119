// How many indexes an element of a declared array takes, and the refusals of
// an array, a set or a range read with another number of indexes or used
// as a number: the program could only fail when it runs (a KeyError or a
// TypeError that names nothing of the model).
#include "expressions/expressions.hpp"

#include "core/node_kind.hpp"

namespace zemlo::mip::expr {

namespace {

// len(dimensions) when the declaration holds a list or tuple of them;
// `absent` when it holds none, -1 for anything else.
long dimension_count(nb::handle decl, long absent) {
    if (!node::has(decl, "dimensions"))
        return absent;
    nb::object dims = node::opt(decl, "dimensions");
    if (dims.is_none())
        return absent;
    if (!PyList_Check(dims.ptr()) && !PyTuple_Check(dims.ptr()))
        return -1;
    return static_cast<long>(PySequence_Size(dims.ptr()));
}

std::string dimensions_text(long count) {
    return std::to_string(count) + " dimension" + (count == 1 ? "" : "s");
}

} // namespace

Shape declared_shape(nb::handle decl) {
    if (!decl.is_valid() || decl.is_none() || !is_mapping(decl))
        return {};
    switch (node::kind(decl)) {
    case Kind::dvar:
        return {"Decision variable", dimension_count(decl, 0)};
    case Kind::dvar_indexed:
        return {"Decision variable", dimension_count(decl, 0)};
    case Kind::dexpr:
    case Kind::dexpr_indexed:
        return {"Decision expression", dimension_count(decl, 0)};
    // A scalar parameter takes no index; the indexed kinds say how many in
    // their dimensions (an inline table may leave them out).
    case Kind::parameter_external:
    case Kind::parameter_external_explicit:
    case Kind::parameter_inline:
        return {"Parameter", dimension_count(decl, 0)};
    case Kind::parameter_external_indexed:
    case Kind::parameter_external_explicit_indexed:
    case Kind::parameter_inline_indexed:
        return {"Parameter", dimension_count(decl, -1)};
    case Kind::set_declaration:
    case Kind::typed_set:
    case Kind::typed_set_external:
    case Kind::set_of_tuples:
    case Kind::set_of_tuples_external:
        return {"Set", 0, true};
    case Kind::set_of_tuples_array_external:
        return {"Array of sets", dimension_count(decl, -1), true};
    case Kind::range_declaration_inline:
    case Kind::range_declaration_external:
        return {"Range", 0, true};
    default:
        return {};
    }
}

void raise_index_count(const Shape& shape, std::string_view array, size_t given) {
    raise_value_error(std::string(shape.what) + " '" + std::string(array) + "' is indexed by " +
                      std::to_string(given) + " indexes but declared with " +
                      dimensions_text(shape.dims));
}

void check_index_count(const Shape& shape, std::string_view array, size_t given) {
    if (shape.what && shape.dims >= 0 && given != static_cast<size_t>(shape.dims))
        raise_index_count(shape, array, given);
}

void refuse_as_number(const Shape& shape, nb::handle name) {
    if (!shape.what)
        return;
    const std::string shown = repr_of(name);
    if (shape.collection) {
        // A set or a range has no value of its own: its elements are what a
        // loop over it walks.
        const std::string_view kind = shape.what;
        const char* noun =
            kind == "Range" ? "a range" : kind == "Set" ? "a set" : "an array of sets";
        raise_value_error(std::string(shape.what) + " " + shown + " is used as a number, but " +
                          noun +
                          " has no value of its own; its elements are read by a loop over it");
    }
    if (shape.dims > 0)
        raise_value_error(std::string(shape.what) + " " + shown +
                          " is used as a number without indexes but declared with " +
                          dimensions_text(shape.dims) + "; an element is read with " +
                          std::to_string(shape.dims) + " index" + (shape.dims == 1 ? "" : "es"));
}

} // namespace zemlo::mip::expr
