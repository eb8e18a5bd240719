"""Query statements: SELECT with its sources, joins, ordering and locks."""

from orvane_core.common.queries.enums import (
    JoinType,
    LockStrength,
    OrderDirection,
    SetOperationType,
)
from orvane_core.common.queries.statements import (
    CTE,
    Distinct,
    FromValues,
    GroupBy,
    JoinQuery,
    Limit,
    Lock,
    OrderBy,
    QueryStatement,
    SchemaReference,
    SetOperation,
    SubQueryStatement,
)

__all__ = [
    "CTE",
    "Distinct",
    "FromValues",
    "GroupBy",
    "JoinQuery",
    "JoinType",
    "Limit",
    "Lock",
    "LockStrength",
    "OrderBy",
    "OrderDirection",
    "QueryStatement",
    "SchemaReference",
    "SetOperation",
    "SetOperationType",
    "SubQueryStatement",
]
