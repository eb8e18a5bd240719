"""Queries used inside expressions and filters."""

from dataclasses import dataclass
from typing import Any


@dataclass
class Exists:
    """EXISTS (``subquery``), or NOT EXISTS when ``negated``. The subquery is
    a ``SubQueryStatement``; usable as an expression and as a filter."""

    subquery: Any
    negated: bool = False


@dataclass
class ArraySubquery:
    """ARRAY (``subquery``): the rows of a one-column sub-query as an
    array."""

    subquery: Any
