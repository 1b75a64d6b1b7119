// Text of the generated program that several subsystems write alike: the
// lines of a text, the names of rows, the array of variables whose missing
// index is an error naming it, and a scan of generated text for names.
#pragma once

#include "core/mipwright.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zemlo::mip {

// True when `text`, read as Python source, names one of `names` as an
// identifier (text inside string literals does not count).
bool mentions_any_name(std::string_view text, const std::vector<std::string>& names);

// The text written after "name=" in a generated row, made through the
// generator's own `_format_name_expr` (so an override wins).
std::string name_expr(const Gen& g, nb::handle base_prefix, const char* suffix = "");

// Split `text` at every "\n" and write each part (empty parts included) as
// one line.
void emit_lines(const Gen& g, std::string_view text);

// Writes `line`, which makes the array `program_name` of variables, and
// after it the line that makes a missing index of the array an error naming
// `model_name` (instead of gurobipy's bare KeyError). With an empty `line`
// the array is made empty, to be filled with decision expressions. The
// class these lines use is written before the first of them.
void emit_variable_table(const Gen& g, std::string_view line, std::string_view program_name,
                         nb::handle model_name);

} // namespace zemlo::mip
