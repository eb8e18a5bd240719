"""References to columns and to paths inside JSON columns."""

from dataclasses import dataclass, field as dataclass_field
from typing import Any, Optional, Union


@dataclass
class FieldDefinition:
    """A column ``name``; each ``child`` is one key deeper inside it (a JSON
    path)."""

    name: str
    child: Optional["FieldDefinition"] = None

    @classmethod
    def path(cls, dotted: str) -> "FieldDefinition":
        """``"data.address.city"``: column data, keys address and city."""
        head, *keys = dotted.split(".")
        root = node = cls(head)
        for key in keys:
            node.child = cls(key)
            node = node.child
        return root


def _definition(field: Union[str, FieldDefinition]) -> FieldDefinition:
    return FieldDefinition.path(field) if isinstance(field, str) else field


@dataclass
class FieldReference:
    """A column of ``table_name`` (empty: unqualified). ``field`` may be given
    as dotted text, ``"data.city"``; the name ``"*"`` selects every column."""

    field: FieldDefinition
    table_name: str = ""
    namespace: Optional[str] = None

    def __post_init__(self) -> None:
        self.field = _definition(self.field)


@dataclass
class FieldReferenceAliased(FieldReference):
    """A selected column written with ``AS alias``."""

    alias: str = dataclass_field(kw_only=True)


@dataclass
class FieldReferenceExpression:
    """A column used as a value. ``output_type`` (a ``ScalarType`` or
    ``CustomType``) asks for the value in that type: a JSON path is then read
    as text and cast."""

    field_reference: FieldReference
    output_type: Any = None

    def __post_init__(self) -> None:
        if isinstance(self.field_reference, str):
            self.field_reference = FieldReference(self.field_reference)


@dataclass
class SelectExpression:
    """An expression in a select or RETURNING list, named ``alias``."""

    expression: Any
    alias: str
