"""Enumerations shared by the statement objects."""

from enum import Enum


class ScalarType(Enum):
    """Built-in column and cast types; the value is the SQL type name."""

    TEXT = "text"
    VARCHAR = "varchar"
    CHAR = "char"
    SMALLINT = "smallint"
    INTEGER = "integer"
    BIGINT = "bigint"
    REAL = "real"
    DOUBLE = "double precision"
    NUMERIC = "numeric"
    BOOLEAN = "boolean"
    DATE = "date"
    TIME = "time"
    TIMESTAMP = "timestamp"
    TIMESTAMPTZ = "timestamptz"
    INTERVAL = "interval"
    UUID = "uuid"
    BYTEA = "bytea"
    INET = "inet"
    JSON = "json"
    JSONB = "jsonb"
