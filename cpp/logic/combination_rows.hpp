// The linear rows that tie a binary to a logical combination of 0/1
// quantities, written alike for the logical sides of constraints and of
// implications.
#pragma once

#include <string>

namespace zemlo::mip {

// b = not x: "b + x == 1".
inline std::string negation_row(const std::string& b, const std::string& x) {
    return b + " + " + x + " == 1";
}

// The three rows of b = l and r (b <= l, b <= r, b >= l + r - 1), or of
// b = l or r (b >= l, b >= r, b <= l + r): one per operand, then the link.
struct CombinationRows {
    std::string left, right, link;
};
inline CombinationRows combination_rows(bool all, const std::string& b, const std::string& l,
                                        const std::string& r) {
    const char* bound = all ? " <= " : " >= ";
    return {b + bound + l, b + bound + r,
            all ? b + " >= " + l + " + " + r + " - 1" : b + " <= " + l + " + " + r};
}

} // namespace zemlo::mip
