/*
 * Builds an abstract base class at run time by calling Python's type and then attaching two
 * methods. Each method is a native function behind a forwarding Python function, so it binds to
 * instances normally while the native side receives self as the first positional value. The
 * constructor gives the instance its model tree, its data and a set of empty containers, whereas
 * the code-generating method only checks its arguments and raises. A subclass that replaces the
 * constructor has to call this one to get that starting state.
 */
#include "scipy_front/lpwright_base.hpp"
#include "scipy_front/call_args.hpp"

#include <string>

namespace zemlo::scipy {

namespace {

constexpr const char* kDoc = "\n    Abstract base class for SciPy code generators.\n"
                             "    Subclasses must implement the required methods.\n    ";

// What inspect.signature and the stubs show of the two methods.
constexpr const char* kInitShape = R"(
def __init__(self, ast: "collections.abc.Mapping[str, typing.Any]",
             data_dict: "collections.abc.Mapping[str, typing.Any] | None" = None) -> None:
    """Set up the state every SciPy-side generator starts from.

    ast: the model tree, kept as given. data_dict: the data dictionary,
    kept as given when it is not empty (else a new empty dict). The
    instance also gets its output lines (scipy_code_lines), indent_level 0
    and the empty containers of a linear problem in matrix form: c, A_eq,
    b_eq, A_ub, b_ub, bounds, integrality.
    """
)";
constexpr const char* kGenerateShape = R"(
def generate_code(self) -> str:
    """Return the text of the generated program; subclasses provide it.

    Here it raises NotImplementedError.
    """
)";

// The handles borrow from args, so the vector must not outlive it.
std::vector<nb::handle> positional(const nb::args& args) {
    return std::vector<nb::handle>(args.begin(), args.end());
}

// The instance arrives as the first positional value, so that the argument
// errors count it (and a call through the class without one is reported
// the same way).
void base_init(const nb::args& args, const nb::kwargs& kwargs) {
    // Called through the class with nothing at all, this reports "__init__() takes at least 2
    // positional arguments (0 given)".
    auto bound = bind_args("__init__", {{"self", true}, {"ast", true}, {"data_dict", false}},
                           positional(args), kwargs);
    nb::handle self = bound[0];
    nb::handle ast = bound[1];
    nb::handle data = bound[2];

    self.attr("ast") = ast;
    // Truthiness decides, not presence: an empty dict passed in is replaced by a new one, so
    // entries the caller adds to it later do not show up on the instance. A non-empty one is
    // shared with the caller.
    if (data.is_valid() && truthy(data))
        self.attr("data_dict") = data;
    else
        self.attr("data_dict") = nb::dict();
    // The containers are made anew on each call, so no two instances share one.
    self.attr("scipy_code_lines") = nb::list();
    self.attr("indent_level") = nb::int_(0);
    self.attr("var_names") = nb::list();
    self.attr("var_indices") = nb::dict();
    self.attr("bounds") = nb::list();
    self.attr("c") = nb::list();
    self.attr("A_eq") = nb::list();
    self.attr("b_eq") = nb::list();
    self.attr("A_ub") = nb::list();
    self.attr("b_ub") = nb::list();
    self.attr("results_varname") = nb::str("results");
    self.attr("integrality") = nb::list();
    self.attr("tuple_types") = nb::dict();
}

void base_generate_code(const nb::args& args, const nb::kwargs& kwargs) {
    // Binding comes first so that a wrong call gets its TypeError; an extra value reads "exactly 1
    // positional argument (2 given)". The bound values themselves are not needed.
    bind_args("generate_code", {{"self", true}}, positional(args), kwargs);
    raise_not_implemented("Subclasses must implement generate_code()");
}

} // namespace

nb::object make_base_class(nb::handle module_name) {
    nb::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = "SciPyCodeGeneratorBase";
    ns["__doc__"] = kDoc;
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    // The class has to exist before its methods, because the native functions below are created
    // with it as their scope.
    nb::object cls = type("SciPyCodeGeneratorBase", nb::make_tuple(), ns);
    // Plain functions, which the class binds to an instance as methods;
    // called through the class they take the instance as their first value.
    auto add_method = [&](const char* name, const nb::object& fn, const char* shape) {
        // The part after the last dot also selects the function inside the shape source, so name
        // must match the def written there.
        std::string qualname = std::string("SciPyCodeGeneratorBase.") + name;
        cls.attr(name) = forwarding_function(fn, module_name, qualname.c_str(), shape);
    };
    add_method("__init__", nb::cpp_function(&base_init, nb::scope(cls), nb::name("__init__")),
               kInitShape);
    add_method("generate_code",
               nb::cpp_function(&base_generate_code, nb::scope(cls), nb::name("generate_code")),
               kGenerateShape);
    return cls;
}

} // namespace zemlo::scipy
