"""Table constraints. Every constraint is named."""

from dataclasses import dataclass
from enum import Enum
from typing import Any, Optional, Sequence


class ReferentialAction(Enum):
    NO_ACTION = "no_action"
    RESTRICT = "restrict"
    CASCADE = "cascade"
    SET_NULL = "set_null"
    SET_DEFAULT = "set_default"


@dataclass
class PrimaryKeyConstraint:
    name: str
    fields: Sequence[str]


@dataclass
class ForeignKeyConstraint:
    """``reference_schema`` is a table reference (``SchemaReference``; its
    alias is not used)."""

    name: str
    fields: Sequence[str]
    reference_schema: Any
    reference_fields: Sequence[str]
    on_delete: ReferentialAction = ReferentialAction.NO_ACTION
    on_update: ReferentialAction = ReferentialAction.NO_ACTION


@dataclass
class UniqueConstraint:
    """With a ``condition`` this is a partial unique constraint, which
    PostgreSQL creates as a unique index."""

    name: str
    fields: Sequence[str]
    condition: Any = None


@dataclass
class CheckConstraint:
    name: str
    condition: Any


@dataclass
class ExclusionElement:
    """``field`` WITH ``operator``, e.g. ("during", "&&")."""

    field: str
    operator: str


@dataclass
class ExclusionConstraint:
    name: str
    elements: list
    index_method: str = "gist"
    condition: Any = None
