// Chains of one precedence level. A parser gives `a + b - c + d` as binop
// nodes nested to the left. Written as they nest, such a chain would open
// as many brackets as it has links, and the Python compiler walks even an
// unbracketed `a + b + ...` link by link (it gives up at some ten
// thousand). So the writers of such chains take them down their left spine
// without recursing, and write a chain of more than kNestedOperands
// operands as one list, whose depth does not grow with its length:
//   "+"/"-" reading decision variables   gp.quicksum([a, b, -(c), d])
//   "+"/"-" over data                    [*itertools.accumulate([a, b, -(c), d])][-1]
//   "*"                                  math.prod([a, b, c])
// Each gives what the nested text gives: the data sums and the products are
// taken left to right as `a + b - c + d` takes them (sum() adds floats with
// a compensation of its own), and the data form stays a number. "/" ends a
// chain: no list folds a quotient exactly. Shorter chains keep the nested
// text "((a + b) - c)".
#pragma once

#include "core/pyutil.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::mip::chain {

inline constexpr size_t kNestedOperands = 8;

// The level of an operator that chains: 1 for "+" and "-", 2 for "*", 0 for
// any other.
inline int level(nb::handle op) {
    PyObject* o = op.ptr();
    if (!PyUnicode_CheckExact(o) || !PyUnicode_IS_COMPACT_ASCII(o) || PyUnicode_GET_LENGTH(o) != 1)
        return 0;
    const char c = *static_cast<const char*>(PyUnicode_DATA(o));
    return c == '+' || c == '-' ? 1 : c == '*' ? 2 : 0;
}

// The texts around the operands of a chain written as a list (separated
// by ", ", each operand of a "-" written "-(" X ")").
struct ListForm {
    std::string_view open, close;
};
inline ListForm list_form(int level, bool over_variables) {
    if (level == 2)
        return {"math.prod([", "])"};
    if (over_variables)
        return {"gp.quicksum([", "])"};
    return {"[*itertools.accumulate([", "])][-1]"};
}

// The text of the operator of a chain (one of "+", "-", "*").
inline char op_char(nb::handle op) {
    return *static_cast<const char*>(PyUnicode_DATA(op.ptr()));
}

// True for the operator "-" of a chain.
inline bool negates(nb::handle op) {
    return level(op) == 1 && op_char(op) == '-';
}

// Appends one link of a chain after the text of its left side: " op R)"
// in the nested text (op_text the operator as written), ", R" or ", -(R)"
// in the list.
inline void append_link(std::string& text, bool nested, nb::handle op, std::string_view op_text,
                        std::string_view right) {
    if (nested) {
        text += ' ';
        text += op_text;
        text += ' ';
        text += right;
        text += ')';
        return;
    }
    const bool negated = negates(op);
    text += negated ? ", -(" : ", ";
    text += right;
    if (negated)
        text += ')';
}

// The links of a chain as a walk takes them: the first kNestedOperands in
// place (no allocation for a chain written nested), the rest on the heap.
template <typename T> class Links {
  public:
    Links() = default;
    Links(const Links&) = delete;
    Links& operator=(const Links&) = delete;
    ~Links() {
        for (size_t i = 0; i < std::min(size_, kNestedOperands); ++i)
            local(i).~T();
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return heap_.empty() ? local(i) : heap_[i]; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(T&& link) {
        if (heap_.empty() && size_ < kNestedOperands) {
            new (&local_[size_ * sizeof(T)]) T(std::move(link));
            ++size_;
            return;
        }
        if (heap_.empty()) {
            heap_.reserve(4 * kNestedOperands);
            for (size_t i = 0; i < size_; ++i)
                heap_.push_back(std::move(local(i)));
        }
        heap_.push_back(std::move(link));
        ++size_;
    }

  private:
    T& local(size_t i) { return *std::launder(reinterpret_cast<T*>(&local_[i * sizeof(T)])); }

    alignas(T) unsigned char local_[kNestedOperands * sizeof(T)];
    std::vector<T> heap_;
    size_t size_ = 0;
};

} // namespace zemlo::mip::chain
