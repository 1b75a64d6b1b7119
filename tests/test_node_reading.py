"""Every reader of the model tree sees a node's kind the same way: as the
text of its `type`, so that a str subclass counts as the kind it spells."""

import pytest

from sample_model import logic_model, mid_size_model
from zemlo.mipwright import GurobiCodeGenerator


class KindText(str):
    pass


def with_subclass_kinds(value):
    """`value` with the `type` of every node a KindText."""
    if isinstance(value, dict):
        out = {k: with_subclass_kinds(v) for k, v in value.items()}
        if isinstance(out.get("type"), str):
            out["type"] = KindText(out["type"])
        return out
    if isinstance(value, list):
        return [with_subclass_kinds(v) for v in value]
    return value


def generate(tree, data):
    return GurobiCodeGenerator(tree, data).generate_code()


@pytest.mark.parametrize("model", [mid_size_model, logic_model])
def test_str_subclass_kinds_give_the_plain_program(model):
    tree, data = model()
    expected = generate(tree, data)
    tree, data = model()
    assert generate(with_subclass_kinds(tree), data) == expected
