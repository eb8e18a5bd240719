"""The SELECT statement and the parts hanging off it.

Only the attributes the generator reads are modelled. Optional clauses are
None when absent; lists are plain Python lists.
"""

from dataclasses import dataclass, field
from typing import Any, Iterable, Optional, Sequence

from orvane_core.common.queries.enums import (
    JoinType,
    LockStrength,
    OrderDirection,
    SetOperationType,
)


@dataclass
class SchemaReference:
    """A table, optionally schema-qualified and aliased."""

    name: str
    alias: Optional[str] = None
    namespace: Optional[str] = None


@dataclass
class QueryStatement:
    """SELECT ... FROM ``table``.

    ``only`` is the list of selected fields (None: every column of the base
    table); ``expressions`` adds aliased expressions after them.
    """

    table: Any
    only: Optional[list] = None
    distinct: Optional["Distinct"] = None
    expressions: Optional[list] = None
    joins: Optional[list] = None
    where: Any = None
    group_by: Optional[list] = None
    having: Any = None
    order_by: Optional[list] = None
    limit: Optional["Limit"] = None
    ctes: Optional[list] = None
    lock: Optional["Lock"] = None


@dataclass
class SubQueryStatement:
    """A query used as a value, a FROM source or an EXISTS operand. The alias
    names it in FROM; elsewhere it is not written."""

    query: QueryStatement
    alias: str = "subquery"


@dataclass
class SetOperation:
    """``left`` UNION / INTERSECT / EXCEPT ``right``."""

    left: QueryStatement
    right: QueryStatement
    operation: SetOperationType = SetOperationType.UNION


@dataclass
class FromValues:
    """An inline VALUES list used as a table: ``rows`` of expressions, named
    ``alias`` with the column names ``columns``."""

    rows: Iterable[Iterable[Any]]
    alias: str
    columns: Sequence[str] = field(default_factory=list)


@dataclass
class JoinQuery:
    """One JOIN of ``table`` (a table source) with an optional ON filter."""

    table: Any
    join_type: JoinType = JoinType.INNER
    on: Any = None


@dataclass
class CTE:
    """WITH ``name`` AS (``query``)."""

    name: str
    query: QueryStatement
    recursive: bool = False


@dataclass
class OrderBy:
    expression: Any
    direction: OrderDirection = OrderDirection.ASC


@dataclass
class GroupBy:
    expression: Any


@dataclass
class Distinct:
    """DISTINCT, or DISTINCT ON the field references in ``on_fields``."""

    on_fields: Optional[list] = None


@dataclass
class Limit:
    """LIMIT ``limit`` OFFSET ``offset``; ``with_ties`` keeps the rows that
    tie with the last one (FETCH FIRST ... WITH TIES)."""

    limit: int
    offset: int = 0
    with_ties: bool = False


@dataclass
class Lock:
    """A row-locking clause: FOR UPDATE and its relatives."""

    strength: LockStrength = LockStrength.FOR_UPDATE
    of: Optional[list] = None
    nowait: bool = False
    skip_locked: bool = False
