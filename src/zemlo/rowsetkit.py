"""Stand-in for the package's set-of-tuples helper."""


class TupleSetHelper:
    @staticmethod
    def get_tuple_set(name, ast, data_dict):
        """Elements of the set `name`: from the data, else from its declaration."""
        value = None
        if data_dict and name in data_dict:
            value = data_dict[name]
            if isinstance(value, dict) and "elements" in value:
                value = value["elements"]
        else:
            for decl in (ast or {}).get("declarations", []):
                if decl.get("name") == name:
                    value = decl.get("value")
                    break
        if not value:
            return []
        elements = list(value)
        if set(map(type, elements)) == {tuple}:
            return elements  # already tuples: the usual data, checked without a Python loop
        return [tuple(e) if isinstance(e, (list, tuple)) else e for e in elements]
