"""Column types of a property. ``ScalarType`` (a built-in type name) lives in
``orvane_core.common.enums``; the classes here cover the rest."""

from dataclasses import dataclass
from typing import Any, Optional


@dataclass
class ArrayType:
    """An array of ``item_type`` (any type object, arrays included)."""

    item_type: Any


@dataclass
class VectorType:
    """A pgvector column with ``dimensions`` components."""

    dimensions: int


@dataclass
class DecimalType:
    """NUMERIC, optionally with precision and scale."""

    precision: Optional[int] = None
    scale: Optional[int] = None


@dataclass
class CustomType:
    """A type the generator writes by name, e.g. varchar with
    ``params={"length": 255}``; only the parameter values are written, in
    dict order."""

    name: str
    params: Optional[dict] = None


@dataclass
class NestedType:
    """A nested model stored as a JSON document."""


@dataclass
class DictType:
    """A free-form mapping stored as a JSON document."""
