"""Schema mutations: each object describes one change to the database
schema. ``schema_ref`` is a ``SchemaReference`` naming the table."""

from dataclasses import dataclass
from typing import Any, Optional


@dataclass
class RegisterSchema:
    """CREATE TABLE, followed by one CREATE INDEX per index of the schema."""

    schema: Any
    if_not_exists: bool = False


@dataclass
class DeleteSchema:
    schema_ref: Any
    if_exists: bool = False
    cascade: bool = False


@dataclass
class RenameSchema:
    schema_ref: Any
    new_name: str


@dataclass
class TruncateSchema:
    schema_ref: Any
    restart_identity: bool = False
    cascade: bool = False


@dataclass
class AddProperty:
    schema_ref: Any
    property: Any


@dataclass
class DeleteProperty:
    schema_ref: Any
    property_name: str


@dataclass
class RenameProperty:
    schema_ref: Any
    old_name: str
    new_name: str


@dataclass
class UpdateProperty:
    """Changes a column to the property's type, nullability and default."""

    schema_ref: Any
    property: Any


@dataclass
class AddConstraint:
    schema_ref: Any
    constraint: Any
    not_valid: bool = False


@dataclass
class DeleteConstraint:
    schema_ref: Any
    constraint_name: str


@dataclass
class ValidateConstraint:
    schema_ref: Any
    constraint_name: str


@dataclass
class AddIndex:
    schema_ref: Any
    index: Any
    if_not_exists: bool = False
    concurrent: bool = False


@dataclass
class DeleteIndex:
    schema_ref: Any
    index_name: str
    if_exists: bool = False
    concurrent: bool = False


@dataclass
class CreateExtension:
    extension_name: str
    if_not_exists: bool = False
    schema_name: Optional[str] = None
    version: Optional[str] = None
    cascade: bool = False


@dataclass
class DropExtension:
    extension_name: str
    if_exists: bool = False
    cascade: bool = False


@dataclass
class CreateCollation:
    """``provider`` is "builtin", "libc" or "icu" (any letter case)."""

    collation_name: str
    locale: str
    provider: str = "icu"
    deterministic: bool = True


@dataclass
class RemoveCollation:
    collation_name: str
    if_exists: bool = False
