// generate_code: the fixed program text around the sections, the join of
// the lines and the final rewrite of bare true/false.
#include "core/mipwright.hpp"
#include "core/model_reading.hpp"
#include "core/program_text.hpp"
#include "core/source_text.hpp"
#include "core/literal_lines.hpp"
#include "core/program_limits.hpp"
#include "core/text_buf.hpp"
#include "core/where.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>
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

// A solve that stops before it proves a solution optimal (a time or
// solution limit, the progress callback's terminate(), an interrupt) may
// still hold solutions: the best one is reported as an optimal one is, under
// the status the solve ended with. Its lines are those of the OPTIMAL
// branch above (from the line after the heading to the end of the branch),
// without the heading and the status line; they are read from there, so the
// two reports cannot drift apart.
constexpr std::string_view kOptimalBranch = "if model.status == GRB.OPTIMAL:";
constexpr std::string_view kOptimalHeading = "print('Optimal solution found:')";
constexpr std::string_view kOptimalStatus = "results['status'] = 'OPTIMAL'";
constexpr std::array<Line, 2> kUnprovenOpening{{
    {0, "if model.status != GRB.OPTIMAL and model.SolCount > 0:"},
    {1, "print('Best solution found (not proven optimal):')"},
}};

// The first line of the OPTIMAL branch's body, and the end of the branch.
constexpr std::pair<size_t, size_t> optimal_branch() {
    size_t i = 0;
    while (i < kEpilogue.size() && kEpilogue[i].text != kOptimalBranch)
        ++i;
    size_t end = i + 1;
    while (end < kEpilogue.size() && kEpilogue[end].level > 0)
        ++end;
    return {i + 1, end};
}
static_assert(optimal_branch().first < optimal_branch().second &&
              kEpilogue[optimal_branch().first].text == kOptimalHeading);

// Write fixed lines, moving indent_level relative to the level in force
// when the block starts and handing it back unchanged. Lines `skip` holds
// are left out.
void emit_lines(const Gen& g, const Line* begin, const Line* end,
                bool (*skip)(const Line&) = nullptr) {
    long base = g.indent();
    long current = base;
    for (const Line* line = begin; line != end; ++line) {
        if (skip && skip(*line))
            continue;
        if (base + line->level != current) {
            current = base + line->level;
            g.set_indent(current);
        }
        g.emit(line->text);
    }
    if (current != base)
        g.set_indent(base);
}

template <size_t N> void emit_block(const Gen& g, const std::array<Line, N>& lines) {
    emit_lines(g, lines.data(), lines.data() + N);
}

// The epilogue, with the report of a solution not proven optimal before the
// results are handed over (the last line).
void emit_epilogue(const Gen& g) {
    const Line* all = kEpilogue.data();
    emit_lines(g, all, all + kEpilogue.size() - 1);
    emit_block(g, kUnprovenOpening);
    const auto [first, end] = optimal_branch();
    emit_lines(g, all + first + 1, all + end,
               [](const Line& line) { return line.text == kOptimalStatus; });
    emit_lines(g, all + kEpilogue.size() - 1, all + kEpilogue.size());
}

// ------------------------------------------------- protected text spans --

using Span = LiteralText;

// Spans [begin, end) of the string literals and comments of a generated
// program. The rewrite of true/false leaves them alone, so data such as
// 'it is true now' is never altered. `at(i)` reads unit i of the text: a
// UTF-8 byte or a code point; quotes, '#', '\\' and line feeds are ASCII, so
// both give the same spans in their own units.
template <typename At> std::vector<Span> protected_spans(size_t n, At at) {
    std::vector<Span> spans;
    size_t i = 0;
    while (i < n) {
        Py_UCS4 c = at(i);
        if (c == '#') {
            size_t j = i;
            while (j < n && at(j) != '\n')
                ++j;
            spans.push_back({i, j, 0});
            i = j;
        } else if (c == '\'' || c == '"') {
            size_t j = string_literal_end(at, n, i);
            spans.push_back({i, j, 0});
            i = j;
        } else {
            ++i;
        }
    }
    return spans;
}

bool in_spans(const std::vector<Span>& spans, size_t pos) {
    auto it = std::upper_bound(spans.begin(), spans.end(), pos,
                               [](size_t p, const Span& s) { return p < s.begin; });
    return it != spans.begin() && pos < std::prev(it)->end;
}

// ---------------------------------------------------- true/false rewrite --

// A character next to which true/false is not rewritten: a word character
// as the regular-expression engine counts it (Unicode letters and digits,
// the underscore), a quote or a backslash.
bool blocks_rewrite(Py_UCS4 c) {
    return c == '_' || c == '"' || c == '\'' || c == '\\' || Py_UNICODE_ISALNUM(c);
}

// The characters at which the rewrite has something to do: the start of a
// comment or string, or of a word it may rewrite.
constexpr bool starts_something(Py_UCS4 c) {
    return c == '#' || c == '\'' || c == '"' || c == 't' || c == 'f';
}

// One pass over the code points of `s` equal to applying, in turn,
//   re.sub(r'(?<![\w"\'\\])true(?![\w"\'\\])', 'True', text)   and the same for false,
// outside string literals and comments (the spans protected_spans finds,
// read in the same pass), written in place: each rewrite keeps the length.
// (Rewriting true never changes the neighbours of a false, so one pass
// gives the result of the two.) `skips`, ordered, are data literals known to
// hold neither word outside their own strings, whose strings close within
// them: reached outside a string or comment, each is passed over whole.
template <typename Ch>
void rewrite_booleans_in_place(Ch* s, size_t n, const std::vector<Span>& skips) {
    auto matches = [&](size_t at, std::string_view word) {
        if (at + word.size() > n)
            return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (s[at + k] != static_cast<Ch>(word[k]))
                return false;
        return true;
    };
    size_t next_skip = 0;
    size_t i = 0;
    while (i < n) {
        while (next_skip < skips.size() && skips[next_skip].begin < i)
            ++next_skip; // begun inside a string or comment: read as usual
        const size_t limit = next_skip < skips.size() ? skips[next_skip].begin : n;
        while (i < limit && !starts_something(s[i]))
            ++i;
        if (i == limit) {
            if (i < n) {
                i = skips[next_skip].end;
                ++next_skip;
            }
            continue;
        }
        const Py_UCS4 c = s[i];
        if (c == '#') {
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '\'' || c == '"') {
            i = string_literal_end([&](size_t k) -> Py_UCS4 { return s[k]; }, n, i);
        } else {
            const std::string_view word = c == 't' ? "true" : "false";
            const size_t end = i + word.size();
            if (matches(i, word) && (i == 0 || !blocks_rewrite(s[i - 1])) &&
                (end == n || !blocks_rewrite(s[end]))) {
                s[i] = static_cast<Ch>(c == 't' ? U'T' : U'F');
                i = end;
            } else {
                ++i;
            }
        }
    }
}

// The lines joined with "\n" into one new str that nothing else refers to
// yet, so the rewrite may write into it; null (with no error set) when the
// lines are not a list of str, which the interpreter's own join then handles
// with its own errors. The data literals recorded in `literals` are given
// in `literal_spans`, as spans of the joined text; the lines of code it
// recorded, in runs of consecutive lines, in `code_spans` (lines the
// nesting check may pass over: within themselves, brackets within the
// limit); `skips` has the literals and the runs of lines the true/false
// rewrite may pass over (within themselves, no true or false).
nb::object join_lines(nb::handle lines, LiteralLines& literals, std::vector<Span>& skips,
                      std::vector<Span>& literal_spans, std::vector<Span>& code_spans) {
    if (!PyList_CheckExact(lines.ptr()))
        return nb::object();
    // Own references: nothing below runs user code, but the list is read twice.
    const Py_ssize_t count = PyList_GET_SIZE(lines.ptr());
    std::vector<nb::object> held;
    held.reserve(static_cast<size_t>(count));
    // What each line is: a literal, or a line of code the check (1) or the
    // rewrite (2) may pass over.
    enum : unsigned char { literal = 4, checked = 1, rewritten = 2 };
    std::vector<unsigned char> facts(static_cast<size_t>(count), 0);
    Py_ssize_t total = count > 0 ? count - 1 : 0;
    Py_UCS4 maxchar = 127;
    {
        LiteralLines::CodeLines code(literals);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* line = PyList_GET_ITEM(lines.ptr(), i);
            if (!PyUnicode_Check(line))
                return nb::object();
            held.push_back(nb::borrow(line));
            total += PyUnicode_GET_LENGTH(line);
            maxchar = std::max(maxchar, PyUnicode_MAX_CHAR_VALUE(line));
            if (literals.find(line)) {
                facts[static_cast<size_t>(i)] = literal;
            } else if (const CodeLine* known = code.next(line); known && known->within) {
                facts[static_cast<size_t>(i)] =
                    static_cast<unsigned char>((known->depth <= kMaxBracketDepth ? checked : 0) |
                                               (known->words ? 0 : rewritten));
            }
        }
    }
    // The record of the lines of code is read: its memory is given back
    // before the program's text is made.
    literals.drop_code_lines();
    nb::object out = nb::steal(PyUnicode_New(total, maxchar));
    if (!out.is_valid())
        raise_current();
    // Every character of the text is written below.
    const size_t text_bytes =
        static_cast<size_t>(total + 1) * static_cast<size_t>(PyUnicode_KIND(out.ptr()));
    large_pages_for(out.ptr(), static_cast<size_t>(static_cast<char*>(PyUnicode_DATA(out.ptr())) -
                                                   reinterpret_cast<char*>(out.ptr())) +
                                   text_bytes);
    if (text_bytes < kLargePagesFrom)
        pages_for_writing(PyUnicode_DATA(out.ptr()), text_bytes);
    // A line extends the last run when it follows it directly.
    auto extend = [](std::vector<Span>& runs, size_t begin, size_t end) {
        if (!runs.empty() && runs.back().depth == 0 && runs.back().end + 1 == begin)
            runs.back().end = end;
        else
            runs.push_back({begin, end, 0});
    };
    Py_ssize_t at = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        if (i) {
            PyUnicode_WRITE(PyUnicode_KIND(out.ptr()), PyUnicode_DATA(out.ptr()), at, '\n');
            ++at;
        }
        const Py_ssize_t len = PyUnicode_GET_LENGTH(held[i].ptr());
        const size_t begin = static_cast<size_t>(at), end = static_cast<size_t>(at + len);
        if (facts[i] == literal) {
            const LiteralSpan* span = literals.find(held[i].ptr());
            // A literal is a span of its own, never part of a run.
            skips.push_back(
                {static_cast<size_t>(at + span->begin), static_cast<size_t>(at + span->end), -1});
            literal_spans.push_back({skips.back().begin, skips.back().end, span->depth});
        } else {
            if (facts[i] & checked)
                extend(code_spans, begin, end);
            if (facts[i] & rewritten)
                extend(skips, begin, end);
        }
        if (len && PyUnicode_CopyCharacters(out.ptr(), at, held[i].ptr(), 0, len) < 0)
            raise_current();
        at += len;
    }
    return out;
}

// The same rewrite through a replacement `re` module placed in the module's
// globals: its sub() gets the exact patterns, and matches inside strings and
// comments are handed back unchanged.
nb::object rewrite_word(nb::handle re, const char* pattern, const char* word, nb::handle text) {
    // A replacement sub() may hand back something other than a str; the
    // next call then gets it as it is, and only str text has spans to keep.
    auto spans = std::make_shared<std::vector<Span>>();
    if (PyUnicode_Check(text.ptr())) {
        const int kind = PyUnicode_KIND(text.ptr());
        const void* data = PyUnicode_DATA(text.ptr());
        *spans = protected_spans(static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr())),
                                 [&](size_t i) { return PyUnicode_READ(kind, data, i); });
    }
    nb::str replacement(word);
    nb::object repl = nb::cpp_function([spans, replacement](nb::handle match) -> nb::object {
        nb::object start = match.attr("start")();
        Py_ssize_t pos = PyLong_AsSsize_t(start.ptr());
        if (pos == -1 && PyErr_Occurred())
            raise_current();
        if (in_spans(*spans, static_cast<size_t>(pos)))
            return match.attr("group")(0);
        return replacement;
    });
    return re.attr("sub")(pattern, repl, text);
}

bool is_builtin_re(nb::handle re) {
    nb::object real = nb::steal(PyImport_GetModule(nb::str("re").ptr()));
    if (!real.is_valid() && PyErr_Occurred())
        raise_current();
    return real.is_valid() && real.ptr() == re.ptr();
}

nb::object finish_program(const Gen& g, LiteralLines& literals);

// The model tree holds these keys and no other: a misspelt one would
// otherwise be passed over (a misspelt objective makes a feasibility model).
void check_tree_keys(nb::handle ast) {
    if (!is_mapping(ast))
        return;
    static constexpr const char* kKeys[] = {"declarations", "objective", "constraints"};
    nb::object keys = nb::steal(PySequence_List(ast.ptr()));
    if (!keys.is_valid())
        raise_current();
    for (nb::handle k : keys) {
        bool known = false;
        for (const char* name : kKeys)
            known = known || str_equals(k, name);
        if (!known)
            raise_value_error(with_suggestion(
                "Unknown key " + repr_of(k) +
                    " in the model tree: its keys are 'declarations', 'objective' and "
                    "'constraints'.",
                k, nb::make_tuple(kKeys[0], kKeys[1], kKeys[2])));
    }
}

// "declaration 3 (line 12)"
std::string declaration_at(Py_ssize_t position, nb::handle decl) {
    std::string out = "declaration " + std::to_string(position);
    nb::object line = node::opt(decl, "lineno");
    if (PyLong_CheckExact(line.ptr()))
        out += " (line " + str_of(line) + ")";
    return out;
}

// One pass over the declarations before the data section and the
// declarations read them (in many places, by kind and by name): each is
// refused here, naming it, when its kind is no str, when one of its
// dimensions is no mapping (a bare name or number), or when its name was
// declared before (the first declaration would win silently, and a set
// declared twice would be written twice).
void check_declarations(const Gen& g, Where& here) {
    nb::object ast = g.ast();
    if (!is_mapping(ast))
        return;
    nb::object decls = get(ast, "declarations", nb::none());
    if (!PyList_Check(decls.ptr()) && !PyTuple_Check(decls.ptr()))
        return;
    // Own references: reading a node may run code of the tree's own classes.
    nb::object seq = nb::steal(PySequence_Tuple(decls.ptr()));
    if (!seq.is_valid())
        raise_current();
    nb::dict first; // name -> position of its declaration
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq.ptr()); ++i) {
        nb::handle decl = PyTuple_GET_ITEM(seq.ptr(), i);
        if (!is_mapping(decl))
            continue;
        here.at(i, decl);
        declaration_kind(decl, i);
        nb::object dims = node::opt(decl, "dimensions");
        if (PyList_Check(dims.ptr()) || PyTuple_Check(dims.ptr())) {
            nb::object held = nb::steal(PySequence_Tuple(dims.ptr()));
            if (!held.is_valid())
                raise_current();
            for (nb::handle dim : held)
                if (!is_mapping(dim))
                    raise_not_a_node_of(dim, "a dimension node");
        }
        nb::object name = node::opt(decl, "name");
        if (!PyUnicode_Check(name.ptr()))
            continue;
        PyObject* earlier = nullptr;
        if (PyDict_SetDefaultRef(first.ptr(), name.ptr(), nb::int_(i).ptr(), &earlier) < 0)
            raise_current();
        nb::object at = nb::steal(earlier);
        if (at.ptr() == nullptr || PyLong_AsSsize_t(at.ptr()) == i)
            continue;
        const Py_ssize_t before = PyLong_AsSsize_t(at.ptr());
        nb::handle other = PyTuple_GET_ITEM(seq.ptr(), before);
        raise_semantic("Name " + repr_of(name) + " is declared twice, by " +
                           declaration_at(before, other) + " and by " + declaration_at(i, decl) +
                           ": give each declaration a name of its own.",
                       node::opt(decl, "lineno"));
    }
}

} // namespace

nb::object impl::generate_code(const Gen& g) {
    // A generator serves one thread at a time: the line list and the
    // counters of a run would be shared.
    refuse_run_on_other_thread(g);
    // Declarations are looked up through one index for the whole run, and
    // the lines written are recorded for the final passes.
    Run run(g);
    // The model tree is read from the generator at each step; each step
    // names itself in the note of an error it raises.
    // (A generator whose `ast` was replaced by something else is refused as
    // construction refuses it.)
    check_model_tree(g.ast());
    check_tree_keys(g.ast());
    using K = Where::Kind;
    within(g, K::Program, [&](Where&) { emit_block(g, kPrologue); });
    within(g, K::Declarations, [&](Where& here) { check_declarations(g, here); });
    within(g, K::DataSection, [&](Where&) { call::_generate_data_declarations(g, g.data()); });
    within(g, K::Program, [&](Where&) { emit_block(g, kModelCreation); });
    within(g, K::Declarations,
           [&](Where&) { call::_generate_declarations(g, node::req(g.ast(), "declarations")); });
    // A model without an objective (no key, or None) is a feasibility model.
    within(g, K::Objective,
           [&](Where&) { call::_generate_objective(g, node::opt(g.ast(), "objective")); });
    within(g, K::Bounds, [&](Where&) {
        call::_collect_variable_bounds(g, node::opt(g.ast(), "constraints", nb::list()));
    });
    within(g, K::Constraints,
           [&](Where&) { call::_generate_constraints(g, node::req(g.ast(), "constraints")); });
    return within(g, K::Program, [&](Where&) { return finish_program(g, run.literals); });
}

namespace {

nb::object finish_program(const Gen& g, LiteralLines& literals) {
    emit_epilogue(g);

    nb::object lines = g.get(Slot::gurobi_code_lines);
    nb::object re = module_global("re");
    if (is_builtin_re(re)) {
        std::vector<Span> skips, literal_spans, code_spans;
        nb::object text = join_lines(lines, literals, skips, literal_spans, code_spans);
        if (text.is_valid()) {
            void* data = PyUnicode_DATA(text.ptr());
            const size_t n = static_cast<size_t>(PyUnicode_GET_LENGTH(text.ptr()));
            switch (PyUnicode_KIND(text.ptr())) {
            case PyUnicode_1BYTE_KIND:
                rewrite_booleans_in_place(static_cast<Py_UCS1*>(data), n, skips);
                break;
            case PyUnicode_2BYTE_KIND:
                rewrite_booleans_in_place(static_cast<Py_UCS2*>(data), n, skips);
                break;
            default:
                rewrite_booleans_in_place(static_cast<Py_UCS4*>(data), n, skips);
                break;
            }
            // A model nested beyond what Python compiles is refused here
            // (the rewrite leaves every bracket where it was).
            check_program_limits(text, literal_spans, code_spans);
            return text;
        }
    }
    nb::object joined = nb::steal(PyUnicode_Join(nb::str("\n").ptr(), lines.ptr()));
    if (!joined.is_valid())
        raise_current();
    // A model nested beyond what Python compiles is refused here.
    check_program_limits(joined);

    nb::object text = joined;
    text = rewrite_word(re, R"((?<![\w"\'\\])true(?![\w"\'\\]))", "True", text);
    text = rewrite_word(re, R"((?<![\w"\'\\])false(?![\w"\'\\]))", "False", text);
    return text;
}

} // namespace

} // namespace zemlo::mip
