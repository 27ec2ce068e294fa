"""What each call says it raises (its stub's docstring and the one help() shows) against what it
raises on bad calls: every fault below is named in both notes, and every exception a stub's note
names is raised by one of them."""

import ast
import builtins
import pathlib
import re

import pytest

import kiv_package
from kiv_package import Application, Binding, RegionSlice, Segment, TileImage

NAMES = ("ArgumentError", "PackageError", "KeyError", "TypeError", "ValueError", "OSError")


def raised_names(doc):
    """The exceptions a docstring's raise note names: from its first "raise" on."""
    found = re.search(r"\brais", doc or "", re.I)
    return set(re.findall(r"\b(" + "|".join(NAMES) + r")\b", doc[found.start():])) if found else set()


def stub_docs():
    tree = ast.parse((pathlib.Path(kiv_package.__file__).parent / "__init__.pyi").read_text())
    docs = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            docs[node.name] = ast.get_docstring(node)
        elif isinstance(node, ast.ClassDef):
            docs.update({f"{node.name}.{m.name}": ast.get_docstring(m) for m in node.body
                         if isinstance(m, ast.FunctionDef)})
    return docs


def runtime_doc(name):
    owner, _, member = name.rpartition(".")
    return getattr(getattr(kiv_package, owner) if owner else kiv_package, member).__doc__


@pytest.fixture(scope="module")
def run(example):
    app = kiv_package.read(example)
    report = kiv_package.profile_report(app, bytes(kiv_package.profile_buffer_size(app)), clock_hz=1e9)
    lone = Application(tiles=[TileImage()])
    return app, report, kiv_package.profile_report(lone, b"", clock_hz=1e9)


def with_list_item_of_another_type():
    app = Application()
    app.tiles.append(5)
    return app


# (call, what it is called with, what it raises): the caller's data, the package, a name or a type.
BAD_CALLS = [
    ("read", lambda r, d: kiv_package.read(b"\0" * 8), kiv_package.PackageError),
    ("read", lambda r, d: kiv_package.read(d / "missing.kivpkg"), OSError),
    ("read", lambda r, d: kiv_package.read(5), TypeError),
    ("read_unvalidated", lambda r, d: kiv_package.read_unvalidated(b"\0" * 8), kiv_package.PackageError),
    ("read_unvalidated", lambda r, d: kiv_package.read_unvalidated(5), TypeError),
    ("lint", lambda r, d: kiv_package.lint(d / "missing.kivpkg"), kiv_package.PackageError),
    ("lint", lambda r, d: kiv_package.lint(5), TypeError),
    ("assemble_tile_image", lambda r, d: kiv_package.assemble_tile_image(
        TileImage(segments=[Segment(address=0x1000, memory_size=4)])), kiv_package.ArgumentError),
    ("assemble_tile_image_into", lambda r, d: kiv_package.assemble_tile_image_into(
        TileImage(segments=[Segment(address=0x4C000, memory_size=16)]), 0x4C000, bytearray(4)),
     kiv_package.ArgumentError),
    ("binding_size", lambda r, d: kiv_package.binding_size(
        Binding(slices=[RegionSlice(file_offset=2**64 - 1, size=2)])), kiv_package.PackageError),
    ("place_tensor", lambda r, d: kiv_package.place_tensor(r[0].inputs[0], b"1234", r[0].inputs[0].slices[0].tile,
                                                           bytearray(1 << 16)), kiv_package.ArgumentError),
    ("gather", lambda r, d: kiv_package.gather(r[0], "no such tensor", {}), KeyError),
    ("gather", lambda r, d: kiv_package.gather(r[0], r[0].outputs[0].name, {}), kiv_package.ArgumentError),
    ("load_images", lambda r, d: kiv_package.load_images(r[0], {"no such tensor": b""}), KeyError),
    ("load_images", lambda r, d: kiv_package.load_images(r[0], {r[0].inputs[0].name: b"12"}),
     kiv_package.ArgumentError),
    ("profile_report", lambda r, d: kiv_package.profile_report(r[0], b"1234", clock_hz=1e9), kiv_package.ArgumentError),
    ("profile_report", lambda r, d: kiv_package.profile_report(r[0], b"1234"), TypeError),
    ("summarize", lambda r, d: kiv_package.summarize(5), TypeError),
    ("size", lambda r, d: kiv_package.size(r[0], by=("colour",)), kiv_package.ArgumentError),
    ("size_diff", lambda r, d: kiv_package.size_diff(r[0], r[0], by=("kind", "colour")), kiv_package.ArgumentError),
    ("step_kind_cycles", lambda r, d: kiv_package.step_kind_cycles(r[0].profile_tiles[0], r[1].tiles[1]),
     kiv_package.ArgumentError),
    ("compare_profiles", lambda r, d: kiv_package.compare_profiles((r[0], [r[1]]), (r[0], [])),
     kiv_package.ArgumentError),
    ("slower_than", lambda r, d: kiv_package.slower_than(
        kiv_package.compare_profiles((r[0], [r[1]]), (r[0], [r[1]])), -1), kiv_package.ArgumentError),
    ("planned_against_measured", lambda r, d: kiv_package.planned_against_measured(r[0], r[2]),
     kiv_package.ArgumentError),
    ("triage", lambda r, d: kiv_package.triage(r[0], {}, r[2]), kiv_package.ArgumentError),
    ("triage", lambda r, d: kiv_package.triage(r[0], d / "no dumps"), OSError),
    ("write", lambda r, d: kiv_package.write(Application(), d / "out.kivpkg"), kiv_package.PackageError),
    ("write", lambda r, d: kiv_package.write(r[0], 5), TypeError),
    ("write_trace", lambda r, d: kiv_package.write_trace(r[0], d / "t.json", format="svg"), ValueError),
    ("write_trace", lambda r, d: kiv_package.write_trace(r[0], d / "t.json", clock_mhz=0.0), kiv_package.ArgumentError),
    ("write_trace", lambda r, d: kiv_package.write_trace(r[0], d / "no folder" / "t.json"), kiv_package.PackageError),
    ("write_trace", lambda r, d: kiv_package.write_trace(r[0], d / "t.json", report=5), TypeError),
    ("from_dict", lambda r, d: kiv_package.from_dict({"tiles": 5}), TypeError),
    ("from_dict", lambda r, d: kiv_package.from_dict({"tiles": [{"adress": 0}]}), ValueError),
    ("Application.to_bytes", lambda r, d: Application().to_bytes(), kiv_package.PackageError),
    ("Application.validate", lambda r, d: Application().validate(), kiv_package.PackageError),
    ("Application.to_dict", lambda r, d: with_list_item_of_another_type().to_dict(), TypeError),
]


@pytest.mark.parametrize("name, call, error", BAD_CALLS, ids=[f"{n}-{e.__name__}" for n, _, e in BAD_CALLS])
def test_a_bad_call_raises_what_both_notes_name(run, tmp_path, name, call, error):
    with pytest.raises(error):
        call(run, tmp_path)
    assert error.__name__ in raised_names(stub_docs()[name]), f"the stub of {name} does not name {error.__name__}"
    assert error.__name__ in raised_names(runtime_doc(name)), f"help({name}) does not name {error.__name__}"


def test_every_exception_a_stub_names_is_raised_by_a_bad_call(run, tmp_path):
    raised = {}
    for name, call, _ in BAD_CALLS:
        try:
            call(run, tmp_path)
        except Exception as caught:  # noqa: BLE001 - what it is is the point
            raised.setdefault(name, []).append(caught)
    unshown = [f"{name}: {exception}" for name, doc in stub_docs().items() for exception in sorted(raised_names(doc))
               if not any(isinstance(e, getattr(kiv_package, exception, None) or getattr(builtins, exception))
                          for e in raised.get(name, []))]
    assert unshown == []
