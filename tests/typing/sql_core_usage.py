"""A caller's view of the _sql_core stub, checked with `mypy --strict` (never
run): the signatures, result types and exception hierarchy it declares.

Each `# type: ignore[...]` marks a use the stub must reject; --strict turns
on --warn-unused-ignores, so the check fails if the stub accepts it. An
unresolved `import _sql_core` fails the check too.
"""

from typing import Any, Literal, assert_type

import _sql_core
from _sql_core import SqlGenerator

Pair = tuple[str, list[Any]]

gen = SqlGenerator("postgresql", param_style="dollar")
assert_type(gen, SqlGenerator)
assert_type(SqlGenerator(dialect="sqlite"), SqlGenerator)
assert_type(SqlGenerator("postgres", param_style=None), SqlGenerator)
assert_type(gen.dialect, Literal["postgresql", "sqlite"])
assert_type(gen.param_style, Literal["dollar", "format", "qmark"])
assert_type(_sql_core.__version__, str)

statement = object()  # any host statement object is accepted
assert_type(gen.compile_query(statement), Pair)
assert_type(gen.compile_query(query=statement), Pair)
assert_type(gen.compile_mutation(mutation=statement), Pair)
assert_type(gen.compile_schema_mutation(mutation=statement), list[Pair])
assert_type(gen.compile_lock_command(lock=statement), Pair)

# Uses the stub rejects.
SqlGenerator("postgresql", "dollar")  # type: ignore[call-arg]
SqlGenerator()  # type: ignore[call-arg]
SqlGenerator(b"sqlite")  # type: ignore[arg-type]
SqlGenerator("sqlite", param_style=1)  # type: ignore[arg-type]
gen.compile_query(statement=statement)  # type: ignore[call-arg]
gen.compile_schema_mutation(statement, statement)  # type: ignore[call-arg]
gen.dialect = "sqlite"  # type: ignore[misc]
gen.param_style = "qmark"  # type: ignore[misc]
text: str = gen.compile_query(statement)  # type: ignore[assignment]


class Derived(SqlGenerator):  # type: ignore[misc]
    pass


def generator_error(
    error: _sql_core.UnsupportedDialectError
    | _sql_core.UnsupportedFeatureError
    | _sql_core.InvalidValueError
    | _sql_core.ExtractionError,
) -> _sql_core.SqlGenError:
    return error


def as_exception(error: _sql_core.SqlGenError) -> Exception:
    return error


def not_a_value_error(error: _sql_core.SqlGenError) -> ValueError:
    return error  # type: ignore[return-value]


def dialect_not_feature(error: _sql_core.UnsupportedDialectError) -> _sql_core.UnsupportedFeatureError:
    return error  # type: ignore[return-value]
