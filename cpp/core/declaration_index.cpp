#include "core/declaration_index.hpp"

#include "core/loop_scope.hpp"
#include "core/node.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zemlo::mip {

namespace {

struct Index {
    nb::object decls; // a tuple holding the declarations alive
    std::unordered_map<std::string, std::vector<Py_ssize_t>> by_name;
    // Some declaration's name is not a plain str: its equality with a name
    // is the object's own, so lookups scan instead.
    bool usable = true;
    // The entries found for a name, by the name's str object (held, so its
    // address stays its own): a tree repeats the same str objects.
    std::unordered_map<PyObject*, const std::vector<Py_ssize_t>*> by_object;
    std::vector<nb::object> held_names;
    // The model's loop variables, gathered at the first question.
    std::unordered_set<std::string> loop_vars;
    bool loop_vars_ready = false;
};

// The runs in progress, in the order they began. A run belongs to its
// instance and to the thread that called `generate_code`: lookups read the
// innermost run of the instance on their own thread, and each run removes
// only its own entry when it ends (runs on one thread end in reverse order,
// runs on other threads at any time). A method called on another thread
// while a run is in progress sees no run and scans, so nothing of a run is
// ever used past its end.
struct Run {
    PyObject* self;
    PyThreadState* thread;
    uint64_t serial;
    std::unique_ptr<Index> index;
    std::unique_ptr<RunMemo> memo;
};
std::vector<Run> g_runs;
uint64_t g_run_serial = 0;

nb::object declarations_of(const Gen& g) {
    return node::opt(g.ast(), "declarations", nb::list());
}

std::unique_ptr<Index> build(const Gen& g) {
    auto index = std::make_unique<Index>();
    try {
        index->decls = nb::steal(PySequence_Tuple(declarations_of(g).ptr()));
        if (!index->decls.is_valid())
            raise_current();
        Py_ssize_t n = PyTuple_GET_SIZE(index->decls.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object name = node::opt(PyTuple_GET_ITEM(index->decls.ptr(), i), "name");
            if (name.is_none())
                continue;
            if (!PyUnicode_CheckExact(name.ptr())) {
                index->usable = false;
                break;
            }
            index->by_name[std::string(utf8(name))].push_back(i);
        }
    } catch (nb::python_error&) {
        // Declarations the index cannot read are left to the scan, which
        // raises (or not) exactly where it reaches them.
        index->usable = false;
    }
    return index;
}

Run* active_run(const Gen& g) {
    if (g_runs.empty())
        return nullptr;
    PyThreadState* thread = PyThreadState_GetUnchecked();
    for (auto it = g_runs.rbegin(); it != g_runs.rend(); ++it)
        if (it->self == g.self().ptr() && it->thread == thread)
            return &*it;
    return nullptr;
}

Index* active_index(const Gen& g) {
    Run* run = active_run(g);
    return run ? run->index.get() : nullptr;
}

// The index entries of a name (null when none), found once per str object.
// False when the name has no UTF-8 form (the error is left set).
bool entries_of(Index& index, PyObject* name, const std::vector<Py_ssize_t>*& entries) {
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
    entries = it == index.by_name.end() ? nullptr : &it->second;
    index.held_names.push_back(nb::borrow(name));
    index.by_object.emplace(name, entries);
    return true;
}

template <typename Accept> nb::object first_match(const Gen& g, nb::handle name, Accept accept) {
    Index* index = active_index(g);
    if (index && index->usable && PyUnicode_CheckExact(name.ptr())) {
        const std::vector<Py_ssize_t>* entries = nullptr;
        if (entries_of(*index, name.ptr(), entries)) {
            if (!entries)
                return nb::none();
            for (Py_ssize_t i : *entries) {
                nb::handle decl = PyTuple_GET_ITEM(index->decls.ptr(), i);
                if (accept(decl))
                    return nb::borrow(decl);
            }
            return nb::none();
        }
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

DeclarationRun::DeclarationRun(const Gen& g) : serial_(++g_run_serial) {
    std::unique_ptr<Index> index = build(g);
    g_runs.push_back({g.self().ptr(), PyThreadState_GetUnchecked(), serial_, std::move(index),
                      std::make_unique<RunMemo>()});
}

DeclarationRun::~DeclarationRun() {
    for (auto it = g_runs.rbegin(); it != g_runs.rend(); ++it) {
        if (it->serial == serial_) {
            g_runs.erase(std::next(it).base());
            break;
        }
    }
}

bool declarations_indexed(const Gen& g) {
    Index* index = active_index(g);
    return index && index->usable;
}

RunMemo* run_memo(const Gen& g) {
    Run* run = active_run(g);
    return run ? run->memo.get() : nullptr;
}

nb::object impl::_find_declaration_by_name(const Gen& g, nb::handle name, nb::handle types) {
    return first_match(g, name, [&](nb::handle decl) {
        return types.is_none() || node::contains(types, node::opt(decl, "type"));
    });
}

nb::object find_declaration(const Gen& g, nb::handle name) {
    return call::_find_declaration_by_name(g, name);
}

// `kind in [kinds...]`, as the lookup method tests it when it is given the
// kinds: a plain str by its text, anything else by the interpreter's
// equality (its own __eq__ first, when it is a subclass of str).
bool Kinds::has(nb::handle kind) const {
    if (PyUnicode_CheckExact(kind.ptr())) {
        std::string_view text = utf8(kind);
        for (std::string_view k : *this)
            if (k == text)
                return true;
        return false;
    }
    for (std::string_view k : *this) {
        int r = PyObject_RichCompareBool(interned_key(k).ptr(), kind.ptr(), Py_EQ);
        if (r < 0)
            raise_current();
        if (r)
            return true;
    }
    return false;
}

bool is_dexpr_declaration(nb::handle decl) {
    return is_mapping(decl) && Kinds(kDexprKinds).has(get(decl, "type"));
}

nb::object find_declaration(const Gen& g, nb::handle name, Kinds kinds) {
    if (builtin_in_force(g, Method::_find_declaration_by_name))
        return first_match(g, name,
                           [&](nb::handle decl) { return kinds.has(node::opt(decl, "type")); });
    nb::list types;
    for (std::string_view k : kinds)
        types.append(make_str(k));
    return call::_find_declaration_by_name(g, name, types);
}

nb::list declared_names(const Gen& g, Kinds kinds) {
    nb::list names;
    nb::object ast = g.attr_or("ast", nb::none());
    nb::object decls = is_mapping(ast) ? node::opt(ast, "declarations") : nb::none();
    if (PyList_Check(decls.ptr()) || PyTuple_Check(decls.ptr()))
        for (nb::handle decl : decls)
            if (PyDict_Check(decl.ptr()) && kinds.has(node::opt(decl, "type")))
                names.append(node::opt(decl, "name"));
    return names;
}

void raise_no_range_or_set(const Gen& g, nb::handle name, nb::handle context) {
    std::string message = with_suggestion("Range or set '" + str_of(name) +
                                              "' not found in declarations.",
                                          name, declared_names(g, kRangeAndSetKinds));
    nb::object error = nb::handle(PyExc_ValueError)(make_str(message));
    if (context.is_valid())
        PyException_SetContext(error.ptr(), nb::borrow(context).release().ptr());
    PyErr_SetObject(PyExc_ValueError, error.ptr());
    raise_current();
}

void raise_no_set(const Gen& g, nb::handle name) {
    raise_value_error(with_suggestion("Set '" + str_of(name) + "' not found in declarations.",
                                      name, declared_names(g, kSetKinds)));
}

bool declared_as(const Gen& g, nb::handle name, Kinds kinds) {
    nb::object decl = find_declaration(g, name);
    return !decl.is_none() && kinds.has(node::opt(decl, "type"));
}

} // namespace zemlo::mip
