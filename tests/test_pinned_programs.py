"""Whole generated programs of representative models, pinned byte for byte:
changes to how the text is built (buffers, literal writing, the true/false
rewrite) must leave every program exactly as it was."""

import pytest

from pinned_models import MODELS, PINNED, generate


@pytest.mark.parametrize("label", sorted(MODELS))
def test_generated_program_is_unchanged(label):
    expected = (PINNED / f"{label}.py.txt").read_text(encoding="utf-8")
    assert generate(label) == expected
