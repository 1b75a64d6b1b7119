"""zemlo: turns parsed OPL models into gurobipy programs.

The compiled modules ``mipwright``, ``lpwright`` and ``lpwright_base`` are the
code-generation back end. ``modelfault``, ``rowsetkit``, ``lpwright_csc`` and
``lpdirect`` are small local stand-ins for the package modules of the same
names that live outside the back end.
"""

__version__ = "0.1.0"
