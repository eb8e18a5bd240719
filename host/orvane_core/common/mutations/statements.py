"""INSERT, UPDATE and DELETE statements.

Only the attributes the generator reads are modelled. ``query`` of an update
or a delete is the WHERE filter; it has no default, so writing to every row
takes an explicit ``query=None``.
"""

from dataclasses import dataclass
from typing import Any, Optional

from orvane_core.common.mutations.enums import ConflictAction
from orvane_core.common.queries import QueryStatement, SchemaReference


@dataclass
class RowData:
    """Column name -> value or expression: one inserted row, or the SET list
    of an update."""

    data: dict


@dataclass
class OnConflict:
    """ON CONFLICT (``fields``) DO NOTHING / DO UPDATE.

    An update sets ``update_fields`` (None: every inserted column) from the
    row that was proposed. ``where`` is the predicate of a partial unique
    index that the target refers to.
    """

    fields: list
    action: ConflictAction = ConflictAction.NOTHING
    update_fields: Optional[list] = None
    where: Any = None


@dataclass
class InsertData:
    """INSERT INTO ``schema`` VALUES ``data`` (a list of RowData, all with
    the same columns)."""

    schema: SchemaReference
    data: list
    on_conflict: Optional[OnConflict] = None
    returning: Optional[list] = None
    ctes: Optional[list] = None


@dataclass
class InsertFromSelect:
    """INSERT INTO ``schema`` (``columns``) SELECT ..."""

    schema: SchemaReference
    query: QueryStatement
    columns: Optional[list] = None
    returning: Optional[list] = None


@dataclass
class UpdateData:
    """UPDATE ``schema`` SET ``data`` [FROM ``from_tables``] WHERE ``query``."""

    schema: SchemaReference
    data: RowData
    query: Any
    from_tables: Optional[list] = None
    returning: Optional[list] = None
    ctes: Optional[list] = None


@dataclass
class DeleteData:
    """DELETE FROM ``schema`` WHERE ``query``."""

    schema: SchemaReference
    query: Any
    returning: Optional[list] = None
    ctes: Optional[list] = None
