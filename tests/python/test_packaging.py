"""The type stub against the built module, for what stubtest does not
compare: names the module publishes for classes of another __module__, the
exception hierarchy, the values the string properties can take, and the
development build's copy of the stub."""

import ast
import builtins
import pathlib

import _sql_core

REPO = pathlib.Path(__file__).resolve().parents[2]
STUB = REPO / "stubs" / "_sql_core-stubs" / "__init__.pyi"


def stub_module():
    return ast.parse(STUB.read_text(encoding="utf-8"), filename=str(STUB))


def stub_classes():
    return {node.name: node for node in stub_module().body if isinstance(node, ast.ClassDef)}


def stub_top_level_names():
    names = set()
    for node in stub_module().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(target.id for target in node.targets)
    return names


def test_stub_declares_exactly_the_public_names():
    # stubtest skips runtime names whose __module__ is another module's, as
    # the exception classes' is, so a class added to the module and missing
    # from the stub would go unnoticed there.
    public = {name for name in vars(_sql_core) if not name.startswith("_")}
    assert "ExtractionError" in public
    assert stub_top_level_names() == public | {"__version__"}


def runtime_base(node):
    """The class a base named in the stub stands for: the module's, else a
    built-in."""
    assert isinstance(node, ast.Name), ast.dump(node)
    return getattr(_sql_core, node.id, None) or getattr(builtins, node.id)


def test_stub_class_bases_match_the_runtime_classes():
    classes = stub_classes()
    assert set(classes) == {"SqlGenerator", "SqlGenError", "UnsupportedDialectError",
                            "UnsupportedFeatureError", "InvalidValueError", "ExtractionError"}
    for name, node in classes.items():
        runtime = getattr(_sql_core, name)
        stub_bases = tuple(runtime_base(base) for base in node.bases) or (object,)
        assert runtime.__bases__ == stub_bases, name


def property_literals(name):
    """The values of `Literal[...]`, the declared type of property `name`."""
    for node in stub_classes()["SqlGenerator"].body:
        if isinstance(node, ast.FunctionDef) and node.name == name:
            assert [ast.unparse(d) for d in node.decorator_list] == ["property"]
            annotation = node.returns
            assert isinstance(annotation, ast.Subscript), ast.unparse(annotation)
            assert ast.unparse(annotation.value) == "Literal"
            elements = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) \
                else [annotation.slice]
            return {element.value for element in elements}
    raise AssertionError(f"no property {name} in the stub")


def test_property_literals_are_the_values_the_generator_reports():
    dialects, styles = set(), set()
    for dialect in ["postgresql", "postgres", "sqlite"]:
        for style in [None, "dollar", "format", "pyformat", "qmark"]:
            try:
                gen = _sql_core.SqlGenerator(dialect, param_style=style)
            except _sql_core.UnsupportedFeatureError:
                continue
            dialects.add(gen.dialect)
            styles.add(gen.param_style)
    assert property_literals("dialect") == dialects == {"postgresql", "sqlite"}
    assert property_literals("param_style") == styles == {"dollar", "format", "qmark"}


def test_development_build_has_the_current_stub_beside_the_module():
    beside = pathlib.Path(_sql_core.__file__).with_name("_sql_core.pyi")
    assert beside.read_bytes() == STUB.read_bytes()

