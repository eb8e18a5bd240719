"""Aggregate functions and window functions."""

from dataclasses import dataclass
from enum import Enum
from typing import Any, Optional


@dataclass
class Aggregation:
    """An aggregate call ``name(expression, args...)``. No expression means
    ``*``; ``filter`` (a ``Conditions``) adds FILTER (WHERE ...) and
    ``order_by`` (a list of ``OrderBy``) orders the aggregated rows."""

    name: str
    expression: Optional[Any] = None
    distinct: bool = False
    filter: Optional[Any] = None
    args: Optional[list] = None
    order_by: Optional[list] = None


class _NamedAggregation(Aggregation):
    sql_name = ""

    def __init__(
        self,
        expression: Optional[Any] = None,
        *,
        distinct: bool = False,
        filter: Optional[Any] = None,
        args: Optional[list] = None,
        order_by: Optional[list] = None,
    ) -> None:
        super().__init__(self.sql_name, expression, distinct, filter, args, order_by)


class Sum(_NamedAggregation):
    sql_name = "SUM"


class Avg(_NamedAggregation):
    sql_name = "AVG"


class Min(_NamedAggregation):
    sql_name = "MIN"


class Max(_NamedAggregation):
    sql_name = "MAX"


class Count(_NamedAggregation):
    sql_name = "COUNT"


class WindowFrameType(Enum):
    ROWS = "rows"
    RANGE = "range"
    GROUPS = "groups"


@dataclass
class WindowFrame:
    """The frame of a window, from ``start`` to ``end``: a negative number
    counts rows (or units) before the current row, a positive one after it,
    0 is the current row. No ``start`` is UNBOUNDED PRECEDING; no ``end`` is
    the current row."""

    frame_type: WindowFrameType = WindowFrameType.ROWS
    start: Optional[int] = None
    end: Optional[int] = None


@dataclass
class Window:
    """``expression OVER (PARTITION BY ... ORDER BY ... frame)``."""

    expression: Any
    partition_by: Optional[list] = None
    order_by: Optional[list] = None
    frame: Optional[WindowFrame] = None
