"""The type stubs describe the module as built: same names, members and parameters, and every
record field by field as fields.hpp describes it."""

import ast
import difflib
import enum
import inspect
import pathlib
import re

import pytest

import kiv_package

STUBS = ast.parse((pathlib.Path(kiv_package.__file__).parent / "__init__.pyi").read_text())


def stub_definitions(body):
    names = {}
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            names.update({target.id: node for target in node.targets})
    return names


STUB = stub_definitions(STUBS.body)


def public(names):
    return {name for name in names if not name.startswith("_")}


def test_the_package_ships_its_stubs_and_marker():
    directory = pathlib.Path(kiv_package.__file__).parent
    assert (directory / "py.typed").is_file()
    assert set(kiv_package.__all__) == public(dir(kiv_package)) | {"__version__"}


def test_every_exported_name_has_a_stub():
    assert set(kiv_package.__all__) <= set(STUB)


def test_every_class_has_the_stubbed_members():
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if not inspect.isclass(value) or issubclass(value, Exception):
            continue
        members = public(stub_definitions(STUB[name].body))
        if issubclass(value, enum.Enum):
            assert members == {m.name for m in value}, name
        else:
            assert members == public(vars(value)), name


def parameters_of(function):
    """The parameter names, with "*" before the keyword-only ones."""
    function = inspect.unwrap(function)
    if inspect.isfunction(function):
        return list(inspect.signature(function).parameters)
    # pybind11 puts the signature on the docstring's first line: name(a: T, *, b: T = ...) -> R
    signature = function.__doc__.splitlines()[0]
    inside = signature[signature.index("(") + 1: signature.rindex(")")]
    # A default such as ('kind', 'name') holds commas of its own.
    inside = re.sub(r"\([^()]*\)|\[[^\[\]]*\]", "", inside)
    return [re.match(r"\s*(\w+|\*)", part).group(1) for part in inside.split(",") if part.strip()]


def stub_parameters(node):
    return [a.arg for a in node.args.args] + (["*"] + [a.arg for a in node.args.kwonlyargs]
                                             if node.args.kwonlyargs else [])


def test_functions_and_methods_have_the_stubbed_parameters():
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if callable(value) and not inspect.isclass(value):
            assert parameters_of(value) == stub_parameters(STUB[name]), name
    for cls, method in [("Symbolizer", "symbol_at"), ("Symbolizer", "regions_at"), ("Symbolizer", "locate"),
                        ("Application", "to_bytes"), ("Application", "validate")]:
        stub = stub_definitions(STUB[cls].body)[method]
        assert parameters_of(getattr(getattr(kiv_package, cls), method)) == stub_parameters(stub), method


def test_every_function_and_member_has_a_docstring():
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if name != "__version__":
            assert value.__doc__, name
        if inspect.isclass(value) and not issubclass(value, enum.Enum):
            for member, attribute in vars(value).items():
                if not member.startswith("_") or member in ("__repr__", "__eq__", "__init__"):
                    assert getattr(attribute, "__doc__", None), f"{name}.{member}"


def stub_enum_members(node):
    return [(n.targets[0].id, n.value.value) for n in node.body if isinstance(n, ast.Assign)]


def stub_record_lines(name, node):
    """The stub's fields of a record class, one line each: `init NAME: TYPE` for the constructor's
    keywords and `NAME: TYPE` for the attributes (a package's records), or `property NAME: TYPE`
    (results, whose members after the fields are other properties and methods)."""
    lines = []
    for member in node.body:
        if isinstance(member, ast.FunctionDef) and member.name == "__init__":
            assert [a.arg for a in member.args.args] == ["self"] and not member.args.vararg, name
            assert all(isinstance(d, ast.Constant) and d.value is ... for d in member.args.kw_defaults), name
            lines += [f"init {a.arg}: {ast.unparse(a.annotation)}" for a in member.args.kwonlyargs]
        elif isinstance(member, ast.AnnAssign):
            lines.append(f"{member.target.id}: {ast.unparse(member.annotation)}")
        elif isinstance(member, ast.FunctionDef) and any(ast.unparse(d) == "property" for d in member.decorator_list):
            lines.append(f"property {member.name}: {ast.unparse(member.returns)}")
    return lines


def expected_record_lines(cls):
    """The same lines from the module's own field types, which it has from fields.hpp."""
    fields = cls._field_types
    if not hasattr(cls, "_fields"):
        return [f"property {field}: {kind}" for field, kind in fields]

    def is_enum(kind):
        return inspect.isclass(getattr(kiv_package, kind, None)) and issubclass(getattr(kiv_package, kind), enum.Enum)

    # What the constructor takes: an enumeration's member, its int or its name, any bytes-like
    # object; bytes read back through the _Bytes descriptor.
    def taken(kind):
        return "ReadableBuffer" if kind == "memoryview" else f"{kind} | int | str" if is_enum(kind) else kind

    return [f"init {field}: {taken(kind)}" for field, kind in fields] + [
        f"{field}: {'_Bytes' if kind == 'memoryview' else kind}" for field, kind in fields]


def test_the_stub_has_every_described_record_field_by_field():
    from kiv_package import _kiv_package

    differences = []
    for name in _kiv_package._described_records:
        cls = getattr(kiv_package, name, None)
        if cls is None or name not in kiv_package.__all__ or name not in STUB:
            differences.append(f"{name}: described in fields.hpp but not exported with a stub")
            continue
        expected = expected_record_lines(cls)
        stubbed = stub_record_lines(name, STUB[name])
        if not hasattr(cls, "_fields"):
            stubbed = stubbed[: len(expected)]  # a result's derived properties follow its fields
        if stubbed != expected:
            differences += difflib.unified_diff(expected, stubbed, f"{name} (fields.hpp)", f"{name} (__init__.pyi)",
                                                lineterm="")
    if differences:
        pytest.fail("\n".join(differences), pytrace=False)


def test_the_stub_enumerations_have_the_module_values_in_order():
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if inspect.isclass(value) and issubclass(value, enum.Enum):
            assert stub_enum_members(STUB[name]) == [(m.name, m.value) for m in value], name
