"""Enumerations of the data-mutation objects."""

from enum import Enum


class ConflictAction(Enum):
    """What an INSERT does with a row that violates the conflict target."""

    NOTHING = "nothing"
    UPDATE = "update"
