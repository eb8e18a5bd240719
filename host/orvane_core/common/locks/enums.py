"""Enumerations of lock commands; each value is the text the generator
reads."""

from enum import Enum


class LockAction(Enum):
    ACQUIRE = "ACQUIRE"
    RELEASE = "RELEASE"


class LockMode(Enum):
    SHARED = "SHARED"
    EXCLUSIVE = "EXCLUSIVE"


class LockParameter(Enum):
    WAIT = "WAIT"
    NOWAIT = "NOWAIT"
    SKIP_LOCKED = "SKIP_LOCKED"


class LockScope(Enum):
    SESSION = "SESSION"
    TRANSACTION = "TRANSACTION"
