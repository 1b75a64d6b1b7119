// Construction and the line emitter of GurobiCodeGenerator.
#include "core/mipwright.hpp"

namespace zemlo::mip {

// ----------------------------------------------------------- line emitter --
void impl::_add_code_line_impl(const Gen& g, nb::handle line) {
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
void impl::init(const Gen& g, nb::handle ast, nb::handle data_dict) {
    nb::handle self = g.self();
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

    nb::object own_impl =
        nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("_add_code_line_impl");
    nb::object bound = nb::steal(PyMethod_New(own_impl.ptr(), self.ptr()));
    if (!bound.is_valid())
        raise_current();
    g.set("_add_code_line", bound);
    g.set("_active_label_name_expr", nb::none());
}

} // namespace zemlo::mip
