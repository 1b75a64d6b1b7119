// Row names, label expressions and the text of a comparison row.
#include "constraints/constraints.hpp"

#include "core/literal.hpp"

#include "core/identifiers.hpp"
#include "core/checked_operators.hpp"

#include <nanobind/stl/string.h>

namespace zemlo::mip {

namespace {

const char* py_type_name(nb::handle obj) {
    return Py_TYPE(obj.ptr())->tp_name;
}

void require_str(const char* method, const char* arg, nb::handle value) {
    if (!PyUnicode_Check(value.ptr()))
        raise_type_error(std::string(method) + "(): argument '" + arg + "' must be str, not " +
                         py_type_name(value));
}

// The text of a plain str of printable ASCII without a quote or backslash
// (a row name such as c12, a suffix such as _card), whose repr is that text
// in single quotes; false for any other value.
bool plain_name_text(nb::handle s, std::string_view& text) {
    PyObject* o = s.ptr();
    if (!PyUnicode_CheckExact(o) || !repr_is_quoted_ascii(o))
        return false;
    text = {static_cast<const char*>(PyUnicode_DATA(o)),
            static_cast<size_t>(PyUnicode_GET_LENGTH(o))};
    return true;
}

} // namespace

// The label in force (with the suffix appended in the generated program),
// or the quoted base + suffix.
std::string impl::_format_name_expr(const Gen& g, nb::handle base_prefix, nb::handle suffix) {
    require_str("_format_name_expr", "base_prefix", base_prefix);
    require_str("_format_name_expr", "suffix", suffix);
    nb::object label = g.get_or(Slot::_active_label_name_expr, nb::none());
    bool has_suffix = PyUnicode_GET_LENGTH(suffix.ptr()) > 0;
    if (truthy(label)) {
        std::string text = str_of(label);
        if (!has_suffix)
            return text;
        std::string out;
        out.reserve(text.size() + 16);
        out += "(";
        out += text;
        out += " + ";
        out += python_literal(suffix);
        out += ")";
        return out;
    }
    // The literal of the two joined, written at once for plain names.
    std::string_view base_text, suffix_text;
    if (plain_name_text(base_prefix, base_text) && plain_name_text(suffix, suffix_text)) {
        std::string out;
        out.reserve(base_text.size() + suffix_text.size() + 2);
        out += '\'';
        out += base_text;
        out += suffix_text;
        out += '\'';
        return out;
    }
    return python_literal(concat(base_prefix, suffix));
}

// An expression that builds a row name such as cap[1,2] from the loop
// variables when the program runs.
std::string impl::_compute_label_expr(const Gen& g, nb::handle label_template) {
    if (!is_mapping(label_template))
        raise_type_error(std::string("_compute_label_expr(): argument 'label_template' must be "
                                     "a mapping, not ") +
                         py_type_name(label_template));
    nb::object name = node::opt(label_template, "name", nb::str("ct"));
    nb::object raw = node::opt(label_template, "iterators");
    std::string quoted = python_literal(name);
    if (!truthy(raw))
        return quoted;
    nb::object iterators = nb::steal(PySequence_List(raw.ptr()));
    if (!iterators.is_valid())
        raise_current();
    if (PyList_GET_SIZE(iterators.ptr()) == 0)
        return quoted;
    // The interpreter's join gives its own TypeError for an entry that is
    // not a str; every entry then becomes code, the loop variable's
    // identifier.
    nb::str(", ").attr("join")(iterators);
    std::string out = "(";
    out += quoted;
    out += " + '[' + ','.join(str(v) for v in [";
    bool first = true;
    for (nb::handle it : iterators) {
        if (!first)
            out += ", ";
        first = false;
        out += loop_variable_name(g, it);
    }
    out += "]) + ']')";
    return out;
}

// _gurobi_comparison_expr(left_expr, op, right_expr): the comparison text
// of a row, strict comparisons written with the margin EPS.
std::string impl::_gurobi_comparison_expr(const Gen&, nb::handle left_expr, nb::handle op,
                                          nb::handle right_expr) {
    std::string left = str_of(left_expr);
    std::string oper = str_of(op);
    std::string right = str_of(right_expr);
    // The operator is written verbatim into the program: only the six
    // comparisons may pass.
    if (!is_comparison_op(oper))
        raise_unsupported_operator(op, true);
    std::string out;
    out.reserve(left.size() + right.size() + 24);
    out += left;
    append_comparison_operator(out, oper);
    out += right;
    append_comparison_close(out, oper);
    return out;
}

// A strict comparison is written as the loose one with a margin (EPS for
// the method, which sees only texts).
void append_comparison_operator(std::string& out, std::string_view oper) {
    if (oper == ">" || oper == "<") {
        out += oper == ">" ? " >= (" : " <= (";
    } else {
        out += ' ';
        out += oper;
        out += ' ';
    }
}

void append_comparison_close(std::string& out, std::string_view oper) {
    if (oper == ">" || oper == "<")
        append_comparison_close(out, oper, str_of(module_global("EPS")));
}

void append_comparison_close(std::string& out, std::string_view oper, std::string_view margin) {
    if (oper == ">" || oper == "<") {
        out += oper == ">" ? ") + " : ") - ";
        out += margin;
    }
}

} // namespace zemlo::mip
