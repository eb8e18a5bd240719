"""Arithmetic, bitwise, concatenation and vector-distance operators."""

from dataclasses import dataclass
from typing import Any, Optional


@dataclass
class Combined:
    """``left operator right`` with operator one of + - * / % ** & | ^ << >>
    || (``^`` is exclusive or, ``**`` power)."""

    left: Any
    operator: str
    right: Any


@dataclass
class VectorExpression:
    """A pgvector distance: operator ``<->`` (L2), ``<#>`` (negative inner
    product), ``<=>`` (cosine) or ``<+>`` (L1)."""

    left: Any
    right: Any
    operator: str


class _Distance(VectorExpression):
    symbol = ""

    def __init__(self, left: Any, right: Any, operator: Optional[str] = None) -> None:
        super().__init__(left, right, self.symbol if operator is None else operator)


class L2Distance(_Distance):
    symbol = "<->"


class InnerProduct(_Distance):
    symbol = "<#>"


class CosineDistance(_Distance):
    symbol = "<=>"


class L1Distance(_Distance):
    symbol = "<+>"
