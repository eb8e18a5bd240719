"""The module surface: SqlGenerator construction and introspection, the
exception classes, and the module attributes."""

import inspect
import pathlib
import tomllib

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _sql_core
from _sql_core import SqlGenerator

DIALECT_ERROR = _sql_core.UnsupportedDialectError
FEATURE_ERROR = _sql_core.UnsupportedFeatureError

POSTGRES_STYLES = {None: "format", "format": "format", "pyformat": "format",
                   "dollar": "dollar", "qmark": "qmark"}


# --- Construction -----------------------------------------------------------------

ACCEPTED = [
    # (dialect, param_style given as keyword or omitted, dialect, param_style)
    *[("postgresql", style, "postgresql", name) for style, name in POSTGRES_STYLES.items()],
    *[("postgres", style, "postgresql", name) for style, name in POSTGRES_STYLES.items()],
    ("postgresql", "omitted", "postgresql", "format"),
    ("postgres", "omitted", "postgresql", "format"),
    ("sqlite", "omitted", "sqlite", "qmark"),
    ("sqlite", None, "sqlite", "qmark"),
    ("sqlite", "qmark", "sqlite", "qmark"),
]


@pytest.mark.parametrize(("dialect", "style", "want_dialect", "want_style"), ACCEPTED)
def test_constructor_accepts(dialect, style, want_dialect, want_style):
    kwargs = {} if style == "omitted" else {"param_style": style}
    for gen in (SqlGenerator(dialect, **kwargs), SqlGenerator(dialect=dialect, **kwargs)):
        assert (gen.dialect, gen.param_style) == (want_dialect, want_style)
        assert type(gen.dialect) is str and type(gen.param_style) is str


def sqlite_style_text(style):
    return f"Unsupported feature: SQLite only supports 'qmark' param_style, got '{style}'"


def postgres_style_text(style):
    return (f"Unsupported feature: Unknown param_style: '{style}'. "
            "Use 'dollar', 'format', or 'qmark'")


REJECTED = [
    # (dialect, param_style, exception class, full message)
    *[("sqlite", style, FEATURE_ERROR, sqlite_style_text(style))
      for style in ["dollar", "format", "pyformat", "QMARK", "", "named"]],
    *[(dialect, style, FEATURE_ERROR, postgres_style_text(style))
      for dialect in ["postgresql", "postgres"]
      for style in ["named", "Dollar", "FORMAT", "", "qmark "]],
    ("PostgreSQL", None, DIALECT_ERROR, "Unsupported dialect: PostgreSQL"),
    ("SQLite", None, DIALECT_ERROR, "Unsupported dialect: SQLite"),
    ("mysql", None, DIALECT_ERROR, "Unsupported dialect: mysql"),
    ("", None, DIALECT_ERROR, "Unsupported dialect: "),
    (" sqlite", None, DIALECT_ERROR, "Unsupported dialect:  sqlite"),
    ("sqlite\0", None, DIALECT_ERROR, "Unsupported dialect: sqlite\0"),
    ("postgrés", None, DIALECT_ERROR, "Unsupported dialect: postgrés"),
    # The dialect is judged before the style.
    ("mysql", "named", DIALECT_ERROR, "Unsupported dialect: mysql"),
    ("", "dollar", DIALECT_ERROR, "Unsupported dialect: "),
]


@pytest.mark.parametrize(("dialect", "style", "error", "message"), REJECTED)
def test_constructor_rejects(dialect, style, error, message):
    with pytest.raises(_sql_core.SqlGenError) as caught:
        SqlGenerator(dialect, param_style=style)
    assert type(caught.value) is error
    assert caught.value.args == (message,)
    assert str(caught.value) == message


@given(st.text().filter(lambda d: d not in ("postgresql", "postgres", "sqlite")),
       st.one_of(st.none(), st.text()))
def test_any_other_dialect_is_reported_verbatim(dialect, style):
    with pytest.raises(DIALECT_ERROR) as caught:
        SqlGenerator(dialect, param_style=style)
    assert caught.value.args == ("Unsupported dialect: " + dialect,)


@given(st.text().filter(lambda s: s not in POSTGRES_STYLES))
def test_any_other_postgres_style_is_reported_verbatim(style):
    with pytest.raises(FEATURE_ERROR) as caught:
        SqlGenerator("postgresql", param_style=style)
    assert caught.value.args == (postgres_style_text(style),)


BINDING_ERRORS = [
    # (args, kwargs, text the TypeError must contain)
    ((), {}, "dialect"),
    (("postgresql", "dollar"), {}, "positional"),
    (("sqlite", None), {}, "positional"),
    ((1,), {}, "'dialect'"),
    ((None,), {}, "'dialect'"),
    ((b"sqlite",), {}, "'dialect'"),
    ((), {"dialect": 1}, "'dialect'"),
    (("postgresql",), {"param_style": 1}, "'param_style'"),
    (("postgresql",), {"param_style": b"dollar"}, "'param_style'"),
    (("postgresql",), {"paramstyle": "dollar"}, "paramstyle"),
    (("sqlite",), {"dialect": "sqlite"}, "dialect"),
    # Binding comes before any dialect or style rule.
    ((1,), {"param_style": "nonsense"}, "'dialect'"),
    (("mysql",), {"param_style": 5}, "'param_style'"),
]


@pytest.mark.parametrize(("args", "kwargs", "fragment"), BINDING_ERRORS)
def test_constructor_binding_errors(args, kwargs, fragment):
    with pytest.raises(TypeError) as caught:
        SqlGenerator(*args, **kwargs)
    assert fragment in str(caught.value)


def test_unencodable_dialect_is_refused_not_misread():
    with pytest.raises(UnicodeEncodeError):
        SqlGenerator("sqlite\ud800")


# --- Compile methods --------------------------------------------------------------

METHODS = [
    ("compile_query", "query"),
    ("compile_mutation", "mutation"),
    ("compile_schema_mutation", "mutation"),
    ("compile_lock_command", "lock"),
]


@pytest.mark.parametrize(("name", "arg"), METHODS)
def test_method_introspection(name, arg):
    method = getattr(SqlGenerator, name)
    assert method.__text_signature__ == f"($self, {arg})"
    assert method.__doc__ is None  # the docstring is the signature header only
    assert str(inspect.signature(method)) == f"(self, /, {arg})"


@pytest.mark.parametrize(("name", "arg"), METHODS)
def test_method_binds_its_argument(generator, name, arg):
    # Positionally or by keyword, the argument reaches extraction, which
    # then reads it: a plain object has none of the attributes a statement has.
    method = getattr(generator, name)
    for call in (lambda: method(object()), lambda: method(**{arg: object()})):
        with pytest.raises((AttributeError, ValueError)):
            call()


@pytest.mark.parametrize(("name", "arg"), METHODS)
@pytest.mark.parametrize(("args", "kwargs"), [
    ((), {}),
    ((1, 2), {}),
    ((), {"statement": 1}),
    ((1,), {"other": 1}),
])
def test_method_binding_errors(generator, name, arg, args, kwargs):
    with pytest.raises(TypeError) as caught:
        getattr(generator, name)(*args, **kwargs)
    assert name in str(caught.value)


# --- Introspection and immutability -------------------------------------------------

def test_class_signature():
    assert SqlGenerator.__text_signature__ == "(dialect, *, param_style=None)"
    assert str(inspect.signature(SqlGenerator)) == "(dialect, *, param_style=None)"
    assert not SqlGenerator.__doc__  # no text besides the signature header


@pytest.mark.parametrize("attribute", ["dialect", "param_style"])
def test_properties_are_read_only(generator, attribute):
    before = getattr(generator, attribute)
    with pytest.raises(AttributeError):
        setattr(generator, attribute, "postgresql")
    with pytest.raises(AttributeError):
        delattr(generator, attribute)
    assert getattr(generator, attribute) == before


def test_instances_take_no_new_attributes(generator):
    assert not hasattr(generator, "__dict__")
    with pytest.raises(AttributeError):
        generator.renderer = None


def test_class_cannot_be_patched():
    with pytest.raises(TypeError):
        SqlGenerator.compile_query = None


# --- Exception classes --------------------------------------------------------------

EXCEPTIONS = [
    ("UnsupportedDialectError", "PyUnsupportedDialectError"),
    ("UnsupportedFeatureError", "PyUnsupportedFeatureError"),
    ("InvalidValueError", "PyInvalidValueError"),
    ("ExtractionError", "PyExtractionError"),
]


def test_base_exception_class():
    base = _sql_core.SqlGenError
    assert (base.__name__, base.__module__) == ("PySqlGenError", "orvane_history_core")
    assert base.__bases__ == (Exception,)
    assert base.__doc__ is None


@pytest.mark.parametrize(("attribute", "class_name"), EXCEPTIONS)
def test_kind_exception_classes(attribute, class_name):
    cls = getattr(_sql_core, attribute)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (
        class_name, class_name, "orvane_history_core")
    assert cls.__bases__ == (_sql_core.SqlGenError,)
    assert cls.__doc__ is None
    assert not issubclass(cls, (ValueError, TypeError))
    error = cls("text")
    assert isinstance(error, Exception) and error.args == ("text",)


def test_exception_classes_are_distinct():
    classes = [getattr(_sql_core, attribute) for attribute, _ in EXCEPTIONS]
    assert len(set(classes)) == len(classes)


# --- Module -------------------------------------------------------------------------

MODULE_ATTRIBUTES = [
    "__version__",
    "SqlGenerator",
    "SqlGenError",
    "UnsupportedDialectError",
    "UnsupportedFeatureError",
    "InvalidValueError",
    "ExtractionError",
]


def test_module_attributes_in_order():
    names = list(vars(_sql_core))
    assert [n for n in names if n in MODULE_ATTRIBUTES] == MODULE_ATTRIBUTES
    assert [n for n in names if not n.startswith("_")] == MODULE_ATTRIBUTES[1:]
    assert set(MODULE_ATTRIBUTES) <= set(dir(_sql_core))


def test_version_matches_project_metadata():
    pyproject = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
    with pyproject.open("rb") as f:
        version = tomllib.load(f)["project"]["version"]
    assert _sql_core.__version__ == version == "0.1.0"


def test_sub_interpreters_are_refused():
    subinterpreters = pytest.importorskip("_xxsubinterpreters")
    interp = subinterpreters.create()
    try:
        # The main interpreter has imported the module already; the
        # sub-interpreter must still not get it.
        with pytest.raises(subinterpreters.RunFailedError, match="ImportError"):
            subinterpreters.run_string(interp, "import _sql_core")
    finally:
        subinterpreters.destroy(interp)
