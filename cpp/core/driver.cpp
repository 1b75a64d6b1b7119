// generate_code: the fixed program text around the sections, the join of
// the lines and the final rewrite of bare true/false.
#include "core/mipwright.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace zemlo::mip {

namespace {

struct Line {
    int level;
    const char* text;
};

constexpr std::array<Line, 11> kPrologue{{
    {0, "import gurobipy as gp"},
    {0, "from gurobipy import GRB"},
    {0, "import itertools  # needed for multi-index forall"},
    {0, "import math  # for math.sqrt and friends"},
    {0, ""},
    {0, "def _safe_get(container, key, default=0):"},
    {1, "try:"},
    {2, "return container[key]"},
    {1, "except Exception:"},
    {2, "return default"},
    {0, ""},
}};

constexpr std::array<Line, 4> kModelCreation{{
    {0, "model = gp.Model('OPLModel')"},
    {0, "model.Params.OutputFlag = 1"},
    {0, "model.Params.LogToConsole = 1"},
    {0, ""},
}};

constexpr std::array<Line, 49> kEpilogue{{
    {0, "print(f'Zemlo/Gurobi: variables={model.NumVars}, constraints={model.NumConstrs}, "
        "sense={model.ModelSense}')"},
    {0, "try:"},
    {1, "_zemlo_progress_callback"},
    {0, "except NameError:"},
    {1, "_zemlo_progress_callback = None"},
    {0, "if _zemlo_progress_callback is not None:"},
    {1, "model.optimize(_zemlo_progress_callback)"},
    {0, "else:"},
    {1, "model.optimize()"},
    {0, "if model.status == GRB.INF_OR_UNBD:"},
    {1, "model.setParam(GRB.Param.DualReductions, 0)"},
    {1, "if _zemlo_progress_callback is not None:"},
    {2, "model.optimize(_zemlo_progress_callback)"},
    {1, "else:"},
    {2, "model.optimize()"},
    {0, ""},
    {0, "results = {}"},
    {0, "if model.status == GRB.OPTIMAL:"},
    {1, "print('Optimal solution found:')"},
    {1, "solution = {}"},
    {1, "for v in model.getVars():"},
    {2, "print(f'{v.VarName}: {v.X}')"},
    {2, "solution[v.VarName] = v.X"},
    {1, "print(f'Objective value: {model.ObjVal}')"},
    {1, "results['solution'] = solution"},
    {1, "results['objective_value'] = model.ObjVal"},
    {1, "results['status'] = 'OPTIMAL'"},
    {1, "stats = {}"},
    {1, "try:"},
    {2, "stats['MIPGap'] = model.MIPGap"},
    {1, "except AttributeError:"},
    {2, "stats['MIPGap'] = None"},
    {1, "stats['Runtime'] = model.Runtime"},
    {1, "stats['NodeCount'] = model.NodeCount"},
    {1, "stats['IterCount'] = model.IterCount"},
    {1, "results['stats'] = stats"},
    {0, "elif model.status == GRB.INF_OR_UNBD:"},
    {1, "print('Model is infeasible or unbounded')"},
    {1, "results['status'] = 'INF_OR_UNBD'"},
    {0, "elif model.status == GRB.INFEASIBLE:"},
    {1, "print('Model is infeasible')"},
    {1, "results['status'] = 'INFEASIBLE'"},
    {0, "elif model.status == GRB.UNBOUNDED:"},
    {1, "print('Model is unbounded')"},
    {1, "results['status'] = 'UNBOUNDED'"},
    {0, "else:"},
    {1, "print(f'Optimization ended with status {model.status}')"},
    {1, "results['status'] = f'OPTIMIZATION_STATUS_{model.status}'"},
    {0, "results_container['gurobi_output'] = results"},
}};

// Write fixed lines, moving indent_level relative to the level in force
// when the block starts and handing it back unchanged.
template <size_t N> void emit_block(const Gen& g, const std::array<Line, N>& lines) {
    long base = g.indent();
    long current = base;
    for (const Line& line : lines) {
        if (base + line.level != current) {
            current = base + line.level;
            g.set_indent(current);
        }
        g.emit(line.text);
    }
    if (current != base)
        g.set_indent(base);
}

// ------------------------------------------------- protected text spans --

// Spans [begin, end) of string literals and comments of a generated
// program, in code points. The rewrite of true/false leaves them alone, so
// data such as 'it is true now' is never altered.
class ProtectedSpans {
  public:
    explicit ProtectedSpans(nb::handle text) {
        const int kind = PyUnicode_KIND(text.ptr());
        const void* data = PyUnicode_DATA(text.ptr());
        const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
        auto at = [&](Py_ssize_t i) -> Py_UCS4 {
            return PyUnicode_READ(kind, data, i);
        };
        Py_ssize_t i = 0;
        while (i < n) {
            Py_UCS4 c = at(i);
            if (c == '#') {
                Py_ssize_t j = i;
                while (j < n && at(j) != '\n')
                    ++j;
                spans_.push_back({i, j});
                i = j;
            } else if (c == '\'' || c == '"') {
                bool triple = i + 2 < n && at(i + 1) == c && at(i + 2) == c;
                Py_ssize_t j = i + (triple ? 3 : 1);
                while (j < n) {
                    Py_UCS4 d = at(j);
                    if (d == '\\') {
                        j += 2;
                        continue;
                    }
                    if (!triple && d == '\n')
                        break; // unterminated: stop at the end of the line
                    if (d == c && (!triple || (j + 2 < n && at(j + 1) == c && at(j + 2) == c))) {
                        j += triple ? 3 : 1;
                        break;
                    }
                    ++j;
                }
                if (j > n)
                    j = n;
                spans_.push_back({i, j});
                i = j;
            } else {
                ++i;
            }
        }
    }

    bool contains(Py_ssize_t pos) const {
        auto it = std::upper_bound(spans_.begin(), spans_.end(), pos,
                                   [](Py_ssize_t p, const Span& s) { return p < s.begin; });
        if (it == spans_.begin())
            return false;
        --it;
        return pos < it->end;
    }

  private:
    struct Span {
        Py_ssize_t begin, end;
    };
    std::vector<Span> spans_;
};

// re.sub(pattern, word, text), skipping matches inside strings and comments.
nb::object rewrite_word(nb::handle re, const char* pattern, const char* word, nb::handle text) {
    auto spans = std::make_shared<ProtectedSpans>(text);
    nb::str replacement(word);
    nb::object repl = nb::cpp_function([spans, replacement](nb::handle match) -> nb::object {
        nb::object start = match.attr("start")();
        Py_ssize_t pos = PyLong_AsSsize_t(start.ptr());
        if (pos == -1 && PyErr_Occurred())
            raise_current();
        if (spans->contains(pos))
            return match.attr("group")(0);
        return replacement;
    });
    return re.attr("sub")(pattern, repl, text);
}

nb::object generate_code(nb::handle self) {
    Gen g(self);
    nb::object ast = g.ast();

    emit_block(g, kPrologue);
    g.call("_generate_data_declarations", g.data());
    emit_block(g, kModelCreation);
    g.call("_generate_declarations", item(ast, "declarations"));
    g.call("_generate_objective", item(ast, "objective"));
    g.call("_collect_variable_bounds", get(ast, "constraints", nb::list()));
    g.call("_generate_constraints", item(ast, "constraints"));
    emit_block(g, kEpilogue);

    // Join once: size the buffer, then copy each line.
    nb::object lines = g.attr("gurobi_code_lines");
    nb::object seq = nb::steal(PySequence_Fast(lines.ptr(), "gurobi_code_lines must be a list"));
    if (!seq.is_valid())
        raise_current();
    Py_ssize_t count = PySequence_Fast_GET_SIZE(seq.ptr());
    PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
    std::vector<std::string_view> views;
    views.reserve(static_cast<size_t>(count));
    size_t total = 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!PyUnicode_Check(items[i]))
            raise_type_error("sequence item " + std::to_string(i) + ": expected str instance, " +
                             Py_TYPE(items[i])->tp_name + " found");
        views.push_back(utf8(items[i]));
        total += views.back().size() + 1;
    }
    std::string joined;
    joined.reserve(total);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i)
            joined += '\n';
        joined += views[static_cast<size_t>(i)];
    }

    nb::object re = module_global("re");
    nb::object text = make_str(joined);
    text = rewrite_word(re, R"((?<![\w"\'\\])true(?![\w"\'\\]))", "True", text);
    text = rewrite_word(re, R"((?<![\w"\'\\])false(?![\w"\'\\]))", "False", text);
    return text;
}

} // namespace

void add_driver_methods(MethodTable& t) {
    t.def("generate_code", &generate_code);
}

} // namespace zemlo::mip
