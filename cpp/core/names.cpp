#include "core/names.hpp"

#include <cstdint>

namespace zemlo {

namespace {

// Plain str objects found safe lately, by address. Each slot holds its str
// (a str never changes, nor does the keyword set read below), so a name
// the model tree repeats is checked once.
PyObject* g_safe[64];

PyObject*& safe_slot(PyObject* s) {
    return g_safe[(reinterpret_cast<uintptr_t>(s) >> 4) & 63];
}

bool is_safe_name_uncached(nb::handle name);

// The form Python gives the identifier `plain` (an exact str) when it reads
// it: its NFKC normal form. Two texts with one normal form are one name in
// the program, and a normal form may be a keyword or a name the program
// uses itself, so only names already in normal form are written.
nb::object python_form(nb::handle plain) {
    if (PyUnicode_IS_ASCII(plain.ptr()))
        return nb::borrow(plain);
    static PyObject* normalize = nullptr;
    if (!normalize) {
        nb::object fn = nb::module_::import_("unicodedata").attr("normalize");
        normalize = fn.release().ptr();
    }
    PyObject* out = PyObject_CallFunction(normalize, "sO", "NFKC", plain.ptr());
    if (!out)
        raise_current();
    return nb::steal(out);
}

// `name` as a plain str (a subclass's own methods play no part).
nb::object plain_str(nb::handle name) {
    if (PyUnicode_CheckExact(name.ptr()))
        return nb::borrow(name);
    nb::object plain = nb::steal(PyUnicode_FromObject(name.ptr()));
    if (!plain.is_valid())
        raise_current();
    return plain;
}

} // namespace

bool is_safe_name(nb::handle name) {
    PyObject* s = name.ptr();
    if (!PyUnicode_CheckExact(s))
        return is_safe_name_uncached(name);
    PyObject*& slot = safe_slot(s);
    if (slot == s)
        return true;
    if (!is_safe_name_uncached(name))
        return false;
    PyObject* old = slot;
    slot = Py_NewRef(s);
    Py_XDECREF(old); // a str: freeing it runs no other code
    return true;
}

namespace {

bool is_safe_name_uncached(nb::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return false;
    int ident = PyUnicode_IsIdentifier(name.ptr());
    if (ident < 0)
        raise_current();
    if (!ident)
        return false;
    // The keyword list of the running interpreter, kept for the process.
    static PyObject* kwset = nullptr;
    if (!kwset) {
        nb::object kwlist = nb::module_::import_("keyword").attr("kwlist");
        kwset = PyFrozenSet_New(kwlist.ptr());
        if (!kwset)
            raise_current();
    }
    // Looked up as a plain str, so that a subclass's own __hash__/__eq__
    // cannot hide a keyword.
    nb::object plain = plain_str(name);
    int kw = PySet_Contains(kwset, plain.ptr());
    if (kw < 0)
        raise_current();
    if (kw)
        return false;
    int same = PyUnicode_Compare(python_form(plain).ptr(), plain.ptr());
    if (same == -1 && PyErr_Occurred())
        raise_current();
    return same == 0;
}

} // namespace

std::string checked_name(nb::handle name) {
    if (!is_safe_name(name)) {
        // An identifier that Python would read as another name.
        if (PyUnicode_Check(name.ptr()) && PyUnicode_IsIdentifier(name.ptr()) == 1) {
            nb::object plain = plain_str(name);
            nb::object normal = python_form(plain);
            if (PyUnicode_Compare(normal.ptr(), plain.ptr()) != 0)
                raise_value_error("Invalid name " + repr_of(plain) + ": Python reads it as " +
                                  repr_of(normal) +
                                  "; names written into the program must be in that normal "
                                  "form (NFKC)");
        }
        PyErr_Clear();
        raise_value_error("Invalid name " + repr_of(name) +
                          ": names written into the program must be Python identifiers");
    }
    return std::string(utf8(name));
}

namespace {

// Every name the generated program defines or calls at module level.
constexpr std::string_view kReserved[] = {
    // module aliases of the prologue
    "gp",
    "GRB",
    "itertools",
    "math",
    // the model, the prologue's helper, the data section's table class, the
    // class of the arrays of variables and the epilogue's results
    "model",
    "_safe_get",
    "_DataTable",
    "_VarTable",
    "results",
    "results_container",
    "solution",
    "stats",
    "_zemlo_progress_callback",
    // builtins the program calls or names
    "range",
    "dict",
    "list",
    "tuple",
    "isinstance",
    "min",
    "max",
    "sum",
    "float",
    "str",
    "print",
    "abs",
    "len",
    "enumerate",
    "set",
    "frozenset",
    "super",
    "Exception",
    "AttributeError",
    "NameError",
    "KeyError",
    // rewritten to True/False after generation
    "true",
    "false",
    // (the epilogue's own loop variable `v` is bound only after the model is
    // solved, so a model element of that name is left alone)
};

// Prefixes of the auxiliaries the generator creates: reified comparisons
// and sums of comparisons, the flags of "!=" rows and implications, the
// side binaries of reified rows and the binaries of boolean expressions.
constexpr std::string_view kReservedPrefixes[] = {
    "_cmp_",  "cmp_aux_",   "neq_flag_",  "implication_flag_",
    "_reify", "_not_bool_", "_and_bool_", "_or_bool_"};

// The binaries of implications: <role>_b<n>_<prefix>.
bool is_implication_binary(std::string_view name) {
    for (std::string_view role : {"cmp", "not", "and", "or", "lit"}) {
        if (name.substr(0, role.size()) != role || name.substr(role.size(), 2) != "_b")
            continue;
        size_t i = role.size() + 2, digits = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
            ++i;
            ++digits;
        }
        if (digits > 0 && i < name.size() && name[i] == '_')
            return true;
    }
    return false;
}

} // namespace

bool is_reserved_name(std::string_view name) {
    for (std::string_view r : kReserved)
        if (name == r)
            return true;
    for (std::string_view p : kReservedPrefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    return is_implication_binary(name);
}

std::string checked_name(nb::handle name, std::string_view what) {
    std::string text = checked_name(name);
    if (is_reserved_name(text))
        raise_value_error(std::string(what) + " " + repr_of(name) +
                          " has a name that the generated program uses itself; choose another "
                          "name");
    return text;
}

} // namespace zemlo
