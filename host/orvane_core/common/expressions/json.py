"""JSON builders and JSON member access."""

from dataclasses import dataclass
from typing import Any


@dataclass
class JsonbArray:
    """A JSON array of the values of ``args``."""

    args: list


@dataclass
class JsonbObject:
    """A JSON object of ``pairs``: (key, expression) tuples, in order."""

    pairs: list


@dataclass
class JsonPathText:
    """The text of the JSON member named by the last key of the field path of
    ``expression`` (a ``FieldReferenceExpression``)."""

    expression: Any
