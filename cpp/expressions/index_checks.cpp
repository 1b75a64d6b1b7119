// How many indexes an element of a declared array takes, and the refusals of
// an array, a set or a range read with another number of indexes or used
// as a number: the program could only fail when it runs (a KeyError or a
// TypeError that names nothing of the model).
#include "expressions/expressions.hpp"

#include "core/caches.hpp"
#include "core/identifiers.hpp"
#include "core/node_kind.hpp"
#include "loops/state.hpp"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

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

void check_index_count(const Shape& shape, nb::handle array_name, size_t given) {
    if (shape.what && shape.dims >= 0 && given != static_cast<size_t>(shape.dims))
        raise_index_count(shape, model_name(array_name), given);
}

void refuse_as_number(const Shape& shape, nb::handle name) {
    if (!shape.what)
        return;
    const std::string shown = repr_of(name);
    if (shape.collection) {
        // A set or a range has no value of its own: its elements are what a
        // loop over it walks.
        const std::string_view kind = shape.what;
        const char* noun = kind == "Range" ? "a range"
                           : kind == "Set" ? "a set"
                                           : "an array of sets";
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

// ------------------------------------------------ indexes outside their set --

namespace zemlo::mip::expr {

namespace {

// The values a dimension of an array, or a loop variable, runs over, as far
// as the generator knows them before the program runs.
struct Values {
    enum Kind { unknown, ints, elements } kind = unknown;
    // ints: lo..hi when both are known.
    bool bounded = false;
    long long lo = 0, hi = -1;
    // elements: the set's name, its list and a frozenset of them.
    nb::object set_name;
    nb::object listed;
    nb::object members;
    // ints: the declared range's name, when they are one's.
    nb::object range_name;
    // ints of a loop rather than of a dimension.
    bool of_loop = false;
};

// What a message calls them: "set 'Plants'", "range 'Items' (1..6)",
// "range 1..3" (a dimension), "1..3" (a loop).
std::string describe(const Values& v) {
    if (v.kind == Values::elements)
        return "set " + repr_of(v.set_name);
    std::string span = v.bounded ? std::to_string(v.lo) + ".." + std::to_string(v.hi) : "";
    if (v.range_name.is_valid())
        return "range " + repr_of(v.range_name) + (span.empty() ? "" : " (" + span + ")");
    if (v.of_loop)
        return span.empty() ? "a range of integers" : span;
    return span.empty() ? "a range" : "range " + span;
}

// The integer a value stands for exactly: an int (not a bool) or an
// integral float, within the range of long long.
std::optional<long long> exact_int(nb::handle v) {
    PyObject* o = v.ptr();
    if (PyLong_CheckExact(o) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o)))
        return static_cast<long long>(
            PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o)));
    if (PyLong_Check(o) && !PyBool_Check(o)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow || (x == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return std::nullopt;
        }
        return x;
    }
    if (PyFloat_Check(o)) {
        double d = PyFloat_AS_DOUBLE(o);
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15)
            return static_cast<long long>(d);
    }
    return std::nullopt;
}

// The value of a bound made of numbers, scalar data, + - *, a unary minus
// and parentheses; nothing for anything else.
std::optional<long long> bound_value(const Gen& g, nb::handle n, int depth = 0) {
    if (depth > 50 || !PyDict_Check(n.ptr()))
        return std::nullopt;
    switch (node::kind(n)) {
    case Kind::number:
        return exact_int(node::opt(n, "value"));
    case Kind::name: {
        nb::object ident = node::opt(n, "value");
        if (!PyUnicode_Check(ident.ptr()))
            return std::nullopt;
        nb::object data = g.data();
        if (PyDict_Check(data.ptr())) {
            nb::object v = node::opt(data, ident, nb::handle());
            if (v.is_valid())
                return exact_int(v);
        }
        nb::object decl = find_declaration(g, ident);
        if (!decl.is_none() && node::kind(decl) == Kind::parameter_inline)
            return exact_int(node::opt(decl, "value"));
        return std::nullopt;
    }
    case Kind::parenthesized_expression:
        return bound_value(g, node::opt(n, "expression"), depth + 1);
    case Kind::uminus: {
        auto v = bound_value(g, node::opt(n, "value"), depth + 1);
        if (!v || *v == LLONG_MIN)
            return std::nullopt;
        return -*v;
    }
    case Kind::binop: {
        nb::object op = node::opt(n, "op");
        auto l = bound_value(g, node::opt(n, "left"), depth + 1);
        auto r = l ? bound_value(g, node::opt(n, "right"), depth + 1) : std::nullopt;
        if (!l || !r)
            return std::nullopt;
        long long out = 0;
        if (str_equals(op, "+")   ? __builtin_add_overflow(*l, *r, &out)
            : str_equals(op, "-") ? __builtin_sub_overflow(*l, *r, &out)
            : str_equals(op, "*") ? __builtin_mul_overflow(*l, *r, &out)
                                  : true)
            return std::nullopt;
        return out;
    }
    default:
        return std::nullopt;
    }
}

Values int_span(std::optional<long long> lo, std::optional<long long> hi) {
    Values v;
    v.kind = Values::ints;
    if (lo && hi) {
        v.bounded = true;
        v.lo = *lo;
        v.hi = *hi;
    }
    return v;
}

// The frozenset of a set's elements when every one is a text or a number
// (a set of tuples is left alone), else None; during a run found once per
// list while it keeps its length.
nb::object members_of(const Gen& g, nb::handle listed) {
    const Py_ssize_t length = PySequence_Size(listed.ptr());
    if (length < 0)
        raise_current();
    auto read = [&] {
        for (nb::handle item : listed) {
            PyObject* o = item.ptr();
            if (!PyUnicode_Check(o) && !((PyLong_Check(o) && !PyBool_Check(o)) || PyFloat_Check(o)))
                return nb::object(nb::none());
        }
        nb::object members = nb::steal(PyFrozenSet_New(listed.ptr()));
        if (!members.is_valid())
            raise_current();
        return members;
    };
    caches::RunCaches* run = run_caches(g);
    if (!run)
        return read();
    auto found = run->members.find(listed.ptr());
    if (found != run->members.end() && found->second.first == length)
        return found->second.second;
    return run->fill(read, [&](const nb::object& members) {
        run->members.insert_or_assign(listed.ptr(), std::make_pair(length, members));
        run->hold(listed);
    });
}

// A declared set's elements, from the data or from the declaration.
Values set_values(const Gen& g, nb::handle set_name) {
    nb::object decl = find_declaration(g, set_name, kSetKinds);
    if (decl.is_none())
        return {};
    nb::object listed;
    nb::object data = g.data();
    nb::object given =
        PyDict_Check(data.ptr()) ? node::opt(data, set_name, nb::handle()) : nb::object();
    if (given.is_valid() && is_mapping(given) && !PyDict_Check(given.ptr()))
        return {};
    if (given.is_valid() && PyDict_Check(given.ptr()))
        given = node::opt(given, "elements", nb::handle());
    if (given.is_valid())
        listed = given;
    else if (node::has(decl, "value"))
        listed = node::opt(decl, "value");
    if (!listed.is_valid() || (!PyList_Check(listed.ptr()) && !PyTuple_Check(listed.ptr())))
        return {};
    nb::object members = members_of(g, listed);
    if (members.is_none())
        return {};
    Values v;
    v.kind = Values::elements;
    v.set_name = nb::borrow(set_name);
    v.listed = listed;
    v.members = members;
    return v;
}

// The values of a declared range named `name`: its declaration's bounds, or
// the range the data gives.
Values range_values(const Gen& g, nb::handle name, nb::handle own_start, nb::handle own_end) {
    std::optional<long long> lo, hi;
    nb::object decl = find_declaration(g, name, {Kind::range_declaration_inline});
    if (!decl.is_none()) {
        lo = bound_value(g, node::opt(decl, "start"));
        hi = bound_value(g, node::opt(decl, "end"));
    } else {
        nb::object data = g.data();
        nb::object given =
            PyDict_Check(data.ptr()) ? node::opt(data, name) : nb::object(nb::none());
        if (!PyDict_Check(given.ptr()) || !node::is(given, Kind::range_data))
            return {};
        lo = exact_int(node::opt(given, "start"));
        hi = exact_int(node::opt(given, "end"));
    }
    // Bounds of the dimension's own that say otherwise leave it open.
    for (auto [own, declared] : {std::pair{own_start, &lo}, std::pair{own_end, &hi}}) {
        if (!own.is_valid() || own.is_none())
            continue;
        auto v = bound_value(g, own);
        if (!v || v != *declared)
            lo = hi = std::nullopt;
    }
    Values v = int_span(lo, hi);
    v.range_name = nb::borrow(name);
    return v;
}

Values dimension_values(const Gen& g, nb::handle dim) {
    if (!PyDict_Check(dim.ptr()))
        return {};
    switch (node::kind(dim)) {
    case Kind::range_index: {
        auto lo = bound_value(g, node::opt(dim, "start"));
        auto hi = bound_value(g, node::opt(dim, "end"));
        return int_span(lo, hi);
    }
    case Kind::named_range_dimension: {
        nb::object name = node::opt(dim, "name");
        if (!find_declaration(g, name, kSetKinds).is_none())
            return set_values(g, name);
        return range_values(g, name,
                            node::has(dim, "start") ? node::opt(dim, "start") : nb::object(),
                            node::has(dim, "end") ? node::opt(dim, "end") : nb::object());
    }
    case Kind::named_set_dimension:
        return set_values(g, node::opt(dim, "name"));
    default:
        return {};
    }
}

// The integer a piece of a loop's range text stands for: a literal, or the
// name of scalar data (not a loop variable of `scope`, which the program
// reads instead).
std::optional<long long> text_int(const Gen& g, std::string_view text, nb::handle scope) {
    if (text.empty())
        return std::nullopt;
    long long parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc() && end == text.data() + text.size())
        return parsed;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return std::nullopt;
    nb::object ident = make_str(text);
    if (is_mapping(scope) && node::contains(scope, ident))
        return std::nullopt;
    nb::dict name_node;
    name_node["type"] = "name";
    name_node["value"] = ident;
    return bound_value(g, name_node);
}

// The text of the range that the enclosing loops record for the loop
// variable `var` in scope (a declared set's name or range(start, end + 1)),
// or an invalid object.
nb::object loop_range_text(const Gen& g, nb::handle var, nb::handle scope) {
    if (!PyUnicode_Check(var.ptr()) || !is_mapping(scope) || !node::contains(scope, var))
        return nb::object();
    nb::object text = loops::active_range_of(g, var);
    return text.is_valid() && PyUnicode_Check(text.ptr()) ? text : nb::object();
}

// What a loop over the range text `text` runs over.
Values loop_values(const Gen& g, nb::handle text, nb::handle scope) {
    std::string_view t = utf8(text);
    constexpr std::string_view head = "range(", tail = " + 1)";
    if (t.size() > head.size() + tail.size() && t.substr(0, head.size()) == head &&
        t.substr(t.size() - tail.size()) == tail) {
        std::string_view inner = t.substr(head.size(), t.size() - head.size() - tail.size());
        size_t comma = inner.find(", ");
        std::optional<long long> lo, hi;
        if (comma != std::string_view::npos &&
            inner.find(", ", comma + 1) == std::string_view::npos) {
            lo = text_int(g, inner.substr(0, comma), scope);
            hi = text_int(g, inner.substr(comma + 2), scope);
        }
        Values v = int_span(lo, hi);
        v.of_loop = true;
        return v;
    }
    return set_values(g, text);
}

bool holds(const Values& v, nb::handle value) {
    if (v.kind == Values::ints && v.bounded && PyLong_CheckExact(value.ptr())) {
        auto x = exact_int(value);
        return !x || (*x >= v.lo && *x <= v.hi);
    }
    if (v.kind == Values::elements) {
        int r = PySet_Contains(v.members.ptr(), value.ptr());
        if (r < 0) {
            PyErr_Clear();
            return true; // (unhashable: not for this check to say)
        }
        return r == 1;
    }
    if (PyUnicode_Check(value.ptr()))
        return false;
    if (PyFloat_Check(value.ptr()) && !exact_int(value))
        return false;
    auto x = exact_int(value);
    return !v.bounded || !x || (*x >= v.lo && *x <= v.hi);
}

// True when no value of `loop` is one of `dim`'s (and `loop` has some).
bool disjoint(const Values& loop, const Values& dim) {
    if (loop.kind == Values::unknown || dim.kind == Values::unknown)
        return false;
    if (loop.kind == Values::elements) {
        if (dim.kind == Values::elements && py_equals(loop.set_name, dim.set_name))
            return false;
        if (PySet_GET_SIZE(loop.members.ptr()) == 0)
            return false;
        for (nb::handle value : loop.members)
            if (holds(dim, value))
                return false;
        return true;
    }
    // A loop over integers.
    if (loop.bounded && loop.lo > loop.hi)
        return false;
    if (dim.kind == Values::elements) {
        for (nb::handle value : dim.members) {
            if (PyUnicode_Check(value.ptr()))
                continue;
            auto x = exact_int(value);
            if (!x || !loop.bounded || (*x >= loop.lo && *x <= loop.hi))
                return false;
        }
        return true;
    }
    return loop.bounded && dim.bounded && (loop.hi < dim.lo || loop.lo > dim.hi);
}

// Keeps the bounds of `dim` in `known` when the run may: a watched range
// dimension whose ends are watched number nodes (core/caches.hpp).
void known_span(nb::handle dim, const Values& values, KnownSpan& known) {
    known.state = 0;
    if (!values.bounded || !caches::watch(dim.ptr()) || node::kind(dim) != Kind::range_index)
        return;
    const nb::object start = node::opt(dim, "start"), end = node::opt(dim, "end");
    for (nb::handle bound : {start, end})
        if (!caches::watch(bound.ptr()) || node::kind(bound) != Kind::number)
            return;
    known.state = 1;
    known.lo = values.lo;
    known.hi = values.hi;
}

// The value of a literal index node (a number, a text, a negated number)
// of kind `kind`.
nb::object literal_of(nb::handle index, Kind kind) {
    switch (kind) {
    case Kind::number_literal_index:
    case Kind::number:
    case Kind::string_literal: {
        nb::object v = node::opt(index, "value", nb::handle());
        if (v.is_valid() && (PyUnicode_Check(v.ptr()) || exact_int(v) || PyFloat_Check(v.ptr())))
            return v;
        return nb::object();
    }
    case Kind::uminus: {
        nb::object operand = node::opt(index, "value");
        if (!PyDict_Check(operand.ptr()))
            return nb::object();
        nb::object inner = literal_of(operand, node::kind(operand));
        if (!inner.is_valid() || PyUnicode_Check(inner.ptr()))
            return nb::object();
        return nb::steal(PyNumber_Negative(inner.ptr()));
    }
    default:
        return nb::object();
    }
}

// The name standing as the index node of kind `kind`, as it stands.
nb::object loop_variable_of(nb::handle index, Kind kind) {
    switch (kind) {
    case Kind::name_reference_index:
        return node::opt(index, "name");
    case Kind::name:
        return node::opt(index, "value");
    default:
        return nb::object();
    }
}

std::string lowered(const char* what) {
    std::string text(what);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

void check_index_values(const Gen& g, const Shape& shape, nb::handle array_name,
                        const std::vector<nb::object>& dims, KnownSpan* spans,
                        const nb::object* indexes, size_t count, nb::handle scope,
                        const Kind* kinds) {
    for (size_t position = 0; position < count && position < dims.size(); ++position) {
        nb::handle dim = dims[position];
        nb::handle index = indexes[position];
        if (!PyDict_Check(index.ptr()))
            continue;
        const Kind kind =
            kinds && kinds[position] != Kind::unread ? kinds[position] : node::kind(index);
        nb::object literal = literal_of(index, kind);
        nb::object var;
        nb::object text;
        if (!literal.is_valid()) {
            // Only a loop variable whose domain is known can tell.
            var = loop_variable_of(index, kind);
            if (!var.is_valid())
                continue;
            text = loop_range_text(g, var, scope);
            if (!text.is_valid())
                continue;
            // A loop over the very set of the position: nothing to look at.
            // (A dimension whose span is kept is a range.)
            const bool kept_range = spans && spans[position].state == 1;
            if (!kept_range && PyDict_Check(dim.ptr()) &&
                node::kind(dim) == Kind::named_set_dimension &&
                py_equals(node::opt(dim, "name"), text))
                continue;
        }
        Values values;
        KnownSpan* known = spans ? &spans[position] : nullptr;
        if (known && known->state == 1) {
            values = int_span(known->lo, known->hi);
        } else {
            values = dimension_values(g, dim);
            if (known && known->state < 0)
                known_span(dim, values, *known);
        }
        if (values.kind == Values::unknown)
            continue;
        auto where = [&] {
            return " at position " + std::to_string(position + 1) + " of " + lowered(shape.what) +
                   " '" + model_name(array_name) + "'";
        };
        if (literal.is_valid()) {
            if (holds(values, literal))
                continue;
            if (values.kind == Values::elements)
                raise_value_error(with_suggestion("Index " + repr_of(literal) + where() +
                                                      " is not an element of " + describe(values),
                                                  literal, values.listed));
            raise_value_error("Index " + repr_of(literal) + where() + " is outside " +
                              describe(values) + (values.bounded ? "" : ", a range of integers"));
        }
        Values loop = loop_values(g, text, scope);
        if (!disjoint(loop, values))
            continue;
        // The position whose values the loop does run over, if another
        // one's: the indexes are likely written in the wrong order.
        std::string hint;
        for (size_t other = 0; other < dims.size() && hint.empty(); ++other) {
            if (other == position)
                continue;
            Values there = dimension_values(g, dims[other]);
            if (there.kind != Values::unknown && !disjoint(loop, there))
                hint = "; it fits position " + std::to_string(other + 1) +
                       ": are the indexes in the declared order?";
        }
        raise_value_error("Index " + repr_of(var) + where() + " runs over " + describe(loop) +
                          ", none of whose values is in " + describe(values) +
                          ", which that position is declared over" + hint);
    }
}

} // namespace zemlo::mip::expr
