"""Stand-ins for the services that reification relies on but that other
parts of the aggregation and bound subsystems provide: plain sums (which
record their loops while their body is translated), the scope helpers, and
the interval bounds of linear expressions. Written from their documented
behaviour, small enough to read at a glance."""

from zemlo.mipwright import GurobiCodeGenerator


class ReifyServices(GurobiCodeGenerator):

    records_sum_loops = True

    # -- loop frames: a forall's variables are bound by a loop written into
    # the program; a sum's only inside its generator expression.
    def _push_frame(self, frame):
        previous = getattr(self, "_loop_frames", ())
        self._loop_frames = tuple(previous) + (frame,)
        return previous

    def _constraint_forall_constraint(self, constraint_node, constr_name_prefix, current_iterators):
        if not self.records_sum_loops:
            return super()._constraint_forall_constraint(
                constraint_node, constr_name_prefix, current_iterators)
        self._written_loop_counter = getattr(self, "_written_loop_counter", 0) + 1
        loop_vars = tuple(e["iterator"] for e in constraint_node["iterators"])
        previous = self._push_frame(("loop", loop_vars, self._written_loop_counter))
        try:
            super()._constraint_forall_constraint(
                constraint_node, constr_name_prefix, current_iterators)
        finally:
            self._loop_frames = previous

    # -- sums: gp.quicksum over a generator expression, with a sum frame
    # (its variables and filter text) while the body is translated
    def _expr_sum(self, expr_node, current_iterators, symbolic):
        scope = dict(current_iterators)
        loop_vars, loop_ranges = [], []
        for entry in expr_node["iterators"]:
            loop_ranges.append(self._forall_range_expr(entry["range"], scope))
            loop_vars.append(entry["iterator"])
            scope[entry["iterator"]] = entry["iterator"]
        cond = expr_node.get("index_constraint")
        cond_text = None if cond is None else self._traverse_expression(cond, scope)
        prev_ranges = dict(getattr(self, "_active_iterator_ranges", {}))
        self._active_iterator_ranges = {**prev_ranges, **dict(zip(loop_vars, loop_ranges))}
        if self.records_sum_loops:
            prev_frames = self._push_frame(("sum", tuple(loop_vars), cond_text))
        try:
            body = self._traverse_expression(expr_node["expression"], scope)
            clauses = " ".join(f"for {v} in {r}" for v, r in zip(loop_vars, loop_ranges))
            text = f"{body} {clauses}"
            if cond_text is not None:
                text += " if " + cond_text
        finally:
            self._active_iterator_ranges = prev_ranges
            if self.records_sum_loops:
                self._loop_frames = prev_frames
        return f"gp.quicksum({text})"

    # -- scope helpers: active sum variables in scope, not bound by a loop
    # written into the program
    def _active_scope_iterators(self, current_iterators, local_loop_vars=()):
        frames = getattr(self, "_loop_frames", ())

        def written(v):
            for kind, names, _ in reversed(frames):
                if v in names:
                    return kind == "loop"
            return False
        names, ranges = [], []
        for v, r in getattr(self, "_active_iterator_ranges", {}).items():
            if v not in local_loop_vars and v in current_iterators and not written(v):
                names.append(v)
                ranges.append(r)
        return names, ranges

    def _format_scope_key_expr(self, scope_vars, current_iterators):
        parts = [str(current_iterators.get(v, v)) for v in scope_vars]
        return f"({parts[0]},)" if len(parts) == 1 else "(" + ", ".join(parts) + ")"

    # -- interval bounds: declared types, tightened by the harvested bounds
    def _var_bounds_safe(self, var_node):
        if not isinstance(var_node, dict):
            return (None, None)
        ident = var_node.get("value") if var_node.get("type") == "name" else var_node.get("name")
        decl = self._find_declaration_by_name(ident)
        if not decl:
            return (None, None)
        return {"boolean": (0.0, 1.0), "int+": (0.0, None),
                "float+": (0.0, None)}.get(decl.get("var_type"), (None, None))

    def _linear_bounds_safe(self, node):
        if not isinstance(node, dict):
            return None
        kind = node.get("type")
        if kind in ("name", "indexed_name"):
            lo, hi = self._var_bounds_safe(node)
            if hasattr(self, "_collected_lbs"):
                key = node.get("value") if kind == "name" else node.get("name")
                hlo, hhi = self._collected_lbs.get(key), self._collected_ubs.get(key)
                lo = hlo if lo is None else (lo if hlo is None else max(lo, hlo))
                hi = hhi if hi is None else (hi if hhi is None else min(hi, hhi))
            return (lo, hi)
        if kind == "number":
            v = float(node.get("value", 0))
            return (v, v)
        if kind == "binop":
            lb, rb = self._linear_bounds_safe(node.get("left")), self._linear_bounds_safe(node.get("right"))
            if lb is None or rb is None:
                return None
            op = node.get("op")
            if op in ("+", "-"):
                if None in lb + rb:
                    return (None, None)
                return (lb[0] + rb[0], lb[1] + rb[1]) if op == "+" else (lb[0] - rb[1], lb[1] - rb[0])
            if op == "*":
                if node["left"].get("type") == "number":
                    coef, base = float(node["left"]["value"]), rb
                elif node["right"].get("type") == "number":
                    coef, base = float(node["right"]["value"]), lb
                else:
                    return None
                if None in base:
                    return (None, None)
                return (coef * base[0], coef * base[1]) if coef >= 0 else (coef * base[1], coef * base[0])
        return None


class UnframedLoops(ReifyServices):
    """Foralls and sums that record only their active loop variables, no
    loop frames."""

    records_sum_loops = False
