"""Type information for the ``_sql_core`` extension module.

Installed as the stub-only package ``_sql_core-stubs`` (a single-file,
top-level extension module cannot carry a ``py.typed`` marker of its own);
the development build copies this file to ``build/python/_sql_core.pyi``.
"""

from typing import Any, Final, Literal, final

__version__: Final[str]

@final
class SqlGenerator:
    """Compiles host statement objects into SQL text and bound parameters
    for one dialect and placeholder style, fixed at construction."""

    def __new__(cls, dialect: str, *, param_style: str | None = None) -> SqlGenerator: ...
    @property
    def dialect(self) -> Literal["postgresql", "sqlite"]: ...
    @property
    def param_style(self) -> Literal["dollar", "format", "qmark"]: ...
    def compile_query(self, query: object) -> tuple[str, list[Any]]: ...
    def compile_mutation(self, mutation: object) -> tuple[str, list[Any]]: ...
    def compile_schema_mutation(self, mutation: object) -> list[tuple[str, list[Any]]]: ...
    def compile_lock_command(self, lock: object) -> tuple[str, list[Any]]: ...

# The exception classes are published under these names, but the classes
# themselves are named PySqlGenError, PyUnsupportedDialectError, ... and
# report __module__ "orvane_history_core" (their repr and tracebacks show
# e.g. orvane_history_core.PyUnsupportedFeatureError). Catch them through
# these attributes.

class SqlGenError(Exception):
    """Base class of every error the generator raises itself."""

class UnsupportedDialectError(SqlGenError):
    """The dialect given to SqlGenerator is not recognised."""

class UnsupportedFeatureError(SqlGenError):
    """A parameter style, statement or construct the dialect cannot express."""

class InvalidValueError(SqlGenError):
    """A statement holds a value the generator rejects (an identifier, an
    index method, an operator, ...)."""

class ExtractionError(SqlGenError):
    """Reserved for extraction failures; malformed statement objects raise
    the built-in ValueError or TypeError instead."""
