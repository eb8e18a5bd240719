"""Enumerations of the query objects; each value is the text the generator
reads."""

from enum import Enum


class JoinType(Enum):
    INNER = "INNER"
    LEFT = "LEFT"
    RIGHT = "RIGHT"
    FULL = "FULL"
    CROSS = "CROSS"
    LEFT_LATERAL = "LEFT_LATERAL"
    INNER_LATERAL = "INNER_LATERAL"


class OrderDirection(Enum):
    ASC = "ASC"
    DESC = "DESC"


class SetOperationType(Enum):
    UNION = "union"
    UNION_ALL = "union_all"
    INTERSECT = "intersect"
    EXCEPT = "except"


class LockStrength(Enum):
    FOR_UPDATE = "for_update"
    FOR_NO_KEY_UPDATE = "for_no_key_update"
    FOR_SHARE = "for_share"
    FOR_KEY_SHARE = "for_key_share"
