"""The signatures help() and inspect show, taken from the type stubs: pybind11 gives only its C++
view of each call (`source: handle`, a record's `**kwargs`), the stub says what it takes."""

import ast
import inspect
import os
import re

_Parameter = inspect.Parameter


class _Written(str):
    """An annotation or a default as the stub writes it, shown without quotes."""

    def __repr__(self):
        return str(self)


def _segment(lines, node):
    """The stub's text of `node` (ast.get_source_segment splits the whole source at every call)."""
    if node.lineno == node.end_lineno:
        return lines[node.lineno - 1][node.col_offset:node.end_col_offset].decode()
    first, *middle, last = lines[node.lineno - 1:node.end_lineno]
    return b"".join([first[node.col_offset:], *middle, last[:node.end_col_offset]]).decode()


def _signature(lines, aliases, node, drop_self=False):
    """The signature of the stub's definition `node`, its private aliases spelt out; without
    self, and returning nothing, for the class's own."""
    args = node.args

    def text(n):
        written = _segment(lines, n)
        for name, value in aliases.items():
            written = re.sub(rf"\b{name}\b", value, written)
        return _Written(written)

    def parameter(arg, kind, default=None):
        return _Parameter(arg.arg, kind, default=text(default) if default else _Parameter.empty,
                          annotation=text(arg.annotation) if arg.annotation else _Parameter.empty)

    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    parameters = [parameter(arg, _Parameter.POSITIONAL_ONLY if arg in args.posonlyargs
                            else _Parameter.POSITIONAL_OR_KEYWORD, default)
                  for arg, default in list(zip(positional, defaults))[1 if drop_self else 0:]]
    if args.vararg:
        parameters.append(parameter(args.vararg, _Parameter.VAR_POSITIONAL))
    parameters += [parameter(arg, _Parameter.KEYWORD_ONLY, default)
                   for arg, default in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        parameters.append(parameter(args.kwarg, _Parameter.VAR_KEYWORD))
    returns = text(node.returns) if node.returns and not drop_self else inspect.Signature.empty
    return inspect.Signature(parameters, return_annotation=returns)


def _describe(function, signature):
    """A Python function (the module's wrappers) shown with `signature`, its docstring without
    pybind11's signature line."""
    function.__signature__ = signature
    doc = function.__doc__ or ""
    if doc.startswith(function.__name__ + "(") or doc.startswith("__init__("):
        function.__doc__ = doc.partition("\n\n")[2] or None


def apply(namespace):
    """Gives the functions and classes of `namespace` the stub's signatures. A module installed
    without its stub keeps pybind11's."""
    try:
        with open(os.path.join(os.path.dirname(__file__), "__init__.pyi"), "rb") as stub:
            source = stub.read()
    except OSError:
        return
    tree = ast.parse(source)
    # Byte lines, as the nodes' column offsets count bytes.
    lines = source.splitlines(keepends=True)
    aliases = {n.target.id: _segment(lines, n.value) for n in tree.body
               if isinstance(n, ast.AnnAssign) and n.target.id.startswith("_") and n.value is not None}
    for node in tree.body:
        value = namespace.get(getattr(node, "name", None))
        if isinstance(node, ast.FunctionDef) and inspect.isfunction(value):
            _describe(value, _signature(lines, aliases, node))
        elif isinstance(node, ast.ClassDef) and inspect.isclass(value) and not issubclass(value, BaseException):
            for member in node.body:
                if not isinstance(member, ast.FunctionDef):
                    continue
                if member.name == "__init__":
                    value.__signature__ = _signature(lines, aliases, member, drop_self=True)
                attribute = vars(value).get(member.name)
                if inspect.isfunction(attribute):
                    _describe(attribute, _signature(lines, aliases, member))
