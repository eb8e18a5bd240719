"""Compiling one statement in each PostgreSQL parameter style, with the
expected SQL written once with "$n" placeholders."""

import re

import pytest

import _sql_core

STYLES = ["dollar", "format", "qmark"]


def in_style(sql, style):
    """`sql` written with "$n" placeholders, converted to `style`."""
    if style == "dollar":
        return sql
    return re.sub(r"\$\d+", "%s" if style == "format" else "?", sql)


def generator(style):
    return _sql_core.SqlGenerator("postgresql", param_style=style)


def assert_raises_exactly(error, message, call, *args):
    """call(*args) raises exactly `error` (not a subclass) with `message`."""
    with pytest.raises(error) as caught:
        call(*args)
    assert type(caught.value) is error
    assert str(caught.value) == message
