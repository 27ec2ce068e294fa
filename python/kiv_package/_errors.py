"""The exceptions of kiv_package, and how it warns."""

import os
import sys
import warnings


class PackageError(Exception):
    """A package could not be read, or an operation refused it (for a fault in the caller's
    other arguments, see ``ArgumentError``).

    ``kind`` names the failure: ``"Capnp"`` (the message itself is malformed), ``"Io"`` (the
    file or stream could not be read), ``"Utf8"`` (a text is not UTF-8), ``"SchemaEnum"`` (an
    enumeration value the schema does not define) or ``"Invalid"`` (the package reads but breaks
    a rule). ``debug`` is the library's fixed rendering, e.g.
    ``Invalid("application has no tiles")``; ``str(error)`` is the sentence for people.

    An ``"Io"`` error is also an ``OSError`` of the class Python gives its ``errno``
    (``FileNotFoundError``, ``PermissionError``, ...), with ``errno``, ``strerror`` and
    ``filename`` set, and its ``str()`` is the ``OSError``'s, naming the path:
    ``[Errno 2] No such file or directory: 'x.kivpkg'``. ``errno`` and ``filename`` are None for
    the other kinds.
    """

    def __init__(self, message: str, kind: str, debug: str) -> None:
        """The error with its sentence, its kind and its debug rendering."""
        super().__init__(message)
        self.kind = kind
        self.debug = debug
        self.errno = None
        self.filename = None

    def __str__(self) -> str:
        """The sentence; an Io error's class shows OSError's form instead."""
        return self.args[0]

    def __reduce__(self):
        """Pickles with kind and debug, which Exception alone would drop."""
        return (type(self), (self.args[0], self.kind, self.debug))


PackageError.__module__ = "kiv_package"


class ArgumentError(ValueError):
    """An argument beside the package is wrong: a host tensor, a profile buffer, tile memory, a
    load base, a clock. The package itself may be fine, so this is no ``PackageError``.

    ``kind`` is ``"Argument"``, ``debug`` the library's rendering, e.g.
    ``Argument("tensor image needs 301056 bytes, the buffer holds 2048")``; ``str(error)`` is
    the sentence.
    """

    def __init__(self, message: str, debug: str) -> None:
        """The error with its sentence and its debug rendering."""
        super().__init__(message)
        self.kind = "Argument"
        self.debug = debug

    def __reduce__(self):
        """Pickles with the debug rendering."""
        return (type(self), (self.args[0], self.debug))


ArgumentError.__module__ = "kiv_package"

# One class per OSError subclass met, each a PackageError and that OSError.
_io_classes: dict[type, type] = {}


def _io_init(self, message: str, debug: str, errno: int, filename) -> None:
    PackageError.__init__(self, message, "Io", debug)
    self.errno = errno
    self.strerror = os.strerror(errno)
    self.filename = filename


def _io_reduce(self):
    return (_io_error, (self.args[0], self.debug, self.errno, self.filename))


def _io_error(message: str, debug: str, errno: int, filename=None) -> PackageError:
    """The PackageError of kind "Io" for `errno`, raised by the module for a failed read."""
    os_error = type(OSError(errno, ""))  # FileNotFoundError for ENOENT, and so on
    cls = _io_classes.get(os_error)
    if cls is None:
        # str() as Python's own OSError gives it: errno, strerror and the path as given.
        cls = type("PackageError", (PackageError, os_error),
                   {"__init__": _io_init, "__reduce__": _io_reduce, "__str__": OSError.__str__,
                    "__module__": "kiv_package", "__doc__": PackageError.__doc__})
        _io_classes[os_error] = cls
    return cls(message, debug, errno, filename)


_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _warn(category: type, message: str) -> None:
    """Warns as from the caller's own line: the first frame outside this package, whatever
    wrappers of the module's own lie between (the filters then see the caller's module)."""
    frame, level = sys._getframe(0), 1
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE_DIR):
        frame, level = frame.f_back, level + 1
    warnings.warn(message, category, stacklevel=level)
