"""One example of each compile operation, compiled for both dialects.

The README shows this script's output (scripts/update_readme.py).
"""

import _sql_core
from orvane_core.common.conditions import Condition, Conditions, FieldLookup
from orvane_core.common.expressions import FieldReference, FieldReferenceExpression, Value
from orvane_core.common.locks import LockCommand, LockReference
from orvane_core.common.mutations import DeleteData
from orvane_core.common.queries import Limit, OrderBy, OrderDirection, QueryStatement, SchemaReference
from orvane_core.common.schema import AddProperty, Property, ScalarType

users = SchemaReference("users")


def where(column, lookup, value):
    return Conditions([Condition(FieldReferenceExpression(FieldReference(column)), lookup, Value(value))])


EXAMPLES = [
    ("compile_query", QueryStatement(
        users, only=[FieldReference("id"), FieldReference("email")],
        where=where("email", FieldLookup.ICONTAINS, "50%_off"),
        order_by=[OrderBy(FieldReferenceExpression(FieldReference("id")), OrderDirection.DESC)],
        limit=Limit(20))),
    ("compile_mutation", DeleteData(users, where("last_login", FieldLookup.ISNULL, True))),
    ("compile_schema_mutation", AddProperty(users, Property("nickname", ScalarType.TEXT, default=Value("it's me")))),
    ("compile_lock_command", LockCommand([LockReference(users)])),
]

GENERATORS = [
    _sql_core.SqlGenerator("postgresql", param_style="dollar"),
    _sql_core.SqlGenerator("postgresql", param_style="format"),
    _sql_core.SqlGenerator("sqlite"),
]


def main():
    for method, statement in EXAMPLES:
        print(f"# {method}")
        for generator in GENERATORS:
            label = f"{generator.dialect}/{generator.param_style}"
            try:
                result = getattr(generator, method)(statement)
            except _sql_core.SqlGenError as error:
                result = f"{type(error).__name__}: {error}"
            print(f"{label:18} {result!r}" if not isinstance(result, str) else f"{label:18} {result}")
        print()


if __name__ == "__main__":
    main()
