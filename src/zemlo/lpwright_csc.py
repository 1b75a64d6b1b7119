"""Stand-in for the package's SciPy-side generator module."""

from .lpwright_base import SciPyCodeGeneratorBase


class LinearProblem:
    """A linear problem in matrix form."""


class SciPyCSCCodeGenerator(SciPyCodeGeneratorBase):
    """The SciPy-side generator of the "csc" mode (constructed by the factory)."""
