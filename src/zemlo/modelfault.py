"""Stand-in for the package's exception module."""


class SemanticError(Exception):
    """An error in a model, or a mismatch between a model and its data.

    `lineno` is the line of the model file where the declaration at fault
    stands, when the model tree gives it (None otherwise)."""

    lineno: int | None

    def __init__(self, message: str, *, lineno: int | None = None) -> None:
        super().__init__(message)
        self.lineno = lineno
