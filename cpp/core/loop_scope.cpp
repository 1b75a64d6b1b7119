/*
 * Raises an error when a loop variable's name is ambiguous or out of place. A loop header's
 * variables are checked in order, each against those before it and against the enclosing loops; a
 * separate check covers a name at the place where it is used. The scope passed in is only read, so
 * adding the returned names to it is left to the caller.
 */
#include "core/loop_scope.hpp"

#include "core/names.hpp"

namespace zemlo::mip {

namespace {

// `name in current_iterators`; a scope of None is an empty one.
bool in_scope(nb::handle current_iterators, nb::handle name) {
    return !current_iterators.is_none() && node::contains(current_iterators, name);
}

} // namespace

std::string checked_loop_variable(nb::handle var, const node::Names& earlier,
                                  nb::handle current_iterators) {
    std::string text = checked_name(var, "Loop variable");
    if (node::in_names(earlier, text))
        raise_value_error("Loop variable '" + text +
                          "' is repeated in one loop header; give each loop its own variable");
    if (in_scope(current_iterators, var))
        raise_value_error("Loop variable '" + text +
                          "' is already the variable of an enclosing loop; give the inner loop "
                          "its own variable");
    return text;
}

node::Names checked_loop_variables(nb::handle iterators, nb::handle current_iterators) {
    node::Names names;
    // The tuple owns the entries while the loop borrows them; any iterable will do, but None
    // raises here.
    nb::object entries = nb::steal(PySequence_Tuple(iterators.ptr()));
    if (!entries.is_valid())
        raise_current();
    // `names` holds only the entries already accepted: for i, j, i the third call sees i and j,
    // and raises.
    for (nb::handle entry : entries)
        names.push_back(checked_loop_variable(item(entry, "iterator"), names, current_iterators));
    return names;
}

void refuse_stale_loop_variable(const Gen& g, nb::handle name, nb::handle current_iterators) {
    if (!PyUnicode_Check(name.ptr()) || in_scope(current_iterators, name))
        return;
    if (!is_model_loop_variable(g, name))
        return;
    // A name that is also declared or a data key still has a meaning outside the loop, so it
    // passes.
    if (!find_declaration(g, name).is_none() || node::contains(g.data(), name))
        return;
    raise_value_error("Loop variable '" + std::string(utf8(name)) +
                      "' is used outside the loop over it; only the loops that enclose this "
                      "place are in scope");
}

} // namespace zemlo::mip
