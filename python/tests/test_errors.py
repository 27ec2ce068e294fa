"""Every failure is one PackageError with its kind, its debug rendering and its sentence."""

import errno
import os
import pickle

import numpy
import pytest

import kiv_package
from conftest import minimal_package


@pytest.mark.parametrize(
    "fixture, kind, debug, message",
    [
        ("not_utf8.kivpkg", "Utf8", "Utf8(Utf8Error { valid_up_to: 5, error_len: Some(1) })",
         "text is not valid UTF-8: invalid sequence of 1 byte(s) after 5 valid byte(s)"),
        ("schema_enum.kivpkg", "SchemaEnum", "SchemaEnum(NotInSchema(9))",
         "enumeration value 9 is not defined by the schema"),
        ("no_tiles.kivpkg", "Invalid", 'Invalid("application has no tiles")',
         "invalid package: application has no tiles"),
        # An Io error reads as Python's own OSError, naming the path.
        ("missing.kivpkg", "Io", 'Io(Os { code: 2, kind: ENOENT, message: "No such file or directory" })',
         "[Errno 2] No such file or directory: PATH"),
    ],
)
def test_each_error_kind_from_a_path(fixtures, fixture, kind, debug, message):
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.read(fixtures / fixture)
    error = caught.value
    assert isinstance(error, Exception)
    assert (error.kind, error.debug, str(error)) == (kind, debug, message.replace("PATH", repr(str(fixtures / fixture))))


def test_truncated_bytes_are_a_capnp_error(fixtures):
    whole = (fixtures / "rich.kivpkg").read_bytes()
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.read(whole[: len(whole) // 2])
    assert caught.value.kind == "Capnp"
    assert caught.value.debug.startswith("Capnp(Exception { kind: Failed, description: ")
    assert str(caught.value).startswith("malformed package message: ")


@pytest.mark.parametrize(
    "path, errno_name",
    [("", "ENOENT"), ("rich.kivpkg\0.txt", "EINVAL")],
    ids=["empty", "NUL inside"],
)
def test_unreadable_paths_are_io_errors(fixtures, monkeypatch, path, errno_name):
    # A NUL would cut the name short: the file before it exists and must not be read instead.
    monkeypatch.chdir(fixtures)
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.read(path)
    assert caught.value.kind == "Io" and f"kind: {errno_name}" in caught.value.debug


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize(
    "path, os_error, code",
    [
        (lambda d: d / "missing.kivpkg", FileNotFoundError, errno.ENOENT),
        (lambda d: str(d / "rich.kivpkg" / "inside"), NotADirectoryError, errno.ENOTDIR),
        (lambda d: BytesPath(d / "missing.kivpkg"), FileNotFoundError, errno.ENOENT),
        (lambda d: "rich.kivpkg\0.txt", OSError, errno.EINVAL),
    ],
    ids=["pathlib.Path", "str", "PathLike of bytes", "NUL inside"],
)
def test_an_io_error_is_the_os_error_of_its_errno(fixtures, monkeypatch, path, os_error, code):
    monkeypatch.chdir(fixtures)
    source = path(fixtures)
    with pytest.raises(os_error) as caught:
        kiv_package.read(source)
    error = caught.value
    assert isinstance(error, kiv_package.PackageError) and error.kind == "Io"
    assert (error.errno, error.strerror, error.filename) == (code, os.strerror(code), os.fspath(source))
    # What Python's own OSError of the same path says; the library's sentence stays the first arg.
    assert str(error) == str(OSError(code, os.strerror(code), os.fspath(source)))
    assert error.args[0] == f"input/output error: {os.strerror(code)}"
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is type(error)
    assert (again.kind, again.debug, again.errno, again.filename, str(again)) == (
        error.kind, error.debug, error.errno, error.filename, str(error))


@pytest.mark.parametrize("path", [
    lambda d: d / "missing" / "a.kivpkg", lambda d: str(d / "missing" / "a.kivpkg"),
    lambda d: BytesPath(d / "missing" / "a.kivpkg"),
], ids=["pathlib.Path", "str", "PathLike of bytes"])
def test_a_write_that_fails_names_its_path(tmp_path, path):
    target = path(tmp_path)
    with pytest.raises(FileNotFoundError) as caught:
        kiv_package.write(minimal_package(), target)
    assert (caught.value.kind, caught.value.errno, caught.value.filename) == ("Io", errno.ENOENT, os.fspath(target))


def test_a_write_to_an_empty_path_is_the_missing_file_python_names(tmp_path, monkeypatch):
    # As open("", "wb") fails; not the folder the name would fall to ("Is a directory").
    monkeypatch.chdir(tmp_path)
    with pytest.raises(FileNotFoundError) as caught:
        kiv_package.write(minimal_package(), "")
    with pytest.raises(FileNotFoundError) as python:
        open("", "wb")
    assert (caught.value.kind, caught.value.filename) == ("Io", "")
    assert str(caught.value) == str(python.value) == "[Errno 2] No such file or directory: ''"
    assert list(tmp_path.iterdir()) == []


def test_bytes_are_a_package_and_a_bytes_path_like_is_a_path(fixtures, monkeypatch):
    monkeypatch.chdir(fixtures)
    name = b"rich.kivpkg"
    # The eleven bytes are read as a package, never as the name of the file beside them.
    for data in (name, bytearray(name), memoryview(name)):
        with pytest.raises(kiv_package.PackageError) as caught:
            kiv_package.read(data)
        assert caught.value.kind == "Capnp" and not isinstance(caught.value, OSError)
    assert kiv_package.read(BytesPath(name)) == kiv_package.read("rich.kivpkg")
    assert kiv_package.read_unvalidated(BytesPath(name)) == kiv_package.read("rich.kivpkg")


def test_other_errors_are_not_os_errors(fixtures):
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.read(fixtures / "no_tiles.kivpkg")
    assert not isinstance(caught.value, OSError)
    assert (caught.value.errno, caught.value.filename) == (None, None)


def test_nothing_but_package_errors_escape_damaged_packages(fixtures):
    whole = (fixtures / "rich.kivpkg").read_bytes()
    damaged = [whole[:n] for n in range(len(whole))]
    damaged += [whole[:i] + bytes([whole[i] ^ 0xFF]) + whole[i + 1:] for i in range(len(whole))]
    kinds = set()
    for data in damaged:
        try:
            app = kiv_package.read(data)
        except kiv_package.PackageError as error:
            kinds.add(error.kind)
            app = None
        # Unvalidated, the same bytes decode or fail alike; what decodes reads once it validates.
        try:
            decoded = kiv_package.read_unvalidated(data)
        except kiv_package.PackageError as error:
            # Only the header is judged: its one Invalid error.
            assert app is None and (error.kind != "Invalid" or "header" in str(error)), error
            continue
        try:
            decoded.validate()
        except kiv_package.PackageError:
            assert app is None
            continue
        assert decoded == app
    assert kinds >= {"Capnp", "Invalid"}


def test_errors_pickle_with_their_attributes(fixtures):
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.read(fixtures / "no_tiles.kivpkg")
    again = pickle.loads(pickle.dumps(caught.value))
    assert type(again) is kiv_package.PackageError
    assert (again.kind, again.debug, str(again)) == (caught.value.kind, caught.value.debug, str(caught.value))


def test_operations_raise_package_errors(rich):
    with pytest.raises(kiv_package.PackageError) as caught:
        kiv_package.binding_size(rich.weights[0])
    assert caught.value.debug == 'Invalid("binding huge extends past the 64-bit offset range")'


@pytest.fixture(scope="module")
def large(example):
    """The example package: its repr runs to thousands of characters."""
    return kiv_package.read(example)


@pytest.mark.parametrize("call, error, message", [
    (lambda app: kiv_package.gather(app, "logits", {}, load_base=-1), ValueError,
     "load_base must lie in 0..0xffffffff, not -1"),
    (lambda app: kiv_package.gather(app, 5, {}), TypeError, "name must be str, not int"),
    (lambda app: kiv_package.gather(app, "logits", [b""]), TypeError, "memory must be a dict, not list"),
    (lambda app: kiv_package.gather(app, "logits", {}, bogus=1), TypeError,
     "gather() takes (app: Application, name: str, memory: dict, load_base: int = 311296), "
     "not 3 positional arguments and keyword bogus"),
    (lambda app: kiv_package.load_images(app, {0: b""}), TypeError, "tensors must map tensor names (str)"),
    (lambda app: kiv_package.place_tensor(app, b"", 0, bytearray()), TypeError,
     "binding must be Binding, not Application"),
    (lambda app: kiv_package.place_tensor(app.inputs[0], b"", numpy.uint64(1 << 40), bytearray()), ValueError,
     "tile must lie in 0..0xffffffff"),
    (lambda app: kiv_package.lint(b"", max_usage="5"), TypeError, "max_usage must be a number, not str"),
    (lambda app: kiv_package.profile_report(app, b"", clock_hz="1"), TypeError,
     "clock_hz must be a number, not str"),
    (lambda app: kiv_package.seconds_from_cycles(-1, 1e9), ValueError, "cycles must lie in 0..2**64 - 1, not -1"),
    (lambda app: kiv_package.write(app), TypeError, "write() takes (app: Application, target: "),
    # Turning validation off must be meant: a bool, given by name.
    (lambda app: kiv_package.write(app, "unwritten.kivpkg", validate=None), TypeError,
     "validate must be bool, not NoneType"),
    (lambda app: kiv_package.write(app, "unwritten.kivpkg", False), TypeError,
     "write() takes (app: Application, target: handle, *, validate: bool = True), not 3 positional arguments"),
    (lambda app: app.to_bytes(validate=0), TypeError, "validate must be bool, not int"),
    (lambda app: app.to_bytes(False), TypeError, "to_bytes() takes (*, validate: bool = True), not 1 positional"),
    (lambda app: kiv_package.lint(app.tiles[0]), TypeError,
     "lint() takes a path (str or os.PathLike), a bytes-like object or an Application, not TileImage"),
    (lambda app: kiv_package.Symbolizer(app, 1), TypeError, "Symbolizer() takes (app: Application), not 2 positional arguments"),
])
def test_argument_errors_are_short_and_name_the_argument(large, call, error, message):
    with pytest.raises(error) as raised:
        call(large)
    text = str(raised.value)
    assert message in text and len(text) < 300, text


def test_to_dict_names_a_list_item_of_the_wrong_type(rich):
    rich.tiles[1].segments.append(b"segment")
    with pytest.raises(TypeError, match=r"^Application.tiles\[1\].segments\[\d+\]: expected Segment, got bytes$"):
        rich.to_dict()
