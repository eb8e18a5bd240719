"""Attribute reads remember, per class, where an instance keeps each
attribute. Whatever happens to a class or an instance after a read was
remembered, compiling must give what Python's own attribute access gives."""

import pytest

import _sql_core
from orvane_core.common.queries import QueryStatement
from orvane_core.common.queries import SchemaReference as HostSchemaReference

PG = _sql_core.SqlGenerator("postgresql")


def fresh_class():
    """A class the module takes for the host's SchemaReference, made anew for
    each test so that changes to it stay there."""

    class SchemaReference(HostSchemaReference):
        __qualname__ = "SchemaReference"

    return SchemaReference


def table_of(ref):
    sql, params = PG.compile_query(QueryStatement(ref))
    assert params == []
    return sql.removeprefix("SELECT * FROM ")


def set_property(cls, ref):
    cls.name = property(lambda self: "from_property")


def set_class_value(cls, ref):
    cls.name = "from_class"  # not a descriptor: the instance's own value wins


def set_getattribute(cls, ref):
    def getattribute(self, name):
        return "from_getattribute" if name == "name" else object.__getattribute__(self, name)

    cls.__getattribute__ = getattribute


def assign_instance(cls, ref):
    ref.name = "reassigned"


def move_to_dict(cls, ref):
    vars(ref)["name"] = "via_dict"


def add_later_attribute(cls, ref):
    ref.extra = 1  # grows the keys the class's instances share


@pytest.mark.parametrize(
    "change",
    [set_property, set_class_value, set_getattribute, assign_instance, move_to_dict, add_later_attribute],
)
def test_changes_after_a_read_are_seen(change):
    cls = fresh_class()
    ref, other = cls("first", None, None), cls("second", None, None)
    for _ in range(3):  # the read is remembered
        assert table_of(ref) == '"first"'
    change(cls, ref)
    assert table_of(ref) == f'"{ref.name}"'
    assert table_of(other) == f'"{other.name}"'


def test_a_deleted_attribute_raises_what_python_raises():
    cls = fresh_class()
    ref = cls("t", None, None)
    assert table_of(ref) == '"t"'
    del ref.name
    with pytest.raises(AttributeError) as python_error:
        ref.name
    with pytest.raises(AttributeError) as module_error:
        table_of(ref)
    assert str(module_error.value) == str(python_error.value)


def test_many_classes_through_one_read():
    # More classes than a read remembers at once, in turn and repeatedly.
    classes = [fresh_class() for _ in range(20)]
    for _ in range(3):
        for i, cls in enumerate(classes):
            assert table_of(cls(f"t{i}", None, None)) == f'"t{i}"'


def test_slots_and_plain_instances_of_the_same_name():
    class SchemaReference:
        __qualname__ = "SchemaReference"
        __slots__ = ("name", "alias", "namespace")

        def __init__(self, name):
            self.name, self.alias, self.namespace = name, None, None

    plain = fresh_class()
    for _ in range(3):
        assert table_of(SchemaReference("slots")) == '"slots"'
        assert table_of(plain("plain", None, None)) == '"plain"'
