// Operators from the model tree are written verbatim into the program, so
// only the known ones are accepted.
#pragma once

#include "core/pyutil.hpp"

#include <string>
#include <string_view>

namespace zemlo {

inline bool is_arithmetic_op(std::string_view op) {
    return op.size() == 1 && (op[0] == '+' || op[0] == '-' || op[0] == '*' || op[0] == '/');
}

inline bool is_comparison_op(std::string_view op) {
    if (op.size() == 1)
        return op[0] == '>' || op[0] == '<';
    return op.size() == 2 && op[1] == '=' &&
           (op[0] == '>' || op[0] == '<' || op[0] == '=' || op[0] == '!');
}

// ValueError "Unsupported operator <repr>", followed by the operators
// accepted where it stands (the six comparisons alone, or those and
// "+ - * /") and the one meant where that is plain ("=" for "==").
[[noreturn]] void raise_unsupported_operator(nb::handle op, bool comparisons_only);

// The text of `op` when it is one of "+ - * /" or the six comparisons;
// otherwise the ValueError of raise_unsupported_operator.
inline std::string checked_operator(nb::handle op) {
    if (PyUnicode_Check(op.ptr())) {
        std::string_view text = utf8(op);
        if (is_arithmetic_op(text) || is_comparison_op(text))
            return std::string(text);
    }
    raise_unsupported_operator(op, false);
}

} // namespace zemlo
