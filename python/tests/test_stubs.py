"""The type stubs describe the module as built: same names, members and parameters."""

import ast
import enum
import inspect
import pathlib
import re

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
    function = inspect.unwrap(function)
    if inspect.isfunction(function):
        return list(inspect.signature(function).parameters)
    # pybind11 puts the signature on the docstring's first line: name(a: T, b: T = ...) -> R
    signature = function.__doc__.splitlines()[0]
    inside = signature[signature.index("(") + 1: signature.rindex(")")]
    return [re.match(r"\s*(\w+)", part).group(1) for part in inside.split(",") if part.strip()]


def test_functions_and_methods_have_the_stubbed_parameters():
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if callable(value) and not inspect.isclass(value):
            assert parameters_of(value) == [a.arg for a in STUB[name].args.args], name
    for method in ("symbol_at", "regions_at", "locate"):
        stub = stub_definitions(STUB["Symbolizer"].body)[method]
        assert parameters_of(getattr(kiv_package.Symbolizer, method)) == [a.arg for a in stub.args.args]


def test_every_function_and_member_has_a_docstring():
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if name != "__version__":
            assert value.__doc__, name
        if inspect.isclass(value) and not issubclass(value, enum.Enum):
            for member, attribute in vars(value).items():
                if not member.startswith("_") or member in ("__repr__", "__eq__", "__init__"):
                    assert getattr(attribute, "__doc__", None), f"{name}.{member}"
