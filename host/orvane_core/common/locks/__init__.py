"""Lock commands and their enumerations."""

from orvane_core.common.locks.commands import LockCommand, LockIdentifier, LockReference
from orvane_core.common.locks.enums import LockAction, LockMode, LockParameter, LockScope

__all__ = [
    "LockAction",
    "LockCommand",
    "LockIdentifier",
    "LockMode",
    "LockParameter",
    "LockReference",
    "LockScope",
]
