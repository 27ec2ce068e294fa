"""The type stubs describe the module as built: same names, members and parameters, and every
record field by field as fields.hpp describes it."""

import ast
import difflib
import enum
import inspect
import pathlib
import pydoc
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


def test_mypy_strict_accepts_the_stub_itself(tmp_path):
    mypy = pytest.importorskip("mypy.api")
    (tmp_path / "kiv_package").mkdir()
    (tmp_path / "kiv_package" / "__init__.pyi").write_text(
        (pathlib.Path(kiv_package.__file__).parent / "__init__.pyi").read_text())
    stdout, stderr, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                                       str(tmp_path / "kiv_package" / "__init__.pyi")])
    assert status == 0, stdout + stderr


# Every public function as the README and the docstrings show it: numpy arrays for tensors, memory
# and buffers, bytes, memoryview, os.PathLike; assert_type pins what each returns.
TYPED_SCRIPT = '''
import io
import pathlib
import pydoc
from typing import Any, assert_type

import numpy
import numpy.typing

import kiv_package
from kiv_package import Application, ProfileReport

app = kiv_package.read(pathlib.Path("model.kivpkg"))
assert_type(kiv_package.read(b"..."), Application)
assert_type(kiv_package.read(memoryview(b"...")), Application)
assert_type(kiv_package.read_unvalidated("broken.kivpkg"), Application)
assert_type(kiv_package.read_unvalidated(numpy.zeros(8, numpy.uint8)), Application)
findings: list[kiv_package.Finding] = kiv_package.lint(app) + kiv_package.lint(pathlib.Path("a.kivpkg"), max_usage=90)
print(findings[0].rule, findings[0].severity, findings[0].record, findings[0].message, findings[0].detail)

table: kiv_package.SizeTable = kiv_package.size(app, by=["tile", "kind"])
print([(row.path, row.memory_bytes) for row in table.rows], table.median_free_bytes)
grown: kiv_package.SizeDiff = kiv_package.size_diff(app, app)
print(grown.total.delta_bytes, [t.physical_tile for t in grown.tiles])
summary: kiv_package.PackageSummary = kiv_package.summarize(app)
print(summary.tiles, summary.input_bytes.bytes, summary.input_bytes.capped)

tile = app.tiles[0]
assert_type(kiv_package.assemble_tile_image(tile), bytes)
size = kiv_package.tile_image_size(tile, 0x4C000)
pinned = numpy.zeros(size, numpy.uint8)
assert_type(kiv_package.assemble_tile_image_into(tile, 0x4C000, pinned), int)
assert_type(kiv_package.assemble_tile_image_into(tile, 0x4C000, bytearray(size)), int)
code = numpy.frombuffer(tile.segments[0].data, dtype=numpy.uint8)

image = app.inputs[0]
assert_type(kiv_package.binding_size(image), int)
assert_type(kiv_package.binding_tile_bytes(image), int)
x = numpy.random.rand(1, 3, 224, 224).astype(numpy.float16)
images = kiv_package.load_images(app, {"image": x})
assert_type(images, dict[int, bytearray])
placed: int = kiv_package.place_tensor(image, x, 3, images[3])
placed += kiv_package.place_tensor(image, x.tobytes(), 3, numpy.zeros(4096, numpy.uint8), load_base=0x4C000)
back = kiv_package.gather(app, "image", images)
assert_type(back, numpy.typing.NDArray[Any])
assert (back == x).all()
memory = {t.physical_tile: numpy.zeros(1 << 20, numpy.uint8) for t in app.tiles}
assert_type(kiv_package.gather(app, "image", memory, load_base=0x4C000), numpy.typing.NDArray[Any])

symbolizer = kiv_package.Symbolizer(app)
hit = symbolizer.symbol_at(3, 0x4C184)
if hit is not None:
    print(hit.symbol.name, hit.offset, hit.size)
where = symbolizer.locate(3, 0x4C184)
regions: list[kiv_package.RegionHit] = symbolizer.regions_at(3, 0x4C184) + where.regions

buffer = numpy.zeros(kiv_package.profile_buffer_size(app) // 8, numpy.uint64)
report = kiv_package.profile_report(app, buffer, clock_hz=1.33e9)
again = kiv_package.profile_report(app, memoryview(buffer.tobytes()), clock_hz=1.33e9)
starts: numpy.typing.NDArray[numpy.uint64] = report.tiles[0].start_cycles
kinds: dict[str, int] = kiv_package.step_kind_cycles(app.profile_tiles[0], report.tiles[0])
busy: int = kiv_package.busy_cycles(report.tiles[0])
warned: list[str] = kiv_package.profile_warnings(report)
operations: list[kiv_package.OperationCycles] = kiv_package.operation_cycles(app, report)
totals: kiv_package.RunTotals = kiv_package.run_totals(app, report)
seconds: float = kiv_package.seconds_from_cycles(totals.span.cycles, clock_hz=report.clock_hz)
comparison = kiv_package.compare_profiles((app, [report]), (app, [report, again]))
assert_type(comparison, kiv_package.ProfileComparison)
change = comparison.span.change
print(int(change) if change is not None else None, comparison.span.ratio)
slower: kiv_package.Slowdowns = kiv_package.slower_than(comparison, 5.0)
planned: int | None = kiv_package.planned_cycles(app.profile_tiles[0].steps[0])
against: kiv_package.PlannedAgainstMeasured = kiv_package.planned_against_measured(app, report, worst=3)
reports: list[ProfileReport] = [report, again]

result = kiv_package.triage(app, memory, profile=report, fill=0)
assert_type(result, kiv_package.Triage)
from_folder = kiv_package.triage(app, pathlib.Path("dumps"))
print(result.all_finished, [t.physical_tile for t in from_folder.tiles])

kiv_package.write(app, pathlib.Path("out.kivpkg"))
kiv_package.write(app, io.BytesIO(), validate=False)
kiv_package.write_trace(app, pathlib.Path("out.pftrace"), report, clock_mhz=1330.0, format="perfetto")
raw: bytes = app.to_bytes()
copy: Application = kiv_package.from_dict(app.to_dict())
version: str = kiv_package.__version__
try:
    kiv_package.read("missing.kivpkg")
except kiv_package.PackageError as error:
    print(error.kind, error.debug, error.errno, error.filename)
except kiv_package.ArgumentError as error:
    print(error.kind, error.debug)
'''


def test_mypy_strict_accepts_a_script_using_every_function(tmp_path, monkeypatch):
    mypy = pytest.importorskip("mypy.api")
    from conftest import use_module_for_mypy

    functions = {n for n in kiv_package.__all__ if inspect.isfunction(getattr(kiv_package, n))}
    assert {n for n in functions if f"kiv_package.{n}(" not in TYPED_SCRIPT} == set()
    use_module_for_mypy(monkeypatch)
    script = tmp_path / "every_function.py"
    script.write_text(TYPED_SCRIPT)
    stdout, stderr, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                                       str(script)])
    assert status == 0, stdout + stderr


def test_help_shows_the_stub_signatures_and_the_docstrings():
    shown = pydoc.render_doc(kiv_package.read, renderer=pydoc.plaintext)
    assert "\nread(source: str | os.PathLike[str] | os.PathLike[bytes] | ReadableBuffer | numpy.typing.NDArray[Any])" \
           " -> Application\n    Reads one application package and returns its validated Application.\n" in shown
    module = pydoc.render_doc(kiv_package, renderer=pydoc.plaintext)
    for name in kiv_package.__all__:
        value = getattr(kiv_package, name)
        if inspect.isfunction(value):
            # The stub's parameters, annotations and return type, then the docstring.
            stub = STUB[name]
            signature = inspect.signature(value)
            shown = [("*" if p.kind == p.KEYWORD_ONLY else "") + p.name for p in signature.parameters.values()]
            stubbed = [a.arg for a in stub.args.args] + ["*" + a.arg for a in stub.args.kwonlyargs]
            assert shown == stubbed, name
            annotations = [str(p.annotation) for p in signature.parameters.values()]
            assert all(a != "handle" and a != str(inspect.Parameter.empty) for a in annotations), name
            assert str(signature.return_annotation) == ast.unparse(stub.returns), name
            assert f"\n    {name}{signature}\n        {value.__doc__.splitlines()[0]}" in module, name
        elif name in STUB and isinstance(STUB[name], ast.ClassDef) and "__init__" in stub_definitions(STUB[name].body):
            init = stub_definitions(STUB[name].body)["__init__"]
            if not issubclass(value, Exception):
                assert list(inspect.signature(value).parameters) == \
                    [p for p in stub_parameters(init) if p not in ("self", "*")], name
    # pybind11's own view of the calls is gone: no records' keywords as **kwargs, no handle sources.
    assert "*args, **kwargs) -> None" not in module and "(source: handle)" not in module
