"""lint(): every problem of a package at once, as Finding records."""

import json
import subprocess

import pytest

import kiv_package
from conftest import BUILD_DIR

KIVPKG = str(BUILD_DIR / "kivpkg")


def test_a_valid_package_has_no_findings(fixtures):
    assert kiv_package.lint(fixtures / "minimal.kivpkg") == []


def test_a_package_that_does_not_read_gives_its_findings(fixtures):
    with pytest.raises(kiv_package.PackageError) as raised:
        kiv_package.read(fixtures / "no_tiles.kivpkg")
    (finding,) = kiv_package.lint(fixtures / "no_tiles.kivpkg")
    assert (finding.rule, finding.severity, finding.record, finding.detail) == (
        "no-tiles",
        "error",
        "tiles",
        "the package has no tile images",
    )
    assert finding.message == str(raised.value)
    assert repr(finding) == (
        "Finding(rule='no-tiles', severity='error', record='tiles', "
        "detail='the package has no tile images')"
    )


def test_bytes_and_paths_give_the_same_findings(fixtures):
    data = (fixtures / "minimal.kivpkg").read_bytes() + b"\0" * 16
    (finding,) = kiv_package.lint(data)
    assert (finding.rule, finding.severity, finding.detail) == (
        "trailing-bytes",
        "warning",
        "16 bytes follow the package's message",
    )
    assert kiv_package.lint(memoryview(data)) == [finding]


def test_a_decoding_failure_is_one_finding(fixtures):
    (finding,) = kiv_package.lint(fixtures / "schema_enum.kivpkg")
    assert finding.rule == "unreadable"


def test_max_usage_warns_about_full_tiles(example):
    assert kiv_package.lint(example) == []
    findings = kiv_package.lint(example, max_usage=1)
    assert findings and {f.rule for f in findings} == {"tile-memory-usage"}
    with pytest.raises(ValueError):
        kiv_package.lint(example, max_usage=101)


def test_a_missing_file_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        kiv_package.lint(tmp_path / "missing.kivpkg")


def test_every_finding_of_a_package_with_many_arrives_in_order():
    """Findings reach the list a batch at a time; none is lost or reordered between batches."""
    regions = [kiv_package.DebugRegion(physical_tile=9, address=0, size=4, name="r")
               for _ in range(10_000)]
    app = kiv_package.Application(compiler_version="many",
                                  tiles=[kiv_package.TileImage(physical_tile=0)],
                                  debug_regions=regions)
    findings = [f for f in kiv_package.lint(app.to_bytes(validate=False)) if f.rule == "debug-region-unknown-tile"]
    assert [f.record for f in findings] == [f"debug_regions[{i}]" for i in range(10_000)]


def test_every_finding_has_the_message_lint_json_gives(fixtures, tmp_path):
    # An error and a warning: the sentence is the same through both doors.
    cases = {
        "trailing.kivpkg": (fixtures / "minimal.kivpkg").read_bytes() + b"\0" * 16,
        "no_tiles.kivpkg": (fixtures / "no_tiles.kivpkg").read_bytes(),
    }
    for name, data in cases.items():
        path = tmp_path / name
        path.write_bytes(data)
        out = subprocess.run([KIVPKG, "lint", "--json", str(path)], capture_output=True, text=True).stdout
        from_cli = [f["message"] for f in json.loads(out)["findings"]]
        assert [f.message for f in kiv_package.lint(path)] == from_cli, name
    assert {f.severity for f in kiv_package.lint(tmp_path / "trailing.kivpkg")} == {"warning"}
