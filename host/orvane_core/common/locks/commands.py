"""Lock commands: explicit table locks, or advisory locks on
application-defined keys."""

from dataclasses import dataclass, field
from typing import Any, Optional

from orvane_core.common.locks.enums import LockAction, LockMode, LockParameter, LockScope


@dataclass
class LockIdentifier:
    """An application-defined lock key (hashed by the database)."""

    key: str


@dataclass
class LockReference:
    """What to lock: a ``SchemaReference`` (a table) or a
    ``LockIdentifier`` (an advisory lock key)."""

    reference: Any


@dataclass
class LockCommand:
    """Acquire or release locks on ``locked_objects`` (a list of
    ``LockReference``). Tables and keys cannot be mixed in one command."""

    locked_objects: list = field(default_factory=list)
    action: LockAction = LockAction.ACQUIRE
    mode: LockMode = LockMode.EXCLUSIVE
    parameter: LockParameter = LockParameter.WAIT
    scope: LockScope = LockScope.TRANSACTION
    timeout: Optional[float] = None
