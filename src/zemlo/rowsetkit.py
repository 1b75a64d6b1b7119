"""Stand-in for the package's set-of-tuples helper."""

from collections.abc import Mapping
from operator import countOf
from typing import Any


class TupleSetHelper:
    """Reads the elements of a set of tuples."""

    @staticmethod
    def get_tuple_set(name: object, ast: Mapping[str, Any] | None,
                      data_dict: Mapping[Any, Any] | None) -> list[Any]:
        """Elements of the set `name`: from the data, else from its declaration.

        Lists and tuples among the elements are given as tuples. A list that
        already holds nothing but tuples, the usual data, is given as it
        stands (nothing here or in the generator changes it)."""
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
        elements = value if type(value) is list else list(value)
        # One pass in C over the elements' types, without a copy.
        if countOf(map(type, elements), tuple) == len(elements):
            return elements
        return [tuple(e) if isinstance(e, (list, tuple)) else e for e in elements]
