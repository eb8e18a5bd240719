"""Constants, rows of constants and raw SQL."""

from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence


@dataclass
class Value:
    """A constant, bound as a parameter. With ``output_type`` JSON or JSONB
    the value is sent as a JSON document; a tuple becomes a row of
    constants."""

    value: Any
    output_type: Any = None


class LazyValue:
    """A constant computed only when the statement is compiled."""

    def __init__(self, factory: Callable[[], Any], output_type: Any = None) -> None:
        self.factory = factory
        self.output_type = output_type

    @property
    def value(self) -> Any:
        return self.factory()


class LazyTupleValue(LazyValue):
    """A row of constants computed when the statement is compiled; the
    factory returns a tuple."""


@dataclass
class TupleExpression:
    """A parenthesised row of expressions: ``(a, b)``."""

    items: list


@dataclass
class RawExpression:
    """SQL written by the caller. Each ``%s`` binds the next of ``params`` (a
    tuple or list); ``%%`` is a literal percent sign."""

    value: str
    params: Optional[Sequence[Any]] = None
