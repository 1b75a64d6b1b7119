// Expression translation: shared helpers of the handlers in this folder.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <vector>

namespace zemlo::mip::expr {

// What a handler reads besides its node, through three accessors that
// always answer: kept for the run where that is sound, read afresh where
// it is not, which is theirs to decide (the handlers never ask).
//   - declaration facts: in indexed_access.cpp, the one reader of them;
//   - the instance's attributes the translators read at every use:
//     getattr(self, name), its AttributeError when absent; and the same
//     giving an invalid object when the instance has no such attribute;
nb::object instance_attr(const Gen& g, Plain which);
nb::object instance_attr_if_any(const Gen& g, Plain which);
//   - len(seq) and seq[i] as the interpreter reads them (a plain list read
//     in place).
inline Py_ssize_t list_length(nb::handle seq) {
    if (PyList_CheckExact(seq.ptr())) [[likely]]
        return PyList_GET_SIZE(seq.ptr());
    return node::length(seq);
}
inline nb::object list_item(nb::handle seq, Py_ssize_t i) {
    if (PyList_CheckExact(seq.ptr()) && i >= 0 && i < PyList_GET_SIZE(seq.ptr())) [[likely]]
        return nb::borrow(PyList_GET_ITEM(seq.ptr(), i));
    return item(seq, nb::int_(i));
}

// The str text of a number from the tree. Only int and float (bool
// included, as a subclass of int) are accepted: anything else would be
// written into the program as code. Infinities and NaN are written as
// float('inf'), float('-inf') and float('nan').
std::string number_text(nb::handle value);

// The name of the first decision variable that the tree reads: a `name`
// node whose value (not a variable of the loop scope), or an `indexed_name`
// whose name, is declared as a decision variable or a decision expression.
// Every key of every node is walked. None when the tree reads none.
nb::object first_decision_variable(const Gen& g, nb::handle tree, nb::handle current_iterators);
// _expr_depends_on_decision_var(n), looking no more than `levels` node
// levels below `n`: a part deeper than that is taken to mention a decision
// variable, without being read.
bool depends_near(const Gen& g, nb::handle n, int levels);

// Refuses a tree that reads a decision variable where the program needs a
// plain value: ValueError "<what> reads the decision variable '<name>'; ..."
// ("the decision expression" for one).
void refuse_decision_variable(const Gen& g, nb::handle tree, nb::handle current_iterators,
                              std::string_view what);

// Refuses an operator `op` between a string (the program text `text` of one
// operand, or the node `text_side`) and an operand `other` that reads a
// decision variable, which the program could not compute: TypeError
// "Decision variable 'x' is compared with the string 'yes' by '=='" ("is
// combined with" for arithmetic). The text is looked at first: only a
// string literal's text begins with a quote. Arithmetic between the string
// and an operand that certainly holds a number (a number, data of numbers)
// is refused too (the program text forms only): TypeError "The number 3 is
// combined with the string 'a' by '*'; arithmetic takes numbers only".
void refuse_text_operand(const Gen& g, std::string_view text, nb::handle other, nb::handle op,
                         nb::handle current_iterators);
inline void refuse_text_beside_decision_variable(const Gen& g, std::string_view text,
                                                 nb::handle other, nb::handle op,
                                                 nb::handle current_iterators) {
    if (!text.empty() && (text[0] == '\'' || text[0] == '"'))
        refuse_text_operand(g, text, other, op, current_iterators);
}
void refuse_text_node_beside_decision_variable(const Gen& g, nb::handle a, nb::handle b,
                                               nb::handle op, nb::handle current_iterators);

// refuse_text_operand for the operands of a chain written as one list,
// where `other` is all of the chain left of the string: the operands are
// pushed in order as they are written, and each is looked at once, when the
// first string after it is refused, however many strings follow.
class ChainLeft {
  public:
    ChainLeft(const Gen& g, nb::handle current_iterators);
    ~ChainLeft();
    ChainLeft(const ChainLeft&) = delete;
    ChainLeft& operator=(const ChainLeft&) = delete;
    // The next operand (left of every operand that follows it).
    void push(nb::handle operand);
    // Refuses the string `text` by `op` beside the operands pushed so far.
    void refuse_text(std::string_view text, nb::handle op);

  private:
    const Gen& g_;
    nb::handle current_iterators_;
    std::vector<nb::object> pending_;  // pushed, not looked at yet
    nb::object variable_ = nb::none(); // the first decision variable they read
    std::string number_;               // the first operand sure to be a number
};

// The same for the filter (`index_constraint`) of a loop, which the program
// evaluates before the model is solved: ValueError "Index constraint may not
// reference decision variables (it reads '<name>')."
void refuse_decision_variable_in_filter(const Gen& g, nb::handle filter,
                                        nb::handle current_iterators);

// The same for the bounds `start` and `end` of a loop range start..end (a
// `range_specifier` node), which the program forms before the model is
// solved: ValueError "The end of a loop range reads the decision variable
// '<name>'; ...", as refuse_decision_variable words it. Once per loop
// header, after its bounds are translated.
void refuse_decision_variable_in_range(const Gen& g, nb::handle start, nb::handle end,
                                       nb::handle current_iterators);

// The text of an expression used as a number. A comparison over decision
// variables is its reified binary (`_reify_scoped_comparison`); anything
// else is translated as it stands (a logical expression over decision
// variables reifies itself, see reify_logical).
std::string as_number(const Gen& g, nb::handle side, nb::handle current_iterators);

// The 0/1 text of a logical expression (and, or, not) over decision
// variables used as a number: its binary from `_boolean_expr_to_binary_expr`,
// or, inside the loops of a sum, an entry of a dict of such binaries keyed
// by the sums' variables. Appends the lines that define it.
std::string reify_logical(const Gen& g, nb::handle node, nb::handle current_iterators);

} // namespace zemlo::mip::expr
