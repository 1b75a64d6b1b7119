"""Every reader of the model tree sees a node's kind the same way: as the
text of its `type`, so that a str subclass counts as the kind it spells."""

import pytest

from sample_model import logic_model, mid_size_model
from zemlo.mipwright import GurobiCodeGenerator


class KindText(str):
    pass


def with_kinds(value, make):
    """`value` with the `type` of every node replaced by make(type)."""
    if isinstance(value, dict):
        out = {k: with_kinds(v, make) for k, v in value.items()}
        if isinstance(out.get("type"), str):
            out["type"] = make(out["type"])
        return out
    if isinstance(value, list):
        return [with_kinds(v, make) for v in value]
    return value


def fresh_copy(text):
    """An equal str that is a new object, not the interned one."""
    copy = "".join(list(text))
    assert copy == text and (len(text) < 2 or copy is not text)
    return copy


def generate(tree, data):
    return GurobiCodeGenerator(tree, data).generate_code()


@pytest.mark.parametrize("make", [KindText, fresh_copy], ids=["str subclass", "fresh str"])
@pytest.mark.parametrize("model", [mid_size_model, logic_model])
def test_kinds_are_read_by_their_text(model, make):
    tree, data = model()
    expected = generate(tree, data)
    tree, data = model()
    assert generate(with_kinds(tree, make), data) == expected
