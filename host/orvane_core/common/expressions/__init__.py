"""Expressions: anything that yields a value in a statement."""

from orvane_core.common.expressions.aggregates import (
    Aggregation,
    Avg,
    Count,
    Max,
    Min,
    Sum,
    Window,
    WindowFrame,
    WindowFrameType,
)
from orvane_core.common.expressions.fields import (
    FieldDefinition,
    FieldReference,
    FieldReferenceAliased,
    FieldReferenceExpression,
    SelectExpression,
)
from orvane_core.common.expressions.functions import (
    Case,
    Cast,
    Collate,
    CurrentDate,
    CurrentTime,
    CurrentTimestamp,
    Func,
    Now,
    SearchHeadline,
    SearchQuery,
    SearchRank,
    SearchVector,
    When,
)
from orvane_core.common.expressions.json import JsonbArray, JsonbObject, JsonPathText
from orvane_core.common.expressions.operators import (
    Combined,
    CosineDistance,
    InnerProduct,
    L1Distance,
    L2Distance,
    VectorExpression,
)
from orvane_core.common.expressions.subqueries import ArraySubquery, Exists
from orvane_core.common.expressions.values import (
    LazyTupleValue,
    LazyValue,
    RawExpression,
    TupleExpression,
    Value,
)
