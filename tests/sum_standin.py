"""A stand-in for the translation of sums, so that the cardinality forms can be
driven (and their programs run) on their own.

A sum of comparisons gets an auxiliary list `_cmp_sum_list_<n>` of binaries,
one per term, each tied to its term's comparison by indicator constraints
(exact for whole-valued sides), and the count `<list>_len`; the record of the
expansion is stored under the node's identity in `_comparison_sum_meta` and
under its structural key in `_comparison_sum_key_map`, and read back through
`_comparison_sum_accessors`. A plain sum becomes a `gp.quicksum` generator
expression."""

from zemlo.mipwright import GurobiCodeGenerator

COUNTED = (">=", ">", "<=", "<", "==")


def strip(node):
    while isinstance(node, dict) and node.get("type") == "parenthesized_expression":
        node = node.get("expression")
    return node


def counted_comparison(node):
    inner = strip(node)
    return (isinstance(inner, dict) and inner.get("type") in ("binop", "constraint")
            and inner.get("op") in COUNTED)


# For each operator: the row when the term's binary is 1 and the rows of its
# side binaries when it is 0 (one side binary per way the comparison fails).
HOLDS = {">=": "{l} >= {r}", ">": "{l} >= {r} + 1", "<=": "{l} <= {r}", "<": "{l} <= {r} - 1",
         "==": "{l} == {r}"}
FAILS = {">=": ["{l} <= {r} - 1"], ">": ["{l} <= {r}"], "<=": ["{l} >= {r} + 1"],
         "<": ["{l} >= {r}"], "==": ["{l} <= {r} - 1", "{l} >= {r} + 1"]}


class WithSums(GurobiCodeGenerator):
    # the loop variables a new list is keyed by (none: one list, rebuilt
    # wherever its lines run)
    scope_vars = ()

    def _range_text(self, rng, scope):
        if rng["type"] != "range_specifier":
            raise ValueError("Unsupported range type for sum: " + rng["type"])
        start = self._traverse_expression(rng["start"], scope)
        end = self._traverse_expression(rng["end"], scope)
        return f"range({start}, {end} + 1)"

    def _expr_sum(self, expr_node, current_iterators, symbolic):
        iterators = expr_node.get("iterators") or []
        names = [e["iterator"] for e in iterators]
        ranges = [self._range_text(e["range"], current_iterators) for e in iterators]
        inner_scope = dict(current_iterators, **{n: n for n in names})
        if not counted_comparison(expr_node["expression"]):
            term = self._traverse_expression(expr_node["expression"], inner_scope)
            clauses = " ".join(f"for {n} in {r}" for n, r in zip(names, ranges))
            return f"gp.quicksum({term} {clauses})"

        if not hasattr(self, "_comparison_sum_meta"):
            self._comparison_sum_meta = {}
        if not hasattr(self, "_comparison_sum_key_map"):
            self._comparison_sum_key_map = {}
        known = self._comparison_sum_meta.get(id(expr_node))
        if known:
            return f"gp.quicksum({self._comparison_sum_accessors(known, current_iterators)[0]})"
        key = repr(expr_node)
        if key in self._comparison_sum_key_map:
            earlier = self._comparison_sum_key_map[key]
            return f"gp.quicksum({self._comparison_sum_accessors(earlier, current_iterators)[0]})"

        self._sum_cmp_counter = getattr(self, "_sum_cmp_counter", 0) + 1
        list_name = f"_cmp_sum_list_{self._sum_cmp_counter}"
        meta = {"list_name": list_name, "len_var": None, "len_name": None,
                "scope_vars": tuple(self.scope_vars)}
        self._comparison_sum_meta[id(expr_node)] = meta
        self._comparison_sum_key_map[key] = meta
        if meta["scope_vars"]:
            # keyed lists are only written as text here
            self._add_code_line(f"{list_name} = {{}}  # keyed terms")
            meta["len_name"] = list_name + "_len"
            return f"gp.quicksum({self._comparison_sum_accessors(meta, current_iterators)[0]})"

        cmp = strip(expr_node["expression"])
        left = self._traverse_expression(cmp["left"], inner_scope)
        right = self._traverse_expression(cmp["right"], inner_scope)
        op = cmp["op"]
        self._add_code_line(f"{list_name} = []")
        if len(names) == 1:
            self._add_code_line(f"for {names[0]} in {ranges[0]}:")
        else:
            self._add_code_line(
                f"for {', '.join(names)} in itertools.product({', '.join(ranges)}):")
        self.indent_level += 1
        self._add_code_line("_t = model.addVar(vtype=GRB.BINARY)")
        self._add_code_line(
            f"model.addGenConstrIndicator(_t, 1, {HOLDS[op].format(l=left, r=right)})")
        sides = []
        for k, row in enumerate(FAILS[op]):
            self._add_code_line(f"_s{k} = model.addVar(vtype=GRB.BINARY)")
            self._add_code_line(
                f"model.addGenConstrIndicator(_s{k}, 1, {row.format(l=left, r=right)})")
            sides.append(f"_s{k}")
        self._add_code_line(f"model.addConstr(_t + {' + '.join(sides)} == 1)")
        self._add_code_line(f"{list_name}.append(_t)")
        self.indent_level -= 1
        self._add_code_line(f"{list_name}_len = len({list_name})")
        meta["len_var"] = list_name + "_len"
        return f"gp.quicksum({list_name})"

    def _comparison_sum_accessors(self, meta, current_iterators):
        scope_vars = meta.get("scope_vars")
        if not scope_vars:
            return meta["list_name"], meta.get("len_var")
        key = "(" + ", ".join(scope_vars) + ("," if len(scope_vars) == 1 else "") + ")"
        count = f"{meta['len_name']}[{key}]" if meta.get("len_name") else None
        return f"{meta['list_name']}[{key}]", count
