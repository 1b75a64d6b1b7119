// The expansions of core/methods.def that need code: the typed call
// wrappers, the check whether the class's own version of a method is in
// force, and the installation of the methods on the class.
#include "core/methods.hpp"

#include "core/dispatch.hpp"
#include "core/node.hpp"

#include <nanobind/eval.h>

#include <array>
#include <type_traits>
#include <vector>

namespace zemlo::mip {

namespace {

constexpr std::array<const char*, kMethodCount> kNames = {
#define GEN_METHOD_AS(name, cpp, R, P) #name,
#include "core/methods.def"
#undef GEN_METHOD_AS
};

// The function objects put on the class at install time (none before the
// module is set up), and the interned names.
std::array<PyObject*, kMethodCount> g_builtin{};

// Every class the methods were ever installed on, with its functions: a
// second import of the module makes a second class, and instances of the
// first keep their built-in paths.
struct Install {
    PyTypeObject* cls;
    std::array<PyObject*, kMethodCount> fns;
};
std::vector<Install> g_earlier;

bool is_builtin(size_t i, PyObject* fn) {
    if (!fn)
        return false;
    if (fn == g_builtin[i])
        return true;
    for (const Install& e : g_earlier)
        if (e.fns[i] == fn)
            return true;
    return false;
}

bool is_installed_class(PyTypeObject* t);
std::array<PyObject*, kMethodCount> g_names{};

// Whether the class's own version is in force, per method, for the last
// class seen. A class's version tag changes whenever it or a base class is
// changed, and tags are never reused, so (type, tag) identifies what
// attribute lookup on the class finds.
struct Resolution {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    bool builtin = false;
};
std::array<Resolution, kMethodCount> g_resolved{};

PyObject* name_of(Method m) {
    PyObject*& s = g_names[static_cast<size_t>(m)];
    if (!s) {
        s = PyUnicode_InternFromString(kNames[static_cast<size_t>(m)]);
        if (!s)
            raise_current();
    }
    return s;
}

// Counts the points where Python code may have run since the last count:
// each entry into a method from Python and each return from a call that
// went to Python. Between two of them only this module's own code runs,
// and it never sets an instance attribute named like a method.

bool instance_has(PyObject* self, PyObject* name) {
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) {
        // An instance without a __dict__ has no attributes of its own.
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return false;
        }
        raise_current();
    }
    int r = PyDict_Contains(dict, name);
    Py_DECREF(dict);
    if (r < 0)
        raise_current();
    return r == 1;
}

// The arguments of a call that goes through Python: required ones by
// position, optional ones by keyword and only when given, so the called
// version's own default applies otherwise.
class PyArgs {
  public:
    void pos(nb::handle h) { args_.push_back(h.ptr()); }
    void kw(const char* name, nb::handle h) {
        if (!h.is_valid())
            return;
        kwvalues_.push_back(h.ptr());
        kwnames_.push_back(name);
    }

    nb::object call(const Gen& g, Method m) {
        PyObject* fn = nullptr;
        int r = PyObject_GetOptionalAttr(g.self().ptr(), name_of(m), &fn);
        if (r < 0)
            raise_current();
        if (r == 0)
            raise_unsupported("Method", kNames[static_cast<size_t>(m)]);
        nb::object callable = nb::steal(fn);
        const size_t npos = args_.size();
        nb::object names;
        if (!kwnames_.empty()) {
            names = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(kwnames_.size())));
            if (!names.is_valid())
                raise_current();
            for (size_t i = 0; i < kwnames_.size(); ++i) {
                PyObject* s = PyUnicode_InternFromString(kwnames_[i]);
                if (!s)
                    raise_current();
                PyTuple_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), s);
            }
            args_.insert(args_.end(), kwvalues_.begin(), kwvalues_.end());
        }
        PyObject* out = PyObject_Vectorcall(callable.ptr(), args_.data(), npos,
                                            names.is_valid() ? names.ptr() : nullptr);
        python_ran();
        if (!out)
            raise_current();
        return nb::steal(out);
    }

  private:
    std::vector<PyObject*> args_;
    std::vector<PyObject*> kwvalues_;
    std::vector<const char*> kwnames_;
};

// A result of a version called through Python, as the callers expect it.
template <typename R> R from_py(nb::object value) {
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_same_v<R, std::string>)
        return str_of(value);
    else if constexpr (std::is_same_v<R, bool>)
        return truthy(value);
    else
        return value;
}

// A result of the C++ version, handed to Python.
template <typename F> nb::object to_py(F&& f) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        f();
        return nb::none();
    } else if constexpr (std::is_same_v<R, std::string>) {
        return make_str(f());
    } else if constexpr (std::is_same_v<R, bool>) {
        return nb::bool_(f());
    } else {
        return f();
    }
}

// The function object that the class now holds under the method's name (a
// reference kept for the life of the process).
PyObject* installed(nb::handle cls, Method m) {
    PyObject* fn = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), name_of(m));
    if (!fn)
        raise(PyExc_ImportError, std::string("GurobiCodeGenerator: method '") +
                                     kNames[static_cast<size_t>(m)] + "' was not installed");
    Py_INCREF(fn);
    return fn;
}

// What a method hands back to Python: its C++ result, except where the
// method relays an object it got from elsewhere.
template <Method M> struct Tag {};
template <Method M, typename F, typename... A>
nb::object python_result(Tag<M>, F&& f, const Gen&, A...) {
    return to_py(f);
}
// `_traverse_expression` returns what the handler returned.
template <typename F>
nb::object python_result(Tag<Method::_traverse_expression>, F&&, const Gen& g, nb::handle expr_node,
                         nb::handle current_iterators, nb::handle symbolic) {
    RecursionGuard guard(" in expression translation");
    return dispatch_expression_relay(g, node::req_kind(expr_node, "an expression node"), expr_node,
                                     current_iterators, symbolic);
}

} // namespace

nb::handle method_name(Method m) {
    return name_of(m);
}

void python_ran() {
    ++detail::g_stretch_now;
    // Control is back on the thread that runs the module's code now.
    RecursionGuard::trust_current_thread();
}

uint64_t python_stretch() {
    return detail::g_stretch_now;
}

namespace {

PyObject* instance_value(PyObject* dict, PyObject* name, bool& ok) {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, name, &value) < 0) {
        PyErr_Clear();
        ok = false;
    }
    return value;
}

// What the instance's own attributes say about its methods, kept for one
// stretch without Python code. It is kept only while emitting a line and
// setting an attribute run no Python code either: the class's own emitter,
// bound to the instance, appending to a plain list at a plain int level
// (all read from the instance's __dict__ with no class attribute of the
// same names), and plain attribute stores.
struct InstanceView {
    PyObject* self = nullptr;
    uint64_t stretch = 0;
    bool usable = false;
    // Per method: -1 not asked yet, else whether the instance holds it.
    std::array<signed char, kMethodCount> own{};
    // Per plain attribute: read yet, and its value (null when absent).
    std::array<bool, static_cast<size_t>(Plain::count_)> read{};
    // (Held by hand: the view outlives the interpreter at exit.)
    std::array<PyObject*, static_cast<size_t>(Plain::count_)> value{};
};
InstanceView g_view;

// The class the methods were installed on.
PyTypeObject* g_class = nullptr;

bool is_installed_class(PyTypeObject* t) {
    if (t == g_class)
        return true;
    for (const Install& e : g_earlier)
        if (e.cls == t)
            return true;
    return false;
}

// True when setting or deleting an attribute of the class's instances runs
// no Python code: no __setattr__ or __delattr__ of its own, and no class in
// its MRO above the generator's defines a data descriptor (a property, say)
// under a name that is not a dunder.
bool plain_attribute_stores(PyTypeObject* type) {
    if (type->tp_setattro != PyObject_GenericSetAttr)
        return false;
    PyObject* mro = type->tp_mro;
    if (!mro || !PyTuple_Check(mro))
        return false;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(mro); ++k) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, k));
        if (is_installed_class(base) || base == &PyBaseObject_Type)
            continue;
        PyObject* dict = base->tp_dict;
        if (!dict || !PyDict_Check(dict))
            return false;
        Py_ssize_t pos = 0;
        PyObject *name = nullptr, *value = nullptr;
        while (PyDict_Next(dict, &pos, &name, &value)) {
            if (!Py_TYPE(value)->tp_descr_set)
                continue;
            if (!PyUnicode_Check(name))
                return false;
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(name, &size);
            if (!text) {
                PyErr_Clear();
                return false;
            }
            if (!(size > 4 && text[0] == '_' && text[1] == '_' && text[size - 1] == '_' &&
                  text[size - 2] == '_'))
                return false;
        }
    }
    return true;
}

bool class_has(PyTypeObject* type, const char* name) {
    return _PyType_Lookup(type, key(name).ptr()) != nullptr;
}

// True when this stretch's view of `self` may answer.
bool view_ready(PyObject* self) {
    if (g_view.self == self && g_view.stretch == detail::g_stretch_now)
        return g_view.usable;
    // Values of the last view are let go first: whatever their release
    // runs comes before the reads below.
    for (PyObject*& v : g_view.value)
        Py_CLEAR(v);
    g_view.self = self;
    g_view.stretch = detail::g_stretch_now;
    g_view.own.fill(-1);
    g_view.read.fill(false);
    g_view.usable = false;
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_getattro != PyObject_GenericGetAttr || !plain_attribute_stores(type) ||
        class_has(type, "_add_code_line") || class_has(type, "gurobi_code_lines") ||
        class_has(type, "indent_level"))
        return false;
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    if (!dict) {
        PyErr_Clear();
        return false;
    }
    bool ok = true;
    PyObject* emitter = instance_value(dict, key("_add_code_line").ptr(), ok);
    PyObject* lines = instance_value(dict, key("gurobi_code_lines").ptr(), ok);
    PyObject* level = instance_value(dict, key("indent_level").ptr(), ok);
    ok = ok && emitter && lines && level && PyMethod_Check(emitter) &&
         is_builtin(static_cast<size_t>(Method::_add_code_line_impl),
                    PyMethod_GET_FUNCTION(emitter)) &&
         PyMethod_GET_SELF(emitter) == self && PyList_CheckExact(lines) && PyLong_CheckExact(level);
    Py_XDECREF(emitter);
    Py_XDECREF(lines);
    Py_XDECREF(level);
    Py_DECREF(dict);
    g_view.usable = ok;
    return ok;
}

constexpr const char* kPlainNames[] = {"gurobi_var_map", "data_dict", "dict_params"};
static_assert(std::size(kPlainNames) == static_cast<size_t>(Plain::count_));

} // namespace

bool plain_attr(const Gen& g, Plain which, nb::object& value) {
    PyObject* self = g.self().ptr();
    const size_t i = static_cast<size_t>(which);
    if (g_view.self == self && g_view.stretch == detail::g_stretch_now && g_view.usable &&
        g_view.read[i]) {
        value = nb::borrow(g_view.value[i]);
        return true;
    }
    if (!view_ready(self))
        return false;
    if (!g_view.read[i]) {
        const char* name = kPlainNames[i];
        if (class_has(Py_TYPE(self), name))
            return false;
        PyObject* dict = PyObject_GenericGetDict(self, nullptr);
        if (!dict)
            raise_current();
        PyObject* found = nullptr;
        int r = PyDict_GetItemRef(dict, key(name).ptr(), &found);
        Py_DECREF(dict);
        if (r < 0)
            raise_current();
        g_view.value[i] = found;
        g_view.read[i] = true;
    }
    value = nb::borrow(g_view.value[i]);
    return true;
}

namespace detail {
uint64_t g_stretch_now = 1;
Answers g_answers;
} // namespace detail

bool detail::builtin_in_force_asked(const Gen& g, Method m) {
    const size_t i = static_cast<size_t>(m);
    PyObject* self = g.self().ptr();
    PyTypeObject* type = Py_TYPE(self);
    Resolution& r = g_resolved[i];
    if (r.type != type || r.version == 0 || r.version != type->tp_version_tag) {
        bool builtin = false;
        // A class with its own attribute lookup decides for itself.
        if (g_builtin[i] && type->tp_getattro == PyObject_GenericGetAttr) {
            PyUnstable_Type_AssignVersionTag(type);
            builtin = is_builtin(i, _PyType_Lookup(type, name_of(m)));
        }
        r = {type, type->tp_version_tag, builtin};
    }
    if (!r.builtin)
        return false;
    if (view_ready(self)) {
        signed char& own = g_view.own[i];
        if (own < 0)
            own = instance_has(self, name_of(m)) ? 1 : 0;
        // Kept for the stretch, for this instance and this state of its class.
        Answers& a = g_answers;
        if (a.self != self || a.stretch != g_stretch_now || a.type != type ||
            a.version != type->tp_version_tag) {
            a.self = self;
            a.stretch = g_stretch_now;
            a.type = type;
            a.version = type->tp_version_tag;
            a.in_force.fill(-1);
        }
        if (a.version != 0)
            a.in_force[i] = own == 0 ? 1 : 0;
        return own == 0;
    }
    return !instance_has(self, name_of(m));
}

nb::handle builtin_function(Method m) {
    return g_builtin[static_cast<size_t>(m)];
}

// ------------------------------------------------------------ wrappers --

#define GEN_METHOD_AS(name, cpp, R, P)                                                             \
    result::R call::cpp(const Gen& g GEN_EACH(SIG, P)) {                                           \
        if (builtin_in_force(g, Method::cpp)) {                                                    \
            GEN_EACH(FILL, P)                                                                      \
            return impl::cpp(g GEN_EACH(FWD, P));                                                  \
        }                                                                                          \
        PyArgs args;                                                                               \
        GEN_EACH(PACK, P)                                                                          \
        return from_py<result::R>(args.call(g, Method::cpp));                                      \
    }
#include "core/methods.def"
#undef GEN_METHOD_AS

namespace {

// Where control goes back to Python: the stretch ends, and the values the
// view holds are let go, so that nothing of the instance (its data, say)
// stays alive in the module after the call. The thread is no longer
// trusted by the recursion guards: it may end, and its state with it.
struct BackToPython {
    ~BackToPython() {
        ++detail::g_stretch_now;
        RecursionGuard::trust_no_thread();
        g_view.self = nullptr;
        for (PyObject*& v : g_view.value)
            Py_CLEAR(v);
    }
};

} // namespace

// ---------------------------------------------------------- installation --

namespace {

// The public methods as the class shows them: plain Python functions, with
// typed signatures and docstrings, around the C++ versions, so that
// inspect.signature, help() and the stub generator can read them (the
// binding layer's function objects carry neither). Each hands its arguments
// to its C++ version as they came. The annotations are text, so that
// importing the module imports no typing module.
constexpr const char* kPublicMethods = R"(
def public_methods(cls, init, generate):
    def __init__(self, ast: "collections.abc.Mapping[str, typing.Any]",
                 data_dict: "collections.abc.Mapping[str, typing.Any] | None" = None) -> None:
        """Take a parsed model and its data; nothing is generated yet.

        ast: the model tree, a mapping with ``declarations``, ``objective``
        and ``constraints`` (node kinds and keys: docs/guide.md); read, never
        changed. data_dict: the data file's values by name, or None; the
        generator works on a shallow copy of it.
        """
        init(self, ast, data_dict)

    def generate_code(self) -> str:
        """Return the text of a Python program that builds the model with gurobipy.

        The program solves the model, prints a short report and stores its
        results dictionary (``status``; with an optimum also
        ``objective_value``, ``solution`` and ``stats``) in
        ``results_container['gurobi_output']``; whoever runs it provides
        ``results_container``. Input it cannot translate raises a Python
        exception whose message names the element at fault; it never
        returns a program that does not compile. A generator serves one
        call.
        """
        return generate(self)

    for method in (__init__, generate_code):
        method.__qualname__ = f"{cls.__qualname__}.{method.__name__}"
        setattr(cls, method.__name__, method)
)";

} // namespace

void install_methods(nb::handle cls) {
    if (g_class)
        g_earlier.push_back({g_class, g_builtin});
    g_class = reinterpret_cast<PyTypeObject*>(cls.ptr());
#define GEN_METHOD_AS(py, cpp, R, P)                                                               \
    nb::cpp_function(                                                                              \
        [](nb::handle self GEN_EACH(SIG, P)) -> nb::object {                                       \
            python_ran();                                                                          \
            BackToPython back;                                                                     \
            Gen g(self);                                                                           \
            return python_result(                                                                  \
                Tag<Method::cpp>{}, [&] { return impl::cpp(g GEN_EACH(FWD, P)); },                 \
                g GEN_EACH(FWD, P));                                                               \
        },                                                                                         \
        nb::scope(cls), nb::name(#py), nb::is_method() GEN_EACH(ARG, P));                          \
    g_builtin[static_cast<size_t>(Method::cpp)] = installed(cls, Method::cpp);
#include "core/methods.def"
#undef GEN_METHOD_AS

    nb::dict ns;
    ns["__name__"] = cls.attr("__module__");
    ns["__builtins__"] = nb::borrow(PyEval_GetBuiltins());
    nb::exec(nb::str(kPublicMethods), ns);
    ns["public_methods"](cls, builtin_function(Method::init),
                         builtin_function(Method::generate_code));
    // The class's own versions are now the wrappers.
    for (Method m : {Method::init, Method::generate_code}) {
        PyObject*& fn = g_builtin[static_cast<size_t>(m)];
        Py_DECREF(fn);
        fn = installed(cls, m);
    }
}

} // namespace zemlo::mip
