#include "core/identifiers.hpp"

#include "core/caches.hpp"
#include "core/declaration_index.hpp"
#include "core/gen.hpp"
#include "core/node.hpp"
#include "core/run.hpp"

#include <cstdint>

namespace zemlo {

namespace {

// Plain str objects found safe lately (nor does the keyword set read below
// change), so a name the model tree repeats is checked once.
mip::caches::StrSlots<bool, 64> g_safe;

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

// Whether `name` is a str that is an identifier in the normal form Python
// reads it in (keywords included).
bool is_identifier_in_normal_form(nb::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return false;
    int ident = PyUnicode_IsIdentifier(name.ptr());
    if (ident < 0)
        raise_current();
    if (!ident)
        return false;
    nb::object plain = plain_str(name);
    int same = PyUnicode_Compare(python_form(plain).ptr(), plain.ptr());
    if (same == -1 && PyErr_Occurred())
        raise_current();
    return same == 0;
}

} // namespace

bool is_safe_name(nb::handle name) {
    PyObject* s = name.ptr();
    if (!PyUnicode_CheckExact(s))
        return is_safe_name_uncached(name);
    if (g_safe.find(s))
        return true;
    if (!is_safe_name_uncached(name))
        return false;
    g_safe.keep(s, true);
    return true;
}

namespace {

bool is_safe_name_uncached(nb::handle name) {
    if (!is_identifier_in_normal_form(name))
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
    return !kw;
}

} // namespace

namespace {

[[noreturn]] void raise_invalid_name(nb::handle name);

} // namespace

std::string checked_name(nb::handle name) {
    if (!is_safe_name(name))
        raise_invalid_name(name);
    return std::string(utf8(name));
}

namespace {

void raise_invalid_name(nb::handle name) {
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

} // namespace

namespace {

// Every name the generated program defines or calls at module level (the
// builtins among them are also taken by builtin_names below).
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
    "map",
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

// Prefixes of the auxiliaries the generator creates (reified comparisons
// and sums of comparisons, the flags of "!=" rows and implications, the
// side binaries of reified rows and the binaries of boolean expressions),
// and of the names program_name and loop_variable_name make.
constexpr std::string_view kReservedPrefixes[] = {
    "_cmp_",     "cmp_aux_", "neq_flag_", "implication_flag_", "_reify", "_not_bool_", "_and_bool_",
    "_or_bool_", "_zm_",     "_zl_"};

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

// frozenset(module.attr), a new reference.
PyObject* frozen_names(const char* module, const char* attr) {
    nb::object names = nb::module_::import_(module).attr(attr);
    PyObject* set = PyFrozenSet_New(names.ptr());
    if (!set)
        raise_current();
    return set;
}

// The keywords of the running interpreter, kept for the process. (Soft
// keywords are names wherever the program writes a model name.)
PyObject* keywords() {
    static PyObject* names = nullptr;
    if (!names)
        names = frozen_names("keyword", "kwlist");
    return names;
}

// The names of the builtins module, kept for the process. Any of them may
// be called by generated code (its own helpers and error paths included),
// so a model element never hides one: the list above need not follow every
// builtin that the program comes to call.
PyObject* builtin_names() {
    static PyObject* names = nullptr;
    if (!names)
        names = frozen_names("builtins", "__dict__");
    return names;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

bool needs_own_name(std::string_view name) {
    for (std::string_view r : kReserved)
        if (name == r)
            return true;
    for (std::string_view p : kReservedPrefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    if (is_implication_binary(name) || ends_with(name, "_index"))
        return true;
    if (name.size() > 4 && name.substr(0, 2) == "__" && ends_with(name, "__"))
        return true;
    nb::object text =
        nb::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!text.is_valid())
        raise_current();
    int known = PySet_Contains(keywords(), text.ptr());
    if (known == 0)
        known = PySet_Contains(builtin_names(), text.ptr());
    if (known < 0)
        raise_current();
    return known == 1;
}

std::string model_name(nb::handle name) {
    // (A name found safe is one; only keywords are looked at again.)
    if (!is_safe_name(name) && !is_identifier_in_normal_form(name))
        raise_invalid_name(name);
    return std::string(utf8(name));
}

namespace {

// The program names of plain str objects seen lately: an answer of the
// text alone (the keyword and builtin sets needs_own_name reads are kept
// for the process).
mip::caches::StrSlots<std::string, 256> g_program;

// A program name that program_name made for a name of its own.
bool is_own_name(std::string_view program) {
    // (A model name with the prefix needs its own name too.)
    return program.substr(0, 4) == "_zm_";
}

} // namespace

std::string program_name(nb::handle name) {
    if (const std::string* kept = g_program.find(name.ptr()))
        return *kept;
    std::string text = model_name(name);
    std::string program = needs_own_name(text) ? "_zm_" + text : std::move(text);
    if (PyUnicode_CheckExact(name.ptr()))
        g_program.keep(name.ptr(), program);
    return program;
}

std::string model_name_of(std::string_view program) {
    // A name program_name leaves as it stands never starts with the prefix.
    if (program.substr(0, 4) == "_zm_")
        program.remove_prefix(4);
    return std::string(program);
}

} // namespace zemlo

namespace zemlo::mip {

namespace {

// The caches of the run where a loop variable's written name may be kept:
// a plain str, the class's own declaration lookup answered by the run's
// index, and the instance's data a watched plain dict (the one the kept
// names were found with).
caches::RunCaches* loop_name_caches(const Gen& g, nb::handle var) {
    if (!caches::kOn || !PyUnicode_CheckExact(var.ptr()) ||
        !builtin_in_force(g, Method::_find_declaration_by_name) || !declarations_indexed(g))
        return nullptr;
    nb::object data = g.find(Slot::data_dict);
    caches::RunCaches* run = run_caches(g);
    if (!run || !data.is_valid() || !caches::watch(data.ptr()))
        return nullptr;
    if (!run->loop_names_data.is(data)) {
        run->loop_names.clear();
        run->loop_names_data = data;
    }
    return run;
}

} // namespace

std::string loop_variable_name(const Gen& g, nb::handle var) {
    // A name kept for the run (only while the run's caches hold, and with
    // the data they were found with).
    if (caches::RunCaches* run = run_caches(g)) {
        PyObject* data = g.state().mirrored(Slot::data_dict);
        if (data && run->loop_names_data.ptr() == data)
            if (auto found = run->loop_names.find(var.ptr()); found != run->loop_names.end())
                return found->second;
    }
    std::string text = program_name(var);
    if (is_own_name(text))
        return "_zl_" + model_name_of(text);
    // The program's loops run at module level: a loop variable written
    // under the name of a declaration or a data entry would rebind it for
    // the rest of the program. (Looked up as a plain str: a str subclass's
    // own methods play no part.)
    auto written = [&] {
        nb::object plain = PyUnicode_CheckExact(var.ptr()) ? nb::borrow(var) : make_str(text);
        if (!find_declaration(g, plain).is_none() || node::contains(g.data(), plain))
            return "_zl_" + text;
        return text;
    };
    if (caches::RunCaches* run = loop_name_caches(g, var))
        return run->kept_in(run->loop_names, var, written);
    return written();
}

std::string scoped_name(const Gen& g, nb::handle name, nb::handle scope) {
    if (!scope.is_none() && node::contains(scope, name))
        return loop_variable_name(g, name);
    return program_name(name);
}

} // namespace zemlo::mip
