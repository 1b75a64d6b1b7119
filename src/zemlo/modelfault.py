"""Stand-in for the package's exception module."""


class SemanticError(Exception):
    """An error in a model, or a mismatch between a model and its data."""

    def __init__(self, message, *, lineno=None):
        super().__init__(message)
        self.lineno = lineno
