"""Function calls, casts, collations, CASE and the current-time keywords."""

from dataclasses import dataclass, field
from typing import Any, Optional


@dataclass
class Func:
    """``name(args...)``; the name is written as given."""

    name: str
    args: list = field(default_factory=list)


class _NamedFunc(Func):
    """A function of fixed name, called with its arguments as given:
    ``SearchVector(Value("english"), body)``."""

    sql_name = ""

    def __init__(self, *args: Any) -> None:
        super().__init__(self.sql_name, list(args))


class SearchVector(_NamedFunc):
    sql_name = "to_tsvector"


class SearchQuery(_NamedFunc):
    sql_name = "to_tsquery"


class SearchRank(_NamedFunc):
    sql_name = "ts_rank"


class SearchHeadline(_NamedFunc):
    sql_name = "ts_headline"


@dataclass
class Cast:
    """``expression::to_type``; the type is a ``ScalarType`` or a
    ``CustomType``."""

    expression: Any
    to_type: Any


@dataclass
class Collate:
    """``expression COLLATE "collation"``."""

    expression: Any
    collation: str


@dataclass
class When:
    """One branch of a CASE: WHEN ``condition`` (a ``Conditions``) THEN
    ``result``."""

    condition: Any
    result: Any


@dataclass
class Case:
    """CASE with the branches ``cases`` and an optional ELSE ``default``."""

    cases: list
    default: Optional[Any] = None


class Now:
    """now()"""


class CurrentTimestamp:
    """CURRENT_TIMESTAMP"""


class CurrentDate:
    """CURRENT_DATE"""


class CurrentTime:
    """CURRENT_TIME"""
