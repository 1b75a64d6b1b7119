// Construction, state access and the line emitter of GurobiCodeGenerator.
#include "core/mipwright.hpp"

#include <unordered_set>

namespace zemlo::mip {

namespace {

PyObject* g_module = nullptr;
// The class's own `_add_code_line_impl`; lets the emitter skip a Python call
// when the instance still uses it.
PyObject* g_impl_function = nullptr;

nb::str interned(const char* name) {
    PyObject* s = PyUnicode_InternFromString(name);
    if (!s)
        raise_current();
    return nb::steal<nb::str>(s);
}

} // namespace

void set_module(nb::handle m) {
    // The first instance of the module stays the one whose globals the
    // methods read (kept alive for the life of the process): a later
    // re-import of the module under the same name makes a second module
    // object, and the classes that callers already hold must keep reading
    // the globals they see.
    if (!g_module)
        g_module = nb::borrow(m).release().ptr();
}

nb::handle module() {
    return g_module;
}

nb::object module_global(const char* name) {
    return global_name(g_module, name);
}

void raise_semantic(std::string_view message) {
    nb::object cls = module_global("SemanticError");
    PyErr_SetObject(cls.ptr(), cls(make_str(message)).ptr());
    throw nb::python_error();
}

void raise_semantic(std::string_view message, nb::handle lineno) {
    nb::object cls = module_global("SemanticError");
    nb::object exc = cls(make_str(message), nb::arg("lineno") = lineno);
    PyErr_SetObject(cls.ptr(), exc.ptr());
    throw nb::python_error();
}

// ------------------------------------------------------------------- Gen --

nb::object Gen::attr(const char* name) const {
    PyObject* value = PyObject_GetAttr(self_.ptr(), key(name).ptr());
    if (!value)
        raise_current();
    return nb::steal(value);
}

nb::object Gen::attr_or(const char* name, nb::handle dflt) const {
    PyObject* value = nullptr;
    int r = PyObject_GetOptionalAttr(self_.ptr(), key(name).ptr(), &value);
    if (r < 0)
        raise_current();
    return r == 0 ? nb::borrow(dflt) : nb::steal(value);
}

bool Gen::has(const char* name) const {
    int r = PyObject_HasAttrWithError(self_.ptr(), key(name).ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

void Gen::set(const char* name, nb::handle value) const {
    if (PyObject_SetAttr(self_.ptr(), key(name).ptr(), value.ptr()) != 0)
        raise_current();
}

long Gen::indent() const {
    nb::object level = attr("indent_level");
    long v = PyLong_AsLong(level.ptr());
    if (v == -1 && PyErr_Occurred())
        raise_current();
    return v;
}

void Gen::set_indent(long level) const {
    set("indent_level", nb::int_(level));
}

nb::object Gen::lookup_method(const char* name) const {
    PyObject* value = nullptr;
    int r = PyObject_GetOptionalAttr(self_.ptr(), key(name).ptr(), &value);
    if (r < 0)
        raise_current();
    if (r == 0)
        raise_not_implemented(std::string("Method '") + name +
                              "' is not supported by the Gurobi code generator.");
    return nb::steal(value);
}

void Gen::emit(std::string_view line) const {
    static PyObject* emitter_name = interned("_add_code_line").release().ptr();
    nb::object emitter = nb::steal(PyObject_GetAttr(self_.ptr(), emitter_name));
    if (!emitter.is_valid())
        raise_current();
    PyObject* e = emitter.ptr();
    if (PyMethod_Check(e) && PyMethod_GET_FUNCTION(e) == g_impl_function &&
        PyMethod_GET_SELF(e) == self_.ptr()) {
        // The class's own emitter, bound to this instance: append directly,
        // reading the state in the same order. A level that is not a plain
        // int of sensible size takes the emitter itself, for its errors.
        nb::object lines = attr("gurobi_code_lines");
        nb::object level_obj = attr("indent_level");
        int overflow = 0;
        const long level = PyLong_CheckExact(level_obj.ptr())
                               ? PyLong_AsLongAndOverflow(level_obj.ptr(), &overflow)
                               : -1;
        if (PyLong_CheckExact(level_obj.ptr()) && !overflow && level < (1L << 20)) {
            std::string text;
            text.reserve(static_cast<size_t>(level > 0 ? level : 0) * 4 + line.size());
            for (long i = 0; i < level; ++i)
                text += "    ";
            text += line;
            nb::str entry = make_str(text);
            if (PyList_CheckExact(lines.ptr())) {
                if (PyList_Append(lines.ptr(), entry.ptr()) != 0)
                    raise_current();
            } else {
                lines.attr("append")(entry);
            }
            return;
        }
    }
    emitter(make_str(line));
}

// ----------------------------------------------------------- line emitter --

void add_code_line_impl(nb::handle self, nb::handle line) {
    Gen g(self);
    nb::object lines = g.attr("gurobi_code_lines");
    nb::object level = g.attr("indent_level");
    // "    " * indent_level + line, with the interpreter's own operators so
    // that a non-str line fails with its usual TypeError.
    nb::object prefix = nb::steal(PyNumber_Multiply(nb::str("    ").ptr(), level.ptr()));
    if (!prefix.is_valid())
        raise_current();
    nb::object entry = nb::steal(PyNumber_Add(prefix.ptr(), line.ptr()));
    if (!entry.is_valid())
        raise_current();
    lines.attr("append")(entry);
}

// ----------------------------------------------------------- construction --

namespace {

void generator_init(nb::handle self, nb::handle ast, nb::handle data_dict) {
    Gen g(self);
    g.set("ast", ast);

    nb::object data;
    if (data_dict.is_none()) {
        data = nb::steal(PyDict_New());
    } else {
        data = nb::steal(
            PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), data_dict.ptr()));
    }
    if (!data.is_valid())
        raise_current();

    // Inline scalar parameters fill the names the data leaves open; the
    // data (and the first of two declarations) wins.
    nb::object declarations = get(ast, "declarations", nb::list());
    nb::str k_type("type"), k_name("name"), k_value("value");
    for (nb::handle decl : declarations) {
        if (!str_equals(get(decl, k_type), "parameter_inline"))
            continue;
        nb::object name = get(decl, k_name);
        int present = PyDict_Contains(data.ptr(), name.ptr());
        if (present < 0)
            raise_current();
        if (present)
            continue;
        nb::object value = get(decl, k_value);
        if (PyObject_SetItem(data.ptr(), item(decl, k_name).ptr(), value.ptr()) != 0)
            raise_current();
    }

    g.set("data_dict", data);
    g.set("gurobi_code_lines", nb::list());
    g.set("indent_level", nb::int_(0));
    g.set("gurobi_var_map", nb::dict());

    nb::object impl =
        nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("_add_code_line_impl");
    nb::object bound = nb::steal(PyMethod_New(impl.ptr(), self.ptr()));
    if (!bound.is_valid())
        raise_current();
    g.set("_add_code_line", bound);
    g.set("_active_label_name_expr", nb::none());
}

} // namespace

void MethodTable::install(nb::handle cls, const std::vector<const char*>& order) const {
    std::unordered_set<std::string> known;
    for (const char* name : order) {
        known.insert(name);
        auto it = factories_.find(name);
        if (it != factories_.end())
            it->second(cls);
    }
    for (const auto& [name, factory] : factories_) {
        if (!known.count(name))
            raise(PyExc_ImportError,
                  "GurobiCodeGenerator: method '" + name + "' is not part of the class body");
    }
    // Looked up on the class, this is the function itself (not bound).
    PyObject* impl = PyObject_GetAttrString(cls.ptr(), "_add_code_line_impl");
    if (!impl)
        raise_current();
    g_impl_function = impl; // kept for the life of the process
}

void add_core_methods(MethodTable& t) {
    t.def("__init__", &generator_init, nb::arg("ast"), nb::arg("data_dict") = nb::none());
    t.def("_add_code_line_impl", &add_code_line_impl, nb::arg("line"));
    add_driver_methods(t);
    add_declaration_methods(t);
    add_bound_harvest_methods(t);
}

} // namespace zemlo::mip
