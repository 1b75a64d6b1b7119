// The objective and the constraint section: each top-level constraint gets
// the name prefix "c" + its position and is handed, inside its label scope,
// to the handler named after its type.
#include "constraints/constraints.hpp"

#include "core/literal.hpp"
#include "core/where.hpp"
#include "expressions/expressions.hpp"

namespace zemlo::mip {

namespace {
void write_objective(const Gen& g, nb::handle objective);
} // namespace

void impl::_generate_objective(const Gen& g, nb::handle objective) {
    // A model without an objective is solved for a feasible solution: the
    // solver's objective stays the constant 0.
    if (objective.is_none()) {
        g.emit("# No objective: the model is solved for a feasible solution");
        g.emit("");
        return;
    }
    within(g, Where::Kind::Objective, [&](Where&) { write_objective(g, objective); }, objective);
}

namespace {

void write_objective(const Gen& g, nb::handle objective) {
    nb::object kind = node::req(objective, "type");
    const Kind k = node::kind_of(kind);
    const char* sense;
    if (k == Kind::maximize)
        sense = "GRB.MAXIMIZE";
    else if (k == Kind::minimize)
        sense = "GRB.MINIMIZE";
    else
        raise_value_error(with_suggestion("Unsupported objective type " + repr_of(kind) +
                                              ": expected 'minimize' or 'maximize'",
                                          kind, nb::make_tuple("minimize", "maximize")));
    nb::object expression = node::req(objective, "expression");
    expr::refuse_odd_number(g, expression, false, nb::dict());
    // An objective that is a truth value is its reified binary.
    std::string text = expr::as_number(g, expression, nb::dict());
    std::string line;
    line.reserve(text.size() + 40);
    line += "model.setObjective(";
    line += text;
    line += ", ";
    line += sense;
    line += ")";
    g.emit(line);
    g.emit("");
}

} // namespace

void impl::_generate_constraints(const Gen& g, nb::handle constraints) {
    g.emit("# Constraints");
    within(g, Where::Kind::Constraints, [&](Where& here) {
        Py_ssize_t position = 0;
        for (nb::handle node : constraints) {
            here.at(position, node);
            nb::str prefix = make_str("c" + std::to_string(position++));
            call::_generate_single_constraint(g, node, prefix, nb::dict());
        }
    });
    g.emit("");
}

void impl::_generate_single_constraint(const Gen& g, nb::handle node, nb::handle prefix,
                                       nb::handle iterators) {
    // The label in force is put back when the constraint is done, whether
    // its handler returned or raised; an enclosing label wins.
    SlotScope label(g, Slot::_active_label_name_expr);
    const bool label_in_force = label.saved().is_valid() && truthy(label.saved());
    // A node of any mapping class carries its label as a dict does.
    if (!label_in_force && is_mapping(node)) {
        if (node::has(node, "label")) {
            nb::object given = node::req(node, "label");
            // The label is written as the row's name, which gurobipy takes
            // as a str only.
            if (!PyUnicode_Check(given.ptr())) [[unlikely]]
                raise_type_error("Constraint " + str_of(prefix) + " has " + describe_value(given) +
                                 " as its label, where a str is expected.");
            g.set(Slot::_active_label_name_expr, make_str(python_literal(given)));
        }
    }
    nb::object kind = node::req_kind(node, "a constraint node");
    const Kind k = node::kind_of(kind);
    // A forall block names its loops in the note of an error inside it.
    if (k == Kind::forall_constraint)
        return within(
            g, Where::Kind::Forall,
            [&](Where&) { dispatch_constraint(g, kind, node, prefix, iterators); }, node);
    dispatch_constraint(g, kind, node, prefix, iterators);
}

} // namespace zemlo::mip
