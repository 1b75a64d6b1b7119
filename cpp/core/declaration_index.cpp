/*
 * Finds the model's declarations by name, through an index kept in the run's caches or by a scan
 * of the tree. active_index builds the index at its first use, and first_match reads it when it is
 * usable and the name is an exact str; otherwise it walks the declarations in order, so both ways
 * stop at the same first match. Lookups that an override may answer go through the method
 * `_find_declaration_by_name`, whose built-in form ends in first_match again. The error messages,
 * the ranges given only by the data and the kind tests rest on these lookups, while loop variables
 * are gathered from the whole tree and kept beside the index.
 */
#include "core/declaration_index.hpp"

#include "core/model_reading.hpp"
#include "core/node.hpp"
#include "core/run.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zemlo::mip {

namespace {

using Index = caches::DeclarationIndex;

nb::object declarations_of(const Gen& g) {
    return node::opt(g.ast(), "declarations", nb::list());
}

// The index of the declarations as the tree holds them now. It is usable
// only where a change to them moves the caches' epoch: the tree and each
// declaration are watched plain dicts, and each name a plain str.
std::unique_ptr<Index> build(const Gen& g) {
    auto index = std::make_unique<Index>();
    try {
        nb::object ast = g.ast();
        index->list = declarations_of(g);
        if (PyList_Check(index->list.ptr()))
            index->length = PyList_GET_SIZE(index->list.ptr());
        // The tuple keeps the declarations alive and fixes their positions, which are what by_name
        // stores.
        index->decls = nb::steal(PySequence_Tuple(index->list.ptr()));
        if (!index->decls.is_valid())
            raise_current();
        index->usable = caches::watch(ast.ptr());
        Py_ssize_t n = PyTuple_GET_SIZE(index->decls.ptr());
        // The loop ends at the first declaration that cannot be watched or read: an index with
        // gaps would report a declared name as missing.
        for (Py_ssize_t i = 0; i < n && index->usable; ++i) {
            PyObject* decl = PyTuple_GET_ITEM(index->decls.ptr(), i);
            if (!caches::watch(decl)) {
                index->usable = false;
                break;
            }
            nb::object name = node::opt(decl, "name");
            if (name.is_none())
                continue;
            // A str subclass or another type may bring its own __eq__, which a lookup by text
            // would never run, so such a name rules the index out.
            if (!PyUnicode_CheckExact(name.ptr())) {
                index->usable = false;
                break;
            }
            // Positions are added in ascending order, so a repeated name keeps model order:
            // declarations x, y, x give x the entries 0 and 2.
            index->by_name[std::string(utf8(name))].push_back(i);
        }
    } catch (nb::python_error&) {
        // Declarations the index cannot read are left to the scan, which
        // raises (or not) exactly where it reaches them.
        index->usable = false;
    }
    return index;
}

// The run's index, built at its first use after the caches were dropped;
// null outside a run or with the caches off.
Index* active_index(const Gen& g) {
    caches::RunCaches* c = run_caches(g);
    if (!c)
        return nullptr;
    if (!c->index)
        c->fill([&] { return build(g); },
                [&](std::unique_ptr<Index>& built) {
                    // (One built meanwhile by a lookup inside stays.)
                    if (!c->index)
                        c->index = std::move(built);
                });
    return c->index.get();
}

// The index entries of a name (null when none), found once per str object.
// False when the name has no UTF-8 form (the error is left set).
bool entries_of(Index& index, PyObject* name, const std::vector<Py_ssize_t>*& entries) {
    // The key is the address of the str object, so a repeated lookup with the same object needs no
    // hashing of its text.
    auto known = index.by_object.find(name);
    if (known != index.by_object.end()) {
        entries = known->second;
        return true;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name, &size);
    if (!data)
        return false;
    auto it = index.by_name.find(std::string(data, static_cast<size_t>(size)));
    // The pointer stays good because an unordered_map does not move its values when it grows. A
    // miss is stored as null, so it too is found only once.
    entries = it == index.by_name.end() ? nullptr : &it->second;
    // The reference keeps the object alive; without it the address could pass to another str,
    // which would then get this name's entries.
    index.held_names.push_back(nb::borrow(name));
    index.by_object.emplace(name, entries);
    return true;
}

template <typename Accept> nb::object first_match(const Gen& g, nb::handle name, Accept accept) {
    Index* index = active_index(g);
    if (index && index->usable && PyUnicode_CheckExact(name.ptr())) {
        const std::vector<Py_ssize_t>* entries = nullptr;
        if (entries_of(*index, name.ptr(), entries)) {
            // A usable index holds every named declaration, so a name without entries needs no
            // scan.
            if (!entries)
                return nb::none();
            for (Py_ssize_t i : *entries) {
                nb::handle decl = PyTuple_GET_ITEM(index->decls.ptr(), i);
                if (accept(decl))
                    return nb::borrow(decl);
            }
            return nb::none();
        }
        // The name has no UTF-8 form, for example because of a lone surrogate. The error is
        // dropped and the scan below compares by Python equality instead.
        PyErr_Clear();
    }
    for (nb::handle decl : declarations_of(g)) {
        if (!py_equals(node::opt(decl, "name"), name))
            continue;
        if (accept(decl))
            return nb::borrow(decl);
    }
    return nb::none();
}

} // namespace

bool is_model_loop_variable(const Gen& g, nb::handle name) {
    if (!PyUnicode_Check(name.ptr()))
        return false;
    std::string text(utf8(name));
    if (Index* found = active_index(g)) {
        Index& index = *found;
        // The names are gathered at the first question and kept with the index; with no index,
        // each call walks the tree into a set of its own.
        if (!index.loop_vars_ready) {
            gather_loop_variables(g.ast(), index.loop_vars);
            index.loop_vars_ready = true;
        }
        return index.loop_vars.count(text) > 0;
    }
    std::unordered_set<std::string> names;
    gather_loop_variables(g.ast(), names);
    return names.count(text) > 0;
}

bool declarations_indexed(const Gen& g) {
    Index* index = active_index(g);
    return index && index->usable;
}

// With `types` None the first declaration of the name is taken whatever its type. Otherwise one of
// the wrong type is passed over and the search goes on, so a later declaration of the same name
// can still match.
nb::object impl::_find_declaration_by_name(const Gen& g, nb::handle name, nb::handle types) {
    return first_match(g, name, [&](nb::handle decl) {
        return types.is_none() || node::contains(types, node::opt(decl, "type"));
    });
}

nb::object find_declaration(const Gen& g, nb::handle name) {
    return call::_find_declaration_by_name(g, name);
}

bool is_dexpr_declaration(nb::handle decl) {
    return is_mapping(decl) && kDexprKinds.has(get(decl, "type"));
}

nb::object find_declaration(const Gen& g, nb::handle name, KindSet kinds) {
    // The direct path is open only while the built-in method is in force; an override gets the
    // kinds as texts and decides for itself.
    if (builtin_in_force(g, Method::_find_declaration_by_name))
        return first_match(g, name,
                           [&](nb::handle decl) { return kinds.has(node::opt(decl, "type")); });
    return call::_find_declaration_by_name(g, name, kinds.texts());
}

nb::list declared_names(const Gen& g, KindSet kinds) {
    nb::list names;
    nb::object ast = g.get_or(Slot::ast, nb::none());
    // This runs while another error is being worded, so a tree that is no mapping, or declarations
    // that are no list or tuple, give an empty list of names rather than a second error.
    nb::object decls = is_mapping(ast) ? node::opt(ast, "declarations") : nb::none();
    if (PyList_Check(decls.ptr()) || PyTuple_Check(decls.ptr()))
        for (nb::handle decl : decls)
            if (is_mapping(decl) && kinds.has(node::opt(decl, "type")))
                names.append(node::opt(decl, "name"));
    return names;
}

void raise_no_range_or_set(const Gen& g, nb::handle name, nb::handle context) {
    std::string message =
        with_suggestion("Range or set '" + str_of(name) + "' not found in declarations.", name,
                        declared_names(g, kRangeAndSetKinds));
    // The exception object is made first because its context has to be attached before it is
    // raised. PyException_SetContext takes over a reference, hence the borrow and release.
    nb::object error = nb::handle(PyExc_ValueError)(make_str(message));
    if (context.is_valid())
        PyException_SetContext(error.ptr(), nb::borrow(context).release().ptr());
    PyErr_SetObject(PyExc_ValueError, error.ptr());
    raise_current();
}

void raise_no_set(const Gen& g, nb::handle name) {
    raise_value_error(with_suggestion("Set '" + str_of(name) + "' not found in declarations.", name,
                                      declared_names(g, kSetKinds)));
}

namespace {

// One bound of a range given in the data, as the integer it stands for.
nb::object data_range_bound(nb::handle range_name, nb::handle value, const char* which) {
    PyObject* v = value.ptr();
    // A bool is an int to PyLong_Check, so True becomes 1.
    if (PyLong_Check(v))
        return nb::steal(PyNumber_Long(v));
    if (PyFloat_Check(v)) {
        double d = PyFloat_AS_DOUBLE(v);
        // Infinity equals its own floor, so the finite test has to stand beside the comparison.
        // 5.0 gives 5, while 5.5 falls through to the error at the end.
        if (std::isfinite(d) && d == std::floor(d)) {
            nb::object n = nb::steal(PyLong_FromDouble(d));
            if (!n.is_valid())
                raise_current();
            return n;
        }
    } else if (PyUnicode_Check(v)) {
        // The text is read as int() reads it in base 10: " 12 " gives 12, while "12.0" is a
        // ValueError and ends in the message below. Errors of another type are passed on.
        nb::object n = nb::steal(PyLong_FromUnicodeObject(v, 10));
        if (n.is_valid())
            return n;
        if (!PyErr_ExceptionMatches(PyExc_ValueError))
            raise_current();
        PyErr_Clear();
    }
    raise_semantic("Range '" + str_of(range_name) + "' given in the data has the " + which + " " +
                   repr_of(value) + ", where an integer is expected.");
}

} // namespace

std::optional<DataRange> data_only_range(const Gen& g, nb::handle name) {
    nb::object data = g.data();
    if (!PyUnicode_Check(name.ptr()) || !is_mapping(data) || !node::contains(data, name))
        return std::nullopt;
    nb::object value = item(data, name);
    if (!PyDict_Check(value.ptr()) || node::kind(value) != Kind::range_data ||
        !node::has(value, "start") || !node::has(value, "end"))
        return std::nullopt;
    // The declarations are asked before the bounds are read, so a bad bound in the data raises
    // nothing for a name that the model declares.
    if (!find_declaration(g, name).is_none())
        return std::nullopt;
    DataRange range;
    range.start = data_range_bound(name, node::req(value, "start"), "start");
    range.end = data_range_bound(name, node::req(value, "end"), "end");
    return range;
}

bool declared_as(const Gen& g, nb::handle name, KindSet kinds) {
    // Only the first declaration of the name counts. If x is declared twice and just the second
    // has a fitting kind, the answer is false, whereas find_declaration with kinds would return
    // the second.
    nb::object decl = find_declaration(g, name);
    return !decl.is_none() && kinds.has(node::opt(decl, "type"));
}

} // namespace zemlo::mip
