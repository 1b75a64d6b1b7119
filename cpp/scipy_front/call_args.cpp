/*
 * Binds Python call arguments to a parameter list by hand, and wraps native callables in Python
 * functions that present a chosen signature. The binder places positional values first, then fills
 * the remaining parameters by keyword, and lastly rejects keywords that match nothing or repeat a
 * position. The wrapper runs two pieces of Python source in one fresh namespace: a generic
 * forwarder and a caller's model function. The model lends its name, docstring and signature but
 * is never called, so wrong calls reach the native callable and get its own errors.
 */
#include "scipy_front/call_args.hpp"

#include <nanobind/eval.h>

#include <string>

namespace zemlo::scipy {

namespace {

// With min 2 and max 3, one value given reads "at least 2 positional arguments (1 given)" and four
// read "at most 3 positional arguments (4 given)". When min equals max the wording is "exactly",
// and an expected count of 1 drops the plural s.
[[noreturn]] void raise_count(const char* func, size_t min, size_t max, size_t given) {
    const bool exact = min == max;
    const bool too_few = given < min;
    const char* more_or_less = exact ? "exactly" : (too_few ? "at least" : "at most");
    const size_t expected = too_few ? min : max;
    std::string msg = std::string(func) + "() takes " + more_or_less + " " +
                      std::to_string(expected) + " positional argument" +
                      (expected == 1 ? "" : "s") + " (" + std::to_string(given) + " given)";
    raise_type_error(msg);
}

} // namespace

// The handles returned own nothing: the caller must keep the positional values and the keyword
// dict alive while using them.
std::vector<nb::handle> bind_args(const char* func, const std::vector<Param>& params,
                                  const std::vector<nb::handle>& positional, nb::handle kwargs) {
    size_t min = 0;
    for (const Param& p : params)
        min += p.required ? 1 : 0;
    const size_t max = params.size();
    const size_t given = positional.size();
    if (given > max)
        raise_count(func, min, max, given);

    std::vector<nb::handle> bound(params.size());
    for (size_t i = 0; i < given; ++i)
        bound[i] = positional[i];

    // The parameters not given by position are looked up by name first, so
    // a missing required one is reported before a stray keyword.
    const bool has_keywords =
        kwargs.is_valid() && !kwargs.is_none() && PyDict_Size(kwargs.ptr()) > 0;
    for (size_t i = given; i < params.size(); ++i) {
        if (has_keywords) {
            PyObject* value = nullptr;
            // Yields 1 with a new reference when found, 0 when absent and -1 on error.
            int r = PyDict_GetItemStringRef(kwargs.ptr(), params[i].name, &value);
            if (r < 0)
                raise_current();
            if (r == 1) {
                bound[i] = value; // the keyword dict keeps it alive
                Py_DECREF(value);
            }
        }
        // The count reported is the index of the missing parameter, so earlier ones filled by
        // keyword are counted as given. Required parameters are expected ahead of optional ones,
        // which keeps i below min and the wording right.
        if (params[i].required && !bound[i].is_valid())
            raise_count(func, min, max, i);
    }

    // Then every keyword must name a parameter not already given by position.
    if (has_keywords) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
            // An index equal to the parameter count stands for no match.
            size_t index = params.size();
            for (size_t i = 0; i < params.size(); ++i) {
                if (str_equals(key, params[i].name)) {
                    index = i;
                    break;
                }
            }
            const char* format = nullptr;
            // With two values given by position, a keyword naming the parameter at index 1 is a
            // duplicate, while one naming index 2 is accepted.
            if (index == params.size())
                format = "%s() got an unexpected keyword argument '%U'";
            else if (index < given)
                format = "%s() got multiple values for keyword argument '%U'";
            if (format) {
                nb::object msg = nb::steal(PyUnicode_FromFormat(format, func, key));
                if (!msg.is_valid())
                    raise_current();
                PyErr_SetObject(PyExc_TypeError, msg.ptr());
                raise_current();
            }
        }
    }
    return bound;
}

namespace {

constexpr const char* kForwarding = R"(
def forwarding(impl, qualname, shape):
    def function(*args, **kwargs):
        return impl(*args, **kwargs)

    def signature():
        import inspect
        return inspect.signature(shape)

    function.__name__ = shape.__name__
    function.__qualname__ = qualname
    function.__doc__ = shape.__doc__
    # Read by inspect.signature (a callable is asked when needed), so the
    # inspect module is imported only by whoever asks.
    function.__signature__ = signature
    return function
)";

} // namespace

// Functions take their __module__ from the __name__ of the globals they are defined in, so setting
// it here makes the result belong to module_name.
nb::object forwarding_function(nb::handle impl, nb::handle module_name, const char* qualname,
                               const char* shape) {
    nb::dict ns;
    ns["__name__"] = module_name;
    ns["__builtins__"] = nb::borrow(PyEval_GetBuiltins());
    nb::exec(nb::str(kForwarding), ns);
    nb::exec(nb::str(shape), ns);
    std::string name(qualname);
    // "A.__new__" becomes "__new__". Without a dot, rfind gives npos, and adding 1 wraps to 0,
    // which keeps the whole name.
    name = name.substr(name.rfind('.') + 1);
    return ns["forwarding"](impl, qualname, ns[name.c_str()]);
}

} // namespace zemlo::scipy
