"""Stand-in for the package's direct HiGHS bridge."""

from typing import NoReturn


def build_highs_model(*args: object, **kwargs: object) -> NoReturn:
    """Builds a HiGHS model from a linear problem: provided by the full zemlo
    package; this stand-in raises NotImplementedError."""
    raise NotImplementedError("build_highs_model is provided by the full zemlo package")


def export_linear_problem(*args: object, **kwargs: object) -> NoReturn:
    """Writes a linear problem out: provided by the full zemlo package; this
    stand-in raises NotImplementedError."""
    raise NotImplementedError("export_linear_problem is provided by the full zemlo package")
