// zemlo.mipwright: module globals and the GurobiCodeGenerator class.
#include "core/mipwright.hpp"

#include <string>

namespace nb = nanobind;
using namespace zemlo::mip;

// The binding layer's own init function gets another name; the importer's
// entry point below runs the module's imports first and then calls it.
#define PyInit_mipwright zemlo_bindings_init_mipwright
// (nanobind's own signature takes the module by value.)
// NOLINTNEXTLINE(performance-unnecessary-value-param)
NB_MODULE(mipwright, m) {
    zemlo::init_keys();
    set_module(m);
    m.attr("json") = nb::module_::import_("json");
    m.attr("logging") = nb::module_::import_("logging");
    m.attr("re") = nb::module_::import_("re");

    // The exception and set-of-tuples modules are siblings in our package.
    nb::str name = nb::borrow<nb::str>(m.attr("__name__"));
    nb::object package = name.attr("rpartition")(".")[0];
    std::string prefix = zemlo::str_of(package);
    if (!prefix.empty())
        prefix += ".";
    m.attr("SemanticError") = zemlo::import_from((prefix + "modelfault").c_str(), "SemanticError");
    m.attr("TupleSetHelper") = zemlo::import_from((prefix + "rowsetkit").c_str(), "TupleSetHelper");

    m.attr("logger") = m.attr("logging").attr("getLogger")(name);
    m.attr("EPS") = nb::float_(1e-05);
    m.attr("EQ_TOL") = nb::float_(1e-06);

    // A plain Python class (root base object, instance __dict__), so that
    // its state is ordinary attributes and Python subclasses work as usual.
    nb::dict ns;
    ns["__module__"] = name;
    ns["__qualname__"] = "GurobiCodeGenerator";
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    nb::object cls = type("GurobiCodeGenerator", nb::make_tuple(), ns);

    install_methods(cls);

    m.attr("GurobiCodeGenerator") = cls;
}

namespace {

// The module keeps what it knows of the generators for the whole process
// (their states, one dict watcher), so it lives in the main interpreter
// only. Its definition says so to isolated sub-interpreters (the
// multiple-interpreters slot), which refuse it themselves; a legacy one
// does not read the slot, and the module's execution refuses it.
int (*g_bindings_exec)(PyObject*) = nullptr;

int exec_in_main_interpreter(PyObject* m) {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "zemlo.mipwright can only be imported in the main interpreter, "
                        "not in a sub-interpreter");
        return -1;
    }
    return g_bindings_exec(m);
}

} // namespace

// The importer's entry point. The imports of the module body come first, so
// that a missing sibling module or name fails the import with the
// interpreter's own error; the bindings then import the same (cached)
// objects.
#undef PyInit_mipwright
extern "C" NB_EXPORT PyObject* PyInit_mipwright(void) {
    if (!zemlo::run_imports("import json\nimport logging\nimport re\n"
                            "from zemlo.modelfault import SemanticError\n"
                            "from zemlo.rowsetkit import TupleSetHelper\n"))
        return nullptr;
    PyObject* def = zemlo_bindings_init_mipwright();
    if (!def)
        return nullptr;
    // The bindings' execution, run in the main interpreter only.
    for (PyModuleDef_Slot* slot = reinterpret_cast<PyModuleDef*>(def)->m_slots; slot && slot->slot;
         ++slot) {
        if (slot->slot == Py_mod_exec && slot->value != exec_in_main_interpreter) {
            g_bindings_exec = reinterpret_cast<int (*)(PyObject*)>(slot->value);
            slot->value = reinterpret_cast<void*>(exec_in_main_interpreter);
        }
    }
    return def;
}
