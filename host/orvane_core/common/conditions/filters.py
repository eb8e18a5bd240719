"""Filter trees: groups of comparisons joined by AND or OR."""

from dataclasses import dataclass, field
from enum import Enum
from typing import Any


class FilterConnector(Enum):
    AND = "AND"
    OR = "OR"


class FieldLookup(Enum):
    """How ``Condition.left`` is compared with ``Condition.right``."""

    EQ = "EQ"
    EXACT = "EXACT"
    NEQ = "NEQ"
    GT = "GT"
    GTE = "GTE"
    LT = "LT"
    LTE = "LTE"
    IN = "IN"
    CONTAINS = "CONTAINS"
    STARTSWITH = "STARTSWITH"
    ENDSWITH = "ENDSWITH"
    ICONTAINS = "ICONTAINS"
    ISTARTSWITH = "ISTARTSWITH"
    IENDSWITH = "IENDSWITH"
    BETWEEN = "BETWEEN"
    ISNULL = "ISNULL"
    REGEX = "REGEX"
    IREGEX = "IREGEX"
    JSONB_CONTAINS = "JSONB_CONTAINS"
    JSONB_CONTAINED_BY = "JSONB_CONTAINED_BY"
    JSONB_HAS_KEY = "JSONB_HAS_KEY"
    JSONB_HAS_ANY_KEY = "JSONB_HAS_ANY_KEY"
    JSONB_HAS_ALL_KEYS = "JSONB_HAS_ALL_KEYS"
    FTS_MATCH = "FTS_MATCH"
    TRIGRAM_SIMILAR = "TRIGRAM_SIMILAR"
    TRIGRAM_WORD_SIMILAR = "TRIGRAM_WORD_SIMILAR"
    TRIGRAM_STRICT_WORD_SIMILAR = "TRIGRAM_STRICT_WORD_SIMILAR"
    RANGE_CONTAINS = "RANGE_CONTAINS"
    RANGE_CONTAINED_BY = "RANGE_CONTAINED_BY"
    RANGE_OVERLAP = "RANGE_OVERLAP"
    RANGE_STRICTLY_LEFT = "RANGE_STRICTLY_LEFT"
    RANGE_STRICTLY_RIGHT = "RANGE_STRICTLY_RIGHT"
    RANGE_NOT_LEFT = "RANGE_NOT_LEFT"
    RANGE_NOT_RIGHT = "RANGE_NOT_RIGHT"
    RANGE_ADJACENT = "RANGE_ADJACENT"


@dataclass
class Condition:
    """One comparison ``left lookup right``, wrapped in NOT when ``negate``.
    For BETWEEN the right side is a two-item list, for ISNULL a bool (True:
    IS NULL)."""

    left: Any
    lookup: FieldLookup
    right: Any
    negate: bool = False


@dataclass
class Conditions:
    """``children`` (``Condition``, ``Conditions`` or ``Exists``) joined by
    ``connector``; the whole group is negated when ``negated``."""

    children: list = field(default_factory=list)
    connector: FilterConnector = FilterConnector.AND
    negated: bool = False
