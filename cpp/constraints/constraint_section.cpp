// The objective and the constraint section: each top-level constraint gets
// the name prefix "c" + its position and is handed, inside its label scope,
// to the handler named after its type.
#include "constraints/constraints.hpp"

#include "core/literal.hpp"

namespace zemlo::mip {

namespace {

// _generate_objective(objective)
void generate_objective(nb::handle self, nb::handle objective) {
    Gen g(self);
    nb::object kind = item(objective, "type");
    const char* sense = str_equals(kind, "maximize") ? "GRB.MAXIMIZE" : "GRB.MINIMIZE";
    nb::object expression = item(objective, "expression");
    std::string text = str_of(g.call("_traverse_expression", expression, nb::dict()));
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

// _generate_constraints(constraints)
void generate_constraints(nb::handle self, nb::handle constraints) {
    Gen g(self);
    g.emit("# Constraints");
    size_t position = 0;
    for (nb::handle node : constraints) {
        nb::str prefix = make_str("c" + std::to_string(position++));
        g.call("_generate_single_constraint", node, prefix, nb::dict());
    }
    g.emit("");
}

// Puts the label in force back when a constraint is done, whether its
// handler returned or raised.
class LabelScope {
  public:
    explicit LabelScope(const Gen& g)
        : g_(g), saved_(g.attr_or("_active_label_name_expr", nb::none())) {}
    ~LabelScope() {
        // A destructor must not throw: keep any error already on its way
        // and drop one raised by the restore itself.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (PyObject_SetAttrString(g_.self().ptr(), "_active_label_name_expr", saved_.ptr()) != 0)
            PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
    bool label_in_force() const { return truthy(saved_); }
    LabelScope(const LabelScope&) = delete;
    LabelScope& operator=(const LabelScope&) = delete;

  private:
    const Gen& g_;
    nb::object saved_;
};

// _generate_single_constraint(constraint_node, constr_name_prefix, current_iterators)
void generate_single_constraint(nb::handle self, nb::handle node, nb::handle prefix,
                                nb::handle iterators) {
    Gen g(self);
    LabelScope scope(g);
    if (PyDict_Check(node.ptr()) && !scope.label_in_force()) {
        int has_label = PyDict_Contains(node.ptr(), nb::str("label").ptr());
        if (has_label < 0)
            raise_current();
        if (has_label)
            g.set("_active_label_name_expr", make_str(python_literal(item(node, "label"))));
    }
    std::string kind = str_of(item(node, "type"));
    // getattr(self, "_constraint_" + kind, None), the name kept whole as a str
    PyObject* found = nullptr;
    if (PyObject_GetOptionalAttr(self.ptr(), make_str("_constraint_" + kind).ptr(), &found) < 0)
        raise_current();
    nb::object handler = found ? nb::steal(found) : nb::none();
    if (handler.is_none())
        raise_not_implemented("Constraint type '" + kind +
                              "' is not supported by the Gurobi code generator.");
    handler(node, prefix, iterators);
}

} // namespace

void add_constraint_methods(MethodTable& t) {
    add_name_label_methods(t);
    t.def("_generate_objective", &generate_objective, nb::arg("objective").none());
    t.def("_generate_constraints", &generate_constraints, nb::arg("constraints").none());
    t.def("_generate_single_constraint", &generate_single_constraint,
          nb::arg("constraint_node").none(), nb::arg("constr_name_prefix").none(),
          nb::arg("current_iterators").none());
    add_comparison_methods(t);
}

} // namespace zemlo::mip
