"""Index definitions."""

from dataclasses import dataclass
from enum import Enum
from typing import Any, Optional, Sequence

from orvane_core.common.queries.enums import OrderDirection


class BuiltinIndexType(Enum):
    """Access methods PostgreSQL ships; the value is written after USING."""

    BTREE = "btree"
    HASH = "hash"
    GIST = "gist"
    SPGIST = "spgist"
    GIN = "gin"
    BRIN = "brin"


@dataclass
class CustomIndexType:
    """An access method from an extension, e.g. "hnsw" or "ivfflat"."""

    name: str


@dataclass
class IndexColumn:
    """One indexed column with its direction and optional operator class."""

    name: str
    direction: OrderDirection = OrderDirection.ASC
    op_class: Optional[str] = None


@dataclass
class Index:
    """``parameters`` are storage parameters (WITH (key = value, ...))."""

    name: str
    fields: list
    unique: bool = False
    index_type: Any = None
    include: Optional[Sequence[str]] = None
    condition: Any = None
    parameters: Optional[dict] = None
