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
//     Gen::get and Gen::find (core/gen_state.hpp), mirrored for the
//     instance;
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

// The bound `bound` (start or end) of a loop range start..end as the
// program reads it: each single-valued parameter it names (outside the loop
// scope) holds an integer, read as bound_integer (core/model_reading.hpp) reads
// it; one whose data holds a whole number of another type (6.0, "6") is
// written as that integer (the bound is then a copy holding a number node
// in the name's place). The bound itself otherwise.
nb::object loop_bound(const Gen& g, nb::handle bound, nb::handle current_iterators);

// Refuses `side`, read as a number, when it reads data that the program
// holds but cannot compute with (found by the data section, Run): a
// parameter whose values are text, a field of a tuple that holds text
// (read through a loop variable over a set of tuples), and, unless `alone`
// (a whole side of a comparison, a variable's bound: a bound may be
// infinite), a parameter holding an infinity. SemanticError naming the
// parameter (or set and field), the index and the value. While no run
// holds such data it costs one load.
void refuse_odd_number_in_run(const Gen& g, nb::handle side, bool alone,
                              nb::handle current_iterators);
inline void refuse_odd_number(const Gen& g, nb::handle side, bool alone,
                              nb::handle current_iterators) {
    if (g_runs_with_odd_data != 0) [[unlikely]]
        refuse_odd_number_in_run(g, side, alone, current_iterators);
}
// The same for `side` whose own kind (`type`) the caller has read: only the
// kinds that can read such data are looked at further.
void refuse_odd_number_of_kind(const Gen& g, nb::handle side, Kind kind, bool alone,
                               nb::handle current_iterators);
// The same for the two sides of a comparison: a side is read as a number
// (alone) when the other certainly is one (a number, a decision variable,
// arithmetic, a sum, data of numbers); text compared with text stays.
void refuse_odd_comparison_in_run(const Gen& g, nb::handle left, nb::handle right,
                                  nb::handle current_iterators);
inline void refuse_odd_comparison(const Gen& g, nb::handle left, nb::handle right,
                                  nb::handle current_iterators) {
    if (g_runs_with_odd_data != 0) [[unlikely]]
        refuse_odd_comparison_in_run(g, left, right, current_iterators);
}

// The same for every comparison of a truth value (a constraint, or and,
// or, not of them): the sides of an implication.
void refuse_odd_truth_in_run(const Gen& g, nb::handle truth, nb::handle current_iterators);
inline void refuse_odd_truth(const Gen& g, nb::handle truth, nb::handle current_iterators) {
    if (g_runs_with_odd_data != 0) [[unlikely]]
        refuse_odd_truth_in_run(g, truth, current_iterators);
}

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

// Truth values made of decision variables. A name or indexed_name that
// stands where a truth value is expected (an operand of and, or, not, a
// side of an implication) means "equals 1" when it names a boolean decision
// variable, or a decision expression whose expression is a truth value (a
// comparison, and/or/not, a boolean literal, another such name): its value
// is 0 or 1 and is that truth value itself. Loop variables of the scope are
// none of these.
bool is_boolean_decision(const Gen& g, nb::handle node, nb::handle current_iterators);
// ValueError for a name or indexed_name that stands where a truth value is
// expected and is no boolean decision value, naming it: "The decision
// variable 'x' (int) stands where a truth value is expected; ..."
[[noreturn]] void refuse_as_truth_value(const Gen& g, nb::handle node,
                                        nb::handle current_iterators);

// What a declaration declares, as messages name it ("Parameter",
// "Decision variable", "Set", ...; null for a kind that declares no array,
// set or range), how many indexes an element of it takes (-1 when the
// declaration does not say), and whether it is a set, an array of sets or
// a range (whose elements a loop walks).
struct Shape {
    const char* what = nullptr;
    long dims = -1;
    bool collection = false;
};
Shape declared_shape(nb::handle decl);

// ValueError "<What> '<array>' is indexed by <given> indexes but declared
// with <n> dimension(s)"; check_index_count raises it when `given` is not
// the declared count (nothing when the declaration does not say).
[[noreturn]] void raise_index_count(const Shape& shape, std::string_view array, size_t given);
void check_index_count(const Shape& shape, std::string_view array, size_t given);

// Refuses a name used as a number whose declaration makes it an array (it
// needs its indexes), a set, an array of sets or a range (they have no
// value of their own). Nothing for scalars and undeclared names.
void refuse_as_number(const Shape& shape, nb::handle name);

// The bounds of a dimension start..end whose ends are numbers written in it,
// kept for the run beside the declaration's other facts (state -1: not
// looked at yet; 0: not of that kind; 1: lo..hi).
struct KnownSpan {
    signed char state = -1;
    long long lo = 0, hi = -1;
};

// Refuses an index of `indexes` (the `count` index nodes of an element of
// the array `array`, declared as `shape` says over the dimension nodes `dims`,
// with a KnownSpan per dimension in `spans`)
// that the generator can tell lies outside what its position takes: a
// literal outside a range or set whose values are known, or a loop variable
// whose range or set shares no value with them. Nothing where a filter,
// arithmetic or an unknown domain leaves it open.
void check_index_values(const Gen& g, const Shape& shape, std::string_view array,
                        const std::vector<nb::object>& dims, KnownSpan* spans,
                        const nb::object* indexes, size_t count, nb::handle scope);

} // namespace zemlo::mip::expr
