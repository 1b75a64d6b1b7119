"""Stand-in for the package's direct HiGHS bridge."""


def build_highs_model(*args, **kwargs):
    raise NotImplementedError("build_highs_model is provided by the full zemlo package")


def export_linear_problem(*args, **kwargs):
    raise NotImplementedError("export_linear_problem is provided by the full zemlo package")
