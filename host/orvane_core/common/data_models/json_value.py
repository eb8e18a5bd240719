"""A JSON document bound as a parameter, tagged with its column type."""

from typing import Any

from orvane_core.common.enums import ScalarType


class JsonValue:
    """Parsed JSON data (dicts, lists, str, int, float, bool, None) together
    with the scalar type it is bound as: ``ScalarType.JSON`` or
    ``ScalarType.JSONB``."""

    __slots__ = ("value", "scalar_type")

    def __init__(self, value: Any, scalar_type: ScalarType = ScalarType.JSONB) -> None:
        self.value = value
        self.scalar_type = scalar_type

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, JsonValue):
            return NotImplemented
        return self.scalar_type == other.scalar_type and self.value == other.value

    __hash__ = None  # the payload is usually a mutable dict or list

    def __repr__(self) -> str:
        return f"JsonValue({self.value!r}, {self.scalar_type})"
