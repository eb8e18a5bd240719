"""The floor: a pure-Python walk that only reads the input.

It reads every attribute of the host objects that `_sql_core` reads, of the
same objects and in the same order, and does nothing else: no text is
converted, no tree is built, no SQL is written. It dispatches on the type of
each object with one dict lookup (the cheapest way Python has to tell a
generic reader which attributes an object carries) and iterates the lists
and dicts that hold further host objects. No compiler written for these
objects can read them faster than Python itself can look at them, so this
is the floor that compile times are measured against.

compile_bench.py checks, before timing, that the walk reads exactly the
(object, attribute) sequence that the module reads.
"""

from __future__ import annotations

from datetime import timedelta

from orvane_core.common.conditions import Condition, Conditions
from orvane_core.common.data_models import Vector
from orvane_core.common.enums import ScalarType
from orvane_core.common.expressions import (
    Aggregation,
    ArraySubquery,
    Avg,
    Case,
    Cast,
    Collate,
    Combined,
    CosineDistance,
    Count,
    CurrentDate,
    CurrentTime,
    CurrentTimestamp,
    Exists,
    FieldReferenceAliased,
    FieldReferenceExpression,
    Func,
    InnerProduct,
    JsonbArray,
    JsonbObject,
    JsonPathText,
    L1Distance,
    L2Distance,
    LazyTupleValue,
    LazyValue,
    Max,
    Min,
    Now,
    RawExpression,
    SearchHeadline,
    SelectExpression,
    SearchQuery,
    SearchRank,
    SearchVector,
    Sum,
    TupleExpression,
    Value,
    VectorExpression,
    Window,
)
from orvane_core.common.mutations import DeleteData, InsertData, InsertFromSelect, UpdateData
from orvane_core.common.queries import FromValues, SchemaReference, SetOperation, SubQueryStatement
from orvane_core.common.schema import (
    ArrayType,
    BuiltinIndexType,
    CheckConstraint,
    CustomIndexType,
    CustomType,
    DecimalType,
    ExclusionConstraint,
    ForeignKeyConstraint,
    PrimaryKeyConstraint,
    RegisterSchema,
    UniqueConstraint,
    VectorType,
)

_JSON_TYPES = ("json", "jsonb")


# ---- values and types --------------------------------------------------------------


def python_value(v):
    """The attributes read while a Python value becomes a parameter."""
    t = type(v)
    if t is list:
        for item in v:
            python_value(item)
    elif t is Vector:
        v.values
    elif t is timedelta:
        v.days
        v.seconds
        v.microseconds


def type_name(t):
    """The SQL type name of a ScalarType or CustomType."""
    tt = type(t)
    if tt is ScalarType:
        return t.value
    if tt is CustomType:
        return t.name
    return None


def output_type(o):
    t = o.output_type
    return None if t is None else type_name(t)


# ---- expressions ---------------------------------------------------------------------


def expr(o):
    EXPR[type(o)](o)


def optional_expr(o):
    if o is not None:
        EXPR[type(o)](o)


def expr_list(items):
    for o in items:
        EXPR[type(o)](o)


def e_value(o):
    v = o.value
    if type(v) is tuple:
        return
    name = output_type(o)
    if name not in _JSON_TYPES:
        python_value(v)


def field_def(o):
    o.name
    child = o.child
    if child is not None:
        field_def(child)


def field_ref(o):
    field_def(o.field)
    o.table_name
    o.namespace


def e_field_reference_expression(o):
    field_ref(o.field_reference)
    output_type(o)


def e_binary(o):
    expr(o.left)
    o.operator
    expr(o.right)


def e_vector(o):
    expr(o.left)
    expr(o.right)
    o.operator


def e_func(o):
    o.name
    expr_list(o.args)


def order_by_list(o):
    items = o.order_by
    if items is not None:
        for item in items:
            item.direction.value
            expr(item.expression)


def e_aggregate(o):
    o.name
    optional_expr(o.expression)
    o.distinct
    f = o.filter
    if f is not None:
        conditions(f)
    args = o.args
    if args is not None:
        expr_list(args)
    order_by_list(o)


def e_cast(o):
    expr(o.expression)
    type_name(o.to_type)


def e_case(o):
    for when in o.cases:
        conditions(when.condition)
        expr(when.result)
    optional_expr(o.default)


def e_window(o):
    expr(o.expression)
    p = o.partition_by
    if p is not None:
        expr_list(p)
    order_by_list(o)
    frame = o.frame
    if frame is not None:
        frame.frame_type.value
        frame.start
        frame.end


def sub_query(o):
    query(o.query)
    o.alias


def e_exists(o):
    sub_query(o.subquery)
    o.negated


def e_array_subquery(o):
    sub_query(o.subquery)


def e_collate(o):
    expr(o.expression)
    o.collation


def e_json_array(o):
    expr_list(o.args)


def e_json_object(o):
    for pair in o.pairs:
        expr(pair[1])


def e_json_path_text(o):
    field_ref(o.expression.field_reference)


def e_keyword(o):
    pass


def e_tuple(o):
    expr_list(o.items)


def e_raw(o):
    o.value
    params = o.params
    if params is not None:
        for v in params:
            python_value(v)


EXPR = {
    Value: e_value,
    LazyValue: e_value,
    LazyTupleValue: e_value,
    FieldReferenceExpression: e_field_reference_expression,
    Combined: e_binary,
    L2Distance: e_vector,
    L1Distance: e_vector,
    InnerProduct: e_vector,
    CosineDistance: e_vector,
    VectorExpression: e_vector,
    Func: e_func,
    SearchRank: e_func,
    SearchQuery: e_func,
    SearchVector: e_func,
    SearchHeadline: e_func,
    Sum: e_aggregate,
    Avg: e_aggregate,
    Min: e_aggregate,
    Max: e_aggregate,
    Count: e_aggregate,
    Aggregation: e_aggregate,
    Cast: e_cast,
    Case: e_case,
    Window: e_window,
    Exists: e_exists,
    SubQueryStatement: sub_query,
    ArraySubquery: e_array_subquery,
    Collate: e_collate,
    JsonbArray: e_json_array,
    JsonbObject: e_json_object,
    JsonPathText: e_json_path_text,
    Now: e_keyword,
    CurrentTimestamp: e_keyword,
    CurrentDate: e_keyword,
    CurrentTime: e_keyword,
    TupleExpression: e_tuple,
    RawExpression: e_raw,
}


# ---- conditions ----------------------------------------------------------------------


def comparison(o):
    expr(o.left)
    lookup = o.lookup.value
    right = o.right
    if lookup == "IN" and type(right) is Value:
        if output_type(right) in _JSON_TYPES:
            v = right.value
            if type(v) is list:
                o.negate
                return
    expr(right)
    o.negate


def conditions(o):
    for child in o.children:
        t = type(child)
        if t is Condition:
            comparison(child)
        elif t is Conditions:
            conditions(child)
        else:  # Exists
            e_exists(child)
    o.connector.value
    o.negated


def optional_conditions(o):
    if o is not None:
        conditions(o)


# ---- queries -------------------------------------------------------------------------


def schema_ref(o):
    o.name
    o.alias
    o.namespace


def set_operation(o):
    query(o.left)
    query(o.right)
    o.operation.value


def from_values(o):
    for row in o.rows:
        expr_list(row)
    o.alias
    o.columns


SOURCE = {
    SchemaReference: schema_ref,
    SubQueryStatement: sub_query,
    SetOperation: set_operation,
    FromValues: from_values,
}


def field_selection(o):
    field_ref(o)
    if type(o) is FieldReferenceAliased:
        o.alias


def query(q):
    table = q.table
    only = q.only
    if only is not None:
        for item in only:
            field_selection(item)
    distinct = q.distinct
    if distinct is not None:
        fields = distinct.on_fields
        if fields is not None:
            for item in fields:
                field_ref(item)
    bare_set_op = type(table) is SetOperation and (
        q.order_by is None and q.limit is None and q.where is None
        and q.joins is None and q.group_by is None and q.having is None
    )
    if bare_set_op:
        set_operation(table)
    else:
        SOURCE[type(table)](table)
    expressions = q.expressions
    if expressions is not None:
        for item in expressions:
            expr(item.expression)
            item.alias
    joins = q.joins
    if joins is not None:
        for join in joins:
            join.join_type.value
            optional_conditions(join.on)
            source = join.table
            SOURCE[type(source)](source)
    optional_conditions(q.where)
    group_by = q.group_by
    if group_by is not None:
        for item in group_by:
            expr(item.expression)
    optional_conditions(q.having)
    order_by_list(q)
    limit = q.limit
    if limit is not None:
        limit.limit
        limit.offset
        limit.with_ties
    ctes(q)
    lock = q.lock
    if lock is not None:
        lock.strength.value
        of = lock.of
        if of is not None:
            for item in of:
                schema_ref(item)
        lock.nowait
        lock.skip_locked


def ctes(o):
    items = o.ctes
    if items is not None:
        for cte in items:
            cte.name
            query(cte.query)
            cte.recursive


# ---- mutations -----------------------------------------------------------------------


def column_dict(d):
    for value in d.values():
        EXPR[type(value)](value)


def field_ref_list(items):
    if items is not None:
        for item in items:
            field_ref(item)


def returning(o):
    items = o.returning
    if items is not None:
        for item in items:
            if type(item) is SelectExpression:
                expr(item.expression)
                item.alias
            else:  # FieldReference
                field_ref(item)


def insert_data(o):
    schema_ref(o.schema)
    for row in o.data:
        column_dict(row.data)
    conflict = o.on_conflict
    if conflict is not None:
        field_ref_list(conflict.fields)
        conflict.action.value
        field_ref_list(conflict.update_fields)
        optional_conditions(conflict.where)
    returning(o)
    ctes(o)


def insert_from_select(o):
    schema_ref(o.schema)
    query(o.query)
    field_ref_list(o.columns)
    returning(o)


def update_data(o):
    schema_ref(o.schema)
    column_dict(o.data.data)
    optional_conditions(o.query)
    tables = o.from_tables
    if tables is not None:
        for source in tables:
            SOURCE[type(source)](source)
    returning(o)
    ctes(o)


def delete_data(o):
    schema_ref(o.schema)
    optional_conditions(o.query)
    returning(o)
    ctes(o)


MUTATION = {
    InsertData: insert_data,
    InsertFromSelect: insert_from_select,
    UpdateData: update_data,
    DeleteData: delete_data,
}


def mutation(o):
    MUTATION[type(o)](o)


# ---- schema --------------------------------------------------------------------------


def field_type(t):
    tt = type(t)
    if tt is ScalarType:
        t.value
    elif tt is ArrayType:
        field_type(t.item_type)
    elif tt is VectorType:
        t.dimensions
    elif tt is DecimalType:
        t.precision
        t.scale
    elif tt is CustomType:
        t.name
        t.params


_IDENTITY_OPTIONS = ("always", "start", "increment", "min_value", "max_value", "cycle", "cache")


def prop(o):
    o.name
    field_type(o.type)
    o.required
    optional_expr(o.default)
    optional_expr(o.generated)
    o.db_collation
    identity = getattr(o, "identity", None)
    if identity is not None and type(identity) is not bool:
        for option in _IDENTITY_OPTIONS:
            getattr(identity, option, None)


def constraint(o):
    t = type(o)
    o.name
    if t is PrimaryKeyConstraint:
        o.fields
    elif t is ForeignKeyConstraint:
        o.fields
        ref = o.reference_schema
        ref.name
        ref.namespace
        o.reference_fields
        o.on_delete.value
        o.on_update.value
    elif t is UniqueConstraint:
        o.fields
        optional_conditions(o.condition)
    elif t is CheckConstraint:
        conditions(o.condition)
    elif t is ExclusionConstraint:
        for element in o.elements:
            element.field
            element.operator
        o.index_method
        optional_conditions(o.condition)


def index(o):
    o.name
    for column in o.fields:
        column.name
        column.direction.value
        column.op_class
    o.unique
    index_type = o.index_type
    if type(index_type) is BuiltinIndexType:
        index_type.value
    elif type(index_type) is CustomIndexType:
        index_type.name
    o.include
    optional_conditions(o.condition)
    o.parameters


def register_schema(o):
    s = o.schema
    s.name
    s.namespace
    for p in s.properties:
        prop(p)
    items = s.constraints
    if items is not None:
        for c in items:
            constraint(c)
    items = s.indexes
    if items is not None:
        for i in items:
            index(i)
    o.if_not_exists


SCHEMA_MUTATION = {RegisterSchema: register_schema}


def schema_mutation(o):
    SCHEMA_MUTATION[type(o)](o)


# The walk for each compile method.
BY_METHOD = {
    "compile_query": query,
    "compile_mutation": mutation,
    "compile_schema_mutation": schema_mutation,
}
