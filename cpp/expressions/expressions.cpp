// Expression translation: registration and the helpers shared by the
// handlers of this folder.
#include "expressions/expressions.hpp"

#include <algorithm>
#include <cmath>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zemlo::mip {

namespace expr {

namespace {

// The lowest address of the calling thread's stack and its size, looked up
// once per thread; size 0 when the platform does not tell.
struct StackBounds {
    const char* low = nullptr;
    size_t size = 0;
};

StackBounds lookup_stack_bounds() {
    StackBounds b;
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            b.low = static_cast<const char*>(addr);
            b.size = size;
        }
        pthread_attr_destroy(&attr);
    }
#endif
    return b;
}

} // namespace

void DepthGuard::check_native_stack(const char* where) {
    thread_local const StackBounds bounds = lookup_stack_bounds();
    if (bounds.size == 0)
        return;
    // The stack grows downwards: what is left lies between here and `low`.
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    const size_t margin = std::min(bounds.size / 4, static_cast<size_t>(1) << 20);
    if (here < bounds.low + margin)
        raise(PyExc_RecursionError, std::string("maximum recursion depth exceeded") + where);
}

std::string translate(const Gen& g, nb::handle node, nb::handle current_iterators,
                      nb::handle symbolic) {
    return str_of(g.call("_traverse_expression", node, current_iterators, symbolic));
}

std::string translate(const Gen& g, nb::handle node, nb::handle current_iterators) {
    return str_of(g.call("_traverse_expression", node, current_iterators));
}

std::string number_text(nb::handle value) {
    if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()))
        raise_value_error("Invalid number " + repr_of(value) +
                          ": numbers written into the program must be int or float");
    if (PyFloat_Check(value.ptr())) {
        // str() gives inf and nan, which the program would read as names.
        double v = PyFloat_AsDouble(value.ptr());
        if (std::isnan(v))
            return "float('nan')";
        if (std::isinf(v))
            return v > 0 ? "float('inf')" : "float('-inf')";
    }
    return str_of(value);
}

bool contains(nb::handle container, nb::handle key) {
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

nb::object declarations(const Gen& g) {
    return get(g.ast(), "declarations", nb::list());
}

nb::object first_declaration(const Gen& g, nb::handle name) {
    nb::str k_name("name");
    for (nb::handle decl : declarations(g)) {
        if (py_equals(get(decl, k_name), name))
            return nb::borrow(decl);
    }
    return nb::none();
}

Py_ssize_t length(nb::handle seq) {
    Py_ssize_t n = PyObject_Length(seq.ptr());
    if (n < 0)
        raise_current();
    return n;
}

} // namespace expr

void add_expression_methods(MethodTable& t) {
    expr::add_dispatch_methods(t);
    expr::add_name_methods(t);
    expr::add_indexed_methods(t);
    expr::add_field_methods(t);
    expr::add_lookup_methods(t);
}

} // namespace zemlo::mip
