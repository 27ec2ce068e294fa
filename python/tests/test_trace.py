"""write_trace writes the bytes kivpkg trace writes, planned and measured, in both formats, with
the format taken from the name unless given."""

import subprocess

import pytest

import kiv_package
from conftest import BUILD_DIR


@pytest.fixture(scope="module")
def run(example, tmp_path_factory):
    buffer = tmp_path_factory.mktemp("run") / "example.profile"
    subprocess.run([str(BUILD_DIR / "write_example_profile"), str(example), str(buffer)], check=True)
    app = kiv_package.read(example)
    return example, app, buffer, kiv_package.profile_report(app, buffer.read_bytes(), clock_mhz=1330)


def kivpkg_trace(tmp_path, *args):
    out = tmp_path / "cli.trace"
    subprocess.run([str(BUILD_DIR / "kivpkg"), "trace", *args, "-o", str(out)], check=True)
    return out.read_bytes()


@pytest.mark.parametrize("name, format, cli_format", [
    ("t.json", None, "json"),
    ("t.pftrace", None, "perfetto"),
    ("t.perfetto-trace", None, "perfetto"),
    ("t.pftrace", "json", "json"),
    ("t.json", "perfetto", "perfetto"),
])
@pytest.mark.parametrize("measured", [False, True], ids=["planned", "measured"])
def test_write_trace_writes_what_kivpkg_writes(run, tmp_path, name, format, cli_format, measured):
    package, app, buffer, report = run
    path = tmp_path / name
    if measured:
        kiv_package.write_trace(app, path, report=report, format=format)
        expected = kivpkg_trace(tmp_path, "--format", cli_format, "--samples", str(buffer), "--clock-mhz", "1330",
                                str(package))
    else:
        kiv_package.write_trace(app, str(path), clock_mhz=1330, format=format)
        expected = kivpkg_trace(tmp_path, "--format", cli_format, "--clock-mhz", "1330", str(package))
    written = path.read_bytes()
    assert written == expected
    # A Trace's packets are field 1, length-delimited; JSON is an object.
    assert written[:1] == (b"\x0a" if cli_format == "perfetto" else b"{")


def test_a_bad_format_or_clock_is_refused_and_nothing_written(run, tmp_path):
    _, app, _, _ = run
    with pytest.raises(ValueError, match=r"^format must be 'json', 'perfetto' or None, not 'svg'$"):
        kiv_package.write_trace(app, tmp_path / "t.json", format="svg")
    with pytest.raises(kiv_package.ArgumentError, match=r"^clock frequency must be from 2\^-53 to 2\^53 MHz$"):
        kiv_package.write_trace(app, tmp_path / "t.json", clock_mhz=1e-300)
    # A clock that passes, at which the plans last past what a trace holds exactly.
    with pytest.raises(kiv_package.ArgumentError,
                       match=r"^the profile plans last past 2\^53 us at 1e-13 MHz, more than a trace can hold$"):
        kiv_package.write_trace(app, tmp_path / "t.pftrace", clock_mhz=1e-13)
    assert list(tmp_path.iterdir()) == []


def test_a_run_is_drawn_only_with_its_own_plans_and_clock(run, tmp_path):
    _, app, _, report = run
    with pytest.raises(kiv_package.ArgumentError,
                       match=r"^a clock of 3000 MHz beside a run measured at 1330 MHz: a run is drawn at its own clock$"):
        kiv_package.write_trace(app, tmp_path / "t.pftrace", report=report, clock_mhz=3000)
    kiv_package.write_trace(app, tmp_path / "same.json", report=report, clock_mhz=1330)
    other = kiv_package.read_unvalidated(app.to_bytes())
    other.profile_tiles = other.profile_tiles[:2]
    with pytest.raises(kiv_package.ArgumentError,
                       match=r"^the run has 4 tiles, its package 2 profile plans$"):
        kiv_package.write_trace(other, tmp_path / "t.json", report=report)
    assert [p.name for p in tmp_path.iterdir()] == ["same.json"]
