// Reading one field of a tuple value: by name from a mapping, by position
// from a tuple or list when the tuple type is known.
#include "expressions/expressions.hpp"

#include "core/expr_text.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"

#include <cctype>
#include <string_view>
#include <vector>
#include "loops/state.hpp"

namespace zemlo::mip {

using expr::number_text;

namespace {

// The array of sets of tuples whose element the range text `text` is (the
// text of an `indexed_set` domain: "Out[n]", or "(Out[n] if isinstance(Out,
// dict) else ...)"), or None.
nb::object array_of_sets(const Gen& g, std::string_view text) {
    size_t begin = !text.empty() && text.front() == '(' ? 1 : 0;
    size_t end = begin;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '_' || static_cast<unsigned char>(text[end]) >= 0x80))
        ++end;
    if (end == begin || end >= text.size() || text[end] != '[')
        return nb::none();
    return find_declaration(g, make_str(model_name_of(text.substr(begin, end - begin))),
                            {Kind::set_of_tuples_array_external});
}

// The tuple type of the set that loop variable `var` ranges over, or None.
// The enclosing loops record each loop variable with the text of the range
// it walks; when that text is the name of a declared set whose elements are
// of a tuple type (whatever kind of set declares it), the set's tuple type is
// the variable's, and so is an array's of sets of tuples when the text is
// one of its elements. A loop over anything else (a range, a loop not
// recorded) gives no type, and the caller falls back to reading the field
// by name.
struct TupleSource {
    nb::object type = nb::none(); // the tuple type's name, or None
    nb::object set;               // the declaration of the set (invalid when not known)
};

TupleSource loop_variable_tuple_type(const Gen& g, nb::handle var, nb::handle current_iterators) {
    nb::object in_scope = current_iterators.attr("values")();
    if (!node::contains(in_scope, var))
        return {};
    nb::object ranges = loops::active_ranges(g, nb::none());
    if (!is_mapping(ranges) || !node::contains(ranges, var))
        return {};
    nb::object range_text = item(ranges, var);
    if (!is_str(range_text))
        return {};
    // The text names the set as the program writes it.
    nb::object decl = find_declaration(g, make_str(model_name_of(utf8(range_text))));
    if (decl.is_none())
        decl = array_of_sets(g, utf8(range_text));
    if (decl.is_none())
        return {};
    switch (node::kind(decl)) {
    case Kind::set_of_tuples_array_external:
    case Kind::set_of_tuples:
    case Kind::set_of_tuples_external:
    case Kind::set_declaration:
    case Kind::typed_set:
    case Kind::typed_set_external:
        return {node::opt(decl, "tuple_type"), decl};
    default:
        return {};
    }
}

} // namespace
void put::_expr_field_access(const Gen& g, std::string& out, nb::handle expr_node,
                             nb::handle current_iterators, nb::handle) {
    nb::object base = node::req(expr_node, "base");
    std::string base_text;
    expr::append_expression(g, base_text, base, current_iterators);
    // The field's str text; of a value that is no str (a list, say), within
    // the bound of a quote: no field is named by a longer text.
    nb::object field_value = node::req(expr_node, "field");
    nb::str field = PyUnicode_Check(field_value.ptr())
                        ? nb::steal<nb::str>(PyObject_Str(field_value.ptr()))
                        : make_str(text_of(field_value));
    if (!field.is_valid())
        raise_current();
    // The field name is written as a string literal, whatever it holds.
    std::string by_name = base_text + "[" + python_literal(field) + "]";

    bool have_types = g.has(Slot::tuple_types);
    nb::object tuple_types = have_types ? g.get(Slot::tuple_types) : nb::object(nb::none());

    TupleSource source;
    if (is_mapping(base)) {
        nb::object sem_type = node::opt(base, "sem_type");
        if (truthy(sem_type) && have_types && node::contains(tuple_types, sem_type))
            source.type = sem_type;
        if (source.type.is_none() && node::kind(base) == Kind::name)
            source = loop_variable_tuple_type(g, node::opt(base, "value"), current_iterators);
    }

    if (truthy(source.type) && have_types && node::contains(tuple_types, source.type)) {
        nb::list names;
        for (nb::handle f : item(tuple_types, source.type))
            names.append(node::req(f, "name"));
        for (Py_ssize_t position = 0; position < PyList_GET_SIZE(names.ptr()); ++position) {
            if (py_equals(PyList_GET_ITEM(names.ptr(), position), field)) {
                out += "(" + by_name + " if isinstance(" + base_text + ", dict) else " + base_text +
                       "[" + std::to_string(position) + "])";
                return;
            }
        }
        // No value of the tuple type holds the field: reading it would fail
        // when the program runs.
        std::string fields;
        for (nb::handle f : names)
            fields += (fields.empty() ? "" : ", ") + str_of(f);
        fields = fields.empty() ? "which has no fields" : "whose fields are " + fields;
        std::string base_shown =
            base_text.size() <= 80 ? base_text : base_text.substr(0, 77) + "...";
        std::string of_set =
            source.set.is_valid()
                ? " (an element of set '" + str_of(node::opt(source.set, "name")) + "')"
                : std::string();
        raise_value_error(with_suggestion("Field '" + text_of(field) + "' of " + base_shown +
                                              of_set + " is not a field of tuple type '" +
                                              str_of(source.type) + "', " + fields + ".",
                                          field, names));
    }
    out += by_name;
}

} // namespace zemlo::mip
