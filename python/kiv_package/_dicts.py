"""Records as plain dicts: exactly the JSON that ``kivpkg dump --json --with-data`` writes, parsed.

Both directions walk each class's ``_fields`` (name, kind, detail), which the compiled module
takes from the library's one description of every record.
"""

import base64
import binascii
import hashlib


def to_dict(record):
    """The record's fields as dicts, lists, ints and strs; segment bytes as data_size,
    data_sha256 and data_base64."""
    out = {}
    for name, kind, _ in type(record)._fields:
        value = getattr(record, name)
        if kind == "bytes":
            out[name + "_size"] = len(value)
            out[name + "_sha256"] = hashlib.sha256(value).hexdigest()
            out[name + "_base64"] = base64.b64encode(value).decode("ascii")
        elif kind == "enum":
            out[name] = value.name if hasattr(value, "name") else int(value)
        elif kind == "record":
            out[name] = to_dict(value)
        elif kind == "records":
            out[name] = [to_dict(item) for item in value]
        elif kind == "ints":
            out[name] = list(value)
        else:
            out[name] = value
    return out


def _fail(path, message, error=ValueError):
    raise error(f"{path}: {message}" if path else message)


def _number(value, bits, path):
    if not isinstance(value, int) or isinstance(value, bool):
        _fail(path, f"expected an unsigned {bits}-bit number, got {value!r}", TypeError)
    if not 0 <= value < 1 << bits:
        _fail(path, f"expected an unsigned {bits}-bit number, got {value!r}")
    return value


def _join(path, name):
    return f"{path}.{name}" if path else name


def from_dict(cls, data, path=""):
    """A record of class ``cls`` from the dict ``to_dict`` gives. Absent fields keep their
    defaults; unknown fields, numbers out of range and bytes that disagree with their size or
    hash are errors naming the path."""
    if not isinstance(data, dict):
        _fail(path, f"expected a dict, got {type(data).__name__}", TypeError)
    fields = {}
    parts = {}
    known = set()
    for name, kind, detail in cls._fields:
        if kind == "bytes":
            for part in ("_size", "_sha256", "_base64"):
                known.add(name + part)
        else:
            known.add(name)
    for key in data:
        if key not in known:
            _fail(_join(path, key), f"unknown field ({cls.__name__} has {', '.join(sorted(known))})")
    for name, kind, detail in cls._fields:
        where = _join(path, name)
        if kind == "bytes":
            parts[name] = (data.get(name + "_size"), data.get(name + "_sha256"), data.get(name + "_base64"))
            fields[name] = _bytes(name, *parts[name], path)
            continue
        if name not in data:
            continue
        value = data[name]
        if kind == "int":
            fields[name] = _number(value, detail, where)
        elif kind == "str":
            if not isinstance(value, str):
                _fail(where, f"expected a str, got {type(value).__name__}", TypeError)
            fields[name] = value
        elif kind == "enum":
            if isinstance(value, str):
                if value not in detail.__members__:
                    members = ", ".join(f'"{m}"' for m in detail.__members__)
                    _fail(where, f"expected one of {members}, got {value!r}")
                fields[name] = detail[value]
            else:
                fields[name] = _number(value, 16, where)
        elif kind == "record":
            fields[name] = from_dict(detail, value, where)
        else:
            if not isinstance(value, list):
                _fail(where, f"expected a list, got {type(value).__name__}", TypeError)
            if kind == "records":
                fields[name] = [from_dict(detail, item, f"{where}[{i}]") for i, item in enumerate(value)]
            else:
                fields[name] = [_number(item, detail, f"{where}[{i}]") for i, item in enumerate(value)]
    return cls(**fields)


def _bytes(name, size, sha256, encoded, path):
    data = b""
    if encoded is not None:
        if not isinstance(encoded, str):
            _fail(_join(path, name + "_base64"), f"expected a base64 str, got {type(encoded).__name__}", TypeError)
        try:
            data = base64.b64decode(encoded, validate=True)
        except (binascii.Error, ValueError):
            _fail(_join(path, name + "_base64"), "not standard base64 with padding")
    if size is not None and _number(size, 64, _join(path, name + "_size")) != len(data):
        absent = f"{name}_base64 is absent" if encoded is None else f"{name}_base64 holds {len(data)}"
        _fail(_join(path, name + "_size"), f"{size} bytes, but {absent}")
    if sha256 is not None:
        actual = hashlib.sha256(data).hexdigest()
        if sha256 != actual:
            _fail(_join(path, name + "_sha256"), f"{sha256!r} does not match the bytes of {name}_base64, "
                  f"whose SHA-256 is {actual}")
    return data
