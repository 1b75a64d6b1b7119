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

// The text of `op` when it is one of "+ - * /" or the six comparisons;
// otherwise ValueError "Unsupported operator <repr>".
inline std::string checked_operator(nb::handle op) {
    if (PyUnicode_Check(op.ptr())) {
        std::string_view text = utf8(op);
        if (is_arithmetic_op(text) || is_comparison_op(text))
            return std::string(text);
    }
    raise_value_error("Unsupported operator " + repr_of(op));
}

} // namespace zemlo
