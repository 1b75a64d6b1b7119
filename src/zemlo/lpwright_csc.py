"""Stand-in for the package's SciPy-side generator module."""

from .lpwright_base import SciPyCodeGeneratorBase


class LinearProblem:
    """A linear problem in matrix form."""

    def __init__(self, c=None, A_ub=None, b_ub=None, A_eq=None, b_eq=None, bounds=None,
                 integrality=None):
        self.c = c
        self.A_ub = A_ub
        self.b_ub = b_ub
        self.A_eq = A_eq
        self.b_eq = b_eq
        self.bounds = bounds
        self.integrality = integrality


class SciPyCSCCodeGenerator(SciPyCodeGeneratorBase):
    """The SciPy-side generator of the "csc" mode (constructed by the factory)."""
