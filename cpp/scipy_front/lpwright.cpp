/*
 * Creates a class that acts as a function: calling it runs a __new__ that checks the mode and
 * returns a generator made by another class. The call passes from the Python-visible forwarding
 * function to a native lambda holding the module, and on to factory_new, which binds the arguments
 * and finds the generator class through that module.
 */
#include "scipy_front/lpwright.hpp"
#include "scipy_front/call_args.hpp"

namespace zemlo::scipy {

namespace {

// What inspect.signature shows of the constructor (the stub generator
// leaves every __new__ out; cpp/modules/stub_patterns.txt writes this one).
constexpr const char* kNewShape = R"(
def __new__(cls, ast: "collections.abc.Mapping[str, typing.Any]",
            data_dict: "collections.abc.Mapping[str, typing.Any] | None" = None,
            mode: str = "csc") -> "zemlo.lpwright_csc.SciPyCSCCodeGenerator":
    """Return the SciPy-side generator for ``mode``.

    For "csc", the only mode, that is SciPyCSCCodeGenerator(ast, data_dict),
    the class looked up in this module at each call; any other mode raises
    ValueError. The class itself is never instantiated.
    """
)";

// cls is the first positional value and is counted, so a call without arguments reports "at least
// 2 positional arguments (1 given)".
nb::object factory_new(nb::handle module, const nb::args& args, const nb::kwargs& kwargs) {
    std::vector<nb::handle> positional(args.begin(), args.end());
    auto bound =
        bind_args("__new__", {{"cls", true}, {"ast", true}, {"data_dict", false}, {"mode", false}},
                  positional, kwargs);
    nb::handle ast = bound[1];
    // A bare handle is enough for None, which the interpreter keeps alive; the default mode below
    // is a new str and needs an owning object.
    nb::handle data = bound[2].is_valid() ? bound[2] : nb::none();
    nb::object mode = bound[3].is_valid() ? nb::borrow(bound[3]) : nb::str("csc");

    // Python's own == decides, so its result may be any object, or an error. Only an omitted mode
    // gets the default: an explicit None compares unequal and ends as "Unknown mode: None".
    nb::object eq = nb::steal(PyObject_RichCompare(mode.ptr(), nb::str("csc").ptr(), Py_EQ));
    if (!eq.is_valid())
        raise_current();
    if (!truthy(eq)) {
        nb::object text = nb::steal(PyObject_Format(mode.ptr(), nullptr));
        if (!text.is_valid())
            raise_current();
        raise_value_error("Unknown mode: " + std::string(utf8(text)));
    }
    // Looked up as a global name at each call, so a replacement wins.
    return global_name(module, "SciPyCSCCodeGenerator")(ast, data);
}

} // namespace

nb::object make_factory_class(nb::handle module) {
    // Each module object's class reads that module's namespace.
    nb::object new_fn = nb::cpp_function(
        [module = nb::borrow(module)](const nb::args& args, const nb::kwargs& kwargs) {
            return factory_new(module, args, kwargs);
        },
        nb::name("__new__"));
    nb::object shown = forwarding_function(new_fn, module.attr("__name__"),
                                           "SciPyCodeGenerator.__new__", kNewShape);
    nb::object staticmethod = nb::borrow(reinterpret_cast<PyObject*>(&PyStaticMethod_Type));
    nb::dict ns;
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = "SciPyCodeGenerator";
    // As a static method, __new__ receives cls as an ordinary first argument, which is where
    // bind_args expects it.
    ns["__new__"] = staticmethod(shown);
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    return type("SciPyCodeGenerator", nb::make_tuple(), ns);
}

} // namespace zemlo::scipy
