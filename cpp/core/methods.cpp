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

std::array<PyObject*, kMethodCount> g_names{};

PyObject* name_of(Method m) {
    PyObject*& s = g_names[static_cast<size_t>(m)];
    if (!s) {
        s = PyUnicode_InternFromString(kNames[static_cast<size_t>(m)]);
        if (!s)
            raise_current();
    }
    return s;
}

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
template <typename R> R from_py(nb::object&& value) {
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_same_v<R, std::string>)
        return str_of(value);
    else if constexpr (std::is_same_v<R, bool>)
        return truthy(value);
    else
        return std::move(value);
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

namespace {

// The class the methods were installed on.
PyTypeObject* g_class = nullptr;

// Method resolution, kept per class: whether attribute lookup on the class
// finds the class's own C++ version of a method, for the version tag it was
// found under (CPython gives the class a new tag when it or a base changes;
// tags are never reused).
struct Resolution {
    PyTypeObject* type = nullptr;
    unsigned int version = 0;
    bool builtin = false;
};
std::array<Resolution, kMethodCount> g_resolved{};

bool resolves_to_builtin(PyTypeObject* type, size_t i, Method m) {
    Resolution& r = g_resolved[i];
    if (caches::kOn && r.type == type && r.version != 0 && r.version == type->tp_version_tag)
        return r.builtin;
    // A class with its own attribute lookup decides for itself.
    unsigned int version = 0;
    bool builtin = false;
    if (g_builtin[i] && type->tp_getattro == PyObject_GenericGetAttr) {
        if (PyUnstable_Type_AssignVersionTag(type))
            version = type->tp_version_tag;
        builtin = is_builtin(i, _PyType_Lookup(type, name_of(m)));
    }
    // Kept only when the class did not change during the lookup.
    if (caches::kOn && version != 0 && version == type->tp_version_tag)
        r = {type, version, builtin};
    return builtin;
}

} // namespace

bool detail::builtin_in_force_asked(const Gen& g, Method m) {
    const size_t i = static_cast<size_t>(m);
    PyObject* self = g.self().ptr();
    GenState& st = g.state();
    st.renew_if_stale();
    if (!resolves_to_builtin(Py_TYPE(self), i, m))
        return false;
    // Kept where nothing was written meanwhile (Python code may run in the
    // lookup of the instance's dict).
    const uint64_t before = st.stamp();
    const bool own = instance_has(self, name_of(m));
    if (st.answers_kept() && st.stamp() == before)
        st.in_force[i] = own ? 0 : 1;
    return !own;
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

// The recursion guards trust the thread that entered the module from
// Python, and no thread once control returns to Python (the thread may end
// then, and its state with it). A call nested on the same thread leaves
// the thread trusted for the call around it.
struct EnteredFromPython {
    bool nested = RecursionGuard::trusts_current_thread();
    EnteredFromPython() { RecursionGuard::trust_current_thread(); }
    ~EnteredFromPython() {
        if (nested)
            RecursionGuard::trust_current_thread();
        else
            RecursionGuard::trust_no_thread();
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
            EnteredFromPython entered;                                                             \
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
    // Setting or deleting an instance attribute of a method's or a slot's
    // name drops what the instance's state keeps for it.
    init_states();

    // The class's own versions are now the wrappers.
    for (Method m : {Method::init, Method::generate_code}) {
        PyObject*& fn = g_builtin[static_cast<size_t>(m)];
        Py_DECREF(fn);
        fn = installed(cls, m);
    }
}

} // namespace zemlo::mip
