"""Filters: WHERE, HAVING, ON, FILTER and CASE WHEN conditions."""

from orvane_core.common.conditions.filters import (
    Condition,
    Conditions,
    FieldLookup,
    FilterConnector,
)

__all__ = ["Condition", "Conditions", "FieldLookup", "FilterConnector"]
