"""The one exception class of kiv_package."""


class PackageError(Exception):
    """A package could not be read, or an operation refused it.

    ``kind`` names the failure: ``"Capnp"`` (the message itself is malformed), ``"Io"`` (the
    file or stream could not be read), ``"Utf8"`` (a text is not UTF-8), ``"SchemaEnum"`` (an
    enumeration value the schema does not define) or ``"Invalid"`` (the package reads but breaks
    a rule). ``debug`` is the library's fixed rendering, e.g.
    ``Invalid("application has no tiles")``; ``str(error)`` is the sentence for people.
    """

    def __init__(self, message: str, kind: str, debug: str) -> None:
        """The error with its sentence, its kind and its debug rendering."""
        super().__init__(message)
        self.kind = kind
        self.debug = debug

    def __reduce__(self):
        """Pickles with kind and debug, which Exception alone would drop."""
        return (type(self), (self.args[0], self.kind, self.debug))


PackageError.__module__ = "kiv_package"
