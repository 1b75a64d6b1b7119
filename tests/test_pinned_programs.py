"""Whole generated programs of representative models, pinned byte for byte:
changes to how the text is built (buffers, literal writing, the true/false
rewrite) must leave every program exactly as it was."""

import re

import pytest

import zemlo.mipwright as mw
from zemlo.mipwright import GurobiCodeGenerator
from pinned_models import MODELS, PINNED, generate


@pytest.mark.parametrize("label", sorted(MODELS))
def test_generated_program_is_unchanged(label):
    expected = (PINNED / f"{label}.py.txt").read_text(encoding="utf-8")
    assert generate(label) == expected


class PassThroughRe:
    sub = staticmethod(re.sub)


@pytest.mark.parametrize("label", sorted(MODELS))
def test_same_program_through_the_general_rewrite(label, monkeypatch):
    # A replaced `re` takes the general road, which reads the whole text
    # (data literals included) through re.sub.
    monkeypatch.setattr(mw, "re", PassThroughRe)
    expected = (PINNED / f"{label}.py.txt").read_text(encoding="utf-8")
    assert generate(label) == expected


class BareWords(GurobiCodeGenerator):
    """Lines with bare true/false around and inside the data lines: an open
    triple-quoted string that runs across a data line, and a comment."""

    def _generate_data_declarations(self, data):
        self._add_code_line("flag = true")
        self._add_code_line("note = ''' open true")
        super()._generate_data_declarations(data)
        self._add_code_line("still open false '''; other = false  # true")


def test_data_lines_inside_an_open_string_are_read(monkeypatch):
    tree, data = MODELS["data"]()
    fast = BareWords(tree, data).generate_code()
    monkeypatch.setattr(mw, "re", PassThroughRe)
    assert BareWords(tree, data).generate_code() == fast
    assert "flag = True" in fast and "still open false '''; other = False  # true" in fast
