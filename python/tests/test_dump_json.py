"""The dump JSON read by both doors, `kivpkg build` and `from_dict` of the parsed text: one codec,
so the same text gives the same package, and a faulty one the same fault at the same path."""

import base64
import json
import subprocess

import pytest

import kiv_package
from conftest import BUILD_DIR

KIVPKG = str(BUILD_DIR / "kivpkg")

# Every kind of field, and what only a deliberately broken package holds: a step kind outside the
# enumeration, no compiler version, the largest numbers, a digest in upper case.
EDGES = """{
  "tiles": [{"physical_tile": 4294967295, "entry_point": 311296,
             "segments": [{"address": 311296, "memory_size": 8, "data_size": 3,
                           "data_sha256": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                           "data_base64": "YWJj", "flags": 5},
                          {"data_size": 0, "data_base64": ""}, {}]}],
  "outputs": [{"name": "logits \\u00e9 \\ud834\\udd1e \\"q\\"", "dtype": "f16", "shape": [1, 4294967295],
               "slices": [{"tile": 7, "size": 18446744073709551615}]}],
  "host_exchange": {"command_offset": 64, "attach_order": [2, 0],
                    "calls": [{"name": "run", "input_batch_ends": [1]}]},
  "profile_tiles": [{"steps": [{"kind": 9, "operation": "op",
                                "exchange_activities": [{"kind": "PartnerBusy", "end_cycle": 4294967295}],
                                "metadata": [{"name": "n", "value": ""}]},
                               {"kind": "Idle"}]}],
  "debug_regions": [{"physical_tile": 4294967295, "name": "mmio"}]
}"""


def build(tmp_path, text):
    """kivpkg build of `text`: the package's bytes, or the fault it names after the file."""
    source = tmp_path / "in.json"
    source.write_text(text)
    target = tmp_path / "out.kivpkg"
    run = subprocess.run([KIVPKG, "build", "--no-validate", str(source), "-o", str(target)],
                         capture_output=True, text=True)
    if run.returncode == 0:
        return target.read_bytes(), None
    prefix = f"kivpkg: {source}: "
    assert run.stderr.startswith(prefix) and run.stderr.endswith("\n"), run.stderr
    return None, run.stderr[len(prefix):-1]


@pytest.mark.parametrize("text", [EDGES, "{}", '{"compiler_version": "0.1.0", "tiles": [{}]}'], ids=["edges", "empty", "default"])
def test_both_doors_build_the_same_package(tmp_path, text):
    built, fault = build(tmp_path, text)
    assert fault is None
    app = kiv_package.from_dict(json.loads(text))
    assert app.to_bytes(validate=False) == built  # built with --no-validate
    # What the dump can write, both read back: the step kind outside the enumeration included.
    assert kiv_package.from_dict(app.to_dict()) == app


def path_of(message):
    return message.split(": ")[0] if ": " in message else ""


# (JSON text, whether the two doors say it in the same words, what Python raises): the doors
# differ only in how they name kinds of value ("string" and "str", "an object" and "a dict") and
# quote a value; Python raises TypeError for a value of the wrong kind, ValueError for the rest.
FAULTS = [
    ('{"tiles": [{}, {}, {}, {"segments": [{"address": -1}]}]}', True, ValueError),
    ('{"tiles": [{"physical_tile": 4294967296}]}', True, ValueError),
    ('{"tiles": [{"entry_point": 1.5}]}', True, TypeError),
    ('{"tiles": [{"segments": [{"adress": 0}]}]}', True, ValueError),
    ('{"tiles": [{"segments": [{"data_size": 3, "data_base64": "YWI="}]}]}', True, ValueError),
    ('{"tiles": [{"segments": [{"data_size": 1024}]}]}', True, ValueError),
    ('{"tiles": [{"segments": [{"data_base64": "YW J"}]}]}', True, ValueError),
    ('{"profile_tiles": [{"steps": [{"kind": 65536}]}]}', True, ValueError),
    ('{"tiles": [{"segments": [{"data_sha256": "00", "data_base64": "YWJj"}]}]}', False, ValueError),
    ('{"tiles": [{"segments": [{"data_base64": 7}]}]}', False, TypeError),
    ('{"outputs": [{"name": 5}]}', False, TypeError),
    ('{"outputs": {}}', False, TypeError),
    ('{"profile_tiles": [{"steps": [{"kind": "Computing"}]}]}', False, ValueError),
    ('{"outputs": [{"name": "a"}, {"name": "x\\udd00y"}]}', False, ValueError),
    ('{"host_exchange": {"calls": [{"input_batch_ends": [1, null]}]}}', False, TypeError),
    # The first fault in the document's order, as both read members in it.
    ('{"tiles": [{"segments": [{"address": 1, "flags": "x"}]}], "weights": 5}', False, TypeError),
    ("[]", False, TypeError),
]


@pytest.mark.parametrize("text, same_words, error", FAULTS)
def test_both_doors_refuse_a_fault_at_the_same_path(tmp_path, text, same_words, error):
    built, fault = build(tmp_path, text)
    assert built is None
    with pytest.raises(error) as raised:
        kiv_package.from_dict(json.loads(text))
    message = str(raised.value)
    assert path_of(message) == path_of(fault), (message, fault)
    if same_words:
        assert message == fault

def test_to_dict_gives_every_text_as_it_is_among_many_that_recur():
    # More texts than to_dict keeps shared strs for, recurring in no order, with digests between.
    names = [f"op{(i * 7919) % 6007}" + "é" * (i % 3) for i in range(20000)]
    app = kiv_package.Application(
        outputs=[kiv_package.Binding(name=name, dtype=name[:3]) for name in names],
        tiles=[kiv_package.TileImage(segments=[kiv_package.Segment(data=bytes([i % 256]) * (i % 5))]) for i in range(300)])
    data = app.to_dict()
    assert [(o["name"], o["dtype"]) for o in data["outputs"]] == [(name, name[:3]) for name in names]
    assert [t["segments"][0]["data_base64"] for t in data["tiles"]] == [
        base64.b64encode(bytes([i % 256]) * (i % 5)).decode() for i in range(300)]
