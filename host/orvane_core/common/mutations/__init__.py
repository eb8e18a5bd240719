"""Data mutations: INSERT (from rows or a query), UPDATE and DELETE."""

from orvane_core.common.mutations.enums import ConflictAction
from orvane_core.common.mutations.statements import (
    DeleteData,
    InsertData,
    InsertFromSelect,
    OnConflict,
    RowData,
    UpdateData,
)

__all__ = [
    "ConflictAction",
    "DeleteData",
    "InsertData",
    "InsertFromSelect",
    "OnConflict",
    "RowData",
    "UpdateData",
]
